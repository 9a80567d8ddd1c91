// Test support: driver scan records built field by field, and their hex
// text for the simulated driver's "scanraw" line.
#ifndef ARIX_TEST_SCAN_RECORDS_H
#define ARIX_TEST_SCAN_RECORDS_H

#include <stdint.h>
#include <stdio.h>

#include <string>
#include <vector>

using Bytes = std::vector<uint8_t>;

// Fills one 24-byte block of the record; bytes between the fields stay zero.
struct ScanSec {
    uint32_t present = 0;
    uint16_t pairwise = 0; // driver bits: 3 tkip, 4 aes-ccmp ...
    uint32_t group = 0;    // driver codes: 2 tkip, 3 aes-ccmp ...
    uint16_t keymgmt = 0;
    uint16_t caps = 0;
};

struct ScanRec {
    uint8_t bssid[6] = { 0x02, 0, 0, 0, 0, 0x01 };
    std::string ssid = "home";
    int8_t noise = -90;
    uint8_t valid = 1;
    uint8_t beacon = 100;
    uint8_t channel = 36;
    // Stored as dBm plus 95, so -40 dBm becomes 55.
    uint8_t signal = 95 - 40; // -40 dBm
    uint8_t dtim = 1;
    uint8_t security = 0;
    uint32_t phy = 15;
    ScanSec wpa, rsn;
    uint32_t opmode = 1;
    uint32_t bandwidth = 2;
    uint8_t centre0 = 42, centre1 = 0;
    int64_t stamp_ms = 0;
    // A value of 0 or more replaces only the number written in the header, so a test can make it
    // disagree with the bytes really present.
    int length = -1;      // record length field; -1: the real one
    int ssid_len = -1;    // SSID length field; -1: the real one
};

// Writes the low n bytes of v, lowest first: 0x1234 with n = 2 gives 34 12. The buffer must
// already reach off + n, and n must not exceed 8.
inline void putLe(Bytes &b, size_t off, uint64_t v, int n)
{
    for (int i = 0; i < n; i++)
        b[off + i] = (uint8_t)(v >> (8 * i));
}

inline Bytes scanBytes(const ScanRec &r)
{
    // 152 fixed bytes, then the SSID without a terminator; zero filling covers every offset not
    // set below.
    Bytes b(152 + r.ssid.size(), 0);
    putLe(b, 0, r.length >= 0 ? (uint64_t)r.length : b.size(), 2);
    b[8] = (uint8_t)r.noise;
    b[9] = r.valid;
    b[10] = r.beacon;
    for (int i = 0; i < 6; i++)
        b[15 + i] = r.bssid[i];
    // Only the low 8 bits are kept, and the SSID bytes copied at the end don't depend on this
    // value.
    b[66] = (uint8_t)(r.ssid_len >= 0 ? r.ssid_len : (int)r.ssid.size());
    b[74] = r.channel;
    b[75] = r.signal;
    b[76] = r.dtim;
    b[77] = r.security;
    putLe(b, 80, r.phy, 4);
    const ScanSec *secs[] = { &r.wpa, &r.rsn };
    for (int s = 0; s < 2; s++) {
        // WPA starts at 84 and RSN at 108, ending at 132 where opmode begins.
        size_t o = 84 + 24 * s;
        putLe(b, o, secs[s]->present, 4);
        putLe(b, o + 4, secs[s]->pairwise, 2);
        putLe(b, o + 8, secs[s]->group, 4);
        putLe(b, o + 16, secs[s]->keymgmt, 2);
        putLe(b, o + 20, secs[s]->caps, 2);
    }
    putLe(b, 132, r.opmode, 4);
    putLe(b, 136, r.bandwidth, 4);
    b[140] = r.centre0;
    b[141] = r.centre1;
    putLe(b, 144, (uint64_t)r.stamp_ms, 8);
    for (size_t i = 0; i < r.ssid.size(); i++)
        b[152 + i] = (uint8_t)r.ssid[i];
    return b;
}

inline Bytes concat(std::initializer_list<Bytes> parts)
{
    Bytes out;
    for (const Bytes &p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}

inline std::string hexText(const Bytes &b)
{
    std::string out;
    // Two hex digits plus the terminating null that snprintf writes.
    char two[3];
    for (uint8_t c : b) {
        snprintf(two, sizeof(two), "%02x", c);
        out += two;
    }
    return out;
}

#endif
