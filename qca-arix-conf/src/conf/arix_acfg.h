/*
 * qca-arix-conf's back half: the device model translated into one radio
 * profile per radio (radio parameters, access points and stations with
 * their security), each applied against the radio's profile file
 * "/run/qca-arix-conf/acfg_profile_<radio>.bin", then the band-steering
 * profile.  The directory is root's alone (0700), made when missing.
 *
 * Every step answers 1 for success and 0 for failure; the configuration
 * consistency messages also go to standard output.
 */
#ifndef ARIX_ACFG_H
#define ARIX_ACFG_H

#include "acfg_profile.h"
#include "arix_conf.h"

/* Where the program keeps what it applied last. */
#define ACFG_STATE_DIR "/run/qca-arix-conf"

#ifdef __cplusplus
extern "C" {
#endif

/* Every interface of the device, radio by radio (list has room for 32);
 * 0 when there are more. */
int acfg_init_global_vaps(conf_device_t *device, conf_interface_t **list, int *ret_count);
void acfg_set_global_vaps(acfg_wlan_profile_t *profile, conf_interface_t *const *list, int count);
void acfg_set_vaps_already_created(conf_controller_t *radio, conf_interface_t *const *list, int count);

int controller_to_acfg_apply(conf_controller_t *radio, acfg_wlan_profile_t *profile);
int controller_set_params(acfg_wlan_profile_t *profile, const conf_controller_t *radio);
int controller_set_mac(acfg_wlan_profile_radio_params_t *radio_params, const conf_controller_t *radio);
int controller_set_country(acfg_wlan_profile_radio_params_t *radio_params, const conf_controller_t *radio);

int access_point_set_params(acfg_wlan_profile_vap_params_t *vap, const conf_interface_t *iface, int index);
int station_set_params(acfg_wlan_profile_vap_params_t *vap, const conf_interface_t *iface, int index);
int interface_set_phymode(acfg_wlan_profile_vap_params_t *vap, const conf_interface_t *iface);
int interface_set_security(acfg_wlan_profile_vap_params_t *vap, const conf_interface_t *iface);
int interface_set_transition_ifc(acfg_wlan_profile_vap_params_t *vap, const conf_interface_t *iface);
int interface_set_acl(acfg_wlan_profile_vap_params_t *vap, const conf_interface_t *iface);
/* The fast-transition mobility domain of an SSID (size bytes at most). */
uint16_t interface_mobility_domain(const char *ssid, size_t size);

/* Applies the profile against the radio's file and rewrites the file with
 * it (also after a failed apply): 1 when applied and written. */
int set_profile(acfg_wlan_profile_t *profile);

#ifdef __cplusplus
}
#endif

#endif
