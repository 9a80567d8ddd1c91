// Fuzz target: the scan-record walk, with each record's SSID text, change
// test and conversion for the writer.
#include <stdint.h>
#include <string.h>

#include "arix_log.h"
#include "arix_scan_record.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static uint8_t previous[ARIX_SCAN_RECORD_HEAD];
    static char previous_ssid[ARIX_SSID_TEXT_LEN + 1];
    size_t offset = 0, length;
    const uint8_t *record;

    global_log_level = -1; // no syslog from a fuzz run
    while (arix_scan_record_next(data, size, &offset, &record, &length) == 1) {
        char ssid[ARIX_SSID_TEXT_LEN + 1];
        mon_neighbor_rec_t rec;

        if (length < ARIX_SCAN_RECORD_HEAD || offset > size)
            __builtin_trap();
        arix_scan_ssid_text(record, ssid);
        if (strlen(ssid) > ARIX_SSID_TEXT_LEN)
            __builtin_trap();
        arix_scan_record_changed(previous, previous_ssid, record, ssid);
        arix_scan_record_fill(record, ssid, 1, &rec);
        memcpy(previous, record, sizeof(previous));
        memcpy(previous_ssid, ssid, sizeof(previous_ssid));
    }
    return 0;
}
