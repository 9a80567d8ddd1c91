/*
 * The printer of one country's ranges, shared by the spectra tool and
 * exported for the platform's own scripts.
 */
#include <stdio.h>

#include "regulatory.h"

int print_country_ranges(const char *country)
{
    spectra_ranges_t ranges;
    spectra_result_t ret;
    uint32_t i, j;

    ret = spectra_get_ranges(&ranges, country);
    switch (ret) {
    case SPECTRA_OK:
        break;
    case SPECTRA_ERR_NO_DOMAIN:
        fprintf(stderr, "Cannot get regulatory domain\n");
        return 1;
    case SPECTRA_ERR_INVALID_DOMAIN:
        fprintf(stderr, "Invalid regulatory domain\n");
        return 1;
    case SPECTRA_ERR_COUNTRY:
        /* "%.2s": the two letters of a code, and no further than a
         * shorter argument reaches. */
        fprintf(stderr, "Country '%.2s' doesn't belong to the device regulatory domain\n",
                country != NULL ? country : "");
        return 1;
    default:
        fprintf(stderr, "Internal error\n");
        return 1;
    }

    for (i = 0; i < ranges.count; i++) {
        const spectra_range_t *r = &ranges.range[i];

        printf("range: %dMHz-%dMHz\n", r->start, r->end);
        printf("  channels: ");
        for (j = 0; j < r->count; j++)
            printf(j == 0 ? "%d" : ",%d", r->channel[j]);
        printf("\n");
        printf("  tx-power: %ddBm\n", r->tx_power);
        printf("  max-antenna-gain: %ddBi\n", r->antenna_gain);
        printf("  channel-bandwidth: %dMHz\n", r->bandwidth);
        printf("  channel-separation: %dMHz\n", r->separation);
        printf("  dfs: %s\n", r->dfs != 0 ? "yes" : "no");
        printf("  installation: %s\n", r->indoor ? "indoor" : "indoor/outdoor");
    }
    return 0;
}
