/*
 * capwap_wtp.cc - the WTP context's life: its creation with the static,
 * WTP and radio hardware rows, the configuration thread and the event
 * socket, and its removal; the reaction to changed table rows (the trap
 * subscriptions); the device reset through the platform's reboot script;
 * and the firmware update through the platform's image script.
 */
#include "capwap.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>

#include <string>

#include "mbflookup.h"
#include "mbfvalue.h"
#include "mibdrv.h"
#include "mibstatic.h"
#include "ostrel.h"

#define REBOOT_SCRIPT "/opt/tolmar/bin/sudo-users/tolmar-reboot.pl"
#define SUDO "/usr/bin/sudo"
#define IMAGE_SCRIPT "/opt/tolmar/sbin/arix-file-operation.py"

/* Shadow table numbers of the rows this module handles. */
enum {
    T_BASE = 161,
    T_AC = 177,
    T_MAINTENANCE = 246,
    T_SEC_PROFILE = 247,
    T_RADIUS = 249,
    T_EAPOL = 250,
    T_GLOBAL_PROFILE = 251,
    T_LOGHOST = 253,
    T_LOCAL_SERVICES = 255,
    T_WLANIF = 256,
    T_WLANIF_PROFILE = 257,
    T_CLIENT_PROFILE = 258,
    T_VSS = 259,
    T_VSS_PROFILE = 260,
    T_ACL = 261,
    T_WTP_INFO = 262,
    T_WLAN_HW = 263,
    T_WLANIF_STAT = 264,
    T_VSS_STAT = 265,
    T_VSS_AUTH = 270,
    T_STATIC_BLACKLIST = 271,
    T_DYNAMIC_BLACKLIST = 272,
    T_RATE_CONTROL = 280,
    T_VSS_PROFILE_EXT = 281,
    T_WTP_STAT = 282,
};

/* Relation indexes of WLAN interfaces stay below this: an OWE open
 * companion interface is numbered index + 16. */
#define VSS_INDEX_LIMIT 16

static ostrel_t *session(capwap_wtp_t *wtp)
{
    return static_cast<ostrel_t *>(wtp->ostrel);
}

static const mbf_leaf_t *column_of(const char *name)
{
    return mbf_asleaf(mbf_findbyname(name, 0));
}

/* An integer column of a trap's copy of a row: only the fixed part is
 * copied, so it is read by its bits rather than through the row engine. */
static int64_t copy_int(int table, const void *copy, const char *column)
{
    const mbf_leaf_t *c = column_of(column);
    const mbf_table_t *t = mbf_gettable(table);
    if (!c || !t || !copy)
        return 0;
    int len = static_cast<int>(t->rowlen);
    if (c->flags & MBF_LEAF_SIGNED)
        return mbf_getbits_signed(copy, len, c->byteoffs, c->bitoffs, c->bitlen);
    return static_cast<int64_t>(mbf_getbits(copy, len, c->byteoffs, c->bitoffs, c->bitlen));
}

/* The event bit of a column. */
static uint32_t ev(const char *column)
{
    const mbf_leaf_t *c = column_of(column);
    return c && c->event < 32 ? 1u << c->event : 0;
}

static int parse_mac(const char *text, uint8_t mac[6])
{
    int used = 0;
    if (sscanf(text, "%hhx:%hhx:%hhx:%hhx:%hhx:%hhx%n", &mac[0], &mac[1], &mac[2], &mac[3],
               &mac[4], &mac[5], &used) != 6 ||
        text[used] != '\0')
        return -1;
    return 0;
}

/* Inserts a row of table with its defaults; held, or NULL. */
static void *insert_row(int table, int *rowno)
{
    const mbf_table_t *t = mbf_gettable(table);
    void *row = nullptr;
    int n = 0;
    if (!t || mib_insert(table, rowno ? rowno : &n, &row, static_cast<int>(t->rowlen)) != 0 || !row)
        return nullptr;
    mib_setdefaults(table, row);
    return row;
}

/* Row 0 of a static table, inserted with its defaults when absent; held. */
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

/* ---- radio hardware rows ------------------------------------------------- */

static int regulatory_domain(capwap_wtp_t *wtp)
{
    static const char *const names[] = {"etsi", "fcc", "nom", "row", "universal"};
    char text[32];
    if (ostrel_get_monitor_str(session(wtp), text, sizeof(text),
                               "system info wlan regulatory-domain") != OSTREL_SUCCESS)
        return 0;
    for (int i = 0; i < 5; i++)
        if (strcmp(text, names[i]) == 0)
            return i + 1;
    return 0;
}

/* Bit i of the byte set when the radio node has caps path i. */
static uint8_t caps_bits(cnode *radio, const char *const paths[], int count)
{
    uint8_t bits = 0;
    for (int i = 0; i < count; i++)
        if (paths[i] && cnode_child_exists(radio, "caps %s", paths[i]) == OSTREL_RESULT_TRUE)
            bits = static_cast<uint8_t>(bits | (1u << i));
    return bits;
}

/* The text wlcWlanHWTxPowerSteps holds at most. */
constexpr size_t POWER_STEPS_MAX = 63;

/* The power steps, last child first (the highest), each doubled:
 * "40,38,...". A radio with one step per dB from 26 dBm on has more than
 * the column holds: the highest that fit are kept (the controller picks
 * the step closest to what it wants), the rest left out with one line. */
