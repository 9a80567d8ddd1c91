/*
 * libspectra: regulatory-domain tables and queries.
 *
 * Answers which countries the device may be set to (given the regulatory
 * domain it was made for) and which 2.4 GHz and 5 GHz channels, with which
 * power and antenna limits, a country allows.  The domain is read from
 * SPECTRA_DOMAIN_FILE on every call, so a change takes effect at once;
 * everything else comes from constant tables.
 *
 * The library keeps no state, allocates nothing and logs nothing: every
 * result is written into a fixed-size record the caller provides and owns.
 * Country codes are two upper-case ASCII letters; only the first two
 * characters of a code argument are compared.  A NULL code or one shorter
 * than two characters is refused with SPECTRA_ERR_COUNTRY; a NULL record
 * pointer with SPECTRA_ERR_NO_DOMAIN.
 */
#ifndef SPECTRA_H
#define SPECTRA_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define SPECTRA_DOMAIN_FILE "/etc/zemo/zemo_regulatory_domain"

typedef enum {
    SPECTRA_OK = 0,
    /* domain file unreadable or empty; also any failure of the domain lookup
     * inside the other calls, a channel list over 256 entries and a domain
     * list over 9 names */
    SPECTRA_ERR_NO_DOMAIN = 1,
    /* the file names no known domain (only from spectra_get) */
    SPECTRA_ERR_INVALID_DOMAIN = 2,
    /* country unknown, outside the configured domain, or without band data */
    SPECTRA_ERR_COUNTRY = 3,
    SPECTRA_ALLOWED = 4,
    SPECTRA_NOT_ALLOWED = 5,
} spectra_result_t;

/* band flags */
#define SPECTRA_BAND_24GHZ 1
#define SPECTRA_BAND_5GHZ 2
/* installation flags; INDOOR carries no meaning of its own */
#define SPECTRA_INSTALL_INDOOR 1
#define SPECTRA_INSTALL_OUTDOOR 2

#define SPECTRA_MAX_DOMAINS 9
#define SPECTRA_DOMAIN_NAME_LEN 16
#define SPECTRA_MAX_COUNTRIES 256
#define SPECTRA_MAX_RANGES 8
#define SPECTRA_MAX_RANGE_CHANNELS 260
#define SPECTRA_MAX_CHANNELS 256

typedef struct spectra_map {
    uint32_t id;
    const char *name;
    const char *description;
    char default_country[4]; /* two letters and two NULs */
} spectra_map_t;

typedef struct country_map {
    char code[4];     /* two letters and two NULs */
    const char *name; /* English country name */
    uint32_t domain;  /* a spectra_map_t id */
} country_map_t;

typedef struct spectra_domains {
    uint32_t count;
    char name[SPECTRA_MAX_DOMAINS][SPECTRA_DOMAIN_NAME_LEN];
} spectra_domains_t;

typedef struct spectra_countries {
    uint32_t count;
    const country_map_t *entry[SPECTRA_MAX_COUNTRIES];
    const char *name[SPECTRA_MAX_COUNTRIES];
} spectra_countries_t;

typedef struct spectra_range {
    uint16_t start; /* MHz */
    uint16_t end;   /* MHz */
    uint32_t count;
    uint8_t channel[SPECTRA_MAX_RANGE_CHANNELS];
    uint8_t tx_power;     /* dBm */
    uint8_t antenna_gain; /* dBi */
    uint8_t bandwidth;    /* MHz */
    uint8_t separation;   /* MHz */
    uint8_t dfs;
    uint8_t indoor; /* 1: the range may be used indoors only */
} spectra_range_t;

typedef struct spectra_ranges {
    uint32_t count;
    spectra_range_t range[SPECTRA_MAX_RANGES];
} spectra_ranges_t;

typedef struct spectra_channels {
    uint32_t count;
    uint8_t channel[SPECTRA_MAX_CHANNELS];
} spectra_channels_t;

/* The regulatory domains (spectra_map_entries rows, ids 0 to 4) and the
 * countries (country_map_entries rows, sorted by code). */
extern const spectra_map_t spectra_map_table[];
extern const uint32_t spectra_map_entries;
extern const country_map_t country_map_table[];
extern const uint32_t country_map_entries;

/* The configured domain's row.  SPECTRA_ERR_NO_DOMAIN when the file cannot
 * be opened or has no first line (*out untouched); SPECTRA_ERR_INVALID_DOMAIN
 * when the line (trailing newline removed, nothing else trimmed) names no
 * domain (*out set to NULL). */
spectra_result_t spectra_get(const spectra_map_t **out);

/* Appends every domain name to out (count is not reset first).  A name that
 * would go beyond the ninth slot is not stored: SPECTRA_ERR_NO_DOMAIN.  Does
 * not read the domain file. */
spectra_result_t spectra_get_domains(spectra_domains_t *out);

/* Clears out and fills it with the countries of the configured domain (all
 * countries under "universal").  Any domain error: SPECTRA_ERR_NO_DOMAIN. */
spectra_result_t spectra_get_countries(spectra_countries_t *out);

/* Clears out and fills it with the permitted ranges of cc, 5 GHz first. */
spectra_result_t spectra_get_ranges(spectra_ranges_t *out, const char *cc);

/* Clears out and fills it with the permitted channels of cc.  With band bit
 * SPECTRA_BAND_24GHZ only 2.4 GHz ranges count, with SPECTRA_BAND_5GHZ only
 * 5 GHz ones (both bits: none; no bit: all); installation bit
 * SPECTRA_INSTALL_OUTDOOR drops indoor-only ranges.  Over 256 channels:
 * SPECTRA_ERR_NO_DOMAIN with what fitted left in out. */
spectra_result_t spectra_get_channels(spectra_channels_t *out, const char *cc, uint8_t band,
                                      uint8_t install);

/* SPECTRA_ALLOWED when cc is a country of the configured domain, else
 * SPECTRA_NOT_ALLOWED; or an error code. */
spectra_result_t spectra_check_country(const char *cc);

/* SPECTRA_ALLOWED when cc has at least one channel in band once indoor-only
 * ranges are dropped, else SPECTRA_NOT_ALLOWED; or an error code. */
spectra_result_t spectra_check_band(const char *cc, uint8_t band);

/* SPECTRA_ALLOWED when every channel of list is permitted (an empty list
 * is), SPECTRA_NOT_ALLOWED at the first that is not; a list count over 256
 * gives SPECTRA_ERR_NO_DOMAIN; or another error code. */
spectra_result_t spectra_check_channels(const spectra_channels_t *list, const char *cc,
                                        uint8_t band, uint8_t install);

/* Prints the permitted ranges of country on standard output, or the reason
 * it cannot on standard error.  Returns 0 when the ranges were printed, 1
 * otherwise. */
int print_country_ranges(const char *country);

#ifdef __cplusplus
}
#endif

#endif /* SPECTRA_H */
