/*
 * NOT YET BUILT: the WTP initialisation and trap handlers, reset and
 * firmware update, the event socket and configuration control, the
 * configuration thread and the translation of rows into configuration, as
 * far as the state machine, the messaging and the main loop call them.
 *
 * Each call below logs one line starting "not yet built:" and answers
 * success, with two exceptions that the daemon cannot run without and that
 * do only the least of their work:
 *  - capwap_wtp_init / capwap_wtp_remove make and free the WTP context with
 *    its static and WTP rows and the CAPWAP socket (no radio hardware rows,
 *    configuration thread or event socket yet);
 *  - wtp_database_sync learns the controller address from the
 *    configuration ("service wtp controller-address", or the DHCP one when
 *    its "dhcp" flag is set), starts discovery from IDLE and reports the
 *    configuration as applied while in DATA CHECK.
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

/* Configuration thread and translation. */
void wtp_config_schedule_sync(capwap_wtp_t *wtp);
void wtp_config_sync(capwap_wtp_t *wtp);
int wtp_config_pending(void);

#ifdef __cplusplus
}
#endif

#endif
