/*
 * The radio profile of the acfg library: radio parameters, VAP blocks and
 * their security block, as plain little-endian records.  The per-radio
 * profile file is the byte image of acfg_wlan_profile_t, so every offset
 * below is part of that file's format and is asserted, natively and for the
 * 32-bit ARM device alike (the layout test compiles this header alone for
 * that target).
 *
 * Self-contained: needs only the C library's fixed-width types.
 */
#ifndef ACFG_PROFILE_H
#define ACFG_PROFILE_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The limit sizes arrays in three records, so it is part of the file format. One more slot would
   add 20,952 bytes to vap_params and 20 to generic_vaps, and would move num_vaps and all that
   follows it, so that existing profile files no longer match. */
#define ACFG_MAX_VAPS_PER_RADIO 32
/* Fifteen characters and the terminator, the same room Linux gives an interface name. */
#define ACFG_PROFILE_IFNAME_LEN 16
#define ACFG_PROFILE_SSID_LEN 33     /* 32 characters and the terminator */
/* Six pairs of hexadecimal digits with five separators make 17 characters, and the terminator
   makes 18. */
#define ACFG_PROFILE_MACSTR_LEN 18
/* Room for the longest form, 64 hexadecimal digits, plus the terminator. A passphrase is at most
   63 characters and fits as well. */
#define ACFG_PROFILE_PSK_LEN 65
#define ACFG_PROFILE_WEP_LEN 256
/* Addresses are held as 6 raw bytes, so a full list takes 64 * 6 = 384 bytes. The uint8_t counters
   beside the lists can express up to 255, so the type alone does not keep a count within this
   limit. */
#define ACFG_PROFILE_ACL_MAX 64
#define ACFG_PROFILE_VENDOR_MAX 20
#define ACFG_PROFILE_VENDOR_DATA 100
/* Fits a dotted IPv4 address at its longest, 15 characters, and the terminator. A full-length IPv6
   text does not fit. */
#define ACFG_PROFILE_RADIUS_IP_LEN 16
#define ACFG_PROFILE_RADIUS_SECRET_LEN 128

/* Security methods (sec_method bits). */
enum {
    /* OPEN, SHARED and AUTO occupy bits 0 to 2, which ACFG_SEC_HOSTAPD_MASK leaves out. A test
       against the mask alone therefore misses a purely open VAP, and open has to be tested for
       separately. */
    ACFG_WLAN_PROFILE_SEC_METH_OPEN = 0x1,
    ACFG_WLAN_PROFILE_SEC_METH_SHARED = 0x2,
    ACFG_WLAN_PROFILE_SEC_METH_AUTO = 0x4,
    /* From here to FT_SAE the bits run without a gap from 0x8 to 0x2000, and their sum is exactly
       the mask 0x3FF8. A new method above 0x2000 would need the mask widened too, and only 0x4000
       and 0x8000 are left in the 16-bit sec_method. */
    ACFG_WLAN_PROFILE_SEC_METH_WPA_PSK = 0x8,
    ACFG_WLAN_PROFILE_SEC_METH_WPA_PSK_SHA256 = 0x10,
    ACFG_WLAN_PROFILE_SEC_METH_WPA_EAP = 0x20,
    ACFG_WLAN_PROFILE_SEC_METH_WPA_EAP_SHA256 = 0x40,
    ACFG_WLAN_PROFILE_SEC_METH_SAE = 0x80,
    ACFG_WLAN_PROFILE_SEC_METH_WPA_EAP_SUITE_B_192 = 0x100,
    ACFG_WLAN_PROFILE_SEC_METH_OWE = 0x200,
    /* WPS is also within the hostapd mask, so a method value of 0x400 alone passes a test against
       it. */
    ACFG_WLAN_PROFILE_SEC_METH_WPS = 0x400,
    ACFG_WLAN_PROFILE_SEC_METH_FT_PSK = 0x800,
    ACFG_WLAN_PROFILE_SEC_METH_FT_EAP = 0x1000,
    ACFG_WLAN_PROFILE_SEC_METH_FT_SAE = 0x2000,
};
/* Methods that hostapd serves: open, or any of the WPA family. */
#define ACFG_SEC_HOSTAPD_MASK 0x3FF8u

/* Cipher methods (cipher_method, g_cipher_method bits). */
enum {
    /* Bits may be combined: TKIP with AES_CCM is 0x3. */
    ACFG_WLAN_PROFILE_CIPHER_METH_TKIP = 0x1,
    ACFG_WLAN_PROFILE_CIPHER_METH_AES_CCM = 0x2,
    ACFG_WLAN_PROFILE_CIPHER_METH_WEP = 0x4,
    ACFG_WLAN_PROFILE_CIPHER_METH_NONE = 0x8,
    ACFG_WLAN_PROFILE_CIPHER_METH_AES_CMAC = 0x10,
    ACFG_WLAN_PROFILE_CIPHER_METH_AES_CCM_256 = 0x20,
    ACFG_WLAN_PROFILE_CIPHER_METH_AES_GCM = 0x40,
    /* This is the top bit of the uint8_t fields that hold these values. A ninth cipher would need
       a wider field, which would shift psk and the members after it in the file. */
    ACFG_WLAN_PROFILE_CIPHER_METH_AES_GCM_256 = 0x80,
};

/* Plain values rather than bits, to be compared for equality. They match the numbers hostapd uses
   for its own ieee80211w setting. */
