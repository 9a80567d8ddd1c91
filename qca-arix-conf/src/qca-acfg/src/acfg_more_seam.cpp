/*
 * Each entry ignores its profile argument and returns through one shared helper, which logs the
 * entry's name and gives a failure status, so callers see an ordinary error and no request is
 * sent.
 */
#include "acfg_more_seam.h"

#include "acfg_api.h"

static uint32_t not_built(const char *name)
{
    _acfg_log_errstr("%s: not yet built\n", name);
    return QDF_STATUS_E_FAILURE;
}

uint32_t acfg_hostapd_add_bss(acfg_wlan_profile_vap_params_t *vap)
{
    (void)vap;
    return not_built("acfg_hostapd_add_bss");
}

uint32_t acfg_set_wps_params(const acfg_wlan_profile_vap_params_t *vap)
{
    (void)vap;
    return not_built("acfg_set_wps_params");
}

uint32_t acfg_set_hs_iw_vap_param(const acfg_wlan_profile_vap_params_t *vap)
{
    (void)vap;
    return not_built("acfg_set_hs_iw_vap_param");
}

uint32_t acfg_wpa_supp_set_wps(const acfg_wlan_profile_vap_params_t *vap)
{
    (void)vap;
    return not_built("acfg_wpa_supp_set_wps");
}