static std::string power_steps(capwap_wtp_t *wtp, cnode *tx, int index)
{
    std::string steps;
    uint32_t n = cnode_get_child_count(tx);
    uint32_t kept = 0, left_out = 0;
    for (uint32_t i = n; i-- > 0;) {
        cnode *step = nullptr;
        if (cnode_get_child_by_idx(tx, &step, i) != OSTREL_SUCCESS || !step)
            continue;
        unsigned v = static_cast<unsigned>(strtoul(cnode_get_val(step), nullptr, 10));
        cnode_free(step, 0);
        std::string item = (steps.empty() ? "" : ",") + std::to_string(2 * v);
        if (left_out || steps.size() + item.size() > POWER_STEPS_MAX) {
            left_out++;
            continue;
        }
        steps += item;
        kept++;
    }
    if (left_out)
        capwap_log(CAPWAP_LOG_WARNING, wtp,
                   "Keeping the %u highest power steps of wifi%d, %u lower ones do not fit the %zu characters of 'wlcWlanHWTxPowerSteps'",
                   kept, index, left_out, POWER_STEPS_MAX);
    return steps;
}

static void hardware_row(capwap_wtp_t *wtp, cnode *radio, int index, int domain)
{
    cnode *tx = nullptr;
    if (cnode_get_child(radio, &tx, "caps tx-power") != OSTREL_SUCCESS || !tx) {
        capwap_log(CAPWAP_LOG_DEBUG, wtp, "Cannot get controller wifi%d caps tx-power", index);
        return;
    }
    std::string steps = power_steps(wtp, tx, index);
    cnode_free(tx, 0);
    void *row = insert_row(T_WLAN_HW, nullptr);
    if (!row) {
        capwap_log(CAPWAP_LOG_ERR, wtp, "Cannot insert row in table 'wlcWlanHW'");
        return;
    }
    static const char *const bands[] = {"bands 2.4GHz", "bands 5GHz"};
    static const char *const modes[] = {"modes 802.11a", "modes 802.11b", "modes 802.11g",
                                        "modes 802.11n", "modes 802.11ac", "modes 802.11ax"};
    static const char *const widths[] = {"bandwidths 20MHz", "bandwidths 40MHz",
                                         "bandwidths 80MHz"};
    uint8_t band_bits = caps_bits(radio, bands, 2);
    uint8_t mode_bits = caps_bits(radio, modes, 6);
    uint8_t width_bits = caps_bits(radio, widths, 3);
    int streams = 0;
    if (cnode_get_child_max(radio, &streams, "caps spatial-streams") != OSTREL_SUCCESS)
        streams = 0;
    capwap_row_setint(row, "wlcWlanHWIndex", index, 1, nullptr);
    capwap_row_setbytes(row, "wlcWlanHWName", "ATH10k/WLAN", 11, 1, nullptr);
    if (capwap_row_setbytes(row, "wlcWlanHWTxPowerSteps", steps.data(), static_cast<int>(steps.size()), 1,
                            nullptr) != 0)
        capwap_log(CAPWAP_LOG_ERR, wtp, "Cannot write 'wlcWlanHWTxPowerSteps' of wifi%d", index);
    capwap_row_setint(row, "wlcWlanHWRegDomain", domain, 1, nullptr);
    capwap_row_setbytes(row, "wlcWlanHWBands", &band_bits, 1, 1, nullptr);
    capwap_row_setbytes(row, "wlcWlanHWSkipModes", &band_bits, 1, 1, nullptr);
    capwap_row_setbytes(row, "wlcWlanHWModes", &mode_bits, 1, 1, nullptr);
    capwap_row_setbytes(row, "wlcWlanHWSupportedBandwidth", &width_bits, 1, 1, nullptr);
    capwap_row_setint(row, "wlcWlanHWNoSpatialRx", streams & 0x0f, 1, nullptr);
    capwap_row_setint(row, "wlcWlanHWNoSpatialTx", streams & 0x0f, 1, nullptr);
    capwap_row_setint(row, "wlcWlanHWShortRetries", 2, 1, nullptr);
    capwap_row_setint(row, "wlcWlanHWLongRetries", 2, 1, nullptr);
    for (const char *c : {"wlcWlanHWFragmentationThreshold", "wlcWlanHWShortGI", "wlcWlanHWGreenfield",
                          "wlcWlanHWRxSTBC", "wlcWlanHWTxSTBC", "wlcWlanHWRateControl",
                          "wlcWlanHWWPA3"})
        capwap_row_setint(row, c, 1, 1, nullptr);
    char name[64];
    capwap_log(CAPWAP_LOG_INFO, wtp, "Hardware feature entry for %s created",
               capwap_log_safe(nullptr, cnode_get_val(radio), static_cast<int>(strlen(cnode_get_val(radio))),
                               name, sizeof(name)));
    mib_release(row, -1);
}

