/*
 * libspectra queries: the configured domain, its countries, and the ranges
 * and channels a country permits, walked out of the band tables
 * (regulatory_tables.h).  Stateless: the domain file is read on every call.
 */
#include "regulatory.h"

#include <assert.h>
#include <fcntl.h>
#include <stddef.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "regulatory_tables.h"

/* Records shared with other programs over a C interface: their layout must
 * not change between the device (32-bit ARM) and the development build. */
static_assert(sizeof(spectra_range_t) == 276, "spectra_range_t layout");
/* Two 16-bit frequencies and the 32-bit count come first: 2 + 2 + 4 = 8. The 260 channel bytes and
   five one-byte fields then put indoor at 273, and two bytes of padding bring the size to 276. */
static_assert(offsetof(spectra_range_t, channel) == 8, "spectra_range_t layout");
static_assert(offsetof(spectra_range_t, indoor) == 273, "spectra_range_t layout");
static_assert(sizeof(spectra_ranges_t) == 4 + 8 * 276, "spectra_ranges_t layout");
static_assert(sizeof(spectra_channels_t) == 260, "spectra_channels_t layout");
static_assert(sizeof(spectra_domains_t) == 148, "spectra_domains_t layout");
static_assert(sizeof(spectra_reg_dmn_pair_t) == 32, "pair row layout");
static_assert(sizeof(spectra_reg_domain_t) == 128, "domain row layout");
static_assert(offsetof(spectra_reg_domain_t, chan_11a) == 32, "domain row layout");
static_assert(offsetof(spectra_reg_domain_t, chan_11g) == 96, "domain row layout");
static_assert(sizeof(spectra_freq_band_t) == 32, "band row layout");
static_assert(offsetof(spectra_freq_band_t, use_dfs) == 8, "band row layout");

/* The lowest bit of word 0 is bit 0, so bit 70 is bit 6 of word 1. The bit argument is evaluated
   twice and must have no side effects. */
#define IS_BIT_SET(bit, mask) (((mask)[(bit) / 64] >> ((bit) % 64)) & 1)

static int freq_is_24ghz(unsigned freq)
{
    return freq >= 2000 && freq <= 2999;
}

static int freq_is_5ghz(unsigned freq)
{
    return freq >= 5000 && freq <= 5999;
}

/* Channel numbers count 5 MHz steps from 2407 or 5000: 2412 gives 1, 2437 gives 6 and 5180 gives
   36. 2484 lies off that grid, where the formula would give 15, so it is tested first. A frequency
   in neither band gives 0. */
static uint8_t freq_to_channel(unsigned freq)
{
    if (freq == 2484)
        return 14;
    if (freq_is_24ghz(freq))
        return (uint8_t)(((int)freq - 2407) / 5);
    if (freq_is_5ghz(freq))
        return (uint8_t)((freq - 5000) / 5);
    return 0;
}

/* Callers may pass any text; a code needs two characters before it can be
 * compared, and reading two bytes of a shorter string would run past it. */
static int code_usable(const char *cc)
{
    return cc != NULL && cc[0] != '\0' && cc[1] != '\0';
}

/* Reads two characters of cc unchecked, so code_usable has to pass first. Case counts: "us" does
   not match "US". */
static int code_matches(const char *code, const char *cc)
{
    return code[0] == cc[0] && code[1] == cc[1];
}

/* Anyone who can put a FIFO or a device at the path must not be able to hang
 * every caller: open without waiting for a writer and read regular files only. */
static FILE *open_domain_file(void)
{
    struct stat st;
    FILE *f;
    int fd;

    fd = open(SPECTRA_DOMAIN_FILE, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return NULL;
    /* The check is made on the open descriptor, not on the path, so the file cannot be swapped
       between check and read. */
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        close(fd);
        return NULL;
    }
    /* On success the stream owns the descriptor and fclose releases both; only after a failed
       fdopen must it be closed by hand. */
    f = fdopen(fd, "r");
    if (f == NULL)
        close(fd);
    return f;
}

