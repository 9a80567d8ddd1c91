/*
 * spectra: prints what libspectra knows, for administrators and shell
 * scripts.  Options run in command-line order; the exit status is that of
 * the last printer that ran (0 success, 1 failure or none ran).
 */
#include <stdio.h>
#include <unistd.h>

#include "regulatory.h"

static void print_usage(void)
{
    printf("Usage: spectra [-d] [-i] [-l] [-c COUNTRY]\n");
    printf("  -d              print regulatory domains list\n");
    printf("  -i              print regulatory domain information\n");
    printf("  -l              print countries list\n");
    printf("  -c              print country COUNTRY regulatory information\n");
}

static int print_domains(void)
{
    uint32_t i;

    for (i = 0; i < spectra_map_entries; i++)
        printf("%s: %s\n", spectra_map_table[i].name, spectra_map_table[i].description);
    return 0;
}

static int print_info(void)
{
    const spectra_map_t *domain = NULL;
    spectra_countries_t countries;
    char text[1024];
    size_t len = 0;
    uint32_t i;

    if (spectra_get(&domain) != SPECTRA_OK) {
        fprintf(stderr, "Invalid regulatory domain\n");
        return 1;
    }
    if (spectra_get_countries(&countries) != SPECTRA_OK) {
        fprintf(stderr, "Cannot get countries\n");
        return 1;
    }
    text[0] = '\0';
    for (i = 0; i < countries.count && len < sizeof(text) - 1; i++) {
        const char *code = countries.entry[i]->code;
        int n = snprintf(text + len, sizeof(text) - len, "%c%c, ", code[0], code[1]);

        if (n < 0)
            break;
        /* on truncation snprintf reports what it wanted to write */
        len += (size_t)n < sizeof(text) - len ? (size_t)n : sizeof(text) - len - 1;
    }
    if (len == 0) {
        fprintf(stderr, "No country found for the '%s' regulatory domain\n", domain->name);
        return 1;
    }
    printf("name: %s\n", domain->name);
    printf("description: %s\n", domain->description);
    printf("countries: %.*s\n", len >= 2 ? (int)(len - 2) : 0, text);
    printf("default country: %s\n", domain->default_country);
    return 0;
}

static int print_countries(void)
{
    spectra_countries_t countries;
    uint32_t i;

    if (spectra_get_countries(&countries) != SPECTRA_OK) {
        fprintf(stderr, "Cannot get countries\n");
        return 1;
    }
    for (i = 0; i < countries.count; i++) {
        const char *code = countries.entry[i]->code;

        printf("%c%c: %s\n", code[0], code[1], countries.name[i]);
    }
    return 0;
}

int main(int argc, char **argv)
{
    int status = 1;
    int opt;

    /* Line by line, so that a script reading both streams together sees
     * each error after the output that came before it. */
    setvbuf(stdout, NULL, _IOLBF, 0);
    if (argc < 2) {
        print_usage();
        return 1;
    }
    while ((opt = getopt(argc, argv, "dilc:")) != -1) {
        switch (opt) {
        case 'd':
            status = print_domains();
            break;
        case 'i':
            status = print_info();
            break;
        case 'l':
            status = print_countries();
            break;
        case 'c':
            status = print_country_ranges(optarg);
            break;
        default:
            print_usage();
            return status;
        }
    }
    return status;
}
