/*
 * NOT YET BUILT: the further radio-library operations (the create action of
 * acfg_set_security, WPS and Hotspot 2.0 settings).  The profiles this
 * system builds never reach them; each entry below logs "<name>: not yet
 * built\n" to the error buffer and answers 16.  The issue that builds them
 * replaces and deletes this pair.
 */
#ifndef ACFG_MORE_SEAM_H
#define ACFG_MORE_SEAM_H

#include <stdint.h>

#include "acfg_profile.h"

uint32_t acfg_hostapd_add_bss(acfg_wlan_profile_vap_params_t *vap);
uint32_t acfg_set_wps_params(const acfg_wlan_profile_vap_params_t *vap);
uint32_t acfg_set_hs_iw_vap_param(const acfg_wlan_profile_vap_params_t *vap);
uint32_t acfg_wpa_supp_set_wps(const acfg_wlan_profile_vap_params_t *vap);

#endif
