/*
 * Elapsed time for the event loop's timeouts: a clock that never jumps when
 * the wall clock is set.  arix_time.cpp reads the kernel clocks; the loop
 * tests link a hand-driven clock in its place.
 */
#ifndef ARIX_TIME_H
#define ARIX_TIME_H

#include <stdint.h>

typedef struct mon_time {
    int64_t sec;
    long nsec; /* 0..999,999,999 */
} mon_time_t;

/* Reads the first of CLOCK_BOOTTIME, CLOCK_MONOTONIC, CLOCK_REALTIME that
 * answers.  0 on success, -1 when none does. */
int arix_get_time(mon_time_t *now);

static inline void arix_time_add(const mon_time_t *a, const mon_time_t *b, mon_time_t *res)
{
    res->sec = a->sec + b->sec;
    res->nsec = a->nsec + b->nsec;
    if (res->nsec >= 1000000000L) {
        res->sec++;
        res->nsec -= 1000000000L;
    }
}

static inline void arix_time_sub(const mon_time_t *a, const mon_time_t *b, mon_time_t *res)
{
    res->sec = a->sec - b->sec;
    res->nsec = a->nsec - b->nsec;
    if (res->nsec < 0) {
        res->sec--;
        res->nsec += 1000000000L;
    }
}

/* Whether a is strictly before b. */
static inline int arix_time_before(const mon_time_t *a, const mon_time_t *b)
{
    return a->sec < b->sec || (a->sec == b->sec && a->nsec < b->nsec);
}

#endif