/* One hardware row per radio node; the number of radio nodes, or -1. */
static int hardware_rows(capwap_wtp_t *wtp)
{
    cnode *wlan = nullptr, *radios = nullptr;
    if (ostrel_get_monitor(session(wtp), &wlan, "controllers wlan") != OSTREL_SUCCESS || !wlan) {
        capwap_log(CAPWAP_LOG_ERR, wtp, "Cannot get controller 'controllers wlan'");
        cnode_free(wlan, 1);
        return -1;
    }
    if (cnode_get_child(wlan, &radios, "radios") != OSTREL_SUCCESS || !radios) {
        capwap_log(CAPWAP_LOG_ERR, wtp, "Cannot get controller 'controllers'");
        cnode_free(wlan, 1);
        return -1;
    }
    int domain = regulatory_domain(wtp);
    int count = static_cast<int>(cnode_get_child_count(radios));
    for (int i = 0; i < count; i++) {
        cnode *radio = nullptr;
        if (cnode_get_child_by_idx(radios, &radio, static_cast<unsigned>(i)) != OSTREL_SUCCESS || !radio) {
            capwap_log(CAPWAP_LOG_DEBUG, wtp, "Cannot get controller wifi%d", i);
            continue;
        }
        hardware_row(wtp, radio, i, domain);
        cnode_free(radio, 0);
    }
    cnode_free(radios, 0);
    cnode_free(wlan, 1);
    return count;
}

/* ---- creation and removal ------------------------------------------------- */

static int read_base_mac(capwap_wtp_t *wtp)
{
    cnode *info = nullptr;
    if (ostrel_get_monitor(session(wtp), &info, "system info") != OSTREL_SUCCESS || !info) {
        capwap_log(CAPWAP_LOG_ERR, wtp, "Cannot get monitor node 'system info'");
        cnode_free(info, 1);
        return -1;
    }
    char mac[64];
    int ok = cnode_get_child_str(info, mac, sizeof(mac), "hardware base-mac") == OSTREL_SUCCESS &&
             parse_mac(mac, wtp->mac) == 0;
    cnode_free(info, 1);
    if (!ok) {
        capwap_log(CAPWAP_LOG_ERR, wtp, "Cannot get mac-address");
        return -1;
    }
    capwap_log(CAPWAP_LOG_DEBUG, wtp, "Setting WTP MAC-Addr to %02x:%02x:%02x:%02x:%02x:%02x",
               wtp->mac[0], wtp->mac[1], wtp->mac[2], wtp->mac[3], wtp->mac[4], wtp->mac[5]);
    return 0;
}

static int wtp_rows(capwap_wtp_t *wtp)
{
    int rowno = 0;
    wtp->mib_stat = insert_row(T_WTP_STAT, &rowno);
    if (!wtp->mib_stat) {
        capwap_log(CAPWAP_LOG_ERR, wtp, "could not insert WTP Stat entry!");
        return -1;
    }
    void *row = insert_row(T_WTP_INFO, &rowno);
    if (!row) {
        capwap_log(CAPWAP_LOG_ERR, wtp, "could not insert WTP Info entry!");
        return -1;
    }
    wtp->mib_info = row;
    capwap_row_setint(row, "wlcWTPInfoInetAddressType", 1, 1, nullptr);
    capwap_row_setint(row, "wlcWTPInfoConnectTime", capwap_uptime_in_millis() / 1000, 1, nullptr);
    capwap_row_setint(row, "wlcWTPInfoNoRadios", 2, 1, nullptr);
    capwap_row_setint(row, "wlcWTPInfoLastSeen", 0, 1, nullptr);
    capwap_row_setint(row, "wlcWTPInfoState", 1, 1, nullptr);
    capwap_row_setbytes(row, "wlcWTPInfoMacAddress", wtp->mac, 6, 1, nullptr);
    return 0;
}

/* Frees the context and what it holds (thread, session, rows, lists). */
static void wtp_free(capwap_glob_t *g, capwap_wtp_t *wtp)
{
    if (!wtp)
        return;
    capwap_wtp_lists_clear(wtp);
    for (void *row : {wtp->mib_stat, wtp->mib_info}) {
        if (row) {
            mib_delete(row);
            mib_release(row, 0);
        }
    }
    wtp->mib_stat = wtp->mib_info = nullptr;
    /* Both sessions carry the process's session id: they end together. */
    wtp_config_stop(g->config);
    g->config = nullptr;
    if (wtp->ostrel && ostrel_exists_config(session(wtp), "service wtp") == OSTREL_RESULT_FALSE)
        wtp_control_drop(wtp);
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
        fprintf(stderr, "Assertion failed! %s:%s %s:%d\n", "cglob->wtp == NULL", "capwap_wtp_init",
                "wlan/controller/capwap_wtp", __LINE__);
        abort();
    }
    void *base = static_row(T_BASE, 24,
                            "Unable to insert static table M2S(MIBcapwapBaseParametersSTATICTable)");
    void *ac = static_row(T_AC, 36, "Unable to insert static table M2S(MIBwlcACSTATICTable)");
    if (!base || !ac) {
        if (base)
            mib_release(base, 0);
        if (ac)
            mib_release(ac, 0);
        return -1;
    }
    for (int t = 245; t <= 261; t++)
        capwap_mib_delete_rows(t);
    capwap_mib_delete_rows(T_RATE_CONTROL);
    for (int t = 262; t <= 277; t++)
        capwap_mib_delete_rows(t);
    g->mib_base = base;
    g->mib_ac = ac;

    g->flags |= CAPWAP_GLOB_WTP_UP;
    int radios = 0;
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
        if (ostrel_init(&o) != OSTREL_SUCCESS || !o) {
            capwap_log(CAPWAP_LOG_ERR, wtp, "Cannot init ostrel");
            goto fail;
        }
        wtp->ostrel = o;
    }
    g->config = wtp_config_start();
    if (!g->config) {
        capwap_log(CAPWAP_LOG_ERR, wtp, "%s - out of memory!", "capwap_wtp_init");
        goto fail;
    }
    if (!wtp_queries_open(g)) {
        capwap_log(CAPWAP_LOG_ERR, wtp, "%s - cannot init monitor socket!", "capwap_wtp_init");
        goto fail;
    }
    wtp->state_handler = capwap_wtp_state_handler;
    if (read_base_mac(wtp) != 0)
        goto fail;
    capwap_list_init(&wtp->confmiblist);
    capwap_list_init(&wtp->retranslist);
    capwap_list_init(&wtp->zemorellist);
    capwap_list_init(&wtp->waitlist);
    wtp->state = wtp->laststate = CAPWAP_STATE_IDLE;
    wtp->wtpw->wlanif_rowno_initialised = -1;
    wtp->wtpw->max_discoveries = 10;
    wtp->wtpw->max_discovery_interval = 3;
    wtp->wtpw->silent_interval = 30;
    wtp->wtpw->image_data_start_timer = 30;
    wtp->wtpw->report_interval = 120;
    if (wtp_rows(wtp) != 0)
        goto fail;
    wtp_database_sync_reset();
    radios = hardware_rows(wtp);
    if (radios == 2) {
        capwap_log(CAPWAP_LOG_INFO, wtp, "WTP initialized");
        return 0;
    }
    capwap_log(CAPWAP_LOG_ERR, wtp, "Cannot init radio features");