enum {
    ACFG_WLAN_PROFILE_IEEE80211W_NONE = 0,
    ACFG_WLAN_PROFILE_IEEE80211W_OPTIONAL = 1,
    ACFG_WLAN_PROFILE_IEEE80211W_REQUIRED = 2,
};

/* Numbered from 1, so 0 in group_mgmt_cipher names none of these ciphers. The values are
   consecutive, not bits: 3 is BIP_GMAC_256, not a combination of 1 and 2. */
enum {
    ACFG_WLAN_PROFILE_GRP_MGMT_CIPHER_AES_128_CMAC = 1,
    ACFG_WLAN_PROFILE_GRP_MGMT_CIPHER_BIP_GMAC_128 = 2,
    ACFG_WLAN_PROFILE_GRP_MGMT_CIPHER_BIP_GMAC_256 = 3,
    ACFG_WLAN_PROFILE_GRP_MGMT_CIPHER_BIP_CMAC_256 = 4,
};

/* Three exclusive states. Zero is the disabled one, so a zeroed wps_flag means WPS is off. */
enum { WPS_FLAG_DISABLED = 0, WPS_FLAG_UNCONFIGURED = 1, WPS_FLAG_CONFIGURED = 2 };

/* MAC ACL policies. */
enum {
    ACFG_WLAN_PROFILE_NODE_ACL_OPEN = 0,
    ACFG_WLAN_PROFILE_NODE_ACL_ALLOW = 1,
    ACFG_WLAN_PROFILE_NODE_ACL_DENY = 2,
    ACFG_WLAN_PROFILE_NODE_ACL_FLUSH = 3,
    ACFG_WLAN_PROFILE_NODE_ACL_DETACH = 4,
    ACFG_WLAN_PROFILE_NODE_ACL_RADIUS = 5,
    /* One past the last real policy, which makes it an upper bound: a policy of 6 or more is not
       usable. */
    ACFG_WLAN_PROFILE_NODE_ACL_INVALID = 6,
};

typedef struct acfg_wlan_profile_bgscan {
    uint32_t enabled;
    uint32_t sweep_interval;
} acfg_wlan_profile_bgscan_t;

/* Members are ordered by the file format, not by size, so the compiler inserts padding, for
   example bytes 18 and 19 between re_chan and freq. The padding is written to the file with the
   rest; a byte-wise comparison of two records sees it, while a comparison by member does not. */
typedef struct acfg_wlan_profile_radio_params {
    char radio_name[ACFG_PROFILE_IFNAME_LEN];
    uint8_t chan;
    uint8_t re_chan;
    uint32_t freq;
    uint32_t country_code;
    char radio_mac[ACFG_PROFILE_MACSTR_LEN];
    uint8_t macreq_enabled;
    uint8_t ampdu;
    /* One byte here but 32 bits in the VAP block, so the two cannot be copied into each other by
       size. */
    uint8_t amsdu;
    uint32_t ampdu_limit_bytes;
    uint8_t ampdu_subframes;
    uint8_t aggr_burst;
    uint32_t aggr_burst_dur;
    uint8_t ext_icm;
    uint8_t sta_dfs_enable;
    uint8_t atf_strict_sched;
    uint8_t ccathena;
    /* Level and threshold are signed, while the margin between them is unsigned. Reading a level
       through an unsigned type would turn -62 into 65474. */
    int16_t cca_det_level;
    uint16_t cca_det_margin;
    int16_t cca_threshold;
    uint8_t beacon_burst_mode;
    uint8_t dcs_enable;
    uint8_t preCAC;
    uint32_t interCACChan;
    uint32_t preCACtimeout;
    /* One bit per radio chain, so 0xF selects four chains and 0x5 the first and the third. */
    uint16_t tx_chainmask;
    uint16_t rx_chainmask;
    uint8_t ol_stats;
    uint8_t ch_144;
    uint8_t acs_block_mode;
    acfg_wlan_profile_bgscan_t bgscan;
} acfg_wlan_profile_radio_params_t;

/* The text sizes are multiples of 4, so the record has no padding: 16 + 4 + 128 = 148. Three of
   them follow one another in the security block, a primary and two secondaries. */
typedef struct acfg_wlan_profile_radius_param {
    char radius_ip[ACFG_PROFILE_RADIUS_IP_LEN];
    uint32_t radius_port;
    char shared_secret[ACFG_PROFILE_RADIUS_SECRET_LEN];
} acfg_wlan_profile_radius_param_t;

/* The first 148 bytes have the same shape as the RADIUS server record, and the interim interval
   comes after them. The records are still separate types with different strides, 152 against 148,
   so an array or pointer of one cannot walk the other. */
typedef struct acfg_wlan_profile_acct_server_param {
    char acct_ip[ACFG_PROFILE_RADIUS_IP_LEN];
    uint32_t acct_port;
    char shared_secret[ACFG_PROFILE_RADIUS_SECRET_LEN];
    uint32_t acct_interim_interval;
} acfg_wlan_profile_acct_server_param_t;

/* Only byte-sized members, so its alignment is 1 and its size is odd: 1 + 2 * 128 + 3 * 512 + 128
   = 1921. The block that embeds it pads after it, not inside it. */
typedef struct acfg_wlan_profile_eap_param {
    uint8_t eap_type;
    char identity[128];
    char password[128];
    char ca_cert[512];
    char client_cert[512];
    char private_key[512];
    char private_key_passwd[128];
} acfg_wlan_profile_eap_param_t;

