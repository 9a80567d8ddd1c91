/*
 * Band tables of libspectra, internal to the library.
 *
 * A country row names an internal enumeration, the enumeration's pair row
 * names a 5 GHz and a 2.4 GHz domain code, and each code's row holds a
 * 128-bit mask of the band rows it permits.  regulatory_tables.c is generated
 * from regdomain.txt by gen_tables.py; do not edit it by hand.
 */
#ifndef SPECTRA_TABLES_H
#define SPECTRA_TABLES_H

#include <stdint.h>

#include "regulatory.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct spectra_country_rd {
    uint16_t country_code; /* ISO 3166 numeric */
    uint16_t reg_dmn_enum; /* 0: no band data */
    const char *iso_name;
    const char *name; /* upper case */
    uint16_t flags;
    uint16_t outdoor_chan_start; /* MHz; 5 GHz ranges below it are indoor-only */
} spectra_country_rd_t;

/* 32 bytes; the library reads only the first three fields */
typedef struct spectra_reg_dmn_pair {
    uint16_t reg_dmn_enum;
    uint16_t reg_dmn_5ghz;
    uint16_t reg_dmn_2ghz;
    uint16_t reserved[13];
} spectra_reg_dmn_pair_t;

/* 128 bytes; bit n of a mask is bit n % 64 of word n / 64 and permits band
 * row n */
typedef struct spectra_reg_domain {
    uint16_t reg_dmn;
    uint8_t reserved0[30];
    uint64_t chan_11a[2]; /* rows of regDmn5GhzFreq, from byte 32 */
    uint8_t reserved1[48];
    uint64_t chan_11g[2]; /* rows of regDmn2GhzFreq, from byte 96 */
    uint8_t reserved2[16];
} spectra_reg_domain_t;

/* 32 bytes; the library reads up to the dfs mask, of which the low byte */
typedef struct spectra_freq_band {
    uint16_t low_freq;  /* MHz */
    uint16_t high_freq; /* MHz */
    uint8_t power_dfs;  /* dBm */
    uint8_t antenna_max; /* dBi */
    uint8_t channel_bw;  /* MHz */
    uint8_t channel_sep; /* MHz */
    uint64_t use_dfs;
    uint8_t reserved[16];
} spectra_freq_band_t;

extern const spectra_country_rd_t ahCmnAllCountries[];
extern const uint32_t ahCmnAllCountriesEntries;
extern const spectra_reg_dmn_pair_t ahCmnSpectraPairs[];
extern const uint32_t ahCmnSpectraPairsEntries;
extern const spectra_reg_domain_t ahCmnSpectras[];
extern const uint32_t ahCmnSpectrasEntries;
extern const spectra_freq_band_t regDmn5GhzFreq[];
extern const uint32_t regDmn5GhzFreqEntries;
extern const spectra_freq_band_t regDmn2GhzFreq[];
extern const uint32_t regDmn2GhzFreqEntries;

#ifdef __cplusplus
}
#endif

#endif /* SPECTRA_TABLES_H */
