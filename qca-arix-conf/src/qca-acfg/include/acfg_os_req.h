/*
 * The Wi-Fi driver's private request record and the request identifiers,
 * shared by the radio configuration library and the radio monitor.
 *
 * A private request is the ioctl LINUX_PVT_WIOCTL on a named interface whose
 * interface-request data points at one acfg_os_req_t: a 32-bit identifier,
 * then a 5,104-byte union.  The driver reads the member chosen by the
 * identifier and writes any reply into the same record.
 *
 * The layout is the driver's, so it must be the same on the 32-bit ARM
 * target and on the 64-bit build host: no member may hold a pointer or a
 * 64-bit field (either would move the union or change its size), every
 * member is at most 4-byte aligned, and the assertions at the end check
 * the offsets.  Self-contained on purpose (only <stdint.h> and <stddef.h>):
 * it is also compiled alone for the ARM target.  It also holds the rule
 * for interface names that both programs put into these requests.
 */
#ifndef ACFG_OS_REQ_H
#define ACFG_OS_REQ_H

#include <stddef.h>
#include <stdint.h>

/* SIOCWANDEV, the ioctl that carries every private request. */
#define LINUX_PVT_WIOCTL 0x894A

/* The driver's other requests that the radio monitor reads through. */
#define ACFG_SIOCG80211STATS 0x89F2            /* interface statistics block */
#define ACFG_SIOCGATHSTATS 0x89F0              /* radio statistics block */
#define ACFG_SIOCGATHEXTENDED 0x89F8           /* thermal block */
#define ACFG_IOCTL_STA_STATS 0x89F5            /* one station's statistics */
#define IEEE80211_IOCTL_STA_INFO 0x89F6        /* station list */
#define IEEE80211_IOCTL_SCAN_RESULTS 0x89F9    /* scan records */
#define ACFG_SIOCSIWSCAN 0x8B18                /* start an active scan */

#define ACFG_IFNAME_LEN 16      /* interface names, with the terminator */
#define ACFG_MAX_VAPS 32        /* VAP entries in a radio's profile reply */
#define ACFG_MAX_SSID_LEN 32
#define ACFG_MAX_KEY_LEN 64     /* WEP key bytes */
#define ACFG_VENDOR_PARAM_LEN 100

/* The one rule for radio, VAP and bridge names, in the configuration
 * library and the radio monitor alike: 1 to ACFG_IFNAME_LEN - 1 of
 * [A-Za-z0-9_.-], terminated within size bytes, and neither "." nor "..".
 * Such a name goes unquoted into driver requests, control-socket and tree
 * paths, commands and trap texts.  1 when name is one, else 0.  Inline
 * and without the C library so that the header stays self-contained. */
static inline int acfg_ifname_valid(const char *name, size_t size)
{
    size_t len = 0;

    if (!name)
        return 0;
    for (; len < size && name[len]; len++) {
        const char c = name[len];
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
              c == '.' || c == '-'))
            return 0;
    }
    if (len == 0 || len >= size || len >= ACFG_IFNAME_LEN)
        return 0;
    return !(name[0] == '.' && (len == 1 || (len == 2 && name[1] == '.')));
}

/* Sizes of the reply blocks outside the request record. */
#define ACFG_STA_INFO_SIZE 324
#define ACFG_VAP_STATS_SIZE 1412
#define ACFG_THERMAL_SIZE 152
#define ACFG_OL_STATS_SIZE 1016
#define ACFG_STA_STATS_SIZE 544
#define ACFG_SCAN_REQ_SIZE 316
#define ACFG_THERMAL_CMD 2                   /* SIOCGATHEXTENDED: temperature */
#define ACFG_OL_STATS_ALL_IF 0xFFFFFFFFu     /* SIOCGATHSTATS: offload_if */

