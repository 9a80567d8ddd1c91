// The profile blocks' unset values, read back as the bytes of the profile
// file at the offsets its format fixes.
#include <gtest/gtest.h>

#include <string.h>

#include "acfg_profile.h"

namespace {

// Copies size bytes into the low end of a zeroed 64-bit value, so size must not exceed 8. The
// bytes BA FF read as 0xFFBA, for example. memcpy also copes with fields at unaligned offsets.
uint64_t at(const void *block, size_t offset, size_t size)
{
    uint64_t v = 0;
    memcpy(&v, (const unsigned char *)block + offset, size); // little-endian hosts and device
    return v;
}

TEST(AcfgProfile, RadioParametersUnset)
{
    acfg_wlan_profile_radio_params_t r;
    // The fill is neither zero nor all ones, so a listed field that the init function skips shows
    // up as 0xAB bytes and cannot match by chance.
    memset(&r, 0xAB, sizeof r);
    acfg_init_radio_params(&r);
    // Only the listed offsets are checked. The two bytes at 68 hold 0xFFBA, which is -70 as a
    // signed 16-bit number.
    const struct {
        size_t offset, size;
        uint64_t value;
    } rows[] = {
        { 0, 8, 0 },     { 16, 1, 0 },    { 17, 1, 0 },     { 24, 4, 0 },    { 28, 1, 0 },    { 46, 1, 255 },
        { 47, 1, 255 },  { 48, 1, 255 },  { 52, 4, 0 },     { 56, 1, 0 },    { 57, 1, 255 },  { 60, 4, 0 },
        { 64, 1, 0 },    { 66, 1, 255 },  { 68, 2, 0xFFBA }, { 70, 2, 3 },   { 72, 2, 0 },    { 84, 4, 60 },
        { 88, 2, 255 },  { 90, 2, 255 },  { 96, 4, 0 },     { 100, 4, 0 },
    };
    for (const auto &row : rows)
        EXPECT_EQ(row.value, at(&r, row.offset, row.size)) << row.offset;
}

TEST(AcfgProfile, VapBlockUnset)
{
    // Static because the block is over 20,000 bytes long.
    static acfg_wlan_profile_vap_params_t v;
    memset(&v, 0xAB, sizeof v);
    acfg_init_vap_params(&v);
    // The rows at 16524 + 384 and 16524 + 776 are 392 bytes apart and repeat the same pair of
    // values, 0 and then 6 four bytes later. Near the end, fields start at odd offsets such as
    // 20949, so any padding added there would shift the rows after it.
    const struct {
        size_t offset, size;
        uint64_t value;
    } rows[] = {
        { 0, 8, 0 },          { 32, 1, 0 },         { 36, 4, 0xFFFFFFFF }, { 40, 4, 0xFFFFFFFF }, { 44, 4, 22 },
        { 48, 1, 255 },       { 49, 8, 0 },         { 84, 4, 0xFFFFFFFF }, { 88, 1, 255 },        { 104, 4, 0xFFFFFFFF },
        { 108, 4, 0xFFFFFFFF }, { 112, 4, 0 },      { 116, 4, 0 },         { 120, 4, 0xFFFFFFFF }, { 124, 4, 0xFFFFFFFF },
        { 148, 8, 0 },        { 16524 + 384, 1, 0 }, { 16524 + 388, 4, 6 }, { 16524 + 776, 1, 0 }, { 16524 + 780, 4, 6 },
        { 17308, 1, 255 },    { 17328, 4, 0 },      { 17332, 4, 0xFFFFFFFF }, { 19592, 1, 0 },     { 19596, 8, ~0ull },
        { 19604, 8, ~0ull },  { 19612, 8, ~0ull },  { 19620, 1, 255 },     { 19624, 4, 0xFFFFFFFF }, { 19628, 1, 255 },
        { 19632, 4, 0xFFFFFFFF }, { 19636, 8, 0 },  { 19644, 1, 255 },     { 19645, 1, 0 },       { 20675, 1, 0 },
        { 20676, 2, 0xFFFF }, { 20678, 2, 0xFFFF }, { 20680, 1, 255 },     { 20682, 4, 0 },       { 20686, 4, 0xFFFFFFFF },
        { 20690, 2, 0 },      { 20947, 2, 0xFFFF }, { 20949, 2, 0 },       { 20951, 1, 255 },
    };
    for (const auto &row : rows)
        EXPECT_EQ(row.value, at(&v, row.offset, row.size)) << row.offset;
}

} // namespace
