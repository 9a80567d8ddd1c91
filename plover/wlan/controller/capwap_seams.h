/*
 * NOT YET BUILT: the statistics synchronisation, as far as the state
 * machine and the event socket call it.
 *
 * Each call below logs one line starting "not yet built:" and answers
 * success.
 * When the real modules land, their headers take the place of this one and
 * this pair is deleted.
 */
#ifndef PLOVER_CAPWAP_SEAMS_H
#define PLOVER_CAPWAP_SEAMS_H

#include "capwap.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Statistics synchronisation, and the event socket's notices: one WLAN
 * interface (its wlcVSSTable row and monitoring node), one radio (its
 * wlcWlanIfTable row, row number and monitoring node), one station added
 * or deleted (del 1). */
struct cnode;
void wtp_stats_sync(capwap_wtp_t *wtp);
int wtp_stats_interface(capwap_wtp_t *wtp, void *vss_row, struct cnode *iface);
int wtp_stats_radio(capwap_wtp_t *wtp, void *wlanif_row, int rowno, struct cnode *radio);
int wtp_station_notice(capwap_wtp_t *wtp, const char *ifname, const char *mac, int del);

#ifdef __cplusplus
}
#endif

#endif
