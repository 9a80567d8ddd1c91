/*
 * capwap_stats_station.cc - the stations the controller sees: one
 * wlcStationTable row per station of a WLAN interface, added, updated and
 * deleted from the monitoring tree's "interfaces wlan wlan<N> stations",
 * on the statistics round and on the monitor's station notices.
 *
 * An owe_transition VSS has two interfaces: wlan<N> carries its OWE
 * network and wlan<N+16> the open companion. A station of such a VSS
 * belongs to the VSS while either interface lists it.
 */
#include "capwap_stats.h"

#include <arpa/inet.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <unordered_set>
#include <vector>

namespace capwap_stats {
namespace {

/* An interface N of an owe_transition VSS has its open companion N + 16. */
constexpr int OWE_COMPANION = 16;
// The codes for "none" and OWE are what station_security records for a station of a transition
// VSS, depending on which of its two networks the station joined.
constexpr int SECURITY_NONE = 1;
constexpr int SECURITY_OWE = 7;
constexpr int SECURITY_OWE_TRANSITION = 8;

// Inserts a row with the station's keys only; its counters and address are filled by
// station_update on a later call. The new row number goes out through rowno_out, so that
// stations_of can enter it in the index.
int station_add(capwap_wtp_t *wtp, void *vss, cnode *node, int *rowno_out = nullptr)
{
    uint8_t mac[6];
    const char *name = cnode_get_val(node);
    // Checked before the insert, so that an unusable name leaves no row behind.
    if (!mac_parse_logged(wtp, name, mac))
        return -1;
    char shown[80];
    capwap_log(CAPWAP_LOG_INFO, wtp, "Adding station %s", safe(name, shown, sizeof(shown)));
    int rowno;
    void *row = nullptr;
    const mbf_table_t *t = mbf_gettable(T_STATION);
    if (!t || mib_insert(T_STATION, &rowno, &row, static_cast<int>(t->rowlen)) != 0 || !row) {
        capwap_log(CAPWAP_LOG_ERR, wtp, "Cannot insert 'wlc_station'");
        return -1;
    }
    // Defaults come first, as they would otherwise overwrite the values set below. The VSS index
    // and the MAC together are the key by which later rounds and notices find the row.
    mib_setdefaults(T_STATION, row);
    set(row, "wlcStationIndex", rowno);
    set(row, "wlcStationVSSIndex", get(vss, "wlcVSSIndex"));
    set(row, "wlcStationState", 5);
    set_bytes(row, "wlcStationAddress", mac, 6);
    mib_release(row, -1);
    if (rowno_out)
        *rowno_out = rowno;
    return 0;
}

// Sends the deletion while the row is still there and does not remove it; both paths that lead
// here call mib_delete afterwards.
int station_gone(capwap_wtp_t *wtp, void *row, int rowno)
{
    uint8_t m[6];
    if (!row_mac(row, "wlcStationAddress", m)) {
        capwap_log(CAPWAP_LOG_ERR, wtp, "Cannot get 'wlcStationAddress'");
        return -1;
    }
    capwap_log(CAPWAP_LOG_INFO, wtp, "Deleting station %02x:%02x:%02x:%02x:%02x:%02x", m[0], m[1],
               m[2], m[3], m[4], m[5]);
    return capwap_send_row(wtp, T_STATION, rowno, 0, 1);
}

// Normally copies the security of the VSS profile. A transition profile covers two networks, so
// there the station's own authentication suite decides: owe gives 7 and none gives 1. If the
// profile or suite is not found, the column keeps its former value.
void station_security(capwap_wtp_t *wtp, void *vss, cnode *node, void *row)
{
    int64_t prof = get(vss, "wlcVSSProfIndex");
    row_ref profile;
    if (!find_row(T_VSS_PROFILE, "wlcVSSProfileIndex", prof, &profile)) {
        capwap_log(CAPWAP_LOG_ERR, wtp, "Cannot find wlcVSSProfileTable with wlcVSSProfileIndex=%d",
                   static_cast<int>(prof));
        return;
    }
    int64_t security = get(profile.row, "wlcVSSProfileSecurity");
    if (security == SECURITY_OWE_TRANSITION) {
        if (exists(node, "security authentication-suite owe")) {
            security = SECURITY_OWE;
        } else if (exists(node, "security authentication-suite none")) {
            security = SECURITY_NONE;
        } else {
            char shown[80];
            capwap_log(CAPWAP_LOG_ERR, wtp, "Unexpected authentication-suite found at station '%s'",
                       safe(cnode_get_val(node), shown, sizeof(shown)));
            return;
        }
    }
    set(row, "wlcStationSecurity", security);
}

// Fills the row from the station's node and queues it. Leaves that cannot be read mostly leave
// their columns alone; the discard sums and the IP address have fallbacks instead.
void station_update(capwap_wtp_t *wtp, void *vss, cnode *node, void *row)
{
    char shown[80];
    capwap_log(CAPWAP_LOG_DEBUG, wtp, "Updating statistics station %s",
               safe(cnode_get_val(node), shown, sizeof(shown)));
    copy(row, "wlcStationBytesTx", node, "stats tx-data-bytes");
    copy(row, "wlcStationBytesRx", node, "stats rx-data-bytes");
    copy(row, "wlcStationUpTime", node, "uptime");
    uint32_t inactive;
    if (leaf_u32(node, "inactivity-time", &inactive)) {
        // Turns "idle for so long" into a moment on the uptime clock: at 1000 seconds of uptime,
        // 30 seconds of inactivity give 970. The subtraction is done in signed 64 bits, so an
        // inactivity longer than the uptime turns negative instead of wrapping to a huge value.
        int64_t seen = static_cast<int64_t>(uptime_seconds(wtp)) - inactive;
        // The time only moves forward; an equal or older result is dropped.
        if (seen > get(row, "wlcStationLastSeen", 0))
            set(row, "wlcStationLastSeen", seen);
    }
    int rssi, snr;
    if (leaf_int(node, "rssi", &rssi)) {
        set(row, "wlcStationSignal", rssi);
        // Noise is derived from the signal, so it needs both leaves: an rssi of -60 with an snr of
        // 35 gives -95.
        if (leaf_int(node, "snr", &snr))
            set(row, "wlcStationNoise", rssi - snr);
    }
    uint32_t v;
    // Stored in steps of 500 of the leaf's unit and cut to 10 bits: 54000 becomes 108 and 300000
    // becomes 600.
    if (leaf_u32(node, "stats rx-last-rate", &v))
        set(row, "wlcStationRate", (v / 500) & 0x3ff);
    // A leaf that cannot be read adds nothing, and the sum is written even when it is 0. Being
    // unsigned 32-bit, it wraps like the counters it is made of.
    uint32_t sum = 0;
    for (const char *leaf : {"stats tx-discarded", "stats tx-enqueued-discarded", "stats tx-errors"})
        if (leaf_u32(node, leaf, &v))
            sum += v;
    set(row, "wlcStationTxDiscards", sum);
    // The same variable is reused, so it must be cleared or the transmit discards would be counted
    // as received ones too.
    sum = 0;
    for (const char *leaf : {"stats rx-errors", "stats rx-mic-errors"})
        if (leaf_u32(node, leaf, &v))
            sum += v;
    set(row, "wlcStationRxDiscards", sum);
    char ip[64];
    if (cnode_get_child_str(node, ip, sizeof(ip), "ipv4-address") != OSTREL_SUCCESS)
        snprintf(ip, sizeof(ip), "0.0.0.0");
    struct in_addr a;
    if (inet_pton(AF_INET, ip, &a) == 1) {
        set(row, "wlcStationInetAddressType", 1);
        set_bytes(row, "wlcStationInetAddress", &a.s_addr, 4);
    } else {
        capwap_log(CAPWAP_LOG_ERR, wtp, "Cannot convert IP address '%s' to bin",
                   safe(ip, shown, sizeof(shown)));
    }
    // Comes before the queueing so that the row is complete by then; the row is queued even if the
    // security could not be determined.
    station_security(wtp, vss, node, row);
    queue(wtp, T_STATION, row);
}

/* The node "wlan<n> stations", or false (logged at debug). */
bool station_list(capwap_wtp_t *wtp, cnode *ifaces, int n, node_ref *list)
{
    if (cnode_get_child(ifaces, &list->n, "wlan%d stations", n) == OSTREL_SUCCESS && list->n)
        return true;
    capwap_log(CAPWAP_LOG_DEBUG, wtp, "Cannot get 'wlan%d stations'", n);
    return false;
}

/* The MAC addresses listed under "wlan<n> stations". */
void listed_macs(cnode *ifaces, int n, std::unordered_set<uint64_t> *out)
{
    // Adds to the set without clearing it, so calls for two interfaces build their union. A
    // missing list adds nothing and is not logged here, as stations_of reports it when it reads
    // the same list.
    node_ref list;
    if (cnode_get_child(ifaces, &list.n, "wlan%d stations", n) != OSTREL_SUCCESS || !list.n)
        return;
    uint32_t count = cnode_get_child_count(list.n);
    for (uint32_t i = 0; i < count; i++) {
        node_ref c;
        uint8_t m[6];
        if (cnode_get_child_by_idx(list.n, &c.n, i) == OSTREL_SUCCESS && c.n &&
            mac_parse(cnode_get_val(c.n), m))
            out->insert(mac_index::mac_bits(m));
    }
}

/* Removes the station rows of a VSS whose station is listed under none of
 * its interfaces. */
void stations_gone(capwap_wtp_t *wtp, void *vss, int64_t vss_index, mac_index *index,
                   const std::unordered_set<uint64_t> &listed)
{
    // The null node leads wtp_stats_station to station_gone, which sends the deletion;
    // delete_unlisted then removes the row and its index entry.
    index->delete_unlisted(T_STATION, vss_index, listed,
                           [&](void *row, int rowno) { wtp_stats_station(wtp, vss, nullptr, row, rowno); });
}

// Adds or updates the stations of one interface. A transition VSS needs two calls with the same
// VSS index, one for each of its interfaces.
void stations_of(capwap_wtp_t *wtp, void *vss, int64_t vss_index, cnode *ifaces, int n,
                 mac_index *index)
{
    node_ref list;
    if (!station_list(wtp, ifaces, n, &list))
        return;
    uint32_t count = cnode_get_child_count(list.n);
    for (uint32_t i = 0; i < count; i++) {
        node_ref st;
        if (cnode_get_child_by_idx(list.n, &st.n, i) != OSTREL_SUCCESS || !st.n) {
            capwap_log(CAPWAP_LOG_ERR, wtp, "Cannot get station '%d' from wlan%d", static_cast<int>(i), n);
            continue;
        }
        uint8_t mac[6];
        if (!mac_parse_logged(wtp, cnode_get_val(st.n), mac))
            continue;
        int rowno = index->find(vss_index, mac);
        if (rowno < 0) {
            // The new row enters the index at once: if the companion interface lists the same MAC,
            // the second call finds this row and updates it instead of inserting another.
            if (station_add(wtp, vss, st.n, &rowno) == 0)
                index->add(vss_index, mac, rowno);
            continue;
        }
        row_ref row;
        int len;
        // A row that cannot be fetched is skipped for this round; the pointer is cleared so that
        // row_ref releases nothing.
        if (mib_get(T_STATION, rowno, 0, &row.row, &len) != 0 || !row.row) {
            row.row = nullptr;
            continue;
        }
        station_update(wtp, vss, st.n, row.row);
    }
}

} // namespace

// Builds the index once, then handles each VSS that has a counterpart on this WTP: collect the
// listed MACs, delete the rows of departed stations, and only then add and update.
void sync_stations(capwap_wtp_t *wtp, cnode *ifaces)
{
    capwap_log(CAPWAP_LOG_DEBUG, wtp, "Updating statistics stations");
    mac_index index;
    index.build(wtp, T_STATION, "wlcStationVSSIndex", "wlcStationAddress");
    void *row = nullptr;
    int rowno, len;
    while (mib_getnext(T_VSS, &rowno, 0, &row, &len, 0) == 0 && row) {
        zemorel_t *z = capwap_zemorel_find(wtp, T_VSS, rowno);
        if (!z)
            continue;
        int e = z->index;
        int companion = -1;
        row_ref profile;
        if (find_row(T_VSS_PROFILE, "wlcVSSProfileIndex", get(row, "wlcVSSProfIndex"), &profile) &&
            get(profile.row, "wlcVSSProfileSecurity") == SECURITY_OWE_TRANSITION)
            companion = e + OWE_COMPANION;
        int64_t vss_index = get(row, "wlcVSSIndex");
        // The lists of both interfaces must be joined before anything is deleted. With wlan3 and
        // wlan19, a station listed only under wlan19 would lose its row if wlan3 alone were asked.
        // If neither list exists the set is empty and all rows of the VSS go.
        std::unordered_set<uint64_t> listed;
        listed_macs(ifaces, e, &listed);
        if (companion >= 0)
            listed_macs(ifaces, companion, &listed);
        stations_gone(wtp, row, vss_index, &index, listed);
        stations_of(wtp, row, vss_index, ifaces, e, &index);
        if (companion >= 0)
            stations_of(wtp, row, vss_index, ifaces, companion, &index);
    }
}

} // namespace capwap_stats

