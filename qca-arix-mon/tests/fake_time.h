/* Test support: a hand-driven clock in place of the kernel clocks. */
#ifndef ARIX_TEST_FAKE_TIME_H
#define ARIX_TEST_FAKE_TIME_H

#include "arix_time.h"

extern mon_time_t fake_now;
extern bool fake_clock_broken;

inline void fakeAdvance(int64_t sec, long nsec = 0)
{
    mon_time_t step = { sec, nsec };
    arix_time_add(&fake_now, &step, &fake_now);
}

#endif
