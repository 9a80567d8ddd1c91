/* The calls that later work builds (see capwap_seams.h). */
#include "capwap_seams.h"

#include <arpa/inet.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include "mibdrv.h"
#include "ostrel.h"

static void not_yet_built(const char *what)
{
    capwap_log(CAPWAP_LOG_INFO, nullptr, "not yet built: %s", what);
}

static ostrel_t *session(capwap_wtp_t *wtp)
{
    return static_cast<ostrel_t *>(wtp->ostrel);
}

/* Row 0 of a static table, inserted with its defaults when absent; the
 * row comes back held. */
static void *static_row(int table, int length, const char *failure)
{
    void *row = nullptr;
    int len = 0;
    if (mib_get(table, 0, 0, &row, &len) == 0 && row)
        return row;
    int rowno = 0;
    if (mib_insert(table, &rowno, &row, length) != 0 || !row) {
        capwap_log(CAPWAP_LOG_ERR, nullptr, "%s", failure);
        return nullptr;
    }
    mib_setdefaults(table, row);
    return row;
}

static void wtp_free(capwap_wtp_t *wtp)
{
    if (!wtp)
        return;
    capwap_wtp_lists_clear(wtp);
    if (wtp->mib_stat) {
        mib_delete(wtp->mib_stat);
        mib_release(wtp->mib_stat, 0);
    }
    if (wtp->mib_info) {
        mib_delete(wtp->mib_info);
        mib_release(wtp->mib_info, 0);
    }
    if (wtp->ostrel)
        ostrel_free(session(wtp));
    capwap_wipe(wtp->session_key, sizeof(wtp->session_key));
    free(wtp->wtpw);
    free(wtp);
}

