/* Scan records: the walk, the SSID text and the conversion for the writer. */
#include "arix_scan_record.h"

#include <stdio.h>
#include <string.h>
#include <syslog.h>

#include "arix_bytes.h"
#include "arix_log.h"

// Byte offsets from the start of a raw record. The two bytes at offset 0 hold the record's full
// length, and the SSID bytes follow the head.
enum {
    REC_NOISE = 8,
    REC_SIGNAL_VALID = 9,
    REC_BEACON = 10,
    REC_SSID_LEN = 66,
    REC_CHANNEL = 74,
    REC_SIGNAL = 75,
    REC_DTIM = 76,
    REC_SEC_PRESENT = 77,
    REC_PHY = 80,
    REC_WPA = 84,
    REC_RSN = 108,
    REC_OPMODE = 132,
    REC_BANDWIDTH = 136,
    REC_CENTRE0 = 140,
    REC_CENTRE1 = 141,
    REC_STAMP = 144,
};

/* Security block offsets. */
enum {
    SEC_PRESENT = 0,
    SEC_PAIRWISE = 4,
    SEC_GROUP = 8,
    SEC_KEYMGMT = 16,
    SEC_CAPS = 20,
};

// Stands in when a record's noise byte is 0.
#define NOISE_DEFAULT (-95)
#define SIGNAL_BASE 95

// Gives 1 with a record, 0 at the end and -1 for a malformed one. The offset moves only with a 1,
// so call it until it gives something else. The functions below read by fixed offsets without
// checks and depend on this walk having accepted the record.
int arix_scan_record_next(const uint8_t *reply, size_t size, size_t *offset,
                          const uint8_t **record, size_t *length)
{
    // An offset past the end counts as nothing left; the plain subtraction would wrap to a huge
    // value.
    size_t left = *offset < size ? size - *offset : 0;
    const uint8_t *rec = reply + *offset;

    // A tail too short for a head ends the walk normally, as a zero length does; neither is
    // reported as malformed.
    if (left < ARIX_SCAN_RECORD_HEAD)
        return 0;
    size_t len = arix_get16(rec);
    if (len == 0)
        return 0;
    // The lower bound also ensures progress: each accepted record moves the offset by at least a
    // head.
    if (len < ARIX_SCAN_RECORD_HEAD || len > left) {
        arix_log(LOG_ERR, "Malformed scan record length '%zu' with '%zu' bytes left", len, left);
        return -1;
    }
    // arix_scan_ssid_text reads the SSID by this length byte alone, so it is held against the
    // record's length here.
    if (ARIX_SCAN_RECORD_HEAD + (size_t)rec[REC_SSID_LEN] > len) {
        arix_log(LOG_ERR, "Malformed scan record: SSID length '%u' past record length '%zu'",
                 rec[REC_SSID_LEN], len);
        return -1;
    }
    *record = rec;
    *length = len;
    *offset += len;
    return 1;
}

void arix_scan_ssid_text(const uint8_t *record, char text[ARIX_SSID_TEXT_LEN + 1])
{
    static const char hex[] = "0123456789abcdef";
    size_t ssid_len = record[REC_SSID_LEN];
    size_t shown = ssid_len < ARIX_SSID_TEXT_LEN ? ssid_len : ARIX_SSID_TEXT_LEN;
    const uint8_t *ssid = record + ARIX_SCAN_RECORD_HEAD;
    int cut = ssid_len > ARIX_SSID_TEXT_LEN;
    size_t len = 0;
    int printable = 1;

    // One control byte, a zero included, turns the whole SSID to hexadecimal: 01 41 becomes
    // "0x0141". Bytes from 128 up count as printable, so UTF-8 names stay readable. An empty SSID
    // gives an empty text.
    for (size_t i = 0; i < shown; i++)
        printable = printable && ssid[i] > 31;
    if (printable) {
        memcpy(text, ssid, shown);
        len = shown;
    } else {
        // Two digits for each byte, in what the "0x" leaves of the text.
        size_t fit = (ARIX_SSID_TEXT_LEN - 2) / 2;
        text[len++] = '0';
        text[len++] = 'x';
        for (size_t i = 0; i < shown && i < fit; i++) {
            text[len++] = hex[ssid[i] >> 4];
            text[len++] = hex[ssid[i] & 0xf];
        }
        cut = cut || shown > fit;
    }
    // The dots replace the last three characters instead of being appended, so the text keeps
    // within its limit. A cut text has been filled with all that fits, so those three exist.
    if (cut)
        memcpy(text + len - 3, "...", 3);
    text[len] = '\0';
}

static int sec_changed(const uint8_t *a, const uint8_t *b)
{
    return arix_get32(a + SEC_PRESENT) != arix_get32(b + SEC_PRESENT) ||
           arix_get16(a + SEC_PAIRWISE) != arix_get16(b + SEC_PAIRWISE) ||
           arix_get32(a + SEC_GROUP) != arix_get32(b + SEC_GROUP) ||
           arix_get16(a + SEC_KEYMGMT) != arix_get16(b + SEC_KEYMGMT) ||
           arix_get16(a + SEC_CAPS) != arix_get16(b + SEC_CAPS);
}

// Signal, noise and time stamp are left out on purpose of the comparison: a record that differs
// only in them counts as unchanged. The stored copy is a head without SSID bytes, so the SSIDs are
// compared as texts.
int arix_scan_record_changed(const uint8_t stored[ARIX_SCAN_RECORD_HEAD], const char *stored_ssid,
                             const uint8_t *record, const char *ssid)
{
    static const size_t bytes[] = { REC_BEACON, REC_CHANNEL, REC_DTIM, REC_SEC_PRESENT,
                                    REC_CENTRE0, REC_CENTRE1 };
    static const size_t words[] = { REC_PHY, REC_OPMODE, REC_BANDWIDTH };

    if (strcmp(stored_ssid, ssid) != 0)
        return 1;
    for (size_t off : bytes)
        if (stored[off] != record[off])
            return 1;
    for (size_t off : words)
        if (arix_get32(stored + off) != arix_get32(record + off))
            return 1;
    return sec_changed(stored + REC_WPA, record + REC_WPA) ||
           sec_changed(stored + REC_RSN, record + REC_RSN);
}

