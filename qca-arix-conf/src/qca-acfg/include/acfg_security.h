/*
 * Access-point security of the acfg library: whether and how a VAP's
 * security changes (the states), hostapd's BSS added, reconfigured with its
 * SET command list or removed, and the entry point that hands stations to
 * wpa_supplicant (acfg_ctrl.h).
 *
 * Every operation answers a QDF_STATUS (0 or 16) unless it says otherwise;
 * texts go to the error buffer and never hold a secret.
 */
#ifndef ACFG_SECURITY_H
#define ACFG_SECURITY_H

#include <stdint.h>

#include "acfg_profile.h"

#ifdef __cplusplus
extern "C" {
#endif

enum acfg_sec_state {
    ACFG_SEC_UNCHANGED = 1,
    ACFG_SEC_SET_SECURITY = 2,
    ACFG_SEC_DISABLE_SECURITY = 3,
    ACFG_SEC_MODIFY_SECURITY_PARAMS = 4,
    ACFG_SEC_DISABLE_SECURITY_CHANGED = 5,
    ACFG_SEC_RESET_SECURITY = 6,
};

enum { PROFILE_CREATE = 1, PROFILE_MODIFY = 2, PROFILE_DELETE = 3 };

/* An open authentication request for acfg_set_enc. */
#define ACFG_ENCODE_OPEN 0x2000u

/* VAP parameters that security sets. */
enum {
    ACFG_PARAM_AUTHMODE = 3,
    ACFG_PARAM_ROAMING = 12,
    ACFG_PARAM_DROPUNENCRYPTED = 15,
    ACFG_PARAM_AUTO_ASSOC = 184,
};

#define ACFG_HAPD_MAX_CMDS 96
#define ACFG_HAPD_CMD_LEN 320

/* The FT key-holder key: a root-only file of 32 lower-case hexadecimal
 * digits and an optional line feed. */
#define ACFG_R0KH_KEY_FILE "/etc/zemo/acfg_r0kh_key"
#define ACFG_R0KH_KEY_LEN 32
/* Reads and checks the key file (regular, not a link, root's, no group or
 * other access); 0 with ret_key (33 bytes) filled, else -1.  The key itself
 * is never logged. */
int acfg_read_r0kh_key(const char *path, char *ret_key);
/* Set by the caller when the key differs from the one last sent to hostapd
 * (the profiles do not hold it): a BSS whose command list carries it is
 * then given its list and a RELOAD though its profile is unchanged. */
void acfg_set_r0kh_key_changed(int changed);

/* Whether the VAP's values are refused before anything of them is applied:
 * a text with control bytes or without its terminator, or a PSK that
 * hostapd or wpa_supplicant would not take; 1 or 0.  The reason goes to the
 * error buffer. */
int acfg_vap_refused(const acfg_wlan_profile_vap_params_t *vap);

/* Whether hostapd serves the method: open, or any of the WPA family. */
int acfg_is_hostapd_method(uint16_t sec_method);
/* A PSK as hostapd and wpa_supplicant take it: 8 to 63 characters, or 64
 * hexadecimal digits; 1 or 0. */
int acfg_psk_valid(const char *psk);

uint32_t acfg_set_security(acfg_wlan_profile_vap_params_t *new_vap,
                           acfg_wlan_profile_vap_params_t *cur_vap, uint32_t action,
                           int *ret_configured);
/* One of enum acfg_sec_state. */
uint32_t acfg_get_security_state(const acfg_wlan_profile_vap_params_t *new_vap,
                                 const acfg_wlan_profile_vap_params_t *cur_vap);
uint32_t acfg_hostapd_modify_bss(acfg_wlan_profile_vap_params_t *new_vap,
                                 acfg_wlan_profile_vap_params_t *cur_vap, int *ret_configured);
uint32_t acfg_hostapd_delete_bss(const acfg_wlan_profile_vap_params_t *vap);
/* The create action: an access point's BSS added to hostapd with its whole
 * command list, or a station handed to wpa_supplicant.  ret_configured
 * (may be NULL) is set when the VAP has security. */
uint32_t acfg_hostapd_add_bss(acfg_wlan_profile_vap_params_t *vap, int *ret_configured);
uint32_t acfg_set_auth_open(const acfg_wlan_profile_vap_params_t *vap, uint32_t state);
/* Appends " TKIP", " CCMP", " CCMP-256", " GCMP", " GCMP-256" for the bits
 * set, to text of 128 bytes. */
void acfg_get_cipher_str(uint8_t bits, char *text);

/* The SET commands of the VAP's BSS, in their order; 0 with ret_count set,
 * or 16 (nothing to send). */
uint32_t acfg_build_hapd_config(const acfg_wlan_profile_vap_params_t *vap,
                                char cmds[ACFG_HAPD_MAX_CMDS][ACFG_HAPD_CMD_LEN], int *ret_count);
/* The WPS part of that list alone: "SET wps_state" and, with WPS on, the
 * device commands. */
uint32_t acfg_build_wps_cmds(const acfg_wlan_profile_vap_params_t *vap,
                             char cmds[ACFG_HAPD_MAX_CMDS][ACFG_HAPD_CMD_LEN], int *ret_count);
/* Builds the list and sends it on the VAP's socket, every reply "OK". */
uint32_t acfg_set_hapd_config_params(const acfg_wlan_profile_vap_params_t *vap);

/* The command as it may be shown: the first words (the command and its
 * key) kept, any value replaced by "<hidden>".  out has room for size. */
void acfg_redact_cmd(const char *cmd, char *out, size_t size);

#ifdef __cplusplus
}
#endif

#endif