/* Hotspot 2.0 and interworking: hostapd's settings of the same names,
 * sent when both switches are set. */
#define ACFG_HS_TEXT_LEN 256
typedef struct acfg_wlan_profile_hs_iw_param {
    uint8_t hs_enabled;
    uint8_t iw_enabled;
    uint8_t access_network_type;   /* 0 to 15 */
    uint8_t internet;              /* flags: 0 or 1 */
    uint8_t asra;
    uint8_t esr;
    uint8_t uesa;
    uint8_t venue_group;           /* 0 to 11 */
    uint8_t venue_type;
    uint8_t disable_dgaf;
    uint8_t osen;
    uint8_t subscr_remediation_method; /* 0 or 1 */
    /* Empty or a MAC address in text form, not 6 raw bytes as in the ACL lists. */
    char hessid[ACFG_PROFILE_MACSTR_LEN];
    char venue_name[ACFG_HS_TEXT_LEN];
    char domain_name[ACFG_HS_TEXT_LEN];
    char subscr_remediation_url[ACFG_HS_TEXT_LEN];
    /* Holds the block at its fixed size of 11,448 bytes. A setting added before it has to be taken
       out of this array: another 256-byte text would start at offset 798 and leave 10,394 bytes
       here. Otherwise every later member of the security block and of the VAP block moves. */
    uint8_t rest[10650];
} acfg_wlan_profile_hs_iw_param_t;

typedef struct acfg_wlan_profile_security_params {
    /* The low byte comes first in the file: WPA_PSK with SAE is 0x88 and is stored as 88 00. */
    uint16_t sec_method;
    uint8_t cipher_method;
    uint8_t g_cipher_method;
    /* Starts right after the two cipher bytes at offset 4. Its 65 bytes make wep_key0 start at 69,
       which is harmless because text needs no alignment. */
    char psk[ACFG_PROFILE_PSK_LEN];
    char wep_key0[ACFG_PROFILE_WEP_LEN];
    char wep_key1[ACFG_PROFILE_WEP_LEN];
    char wep_key2[ACFG_PROFILE_WEP_LEN];
    char wep_key3[ACFG_PROFILE_WEP_LEN];
    uint8_t wep_key_defidx;
    /* Kept as a number, so leading zeros are lost: the PIN 01234565 is held as 1234565. Whoever
       turns it back into text has to restore the eight digits. */
    uint32_t wps_pin;
    uint8_t wps_flag;
    char wps_manufacturer[64];
    char wps_model_name[64];
    char wps_model_number[64];
    char wps_serial_number[64];
    char wps_device_type[64];
    char wps_config_methods[256];
    char wps_upnp_iface[16];
    char wps_friendly_name[64];
    char wps_man_url[64];
    char wps_model_desc[64];
    char wps_upc[64];
    uint32_t wps_pbc_in_m1;
    char wps_device_name[64];
    /* Begins at 2020 and ends at 3941, after which three padding bytes bring the next 32-bit
       member to 3944. */
    acfg_wlan_profile_eap_param_t eap_param;
    uint32_t radius_retry_primary_interval;
    char radius_nas_identifier[32];
    acfg_wlan_profile_radius_param_t pri_radius_param;
    acfg_wlan_profile_radius_param_t sec1_radius_param;
    acfg_wlan_profile_radius_param_t sec2_radius_param;
    acfg_wlan_profile_acct_server_param_t pri_acct_server_param;
    acfg_wlan_profile_acct_server_param_t sec1_acct_server_param;
    acfg_wlan_profile_acct_server_param_t sec2_acct_server_param;
    acfg_wlan_profile_hs_iw_param_t hs_iw_param;
    /* Two characters and the terminator, enough for a value such as ag. */
    char wps_rf_bands[3];
    uint8_t sha256;
    uint8_t ieee80211w;
    uint8_t group_mgmt_cipher;
    uint32_t assoc_sa_query_max_timeout;
    uint32_t assoc_sa_query_retry_timeout;
    uint32_t wpa_group_rekey;
    uint8_t wpa_strict_rekey;
    uint32_t wpa_gmk_rekey;
    /* An interface name, hence the same length as vap_name. */
    char owe_transition_ifc[ACFG_PROFILE_IFNAME_LEN];
    uint8_t ft_over_ds;
    /* Two octets, the size of the mobility domain identifier in 802.11r. With its two-byte
       alignment it ends the block at 16,376, already a multiple of 4, so no tail padding follows. */
    uint16_t mobility_domain;
} acfg_wlan_profile_security_params_t;

/* Two independent lists, each with its own count and its own policy. Entries at or beyond a count
   carry no meaning and need not be zero, so a comparison has to stop at the count. */
typedef struct acfg_wlan_profile_node_params {
    uint8_t acfg_acl_node_list[ACFG_PROFILE_ACL_MAX][6];
    uint8_t num_node;
    /* Holds one of the NODE_ACL policies, not a set of bits. */
    uint32_t node_acl;
    uint8_t acfg_acl_node_list_sec[ACFG_PROFILE_ACL_MAX][6];
    uint8_t num_node_sec;
    uint32_t node_acl_sec;
} acfg_wlan_profile_node_params_t;

typedef struct acfg_wlan_profile_wds_params {
    uint8_t enabled;
    char wds_addr[ACFG_PROFILE_MACSTR_LEN];
    uint32_t wds_flags;
} acfg_wlan_profile_wds_params_t;

