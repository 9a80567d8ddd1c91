/*
 * The neighbour table: per radio, the access points its scans report,
 * mirrored into "controllers wlan radios <radio> neighbors <bssid>", and the
 * driver's background channel scanning that feeds it ("/sbin/iwpriv").
 * Results: 1 on success, 0 on failure.
 */
#ifndef ARIX_NEIGHBORS_H
#define ARIX_NEIGHBORS_H

#include "mon_context.h"

#define ARIX_NEIGHBORS_PERIOD 30     /* seconds */
#define ARIX_SCAN_RESULTS_SIZE 65535 /* scan-results reply buffer */
#define ARIX_IWPRIV "/sbin/iwpriv"

/* Registers the 30-s poll (first run 30 s from now). */
int arix_neighbors_init(mon_context_t *context);
void arix_neighbors_deinit(mon_context_t *context);
/* The poll's pass (also the timeout's handler; ctx is the context).  It
 * also starts background scanning on a radio that wants it but does not
 * have it running (the driver tool failed when it was asked). */
void arix_neighbors_poll(void *ctx, void *user_data);
/* At start, after the persist file: starts background scanning on every
 * radio that has it enabled. */
void arix_neighbors_resume(mon_context_t *context);

/* Reads the radio's scan results through the VAP and brings the table and
 * the tree in line; then removes the neighbours older than the radio's
 * sweep interval.  1 also when the driver is still scanning. */
int arix_neighbors_update(mon_interface_t *vap);
/* Frees the radio's neighbours and deletes its "neighbors" node. */
void arix_neighbors_clear(mon_controller_t *radio);
/* Writes every stored neighbour of the radio again (session rebuild). */
void arix_neighbors_rewrite(mon_controller_t *radio);

/* The first VAP whose mode can be read and that runs or is a station. */
mon_interface_t *arix_get_first_interface_run(mon_controller_t *radio);

/* Switch the driver's background scanning on or off.  Starting is marked
 * only when both iwpriv runs succeeded; a radio already marked running is
 * left alone (1). */
int init_cbs_bkscanning(mon_controller_t *radio);
int stop_cbs_bkscanning(mon_controller_t *radio);

/* A "background-scanning" setting for radio: "enabled", "disabled" or
 * "sweep-interval <seconds>".  Rewrites the persist file on success. */
int arix_neighbor_set_path(mon_context_t *context, const char *radio, const char *text);

#endif
