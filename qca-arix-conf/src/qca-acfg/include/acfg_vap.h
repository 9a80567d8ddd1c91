/*
 * Changing one VAP from its applied profile block to the new one: node
 * lists and ACL policies, airtime fairness, and the field-by-field
 * modification that the profile apply runs for every kept or created VAP.
 *
 * Results are QDF_STATUS codes; acfg_percent_str_to_octet answers 0 or -1.
 */
#ifndef ACFG_VAP_H
#define ACFG_VAP_H

#include <stdint.h>

#include "acfg_profile.h"

#ifdef __cplusplus
extern "C" {
#endif

/* VAP parameters (ACFG_REQ_SET_VAP_PARAM) the modification sends. */
enum acfg_param_vap {
    ACFG_PARAM_PUREG = 37,
    ACFG_PARAM_WDS = 39,
    ACFG_PARAM_HIDESSID = 19,
    ACFG_PARAM_APBRIDGE = 20,
    ACFG_PARAM_WMM = 18,
    ACFG_PARAM_DTIM_PERIOD = 28,
    ACFG_PARAM_BEACON_INTERVAL = 29,
    ACFG_PARAM_DOTH = 30,
    ACFG_PARAM_UAPSD = 53,
    ACFG_PARAM_VAP_SHORT_GI = 71,
    ACFG_PARAM_VAP_AMPDU = 73,
    ACFG_PARAM_AMSDU = 77,
    ACFG_PARAM_11N_RATE = 87,
    ACFG_PARAM_11N_RETRIES = 88,
    ACFG_PARAM_ME = 94,
    ACFG_PARAM_PUREN = 100,
    ACFG_PARAM_EXTAP = 123,
    ACFG_PARAM_DISABLECOEXT = 124,
    ACFG_PARAM_QBSS_LOAD = 194,
    ACFG_PARAM_RRM_CAP = 195,
    ACFG_PARAM_WNM_ENABLE = 196,
    ACFG_PARAM_MAXSTA = 242,
    ACFG_PARAM_NSS = 282,
    ACFG_PARAM_PURE11AC = 332,
    ACFG_PARAM_IMPLICITBF = 357,
    ACFG_PARAM_VAP_ENHIND = 399,
    ACFG_PARAM_ATF_MAX_CLIENT = 423,
    ACFG_PARAM_DISABLE_SELECTIVE_LEGACY_RATE = 480,
    ACFG_PARAM_MODIFY_BEACON_RATE = 495,
    ACFG_PARAM_DBEACON_EN = 499,
    ACFG_PARAM_DBEACON_RSSI_THR = 500,
    ACFG_PARAM_DBEACON_TIMEOUT = 501,
    ACFG_PARAM_NR_SHARE_RADIO_FLAG = 516,
    ACFG_PARAM_SOFT_LIMIT = 562,
};

/* cur may be NULL (a VAP without applied settings). */
uint32_t acfg_set_node_list(const acfg_wlan_profile_vap_params_t *new_vap,
                            const acfg_wlan_profile_vap_params_t *cur_vap);
uint32_t acfg_set_node_list_secondary(const acfg_wlan_profile_vap_params_t *new_vap,
                                      const acfg_wlan_profile_vap_params_t *cur_vap);
uint32_t acfg_set_acl_policy(const acfg_wlan_profile_vap_params_t *new_vap,
                             const acfg_wlan_profile_vap_params_t *cur_vap);
uint32_t acfg_set_acl_policy_secondary(const acfg_wlan_profile_vap_params_t *new_vap,
                                       const acfg_wlan_profile_vap_params_t *cur_vap);
uint32_t acfg_vap_configure_atf(const acfg_wlan_profile_vap_params_t *new_vap,
                                const acfg_wlan_profile_vap_params_t *cur_vap);
/* A decimal percentage 0 to 100 of at most 3 digits, read up to end (or the
 * text's end) into *ret_percent; 0 or -1. */
int acfg_percent_str_to_octet(const char *text, char end, uint8_t *ret_percent);

/* Brings the VAP from cur to new (new's out-of-range thresholds are
 * corrected in place; radio->re_chan is set when the channel must be set
 * again). */
uint32_t acfg_wlan_vap_profile_modify(acfg_wlan_profile_vap_params_t *new_vap,
                                      acfg_wlan_profile_vap_params_t *cur_vap,
                                      acfg_wlan_profile_radio_params_t *radio);

#ifdef __cplusplus
}
#endif

#endif
