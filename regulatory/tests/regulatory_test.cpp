// Queries and checks of libspectra, case tables per behaviour.
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "domain_file.h"
#include "regulatory.h"

namespace {

using Channels = std::vector<int>;

// The last channel is included. The default step suits 5 GHz, where 20 MHz channels lie four
// numbers apart: seq(36, 64) gives the eight channels 36, 40 and so on to 64. The 2.4 GHz lists
// pass a step of 1.
Channels seq(int first, int last, int step = 4)
{
    Channels out;
    for (int c = first; c <= last; c += step)
        out.push_back(c);
    return out;
}

// Joins the lists in the order given. The order matters, since the expected lists are compared by
// position and the library puts 5 GHz before 2.4 GHz.
Channels cat(std::initializer_list<Channels> parts)
{
    Channels out;
    for (const auto &p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}

// Copies only the first count entries, so whatever lies in the unused slots does not affect a
// comparison.
Channels to_vector(const spectra_channels_t &c)
{
    return Channels(c.channel, c.channel + c.count);
}

// The name must match a whole line exactly: a trailing space, a carriage return or upper case
// makes it invalid, while a missing newline is accepted. An empty file counts as no domain, but an
// empty first line is an invalid one.
TEST(SpectraDomainFile, FirstLineNamesTheDomain)
{
    struct Case {
        const char *content; // nullptr: no file
        spectra_result_t ret;
        int id; // -1: *out set to NULL, -2: *out untouched
    } cases[] = {
        {"fcc\n", SPECTRA_OK, 2},
        {"fcc", SPECTRA_OK, 2},
        {"universal\n", SPECTRA_OK, 0},
        {"row\n", SPECTRA_OK, 4},
        {"etsi\nfcc\n", SPECTRA_OK, 1},
        {"fcc \n", SPECTRA_ERR_INVALID_DOMAIN, -1},
        {"FCC\n", SPECTRA_ERR_INVALID_DOMAIN, -1},
        {"fcc\r\n", SPECTRA_ERR_INVALID_DOMAIN, -1},
        {"\n", SPECTRA_ERR_INVALID_DOMAIN, -1},
        {"mars\n", SPECTRA_ERR_INVALID_DOMAIN, -1},
        // longer than the 63 characters read: the first 63 name nothing
        {"universal                                                         \n",
         SPECTRA_ERR_INVALID_DOMAIN, -1},
        {"", SPECTRA_ERR_NO_DOMAIN, -2},
        {nullptr, SPECTRA_ERR_NO_DOMAIN, -2},
    };
    // Its address is a value that the library cannot produce, which tells an untouched output
    // pointer from one set to NULL.
    const spectra_map_t sentinel = {};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.content ? c.content : "(no file)");
        if (c.content)
            set_domain(c.content);
        else
            remove_domain();
        const spectra_map_t *out = &sentinel;
        // On success the pointer must lead into spectra_map_table itself, not to a copy, and the
        // expected id serves as the index.
        EXPECT_EQ(spectra_get(&out), c.ret);
        if (c.id == -2)
            EXPECT_EQ(out, &sentinel);
        else if (c.id == -1)
            EXPECT_EQ(out, nullptr);
        else
            EXPECT_EQ(out, &spectra_map_table[c.id]);
    }
    EXPECT_EQ(spectra_get(nullptr), SPECTRA_ERR_NO_DOMAIN);
}

