/* The calls that later work builds (see capwap_seams.h). */
#include "capwap_seams.h"

#include <stdio.h>

static void not_yet_built(const char *what)
{
    capwap_log(CAPWAP_LOG_INFO, nullptr, "not yet built: %s", what);
}

/* Until the translation lands only the client service's switch is
 * written, which every synchronisation writes. */
extern "C" void wtp_config_sync(capwap_wtp_t *wtp)
{
    not_yet_built("wtp_config_sync (only \"service kyt disable\" is handed over)");
    wtp_cmdlist_t *list = wtp_cmdlist_new();
    if (!list || !wtp_cmdlist_add(list, "service kyt disable")) {
        wtp_cmdlist_free(list);
        capwap_log(CAPWAP_LOG_ERR, wtp, "Cannot synchronize configuration");
        return;
    }
    wtp_config_handover(cglob->config, list);
}