extern "C" int capwap_wtp_init(void)
{
    capwap_glob_t *g = cglob;
    capwap_wtp_t *wtp = nullptr;
    if (g->wtp) {
        fprintf(stderr, "Assertion failed! %s:%s %s:%d\n", "cglob->wtp == NULL",
                "capwap_wtp_init", "wlan/controller/capwap_wtp", __LINE__);
        abort();
    }
    void *base = static_row(8 + MIB_SHADOW_OFFSET, 24,
                            "Unable to insert static table M2S(MIBcapwapBaseParametersSTATICTable)");
    void *ac = static_row(24 + MIB_SHADOW_OFFSET, 36,
                          "Unable to insert static table M2S(MIBwlcACSTATICTable)");
    if (!base || !ac) {
        if (base)
            mib_release(base, 0);
        if (ac)
            mib_release(ac, 0);
        return -1;
    }
    for (int t = 245; t <= 261; t++)
        capwap_mib_delete_rows(t);
    capwap_mib_delete_rows(280);
    for (int t = 262; t <= 277; t++)
        capwap_mib_delete_rows(t);
    g->mib_base = base;
    g->mib_ac = ac;

    g->flags |= CAPWAP_GLOB_WTP_UP;
    wtp = static_cast<capwap_wtp_t *>(calloc(1, sizeof(*wtp)));
    if (wtp)
        wtp->wtpw = static_cast<capwap_wtpw_t *>(calloc(1, sizeof(capwap_wtpw_t)));
    if (!wtp || !wtp->wtpw) {
        fprintf(stderr, "%s - out of memory!\n", "capwap_wtp_init");
        goto fail;
    }
    wtp->log_level = 6;
    g->wtp = wtp;
    capwap_log(CAPWAP_LOG_INFO, wtp, "Initializing WTP");
    if (capwap_os_udp_open(g, CAPWAP_PORT) != 0) {
        capwap_log(CAPWAP_LOG_DEBUG, wtp, "Unable to open UDP port %d", CAPWAP_PORT);
        goto fail;
    }
    {
        ostrel_t *o = nullptr;
        if (ostrel_init(&o) != 0 || !o) {
            capwap_log(CAPWAP_LOG_ERR, wtp, "Cannot init ostrel");
            goto fail;
        }
        wtp->ostrel = o;
    }
    not_yet_built("configuration thread and event socket of the WTP initialisation");
    wtp->state_handler = capwap_wtp_state_handler;
    {
        char mac[64];
        if (ostrel_get_monitor_str(session(wtp), mac, sizeof(mac), "system info hardware base-mac") !=
                0 ||
            sscanf(mac, "%hhx:%hhx:%hhx:%hhx:%hhx:%hhx", &wtp->mac[0], &wtp->mac[1], &wtp->mac[2],
                   &wtp->mac[3], &wtp->mac[4], &wtp->mac[5]) != 6) {
            capwap_log(CAPWAP_LOG_ERR, wtp, "Cannot get mac-address");
            goto fail;
        }
        capwap_log(CAPWAP_LOG_DEBUG, wtp, "Setting WTP MAC-Addr to %02x:%02x:%02x:%02x:%02x:%02x",
                   wtp->mac[0], wtp->mac[1], wtp->mac[2], wtp->mac[3], wtp->mac[4], wtp->mac[5]);
    }
    capwap_list_init(&wtp->confmiblist);
    capwap_list_init(&wtp->retranslist);
    capwap_list_init(&wtp->zemorellist);
    wtp->state = wtp->laststate = CAPWAP_STATE_IDLE;
    wtp->wtpw->wlanif_rowno_initialised = -1;
    wtp->wtpw->max_discoveries = 10;
    wtp->wtpw->max_discovery_interval = 3;
    wtp->wtpw->silent_interval = 30;
    wtp->wtpw->image_data_start_timer = 30;
    wtp->wtpw->report_interval = 120;
    {
        int rowno;
        void *row = nullptr;
        const mbf_table_t *st = mbf_gettable(129 + MIB_SHADOW_OFFSET);
        if (!st || mib_insert(129 + MIB_SHADOW_OFFSET, &rowno, &row, static_cast<int>(st->rowlen)) != 0) {
            capwap_log(CAPWAP_LOG_ERR, wtp, "could not insert WTP Stat entry!");
            goto fail;
        }
        mib_setdefaults(129 + MIB_SHADOW_OFFSET, row);
        wtp->mib_stat = row;
        const mbf_table_t *it = mbf_gettable(109 + MIB_SHADOW_OFFSET);
        row = nullptr;
        if (!it || mib_insert(109 + MIB_SHADOW_OFFSET, &rowno, &row, static_cast<int>(it->rowlen)) != 0) {
            capwap_log(CAPWAP_LOG_ERR, wtp, "could not insert WTP Info entry!");
            goto fail;
        }
        mib_setdefaults(109 + MIB_SHADOW_OFFSET, row);
        wtp->mib_info = row;
        capwap_row_setint(row, "wlcWTPInfoInetAddressType", 1, 1, nullptr);
        capwap_row_setint(row, "wlcWTPInfoConnectTime", capwap_uptime_in_millis() / 1000, 1, nullptr);
        capwap_row_setint(row, "wlcWTPInfoNoRadios", 2, 1, nullptr);
        capwap_row_setint(row, "wlcWTPInfoLastSeen", 0, 1, nullptr);
        capwap_row_setint(row, "wlcWTPInfoState", 1, 1, nullptr);
        capwap_row_setbytes(row, "wlcWTPInfoMacAddress", wtp->mac, 6, 1, nullptr);
    }
    not_yet_built("radio hardware rows of the WTP initialisation");
    capwap_log(CAPWAP_LOG_INFO, wtp, "WTP initialized");
    return 0;

fail:
    capwap_log(CAPWAP_LOG_ERR, wtp, "Cannot initialize WTP");
    g->flags &= ~static_cast<uint32_t>(CAPWAP_GLOB_WTP_UP);
    wtp_free(wtp);
    g->wtp = nullptr;
    capwap_os_close_fds(g);
    return -1;
}

extern "C" int capwap_wtp_remove(void)
{
    capwap_glob_t *g = cglob;
    capwap_log(CAPWAP_LOG_INFO, g->wtp, "removing WTP");
    if (!g->wtp)
        return 0;
    capwap_os_close_fds(g);
    not_yet_built("configuration thread stop and configuration-control drop of the WTP removal");
    wtp_free(g->wtp);
    g->wtp = nullptr;
    g->flags &= ~static_cast<uint32_t>(CAPWAP_GLOB_WTP_UP);
    return 0;
}

extern "C" int capwap_wtp_subscribe(capwap_glob_t *)
{
    /* Nothing is logged before the WTP context exists. */
    return 0;
}