spectra_result_t spectra_get(const spectra_map_t **out)
{
    char line[64];
    FILE *f;
    size_t len;
    uint32_t i;
    spectra_result_t ret = SPECTRA_ERR_INVALID_DOMAIN;

    if (out == NULL)
        return SPECTRA_ERR_NO_DOMAIN;
    f = open_domain_file();
    if (f == NULL)
        return SPECTRA_ERR_NO_DOMAIN;
    /* At most 63 characters are taken, and a longer first line is compared as cut. An empty file
       ends here, whereas one holding just a newline becomes an empty name and goes on to the table
       search. */
    if (fgets(line, sizeof(line), f) == NULL) {
        fclose(f);
        return SPECTRA_ERR_NO_DOMAIN;
    }
    fclose(f);
    len = strlen(line);
    if (len > 0 && line[len - 1] == '\n')
        line[len - 1] = '\0';

    *out = NULL;
    for (i = 0; i < spectra_map_entries; i++) {
        if (strcmp(spectra_map_table[i].name, line) == 0) {
            *out = &spectra_map_table[i];
            ret = SPECTRA_OK;
            break;
        }
    }
    return ret;
}

spectra_result_t spectra_get_domains(spectra_domains_t *out)
{
    uint32_t i;

    if (out == NULL)
        return SPECTRA_ERR_NO_DOMAIN;
    /* The count in the record is a running total, so the caller must set it before the first call;
       a second call on the same record appends the names again. */
    for (i = 0; i < spectra_map_entries; i++) {
        if (out->count >= SPECTRA_MAX_DOMAINS)
            return SPECTRA_ERR_NO_DOMAIN;
        strncpy(out->name[out->count], spectra_map_table[i].name, SPECTRA_DOMAIN_NAME_LEN);
        out->count++;
    }
    return SPECTRA_OK;
}

spectra_result_t spectra_get_countries(spectra_countries_t *out)
{
    const spectra_map_t *domain = NULL;
    uint32_t i;

    if (out == NULL)
        return SPECTRA_ERR_NO_DOMAIN;
    memset(out, 0, sizeof(*out));
    if (spectra_get(&domain) != SPECTRA_OK)
        return SPECTRA_ERR_NO_DOMAIN;
    /* Rows beyond the 256th match are left out without an error. The stored pointers refer to the
       constant table, so they stay valid and must not be freed. */
    for (i = 0; i < country_map_entries && out->count < SPECTRA_MAX_COUNTRIES; i++) {
        const country_map_t *row = &country_map_table[i];

        if (domain->id == 0 || domain->id == row->domain) {
            out->entry[out->count] = row;
            out->name[out->count] = row->name;
            out->count++;
        }
    }
    return SPECTRA_OK;
}

/* Appends the ranges of the rows set in mask.  The tables never give more
 * ranges or channels than the records hold; should they ever, the answer is
 * refused rather than cut short. */
static spectra_result_t append_ranges(spectra_ranges_t *out, const uint64_t mask[2],
                                      const spectra_freq_band_t *rows, uint32_t nrows,
                                      unsigned outdoor_start)
{
    uint32_t bit;

    /* Bit n of the mask selects row n, so ranges come out in table order. The refusals below cover
       a bit past the table, a ninth range and a zero separation, which would make the channel loop
       endless. A refusal does not undo the ranges already added. */
    for (bit = 0; bit < 128; bit++) {
        const spectra_freq_band_t *row;
        spectra_range_t *r;
        unsigned f;

        if (!IS_BIT_SET(bit, mask))
            continue;
        if (bit >= nrows || out->count >= SPECTRA_MAX_RANGES || rows[bit].channel_sep == 0)
            return SPECTRA_ERR_NO_DOMAIN;
        row = &rows[bit];
        r = &out->range[out->count++];
        r->start = row->low_freq;
        r->end = row->high_freq;
        r->tx_power = row->power_dfs;
        r->antenna_gain = row->antenna_max;
        r->bandwidth = row->channel_bw;
        r->separation = row->channel_sep;
        r->dfs = (uint8_t)(row->use_dfs & 0xff);
        /* The outdoor limit applies to 5 GHz alone and looks at the start of the range: with a
           limit of 5260, a range from 5180 is indoor even if it ends above 5260, and one from 5260
           is not. */
        r->indoor = freq_is_5ghz(r->start) && r->start < outdoor_start;
        /* Both ends are included: 5180 to 5240 in steps of 20 gives 36, 40, 44 and 48. f is wider
           than the 16-bit frequencies, so adding the step cannot wrap. */
        for (f = row->low_freq; f <= row->high_freq; f += row->channel_sep) {
            if (r->count >= SPECTRA_MAX_RANGE_CHANNELS)
                return SPECTRA_ERR_NO_DOMAIN;
            r->channel[r->count++] = freq_to_channel(f);
        }
    }
    return SPECTRA_OK;
}

