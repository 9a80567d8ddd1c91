/*
 * Notifications of the radio configuration program's results: the
 * band-steering daemon's profile, the radio monitor's background-scanning
 * settings and the interface event.  Each opens a Unix socket for one
 * exchange; none waits without limit (sends never block, the monitor's
 * reply is awaited ACFG_MON_REPLY_TIMEOUT_MS at most).
 *
 * Results: 0 or -1; texts go to the error buffer.
 */
#ifndef ACFG_NOTIFY_H
#define ACFG_NOTIFY_H

#include "acfg_profile.h"
#include "arix_conf_model.h"

#ifdef __cplusplus
extern "C" {
#endif

#define ACFG_LBD_SOCKET "/var/run/qca-arix-lbd"
#define ACFG_MON_SOCKET "/var/run/qca-arix-mon"
#define ACFG_APP_SOCKET "/tmp/acfg-app"
#define ACFG_MON_REPLY_TIMEOUT_MS 30000
#define ACFG_INTERFACE_EVENT "ACFG-EVENT-INTERFACE-ADD-DEL"

/* Builds the band-steering profile of the model (profile may be NULL) and
 * sends it. */
int acfg_build_lbd_profile(const conf_device_t *device, acfg_lbd_profile_t *ret_profile);
int acfg_configure_lbd_service(const conf_device_t *device);
int acfg_send_lbd_profile(const acfg_lbd_profile_t *profile);

int acfg_send_cbs_enabled_path(const acfg_wlan_profile_radio_params_t *radio);
int acfg_send_cbs_sweep_interval_path(const acfg_wlan_profile_radio_params_t *radio);

int acfg_send_interface_event(const char *text, size_t length);

#ifdef __cplusplus
}
#endif

#endif
