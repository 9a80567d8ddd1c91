/*
 * The driver's statistics blocks turned into the writer's records: the VAP
 * block (ACFG_VAP_STATS_SIZE bytes) and its sum over a radio's VAPs.  Sums
 * are 64-bit with wrap-around.
 */
#ifndef ARIX_STATS_H
#define ARIX_STATS_H

#include <stdint.h>

#include "arix_db.h"

/* The VAP's values from a block read from the driver. */
void arix_stats_from_vap_block(const uint8_t *block, mon_iface_stats_t *stats);
/* Reads the VAP's block (allocation failure logs "Cannot allocate
 * 'ieee_stats'") and turns it into stats.  1 or 0. */
int arix_stats_read_vap(mon_context_t *context, const char *vap, mon_iface_stats_t *stats);
/* Adds a VAP's counters to its radio's: every counter the radio publishes
 * (not the last-rate, last-mcs and sta-vap-limit values). */
void arix_stats_add_to_radio(mon_radio_stats_t *radio, const mon_iface_stats_t *vap);

#endif
