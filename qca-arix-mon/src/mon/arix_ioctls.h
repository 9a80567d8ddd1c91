/*
 * Driver requests.  All of them go through one datagram socket, opened at
 * start-up and kept in the context, and through arix_driver_ioctl.  Each
 * fills a request, sends it and hands back the part of the reply its
 * callers use; on failure the output is left untouched.  Results: 1 on
 * success, 0 on failure, unless a function says otherwise.
 *
 * Interface names longer than 15 characters are cut to 16 bytes without a
 * terminator, as the kernel's interface request allows.
 */
#ifndef ARIX_IOCTLS_H
#define ARIX_IOCTLS_H

#include <stdint.h>

#include "acfg_os_req.h"
#include "mon_context.h"

int arix_ioctls_init(mon_context_t *context);
void arix_ioctls_deinit(mon_context_t *context);

int arix_ioctl_get_hw_address(mon_context_t *context, uint8_t mac[6], const char *ifname);
/* Interface flags (bit 0: up); no log line on failure. */
int arix_ioctl_get_iface_flags(mon_context_t *context, int *flags, const char *ifname);
/* A VAP that is gone (ENODEV) is logged at level 6 only: deletions race
 * with the periodic synchronisation. */
int arix_ioctl_get_vap_param(mon_context_t *context, uint32_t *value, const char *vap,
                             uint32_t param);
int arix_ioctl_get_radio_param(mon_context_t *context, uint32_t *value, const char *radio,
                               uint32_t param);
int arix_ioctl_get_channel(mon_context_t *context, uint8_t *channel, const char *ifname);
/* info is zero-filled first, so a radio that does not answer has no VAPs.
 * num_vaps is the driver's and may exceed the array: readers clamp it. */
int arix_ioctl_get_profile(mon_context_t *context, acfg_radio_vap_info_t *info, const char *radio);
int arix_ioctl_get_max_rate(mon_context_t *context, uint32_t *rate, const char *vap);
int arix_ioctl_get_tx_power(mon_context_t *context, uint32_t *power, const char *ifname);
int arix_ioctl_get_cbs_state(mon_context_t *context, uint32_t *state, const char *radio);
int arix_ioctl_get_radio_caps(mon_context_t *context, acfg_phy_caps_t *caps, const char *radio);
/* name: 16 bytes, terminated. */
int arix_ioctl_get_radio_name(mon_context_t *context, char name[ACFG_IFNAME_LEN], const char *vap);
/* The VAP's mode (0 IBSS, 1 station, 2 WDS, 6 access point, 8 monitor), or
 * -1 on failure or for a mode without counterpart. */
int arix_ioctl_get_acfg_opmode(mon_context_t *context, const char *vap);
int arix_ioctl_get_acfg_sta_info(mon_context_t *context, acfg_sta_info_t *info, const char *vap,
                                 const uint8_t mac[6]);
/* buffer: ACFG_VAP_STATS_SIZE bytes, zero-filled by the caller. */
int arix_ioctl_get_stats(mon_context_t *context, uint8_t *buffer, const char *vap);
/* buffer: ACFG_THERMAL_SIZE bytes; the temperature is the int32 at 132. */
int arix_ioctl_get_thermal(mon_context_t *context, uint8_t *buffer, const char *radio);
/* buffer: ACFG_OL_STATS_SIZE bytes. */
int arix_ioctl_get_ol_stats(mon_context_t *context, uint8_t *buffer, const char *radio);
/* buffer: ACFG_STA_STATS_SIZE bytes; the MAC goes into its first 6 bytes. */
int arix_ioctl_get_sta_stats(mon_context_t *context, uint8_t *buffer, const char *vap,
                             const uint8_t mac[6]);
/* The station list into buffer: the length the driver wrote back (never
 * more than length), or -1 with errno set (E2BIG: the buffer is too small). */
int arix_ioctl_get_sta_info(mon_context_t *context, uint8_t *buffer, uint16_t length,
                            const char *vap);
/* The scan records into buffer, as the station list. */
int arix_ioctl_get_scan_results(mon_context_t *context, uint8_t *buffer, uint16_t length,
                                const char *vap);
/* Starts an active scan on the VAP. */
int arix_ioctl_set_arix_wlan_scan(mon_context_t *context, const char *vap);

#endif