// These queries fold both failures into one code: a name that spectra_get reports as invalid gives
// SPECTRA_ERR_NO_DOMAIN here, just like a missing file.
TEST(SpectraDomainFile, NoUsableDomainFailsEveryCountryQuery)
{
    for (const char *content : std::vector<const char *>{"", "unknown\n", nullptr}) {
        SCOPED_TRACE(content ? content : "(no file)");
        if (content)
            set_domain(content);
        else
            remove_domain();
        spectra_countries_t countries;
        spectra_ranges_t ranges;
        spectra_channels_t channels;
        // The list is empty, which is allowed for a country with a usable domain, so the failure
        // below can only come from the domain file.
        spectra_channels_t list = {};
        EXPECT_EQ(spectra_get_countries(&countries), SPECTRA_ERR_NO_DOMAIN);
        EXPECT_EQ(spectra_get_ranges(&ranges, "US"), SPECTRA_ERR_NO_DOMAIN);
        EXPECT_EQ(spectra_get_channels(&channels, "US", 0, 0), SPECTRA_ERR_NO_DOMAIN);
        EXPECT_EQ(spectra_check_country("US"), SPECTRA_ERR_NO_DOMAIN);
        EXPECT_EQ(spectra_check_band("US", SPECTRA_BAND_24GHZ), SPECTRA_ERR_NO_DOMAIN);
        EXPECT_EQ(spectra_check_channels(&list, "US", 0, 0), SPECTRA_ERR_NO_DOMAIN);
        // The domain list does not depend on the file.
        spectra_domains_t domains = {};
        EXPECT_EQ(spectra_get_domains(&domains), SPECTRA_OK);
        EXPECT_EQ(domains.count, 5u);
    }
}

TEST(SpectraDomains, TableAndAppending)
{
    struct {
        const char *name, *description, *default_country;
    } expected[] = {
        {"universal", "Universal regulatory domain", "NA"},
        {"etsi", "European Telecommunications Standards Institute", "DE"},
        {"fcc", "Federal Communications Commission", "US"},
        {"nom", "Norma Oficial Mexicana", "MX"},
        {"row", "Rest of the world", "NA"},
    };
    ASSERT_EQ(spectra_map_entries, 5u);
    // Each id equals its row number, which the domain file test relies on when it indexes the
    // table by id.
    for (uint32_t i = 0; i < 5; i++) {
        EXPECT_EQ(spectra_map_table[i].id, i);
        EXPECT_STREQ(spectra_map_table[i].name, expected[i].name);
        EXPECT_STREQ(spectra_map_table[i].description, expected[i].description);
        // two letters and two NULs
        EXPECT_EQ(std::string(spectra_map_table[i].default_country, 4),
                  std::string(expected[i].default_country) + std::string(2, '\0'));
    }

    // Removes the file to show that the list comes from the table alone.
    remove_domain();
    spectra_domains_t d = {};
    ASSERT_EQ(spectra_get_domains(&d), SPECTRA_OK);
    ASSERT_EQ(d.count, 5u);
    for (uint32_t i = 0; i < 5; i++)
        EXPECT_STREQ(d.name[i], expected[i].name);
    // A second call appends; the fifth name would not fit in nine slots.
    EXPECT_EQ(spectra_get_domains(&d), SPECTRA_ERR_NO_DOMAIN);
    // The failed call keeps what did fit: the first four names went into slots 5 to 8 and the
    // count moved from 5 to 9.
    EXPECT_EQ(d.count, 9u);
    EXPECT_STREQ(d.name[5], "universal");
    EXPECT_STREQ(d.name[8], "nom");
    // A count already past the slots writes nothing.
    spectra_domains_t full;
    // The filler makes any write to a name slot visible. The count has to be set after it, since
    // memset covers that field as well.
    std::memset(&full, 0x5a, sizeof(full));
    full.count = 200;
    EXPECT_EQ(spectra_get_domains(&full), SPECTRA_ERR_NO_DOMAIN);
    EXPECT_EQ(full.count, 200u);
    EXPECT_EQ(full.name[0][0], 0x5a);
    EXPECT_EQ(spectra_get_domains(nullptr), SPECTRA_ERR_NO_DOMAIN);
}