typedef struct acfg_wlan_profile_vendor_param {
    uint32_t cmd;
    uint32_t type;
    /* Number of bytes in use in data. Being 32 bits wide it can exceed the 100 bytes there, so it
       has to be bounded before it is used as a copy length. */
    uint32_t len;
    uint8_t data[ACFG_PROFILE_VENDOR_DATA];
} acfg_wlan_profile_vendor_param_t;

typedef struct acfg_wlan_profile_atf {
    uint8_t commit_atf;
    /* Text, not a number: three characters and the terminator, just enough for 100. */
    char atf_percent[4];
    char atf_stalist[1024];
} acfg_wlan_profile_atf_t;

/* The channel list of a blocked-channel request (same layout as the
 * driver's acfg_blocked_chans_t). */
typedef struct acfg_wlan_profile_blocked_chans {
    /* A byte counts to 255 at most and the array has 255 places, so no count can run past the
       array. Shortening chans would lose that property. */
    uint8_t count;
    uint8_t chans[255];
} acfg_wlan_profile_blocked_chans_t;

/* One VAP's complete configuration; the block nests the security, ACL, WDS, vendor and ATF records
   by value, with no pointers, which is what lets the whole profile be written and read as one
   image. It is about 20 KB, so a local copy is costly on a small stack. */
typedef struct acfg_wlan_profile_vap_params {
    char vap_name[ACFG_PROFILE_IFNAME_LEN];
    char radio_name[ACFG_PROFILE_IFNAME_LEN];
    uint8_t disabled;
    uint32_t opmode;
    int32_t vapid;
    uint32_t phymode;
    uint8_t ampdu;
    /* Handled as terminated text, so an SSID with a zero byte inside cannot be represented. The 33
       bytes end at offset 82, and two bytes of padding precede bitrate. */
    char ssid[ACFG_PROFILE_SSID_LEN];
    uint32_t bitrate;
    char rate[16];
    uint32_t retries;
    uint32_t txpow;
    uint32_t rssi;
    uint32_t beacon_interval;
    uint32_t rts_thresh;
    uint32_t frag_thresh;
    char vap_mac[ACFG_PROFILE_MACSTR_LEN];
    acfg_wlan_profile_security_params_t security_params;
    acfg_wlan_profile_node_params_t node_params;
    acfg_wlan_profile_wds_params_t wds_params;
    int32_t vlanid;
    char bridge[ACFG_PROFILE_IFNAME_LEN];
    acfg_wlan_profile_vendor_param_t vendor_param[ACFG_PROFILE_VENDOR_MAX];
    /* Number of vendor_param entries in use, at most 20 although the type allows 255. */
    uint8_t num_vendor_params;
    uint8_t num_nai_realm_data;
    uint32_t pureg;
    uint32_t puren;
    uint32_t pureac;
    uint32_t hide_ssid;
    uint32_t doth;
    uint32_t client_isolation;
    uint8_t coext;
    uint32_t uapsd;
    uint8_t shortgi;
    uint32_t amsdu;
    uint32_t max_clients;
    uint32_t soft_limit;
    uint8_t atf_options;
    uint8_t dtim_period;
    acfg_wlan_profile_atf_t atf;
    uint8_t primary_vap;
    uint8_t dynamicbeacon;
    uint8_t db_rssi_thr;
    uint16_t db_timeout;
    uint8_t nrshareflag;
    uint16_t bcn_rate;
    uint16_t dis_legacy;
    uint8_t implicitbf;
    uint8_t wnm;
    uint8_t rrm;
    uint8_t nss;
    /* Not the same byte as atf.commit_atf: this one is at 20690, the other at 19646, and setting
       one leaves the other unchanged. */
    uint8_t commit_atf;
    acfg_wlan_profile_blocked_chans_t blocked_chans;
    uint8_t mcast_enhance;
    uint8_t wmm;
    uint8_t snr_threshold_val;
    uint8_t snr_threshold_grace_time;
    uint8_t qss_load;
} acfg_wlan_profile_vap_params_t;

/* Sixteen bytes of name and a 32-bit flag give a stride of 20 bytes with no padding. */
typedef struct acfg_wlan_generic_vap {
    char vap_name[ACFG_PROFILE_IFNAME_LEN];
    uint32_t already_created;
} acfg_wlan_generic_vap_t;

typedef struct acfg_wlan_generic_vaps {
    acfg_wlan_generic_vap_t vap[ACFG_MAX_VAPS_PER_RADIO];
    /* Follows the array instead of leading it, so its offset, 32 * 20 = 640, depends on the VAP
       limit. Three padding bytes round the record up to 644. */
    uint8_t size;
} acfg_wlan_generic_vaps_t;

/* Root of the file image. It contains no pointers and no 64-bit members, whose alignment could
   differ between hosts, and that is why one set of offsets holds for both builds. */
typedef struct acfg_wlan_profile {
    char ctrl_hapd[30];
    char ctrl_wpasupp[30];
    acfg_wlan_profile_radio_params_t radio_params;
    acfg_wlan_profile_vap_params_t vap_params[ACFG_MAX_VAPS_PER_RADIO];
    /* Number of leading vap_params entries in use. The array is always stored in full, so the file
       has the same length for one VAP as for 32. */
    uint8_t num_vaps;
    /* acfg_init_profile does not touch this list, so a caller starting from uninitialised memory
       has to set it separately. */
    acfg_wlan_generic_vaps_t generic_vaps;
    /* A pointer in the original design, always null and meaningless in the
     * file: kept as 4 bytes so that the image is the same on every host. */
    uint32_t priv;
} acfg_wlan_profile_t;