using namespace capwap_stats;

// Chooses by which pointers are given: a node alone adds, a row alone announces the deletion, both
// update, and neither answers -1. The row number matters only for the deletion.
extern "C" int wtp_stats_station(capwap_wtp_t *wtp, void *vss, struct cnode *node, void *row,
                                 int rowno)
{
    if (!wtp || !vss)
        return -1;
    if (node && !row)
        return station_add(wtp, vss, node);
    if (row && !node)
        return station_gone(wtp, row, rowno);
    if (!row)
        return -1;
    station_update(wtp, vss, node, row);
    return 0;
}

// Handles a single station outside the round: resolves the interface to its VSS row, reads the
// station's node unless it has left, looks for its row and lets wtp_stats_station choose the
// action.
extern "C" int wtp_station_notice(capwap_wtp_t *wtp, const char *ifname, const char *mac_text,
                                  int del)
{
    if (!wtp || !ifname || !mac_text)
        return -1;
    char shown_mac[80], shown_if[80];
    safe(mac_text, shown_mac, sizeof(shown_mac));
    safe(ifname, shown_if, sizeof(shown_if));
    capwap_log(CAPWAP_LOG_INFO, wtp, "Processing trap station '%s' on interface '%s'", shown_mac,
               shown_if);
    /* Only "wlan" and decimal digits: the name goes into a tree path. */
    int number = -1;
    // The length limit allows one to four digits, so the number is at most 9999 and fits an int as
    // well as the name buffer below.
    size_t name_len = strlen(ifname);
    if (name_len > 4 && name_len <= 8 && strncmp(ifname, "wlan", 4) == 0 &&
        strspn(ifname + 4, "0123456789") == name_len - 4)
        number = static_cast<int>(strtol(ifname + 4, nullptr, 10));
    char name[16];
    // A companion interface has no VSS of its own here, so wlan19 is looked up as wlan3. The tree
    // read further down still uses the name as given, because the station is listed under the
    // companion.
    snprintf(name, sizeof(name), "wlan%d", number >= OWE_COMPANION ? number - OWE_COMPANION : number);
    zemorel_t *z = number >= 0 ? capwap_zemorel_by_name(wtp, name) : nullptr;
    // The table is checked because z->row is used next as a row number of the VSS table.
    if (!z || z->table != T_VSS) {
        capwap_log(CAPWAP_LOG_ERR, wtp, "Cannot find confzemo for '%s'", number >= 0 ? name : shown_if);
        return -1;
    }
    row_ref vss;
    int len;
    if (mib_get(T_VSS, z->row, 0, &vss.row, &len) != 0 || !vss.row) {
        vss.row = nullptr;
        capwap_log(CAPWAP_LOG_ERR, wtp, "Cannot get 'wlcVSSTable' row '%d'", z->row);
        return -1;
    }
    uint8_t mac[6];
    // Must stay ahead of the tree read, which puts this text into a path.
    if (!mac_parse_logged(wtp, mac_text, mac))
        return -1;
    tree_ref node;
    // On a departure the node is not read and stays null, which is what later selects the
    // deletion.
    if (!del && (ostrel_get_monitor(session(wtp), &node.n, "interfaces wlan %s stations %s", ifname,
                                    mac_text) != OSTREL_SUCCESS ||
                 !node.n)) {
        capwap_log(CAPWAP_LOG_ERR, wtp, "Cannot get 'station %s'", shown_mac);
        return -1;
    }
    /* One station: a walk of the table finds its row. */
    int64_t vss_index = get(vss.row, "wlcVSSIndex");
    row_ref row;
    {
        void *r = nullptr;
        int rowno;
        while (mib_getnext(T_STATION, &rowno, 0, &r, &len, 0) == 0 && r) {
            uint8_t m[6];
            // Both parts of the key are compared, since the same MAC may also have a row under
            // another VSS.
            if (get(r, "wlcStationVSSIndex") == vss_index && row_mac(r, "wlcStationAddress", m) &&
                memcmp(m, mac, 6) == 0) {
                // Ownership passes to row_ref only on a match, so the row is held until the
                // function returns.
                row.row = r;
                row.rowno = rowno;
                break;
            }
        }
    }
    // For an arrival this adds or updates, depending on whether the walk found a row. A departure
    // without a row gives -1 and nothing is sent.
    int rc = wtp_stats_station(wtp, vss.row, node.n, row.row, row.rowno);
    /* As in the round: the departed station's row goes, so that nothing
     * queued for it follows its delete text. */
    if (del && row.row)
        mib_delete(row.row);
    return rc;
}