// Returns the codes for the current domain file, so set_domain has to run first. It uses EXPECT
// because the ASSERT macros return without a value and do not compile in a function that returns
// one.
std::vector<std::string> country_codes()
{
    spectra_countries_t c;
    EXPECT_EQ(spectra_get_countries(&c), SPECTRA_OK);
    std::vector<std::string> out;
    for (uint32_t i = 0; i < c.count; i++) {
        // Compares addresses, not text: the name must be the very string that the table entry
        // points to.
        EXPECT_EQ(c.name[i], c.entry[i]->name);
        out.emplace_back(c.entry[i]->code, 2);
    }
    return out;
}

// Besides the lists themselves, this shows that the four narrower domains split the table without
// overlap: 127 + 41 + 1 + 1 = 170.
TEST(SpectraCountries, PerDomain)
{
    const std::vector<std::string> etsi = {
        "AL", "AT", "BA", "BE", "BG", "CH", "CY", "CZ", "DE", "DK", "EE", "ES", "FI", "FR",
        "GB", "GI", "GR", "HR", "HU", "IE", "IS", "IT", "LI", "LT", "LU", "LV", "MC", "MD",
        "ME", "MK", "MT", "NL", "NO", "PL", "PT", "RO", "RS", "SE", "SI", "SK", "TR"};
    set_domain("etsi\n");
    EXPECT_EQ(country_codes(), etsi);
    set_domain("fcc\n");
    EXPECT_EQ(country_codes(), std::vector<std::string>{"US"});
    set_domain("nom\n");
    EXPECT_EQ(country_codes(), std::vector<std::string>{"MX"});

    set_domain("universal\n");
    auto all = country_codes();
    ASSERT_EQ(all.size(), 170u);
    set_domain("row\n");
    auto row = country_codes();
    EXPECT_EQ(row.size(), 127u);
    // row + etsi + US + MX make up the whole table, sorted by code.
    std::vector<std::string> merged = row;
    merged.insert(merged.end(), etsi.begin(), etsi.end());
    merged.push_back("US");
    merged.push_back("MX");
    std::sort(merged.begin(), merged.end());
    // A country in two domains or in none would make the merged list differ from the full one.
    EXPECT_EQ(merged, all);
    EXPECT_TRUE(std::is_sorted(all.begin(), all.end()));
    EXPECT_EQ(spectra_get_countries(nullptr), SPECTRA_ERR_NO_DOMAIN);
}

