/*
 * The daemon's system settings ("set system ..."): the log level and the
 * LED mode, with the LED refresh that runs the platform's LED script.
 * Results: 1 on success, 0 on failure.
 */
#ifndef ARIX_SYSTEM_H
#define ARIX_SYSTEM_H

#include "mon_context.h"

#define ARIX_LEDS_SCRIPT "/opt/tolmar/bin/platform/leds"
#define ARIX_LEDS_PERIOD 10 /* seconds */

/* Runs the LED refresh, then every 10 s and on the interface-down and
 * station events. */
int arix_system_init(mon_context_t *context);
void arix_system_deinit(mon_context_t *context);
/* "wlan log-level <level>" or "leds <mode>"; rewrites the persist file on
 * success. */
int arix_system_set_path(mon_context_t *context, const char *text);
/* Computes the two radios' LED status and runs the script when it or the
 * mode changed. */
void event_reprocess_leds(mon_context_t *context, void *a, void *b);

#endif
