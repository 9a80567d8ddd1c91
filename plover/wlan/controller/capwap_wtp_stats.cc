/*
 * capwap_wtp_stats.cc - the statistics the controller sees: the monitoring
 * tree (written by the radio monitor and the platform) copied into the
 * device, radio, interface, station and neighbour statistics rows, and every
 * updated row queued for the controller. This file holds the round and
 * the device, radio and interface rows; stations and neighbours have files
 * of their own (capwap_stats_station, capwap_stats_neighbor), and
 * capwap_stats.h says what they share.
 */
#include "capwap_stats.h"

#include <arpa/inet.h>
#ifdef __GLIBC__
#include <malloc.h>
#endif
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

using namespace capwap_stats;

namespace {

/* ---- device ---------------------------------------------------------------------- */

struct link_entry {
    // Compared for equality with the "speed" leaf of eth0; there is no rounding to the nearest
    // entry.
    int speed;
    bool half;
    // Goes into wlcWTPStatPortLinkStatus. The value 1 is missing from the table because
    // stats_device uses it for a port that is not up.
    int status;
};

const link_entry link_table[] = {
    {10, true, 2},   {10, false, 3},   {100, true, 4},  {100, false, 5},
    {1000, true, 6}, {1000, false, 7}, {2500, true, 8}, {2500, false, 9},
};

// A pair that is not listed gives 9, the same as 2500 full duplex. That covers speed 0 too, which
// is what stats_device passes when eth0 has no "duplex" node.
int link_status(int speed, bool half)
{
    for (const link_entry &e : link_table)
        if (e.speed == speed && e.half == half)
            return e.status;
    return 9;
}

// The row belongs to wtp and is filled in place. It is queued only at the very end, so an early
// return keeps the values set so far in the row but sends nothing for this round.
void stats_device(capwap_wtp_t *wtp)
{
    void *row = wtp->mib_stat;
    if (!row)
        return;
    // Index 0 means not filled in yet. It is taken once from the first wlcWlanIf row, and later
    // rounds skip this lookup.
    if (get(row, "wlcWTPStatWTPIndex", 0) == 0) {
        row_ref first;
        int len;
        if (mib_getnext(T_WLANIF, &first.rowno, 0, &first.row, &len, 0) != 0 || !first.row) {
            first.row = nullptr;
            capwap_log(CAPWAP_LOG_ERR, wtp, "No 'wlcWlanIf' row found");
            return;
        }
        set(row, "wlcWTPStatWTPIndex", get(first.row, "wlcWlanIfWTPIndex", 0));
    }
    tree_ref sys;
    // Success with a null node is treated like a failure, here and at the other tree lookups.
    if (ostrel_get_monitor(session(wtp), &sys.n, "system") != OSTREL_SUCCESS || !sys.n) {
        capwap_log(CAPWAP_LOG_ERR, wtp, "Cannot get 'system'");
        return;
    }
    int v;
    // A missing leaf is not an error: the field keeps its previous value and the rest goes on.
    if (leaf_int(sys.n, "status temperature", &v))
        set(row, "wlcWTPStatTemperature", v);
    // Keeps the low seven bits, so 42 stays 42 but 130 would be stored as 2.
    if (leaf_int(sys.n, "status cpu-1m", &v))
        set(row, "wlcWTPStatCPU", v & 0x7f);
    int64_t total, used;
    if (leaf_int64(sys.n, "info hardware memory", &total)) {
        // Scaled by 1024 in 64 bits and only then cut to the 32 bits of the field: 262144 becomes
        // 268435456.
        total *= 1024;
        set(row, "wlcWTPStatTotalMemory", static_cast<uint32_t>(total));
        if (leaf_int64(sys.n, "status memory-used", &used)) {
            // total is already scaled, so only the used part is multiplied. With 262144 in total
            // and 100000 used the result is 268435456 - 102400000 = 166035456. If more is reported
            // used than exists, 0 is stored instead of a huge wrapped number.
            int64_t free_mem = total - used * 1024;
            set(row, "wlcWTPStatFreeMemory", static_cast<uint32_t>(free_mem > 0 ? free_mem : 0));
        }
    }
    tree_ref eth;
    if (ostrel_get_monitor(session(wtp), &eth.n, "interfaces ethernet eth0") != OSTREL_SUCCESS ||
        !eth.n) {
        capwap_log(CAPWAP_LOG_ERR, wtp, "Cannot get 'eth0'");
        return;
    }
    // These defaults stand when the port reports no duplex; the speed is read only when it does.
    int speed = 0;
    bool half = false;
    if (exists(eth.n, "duplex")) {
        half = exists(eth.n, "duplex half");
        if (!half && !exists(eth.n, "duplex full")) {
            capwap_log(CAPWAP_LOG_ERR, wtp, "Unexpected value at 'eth0 duplex'");
            return;
        }
        if (!leaf_int(eth.n, "speed", &speed))
            return;
    }
    set(row, "wlcWTPStatPortLinkStatus", exists(eth.n, "status up") ? link_status(speed, half) : 1);
    dll_confmiblist_insert_last(wtp, T_WTP_STAT, mib_rowno(row), -1, 0, row);
}

/* ---- radios ---------------------------------------------------------------------- */

/* The other member of a channel's 40 MHz pair; 0 when it has none. */
int partner_channel(int channel)
{
    // Each pair is searched in both directions, so 36 gives 40 and 40 gives 36, while 6 or 165 is
    // in no pair and gives 0.
    static const int pairs[][2] = {{36, 40},   {44, 48},   {52, 56},   {60, 64},  {100, 104},
                                   {108, 112}, {116, 120}, {124, 128}, {132, 136}};
    for (const auto &p : pairs) {
        if (p[0] == channel)
            return p[1];
        if (p[1] == channel)
            return p[0];
    }
    return 0;
}

/* The 802.11ax modes and what a radio without 802.11ax runs instead. */
int mode_without_ax(int mode)
{
    // A mode that is not in the left column passes unchanged: 21 becomes 15, but 15 stays 15.
    static const int map[][2] = {{18, 7}, {19, 8}, {20, 10}, {21, 15}, {22, 16}, {23, 17}};
    for (const auto &m : map)
        if (m[0] == mode)
            return m[1];
    return mode;
}

void radio_channel(capwap_wtp_t *wtp, void *wlanif, int rowno, void *stat, cnode *radio)
{
    int channel;
    if (!leaf_int(radio, "channel", &channel))
        return;
    // The partner also decides the secondary channel setting below: channel 36 has partner 40
    // above it and gives 2, channel 40 has partner 36 below it and gives 1. A channel without a
    // partner has 0 here and so gives 1 as well.
    int partner = partner_channel(channel);
    set(stat, "wlcWlanIfStatChannel", channel);
    set(stat, "wlcWlanIfStatSecondaryChannel", partner);
    // The statistics row is up to date by now. Leaving here for an unchanged channel keeps the
    // interface row from being queued again in every round.
    if (channel == get(wlanif, "wlcWlanIfAutoSelectedChannel"))
        return;
    /* The controller learns the channel from the queued row; the caller
     * releases the row without events, so no handler runs for it. */
    set(wlanif, "wlcWlanIfAutoSelectedChannel", channel);
    set(wlanif, "wlcWlanIfAutoSecondaryChannel", partner >= channel ? 2 : 1);
    dll_confmiblist_insert_last(wtp, T_WLANIF, rowno, 0x2020, 1, wlanif);
}

} // namespace

