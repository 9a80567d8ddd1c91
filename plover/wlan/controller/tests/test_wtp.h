/*
 * A WTP context made by hand for tests and fuzz targets (capwap_wtp_init
 * would also open the sockets, start the configuration thread and read the
 * configuration daemon, which most cases neither need nor want), made anew
 * for every case so that no case depends on another: rows, timers and
 * lists start empty, the kiln clock is frozen, nothing is logged and the
 * machine's clock is never set.
 */
#ifndef PLOVER_CAPWAP_TEST_WTP_H
#define PLOVER_CAPWAP_TEST_WTP_H

#include <stdlib.h>
#include <string.h>

#include "capwap.h"
#include "kiln.h"
#include "mibdrv.h"

static void test_wtp_no_clock(uint32_t) {}

static capwap_wtp_t *test_wtp_new(int state)
{
    /* An AC Timestamp element must never set the machine's clock here. */
    capwap_os_set_clock_hook_ForTest(test_wtp_no_clock);
    mib_reset_all();
    kiln_lbolt_set(1000000);
    memset(cglob, 0, sizeof(*cglob));
    capwap_list_init(&cglob->timerlist);
    int rowno;
    mib_insert(8 + MIB_SHADOW_OFFSET, &rowno, &cglob->mib_base, 0);
    mib_setdefaults(8 + MIB_SHADOW_OFFSET, cglob->mib_base);
    mib_insert(24 + MIB_SHADOW_OFFSET, &rowno, &cglob->mib_ac, 0);
    mib_setdefaults(24 + MIB_SHADOW_OFFSET, cglob->mib_ac);
    capwap_wtp_t *wtp = static_cast<capwap_wtp_t *>(calloc(1, sizeof(capwap_wtp_t)));
    wtp->wtpw = static_cast<capwap_wtpw_t *>(calloc(1, sizeof(capwap_wtpw_t)));
    wtp->log_level = -1; /* nothing written */
    wtp->state = state;
    wtp->state_handler = capwap_wtp_state_handler;
    capwap_list_init(&wtp->confmiblist);
    capwap_list_init(&wtp->retranslist);
    capwap_list_init(&wtp->zemorellist);
    wtp->wtpw->max_discoveries = 10;
    wtp->wtpw->max_discovery_interval = 3;
    wtp->wtpw->silent_interval = 30;
    wtp->wtpw->ac_addr_v4.ip = 0x0100007f;
    wtp->wtpw->ac_addr_v4.port = CAPWAP_PORT;
    mib_insert(109 + MIB_SHADOW_OFFSET, &rowno, &wtp->mib_info, 0);
    mib_setdefaults(109 + MIB_SHADOW_OFFSET, wtp->mib_info);
    cglob->wtp = wtp;
    cglob->flags |= CAPWAP_GLOB_WTP_UP;
    return wtp;
}

static void test_wtp_free(capwap_wtp_t *wtp)
{
    capwap_wtp_lists_clear(wtp);
    while (cglob->timerlist.head) { /* CHANNEL_TIMER entries */
        capwap_link_t *l = cglob->timerlist.head;
        capwap_list_unlink(&cglob->timerlist, l);
        free(l);
    }
    mib_release(wtp->mib_info, 0);
    mib_release(cglob->mib_base, 0);
    mib_release(cglob->mib_ac, 0);
    free(wtp->wtpw);
    free(wtp);
    cglob->wtp = nullptr;
    mib_reset_all();
}

#endif
