/*
 * Gives arix_get_time a settable clock that can be made to fail.
 */
#include "fake_time.h"

mon_time_t fake_now = { 1000, 0 };
bool fake_clock_broken = false;

int arix_get_time(mon_time_t *now)
{
    if (fake_clock_broken)
        return -1;
    *now = fake_now;
    return 0;
}
