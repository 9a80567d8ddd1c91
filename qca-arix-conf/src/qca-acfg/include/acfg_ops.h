/*
 * The acfg library's further operations that the radio configuration
 * program itself does not call: one-value driver requests, radio and VAP
 * parameter settings, whole-profile operations on the radio's current
 * profile file, and small utilities.
 *
 * Conventions as in acfg_api.h: a QDF_STATUS (0, 4 for a refused argument,
 * 16 for a general failure, else mapped from the driver's errno) unless a
 * function says otherwise; one request record per driver call, through
 * acfg_os_send_req; failure texts in the error buffer, never a key in them.
 * Output parameters are left alone on failure.  Lists the driver returns
 * are clamped to their arrays.
 */
#ifndef ACFG_OPS_H
#define ACFG_OPS_H

#include <stddef.h>
#include <stdint.h>

#include "acfg_os_req.h"
#include "acfg_profile.h"

#ifdef __cplusplus
extern "C" {
#endif

/* ---- one value of a VAP or radio --------------------------------------- */

/* ret_ssid has room for ACFG_MAX_SSID_LEN + 1; *ret_len gets the length. */
uint32_t acfg_get_ssid(const char *vap, char *ret_ssid, uint32_t *ret_len);
uint32_t acfg_get_channel(const char *ifname, uint8_t *ret_chan);
uint32_t acfg_get_rssi(const char *vap, acfg_rssi_t *ret_rssi);
uint32_t acfg_get_rts(const char *vap, uint32_t *ret_rts);
uint32_t acfg_get_frag(const char *vap, uint32_t *ret_frag);
uint32_t acfg_get_txpow(const char *ifname, uint32_t *ret_txpow);
uint32_t acfg_get_rate(const char *vap, uint32_t *ret_rate);
uint32_t acfg_get_phymode(const char *vap, uint32_t *ret_phymode);
uint32_t acfg_get_vap_param(const char *vap, uint32_t param, uint32_t *ret_val);
/* ret_data has room for ACFG_VENDOR_PARAM_LEN bytes. */
uint32_t acfg_get_vap_vendor_param(const char *vap, uint32_t param, uint8_t *ret_data,
                                   uint32_t *ret_type);
/* ret_radio has room for ACFG_IFNAME_LEN. */
uint32_t acfg_get_radio_name(const char *vap, char *ret_radio);
uint32_t acfg_get_snr_threshold(const char *vap, uint8_t *ret_threshold, uint8_t *ret_grace_time);
/* Refused (16) for a name that does not begin "wifi". */
uint32_t acfg_get_radio_param(const char *radio, uint32_t param, uint32_t *ret_val);
uint32_t acfg_get_cbs_state(const char *radio, uint32_t *ret_state);

uint32_t acfg_set_opmode(const char *vap, uint32_t opmode);
uint32_t acfg_set_freq(const char *ifname, const acfg_freq_t *freq);
uint32_t acfg_set_rts(const char *vap, uint32_t rts);
uint32_t acfg_set_frag(const char *vap, uint32_t frag);
uint32_t acfg_set_txpow(const char *vap, uint32_t txpow);
uint32_t acfg_set_rate(const char *vap, uint32_t rate);

/* The driver mode (1 to 6) as one of IEEE80211_M_*, the table of
 * acfg_get_opmode; -1 for a mode without one. */
int32_t acfg_convert_opmode(uint32_t driver_mode);

/* *ret_offload: 1 when the VAP's radio is offloaded. */
uint32_t acfg_is_offload_vap(const char *vap, uint32_t *ret_offload);

/* ---- clients, keys and lists -------------------------------------------- */

uint32_t acfg_add_client(const char *vap, const uint8_t mac[6], uint16_t aid, uint8_t qos);
uint32_t acfg_delete_client(const char *vap, const uint8_t mac[6]);
uint32_t acfg_forward_client(const char *vap, const uint8_t mac[6], uint8_t authorize);
/* A key of 1 to ACFG_MAX_KEY_LEN bytes; 4 for any other length. */
uint32_t acfg_set_key(const char *vap, const uint8_t mac[6], uint8_t cipher, uint8_t keyidx,
                      const uint8_t *key, uint32_t keylen);
uint32_t acfg_del_key(const char *vap, const uint8_t mac[6], uint8_t keyidx);
/* The list as the driver gave it, num clamped to ACFG_MAX_ACL_NODE. */
uint32_t acfg_acl_getmac(const char *vap, acfg_macacl_t *ret_list);
uint32_t acfg_acl_getmac_secondary(const char *vap, acfg_macacl_t *ret_list);
/* Stations, num clamped to ACFG_MAX_ASSOC_STA. */
uint32_t acfg_assoc_sta_info(const char *vap, acfg_assoc_sta_info_t *ret_info);
uint32_t acfg_assoc_unique_sta_info(const char *vap, const uint8_t mac[6], acfg_sta_info_t *ret_info);
uint32_t acfg_mon_enable_filter(const char *vap, uint32_t enable);
uint32_t acfg_mon_listmac(const char *vap, acfg_macacl_t *ret_list);
uint32_t acfg_mon_addmac(const char *vap, const uint8_t mac[6]);
uint32_t acfg_mon_delmac(const char *vap, const uint8_t mac[6]);

/* ---- radio features ------------------------------------------------------ */

uint32_t acfg_set_chanswitch(const char *ifname, uint32_t chan, uint32_t tbtt);
uint32_t acfg_set_ratemask(const char *vap, const acfg_ratemask_t *mask);
uint32_t acfg_set_mu_whtlist(const char *vap, const uint8_t mac[6], uint16_t tidmask);
uint32_t acfg_set_dscp_tid_map(const char *ifname, const acfg_dscp_tid_map_t *map);
/* A set of more than ACFG_MAX_RATES rates: 4. */
uint32_t acfg_set_op_support_rates(const char *radio, uint32_t phymode, const acfg_rateset_t *rs);
/* nrates clamped to ACFG_MAX_RATES. */
uint32_t acfg_get_radio_supported_rates(const char *radio, uint32_t phymode, acfg_rateset_t *ret_rs);
uint32_t acfg_get_beacon_supported_rates(const char *vap, acfg_rateset_t *ret_rs);
uint32_t acfg_get_nf_dbr_dbm_info(const char *radio, acfg_nf_dbr_dbm_t *ret_info);
/* in names the transmission asked about; the driver's answer comes back
 * in ret_info. */
uint32_t acfg_get_packet_power_info(const char *radio, const acfg_packet_power_t *in,
                                    acfg_packet_power_t *ret_info);
uint32_t acfg_gpio_config(const char *radio, const acfg_gpio_config_t *config);
uint32_t acfg_gpio_set(const char *radio, uint32_t gpio_num, uint32_t set);
/* band 0 or 1; a table of at most ACFG_CTL_TABLE_LEN bytes (else 4). */
uint32_t acfg_set_ctl_table(const char *radio, uint32_t band, const uint8_t *table, uint32_t len);
/* frame_types: ACFG_FRAME_BEACON and/or ACFG_FRAME_PROBE_RESP; the element
 * (ID, length, body) must hold together within len. */
uint32_t acfg_add_app_ie(const char *vap, uint32_t frame_types, const uint8_t *ie, uint32_t len);

/* Options of the chip maker's test program (a value of -1 or NULL leaves
 * the option out). */
typedef struct acfg_tx99 {
    int tx;          /* 1: "--tx tx99", 0: "--tx off" */
    int rx;          /* 1: "--rx promis", 2: "--rx report", 0: "--rx off" */
    int freq;        /* MHz */
    int chain;
    int rate;        /* Mbit/s */
    const char *mode; /* e.g. "ht20" */
    int power;       /* dBm */
    int pattern;
    int shortguard;  /* 1: "--shortguard" */
} acfg_tx99_t;
#define ACFG_TX99_PROGRAM "/usr/sbin/athtestcmd"
/* Runs the program with "-i", the radio and the options, from an argument
 * vector (no shell), and waits for it: 0 when it exited with 0. */
uint32_t acfg_tx99_tool(const char *radio, const acfg_tx99_t *options);
/* The argument vector acfg_tx99_tool would run (argv has room for max
 * entries, the last a NULL; the texts live in buf of size bytes): the
 * count, or -1 when it would not fit or the radio name is not valid. */
int acfg_tx99_argv(const char *radio, const acfg_tx99_t *options, const char **argv, int max, char *buf,
                   size_t size);

/* ---- radio and VAP parameters --------------------------------------------- */

/* Radio parameters of these settings (beside those of acfg_api.h). */
enum {
    ACFG_PARAM_RADIO_TXPOWER_LIMIT2G = 4107,
    ACFG_PARAM_RADIO_TXPOWER_LIMIT5G = 4108,
    ACFG_PARAM_RADIO_COUNTRYID = 8200,
    ACFG_PARAM_RADIO_ENABLE_SHPREAMBLE = 8201,
    ACFG_PARAM_RADIO_ENABLE_SHSLOT = 8202,
    ACFG_PARAM_RADIO_SENS_LEVEL = 8207,
    ACFG_PARAM_RADIO_TX_POWER = 8208,
    ACFG_PARAM_RADIO_MGMT_RETRY_LIMIT = 8209,
    ACFG_PARAM_RADIO_SPECTRA = 8210,
    ACFG_PARAM_RADIO_ENABLE_AMPDU = 4102, /* ACFG_PARAM_RADIO_AMPDU */
    ACFG_PARAM_RADIO_ENABLE_AMSDU = 4122, /* ACFG_PARAM_RADIO_AMSDU */
};
/* VAP parameters of these settings. */
enum {
    ACFG_PARAM_SHORTPREAMBLE = 8,
    ACFG_PARAM_SHORT_SLOT = 9,
    ACFG_PARAM_ERP = 10,
};

uint32_t acfg_set_chainmask(const char *radio, uint32_t tx_mask, uint32_t rx_mask);
uint32_t acfg_get_chainmask(const char *radio, uint32_t *ret_tx_mask, uint32_t *ret_rx_mask);
uint32_t acfg_set_tx_antenna(const char *radio, uint32_t mask);
uint32_t acfg_set_rx_antenna(const char *radio, uint32_t mask);
uint32_t acfg_get_tx_antenna(const char *radio, uint32_t *ret_mask);
uint32_t acfg_get_rx_antenna(const char *radio, uint32_t *ret_mask);
/* Chain masks, power limits (2.4 and 5 GHz) and country in one call;
 * a value of 0xFFFFFFFF is left as it is. */
uint32_t acfg_config_radio(const char *radio, uint32_t tx_mask, uint32_t rx_mask, uint32_t limit_2g,
                           uint32_t limit_5g, uint32_t country);
uint32_t acfg_set_country(const char *radio, uint32_t country);
uint32_t acfg_get_country(const char *radio, uint32_t *ret_country);
uint32_t acfg_set_ch_144(const char *radio, uint32_t enable);
uint32_t acfg_get_ch_144(const char *radio, uint32_t *ret_enable);
uint32_t acfg_set_spectra(const char *radio, uint32_t enable);
uint32_t acfg_get_spectra(const char *radio, uint32_t *ret_enable);
uint32_t acfg_set_shpreamble(const char *radio, uint32_t enable);
uint32_t acfg_get_shpreamble(const char *radio, uint32_t *ret_enable);
uint32_t acfg_set_shslot(const char *radio, uint32_t enable);
uint32_t acfg_get_shslot(const char *radio, uint32_t *ret_enable);
/* band 0: 2.4 GHz, else 5 GHz. */
uint32_t acfg_set_txpower_limit(const char *radio, uint32_t band, uint32_t power);
/* Range-checked: power ACFG_TX_POWER_MIN..MAX dBm (ACFG_PARAM_RADIO_TX_POWER
 * in 0.5 dBm), sensitivity and CCA threshold in their ranges. */
#define ACFG_TX_POWER_MIN 0.0
#define ACFG_TX_POWER_MAX 30.0
#define ACFG_SENS_MIN -10
#define ACFG_SENS_MAX 10
#define ACFG_CCA_MIN -95
#define ACFG_CCA_MAX -62
uint32_t acfg_set_tx_power(const char *radio, double dbm);
uint32_t acfg_set_sens_level(const char *radio, int level);
uint32_t acfg_set_cca_threshold(const char *radio, int threshold);
uint32_t acfg_enable_amsdu(const char *radio, uint32_t enable);
uint32_t acfg_enable_ampdu(const char *radio, uint32_t enable);
uint32_t acfg_set_mgmt_retry_limit(const char *radio, uint32_t limit);
uint32_t acfg_get_mgmt_retry_limit(const char *radio, uint32_t *ret_limit);
uint32_t acfg_set_radio_enable(const char *radio);
uint32_t acfg_set_radio_disable(const char *radio);
/* mac as acfg_set_ifmac takes it; family ACFG_ARPHRD_IEEE80211. */
uint32_t acfg_set_radio_mac(const char *radio, const char *mac);
/* ret_mac (18 bytes) gets "%02X:%02X:%02X:%02X:%02X:%02X". */
uint32_t acfg_get_ifmac(const char *ifname, char *ret_mac);
uint32_t acfg_set_preamble(const char *vap, uint32_t enable);
uint32_t acfg_set_slot_time(const char *vap, uint32_t enable);
uint32_t acfg_set_erp(const char *vap, uint32_t enable);
uint32_t acfg_set_roaming(const char *vap, uint32_t value);
uint32_t acfg_set_autoassoc(const char *vap, uint32_t value);
uint32_t acfg_vap_atf_commit(const char *vap);

/* ---- utilities -------------------------------------------------------------- */

/* 1 when text reaches its limit (no terminator within limit bytes). */
int acfg_os_check_str(const char *text, size_t limit);
/* strncmp within limit; NULL sorts first. */
int acfg_os_cmp_str(const char *a, const char *b, size_t limit);

typedef struct acfg_nnp {
    uint32_t num;
    const char *name;
} acfg_nnp_t;
extern const acfg_nnp_t acfg_vap_param_to_str[];
extern const size_t acfg_vap_param_count;
extern const acfg_nnp_t acfg_radio_param_to_str[];
extern const size_t acfg_radio_param_count;
/* The entry with the name, or NULL. */
const acfg_nnp_t *nnp_find_by_name(const acfg_nnp_t *array, size_t count, const char *name);
/* "[%3u] %s\n" for every entry, to standard output. */
void print_nnp_array(const acfg_nnp_t *array, size_t count);
/* A parameter's identifier from its name: 0 with *ret_id, or -1. */
int get_acfgvapparam(const char *name, uint32_t *ret_id);
int get_acfgradioparam(const char *name, uint32_t *ret_id);

/* A rate code back to its text ("54M", "MCS7"): the inverse of
 * acfg_parse_rate's tables; NULL for a code they do not hold. */
const char *acfg_get_legacy_rate(uint8_t code);
const char *acfg_get_mcs_rate(uint8_t code);
/* "%02x:%02x:%02x:%02x:%02x:%02x" into ret_text (18 bytes). */
void acfg_mac_to_str(const uint8_t mac[6], char *ret_text);
/* The decimal number inside an interface name ("wifi1" 1), -1 if none. */
int acfg_ifname_index(const char *ifname);
/* Six ':'-separated hexadecimal bytes: 0, or -1 (ret_mac untouched). */
int hwaddr_aton(const char *text, uint8_t ret_mac[6]);

#define ACFG_LOG_PREFIX "/tmp/acfglog."
/* Appends the text and a line feed to ACFG_LOG_PREFIX followed by the
 * process group id; never through a link, never into a file of another
 * user.  0 or -1. */
int acfg_log(const char *text);
int _acfg_print(const char *format, ...) __attribute__((format(printf, 1, 2)));

/* ---- whole profiles ----------------------------------------------------------- */

#define ACFG_CUR_PROFILE_FMT "/etc/acfg_curr_profile_%s.conf.bin"

/* A new profile whose priv word ties it to a current profile: both are
 * allocated zero-filled; free both with acfg_free_profile.  NULL on
 * failure ("%s: mem alloc failure\n"). */
acfg_wlan_profile_t *acfg_alloc_profile(void);
/* The current profile allocated with new_profile. */
acfg_wlan_profile_t *acfg_cur_profile(const acfg_wlan_profile_t *new_profile);
void acfg_free_profile(acfg_wlan_profile_t *new_profile);
/* Reads the radio's stored image into the current profile; a missing file
 * gives a profile at unset values.  An image that is cut short, not this
 * process's user's regular file or does not hold together is refused (16). */
uint32_t acfg_populate_profile(acfg_wlan_profile_t *cur_profile, const char *radio);
/* Resets the error buffer, allocates both profiles and fills both from the
 * radio's file (or with unset values).  NULL on failure. */
acfg_wlan_profile_t *acfg_get_profile(const char *radio);
/* Writes new_profile (its deleted VAPs' slots reset) as the radio's file,
 * whole (temporary file and rename, never through a link). */
uint32_t acfg_write_file(acfg_wlan_profile_t *new_profile);
uint32_t acfg_reset_cur_profile(const char *radio);
/* acfg_set_profile against the profile's own current profile, then the file. */
uint32_t acfg_apply_profile(acfg_wlan_profile_t *new_profile);
/* Applies the radio's stored profile to new_profile, which holds only VAP
 * names and opmodes. */
uint32_t acfg_recover_profile(const char *radio);
/* A profile of what the driver holds for the radio: its VAPs with their
 * SSID, opmode, rate, power, thresholds and WEP keys read back. */
uint32_t acfg_get_current_profile(const char *radio, acfg_wlan_profile_t *ret_profile);
/* WEP key bytes as hexadecimal text: 5, 13 or 16 bytes, else -1. */
int acfg_get_wep_str(char *ret_text, size_t size, const uint8_t *key, uint32_t len);
uint32_t acfg_get_vap_info(const char *vap, acfg_wlan_profile_vap_params_t *ret_vap);
uint32_t acfg_wlan_vap_profile_get(acfg_wlan_profile_vap_params_t *vap);
/* The VAP names of wifi0 to wifi3 that exist (room for max names of
 * ACFG_IFNAME_LEN); *ret_count set. */
uint32_t acfg_get_iface_list(char (*ret_names)[ACFG_IFNAME_LEN], int max, int *ret_count);

#ifdef __cplusplus
}
#endif

#endif