/* Request identifiers. */
typedef enum acfg_req_cmd {
    ACFG_REQ_CREATE_VAP = 1,
    ACFG_REQ_CBS_STATE = 2,
    ACFG_REQ_PHY_CAPS = 3,
    ACFG_REQ_SET_RADIO_PARAM = 4,
    ACFG_REQ_GET_RADIO_PARAM = 5,
    ACFG_REQ_SET_HW_ADDR = 9,
    ACFG_REQ_GET_PROFILE = 12,
    ACFG_REQ_SET_SSID = 25,
    ACFG_REQ_SET_CHANNEL = 27,
    ACFG_REQ_GET_CHANNEL = 28,
    ACFG_REQ_DELETE_VAP = 29,
    ACFG_REQ_GET_OPMODE = 31,
    ACFG_REQ_SET_RTS = 45,
    ACFG_REQ_SET_FRAG = 47,
    ACFG_REQ_SET_TXPOW = 49,
    ACFG_REQ_GET_TXPOW = 50,
    ACFG_REQ_SET_AP = 51,
    ACFG_REQ_SET_VAP_PARAM = 55,
    ACFG_REQ_GET_VAP_PARAM = 56,
    ACFG_REQ_GET_RATE = 57,
    ACFG_REQ_SET_PHYMODE = 61,
    ACFG_REQ_GET_UNIQUE_ASSOC_STA_INFO = 63,
    ACFG_REQ_SET_ENCODE = 64,
    ACFG_REQ_SET_RATE = 65,
    ACFG_REQ_ACL_ADDMAC = 82,
    ACFG_REQ_ACL_DELMAC = 84,
    ACFG_REQ_ACL_ADDMAC_SEC = 85,
    ACFG_REQ_ACL_DELMAC_SEC = 87,
    ACFG_REQ_GET_RADIO_NAME = 95,
    ACFG_REQ_SET_VAP_VENDOR_PARAM = 122,
    ACFG_REQ_SET_ATF_ADDSSID = 133,
    ACFG_REQ_SET_ATF_DELSSID = 134,
    ACFG_REQ_SET_ATF_ADDSTA = 135,
    ACFG_REQ_SET_ATF_DELSTA = 136,
    ACFG_REQ_SET_BLOCKED_CHANS = 138,
    ACFG_REQ_SET_SNR_THRESHOLD = 139,
    /* Requests of the library's further operations. */
    ACFG_REQ_GPIO_CONFIG = 16,
    ACFG_REQ_GPIO_SET = 17,
    ACFG_REQ_SET_CTL_TABLE = 18,
    ACFG_REQ_SET_OP_SUPPORT_RATES = 19,
    ACFG_REQ_GET_RADIO_SUPPORTED_RATES = 20,
    ACFG_REQ_GET_NF_DBR_DBM_INFO = 21,
    ACFG_REQ_GET_PACKET_POWER_INFO = 22,
    ACFG_REQ_GET_SSID = 26,
    ACFG_REQ_SET_OPMODE = 30,
    ACFG_REQ_SET_FREQUENCY = 42,
    ACFG_REQ_GET_RTS = 46,
    ACFG_REQ_GET_FRAG = 48,
    ACFG_REQ_GET_ASSOC_STA_INFO = 62,
    ACFG_REQ_GET_RSSI = 70,
    ACFG_REQ_SET_CHN_SWITCH = 77,
    ACFG_REQ_GET_PHYMODE = 81,
    ACFG_REQ_ACL_GETMAC_SEC = 86,
    ACFG_REQ_IS_OFFLOAD_VAP = 90,
    ACFG_REQ_ADD_CLIENT = 91,
    ACFG_REQ_DEL_CLIENT = 92,
    ACFG_REQ_FORWARD_CLIENT = 93,
    ACFG_REQ_SET_KEY = 111,
    ACFG_REQ_DEL_KEY = 112,
    ACFG_REQ_SET_APP_IE = 114,
    ACFG_REQ_ACL_GETMAC = 117,
    ACFG_REQ_GET_VAP_VENDOR_PARAM = 123,
    ACFG_REQ_SET_RATEMASK = 126,
    ACFG_REQ_GET_BEACON_SUPPORTED_RATES = 127,
    ACFG_REQ_SET_MU_WHTLIST = 128,
    ACFG_REQ_MON_ADDMAC = 129,
    ACFG_REQ_MON_DELMAC = 130,
    ACFG_REQ_MON_LISTMAC = 131,
    ACFG_REQ_MON_ENABLE_FILTER = 132,
    ACFG_REQ_SET_DSCP_TID_MAP = 137,
    ACFG_REQ_GET_SNR_THRESHOLD = 140,
} acfg_req_cmd_t;

/* VAP parameters (acfg_param_vap_t) named so far. */
enum {
    ACFG_PARAM_MACCMD = 17,
    ACFG_PARAM_ATF_OPT = 380,
    ACFG_PARAM_MACCMD_SEC = 462,
    ACFG_PARAM_STATUS = 563, /* VAP state: 0 down, 1 up, 2 run, 3 cac, 4 scan */
};