/* One count stands beside both index arrays. Indices run from 0 to 31, so a byte is enough for
   each. */
typedef struct acfg_wlan_profile_vap_list {
    uint8_t new_vap_idx[ACFG_MAX_VAPS_PER_RADIO];
    uint8_t cur_vap_idx[ACFG_MAX_VAPS_PER_RADIO];
    uint8_t num_vaps;
} acfg_wlan_profile_vap_list_t;

/* The band-steering daemon's profile. */
#define ACFG_LBD_LIST_LEN 2048
/* The leading underscore is there because a C identifier cannot begin with a digit. A list of 2048
   bytes takes 128 names of 15 characters: 1920 characters, 127 one-character separators and the
   terminator. */
typedef struct acfg_lbd_profile {
    uint32_t _5ghz_prio;
    uint32_t ap_steering;
    char bsteerifaces[ACFG_LBD_LIST_LEN];
    char dot11kifaces[ACFG_LBD_LIST_LEN];
    char dot11vifaces[ACFG_LBD_LIST_LEN];
} acfg_lbd_profile_t;

/* Unset values of one VAP block / of the radio parameters. */
void acfg_init_vap_params(acfg_wlan_profile_vap_params_t *vap);
/* Works on the radio block alone; acfg_init_profile is the call that covers radio and VAP blocks
   together. */
void acfg_init_radio_params(acfg_wlan_profile_radio_params_t *radio);
/* A profile with nothing applied: control directories and VAP count
 * cleared, radio and VAP blocks unset; generic_vaps is left alone. */
void acfg_init_profile(acfg_wlan_profile_t *profile);
/* Whether an image read back from a file can be diffed against: counts
 * within their arrays, texts terminated, names valid and used slots unique.
 * 1 or 0, with the first fault described in why (room for size bytes). */
int acfg_profile_valid(const acfg_wlan_profile_t *profile, char *why, size_t size);

#ifdef __cplusplus
}
#endif

#ifdef __cplusplus
/* C++ spells the check static_assert and C11 spells it _Static_assert, so the wrapper lets one
   list serve both languages. The checks run at compile time and add nothing to the program. */
#define ACFG_PROFILE_ASSERT(cond, text) static_assert(cond, text)
#else
#define ACFG_PROFILE_ASSERT(cond, text) _Static_assert(cond, text)
#endif
/* Builds its message from the arguments, so a moved member is named in the compile error: for chan
   it reads acfg_wlan_profile_radio_params_t.chan at 16. */
