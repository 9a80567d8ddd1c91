#include "arix_time.h"

#include <stddef.h>
#include <time.h>

int arix_get_time(mon_time_t *now)
{
    /* Boot time keeps counting through suspend, so a refresh period still
     * holds after the device sleeps; the others are fallbacks for kernels
     * that lack it. */
    static const clockid_t clocks[] = { CLOCK_BOOTTIME, CLOCK_MONOTONIC, CLOCK_REALTIME };
    struct timespec ts;

    for (size_t i = 0; i < sizeof(clocks) / sizeof(clocks[0]); i++) {
        if (clock_gettime(clocks[i], &ts) == 0) {
            now->sec = ts.tv_sec;
            now->nsec = ts.tv_nsec;
            return 0;
        }
    }
    return -1;
}