/* Follows a chain of tables: the code finds a country row, which must belong to the configured
   domain, then a row with a pair number, then the pair, whose two codes select the band rows to
   expand. A missing link up to the pair gives SPECTRA_ERR_COUNTRY. */
spectra_result_t spectra_get_ranges(spectra_ranges_t *out, const char *cc)
{
    const spectra_map_t *domain = NULL;
    const country_map_t *country = NULL;
    const spectra_country_rd_t *rd = NULL;
    const spectra_reg_dmn_pair_t *pair = NULL;
    uint32_t i;

    if (out == NULL)
        return SPECTRA_ERR_NO_DOMAIN;
    memset(out, 0, sizeof(*out));
    if (spectra_get(&domain) != SPECTRA_OK)
        return SPECTRA_ERR_NO_DOMAIN;
    if (!code_usable(cc))
        return SPECTRA_ERR_COUNTRY;

    for (i = 0; i < country_map_entries && country == NULL; i++)
        if (code_matches(country_map_table[i].code, cc))
            country = &country_map_table[i];
    if (country == NULL || (domain->id != 0 && domain->id != country->domain))
        return SPECTRA_ERR_COUNTRY;

    for (i = 0; i < ahCmnAllCountriesEntries && rd == NULL; i++)
        if (code_matches(ahCmnAllCountries[i].iso_name, cc))
            rd = &ahCmnAllCountries[i];
    if (rd == NULL || rd->reg_dmn_enum == 0)
        return SPECTRA_ERR_COUNTRY;

    for (i = 0; i < ahCmnSpectraPairsEntries && pair == NULL; i++)
        if (ahCmnSpectraPairs[i].reg_dmn_enum == rd->reg_dmn_enum)
            pair = &ahCmnSpectraPairs[i];
    if (pair == NULL)
        return SPECTRA_ERR_COUNTRY;

    /* Rows are visited in table order, not in the order of the pair, so the layout of that table
       decides which band comes first. The loop does not stop at a match because both halves of the
       pair are needed. If no row matches, the result is SPECTRA_OK with no ranges. */
    for (i = 0; i < ahCmnSpectrasEntries; i++) {
        const spectra_reg_domain_t *d = &ahCmnSpectras[i];
        spectra_result_t ret;

        if (d->reg_dmn == pair->reg_dmn_2ghz)
            ret = append_ranges(out, d->chan_11g, regDmn2GhzFreq, regDmn2GhzFreqEntries,
                                rd->outdoor_chan_start);
        else if (d->reg_dmn == pair->reg_dmn_5ghz)
            ret = append_ranges(out, d->chan_11a, regDmn5GhzFreq, regDmn5GhzFreqEntries,
                                rd->outdoor_chan_start);
        else
            continue;
        if (ret != SPECTRA_OK)
            return ret;
    }
    return SPECTRA_OK;
}

/* Each set bit is a demand and all of them must hold. A range has to lie wholly in the band asked
   for: one from 2400 to 5100 would fail either band bit. */
