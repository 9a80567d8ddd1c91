/*
 * capwap_wtp.cc - the WTP context's life: its creation with the static,
 * WTP and radio hardware rows, the configuration thread and the event
 * socket, and its removal. The reactions to changed table rows are in
 * capwap_wtp_traps, the device reset and the firmware update in
 * capwap_wtp_maintenance.
 */
#include "capwap.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "mibdrv.h"
#include "ostrel.h"

/* Shadow table numbers of the rows this module handles. */
enum {
    T_BASE = 161,
    T_AC = 177,
    T_WTP_INFO = 262,
    T_WLAN_HW = 263,
    T_RATE_CONTROL = 280,
    T_WTP_STAT = 282,
};

static ostrel_t *session(capwap_wtp_t *wtp)
{
    return static_cast<ostrel_t *>(wtp->ostrel);
}

/* Row 0 of a static table, inserted with its defaults when absent; held. */
static void *static_row(int table, int length, const char *failure)
{
    // A row that already exists keeps its values, and defaults are set only on a fresh insert, so
    // settings in the static tables outlast a removal and new creation of the WTP. The failure is
    // logged without a context, as none exists yet at this point.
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
    // The position in this list is the column value: "etsi" gives 1 and "universal" gives 5, while
    // 0 means unreadable or unknown. radio_record_v2 sends the value on, so the order must stay.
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
    // The position of a path decides its bit, so count may be 8 at most and entries must not be
    // reordered. A radio with modes 802.11a, 802.11n and 802.11ac sets bits 0, 3 and 4, which
    // gives 0x19.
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
    // The test happens before the decrement, so the unsigned index works down to 0 without
    // wrapping: three children are visited as 2, 1, 0, and no children end the loop at once.
    for (uint32_t i = n; i-- > 0;) {
        cnode *step = nullptr;
        if (cnode_get_child_by_idx(tx, &step, i) != OSTREL_SUCCESS || !step)
            continue;
        // The value is turned into a number before the node is freed. Text that does not start
        // with a number counts as 0.
        unsigned v = static_cast<unsigned>(strtoul(cnode_get_val(step), nullptr, 10));
        cnode_free(step, 0);
        // The comma is part of the item and so counts towards the limit. With two-digit values the
        // first takes two characters and the others three, so 21 steps fill 62 characters and the
        // next would not fit.
        std::string item = (steps.empty() ? "" : ",") + std::to_string(2 * v);
        // Once a step has been left out, all lower ones are too, even if a shorter number would
        // still fit. The kept list is thus an unbroken run from the top. Its 63 characters also
        // fit the 64-byte field of the radio records with their NUL.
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

// The power steps are read before the row is inserted, so a radio without "caps tx-power" gets no
// row at all instead of a half-filled one. Failures here are only logged; the caller is not told
// about them.
static void hardware_row(capwap_wtp_t *wtp, cnode *radio, int index, int domain)
{
    cnode *tx = nullptr;
    if (cnode_get_child(radio, &tx, "caps tx-power") != OSTREL_SUCCESS || !tx) {
        capwap_log(CAPWAP_LOG_DEBUG, wtp, "Cannot get controller wifi%d caps tx-power", index);
        return;
    }
    std::string steps = power_steps(wtp, tx, index);
    cnode_free(tx, 0);
    void *row = capwap_mib_insert_row(T_WLAN_HW, nullptr);
    if (!row) {
        capwap_log(CAPWAP_LOG_ERR, wtp, "Cannot insert row in table 'wlcWlanHW'");
        return;
    }
    static const char *const bands[] = {"bands 2.4GHz", "bands 5GHz"};
    static const char *const modes[] = {"modes 802.11a", "modes 802.11b", "modes 802.11g",
                                        "modes 802.11n", "modes 802.11ac", "modes 802.11ax"};
    static const char *const widths[] = {"bandwidths 20MHz", "bandwidths 40MHz",
                                         "bandwidths 80MHz"};
    // The lists give 2, 6 and 3 bits, which match the masks 3, 0x3f and 7 used when the radio
    // records are built. A longer list needs wider masks there, or its new bits will not be sent.
    uint8_t band_bits = caps_bits(radio, bands, 2);
    uint8_t mode_bits = caps_bits(radio, modes, 6);
    uint8_t width_bits = caps_bits(radio, widths, 3);
    int streams = 0;
    if (cnode_get_child_max(radio, &streams, "caps spatial-streams") != OSTREL_SUCCESS)
        streams = 0;
    capwap_row_setint(row, "wlcWlanHWIndex", index, 1, nullptr);
    // 11 is the length of the text without its NUL and must follow if the name changes. All radios
    // get the same name, so mirror_radio tells them apart by the other columns.
    capwap_row_setbytes(row, "wlcWlanHWName", "ATH10k/WLAN", 11, 1, nullptr);
    if (capwap_row_setbytes(row, "wlcWlanHWTxPowerSteps", steps.data(), static_cast<int>(steps.size()), 1,
                            nullptr) != 0)
        capwap_log(CAPWAP_LOG_ERR, wtp, "Cannot write 'wlcWlanHWTxPowerSteps' of wifi%d", index);
    capwap_row_setint(row, "wlcWlanHWRegDomain", domain, 1, nullptr);
    capwap_row_setbytes(row, "wlcWlanHWBands", &band_bits, 1, 1, nullptr);
    capwap_row_setbytes(row, "wlcWlanHWSkipModes", &band_bits, 1, 1, nullptr);
    capwap_row_setbytes(row, "wlcWlanHWModes", &mode_bits, 1, 1, nullptr);
    capwap_row_setbytes(row, "wlcWlanHWSupportedBandwidth", &width_bits, 1, 1, nullptr);
    // One maximum serves both directions, cut to the four bits that mirror_radio compares; it is 0
    // when the radio reports no stream count.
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
    // The domain belongs to the whole device, so it is read once and passed to each radio.
    int domain = regulatory_domain(wtp);
    // This counts nodes and not rows made. A node that cannot be read, or one without power data,
    // still counts, and the index of a radio remains its position among the nodes.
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
    // The child node is freed before the tree it was taken from.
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
    // The address goes straight into wtp->mac, and both steps end in one flag so that the node is
    // freed in a single place before either exit. The text is parsed only if it was read.
    int ok = cnode_get_child_str(info, mac, sizeof(mac), "hardware base-mac") == OSTREL_SUCCESS &&
             capwap_parse_mac(mac, wtp->mac) == 0;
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
    // Each row is stored in the context as soon as it exists, so when a later step fails wtp_free
    // finds it and deletes it.
    wtp->mib_stat = capwap_mib_insert_row(T_WTP_STAT, &rowno);
    if (!wtp->mib_stat) {
        capwap_log(CAPWAP_LOG_ERR, wtp, "could not insert WTP Stat entry!");
        return -1;
    }
    void *row = capwap_mib_insert_row(T_WTP_INFO, &rowno);
    if (!row) {
        capwap_log(CAPWAP_LOG_ERR, wtp, "could not insert WTP Info entry!");
        return -1;
    }
    wtp->mib_info = row;
    capwap_row_setint(row, "wlcWTPInfoInetAddressType", 1, 1, nullptr);
    // The uptime is cut to whole seconds: 90500 milliseconds give 90.
    capwap_row_setint(row, "wlcWTPInfoConnectTime", capwap_uptime_in_millis() / 1000, 1, nullptr);
    // spec_radios reads this column to know how many fixed-size records to expect, and
    // capwap_wtp_init accepts exactly this number of radios.
    capwap_row_setint(row, "wlcWTPInfoNoRadios", 2, 1, nullptr);
    capwap_row_setint(row, "wlcWTPInfoLastSeen", 0, 1, nullptr);
    capwap_row_setint(row, "wlcWTPInfoState", 1, 1, nullptr);
    capwap_row_setbytes(row, "wlcWTPInfoMacAddress", wtp->mac, 6, 1, nullptr);
    return 0;
}

/* Frees the context and what it holds (thread, session, rows, lists). */
static void wtp_free(capwap_glob_t *g, capwap_wtp_t *wtp)
{
    // Also serves contexts that were only partly set up: calloc left the members at zero, so rows
    // and the session are tested before they are given back. A null context ends here, before
    // anything in g is touched.
    if (!wtp)
        return;
    capwap_wtp_lists_clear(wtp);
    // The row is deleted while it is still held and released afterwards, since the delete needs
    // the pointer.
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
    // The test asks for a definite "does not exist"; any other result, including an error, leaves
    // the control state alone. It needs the session and therefore has to come before ostrel_free.
    if (wtp->ostrel && ostrel_exists_config(session(wtp), "service wtp") == OSTREL_RESULT_FALSE)
        wtp_control_drop(wtp);
    if (wtp->ostrel)
        ostrel_free(session(wtp));
    // The key is wiped before the memory is given back, so it does not linger in the heap. wtpw
    // has to be freed before the context that points to it.
    capwap_wipe(wtp->session_key, sizeof(wtp->session_key));
    free(wtp->wtpw);
    free(wtp);
}

extern "C" int capwap_wtp_init(void)
{
    capwap_glob_t *g = cglob;
    capwap_wtp_t *wtp = nullptr;
    // There is one context per process. Creating a second without capwap_wtp_remove is a
    // programming error that ends the process, whereas ordinary failures return -1.
    if (g->wtp) {
        fprintf(stderr, "Assertion failed! %s:%s %s:%d\n", "cglob->wtp == NULL", "capwap_wtp_init",
                "wlan/controller/capwap_wtp", __LINE__);
        abort();
    }
    void *base = static_row(T_BASE, 24,
                            "Unable to insert static table M2S(MIBcapwapBaseParametersSTATICTable)");
    void *ac = static_row(T_AC, 36, "Unable to insert static table M2S(MIBwlcACSTATICTable)");
    if (!base || !ac) {
        // Nothing else has been set up yet, so releasing whichever row was obtained is enough and
        // the fail path is not needed.
        if (base)
            mib_release(base, 0);
        if (ac)
            mib_release(ac, 0);
        return -1;
    }
    // Rows of an earlier run are cleared before new ones are inserted, so this must come before
    // wtp_rows and hardware_rows. The ranges include 262 and 263, which are filled again below;
    // 161 and 177 lie outside them, so the two static rows just obtained survive.
    for (int t = 245; t <= 261; t++)
        capwap_mib_delete_rows(t);
    capwap_mib_delete_rows(T_RATE_CONTROL);
    for (int t = 262; t <= 277; t++)
        capwap_mib_delete_rows(t);
    g->mib_base = base;
    g->mib_ac = ac;

    g->flags |= CAPWAP_GLOB_WTP_UP;
    // Declared before the first goto, as C++ does not allow a jump past an initialised variable
    // into its scope. The session pointer further down has a block of its own for the same reason.
    int radios = 0;
    wtp = static_cast<capwap_wtp_t *>(calloc(1, sizeof(*wtp)));
    if (wtp)
        wtp->wtpw = static_cast<capwap_wtpw_t *>(calloc(1, sizeof(capwap_wtpw_t)));
    if (!wtp || !wtp->wtpw) {
        fprintf(stderr, "%s - out of memory!\n", "capwap_wtp_init");
        goto fail;
    }
    // calloc left the level at 0, so it is set before the first message logged with this context.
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
        // Stored at once so that the fail path frees the session; the reads of the MAC address and
        // the radios go through it.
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
    // The address must be known before wtp_rows, which copies it into the info row.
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
    // Exactly two radio nodes are accepted: -1 from a failed read, and also 0, 1 or 3 nodes, lead
    // to the failure path.
    if (radios == 2) {
        capwap_log(CAPWAP_LOG_INFO, wtp, "WTP initialized");
        return 0;
    }
    capwap_log(CAPWAP_LOG_ERR, wtp, "Cannot init radio features");

// Every failure after the allocation step begins ends here, whatever has been set up so far.
// g->wtp is cleared last, which lets a later attempt pass the check at the top. Hardware rows
// already inserted stay in their table until that attempt clears it.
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
    // Removing a context that does not exist counts as success, so the call can be repeated.
    if (!g->wtp)
        return 0;
    // The descriptors are closed before the context is freed, in the same order as on the failure
    // path of capwap_wtp_init.
    capwap_os_close_fds(g);
    wtp_free(g, g->wtp);
    g->wtp = nullptr;
    g->flags &= ~static_cast<uint32_t>(CAPWAP_GLOB_WTP_UP);
    return 0;
}