fail:
    capwap_log(CAPWAP_LOG_ERR, wtp, "Cannot initialize WTP");
    g->flags &= ~static_cast<uint32_t>(CAPWAP_GLOB_WTP_UP);
    capwap_os_close_fds(g);
    wtp_free(g, wtp);
    g->wtp = nullptr;
    return -1;
}

extern "C" int capwap_wtp_remove(void)
{
    capwap_glob_t *g = cglob;
    capwap_log(CAPWAP_LOG_INFO, g->wtp, "removing WTP");
    if (!g->wtp)
        return 0;
    capwap_os_close_fds(g);
    wtp_free(g, g->wtp);
    g->wtp = nullptr;
    g->flags &= ~static_cast<uint32_t>(CAPWAP_GLOB_WTP_UP);
    return 0;
}

/* ---- trap handlers ------------------------------------------------------------ */

/* Gets the row by its number, deletes and releases it. */
static void delete_row(int table, int rowno)
{
    void *row = nullptr;
    int len = 0;
    if (mib_get(table, rowno, 0, &row, &len) != 0 || !row)
        return;
    mib_delete(row);
    mib_release(row, 0);
}

/* Deletes the first row of table whose column equals value; 0, or -1. */
static int delete_matching(int table, const char *column, int64_t value)
{
    void *row = capwap_mib_find_row(table, column, value, nullptr);
    if (!row)
        return -1;
    mib_delete(row);
    mib_release(row, 0);
    return 0;
}

/* A row's "wifi" relation: its radio's hardware index. */
static zemorel_t *radio_relation(capwap_wtp_t *wtp, int rowno, const void *copy)
{
    int64_t radio = copy_int(T_WLANIF, copy, "wlcWlanIfRadioIndexWTP");
    int index = radio == 7000000 ? 0 : radio == 8000000 ? 1 : -1;
    for (capwap_link_t *l = wtp->zemorellist.head; index >= 0 && l; l = l->next) {
        auto *z = reinterpret_cast<zemorel_t *>(l);
        if (z->table == T_WLANIF && z->index == index)
            index = -1;
    }
    if (index < 0) {
        capwap_log(CAPWAP_LOG_ERR, wtp, "No free radio for wlcWlanIfRadioIndexWTP='%lld'",
                   static_cast<long long>(radio));
        return nullptr;
    }
    return capwap_zemorel_insert(wtp, T_WLANIF, rowno, "wifi", index);
}

/* A WLAN interface's "wlan" relation: the next index, or the lowest free
 * one once the next would reach the companions' numbers. */
static zemorel_t *interface_relation(capwap_wtp_t *wtp, int rowno)
{
    bool used[VSS_INDEX_LIMIT] = {};
    int next = 0;
    for (capwap_link_t *l = wtp->zemorellist.head; l; l = l->next) {
        auto *z = reinterpret_cast<zemorel_t *>(l);
        if (z->table != T_VSS)
            continue;
        if (z->index >= 0 && z->index < VSS_INDEX_LIMIT)
            used[z->index] = true;
        if (z->index + 1 > next)
            next = z->index + 1;
    }
    if (next >= VSS_INDEX_LIMIT) {
        next = -1;
        for (int i = 0; i < VSS_INDEX_LIMIT && next < 0; i++)
            if (!used[i])
                next = i;
    }
    if (next < 0) {
        capwap_log(CAPWAP_LOG_ERR, wtp, "No free interface number for wlcVSSTable row '%d'", rowno);
        return nullptr;
    }
    return capwap_zemorel_insert(wtp, T_VSS, rowno, "wlan", next);
}

