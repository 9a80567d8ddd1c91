/* Stand-in for the platform's libkiln (see kiln.h). */
#include "kiln.h"

#include <errno.h>
#include <stdlib.h>
#include <string.h>
#include <sys/random.h>
#include <time.h>

static int lbolt_frozen, lbolt_running;
static unsigned long lbolt_value;
/* While the set clock runs: the monotonic time of its last whole
 * millisecond counted into lbolt_value, ns. */
static long long lbolt_since;

static long long monotonic_ns(void)
{
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (long long)ts.tv_sec * 1000000000ll + ts.tv_nsec;
}

/* Counts the whole milliseconds run since lbolt_since into lbolt_value;
 * the fraction stays to run, so that the set clock never falls behind. */
static void lbolt_catch_up(void)
{
    long long ms = (monotonic_ns() - lbolt_since) / 1000000;
    lbolt_value += (unsigned long)ms;
    lbolt_since += ms * 1000000;
}

unsigned long getlbolt(void)
{
    if (lbolt_running)
        lbolt_catch_up();
    if (lbolt_frozen)
        return lbolt_value;
    return (unsigned long)(monotonic_ns() / 1000000);
}

void kiln_lbolt_set(unsigned long ms)
{
    if (lbolt_running)
        lbolt_catch_up();
    lbolt_value = ms;
    lbolt_frozen = 1;
}

void kiln_lbolt_run(int on)
{
    kiln_lbolt_set(getlbolt());
    if (on && !lbolt_running)
        lbolt_since = monotonic_ns();
    lbolt_running = on;
}

void kiln_lbolt_release(void)
{
    lbolt_frozen = 0;
    lbolt_running = 0;
}

int get_random_bytes(void *buf, size_t n)
{
    size_t done = 0;
    while (done < n) {
        ssize_t r = getrandom((char *)buf + done, n - done, 0);
        if (r < 0) {
            if (errno == EINTR)
                continue;
            return -1;
        }
        done += (size_t)r;
    }
    return 0;
}

int strtoint(const char *text, int *out)
{
    if (!text || !*text || !out)
        return -1;
    char *end;
    errno = 0;
    /* long long: on the 32-bit target a long cannot hold the unsigned half. */
    long long v = strtoll(text, &end, 0);
    if (errno || *end || v < -2147483648LL || v > 4294967295LL)
        return -1;
    *out = (int)v;
    return 0;
}

static int hexval(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

int strtooctet(char *text, int length)
{
    if (!text || length < 2 || (length + 1) % 3 != 0)
        return 0;
    int n = (length + 1) / 3;
    for (int i = 0; i < n; i++) {
        const char *p = text + 3 * i;
        if (hexval(p[0]) < 0 || hexval(p[1]) < 0 || (i + 1 < n && p[2] != ':'))
            return 0;
    }
    for (int i = 0; i < n; i++) {
        const char *p = text + 3 * i;
        text[i] = (char)(hexval(p[0]) << 4 | hexval(p[1]));
    }
    return n;
}
