// The band tables as a whole: every country's answer, the limits the records
// rely on, and the extra country rows that the tables must keep.
#include <algorithm>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "domain_file.h"
#include "regulatory.h"
#include "regulatory_tables.h"

namespace {

// Flattens an answer into one string, so that whole answers can be compared and used as map keys.
// The first US range under fcc becomes "5180-5240/30/6/20/20/0;". The channel lists are left out,
// so two answers that differ only there would look equal.
std::string signature(const spectra_ranges_t &r)
{
    std::string s;
    for (uint32_t i = 0; i < r.count; i++) {
        const spectra_range_t &g = r.range[i];
        s += std::to_string(g.start) + "-" + std::to_string(g.end) + "/" +
             std::to_string(g.tx_power) + "/" + std::to_string(g.antenna_gain) + "/" +
             std::to_string(g.bandwidth) + "/" + std::to_string(g.separation) + "/" +
             std::to_string(g.dfs) + (g.indoor ? "/indoor" : "") + ";";
    }
    return s;
}

// Uses the universal domain because it admits every row of country_map_table, so one domain file
// serves the whole loop.
TEST(SpectraTables, EveryCountryUnderUniversal)
{
    set_domain("universal\n");
    ASSERT_EQ(country_map_entries, 170u);
    // Maps each distinct answer to the codes that give it; only the group sizes are compared at
    // the end.
    std::map<std::string, std::vector<std::string>> profiles;
    for (uint32_t i = 0; i < country_map_entries; i++) {
        const country_map_t &c = country_map_table[i];
        SCOPED_TRACE(c.code);
        ASSERT_EQ(std::strlen(c.code), 2u);
        // strlen has already covered the third byte, so this checks the fourth, the last of the
        // padding.
        EXPECT_EQ(c.code[3], '\0');
        EXPECT_EQ(spectra_check_country(c.code), SPECTRA_ALLOWED);

        spectra_ranges_t r;
        ASSERT_EQ(spectra_get_ranges(&r, c.code), SPECTRA_OK);
        // The limits the tables are stated to keep.
        EXPECT_GE(r.count, 1u);
        EXPECT_LE(r.count, 6u);
        uint32_t total = 0;
        bool seen24 = false;
        for (uint32_t j = 0; j < r.count; j++) {
            const spectra_range_t &g = r.range[j];
            EXPECT_LE(g.count, 13u);
            // Both ends of a range are channel centres, hence the + 1: 5180 to 5240 by 20 gives 4,
            // and 2412 to 2472 by 5 gives 13, the upper limit above.
            EXPECT_EQ(g.count, uint32_t((g.end - g.start) / g.separation + 1));
            total += g.count;
            // Any bound between the two bands would do here.
            bool is24 = g.start < 3000;
            EXPECT_FALSE(seen24 && !is24) << "5 GHz range after a 2.4 GHz one";
            // Once set, the flag stays set, so a 5 GHz range anywhere after the first 2.4 GHz one
            // fails the check above.
            seen24 = seen24 || is24;
            EXPECT_FALSE(is24 && g.indoor);
        }
        EXPECT_TRUE(seen24) << "every country has 2.4 GHz channels";
        EXPECT_LE(total, 40u);

        spectra_channels_t ch;
        // Band 0 and installation 0 filter nothing, so the flat list must hold as many channels as
        // all the ranges together, indoor ones included.
        ASSERT_EQ(spectra_get_channels(&ch, c.code, 0, 0), SPECTRA_OK);
        EXPECT_EQ(ch.count, total);
        profiles[signature(r)].push_back(c.code);
    }
    // Countries fall into 38 profiles of these sizes; a country moved to the
    // wrong profile or a profile's ranges mistyped changes the picture.
    std::vector<size_t> sizes;
    for (const auto &p : profiles)
        sizes.push_back(p.second.size());
    // The map is ordered by signature text, which says nothing about size, so the sizes are sorted
    // before comparison.
    std::sort(sizes.begin(), sizes.end());
    // The figures add up both ways: 21 + 12 + 5 = 38 profiles, and 21 * 1 + 12 * 2 + 125 = 170
    // countries.
    std::vector<size_t> expected(21, 1);
    expected.insert(expected.end(), 12, 2);
    expected.insert(expected.end(), {3, 6, 13, 30, 73});
    EXPECT_EQ(sizes, expected);
}

TEST(SpectraTables, RowsThatIdentifyTheLayout)
{
    // The 182 rows are the 170 public countries, the second rows of ten codes, and DB and AN,
    // which the queries refuse.
    ASSERT_EQ(ahCmnAllCountriesEntries, 182u);
    EXPECT_STREQ(ahCmnAllCountries[0].iso_name, "DB");
    EXPECT_EQ(ahCmnAllCountries[0].reg_dmn_enum, 0);

    // Expected links from a country row to its pair row. A zero rd5 means that the pair is not
    // looked up for that country.
    struct {
        const char *iso;
        uint16_t rd, outdoor, rd5, rd2;
    } telling[] = {
        {"DE", 0x37, 5500, 0x130, 0x199},
        {"US", 0x16, 5000, 0x810, 0xa10},
        {"MX", 0xe7, 5000, 0xb80, 0xc30},
        {"JP", 0x88, 5500, 0, 0},
    };
    for (const auto &t : telling) {
        SCOPED_TRACE(t.iso);
        const spectra_country_rd_t *row = nullptr;
        // Stops at the first match, as codes with two rows are meant to be answered from the
        // first.
        for (uint32_t i = 0; i < ahCmnAllCountriesEntries && !row; i++)
            if (std::strcmp(ahCmnAllCountries[i].iso_name, t.iso) == 0)
                row = &ahCmnAllCountries[i];
        ASSERT_NE(row, nullptr);
        EXPECT_EQ(row->reg_dmn_enum, t.rd);
        EXPECT_EQ(row->outdoor_chan_start, t.outdoor);
        if (!t.rd5)
            continue;
        const spectra_reg_dmn_pair_t *pair = nullptr;
        for (uint32_t i = 0; i < ahCmnSpectraPairsEntries && !pair; i++)
            if (ahCmnSpectraPairs[i].reg_dmn_enum == t.rd)
                pair = &ahCmnSpectraPairs[i];
        ASSERT_NE(pair, nullptr);
        EXPECT_EQ(pair->reg_dmn_5ghz, t.rd5);
        EXPECT_EQ(pair->reg_dmn_2ghz, t.rd2);
    }

    // Codes that have a second row: the first one counts.
    std::map<std::string, int> rows;
    for (uint32_t i = 0; i < ahCmnAllCountriesEntries; i++)
        rows[ahCmnAllCountries[i].iso_name]++;
    // operator[] gives 0 for a code that has no row, so a missing code fails the comparison
    // instead of throwing.
    for (const char *twice : {"BE", "CO", "CR", "EC", "IN", "PY", "PE", "PH", "PR", "UY"})
        EXPECT_EQ(rows[twice], 2) << twice;
    EXPECT_EQ(rows["AN"], 1);
    set_domain("universal\n");
    spectra_ranges_t be, de, pr, us;
    ASSERT_EQ(spectra_get_ranges(&be, "BE"), SPECTRA_OK);
    ASSERT_EQ(spectra_get_ranges(&de, "DE"), SPECTRA_OK);
    ASSERT_EQ(spectra_get_ranges(&pr, "PR"), SPECTRA_OK);
    ASSERT_EQ(spectra_get_ranges(&us, "US"), SPECTRA_OK);
    // BE has two rows, and so has PR below; comparing answers shows the effect of the row that the
    // library picked.
    EXPECT_EQ(signature(be), signature(de));
    EXPECT_NE(signature(pr), signature(us)); // PR differs from the US in 2.4 GHz power

    // Checks every used field of one row. Row 16 starts at byte 16 * 32 = 512, so a wrong record
    // size or field width would bring up other values here.
    const spectra_freq_band_t &r16 = regDmn5GhzFreq[16];
    EXPECT_EQ(r16.low_freq, 5180);
    EXPECT_EQ(r16.high_freq, 5240);
    EXPECT_EQ(r16.power_dfs, 20);
    EXPECT_EQ(r16.antenna_max, 0);
    EXPECT_EQ(r16.channel_bw, 20);
    EXPECT_EQ(r16.channel_sep, 20);
    EXPECT_EQ(r16.use_dfs, 0u);
    const spectra_freq_band_t &r3 = regDmn2GhzFreq[3];
    EXPECT_EQ(r3.low_freq, 2412);
    EXPECT_EQ(r3.high_freq, 2472);
    EXPECT_EQ(r3.power_dfs, 23);
    EXPECT_EQ(r3.antenna_max, 0);
    EXPECT_EQ(r3.channel_bw, 20);
    EXPECT_EQ(r3.channel_sep, 5);
    // Masks address rows that exist.
    for (uint32_t i = 0; i < ahCmnSpectrasEntries; i++) {
        const spectra_reg_domain_t &d = ahCmnSpectras[i];
        // A mask has room for 128 rows whatever the table's length, so a set bit at or past the
        // entry count would select a row outside the table. Bit 70, for example, is bit 6 of word
        // 1.
        for (uint32_t bit = 0; bit < 128; bit++) {
            if ((d.chan_11a[bit / 64] >> (bit % 64)) & 1) {
                EXPECT_LT(bit, regDmn5GhzFreqEntries);
            }
            if ((d.chan_11g[bit / 64] >> (bit % 64)) & 1) {
                EXPECT_LT(bit, regDmn2GhzFreqEntries);
            }
        }
    }
}

} // namespace