/* Channel-selection states of ACFG_REQ_CBS_STATE. */
typedef enum acfg_cbs_state {
    ACFG_CBS_INIT = 0,
    ACFG_CBS_SCAN = 1,
    ACFG_CBS_REST = 2,
    ACFG_CBS_RANK = 3,
    ACFG_CBS_WAIT = 4,
    ACFG_CBS_STATS = 5,
} acfg_cbs_state_t;

/* Flags of the encode member. */
enum acfg_encode_flags {
    ACFG_ENCODE_NOKEY = 0x800,
    ACFG_ENCODE_DISABLED = 0x8000,
};

typedef struct acfg_vapinfo {
    char name[ACFG_IFNAME_LEN];
    uint16_t opmode;
    uint8_t pad0[2];
    uint32_t flags;
    uint8_t bssid[6];
    uint8_t pad1[2];
    int32_t vapid;
    uint8_t mataddr[6];
    uint8_t pad2[2];
} acfg_vapinfo_t;

typedef struct acfg_ssid {
    int32_t len;
    uint8_t ssid[ACFG_MAX_SSID_LEN + 1];
    uint8_t pad[3];
} acfg_ssid_t;

typedef struct acfg_param_req {
    uint32_t param;
    uint32_t val;
} acfg_param_req_t;

/* The key pointer is a 32-bit word so that the record keeps its layout on a
 * 64-bit host: it holds the key's address where addresses are 32 bits and 0
 * elsewhere.  The key bytes also travel in the record itself, so a driver
 * never has to follow the word. */
typedef struct acfg_encode {
    uint32_t key_ptr;
    uint32_t len;
    uint32_t flags;
    uint8_t key[ACFG_MAX_KEY_LEN];
} acfg_encode_t;

typedef struct acfg_vendor_param_req {
    uint32_t param;
    uint32_t type;
    uint8_t data[ACFG_VENDOR_PARAM_LEN];
} acfg_vendor_param_req_t;

typedef struct acfg_atf_ssid_val {
    uint16_t id_type;
    uint8_t ssid[ACFG_MAX_SSID_LEN + 1];
    uint8_t pad;
    uint32_t value;
} acfg_atf_ssid_val_t;

typedef struct acfg_atf_sta_val {
    uint16_t id_type;
    uint8_t sta_mac[6];
    uint8_t ssid[ACFG_MAX_SSID_LEN + 1];
    uint8_t pad[3];
    uint32_t value;
} acfg_atf_sta_val_t;

typedef struct acfg_blocked_chans {
    uint8_t count;
    uint8_t chans[255];
} acfg_blocked_chans_t;

typedef struct acfg_snr_threshold {
    uint8_t threshold;
    uint8_t grace_time;
} acfg_snr_threshold_t;

/* A socket address as the driver reads it (family 801 for a radio). */
typedef struct acfg_hwaddr {
    uint16_t sa_family;
    uint8_t sa_data[14];
} acfg_hwaddr_t;

/* Bands: bit 0 2.4 GHz, bit 1 5 GHz.  Modes: bit 0 a, 1 b, 2 g, 3 n, 4 ac. */
typedef struct acfg_phy_caps {
    uint8_t bands;
    uint8_t pad;
    uint16_t modes;
    uint16_t bandwidths;
    uint8_t spatial_streams;
    uint8_t max_vaps;
    uint8_t max_clients;
    uint8_t max_tx_power;
} acfg_phy_caps_t;

/* One VAP of a radio's profile reply: its name, and the WEP key the
 * driver holds for it (wep_key_len bytes at index wep_key_idx, 0 when it
 * has none). */
#define ACFG_VAP_ENTRY_WEP_LEN 16
typedef struct acfg_vap_entry {
    char vap_name[ACFG_IFNAME_LEN];
    uint8_t wep_key_len;
    uint8_t wep_key_idx;
    uint8_t pad[2];
    uint8_t wep_key[ACFG_VAP_ENTRY_WEP_LEN];
    uint8_t reserved[84];
} acfg_vap_entry_t;

/* ACFG_REQ_GET_PROFILE: a radio's VAPs.  num_vaps comes from the driver and
 * may exceed the array; readers clamp it. */
typedef struct acfg_radio_vap_info {
    char radio_name[ACFG_IFNAME_LEN];
    uint8_t reserved[16];
    acfg_vap_entry_t vap_info[ACFG_MAX_VAPS];
    uint8_t num_vaps;
    uint8_t pad[11];
} acfg_radio_vap_info_t;