static void run_radio_command(capwap_wtp_t *wtp, int index, const char *what)
{
    if (ostrel_exec_command(session(wtp), nullptr, "controllers wlan wifi%d %s", index, what) !=
        OSTREL_SUCCESS)
        capwap_log(CAPWAP_LOG_ERR, wtp, "Cannot run 'controllers wlan wifi%d %s'", index, what);
}

static void wlanif_new(capwap_wtp_t *wtp, int rowno, const void *copy)
{
    zemorel_t *rel = radio_relation(wtp, rowno, copy);
    if (!rel)
        capwap_log(CAPWAP_LOG_ERR, wtp, "Cannot insert 'confzemo'");
    void *stat = insert_row(T_WLANIF_STAT, nullptr);
    if (!stat) {
        capwap_log(CAPWAP_LOG_ERR, wtp, "Cannot insert 'wlc_wlan_if_stat'");
        wtp_config_schedule_sync(wtp);
        return;
    }
    capwap_row_setint(stat, "wlcWlanIfStatType", 2, 1, nullptr);
    capwap_row_setint(stat, "wlcWlanIfStatIndex", copy_int(T_WLANIF, copy, "wlcWlanIfIndex"), 1,
                      nullptr);
    char text[64], safe[128];
    uint8_t mac[6];
    if (rel) {
        if (ostrel_get_monitor_str(session(wtp), text, sizeof(text),
                                   "controllers wlan radios wifi%d mac-address", rel->index) !=
            OSTREL_SUCCESS)
            capwap_log(CAPWAP_LOG_ERR, wtp, "Cannot get 'mac-address'");
        else if (parse_mac(text, mac) != 0)
            capwap_log(CAPWAP_LOG_ERR, wtp, "Cannot format mac address '%s'",
                       capwap_log_safe(nullptr, text, static_cast<int>(strlen(text)), safe, sizeof(safe)));
        else
            capwap_row_setbytes(stat, "wlcWlanIfStatAddress", mac, 6, 1, nullptr);
    }
    mib_release(stat, -1);
    wtp_config_schedule_sync(wtp);
}

static void wlanif_changed(capwap_wtp_t *wtp, int rowno, uint32_t events, const void *copy)
{
    zemorel_t *rel = capwap_zemorel_find(wtp, T_WLANIF, rowno);
    if (!rel) {
        capwap_log(CAPWAP_LOG_DEBUG, wtp, "Cannot get confzemo from table '%d' row '%d'", T_WLANIF,
                   rowno);
        return;
    }
    int64_t prof = copy_int(T_WLANIF, copy, "wlcWlanIfProfIndex");
    void *profile = capwap_mib_find_row(T_WLANIF_PROFILE, "wlcWlanIfProfileIndex", prof, nullptr);
    if (!profile) {
        capwap_log(CAPWAP_LOG_DEBUG, wtp, "Cannot find wlcWlanIfProfileIndex='%d'", static_cast<int>(prof));
        return;
    }
    int64_t type = 0;
    capwap_row_getint(profile, "wlcWlanIfProfileType", &type);
    mib_release(profile, 0);
    if (type == 3) {
        capwap_log(CAPWAP_LOG_INFO, wtp, "Triggering neighbor scan for wifi%d", rel->index);
        run_radio_command(wtp, rel->index, "start-scan");
        return;
    }
    uint32_t channel_bit = ev("wlcWlanIfChannel"), auto_bit = ev("wlcWlanIfAutoSelectedChannel");
    int64_t channel = copy_int(T_WLANIF, copy, "wlcWlanIfChannel");
    int64_t auto_channel = copy_int(T_WLANIF, copy, "wlcWlanIfAutoSelectedChannel");
    if ((events & channel_bit) && (events & auto_bit) && channel == -1 && auto_channel == 0) {
        capwap_log(CAPWAP_LOG_INFO, wtp, "Triggering channel reallocation for wifi%d", rel->index);
        run_radio_command(wtp, rel->index, "channel-reallocation");
    } else if (events & channel_bit) {
        int current = 0;
        if (ostrel_get_monitor_int(session(wtp), &current, "controllers wlan radios wifi%d channel",
                                   rel->index) != OSTREL_SUCCESS)
            capwap_log(CAPWAP_LOG_ERR, wtp, "Cannot get wifi%d current channel", rel->index);
        else if (current != (channel < 0 ? 0 : channel))
            wtp_config_schedule_sync(wtp);
    }
    if (events & (ev("wlcWlanIfTxPower") | ev("wlcWlanIfType")))
        wtp_config_schedule_sync(wtp);
}

static void wlanif_trap(capwap_wtp_t *wtp, int rowno, int events, const void *copy)
{
    uint32_t e = static_cast<uint32_t>(events);
    if ((e & ev("wlcWlanIfType")) && copy_int(T_WLANIF, copy, "wlcWlanIfType") == 32) {
        delete_row(T_WLANIF, rowno);
    } else if (events == -1) {
        wlanif_new(wtp, rowno, copy);
    } else if (events == 0) {
        if (!capwap_zemorel_find(wtp, T_WLANIF, rowno) || !capwap_zemorel_remove(wtp, T_WLANIF, rowno))
            capwap_log(CAPWAP_LOG_ERR, wtp, "Cannot remove 'confzemo'");
        int64_t index = copy_int(T_WLANIF, copy, "wlcWlanIfIndex");
        if (delete_matching(T_WLANIF_STAT, "wlcWlanIfStatIndex", index) != 0)
            capwap_log(CAPWAP_LOG_DEBUG, wtp, "Cannot find wlcWlanIfStatIndex='%d'", static_cast<int>(index));
        wtp_config_schedule_sync(wtp);
    } else {
        wlanif_changed(wtp, rowno, e, copy);
    }
}