#define ACFG_PROFILE_AT(type, member, offset) \
    ACFG_PROFILE_ASSERT(offsetof(type, member) == (offset), #type "." #member " at " #offset)

/* A size check catches what offsets cannot, namely growth or tail padding after the last member.
   Here bgscan starts at 96 and takes 8 bytes, giving 104. */
ACFG_PROFILE_ASSERT(sizeof(acfg_wlan_profile_radio_params_t) == 104, "radio parameters are 104 bytes");
ACFG_PROFILE_AT(acfg_wlan_profile_radio_params_t, chan, 16);
ACFG_PROFILE_AT(acfg_wlan_profile_radio_params_t, re_chan, 17);
ACFG_PROFILE_AT(acfg_wlan_profile_radio_params_t, freq, 20);
ACFG_PROFILE_AT(acfg_wlan_profile_radio_params_t, country_code, 24);
ACFG_PROFILE_AT(acfg_wlan_profile_radio_params_t, radio_mac, 28);
ACFG_PROFILE_AT(acfg_wlan_profile_radio_params_t, macreq_enabled, 46);
ACFG_PROFILE_AT(acfg_wlan_profile_radio_params_t, ampdu, 47);
ACFG_PROFILE_AT(acfg_wlan_profile_radio_params_t, amsdu, 48);
ACFG_PROFILE_AT(acfg_wlan_profile_radio_params_t, ampdu_limit_bytes, 52);
ACFG_PROFILE_AT(acfg_wlan_profile_radio_params_t, ampdu_subframes, 56);
ACFG_PROFILE_AT(acfg_wlan_profile_radio_params_t, aggr_burst, 57);
ACFG_PROFILE_AT(acfg_wlan_profile_radio_params_t, aggr_burst_dur, 60);
ACFG_PROFILE_AT(acfg_wlan_profile_radio_params_t, ext_icm, 64);
ACFG_PROFILE_AT(acfg_wlan_profile_radio_params_t, sta_dfs_enable, 65);
ACFG_PROFILE_AT(acfg_wlan_profile_radio_params_t, atf_strict_sched, 66);
ACFG_PROFILE_AT(acfg_wlan_profile_radio_params_t, ccathena, 67);
ACFG_PROFILE_AT(acfg_wlan_profile_radio_params_t, cca_det_level, 68);
ACFG_PROFILE_AT(acfg_wlan_profile_radio_params_t, cca_det_margin, 70);
ACFG_PROFILE_AT(acfg_wlan_profile_radio_params_t, cca_threshold, 72);
ACFG_PROFILE_AT(acfg_wlan_profile_radio_params_t, beacon_burst_mode, 74);
ACFG_PROFILE_AT(acfg_wlan_profile_radio_params_t, dcs_enable, 75);
ACFG_PROFILE_AT(acfg_wlan_profile_radio_params_t, preCAC, 76);
ACFG_PROFILE_AT(acfg_wlan_profile_radio_params_t, interCACChan, 80);
ACFG_PROFILE_AT(acfg_wlan_profile_radio_params_t, preCACtimeout, 84);
ACFG_PROFILE_AT(acfg_wlan_profile_radio_params_t, tx_chainmask, 88);
ACFG_PROFILE_AT(acfg_wlan_profile_radio_params_t, rx_chainmask, 90);
ACFG_PROFILE_AT(acfg_wlan_profile_radio_params_t, ol_stats, 92);
ACFG_PROFILE_AT(acfg_wlan_profile_radio_params_t, ch_144, 93);
ACFG_PROFILE_AT(acfg_wlan_profile_radio_params_t, acs_block_mode, 94);
ACFG_PROFILE_AT(acfg_wlan_profile_radio_params_t, bgscan, 96);

ACFG_PROFILE_ASSERT(sizeof(acfg_wlan_profile_radius_param_t) == 148, "RADIUS server is 148 bytes");
ACFG_PROFILE_ASSERT(sizeof(acfg_wlan_profile_acct_server_param_t) == 152, "accounting server is 152 bytes");
ACFG_PROFILE_ASSERT(sizeof(acfg_wlan_profile_eap_param_t) == 1921, "EAP block is 1,921 bytes");
ACFG_PROFILE_ASSERT(sizeof(acfg_wlan_profile_hs_iw_param_t) == 11448, "Hotspot block is 11,448 bytes");
ACFG_PROFILE_AT(acfg_wlan_profile_hs_iw_param_t, subscr_remediation_method, 11);
ACFG_PROFILE_AT(acfg_wlan_profile_hs_iw_param_t, hessid, 12);
ACFG_PROFILE_AT(acfg_wlan_profile_hs_iw_param_t, venue_name, 30);
ACFG_PROFILE_AT(acfg_wlan_profile_hs_iw_param_t, domain_name, 286);
ACFG_PROFILE_AT(acfg_wlan_profile_hs_iw_param_t, subscr_remediation_url, 542);
ACFG_PROFILE_AT(acfg_wlan_profile_hs_iw_param_t, rest, 798);
ACFG_PROFILE_ASSERT(sizeof(acfg_wlan_profile_security_params_t) == 16376, "security block is 16,376 bytes");
ACFG_PROFILE_AT(acfg_wlan_profile_security_params_t, cipher_method, 2);
ACFG_PROFILE_AT(acfg_wlan_profile_security_params_t, g_cipher_method, 3);
ACFG_PROFILE_AT(acfg_wlan_profile_security_params_t, psk, 4);
ACFG_PROFILE_AT(acfg_wlan_profile_security_params_t, wep_key0, 69);
/* Pins key1 and key2 as well: 69 + 3 * 256 = 837 holds only if the three keys before it keep their
   length. */
ACFG_PROFILE_AT(acfg_wlan_profile_security_params_t, wep_key3, 837);
ACFG_PROFILE_AT(acfg_wlan_profile_security_params_t, wep_key_defidx, 1093);
ACFG_PROFILE_AT(acfg_wlan_profile_security_params_t, wps_pin, 1096);
ACFG_PROFILE_AT(acfg_wlan_profile_security_params_t, wps_flag, 1100);
ACFG_PROFILE_AT(acfg_wlan_profile_security_params_t, wps_manufacturer, 1101);
/* Five 64-byte texts lie between: 1101 + 5 * 64 = 1421. */
ACFG_PROFILE_AT(acfg_wlan_profile_security_params_t, wps_config_methods, 1421);
ACFG_PROFILE_AT(acfg_wlan_profile_security_params_t, wps_upnp_iface, 1677);
ACFG_PROFILE_AT(acfg_wlan_profile_security_params_t, wps_friendly_name, 1693);
ACFG_PROFILE_AT(acfg_wlan_profile_security_params_t, wps_pbc_in_m1, 1952);
ACFG_PROFILE_AT(acfg_wlan_profile_security_params_t, wps_device_name, 1956);
ACFG_PROFILE_AT(acfg_wlan_profile_security_params_t, eap_param, 2020);
ACFG_PROFILE_AT(acfg_wlan_profile_security_params_t, radius_retry_primary_interval, 3944);
ACFG_PROFILE_AT(acfg_wlan_profile_security_params_t, radius_nas_identifier, 3948);
ACFG_PROFILE_AT(acfg_wlan_profile_security_params_t, pri_radius_param, 3980);
ACFG_PROFILE_AT(acfg_wlan_profile_security_params_t, sec2_radius_param, 4276);
ACFG_PROFILE_AT(acfg_wlan_profile_security_params_t, pri_acct_server_param, 4424);
ACFG_PROFILE_AT(acfg_wlan_profile_security_params_t, sec2_acct_server_param, 4728);
/* Three accounting records of 152 bytes from 4424 end here: 4424 + 456 = 4880. */
ACFG_PROFILE_AT(acfg_wlan_profile_security_params_t, hs_iw_param, 4880);
ACFG_PROFILE_AT(acfg_wlan_profile_security_params_t, wps_rf_bands, 16328);
ACFG_PROFILE_AT(acfg_wlan_profile_security_params_t, sha256, 16331);
ACFG_PROFILE_AT(acfg_wlan_profile_security_params_t, ieee80211w, 16332);
ACFG_PROFILE_AT(acfg_wlan_profile_security_params_t, group_mgmt_cipher, 16333);
ACFG_PROFILE_AT(acfg_wlan_profile_security_params_t, assoc_sa_query_max_timeout, 16336);
ACFG_PROFILE_AT(acfg_wlan_profile_security_params_t, assoc_sa_query_retry_timeout, 16340);
ACFG_PROFILE_AT(acfg_wlan_profile_security_params_t, wpa_group_rekey, 16344);
ACFG_PROFILE_AT(acfg_wlan_profile_security_params_t, wpa_strict_rekey, 16348);
ACFG_PROFILE_AT(acfg_wlan_profile_security_params_t, wpa_gmk_rekey, 16352);
ACFG_PROFILE_AT(acfg_wlan_profile_security_params_t, owe_transition_ifc, 16356);
ACFG_PROFILE_AT(acfg_wlan_profile_security_params_t, ft_over_ds, 16372);
ACFG_PROFILE_AT(acfg_wlan_profile_security_params_t, mobility_domain, 16374);

ACFG_PROFILE_ASSERT(sizeof(acfg_wlan_profile_node_params_t) == 784, "node lists are 784 bytes");
ACFG_PROFILE_AT(acfg_wlan_profile_node_params_t, num_node, 384);
ACFG_PROFILE_AT(acfg_wlan_profile_node_params_t, node_acl, 388);
ACFG_PROFILE_AT(acfg_wlan_profile_node_params_t, acfg_acl_node_list_sec, 392);
ACFG_PROFILE_AT(acfg_wlan_profile_node_params_t, num_node_sec, 776);
ACFG_PROFILE_AT(acfg_wlan_profile_node_params_t, node_acl_sec, 780);
ACFG_PROFILE_ASSERT(sizeof(acfg_wlan_profile_wds_params_t) == 24, "WDS block is 24 bytes");
ACFG_PROFILE_AT(acfg_wlan_profile_wds_params_t, wds_addr, 1);
ACFG_PROFILE_AT(acfg_wlan_profile_wds_params_t, wds_flags, 20);
ACFG_PROFILE_ASSERT(sizeof(acfg_wlan_profile_vendor_param_t) == 112, "vendor entry is 112 bytes");
ACFG_PROFILE_ASSERT(sizeof(acfg_wlan_profile_atf_t) == 1029, "ATF block is 1,029 bytes");
ACFG_PROFILE_ASSERT(sizeof(acfg_wlan_profile_blocked_chans_t) == 256, "blocked channels are 256 bytes");

/* Already a multiple of 4, so the blocks follow one another in vap_params with no gap: block n
   starts at 164 + n * 20952 in the file, and block 1 at 21,116. */
ACFG_PROFILE_ASSERT(sizeof(acfg_wlan_profile_vap_params_t) == 20952, "VAP block is 20,952 bytes");
ACFG_PROFILE_AT(acfg_wlan_profile_vap_params_t, radio_name, 16);
ACFG_PROFILE_AT(acfg_wlan_profile_vap_params_t, disabled, 32);
ACFG_PROFILE_AT(acfg_wlan_profile_vap_params_t, opmode, 36);
ACFG_PROFILE_AT(acfg_wlan_profile_vap_params_t, vapid, 40);
ACFG_PROFILE_AT(acfg_wlan_profile_vap_params_t, phymode, 44);
ACFG_PROFILE_AT(acfg_wlan_profile_vap_params_t, ampdu, 48);
ACFG_PROFILE_AT(acfg_wlan_profile_vap_params_t, ssid, 49);
ACFG_PROFILE_AT(acfg_wlan_profile_vap_params_t, bitrate, 84);
ACFG_PROFILE_AT(acfg_wlan_profile_vap_params_t, rate, 88);
ACFG_PROFILE_AT(acfg_wlan_profile_vap_params_t, retries, 104);
ACFG_PROFILE_AT(acfg_wlan_profile_vap_params_t, txpow, 108);
ACFG_PROFILE_AT(acfg_wlan_profile_vap_params_t, rssi, 112);
ACFG_PROFILE_AT(acfg_wlan_profile_vap_params_t, beacon_interval, 116);
ACFG_PROFILE_AT(acfg_wlan_profile_vap_params_t, rts_thresh, 120);
ACFG_PROFILE_AT(acfg_wlan_profile_vap_params_t, frag_thresh, 124);
ACFG_PROFILE_AT(acfg_wlan_profile_vap_params_t, vap_mac, 128);
ACFG_PROFILE_AT(acfg_wlan_profile_vap_params_t, security_params, 148);
ACFG_PROFILE_AT(acfg_wlan_profile_vap_params_t, node_params, 16524);
ACFG_PROFILE_AT(acfg_wlan_profile_vap_params_t, wds_params, 17308);
ACFG_PROFILE_AT(acfg_wlan_profile_vap_params_t, vlanid, 17332);
ACFG_PROFILE_AT(acfg_wlan_profile_vap_params_t, bridge, 17336);
ACFG_PROFILE_AT(acfg_wlan_profile_vap_params_t, vendor_param, 17352);
/* Twenty vendor entries of 112 bytes from 17352 take 2,240 bytes and end at 19592. */
ACFG_PROFILE_AT(acfg_wlan_profile_vap_params_t, num_vendor_params, 19592);
ACFG_PROFILE_AT(acfg_wlan_profile_vap_params_t, num_nai_realm_data, 19593);
ACFG_PROFILE_AT(acfg_wlan_profile_vap_params_t, pureg, 19596);
ACFG_PROFILE_AT(acfg_wlan_profile_vap_params_t, puren, 19600);
ACFG_PROFILE_AT(acfg_wlan_profile_vap_params_t, pureac, 19604);
ACFG_PROFILE_AT(acfg_wlan_profile_vap_params_t, hide_ssid, 19608);
ACFG_PROFILE_AT(acfg_wlan_profile_vap_params_t, doth, 19612);
ACFG_PROFILE_AT(acfg_wlan_profile_vap_params_t, client_isolation, 19616);
ACFG_PROFILE_AT(acfg_wlan_profile_vap_params_t, coext, 19620);
ACFG_PROFILE_AT(acfg_wlan_profile_vap_params_t, uapsd, 19624);
ACFG_PROFILE_AT(acfg_wlan_profile_vap_params_t, shortgi, 19628);
ACFG_PROFILE_AT(acfg_wlan_profile_vap_params_t, amsdu, 19632);
ACFG_PROFILE_AT(acfg_wlan_profile_vap_params_t, max_clients, 19636);
ACFG_PROFILE_AT(acfg_wlan_profile_vap_params_t, soft_limit, 19640);
ACFG_PROFILE_AT(acfg_wlan_profile_vap_params_t, atf_options, 19644);
ACFG_PROFILE_AT(acfg_wlan_profile_vap_params_t, dtim_period, 19645);
ACFG_PROFILE_AT(acfg_wlan_profile_vap_params_t, atf, 19646);
/* The ATF record has alignment 1 and starts at 19646, directly after dtim_period; its 1,029 bytes
   end at this odd offset without padding. */
ACFG_PROFILE_AT(acfg_wlan_profile_vap_params_t, primary_vap, 20675);
ACFG_PROFILE_AT(acfg_wlan_profile_vap_params_t, dynamicbeacon, 20676);
ACFG_PROFILE_AT(acfg_wlan_profile_vap_params_t, db_rssi_thr, 20677);
ACFG_PROFILE_AT(acfg_wlan_profile_vap_params_t, db_timeout, 20678);
ACFG_PROFILE_AT(acfg_wlan_profile_vap_params_t, nrshareflag, 20680);
ACFG_PROFILE_AT(acfg_wlan_profile_vap_params_t, bcn_rate, 20682);
ACFG_PROFILE_AT(acfg_wlan_profile_vap_params_t, dis_legacy, 20684);
ACFG_PROFILE_AT(acfg_wlan_profile_vap_params_t, implicitbf, 20686);
ACFG_PROFILE_AT(acfg_wlan_profile_vap_params_t, wnm, 20687);
ACFG_PROFILE_AT(acfg_wlan_profile_vap_params_t, rrm, 20688);
ACFG_PROFILE_AT(acfg_wlan_profile_vap_params_t, nss, 20689);
ACFG_PROFILE_AT(acfg_wlan_profile_vap_params_t, commit_atf, 20690);
ACFG_PROFILE_AT(acfg_wlan_profile_vap_params_t, blocked_chans, 20691);
ACFG_PROFILE_AT(acfg_wlan_profile_vap_params_t, mcast_enhance, 20947);
ACFG_PROFILE_AT(acfg_wlan_profile_vap_params_t, wmm, 20948);
ACFG_PROFILE_AT(acfg_wlan_profile_vap_params_t, snr_threshold_val, 20949);
ACFG_PROFILE_AT(acfg_wlan_profile_vap_params_t, snr_threshold_grace_time, 20950);
ACFG_PROFILE_AT(acfg_wlan_profile_vap_params_t, qss_load, 20951);

ACFG_PROFILE_ASSERT(sizeof(acfg_wlan_generic_vaps_t) == 644, "generic VAP list is 644 bytes");
ACFG_PROFILE_AT(acfg_wlan_generic_vaps_t, size, 640);
/* The sum is 164 bytes before the VAP blocks, 32 * 20,952 = 670,464 for them, 4 for num_vaps with
   its padding, 644 for the generic list and 4 for priv. A file of any other length is not an image
   of this record. */
ACFG_PROFILE_ASSERT(sizeof(acfg_wlan_profile_t) == 671280, "profile is 671,280 bytes");
ACFG_PROFILE_AT(acfg_wlan_profile_t, ctrl_wpasupp, 30);
ACFG_PROFILE_AT(acfg_wlan_profile_t, radio_params, 60);
ACFG_PROFILE_AT(acfg_wlan_profile_t, vap_params, 164);
ACFG_PROFILE_AT(acfg_wlan_profile_t, num_vaps, 670628);
ACFG_PROFILE_AT(acfg_wlan_profile_t, generic_vaps, 670632);
/* Would need 8 bytes and an aligned offset on a 64-bit host if it were a real pointer, which would
   change the total size there. */
ACFG_PROFILE_AT(acfg_wlan_profile_t, priv, 671276);
ACFG_PROFILE_ASSERT(sizeof(acfg_wlan_profile_vap_list_t) == 65, "VAP list is 65 bytes");
ACFG_PROFILE_ASSERT(sizeof(acfg_lbd_profile_t) == 6152, "band-steering profile is 6,152 bytes");

#undef ACFG_PROFILE_AT
#undef ACFG_PROFILE_ASSERT

#endif