/* One station record, as in the driver's station list (isi_len gives the
 * record's length there) and in ACFG_REQ_GET_UNIQUE_ASSOC_STA_INFO. */
typedef struct acfg_sta_info {
    uint16_t isi_len;
    uint8_t r0[2];
    int32_t isi_nf;
    uint8_t r1[16];
    uint32_t isi_authmodes;
    uint32_t isi_uciphers;
    uint32_t isi_mciphers;
    uint32_t isi_mmgciphers;
    uint8_t isi_ukeylen;
    uint8_t isi_mkeylen;
    uint8_t r2[2];
    uint32_t isi_keymgalgs;
    uint8_t isi_mmgkeylen;
    uint8_t r3;
    uint16_t isi_seccaps;
    int8_t isi_rssi;
    uint8_t r4[10];
    uint8_t isi_macaddr[6];
    uint8_t r5[127];
    uint16_t isi_inact;
    uint8_t r6[10];
    uint32_t isi_tr069_assoc_time; /* seconds */
    uint8_t r7[14];
    uint16_t isi_stamode;          /* index of the station mode table */
    uint8_t r8[10];
    uint8_t isi_nss;               /* low 4 bits */
    uint8_t r9;
    uint8_t isi_operating_bands;   /* low 2 bits */
    uint8_t r10[79];
    uint8_t isi_ip_addr[4];
} acfg_sta_info_t;

typedef struct acfg_unique_sta_info_req {
    char ifname[ACFG_IFNAME_LEN];
    uint8_t sta_mac[6];
    uint8_t pad[2];
    acfg_sta_info_t info;
} acfg_unique_sta_info_req_t;

/* ---- records of the further operations -------------------------------- */

#define ACFG_MAX_ACL_NODE 64     /* MAC addresses in an ACL or monitor list reply */
#define ACFG_MAX_ASSOC_STA 15    /* station records in an association reply */
#define ACFG_MAX_RATES 36
#define ACFG_MAX_CHAINS 8
#define ACFG_CTL_TABLE_LEN 1024
#define ACFG_MAX_APP_IE_LEN 1024
#define ACFG_DSCP_MAP_LEN 64

/* A frequency as wireless extensions give it: m * 10^e Hz, or a channel
 * number in m when e is 0. */
typedef struct acfg_freq {
    int32_t m;
    int16_t e;
    uint8_t i;
    uint8_t flags;
} acfg_freq_t;

/* Signal strengths in dBm: the average, then per chain. */
typedef struct acfg_rssi {
    int8_t avg;
    int8_t chain_ctl[3];
    int8_t chain_ext[3];
    uint8_t pad;
} acfg_rssi_t;

/* A client added, removed or authorized by an external authenticator. */
typedef struct acfg_client {
    uint8_t stamac[6];
    uint16_t aid;
    uint8_t qos;
    uint8_t authorize;
    uint8_t pad[2];
} acfg_client_t;

/* A key for a station (or the group key with the broadcast address). */
typedef struct acfg_key {
    uint8_t macaddr[6];
    uint8_t cipher;
    uint8_t keyidx;
    uint32_t keylen;
    uint8_t key[ACFG_MAX_KEY_LEN];
} acfg_key_t;

/* A MAC list reply; num comes from the driver and readers clamp it. */
typedef struct acfg_macacl {
    uint32_t num;
    uint8_t macaddr[ACFG_MAX_ACL_NODE][6];
} acfg_macacl_t;

/* Associated stations; num comes from the driver and readers clamp it. */
typedef struct acfg_assoc_sta_info {
    uint32_t num;
    acfg_sta_info_t sta[ACFG_MAX_ASSOC_STA];
} acfg_assoc_sta_info_t;

typedef struct acfg_chan_switch {
    uint32_t chan;
    uint32_t tbtt;
} acfg_chan_switch_t;

typedef struct acfg_ratemask {
    uint32_t preamble;
    uint32_t mask_lower32;
    uint32_t mask_higher32;
    uint32_t mask_lower32_2;
} acfg_ratemask_t;

typedef struct acfg_mu_whtlist {
    uint8_t macaddr[6];
    uint16_t tidmask;
} acfg_mu_whtlist_t;

