/*
 * NOT YET BUILT: the translation of rows into configuration, as far as the
 * state machine calls it.
 *
 * Each call below logs one line starting "not yet built:" and answers
 * success; wtp_config_sync hands the configuration thread only
 * "service kyt disable", which every synchronisation writes, so that the
 * WTP reaches RUN.
 * When the real modules land, their headers take the place of this one and
 * this pair is deleted.
 */
#ifndef PLOVER_CAPWAP_SEAMS_H
#define PLOVER_CAPWAP_SEAMS_H

#include "capwap.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Translation. */
void wtp_config_sync(capwap_wtp_t *wtp);

#ifdef __cplusplus
}
#endif

#endif