static void vss_trap(capwap_wtp_t *wtp, int rowno, int events, const void *copy)
{
    uint32_t e = static_cast<uint32_t>(events);
    int64_t index = copy_int(T_VSS, copy, "wlcVSSIndex");
    if ((e & ev("wlcVSSAdminStatus")) && copy_int(T_VSS, copy, "wlcVSSAdminStatus") == 32) {
        delete_row(T_VSS, rowno);
    } else if (events == -1) {
        if (!interface_relation(wtp, rowno))
            capwap_log(CAPWAP_LOG_ERR, wtp, "Cannot insert 'confzemo'");
        void *stat = insert_row(T_VSS_STAT, nullptr);
        if (!stat) {
            capwap_log(CAPWAP_LOG_ERR, wtp, "Cannot insert 'wlc_vss_stat'");
        } else {
            capwap_row_setint(stat, "wlcVSSStatVSSIndex", index, 1, nullptr);
            mib_release(stat, -1);
            capwap_log(CAPWAP_LOG_DEBUG, wtp, "wlcVSSStatVSSIndex='%d' created", static_cast<int>(index));
        }
        wtp_config_schedule_sync(wtp);
    } else if (events == 0) {
        if (!capwap_zemorel_find(wtp, T_VSS, rowno) || !capwap_zemorel_remove(wtp, T_VSS, rowno))
            capwap_log(CAPWAP_LOG_ERR, wtp, "Cannot remove 'confzemo'");
        if (delete_matching(T_VSS_STAT, "wlcVSSStatVSSIndex", index) != 0)
            capwap_log(CAPWAP_LOG_DEBUG, wtp, "Cannot find wlcVSSStatVSSIndex='%d'", static_cast<int>(index));
        else
            capwap_log(CAPWAP_LOG_DEBUG, wtp, "wlcVSSStatVSSIndex='%d' deleted", static_cast<int>(index));
        wtp_config_schedule_sync(wtp);
    }
}

static void maintenance_trap(capwap_wtp_t *wtp, int rowno, int events)
{
    if (!(static_cast<uint32_t>(events) & ev("wlcWTPMaintenanceState")))
        return;
    void *row = nullptr;
    int len = 0;
    if (mib_get(T_MAINTENANCE, rowno, 0, &row, &len) != 0 || !row)
        return;
    int64_t state = 0, command = 0;
    capwap_row_getint(row, "wlcWTPMaintenanceState", &state);
    capwap_row_getint(row, "wlcWTPMaintenanceCommand", &command);
    if (state == 2 && command == 2) {
        if (wtp->wtpw->flags & WTPW_UPDATE_RUNNING) {
            capwap_log(CAPWAP_LOG_WARNING, wtp, "Update already running");
        } else if (wtp_firmware_update(row) != 0) {
            /* Never "running" for an update that did not start. */
            capwap_row_setint(row, "wlcWTPMaintenanceState", 5, 1, nullptr);
            capwap_send_row(wtp, T_MAINTENANCE, rowno, 4, 1);
        }
    } else if (state == 32) {
        mib_delete(row);
    }
    mib_release(row, 0);
}

/* The handler rules of the subscribed tables. */
enum trap_action {
    DELETE_ELSE_SCHEDULE, /* the column at the value deletes; else schedule */
    DELETE_ELSE_NOTHING,
    DELETE_THEN_SCHEDULE, /* schedule in every case */
    SCHEDULE_ON_BIT,      /* schedule when the column's bit changed */
    SCHEDULE,
    WLAN_PROFILE,
    WLAN_INTERFACE,
    WLAN_SERVICE,
    MAINTENANCE,
};

static const struct trap_rule {
    int table;
    const char *column;
    int value;
    trap_action action;
} trap_rules[CAPWAP_NTRAPS] = {
    {T_AC, "wlcACLedMode", 0, SCHEDULE_ON_BIT},
    {T_SEC_PROFILE, "wlcSecProfileAdminStatus", 32, DELETE_ELSE_SCHEDULE},
    {T_RADIUS, "wlcRadiusSrvProfileState", 32, DELETE_ELSE_SCHEDULE},
    {T_EAPOL, "wlcAuthEapolProfileAdminStatus", 32, DELETE_ELSE_SCHEDULE},
    {T_GLOBAL_PROFILE, "wlcWTPGlobalProfileAdminStatus", 32, DELETE_ELSE_SCHEDULE},
    {T_LOGHOST, "wlcLogHostProfileLevel", 32, DELETE_ELSE_SCHEDULE},
    {T_LOCAL_SERVICES, "wlcLocalServicesProfileAdminStatus", 32, DELETE_ELSE_SCHEDULE},
    {T_WLANIF, nullptr, 0, WLAN_INTERFACE},
    {T_WLANIF_PROFILE, "wlcWlanIfProfileType", 32, WLAN_PROFILE},
    {T_CLIENT_PROFILE, "wlcClientProfileAdminStatus", 32, DELETE_ELSE_NOTHING},
    {T_VSS, nullptr, 0, WLAN_SERVICE},
    {T_VSS_PROFILE, "wlcVSSProfileAdminStatus", 32, DELETE_THEN_SCHEDULE},
    {T_VSS_PROFILE_EXT, nullptr, 0, SCHEDULE},
    {T_ACL, "wlcACLProfileAdminStatus", 32, DELETE_ELSE_SCHEDULE},
    {T_MAINTENANCE, nullptr, 0, MAINTENANCE},
    {T_STATIC_BLACKLIST, "wlcStaticBlacklistProfileRowStatus", 6, DELETE_ELSE_SCHEDULE},
    {T_VSS_AUTH, "wlcVSSAuthProfileRowStatus", 6, DELETE_ELSE_SCHEDULE},
    {T_DYNAMIC_BLACKLIST, "wlcDynamicBlacklistProfileRowStatus", 6, DELETE_ELSE_SCHEDULE},
    {T_RATE_CONTROL, "wlcRateControlRowStatus", 6, DELETE_ELSE_SCHEDULE},
};

