/*
 * The exported interface as a C program sees it: the header compiles as C,
 * the shared library exports the documented names and nothing of its band
 * tables, and a query round trip works through it.
 */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

#include "regulatory.h"

static int failures;

/* Records a failed condition and carries on, so one run reports every failure. The do/while (0)
   makes the macro a single statement that takes a trailing semicolon. */
#define CHECK(cond)                                                      \
    do {                                                                 \
        if (!(cond)) {                                                   \
            fprintf(stderr, "%s:%d: failed: %s\n", __FILE__, __LINE__, #cond); \
            failures++;                                                  \
        }                                                                \
    } while (0)

/* Exits with 2 when the file cannot be written, which keeps a broken setup apart from the 1 that
   main returns for failed checks. */
static void set_domain(const char *name)
{
    FILE *f;

    /* The result is ignored because the directory may already exist; if it is really absent, fopen
       fails next. */
    mkdir("/etc/zemo", 0755);
    f = fopen(SPECTRA_DOMAIN_FILE, "w");
    /* fclose is checked too, since buffered text may reach the file only there and a full disk
       would show up no earlier. */
    if (f == NULL || fprintf(f, "%s\n", name) < 0 || fclose(f) != 0) {
        perror(SPECTRA_DOMAIN_FILE);
        exit(2);
    }
}

int main(void)
{
    static const char *exported[] = {
        "spectra_get", "spectra_get_domains", "spectra_get_countries", "spectra_get_ranges",
        "spectra_get_channels", "spectra_check_country", "spectra_check_band",
        "spectra_check_channels", "print_country_ranges", "spectra_map_table",
        "spectra_map_entries", "country_map_table", "country_map_entries",
    };
    static const char *hidden[] = {
        "ahCmnAllCountries", "ahCmnSpectraPairs", "ahCmnSpectras", "regDmn5GhzFreq",
        "regDmn2GhzFreq", "freq_to_channel", "freq_is_24ghz", "freq_is_5ghz",
        "append_ranges",
    };
    /* Static storage starts zeroed, so the reads of range[4] below are defined even after a failed
       query, as CHECK does not stop the run. */
    static spectra_ranges_t ranges;
    spectra_channels_t list = { 3, { 36, 100, 165 } };
    const spectra_map_t *domain = NULL;
    void *lib;
    size_t i;

    /* RTLD_NOLOAD yields a handle only if the library is already in the process, so the copy this
       program was linked with is examined and no other is loaded. */
    lib = dlopen("libspectra.so.1", RTLD_NOW | RTLD_NOLOAD);
    CHECK(lib != NULL);
    /* The null test guards each dlsym call: glibc takes a null handle as RTLD_DEFAULT and would
       search the whole program instead of the library. */
    for (i = 0; lib != NULL && i < sizeof(exported) / sizeof(exported[0]); i++)
        if (dlsym(lib, exported[i]) == NULL) {
            fprintf(stderr, "not exported: %s\n", exported[i]);
            failures++;
        }
    for (i = 0; lib != NULL && i < sizeof(hidden) / sizeof(hidden[0]); i++)
        if (dlsym(lib, hidden[i]) != NULL) {
            fprintf(stderr, "exported by mistake: %s\n", hidden[i]);
            failures++;
        }

    CHECK(spectra_map_entries == 5 && country_map_entries == 170);
    set_domain("fcc");
    CHECK(spectra_get(&domain) == SPECTRA_OK && domain != NULL && domain->id == 2);
    CHECK(spectra_get_ranges(&ranges, "US") == SPECTRA_OK && ranges.count == 5);
    /* The 2.4 GHz range comes after the four 5 GHz ones. From 2412 to 2462 in steps of 5 MHz there
       are 50 / 5 + 1 = 11 channels, so index 10 holds channel 11. */
    CHECK(ranges.range[4].start == 2412 && ranges.range[4].end == 2462 &&
          ranges.range[4].count == 11 && ranges.range[4].channel[10] == 11);
    CHECK(spectra_check_channels(&list, "US", SPECTRA_BAND_5GHZ, SPECTRA_INSTALL_OUTDOOR) ==
          SPECTRA_ALLOWED);
    CHECK(spectra_check_country("DE") == SPECTRA_NOT_ALLOWED);

    if (failures)
        fprintf(stderr, "%d checks failed\n", failures);
    /* The count itself is not returned, because an exit status keeps only its low eight bits and
       256 failures would read as success. */
    return failures ? 1 : 0;
}