/* ---- interface: radios ----------------------------------------------------------- */

extern "C" int wtp_stats_radio(capwap_wtp_t *wtp, void *wlanif, int rowno, struct cnode *radio)
{
    if (!wtp || !wlanif || !radio)
        return -1;
    // Both rows are looked up before anything is written, so a failed lookup leaves the statistics
    // row untouched.
    int64_t prof = get(wlanif, "wlcWlanIfProfIndex");
    row_ref profile, stat;
    if (!find_row(T_WLANIF_PROFILE, "wlcWlanIfProfileIndex", prof, &profile)) {
        capwap_log(CAPWAP_LOG_DEBUG, wtp, "Cannot find wlcWlanIfProfileIndex='%d'",
                   static_cast<int>(prof));
        return -1;
    }
    int64_t index = get(wlanif, "wlcWlanIfIndex");
    if (!find_row(T_WLANIF_STAT, "wlcWlanIfStatIndex", index, &stat)) {
        capwap_log(CAPWAP_LOG_DEBUG, wtp, "Cannot find wlcWlanIfStatIndex='%d'",
                   static_cast<int>(index));
        return -1;
    }
    char shown[64];
    capwap_log(CAPWAP_LOG_DEBUG, wtp, "Updating statistics %s",
               safe(cnode_get_val(radio), shown, sizeof(shown)));
    // A radio in "cac" counts as not operating, like one that is down. A status that matches none
    // of the three ends the update before the channel is handled and before the row is queued.
    if (exists(radio, "status up")) {
        set(stat.row, "wlcWlanIfStatOperState", 1);
    } else if (exists(radio, "status down") || exists(radio, "status cac")) {
        set(stat.row, "wlcWlanIfStatOperState", 2);
    } else {
        capwap_log(CAPWAP_LOG_ERR, wtp, "Unknown controller 'status'");
        return -1;
    }
    radio_channel(wtp, wlanif, rowno, stat.row, radio);
    set(stat.row, "wlcWlanIfStatBand", get(profile.row, "wlcWlanIfProfileBand"));
    set(stat.row, "wlcWlanIfStatFortyMHzOperation", get(profile.row, "wlcWlanIfProfileFortyMHzOperation"));
    set(stat.row, "wlcWlanIfStatShortGI", get(profile.row, "wlcWlanIfProfileShortGI"));
    set(stat.row, "wlcWlanIfStatGreenfield", get(profile.row, "wlcWlanIfProfileGreenfield"));
    // Values 3 and 4 are passed on and 1 and 2 are both reported as 2. With another value the
    // field keeps what it had.
    int64_t bw = get(profile.row, "wlcWlanIfProfileBandwidth");
    if (bw == 3 || bw == 4)
        set(stat.row, "wlcWlanIfStatBandwidth", bw);
    else if (bw == 1 || bw == 2)
        set(stat.row, "wlcWlanIfStatBandwidth", 2);
    copy(stat.row, "wlcWlanIfStatTxPackets", radio, "stats tx-data-frames");
    copy(stat.row, "wlcWlanIfStatTxBytes", radio, "stats tx-data-bytes");
    copy(stat.row, "wlcWlanIfStatRxPackets", radio, "stats rx-data-frames");
    copy(stat.row, "wlcWlanIfStatRxBytes", radio, "stats rx-data-bytes");
    copy(stat.row, "wlcWlanIfStatChannelUtil", radio, "stats channel-utilization-others", 7);
    copy(stat.row, "wlcWlanIfStatAssociated", radio, "associated-stations");
    copy(stat.row, "wlcWlanIfStatTxPower", radio, "tx-power");
    // The profile holds the configured mode, which may be an 802.11ax one the radio cannot run, so
    // the radio's capabilities decide whether it is mapped down.
    int64_t mode = get(profile.row, "wlcWlanIfProfileMode");
    if (!exists(radio, "caps modes 802.11ax"))
        mode = mode_without_ax(static_cast<int>(mode));
    set(stat.row, "wlcWlanIfStatMode", mode);
    // Queued last, when all fields of this round are in the row.
    queue(wtp, T_WLANIF_STAT, stat.row);
    return 0;
}