// An outdoor query drops the indoor-only ranges, while an indoor query keeps the outdoor ones too:
// DE gives 100 to 140 outdoors, and 36 to 64 as well indoors. A country without matching channels
// gets an empty list and SPECTRA_OK, not an error.
TEST(SpectraChannels, PerCountryBandAndInstallation)
{
    const Channels g13 = seq(1, 13, 1), g11 = seq(1, 11, 1);
    // Zero in band or install means no filter. The band is one value and not a set of flags to
    // combine: both bits together match no range, as the second universal US style case expects.
    struct Case {
        const char *domain, *cc;
        uint8_t band, install;
        Channels expected;
    } cases[] = {
        {"fcc", "US", SPECTRA_BAND_24GHZ, 0, g11},
        {"fcc", "US", SPECTRA_BAND_5GHZ, SPECTRA_INSTALL_OUTDOOR,
         cat({seq(36, 64), seq(100, 144), seq(149, 165)})},
        {"fcc", "US", 0, 0, cat({seq(36, 64), seq(100, 144), seq(149, 165), g11})},
        {"etsi", "DE", SPECTRA_BAND_5GHZ, SPECTRA_INSTALL_OUTDOOR, seq(100, 140)},
        {"etsi", "DE", SPECTRA_BAND_5GHZ, SPECTRA_INSTALL_INDOOR,
         cat({seq(36, 64), seq(100, 140)})},
        {"etsi", "DE", SPECTRA_BAND_24GHZ, SPECTRA_INSTALL_OUTDOOR, g13},
        {"nom", "MX", SPECTRA_BAND_24GHZ, 0, g13},
        {"nom", "MX", SPECTRA_BAND_5GHZ, SPECTRA_INSTALL_OUTDOOR,
         cat({seq(36, 64), seq(100, 116), seq(132, 144), seq(149, 165)})},
        {"row", "JP", SPECTRA_BAND_5GHZ, SPECTRA_INSTALL_OUTDOOR, seq(100, 140)},
        {"row", "JP", SPECTRA_BAND_5GHZ, 0, cat({seq(36, 64), seq(100, 140)})},
        {"row", "JP", SPECTRA_BAND_24GHZ, 0, g13},
        // no 5 GHz outdoors
        {"row", "EG", SPECTRA_BAND_5GHZ, SPECTRA_INSTALL_OUTDOOR, {}},
        {"row", "EG", SPECTRA_BAND_5GHZ, SPECTRA_INSTALL_INDOOR, seq(36, 64)},
        // no 5 GHz at all
        {"row", "KZ", SPECTRA_BAND_5GHZ, 0, {}},
        {"row", "KZ", SPECTRA_BAND_24GHZ, 0, g13},
        {"universal", "QA", SPECTRA_BAND_5GHZ, SPECTRA_INSTALL_OUTDOOR,
         cat({seq(100, 144), seq(149, 173)})},
        {"universal", "KN", SPECTRA_BAND_5GHZ, 0,
         cat({seq(36, 64), seq(100, 140), seq(149, 161)})},
        {"universal", "PA", SPECTRA_BAND_24GHZ, 0, g11},
        {"universal", "US", SPECTRA_BAND_24GHZ | SPECTRA_BAND_5GHZ, 0, {}},
        // only the first two characters count
        {"fcc", "USA", SPECTRA_BAND_24GHZ, 0, g11},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.domain) + " " + c.cc + " band " + std::to_string(c.band) +
                     " install " + std::to_string(c.install));
        set_domain(std::string(c.domain) + "\n");
        spectra_channels_t out;
        // Fills the record, count included, with junk to prove that the query sets the count
        // itself and does not append as spectra_get_domains does.
        std::memset(&out, 0xa5, sizeof(out));
        ASSERT_EQ(spectra_get_channels(&out, c.cc, c.band, c.install), SPECTRA_OK);
        EXPECT_EQ(to_vector(out), c.expected);
    }
}

// Pins each field of one full answer, in order. The channel counts follow from the limits: 5500 to
// 5720 by 20 gives 220 / 20 + 1 = 12.
TEST(SpectraRanges, UnitedStatesUnderFcc)
{
    set_domain("fcc\n");
    spectra_ranges_t r;
    ASSERT_EQ(spectra_get_ranges(&r, "US"), SPECTRA_OK);
    struct {
        int start, end, tx, gain, bw, sep, dfs, indoor, count;
    } expected[] = {
        {5180, 5240, 30, 6, 20, 20, 0, 0, 4}, {5260, 5320, 24, 6, 20, 20, 3, 0, 4},
        {5500, 5720, 24, 6, 20, 20, 3, 0, 12}, {5745, 5825, 30, 6, 20, 20, 0, 0, 5},
        {2412, 2462, 30, 6, 20, 5, 0, 0, 11},
    };
    ASSERT_EQ(r.count, 5u);
    for (uint32_t i = 0; i < 5; i++) {
        const auto &e = expected[i];
        const spectra_range_t &g = r.range[i];
        SCOPED_TRACE(i);
        EXPECT_EQ(g.start, e.start);
        EXPECT_EQ(g.end, e.end);
        EXPECT_EQ(g.tx_power, e.tx);
        EXPECT_EQ(g.antenna_gain, e.gain);
        EXPECT_EQ(g.bandwidth, e.bw);
        EXPECT_EQ(g.separation, e.sep);
        // The mask value itself is compared: 3 must come through as 3, not reduced to 1.
        EXPECT_EQ(g.dfs, e.dfs);
        EXPECT_EQ(g.indoor, e.indoor);
        EXPECT_EQ(g.count, uint32_t(e.count));
    }
}

