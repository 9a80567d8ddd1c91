/* The calls that later work builds (see capwap_seams.h). */
#include "capwap_seams.h"

#include <stdio.h>

static void not_yet_built(const char *what)
{
    capwap_log(CAPWAP_LOG_INFO, nullptr, "not yet built: %s", what);
}

extern "C" void wtp_stats_sync(capwap_wtp_t *)
{
    not_yet_built("wtp_stats_sync");
}

extern "C" int wtp_stats_interface(capwap_wtp_t *, void *, struct cnode *)
{
    not_yet_built("wtp_stats_interface");
    return 0;
}

extern "C" int wtp_stats_radio(capwap_wtp_t *, void *, int, struct cnode *)
{
    not_yet_built("wtp_stats_radio");
    return 0;
}

extern "C" int wtp_station_notice(capwap_wtp_t *, const char *, const char *, int)
{
    not_yet_built("wtp_station_notice");
    return 0;
}
