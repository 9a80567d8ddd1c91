/*
 * WPS and Hotspot 2.0 of the acfg library: PIN and push-button sessions
 * through hostapd and wpa_supplicant, the WPS credential file
 * "/etc/acfg_wps_<vap>.conf" and device file "/etc/acfg_wps_dev_<vap>.conf"
 * (root's, 0600, replaced whole, never written or read through a link),
 * hostapd's configuration ("GET_CONFIG") and the Hotspot 2.0 defaults.
 *
 * QDF_STATUS results (0, 4 for a refused argument, 16) unless said
 * otherwise; no PIN, passphrase or key ever reaches the error buffer.
 */
#ifndef ACFG_WPS_H
#define ACFG_WPS_H

#include <stddef.h>
#include <stdint.h>

#include "acfg_profile.h"

#ifdef __cplusplus
extern "C" {
#endif

#define ACFG_WPS_FILE_FMT "/etc/%s_%s.conf"
#define ACFG_WPS_CRED_NAME "acfg_wps"
#define ACFG_WPS_DEV_NAME "acfg_wps_dev"

/* Credentials a WPS session gave a VAP (texts terminated). */
typedef struct acfg_wps_cred {
    char ssid[ACFG_PROFILE_SSID_LEN];
    uint16_t sec_method;   /* ACFG_WLAN_PROFILE_SEC_METH_* */
    uint8_t cipher_method; /* ACFG_WLAN_PROFILE_CIPHER_METH_* */
    uint8_t wps_state;     /* WPS_FLAG_* */
    char key[ACFG_PROFILE_PSK_LEN];
} acfg_wps_cred_t;

/* hostapd's view of a BSS from "GET_CONFIG". */
typedef struct acfg_hapd_params {
    char bssid[ACFG_PROFILE_MACSTR_LEN];
    char ssid[ACFG_PROFILE_SSID_LEN];
    uint8_t wps_state; /* WPS_FLAG_*; 0 when not given */
    uint8_t wpa;
    uint16_t sec_method;
    uint8_t cipher_method;
} acfg_hapd_params_t;

/* ---- files and texts ----------------------------------------------------- */

/* Fills the WPS device fields left empty with the library's defaults. */
void acfg_set_wps_default_config(acfg_wlan_profile_vap_params_t *vap);
/* Replaces the VAP's device file / credential file with what the block
 * (cred) holds. */
uint32_t acfg_update_wps_dev_config_file(const acfg_wlan_profile_vap_params_t *vap);
uint32_t acfg_update_wps_config_file(const char *vap, const acfg_wps_cred_t *cred);
/* Removes the credential file (none there is no failure). */
uint32_t acfg_rem_wps_config_file(const char *vap);
/* Reads the credential file back: 0 with ret_cred filled; 17 when there is
 * none; 16 for a file that is not root's regular file or does not parse. */
uint32_t acfg_get_wps_config(const char *vap, acfg_wps_cred_t *ret_cred);
uint32_t acfg_get_wps_cred(const char *vap, acfg_wps_cred_t *ret_cred);
/* Reads the device file back into the block's WPS device fields. */
uint32_t acfg_get_wps_dev_config(acfg_wlan_profile_vap_params_t *vap);
/* "CCMP TKIP" → cipher bits; "WPA-PSK SAE" → method bits (0 for none). */
uint8_t acfg_parse_cipher(const char *text);
uint16_t acfg_parse_wpa_key_mgmt(const char *text);
/* The value of "key=" in a reply of "key=value" lines, copied into ret
 * (size bytes, terminated): 0, or -1 when the key is not there. */
int acfg_parse_hapd_param(const char *reply, const char *key, char *ret, size_t size);
/* Fills ret_cred from a "GET_CONFIG" reply. */
void acfg_fill_wps_config(const char *reply, acfg_wps_cred_t *ret_cred);

/* ---- the modification path ------------------------------------------------ */

/* Re-applies a VAP's WPS state: device defaults and file, and the
 * credentials of an earlier session (if any) replace the block's SSID and
 * security. */
uint32_t acfg_set_wps_vap_params(acfg_wlan_profile_vap_params_t *vap);
/* Hotspot 2.0: HESSID from the VAP's address when empty, out-of-range
 * network type, flags and venue group to their defaults, a default venue
 * name when empty. */
#define ACFG_HS_DEFAULT_VENUE "eng:Wi-Fi Hotspot"
uint32_t acfg_set_hs_iw_vap_param(acfg_wlan_profile_vap_params_t *vap);
/* A station with WPS on and no WPA settings: starts its WPS session. */
uint32_t acfg_wpa_supp_set_wps(const acfg_wlan_profile_vap_params_t *vap);

/* ---- sessions ------------------------------------------------------------ */

/* opmode IEEE80211_M_HOSTAP or IEEE80211_M_STA picks the daemon. */
uint32_t acfg_set_wps(const char *vap, uint32_t opmode, uint8_t wps_flag);
/* "SET config_methods" of an access point. */
uint32_t acfg_set_wps_mode(const char *vap, const char *config_methods);
/* A PIN of 4 or 8 digits; an access point checks it first
 * ("WPS_CHECK_PIN"). */
uint32_t acfg_set_wps_pin(const char *vap, uint32_t opmode, const char *pin, uint32_t timeout);
uint32_t acfg_set_wps_pbc(const char *vap, uint32_t opmode);
uint32_t acfg_wps_cancel(const char *vap, uint32_t opmode);
/* hostapd's "WPS_CONFIG": the SSID and key go hex-encoded. */
uint32_t acfg_wps_config(const char *vap, const char *ssid, const char *auth, const char *encr,
                         const char *key);
/* hostapd's configuration of the VAP into reply (size bytes, terminated). */
uint32_t acfg_hostapd_getconfig(const char *vap, char *reply, size_t size);
uint32_t acfg_get_hapd_params(const char *vap, acfg_hapd_params_t *ret_params);
/* *ret_state 1 when the BSS is open or WEP (no WPA), else 0. */
uint32_t acfg_get_open_wep_state(const char *vap, int *ret_state);
/* After a successful session: hostapd's new configuration is stored as the
 * VAP's credentials. */
uint32_t acfg_wps_success_cb(const char *vap);
/* An event line of the VAP's daemon; "WPS-SUCCESS" and
 * "WPS-NEW-AP-SETTINGS" store the credentials, others are ignored. */
uint32_t acfg_handle_wps_event(const char *vap, const char *event);
/* WPS state and device commands to hostapd for the VAP, then "RELOAD". */
uint32_t acfg_set_hapd_wps_params(const acfg_wlan_profile_vap_params_t *vap);
/* The VAP's security sent again to its daemon (after credentials changed). */
uint32_t acfg_config_security(acfg_wlan_profile_vap_params_t *vap);

#ifdef __cplusplus
}
#endif

#endif