extern "C" void capwap_wtp_trap(void *, int table, int rowno, int events, void *copy)
{
    capwap_wtp_t *wtp = cglob->wtp;
    if (!wtp)
        return;
    const trap_rule *rule = nullptr;
    for (const trap_rule &r : trap_rules)
        if (r.table == table)
            rule = &r;
    if (!rule)
        return;
    uint32_t e = static_cast<uint32_t>(events);
    bool hit = rule->column && (e & ev(rule->column)) && copy_int(table, copy, rule->column) == rule->value;
    switch (rule->action) {
    case DELETE_ELSE_SCHEDULE:
        if (hit)
            delete_row(table, rowno);
        else
            wtp_config_schedule_sync(wtp);
        break;
    case DELETE_ELSE_NOTHING:
        if (hit)
            delete_row(table, rowno);
        break;
    case DELETE_THEN_SCHEDULE:
        if (hit)
            delete_row(table, rowno);
        wtp_config_schedule_sync(wtp);
        break;
    case SCHEDULE_ON_BIT:
        if (e & ev(rule->column))
            wtp_config_schedule_sync(wtp);
        break;
    case SCHEDULE:
        wtp_config_schedule_sync(wtp);
        break;
    case WLAN_PROFILE:
        if (hit)
            delete_row(table, rowno);
        else if (copy_int(table, copy, "wlcWlanIfProfileType") != 3 &&
                 !(copy_int(table, copy, "wlcWlanIfProfileBand") == 4 &&
                   copy_int(table, copy, "wlcWlanIfProfileMode") == 13))
            wtp_config_schedule_sync(wtp);
        break;
    case WLAN_INTERFACE:
        wlanif_trap(wtp, rowno, events, copy);
        break;
    case WLAN_SERVICE:
        vss_trap(wtp, rowno, events, copy);
        break;
    case MAINTENANCE:
        maintenance_trap(wtp, rowno, events);
        break;
    }
}

extern "C" int capwap_wtp_subscribe(capwap_glob_t *g)
{
    g->ntrap_fds = 0;
    for (const trap_rule &r : trap_rules) {
        int fd = mib_deftrap(r.table, -1, capwap_wtp_trap, g);
        if (fd >= 0)
            g->trap_fds[g->ntrap_fds++] = fd;
    }
    return g->ntrap_fds == CAPWAP_NTRAPS ? 0 : -1;
}

/* ---- reset ------------------------------------------------------------------ */

static int rebooted;

extern "C" int capwap_wtp_reset(const char *reason)
{
    capwap_wtp_t *wtp = cglob->wtp;
    if (wtp && (wtp->wtpw->flags & WTPW_UPDATE_RUNNING)) {
        capwap_log(CAPWAP_LOG_WARNING, wtp, "Ignoring RESET cause update process is currently running!");
        wtp->wtpw->flags |= WTPW_DO_RESET;
        return -1;
    }
    /* The device goes down with the first request; more would only repeat
     * it (the state machine's general rules still act in RESET). */
    if (rebooted) {
        capwap_log(CAPWAP_LOG_DEBUG, wtp, "Reset already requested, ignoring reason '%s'", reason);
        return 0;
    }
    rebooted = 1;
    capwap_log(CAPWAP_LOG_INFO, wtp, "Resetting the system because reason '%s'!", reason);
    char *argv[] = {const_cast<char *>(REBOOT_SCRIPT), const_cast<char *>("--action"),
                    const_cast<char *>("reboot"),      const_cast<char *>("--now"),
                    const_cast<char *>("--reason"),    const_cast<char *>(reason),
                    nullptr};
    int status = capwap_os_spawn(argv);
    if (status != 0) {
        /* The device stays up: a later request must be able to try again. */
        capwap_log(CAPWAP_LOG_ERR, wtp, "The reboot script failed (%d), reset not done", status);
        rebooted = 0;
        return -1;
    }
    return 0;
}

/* ---- firmware update ------------------------------------------------------------ */

/* The URL for a log line: without user information, control characters
 * escaped. The authority follows the scheme's colon with or without "//"
 * ("tftp:user:pw@host/file" is taken too) and ends at the first '/'. */