// One error code covers several causes: a country of another domain, lower case, an unknown code,
// a code shorter than two letters and a null pointer. DB and AN do have rows in the band tables
// but are still refused.
TEST(SpectraRanges, RefusedCodes)
{
    struct Case {
        const char *domain, *cc;
    } cases[] = {
        {"fcc", "DE"}, {"etsi", "US"}, {"universal", "de"}, {"universal", "XX"},
        {"universal", "DB"}, {"universal", "AN"}, {"universal", "U"}, {"universal", ""},
        {"universal", nullptr},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.domain) + " " + (c.cc ? c.cc : "NULL"));
        // Writes a usable domain for each case, so that the refusal comes from the country code
        // and not from the file.
        set_domain(std::string(c.domain) + "\n");
        spectra_ranges_t r;
        spectra_channels_t ch;
        EXPECT_EQ(spectra_get_ranges(&r, c.cc), SPECTRA_ERR_COUNTRY);
        // The record was not initialised, so a zero here means that the failing call cleared the
        // count; callers may loop over it without looking at the result.
        EXPECT_EQ(r.count, 0u);
        EXPECT_EQ(spectra_get_channels(&ch, c.cc, 0, 0), SPECTRA_ERR_COUNTRY);
        EXPECT_EQ(ch.count, 0u);
    }
    // The last case left a usable universal domain in place, so SPECTRA_ERR_NO_DOMAIN here stands
    // for the null output pointer.
    EXPECT_EQ(spectra_get_ranges(nullptr, "US"), SPECTRA_ERR_NO_DOMAIN);
    EXPECT_EQ(spectra_get_channels(nullptr, "US", 0, 0), SPECTRA_ERR_NO_DOMAIN);
}