extern "C" int capwap_wtp_reset(const char *reason)
{
    char what[96];
    snprintf(what, sizeof(what), "reset with reason '%s' (the device is not rebooted)", reason);
    not_yet_built(what);
    return 0;
}

extern "C" void wtp_update_finished(int, int)
{
    not_yet_built("wtp_update_finished");
}

/* ---- database synchronisation: the controller address ---------------- */

static time_t last_sync;
static int config_applied;

static void start_discovery(capwap_wtp_t *wtp)
{
    if (wtp_control_allowed(wtp))
        capwap_dispatch_event(wtp, CAPWAP_EVT_START_DISCOVERY, nullptr, 0);
    else
        capwap_log(CAPWAP_LOG_DEBUG, wtp, "Cannot (yet) grab control -> Stay in IDLE");
}

extern "C" void wtp_database_sync(capwap_wtp_t *wtp)
{
    if (!wtp)
        return;
    if (wtp->state == CAPWAP_STATE_DATA_CHECK && config_applied)
        capwap_dispatch_event(wtp, CAPWAP_EVT_MIB_CONF_FINISHED, nullptr, 0);
    time_t now = time(nullptr);
    if (last_sync && now - last_sync < 10 && now >= last_sync)
        return;
    last_sync = now;
    capwap_log(CAPWAP_LOG_DEBUG, wtp, "Synchronizing database");
    capwap_wtpw_t *w = wtp->wtpw;
    char text[64];
    ostrel_code_t got;
    if (ostrel_exists_config(session(wtp), "service wtp controller-address dhcp") == 2) {
        got = ostrel_get_monitor_str(session(wtp), text, sizeof(text), "service wtp address");
        if (got == 0)
            capwap_log(CAPWAP_LOG_DEBUG, wtp, "DHCP AC address found");
    } else {
        got = ostrel_get_config_str(session(wtp), text, sizeof(text),
                                    "service wtp controller-address");
        if (got == 0)
            capwap_log(CAPWAP_LOG_DEBUG, wtp, "Static AC address found");
    }
    if (got != 0) {
        w->ac_addr_v4.ip = 0;
        w->ac_addr_v4.port = 0;
        w->ac_learned = 0;
        if (ostrel_exists_config(session(wtp), "service wtp") == 2)
            capwap_dispatch_event(wtp, CAPWAP_EVT_LOST_ACADDRESS, nullptr, 0);
        else
            capwap_log(CAPWAP_LOG_DEBUG, wtp,
                       "Ignoring x-ing case of deactivation & controller-address-check");
        capwap_log(CAPWAP_LOG_DEBUG, wtp, "Database synchronized");
        return;
    }
    struct in_addr a;
    uint32_t ip = inet_pton(AF_INET, text, &a) == 1 ? a.s_addr : 0;
    if (ip != w->ac_addr_v4.ip) {
        w->ac_addr_v4.ip = ip;
        w->ac_addr_v4.port = ip ? CAPWAP_PORT : 0;
        w->ac_learned = capwap_uptime_in_millis();
        capwap_log(CAPWAP_LOG_INFO, wtp, "Setting AC address to %s", capwap_addr_str(&w->ac_addr_v4));
    }
    if (w->ac_addr_v4.ip && wtp->state == CAPWAP_STATE_IDLE)
        start_discovery(wtp);
    capwap_log(CAPWAP_LOG_DEBUG, wtp, "Database synchronized");
}

extern "C" int wtp_control_allowed(capwap_wtp_t *wtp)
{
    if (!wtp->wtpw->ac_addr_v4.ip) {
        capwap_log(CAPWAP_LOG_DEBUG, wtp, "Waiting for AC-address to be learned");
        return 0;
    }
    not_yet_built("configuration control check (answers allowed)");
    return 1;
}

extern "C" int wtp_control_grab(capwap_wtp_t *)
{
    not_yet_built("configuration control grab (answers taken)");
    return 1;
}

extern "C" void wtp_config_schedule_sync(capwap_wtp_t *)
{
    not_yet_built("configuration translation and thread (the configuration counts as applied)");
    config_applied = 1;
}

extern "C" void wtp_config_sync(capwap_wtp_t *)
{
    not_yet_built("wtp_config_sync");
}

extern "C" int wtp_config_pending(void)
{
    return 0;
}