// The driver's mode number is the index, and several modes share one text: 7, 9, 10 and 14 all
// give "802.11na". Numbers past the table give "Unknown".
static const char *phy_text(uint32_t mode)
{
    static const char *const texts[] = {
        "Unknown",       "802.11a",  "802.11b",  "802.11g",  "802.11fh", "802.11a-turbo",
        "802.11g-turbo", "802.11na", "802.11ng", "802.11na", "802.11na", "802.11ng",
        "802.11ng",      "802.11ng", "802.11na", "802.11ac", "802.11ac", "802.11ac",
        "802.11ac",      "802.11ac", "802.11ac", "802.11ac",
    };
    return mode < sizeof(texts) / sizeof(texts[0]) ? texts[mode] : "Unknown";
}

static const char *bandwidth_text(uint32_t code)
{
    static const char *const texts[] = { "20MHz", "40MHz", "80MHz", "80+80MHz", "160MHz" };
    return code < sizeof(texts) / sizeof(texts[0]) ? texts[code] : "20MHz";
}

/* The driver's group cipher codes in the writer's numbering; a code beyond
 * them gets one the writer shows nothing for. */
static uint32_t group_code(uint32_t driver)
{
    // Driver code 4 becomes 7, for example, and code 10 is past the table.
    static const uint32_t writer[] = { 2, 3, 0, 1, 7, 8, 9, 4, 5, 6 };
    return driver < sizeof(writer) / sizeof(writer[0]) ? writer[driver] : UINT32_MAX;
}

/* Pairwise bits: driver bit n+1 for the cipher the writer has at bit
 * pairwise_bit[n]. */
static uint16_t pairwise_bits(uint16_t driver)
{
    static const unsigned pairwise_bit[] = { 2, 3, 0, 1, 4, 5, 6, 7, 8, 9 };
    uint16_t out = 0;

    // Driver bit 0 and the bits above 10 have no counterpart and are dropped. With 0x0010, bit 4
    // is found at n = 3, and pairwise_bit[3] = 1 gives 0x0002.
    for (unsigned n = 0; n < sizeof(pairwise_bit) / sizeof(pairwise_bit[0]); n++)
        if (driver & (1u << (n + 1)))
            out = (uint16_t)(out | 1u << pairwise_bit[n]);
    return out;
}

static void fill_sec(const uint8_t *block, mon_neighbor_sec_t *sec)
{
    memset(sec, 0, sizeof(*sec));
    // An absent block leaves all fields zero, whatever its other bytes hold.
    if (!arix_get32(block + SEC_PRESENT))
        return;
    sec->present = 1;
    sec->keymgmt = arix_get16(block + SEC_KEYMGMT);
    sec->pairwise = pairwise_bits(arix_get16(block + SEC_PAIRWISE));
    sec->group_cipher = group_code(arix_get32(block + SEC_GROUP));
    sec->caps = arix_get16(block + SEC_CAPS);
    sec->group_mgmt = 0;
}

uint32_t arix_scan_record_seen(const uint8_t *record)
{
    uint64_t stamp = arix_get64(record + REC_STAMP);
    return (uint32_t)((int64_t)stamp / 1000);
}

// out keeps the ssid pointer itself, so the text must live as long as out is used. Without full
// only the SSID, the last-seen time and the signal values are set; the phy, type and bandwidth
// pointers then stay NULL.
void arix_scan_record_fill(const uint8_t *record, const char *ssid, int full,
                           mon_neighbor_rec_t *out)
{
    memset(out, 0, sizeof(*out));
    out->ssid = ssid;
    out->last_seen = arix_scan_record_seen(record);
    if (record[REC_SIGNAL_VALID]) {
        // The noise byte is signed: 0xA6 is -90. With a signal byte of 40 the rssi is 40 - 95 =
        // -55 and the snr 35; a noise byte of 0 counts as -95 and gives 40.
        int noise = record[REC_NOISE] ? (int8_t)record[REC_NOISE] : NOISE_DEFAULT;
        int rssi = (int)record[REC_SIGNAL] - SIGNAL_BASE;
        out->rssi = (int16_t)rssi;
        /* a noise floor above the signal gives no margin, not a huge one */
        out->snr = (uint16_t)(rssi > noise ? rssi - noise : 0);
    }
    if (!full)
        return;
    out->phy = phy_text(arix_get32(record + REC_PHY));
    out->type = arix_get32(record + REC_OPMODE) == 0 ? "ad-hoc" : "access-point";
    out->bandwidth = bandwidth_text(arix_get32(record + REC_BANDWIDTH));
    out->channel = record[REC_CHANNEL];
    out->channel0 = record[REC_CENTRE0];
    out->channel1 = record[REC_CENTRE1];
    out->dtim_period = record[REC_DTIM];
    out->beacon_interval = record[REC_BEACON];
    if (record[REC_SEC_PRESENT]) {
        fill_sec(record + REC_WPA, &out->wpa);
        fill_sec(record + REC_RSN, &out->rsn);
        // Security is announced but neither block is present, which is taken as WEP. When
        // REC_SEC_PRESENT is 0, wep stays 0 as well.
        out->wep = !out->wpa.present && !out->rsn.present;
    }
}