/* ---- interface: WLAN interfaces -------------------------------------------------- */

extern "C" int wtp_stats_interface(capwap_wtp_t *wtp, void *vss, struct cnode *iface)
{
    if (!wtp || !vss || !iface)
        return -1;
    char shown[64];
    capwap_log(CAPWAP_LOG_DEBUG, wtp, "Updating statistics %s",
               safe(cnode_get_val(iface), shown, sizeof(shown)));
    int64_t index = get(vss, "wlcVSSIndex");
    row_ref stat;
    if (!find_row(T_VSS_STAT, "wlcVSSStatVSSIndex", index, &stat)) {
        capwap_log(CAPWAP_LOG_ERR, wtp, "Cannot find wlcVSSStatVSSIndex='%d'", static_cast<int>(index));
        return -1;
    }
    char text[64] = "";
    // An unreadable status counts as not up and gives 2, whereas wtp_stats_radio gives up on a
    // status it does not know. The comparison runs only after a successful read.
    bool up = cnode_get_child_str(iface, text, sizeof(text), "status") == OSTREL_SUCCESS &&
              strcmp(text, "up") == 0;
    set(stat.row, "wlcVSSStatOperState", up ? 1 : 2);
    // A missing or malformed address is not fatal: the BSSID keeps its old value and the counters
    // are still copied and queued.
    if (cnode_get_child_str(iface, text, sizeof(text), "mac-address") != OSTREL_SUCCESS) {
        capwap_log(CAPWAP_LOG_ERR, wtp, "Cannot get 'mac-address'");
    } else {
        uint8_t mac[6];
        if (mac_parse_logged(wtp, text, mac))
            set_bytes(stat.row, "wlcVSSStatBSSID", mac, 6);
    }
    copy(stat.row, "wlcVSSStatBytesTx", iface, "stats tx-data-bytes");
    copy(stat.row, "wlcVSSStatBytesRx", iface, "stats rx-data-bytes");
    copy(stat.row, "wlcVSSStatCurrent", iface, "associated-stations");
    queue(wtp, T_VSS_STAT, stat.row);
    return 0;
}

/* ---- the whole synchronisation --------------------------------------------------- */