static const char *url_for_log(const char *url, char *out, int size)
{
    std::string shown(url);
    size_t colon = shown.find(':');
    if (colon != std::string::npos) {
        size_t host = colon + 1;
        if (shown.compare(host, 2, "//") == 0)
            host += 2;
        size_t end = shown.find('/', host);
        size_t at = shown.rfind('@', end == std::string::npos ? std::string::npos : end);
        if (at != std::string::npos && at >= host && (end == std::string::npos || at < end))
            shown.erase(host, at + 1 - host);
    }
    return capwap_log_safe(nullptr, shown.data(), static_cast<int>(shown.size()), out, size);
}

/* A URL that the script could take for an option or split into words. */
static bool url_refused(const char *url)
{
    if (url[0] == '-')
        return true;
    for (const char *p = url; *p; p++) {
        unsigned char c = static_cast<unsigned char>(*p);
        if (c <= ' ' || c == 127)
            return true;
    }
    return false;
}

extern "C" int wtp_firmware_update(void *row)
{
    capwap_wtp_t *wtp = cglob->wtp;
    if (!wtp || !row)
        return -1;
    char url[1024], shown[512];
    int n = capwap_row_getstr(row, "wlcWTPMaintenanceURL", url, sizeof(url));
    if (n < 0) {
        capwap_log(CAPWAP_LOG_ERR, wtp, "Cannot read 'URL'");
        return -1;
    }
    if (n == 0) {
        capwap_log(CAPWAP_LOG_ERR, wtp, "The 'URL' is empty");
        return -1;
    }
    if (n > 255) {
        capwap_log(CAPWAP_LOG_ERR, wtp, "The 'URL' too big");
        return -1;
    }
    capwap_log(CAPWAP_LOG_DEBUG, wtp, "Update URL is '%s'", url_for_log(url, shown, sizeof(shown)));
    if (url_refused(url)) {
        capwap_log(CAPWAP_LOG_ERR, wtp, "Refusing the update URL '%s'", url_for_log(url, shown, sizeof(shown)));
        return -1;
    }
    if (strncmp(url, "tftp:", 5) == 0 && strncmp(url + 5, "//", 2) != 0) {
        if (n + 2 > 255) {
            capwap_log(CAPWAP_LOG_ERR, wtp, "Not enough buffer to process 'URL'");
            return -1;
        }
        memmove(url + 7, url + 5, static_cast<size_t>(n - 5 + 1));
        memcpy(url + 5, "//", 2);
        capwap_log(CAPWAP_LOG_DEBUG, wtp, "New URL is '%s'", url_for_log(url, shown, sizeof(shown)));
    } else if (strcmp(url, "http:") == 0) {
        snprintf(url, sizeof(url), "%s", "default-url");
    }
    char *argv[] = {const_cast<char *>(SUDO), const_cast<char *>(IMAGE_SCRIPT),
                    const_cast<char *>("add-image"), const_cast<char *>("force"), url, nullptr};
    int pid = capwap_os_spawn_nowait(argv);
    if (pid < 0) {
        capwap_log(CAPWAP_LOG_ERR, wtp, "Can't spawn update process");
        return -1;
    }
    capwap_log(CAPWAP_LOG_INFO, wtp, "Update of system software started (%d)!", pid);
    wtp->wtpw->flags |= WTPW_UPDATE_RUNNING;
    wtp->wtpw->update_pid = pid;
    capwap_row_setint(row, "wlcWTPMaintenanceState", 3, 1, nullptr);
    capwap_send_row(wtp, T_MAINTENANCE, mib_rowno(row), 4, 1);
    return 0;
}

extern "C" void wtp_update_finished(int pid, int status)
{
    capwap_wtp_t *wtp = cglob->wtp;
    int code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    const char *text = code == 0 ? "OK" : code == 9 ? "CANCELED (same image)" : "ERROR";
    if (code == 127)
        capwap_log(CAPWAP_LOG_INFO, wtp, "Script ended with status code %d", code);
    capwap_log(CAPWAP_LOG_DEBUG, wtp, "Process %d finished system updated with status %s (%d)", pid,
               text, code);
    if (!wtp)
        return;
    wtp->wtpw->flags &= static_cast<uint8_t>(~WTPW_UPDATE_RUNNING);
    void *row = nullptr;
    int rowno = 0, len = 0;
    while (mib_getnext(T_MAINTENANCE, &rowno, 0, &row, &len, 0) == 0 && row) {
        int64_t state = 0, command = 0;
        capwap_row_getint(row, "wlcWTPMaintenanceState", &state);
        capwap_row_getint(row, "wlcWTPMaintenanceCommand", &command);
        if (state == 3 && command == 2) {
            capwap_row_setint(row, "wlcWTPMaintenanceState", code == 0 ? 7 : code == 9 ? 6 : 5, 1,
                              nullptr);
            mib_release(row, 0);
            capwap_send_row(wtp, T_MAINTENANCE, rowno, 4, 1);
            break;
        }
    }
    if ((cglob->flags & CAPWAP_GLOB_WTP_UP) && (wtp->wtpw->flags & WTPW_DO_RESET)) {
        capwap_log_reset(CAPWAP_LOG_DEBUG, wtp, "Delayed reset on finished firmware update");
        wtp->wtpw->flags &= static_cast<uint8_t>(~WTPW_DO_RESET);
        capwap_wtp_reset("6");
    }
}
