/*
 * The driver's scan records (the reply of IEEE80211_IOCTL_SCAN_RESULTS):
 * walking them, the SSID display text, change detection and the conversion
 * into the tree writer's neighbour record.  No state and no I/O; the walk
 * logs what it refuses.
 *
 * Record layout (little-endian, offsets in bytes): 0 length (u16), 8 noise
 * floor (s8, 0 = -95), 9 signal valid, 10 beacon interval, 15 BSSID,
 * 66 SSID length, 74 channel, 75 raw signal (dBm + 95), 76 DTIM period,
 * 77 security present, 80 PHY mode (u32), 84 WPA block, 108 RSN block,
 * 132 operating mode (u32), 136 bandwidth code (u32), 140/141 centre
 * channels, 144 time stamp in ms (s64), 152 the SSID bytes.
 */
#ifndef ARIX_SCAN_RECORD_H
#define ARIX_SCAN_RECORD_H

#include <stddef.h>
#include <stdint.h>

#include "arix_db.h"
#include "mon_context.h"

#define ARIX_SCAN_BSSID 15

/* The next record at *offset of the reply: 1 with *record and *length set
 * and *offset moved past it; 0 at the end (less than a header left, or a
 * zero length); -1 for a record that does not fit (logged). */
int arix_scan_record_next(const uint8_t *reply, size_t size, size_t *offset,
                          const uint8_t **record, size_t *length);

/* The SSID as shown: the bytes when all are printable, else "0x" and hex
 * digits; "..." at the end when not all of it could be shown.  At most
 * ARIX_SSID_TEXT_LEN characters.  record: a whole record from the walk. */
void arix_scan_ssid_text(const uint8_t *record, char text[ARIX_SSID_TEXT_LEN + 1]);

/* Whether a record differs from the stored head in what the tree shows,
 * besides the signal and time stamp. */
int arix_scan_record_changed(const uint8_t stored[ARIX_SCAN_RECORD_HEAD], const char *stored_ssid,
                             const uint8_t *record, const char *ssid);

/* The writer's record from a scan record (or a stored head): the signal
 * and last seen always, the rest when full.  ssid is kept by pointer. */
void arix_scan_record_fill(const uint8_t *record, const char *ssid, int full,
                           mon_neighbor_rec_t *out);

/* The record's time stamp in seconds. */
uint32_t arix_scan_record_seen(const uint8_t *record);

#endif
