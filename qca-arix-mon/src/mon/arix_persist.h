/*
 * The persist file: the run-time settings (log level, LED mode, background
 * scanning of up to four radios) kept across restarts of the daemon in
 * "/tmp/qca-arix-mon.tmp", 40 bytes, little-endian, no header.
 */
#ifndef ARIX_PERSIST_H
#define ARIX_PERSIST_H

#include <stdint.h>

#include "mon_context.h"

#define ARIX_PERSIST_FILE "/tmp/qca-arix-mon.tmp"
#define ARIX_PERSIST_SIZE 40
#define ARIX_PERSIST_RADIOS 4

typedef struct mon_persist_radio {
    uint8_t bkscan_enabled;  /* 0 or 1 */
    uint8_t zero[3];
    int32_t sweep_interval;  /* seconds */
} mon_persist_radio_t;

typedef struct mon_persist {
    int32_t log_level;       /* 0..7 */
    int32_t leds_mode;       /* 0..3 */
    mon_persist_radio_t radio[ARIX_PERSIST_RADIOS]; /* radio list order */
} mon_persist_t;

static_assert(sizeof(mon_persist_t) == ARIX_PERSIST_SIZE, "persist record is 40 bytes");

/* Byte image of a record and back; decoding fails (-1) on values out of
 * range.  0 on success. */
void arix_persist_encode(const mon_persist_t *record, uint8_t image[ARIX_PERSIST_SIZE]);
int arix_persist_decode(const uint8_t image[ARIX_PERSIST_SIZE], mon_persist_t *record);

/* Once at start, after the radios are known: restores the log level, the
 * LED mode wish and each radio's background-scanning settings.  A missing,
 * short or doubtful file (not a regular root-owned file, values out of
 * range) is ignored.  0 when restored, else -1. */
int arix_utils_read_persist(mon_context_t *context);
/* After every successful setting: replaces the file atomically. */
int arix_utils_write_persist(mon_context_t *context);

#endif
