/*
 * NOT YET BUILT: the WTP initialisation and trap handlers, reset and
 * firmware update, the event socket and configuration control and the
 * statistics
 * synchronisation, as far as the state machine, the messaging and the main
 * loop call them.
 *
 * Each call below logs one line starting "not yet built:" and answers
 * success, with two exceptions that the daemon cannot run without and that
 * do only the least of their work (the translation, capwap_wtp_translate,
 * is built):
 *  - capwap_wtp_init / capwap_wtp_remove make and free the WTP context with
 *    its static and WTP rows, the CAPWAP socket and the configuration
 *    thread (no radio hardware rows or event socket yet);
 *  - wtp_database_sync learns the controller address from the
 *    configuration ("service wtp controller-address", or the DHCP one when
 *    its "dhcp" flag is set), starts discovery from IDLE and takes the
 *    configuration thread's finished tasks.
 * When the real modules land, their headers take the place of this one and
 * this pair is deleted.
 */
#ifndef PLOVER_CAPWAP_SEAMS_H
#define PLOVER_CAPWAP_SEAMS_H

#include "capwap.h"

#ifdef __cplusplus
extern "C" {
#endif

/* WTP initialisation, removal, traps, reset, firmware update. */
int capwap_wtp_init(void);
int capwap_wtp_remove(void);
int capwap_wtp_subscribe(capwap_glob_t *g);
int capwap_wtp_reset(const char *reason);
void wtp_update_finished(int pid, int status);

/* Event socket, database synchronisation and configuration control. */
void wtp_database_sync(capwap_wtp_t *wtp);
int wtp_control_allowed(capwap_wtp_t *wtp);
int wtp_control_grab(capwap_wtp_t *wtp);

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