static int range_counts(const spectra_range_t *r, uint8_t band, uint8_t install)
{
    if ((band & SPECTRA_BAND_24GHZ) && !(freq_is_24ghz(r->start) && freq_is_24ghz(r->end)))
        return 0;
    if ((band & SPECTRA_BAND_5GHZ) && !(freq_is_5ghz(r->start) && freq_is_5ghz(r->end)))
        return 0;
    if ((install & SPECTRA_INSTALL_OUTDOOR) && r->indoor)
        return 0;
    return 1;
}

spectra_result_t spectra_get_channels(spectra_channels_t *out, const char *cc, uint8_t band,
                                      uint8_t install)
{
    /* On the stack, not static: callers run it from several threads. */
    spectra_ranges_t ranges;
    spectra_result_t ret;
    uint32_t i, j;

    if (out == NULL)
        return SPECTRA_ERR_NO_DOMAIN;
    memset(out, 0, sizeof(*out));
    ret = spectra_get_ranges(&ranges, cc);
    if (ret != SPECTRA_OK)
        return ret;
    for (i = 0; i < ranges.count; i++) {
        const spectra_range_t *r = &ranges.range[i];

        if (!range_counts(r, band, install))
            continue;
        for (j = 0; j < r->count; j++) {
            if (out->count >= SPECTRA_MAX_CHANNELS)
                return SPECTRA_ERR_NO_DOMAIN;
            /* Repeats are not removed: a channel covered by two ranges is listed twice and takes
               two of the 256 places. */
            out->channel[out->count++] = r->channel[j];
        }
    }
    return SPECTRA_OK;
}

spectra_result_t spectra_check_country(const char *cc)
{
    spectra_countries_t countries;
    spectra_result_t ret;
    uint32_t i;

    /* The domain is looked up before the code is examined, so with an unreadable domain file even
       a NULL cc gives SPECTRA_ERR_NO_DOMAIN. */
    ret = spectra_get_countries(&countries);
    if (ret != SPECTRA_OK)
        return ret;
    if (!code_usable(cc))
        return SPECTRA_ERR_COUNTRY;
    for (i = 0; i < countries.count; i++)
        if (code_matches(countries.entry[i]->code, cc))
            return SPECTRA_ALLOWED;
    return SPECTRA_NOT_ALLOWED;
}

spectra_result_t spectra_check_band(const char *cc, uint8_t band)
{
    spectra_channels_t channels;
    spectra_result_t ret;

    /* Both installation bits: a band that is only usable indoors does not
     * count as available. */
    ret = spectra_get_channels(&channels, cc, band,
                               SPECTRA_INSTALL_INDOOR | SPECTRA_INSTALL_OUTDOOR);
    if (ret != SPECTRA_OK)
        return ret;
    return channels.count > 0 ? SPECTRA_ALLOWED : SPECTRA_NOT_ALLOWED;
}

spectra_result_t spectra_check_channels(const spectra_channels_t *list, const char *cc,
                                        uint8_t band, uint8_t install)
{
    spectra_channels_t permitted;
    spectra_result_t ret;
    uint32_t i, j;

    /* The count comes from the caller; past 256 it would walk off the list. */
    if (list == NULL || list->count > SPECTRA_MAX_CHANNELS)
        return SPECTRA_ERR_NO_DOMAIN;
    /* This runs for an empty list too, so an unknown country is still an error there and not
       SPECTRA_ALLOWED. */
    ret = spectra_get_channels(&permitted, cc, band, install);
    if (ret != SPECTRA_OK)
        return ret;
    for (i = 0; i < list->count; i++) {
        for (j = 0; j < permitted.count; j++)
            if (permitted.channel[j] == list->channel[i])
                break;
        /* j reaches permitted.count only when the inner loop ended without a break, so the channel
           was not found. */
        if (j == permitted.count)
            return SPECTRA_NOT_ALLOWED;
    }
    return SPECTRA_ALLOWED;
}