TEST(SpectraChecks, CountryBandAndChannels)
{
    // Builds a record from a list of at most 256 entries, the size of the channel array. Values
    // must fit in eight bits, as the cast would wrap larger ones.
    auto list = [](Channels ch) {
        spectra_channels_t l = {};
        l.count = uint32_t(ch.size());
        for (size_t i = 0; i < ch.size(); i++)
            l.channel[i] = uint8_t(ch[i]);
        return l;
    };
    set_domain("fcc\n");
    // A code of two or more characters that the domain does not list is an answer,
    // SPECTRA_NOT_ALLOWED; one that is too short or null is an error.
    struct CountryCase {
        const char *cc;
        spectra_result_t ret;
    } countries[] = {
        {"US", SPECTRA_ALLOWED}, {"USA", SPECTRA_ALLOWED}, {"DE", SPECTRA_NOT_ALLOWED},
        {"us", SPECTRA_NOT_ALLOWED}, {"XX", SPECTRA_NOT_ALLOWED}, {"U", SPECTRA_ERR_COUNTRY},
        {"", SPECTRA_ERR_COUNTRY}, {nullptr, SPECTRA_ERR_COUNTRY},
    };
    for (const auto &c : countries)
        EXPECT_EQ(spectra_check_country(c.cc), c.ret) << (c.cc ? c.cc : "NULL");

    // Unlike spectra_check_country, the band check reports a country outside the domain as
    // SPECTRA_ERR_COUNTRY. It keeps SPECTRA_NOT_ALLOWED for a known country that lacks the band,
    // and a band open only indoors counts as lacking.
    struct BandCase {
        const char *domain, *cc;
        uint8_t band;
        spectra_result_t ret;
    } bands[] = {
        {"fcc", "US", SPECTRA_BAND_24GHZ, SPECTRA_ALLOWED},
        {"fcc", "US", SPECTRA_BAND_5GHZ, SPECTRA_ALLOWED},
        {"fcc", "US", SPECTRA_BAND_24GHZ | SPECTRA_BAND_5GHZ, SPECTRA_NOT_ALLOWED},
        {"row", "EG", SPECTRA_BAND_5GHZ, SPECTRA_NOT_ALLOWED}, // indoor-only 5 GHz
        {"row", "KZ", SPECTRA_BAND_5GHZ, SPECTRA_NOT_ALLOWED},
        {"etsi", "DE", SPECTRA_BAND_5GHZ, SPECTRA_ALLOWED},
        {"fcc", "DE", SPECTRA_BAND_24GHZ, SPECTRA_ERR_COUNTRY},
        {"fcc", "us", SPECTRA_BAND_24GHZ, SPECTRA_ERR_COUNTRY},
        {"fcc", nullptr, SPECTRA_BAND_24GHZ, SPECTRA_ERR_COUNTRY},
    };
    for (const auto &c : bands) {
        set_domain(std::string(c.domain) + "\n");
        EXPECT_EQ(spectra_check_band(c.cc, c.band), c.ret)
            << c.domain << " " << (c.cc ? c.cc : "NULL") << " band " << int(c.band);
    }

    // Every channel in the list has to be permitted. The bad channel stands in the middle of {1,
    // 12, 6} and at the end of {100, 36}, so a check of the first entry alone would miss it. An
    // empty list passes, and so does a full one of 256 repeated entries.
    struct ListCase {
        const char *domain, *cc;
        uint8_t band, install;
        Channels list;
        spectra_result_t ret;
    } lists[] = {
        {"fcc", "US", SPECTRA_BAND_24GHZ, 0, {1, 6, 11}, SPECTRA_ALLOWED},
        {"fcc", "US", SPECTRA_BAND_24GHZ, 0, {1, 12, 6}, SPECTRA_NOT_ALLOWED},
        {"fcc", "US", SPECTRA_BAND_24GHZ, 0, {36}, SPECTRA_NOT_ALLOWED},
        {"fcc", "US", SPECTRA_BAND_5GHZ, 0, {}, SPECTRA_ALLOWED},
        {"etsi", "DE", SPECTRA_BAND_5GHZ, SPECTRA_INSTALL_INDOOR, {36, 100}, SPECTRA_ALLOWED},
        {"etsi", "DE", SPECTRA_BAND_5GHZ, SPECTRA_INSTALL_OUTDOOR, {100, 36}, SPECTRA_NOT_ALLOWED},
        {"fcc", "DE", SPECTRA_BAND_5GHZ, 0, {36}, SPECTRA_ERR_COUNTRY},
        {"fcc", "US", SPECTRA_BAND_24GHZ, 0, Channels(256, 1), SPECTRA_ALLOWED},
    };
    for (const auto &c : lists) {
        set_domain(std::string(c.domain) + "\n");
        spectra_channels_t l = list(c.list);
        EXPECT_EQ(spectra_check_channels(&l, c.cc, c.band, c.install), c.ret)
            << c.domain << " " << c.cc << " " << c.list.size() << " channels";
    }
    // A count past the record is refused before anything is read from it.
    set_domain("fcc\n");
    spectra_channels_t l = list({1});
    // One more than the 256 slots, the smallest count that must be refused.
    l.count = 257;
    EXPECT_EQ(spectra_check_channels(&l, "US", SPECTRA_BAND_24GHZ, 0), SPECTRA_ERR_NO_DOMAIN);
    // The largest 32-bit count: a bound check that added one to it would wrap to zero and let it
    // through.
    l.count = 0xffffffffu;
    EXPECT_EQ(spectra_check_channels(&l, "US", SPECTRA_BAND_24GHZ, 0), SPECTRA_ERR_NO_DOMAIN);
    EXPECT_EQ(spectra_check_channels(nullptr, "US", 0, 0), SPECTRA_ERR_NO_DOMAIN);
}

} // namespace