/* The TID of each of the 64 DSCP values. */
typedef struct acfg_dscp_tid_map {
    uint8_t tid[ACFG_DSCP_MAP_LEN];
} acfg_dscp_tid_map_t;

/* Rates in units of 500 kbit/s; nrates comes from the driver on reads. */
typedef struct acfg_rateset {
    uint8_t nrates;
    uint8_t rates[ACFG_MAX_RATES];
    uint8_t pad[3];
} acfg_rateset_t;

typedef struct acfg_rateset_phymode {
    uint32_t phymode;
    acfg_rateset_t rs;
} acfg_rateset_phymode_t;

typedef struct acfg_nf_dbr_dbm {
    int32_t nfdbr[ACFG_MAX_CHAINS];
    int32_t nfdbm[ACFG_MAX_CHAINS];
    uint32_t freqnum;
} acfg_nf_dbr_dbm_t;

typedef struct acfg_packet_power {
    uint16_t chainmask;
    uint16_t chan_width;
    uint16_t rate_flags;
    uint16_t su_mu_ofdma;
    uint16_t nss;
    uint16_t preamble;
    uint16_t hw_rate;
    int16_t power; /* the driver's answer, 0.5 dBm */
} acfg_packet_power_t;

typedef struct acfg_gpio_config {
    uint32_t gpio_num;
    uint32_t input;
    uint32_t pull_type;
    uint32_t intr_mode;
} acfg_gpio_config_t;

typedef struct acfg_gpio_set {
    uint32_t gpio_num;
    uint32_t set;
} acfg_gpio_set_t;

typedef struct acfg_ctl_table {
    uint32_t band; /* 0: 2.4 GHz, 1: 5 GHz */
    uint32_t len;
    uint8_t table[ACFG_CTL_TABLE_LEN];
} acfg_ctl_table_t;

/* Frame types of an application information element. */
enum {
    ACFG_FRAME_BEACON = 0x1,
    ACFG_FRAME_PROBE_RESP = 0x2,
};

typedef struct acfg_app_ie {
    uint32_t frame_types;
    uint32_t len;
    uint8_t ie[ACFG_MAX_APP_IE_LEN];
} acfg_app_ie_t;

typedef union acfg_data {
    acfg_vapinfo_t vap_info;
    acfg_ssid_t ssid;
    uint8_t chan;
    uint32_t phymode;
    uint32_t rate;
    uint32_t opmode;
    uint32_t txpow;
    uint32_t rts;
    uint32_t frag;
    uint32_t cbs_state;
    acfg_param_req_t param_req;
    uint8_t macaddr[6];
    acfg_encode_t encode;
    acfg_vendor_param_req_t vendor_param_req;
    acfg_atf_ssid_val_t atf_ssid;
    acfg_atf_sta_val_t atf_sta;
    acfg_blocked_chans_t blocked_chans;
    acfg_snr_threshold_t snr_threshold;
    acfg_hwaddr_t hwaddr;
    acfg_phy_caps_t phy_caps;
    acfg_radio_vap_info_t radio_vap_info;
    acfg_unique_sta_info_req_t sta_unique_info;
    char radio_name[ACFG_IFNAME_LEN];
    acfg_freq_t freq;
    acfg_rssi_t rssi;
    uint32_t is_offload;
    uint32_t mon_filter;
    acfg_client_t client;
    acfg_key_t key;
    acfg_macacl_t macacl;
    acfg_assoc_sta_info_t assoc_sta;
    acfg_chan_switch_t chan_switch;
    acfg_ratemask_t ratemask;
    acfg_mu_whtlist_t mu_whtlist;
    acfg_dscp_tid_map_t dscp_tid_map;
    acfg_rateset_t rateset;
    acfg_rateset_phymode_t rateset_phymode;
    acfg_nf_dbr_dbm_t nf_dbr_dbm;
    acfg_packet_power_t packet_power;
    acfg_gpio_config_t gpio_config;
    acfg_gpio_set_t gpio_set;
    acfg_ctl_table_t ctl_table;
    acfg_app_ie_t app_ie;
    uint8_t bytes[5104];
} acfg_data_t;

typedef struct acfg_os_req {
    uint32_t cmd; /* acfg_req_cmd_t */
    acfg_data_t data;
} acfg_os_req_t;

/* The wireless-extension request of the station and scan requests: the
 * interface name, then a pointer and length; the driver writes the reply's
 * length back into length. */