namespace {

/* Calls fn(row, rowno, node) for every row of table with a relation and
 * its node prefix<index> below parent; what is missing is logged. */
template <typename F>
void for_each_related(capwap_wtp_t *wtp, int table, cnode *parent, const char *prefix,
                      const char *missing, F fn)
{
    // Null starts the walk at the first row. The pointer is then handed back to mib_getnext on
    // each turn, so the body must leave it as it is.
    void *row = nullptr;
    int rowno, len;
    while (mib_getnext(table, &rowno, 0, &row, &len, 0) == 0 && row) {
        // The relation supplies the number in the node name: prefix "wifi" with index 0 looks for
        // "wifi0". The row number itself is not used for that. A row without a relation is
        // skipped, and the walk goes on to the next one.
        zemorel_t *z = capwap_zemorel_find(wtp, table, rowno);
        if (!z) {
            capwap_log(CAPWAP_LOG_DEBUG, wtp, "Cannot get confzemo from table '%d' row '%d'", table,
                       rowno);
            continue;
        }
        // Declared inside the loop so that each turn has its own reference; fn must not keep the
        // node after it returns.
        node_ref node;
        if (cnode_get_child(parent, &node.n, "%s%d", prefix, z->index) != OSTREL_SUCCESS || !node.n) {
            capwap_log(CAPWAP_LOG_ERR, wtp, "Cannot get '%s %s%d'", missing, prefix, z->index);
            continue;
        }
        fn(row, rowno, node.n);
    }
}

void sync_radios(capwap_wtp_t *wtp, cnode *radios)
{
    // The result of wtp_stats_radio is dropped on purpose of the walk: a radio that fails has
    // logged its reason, and the remaining radios are still updated.
    for_each_related(wtp, T_WLANIF, radios, "wifi", "controller",
                     [wtp](void *row, int rowno, cnode *n) { wtp_stats_radio(wtp, row, rowno, n); });
}

void sync_interfaces(capwap_wtp_t *wtp, cnode *ifaces)
{
    for_each_related(wtp, T_VSS, ifaces, "wlan", "interface",
                     [wtp](void *row, int, cnode *n) { wtp_stats_interface(wtp, row, n); });
}

// Both trees are fetched before the first row is changed, so a failed fetch means no update at all
// and not half a round. Each tree serves two steps: radios for the radio and neighbour rows,
// interfaces for the interface and station rows.
void stats_round(capwap_wtp_t *wtp)
{
    capwap_log(CAPWAP_LOG_DEBUG, wtp, "Synchronizing statistics");
    struct timespec start, end;
    // The monotonic clock keeps the measured time right even if the wall clock is set during the
    // round.
    clock_gettime(CLOCK_MONOTONIC, &start);
    tree_ref radios, ifaces;
    if (ostrel_get_monitor(session(wtp), &radios.n, "controllers wlan radios") != OSTREL_SUCCESS ||
        !radios.n) {
        capwap_log(CAPWAP_LOG_ERR, wtp, "Cannot get 'controllers'");
        return;
    }
    if (ostrel_get_monitor(session(wtp), &ifaces.n, "interfaces wlan") != OSTREL_SUCCESS || !ifaces.n) {
        capwap_log(CAPWAP_LOG_ERR, wtp, "Cannot get 'interfaces'");
        return;
    }
    // Returns nothing, so a problem with the device row does not hold up the radios, interfaces,
    // stations and neighbours.
    stats_device(wtp);
    sync_radios(wtp, radios.n);
    sync_interfaces(wtp, ifaces.n);
    sync_stations(wtp, ifaces.n);
    sync_neighbors(wtp, radios.n);
    clock_gettime(CLOCK_MONOTONIC, &end);
    long sec = static_cast<long>(end.tv_sec - start.tv_sec);
    long nsec = end.tv_nsec - start.tv_nsec;
    // Borrows a second when the nanoseconds went backwards: from 10.9 s to 12.1 s gives 2 s and
    // -800000000 ns, which becomes 1 s and 200000000 ns, logged as 1.200000.
    if (nsec < 0) {
        sec--;
        nsec += 1000000000L;
    }
    capwap_log(CAPWAP_LOG_INFO, wtp, "statistics synchronized in %ld.%06ld seconds", sec, nsec / 1000);
}

} // namespace

// A round that is skipped is neither logged nor retried here. The state machine starts
// STATISTICS_TIMER before each call, so the next expiry is the next attempt.
extern "C" void wtp_stats_sync(capwap_wtp_t *wtp)
{
    if (!wtp || wtp_config_pending())
        return;
    // Only info states 5 to 8 inclusive get a round; a missing info row or an unreadable state
    // counts as outside that range.
    int64_t state = 0;
    if (!wtp->mib_info || capwap_row_getint(wtp->mib_info, "wlcWTPInfoState", &state) != 0 ||
        state < 5 || state > 8)
        return;
    // The round has to stay a function of its own: its tree references are destroyed when it
    // returns, and only after that can the trim below give their memory back.
    stats_round(wtp);
#ifdef __GLIBC__
    /* A round decodes the whole monitoring tree (thousands of nodes at a
     * few hundred stations) and frees it again, but what outlives the
     * round (rows, queued entries) is allocated among the tree's chunks,
     * so the C library keeps several megabytes that it never returns on
     * its own. The trees are gone here: hand their pages back. */
    malloc_trim(0);
#endif
}