typedef struct acfg_iwreq {
    char name[ACFG_IFNAME_LEN];
    union {
        struct {
            void *pointer;
            uint16_t length;
            uint16_t flags;
        } data;
        uint8_t pad[16];
    } u;
} acfg_iwreq_t;

/* SIOCGATHEXTENDED data. */
typedef struct acfg_ath_extended {
    uint32_t cmd;     /* ACFG_THERMAL_CMD */
    void *data;       /* ACFG_THERMAL_SIZE bytes */
} acfg_ath_extended_t;

/* SIOCGATHSTATS data. */
typedef struct acfg_ath_stats {
    uint32_t size;    /* ACFG_OL_STATS_SIZE */
    void *address;
    uint32_t offload_if;
} acfg_ath_stats_t;

#ifdef __cplusplus
#define ACFG_STATIC_ASSERT(cond, text) static_assert(cond, text)
#else
#define ACFG_STATIC_ASSERT(cond, text) _Static_assert(cond, text)
#endif

#define ACFG_AT(type, member, offset) \
    ACFG_STATIC_ASSERT(offsetof(type, member) == (offset), #type "." #member " at " #offset)

ACFG_STATIC_ASSERT(sizeof(acfg_iwreq_t) == 32, "wireless request is 32 bytes");
ACFG_STATIC_ASSERT(sizeof(acfg_os_req_t) == 5108, "request record is 5,108 bytes");
ACFG_STATIC_ASSERT(sizeof(acfg_data_t) == 5104, "request data is 5,104 bytes");
ACFG_AT(acfg_os_req_t, data, 4);
ACFG_STATIC_ASSERT(sizeof(acfg_vapinfo_t) == 44, "vap_info is 44 bytes");
ACFG_AT(acfg_vapinfo_t, opmode, 16);
ACFG_AT(acfg_vapinfo_t, flags, 20);
ACFG_AT(acfg_vapinfo_t, bssid, 24);
ACFG_AT(acfg_vapinfo_t, vapid, 32);
ACFG_AT(acfg_vapinfo_t, mataddr, 36);
ACFG_STATIC_ASSERT(sizeof(acfg_ssid_t) == 40, "ssid is 40 bytes");
ACFG_AT(acfg_ssid_t, ssid, 4);
ACFG_AT(acfg_param_req_t, val, 4);
ACFG_AT(acfg_encode_t, len, 4);
ACFG_AT(acfg_encode_t, flags, 8);
ACFG_STATIC_ASSERT(sizeof(acfg_vendor_param_req_t) == 108, "vendor_param_req is 108 bytes");
ACFG_AT(acfg_vendor_param_req_t, data, 8);
ACFG_STATIC_ASSERT(sizeof(acfg_atf_ssid_val_t) == 40, "atf_ssid is 40 bytes");
ACFG_AT(acfg_atf_ssid_val_t, ssid, 2);
ACFG_AT(acfg_atf_ssid_val_t, value, 36);
ACFG_STATIC_ASSERT(sizeof(acfg_atf_sta_val_t) == 48, "atf_sta is 48 bytes");
ACFG_AT(acfg_atf_sta_val_t, sta_mac, 2);
ACFG_AT(acfg_atf_sta_val_t, ssid, 8);
ACFG_AT(acfg_atf_sta_val_t, value, 44);
ACFG_STATIC_ASSERT(sizeof(acfg_blocked_chans_t) == 256, "blocked_chans is 256 bytes");
ACFG_STATIC_ASSERT(sizeof(acfg_snr_threshold_t) == 2, "snr_threshold is 2 bytes");
ACFG_STATIC_ASSERT(sizeof(acfg_phy_caps_t) == 10, "phy_caps is 10 bytes");
ACFG_AT(acfg_phy_caps_t, modes, 2);
ACFG_AT(acfg_phy_caps_t, bandwidths, 4);
ACFG_AT(acfg_phy_caps_t, spatial_streams, 6);
ACFG_AT(acfg_phy_caps_t, max_tx_power, 9);
ACFG_STATIC_ASSERT(sizeof(acfg_vap_entry_t) == 120, "a profile's VAP entry is 120 bytes");
ACFG_AT(acfg_vap_entry_t, wep_key_len, 16);
ACFG_AT(acfg_vap_entry_t, wep_key, 20);
ACFG_STATIC_ASSERT(sizeof(acfg_radio_vap_info_t) == 3884, "radio_vap_info is 3,884 bytes");
ACFG_AT(acfg_radio_vap_info_t, vap_info, 32);
ACFG_AT(acfg_radio_vap_info_t, num_vaps, 3872);
ACFG_STATIC_ASSERT(sizeof(acfg_sta_info_t) == ACFG_STA_INFO_SIZE, "station record is 324 bytes");
ACFG_AT(acfg_sta_info_t, isi_nf, 4);
ACFG_AT(acfg_sta_info_t, isi_authmodes, 24);
ACFG_AT(acfg_sta_info_t, isi_mmgciphers, 36);
ACFG_AT(acfg_sta_info_t, isi_ukeylen, 40);
ACFG_AT(acfg_sta_info_t, isi_mkeylen, 41);
ACFG_AT(acfg_sta_info_t, isi_keymgalgs, 44);
ACFG_AT(acfg_sta_info_t, isi_mmgkeylen, 48);
ACFG_AT(acfg_sta_info_t, isi_seccaps, 50);
ACFG_AT(acfg_sta_info_t, isi_rssi, 52);
ACFG_AT(acfg_sta_info_t, isi_macaddr, 63);
ACFG_AT(acfg_sta_info_t, isi_inact, 196);
ACFG_AT(acfg_sta_info_t, isi_tr069_assoc_time, 208);
ACFG_AT(acfg_sta_info_t, isi_stamode, 226);
ACFG_AT(acfg_sta_info_t, isi_nss, 238);
ACFG_AT(acfg_sta_info_t, isi_operating_bands, 240);
ACFG_AT(acfg_sta_info_t, isi_ip_addr, 320);
ACFG_STATIC_ASSERT(sizeof(acfg_unique_sta_info_req_t) == 348, "sta_unique_info is 348 bytes");
ACFG_AT(acfg_unique_sta_info_req_t, sta_mac, 16);
ACFG_AT(acfg_unique_sta_info_req_t, info, 24);

ACFG_STATIC_ASSERT(sizeof(acfg_freq_t) == 8, "freq is 8 bytes");
ACFG_AT(acfg_freq_t, e, 4);
ACFG_AT(acfg_freq_t, flags, 7);
ACFG_STATIC_ASSERT(sizeof(acfg_rssi_t) == 8, "rssi is 8 bytes");
ACFG_STATIC_ASSERT(sizeof(acfg_client_t) == 12, "client is 12 bytes");
ACFG_AT(acfg_client_t, aid, 6);
ACFG_AT(acfg_client_t, authorize, 9);
ACFG_STATIC_ASSERT(sizeof(acfg_key_t) == 76, "key is 76 bytes");
ACFG_AT(acfg_key_t, keylen, 8);
ACFG_AT(acfg_key_t, key, 12);
ACFG_STATIC_ASSERT(sizeof(acfg_macacl_t) == 388, "macacl is 388 bytes");
ACFG_STATIC_ASSERT(sizeof(acfg_assoc_sta_info_t) == 4864, "assoc_sta is 4,864 bytes");
ACFG_AT(acfg_assoc_sta_info_t, sta, 4);
ACFG_STATIC_ASSERT(sizeof(acfg_ratemask_t) == 16, "ratemask is 16 bytes");
ACFG_STATIC_ASSERT(sizeof(acfg_mu_whtlist_t) == 8, "mu_whtlist is 8 bytes");
ACFG_STATIC_ASSERT(sizeof(acfg_rateset_t) == 40, "rateset is 40 bytes");
ACFG_STATIC_ASSERT(sizeof(acfg_rateset_phymode_t) == 44, "rateset_phymode is 44 bytes");
ACFG_AT(acfg_rateset_phymode_t, rs, 4);
ACFG_STATIC_ASSERT(sizeof(acfg_nf_dbr_dbm_t) == 68, "nf_dbr_dbm is 68 bytes");
ACFG_STATIC_ASSERT(sizeof(acfg_packet_power_t) == 16, "packet_power is 16 bytes");
ACFG_STATIC_ASSERT(sizeof(acfg_gpio_config_t) == 16, "gpio_config is 16 bytes");
ACFG_STATIC_ASSERT(sizeof(acfg_ctl_table_t) == 1032, "ctl_table is 1,032 bytes");
ACFG_AT(acfg_ctl_table_t, table, 8);
ACFG_STATIC_ASSERT(sizeof(acfg_app_ie_t) == 1032, "app_ie is 1,032 bytes");

#undef ACFG_AT

#endif
