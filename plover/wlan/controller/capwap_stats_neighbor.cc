/*
 * capwap_stats_neighbor.cc - the neighbouring access points the controller
 * sees: one wlcScanResultsTable row per BSSID a radio lists under
 * "controllers wlan radios wifi<N> neighbors", classified by what it
 * offers, on every statistics round.
 *
 * A radio in a crowded place can list thousands of neighbours, and the
 * main loop serves nothing else while a round runs: a round keeps the
 * most recently seen NEIGHBORS_PER_RADIO of each radio (the others are
 * left out, their rows deleted like those of vanished neighbours) and
 * finds rows through an index built once per round.
 */
#include "capwap_stats.h"

#include <stdio.h>
#include <string.h>

#include <algorithm>
#include <unordered_set>
#include <vector>

namespace capwap_stats {
namespace {

/* The neighbours kept per radio: as many rows as the controller's other
 * lists hold. */
constexpr size_t NEIGHBORS_PER_RADIO = 256;

/* ---- what a neighbour offers ---------------------------------------------------- */

struct suite_flags {
    // The wpa_ pair is filled from the "security wpa" suites in neighbor_security, the rest by
    // rsn_suite from the RSN list. Keeping them apart lets a rule tell a network offering both
    // generations from one offering a single generation.
    bool wpa_psk, wpa_dot1x;
    bool psk, sae, dot1x, dot1x_pmf, suiteb, owe;
};

// One row of the classification: when holds answers true, privacy is the code for the column. A
// rule without wpa_only is skipped for a neighbour that has no RSN node.
struct privacy_rule {
    bool (*holds)(const suite_flags &);
    int privacy;
    bool wpa_only; /* also applies without RSN */
};

// Order matters, because neighbor_security takes the first rule that holds: combinations stand
// before their single parts. With sae and psk both set the answer is 9; were the plain sae rule
// first, it would be 10.
const privacy_rule privacy_rules[] = {
    {[](const suite_flags &f) { return f.sae && f.psk; }, 9, false},
    {[](const suite_flags &f) { return f.wpa_psk && f.psk; }, 4, false},
    {[](const suite_flags &f) { return f.dot1x_pmf && f.dot1x; }, 11, false},
    {[](const suite_flags &f) { return f.wpa_dot1x && f.dot1x; }, 7, false},
    {[](const suite_flags &f) { return f.owe; }, 13, false},
    {[](const suite_flags &f) { return f.suiteb; }, 15, false},
    {[](const suite_flags &f) { return f.sae; }, 10, false},
    {[](const suite_flags &f) { return f.psk; }, 5, false},
    {[](const suite_flags &f) { return f.wpa_psk; }, 3, true},
    {[](const suite_flags &f) { return f.dot1x_pmf; }, 12, true},
    {[](const suite_flags &f) { return f.dot1x; }, 8, true},
    {[](const suite_flags &f) { return f.wpa_dot1x; }, 6, true},
};

/* Calls fn with the name of every child of the node at path. */
template <typename F> void for_each_child(cnode *n, const char *path, F fn)
{
    // A missing path means no calls at all. Each child is released at the end of its pass through
    // the loop, so fn must not keep the name pointer it is given.
    node_ref list;
    if (cnode_get_child(n, &list.n, "%s", path) != OSTREL_SUCCESS || !list.n)
        return;
    uint32_t count = cnode_get_child_count(list.n);
    for (uint32_t i = 0; i < count; i++) {
        node_ref c;
        if (cnode_get_child_by_idx(list.n, &c.n, i) == OSTREL_SUCCESS && c.n)
            fn(cnode_get_val(c.n));
    }
}

// Called once per listed suite, it only ever sets flags, so the order of the list does not matter.
// One name may set two: "psk_256" sets both psk and sae, which the rules then classify as 9.
void rsn_suite(cnode *n, const char *s, suite_flags *f)
{
    auto is = [s](const char *name) { return strcmp(s, name) == 0; };
    if (is("psk") || is("psk_256") || is("ft_psk"))
        f->psk = true;
    if (is("sae") || is("ft_sae") || is("psk_256"))
        f->sae = true;
    if (is("dot1x"))
        f->dot1x = true;
    // These two names do not settle the class alone, so the PMF setting decides. Without WPA
    // suites or others in the list, optional sets both flags and gives 11, required sets only
    // dot1x_pmf and gives 12, and neither gives 8.
    if (is("dot1x_256") || is("ft_dot1x")) {
        if (exists(n, "security rsn pmf optional"))
            f->dot1x = f->dot1x_pmf = true;
        else if (exists(n, "security rsn pmf required"))
            f->dot1x_pmf = true;
        else
            f->dot1x = true;
    }
    if (is("suiteb_384"))
        f->suiteb = true;
    if (is("owe"))
        f->owe = true;
}

void neighbor_security(void *row, cnode *n)
{
    uint8_t wpa_ciphers = 0, rsn_ciphers = 0;
    suite_flags f{};
    // Zero means undecided; it is never written to the column.
    int privacy = 0;
    bool rsn = false;
    if (!exists(n, "security")) {
        privacy = 1;
    } else {
        // A provisional answer: a rule that holds further down replaces it, so 2 stays only when
        // no WPA or RSN suite is recognised.
        if (exists(n, "security wep"))
            privacy = 2;
        if (exists(n, "security wpa")) {
            /* The monitor writes a WPA network's suites below "security wpa"
             * (the RSN list belongs to the RSN element). */
            for_each_child(n, "security wpa authentication-suites", [&f](const char *s) {
                f.wpa_psk = f.wpa_psk || strcmp(s, "psk") == 0;
                f.wpa_dot1x = f.wpa_dot1x || strcmp(s, "dot1x") == 0;
            });
            // The WPA mask uses the same bit positions as the RSN mask below: TKIP is bit 3 and
            // AES-CCMP bit 4, so both together give 0x18.
            if (exists(n, "security wpa pairwise-ciphers tkip"))
                wpa_ciphers |= 1 << 3;
            if (exists(n, "security wpa pairwise-ciphers aes-ccmp"))
                wpa_ciphers |= 1 << 4;
        }
        rsn = exists(n, "security rsn");
        if (rsn) {
            for_each_child(n, "security rsn authentication-suites",
                           [&f, n](const char *s) { rsn_suite(n, s, &f); });
            static const char *const ciphers[] = {"tkip", "aes-ccmp", "aes-ccmp_256", "aes-gcm",
                                                  "aes-gcm-256"};
            // The position in the array fixes the bit, from 3 for "tkip" up to 7 for
            // "aes-gcm-256". That fills the byte to its top, so the entries must keep their order
            // and a sixth would not fit.
            for (int i = 0; i < 5; i++) {
                char path[64];
                snprintf(path, sizeof(path), "security rsn pairwise-ciphers %s", ciphers[i]);
                if (exists(n, path))
                    rsn_ciphers |= static_cast<uint8_t>(1 << (3 + i));
            }
        }
        // For a network with only WPA and the suites psk and dot1x, the first eight rules are
        // passed over for want of RSN and the ninth answers 3. If nothing holds, privacy keeps the
        // value it had.
        for (const privacy_rule &r : privacy_rules) {
            if ((rsn || r.wpa_only) && r.holds(f)) {
                privacy = r.privacy;
                break;
            }
        }
    }
    // The cipher masks are written even when zero, which clears bits left from an earlier round.
    // The privacy column is written only when a class was found and otherwise keeps its former
    // value.
    set_bytes(row, "wlcScanResultsWPAUnicastCipher", &wpa_ciphers, 1);
    set_bytes(row, "wlcScanResultsRSNUnicastCipher", &rsn_ciphers, 1);
    if (privacy)
        set(row, "wlcScanResultsPrivacy", privacy);
}

// The text must match a name exactly; anything else falls back to 1, the code neighbor_update also
// writes when the leaf is missing.
int bandwidth_code(const char *text)
{
    static const struct {
        const char *name;
        int code;
    } codes[] = {{"160MHz", 5}, {"80+80MHz", 4}, {"80MHz", 3}, {"40MHz", 2}};
    for (const auto &c : codes)
        if (strcmp(text, c.name) == 0)
            return c.code;
    return 1;
}

// Refreshes an existing row and queues it, but only if the neighbour was seen again since the last
// update. The last-seen leaf is therefore required, while the other leaves may be absent.
void neighbor_update(capwap_wtp_t *wtp, cnode *n, void *row)
{
    int64_t seen;
    if (!leaf_int64(n, "last-seen", &seen)) {
        capwap_log(CAPWAP_LOG_ERR, wtp, "Cannot get 'last-seen' field");
        return;
    }
    // Both sides are cut to 32 bits because that is how the value is stored: a last-seen of
    // 4294967301 is stored and compared as 5. Compared at full width, such a row would look
    // changed on every round.
    if (static_cast<uint32_t>(seen) == static_cast<uint32_t>(get(row, "wlcScanResultsLastSeen", 0)))
        return;
    set(row, "wlcScanResultsLastSeen", static_cast<uint32_t>(seen));
    char text[256];
    if (cnode_get_child_str(n, text, sizeof(text), "ssid") == OSTREL_SUCCESS) {
        /* The monitor's display text of an SSID can outgrow the column's 32
         * bytes (escaped bytes): the column keeps its first 32. */
        size_t len = strnlen(text, 32);
        set_bytes(row, "wlcScanResultsSSID", text, static_cast<int>(len));
    }
    copy(row, "wlcScanResultsChannel", n, "channel");
    int rssi;
    if (leaf_int(n, "rssi", &rssi))
        set(row, "wlcScanResultsRSSI", rssi);
    if (cnode_get_child_str(n, text, sizeof(text), "bandwidth") == OSTREL_SUCCESS)
        set(row, "wlcScanResultsBandwidth", bandwidth_code(text));
    else
        set(row, "wlcScanResultsBandwidth", 1);
    // Only the low 9 bits are kept, so channel numbers up to 511 pass unchanged.
    copy(row, "wlcScanResultsFirstChannel0", n, "channel0", 9);
    copy(row, "wlcScanResultsFirstChannel1", n, "channel1", 9);
    neighbor_security(row, n);
    // A missing or different type counts as not being an access point and gives 2.
    bool ap = cnode_get_child_str(n, text, sizeof(text), "type") == OSTREL_SUCCESS &&
              strcmp(text, "access-point") == 0;
    set(row, "wlcScanResultsType", ap ? 1 : 2);
    set(row, "wlcScanResultsAPType", 1);
    queue(wtp, T_SCAN, row);
}

/* One neighbour node of a radio's list, as a round sorts them. */
struct listed {
    // The position in the radio's list, used both to break ties and to open the node again after
    // the first pass has released it.
    uint32_t child;
    uint64_t mac;
    int64_t seen;
};

/* The neighbours of one radio: rows of those no longer listed (or left
 * out) deleted, the others added or updated. Answers how many were left
 * out. */
size_t neighbors_of(capwap_wtp_t *wtp, zemorel_t *z, void *wlanif, cnode *list, mac_index *index)
{
    // Works in passes: read every node's MAC and last-seen, cut the list to the limit, delete the
    // rows that are no longer wanted, then add or update the remaining ones. The interface index
    // is the owner half of each key in the index.
    int64_t if_index = get(wlanif, "wlcWlanIfIndex");
    std::vector<listed> nodes;
    uint32_t count = cnode_get_child_count(list);
    nodes.reserve(count);
    for (uint32_t i = 0; i < count; i++) {
        node_ref nb;
        if (cnode_get_child_by_idx(list, &nb.n, i) != OSTREL_SUCCESS || !nb.n) {
            capwap_log(CAPWAP_LOG_DEBUG, wtp, "Cannot get neighbor '%d' from wifi%d", static_cast<int>(i),
                       z->index);
            continue;
        }
        uint8_t bssid[6];
        // A name that is no MAC address cannot key a row, so it takes no place within the limit
        // and is not counted as left out.
        if (!mac_parse_logged(wtp, cnode_get_val(nb.n), bssid))
            continue;
        // Stays 0 when the leaf cannot be read, which ranks the node behind those with a positive
        // time once the list must be cut.
        int64_t seen = 0;
        (void)leaf_int64(nb.n, "last-seen", &seen);
        nodes.push_back({i, mac_index::mac_bits(bssid), seen});
    }
    size_t left_out = 0;
    if (nodes.size() > NEIGHBORS_PER_RADIO) {
        /* The most recently seen first; ties by position, so that a
         * round keeps what the previous one kept. */
        std::sort(nodes.begin(), nodes.end(), [](const listed &a, const listed &b) {
            return a.seen != b.seen ? a.seen > b.seen : a.child < b.child;
        });
        // Must be computed before the resize: 300 usable nodes give 44 left out.
        left_out = nodes.size() - NEIGHBORS_PER_RADIO;
        nodes.resize(NEIGHBORS_PER_RADIO);
        // Back to list order, so that rows are handled in the same sequence whether or not the
        // list was cut.
        std::sort(nodes.begin(), nodes.end(),
                  [](const listed &a, const listed &b) { return a.child < b.child; });
    }
    // Built after the cut, so that the rows of neighbours left out are deleted along with those of
    // vanished ones.
    std::unordered_set<uint64_t> kept;
    for (const listed &n : nodes)
        kept.insert(n.mac);
    // The null node makes stats_neighbor send the deletion while the row still holds its BSSID;
    // delete_unlisted removes the row and its index entry afterwards.
    index->delete_unlisted(T_SCAN, if_index, kept,
                           [&](void *row, int rowno) { stats_neighbor(wtp, z, nullptr, row, rowno); });
    for (const listed &n : nodes) {
        node_ref nb;
        if (cnode_get_child_by_idx(list, &nb.n, n.child) != OSTREL_SUCCESS || !nb.n)
            continue;
        uint8_t bssid[6];
        mac_index::mac_bytes(n.mac, bssid);
        int rowno = index->find(if_index, bssid);
        row_ref scan;
        int len;
        // A row the index knows but the engine does not hand over is skipped. Going on with a null
        // row would make stats_neighbor insert a second row for the same BSSID.
        if (rowno >= 0 && (mib_get(T_SCAN, rowno, 0, &scan.row, &len) != 0 || !scan.row)) {
            scan.row = nullptr;
            continue;
        }
        scan.rowno = rowno;
        // With rowno -1 the row is null and this call adds the neighbour; otherwise it updates the
        // row.
        stats_neighbor(wtp, z, nb.n, scan.row, scan.rowno);
    }
    return left_out;
}

} // namespace

// Goes through the WLAN interface rows and handles those that have a counterpart on this WTP. Keys
// join interface and BSSID, so an access point heard by two radios has a row for each.
void sync_neighbors(capwap_wtp_t *wtp, cnode *radios)
{
    capwap_log(CAPWAP_LOG_DEBUG, wtp, "Updating neighbors");
    mac_index index;
    index.build(wtp, T_SCAN, "wlcScanResultswlanIfIndex", "wlcScanResultsBSSID");
    size_t left_out = 0;
    void *row = nullptr;
    int rowno, len;
    while (mib_getnext(T_WLANIF, &rowno, 0, &row, &len, 0) == 0 && row) {
        zemorel_t *z = capwap_zemorel_find(wtp, T_WLANIF, rowno);
        node_ref list;
        // A radio without a "neighbors" node is passed over and its rows stay as they are, whereas
        // a node that is present but empty leads to the deletion of all its rows.
        if (!z || cnode_get_child(radios, &list.n, "wifi%d neighbors", z->index) != OSTREL_SUCCESS ||
            !list.n)
            continue;
        left_out += neighbors_of(wtp, z, row, list.n, &index);
    }
    if (left_out)
        capwap_log(CAPWAP_LOG_INFO, wtp, "Left out %zu neighbors seen least recently (%zu kept per radio)",
                   left_out, NEIGHBORS_PER_RADIO);
}

} // namespace capwap_stats

using namespace capwap_stats;

/* ---- interface: neighbours ------------------------------------------------------- */

extern "C" int stats_neighbor(capwap_wtp_t *wtp, zemorel_t *rel, struct cnode *node, void *row,
                              int rowno)
{
    // The two pointers choose the action: a node alone adds a row, a row alone announces its
    // deletion, and both together update the row. Having neither is an error.
    if (!wtp || !rel)
        return -1;
    if (!node && !row) {
        capwap_log(CAPWAP_LOG_ERR, wtp, "%s,%d: Unexpected situation", "stats_neighbor", __LINE__);
        return -1;
    }
    // The BSSID and the interface row are obtained before the insert, so that a failure of either
    // leaves no half-filled row behind.
    if (!row) {
        uint8_t bssid[6];
        const char *name = cnode_get_val(node);
        if (!mac_parse_logged(wtp, name, bssid))
            return -1;
        row_ref wlanif;
        int len;
        if (mib_get(T_WLANIF, rel->row, 0, &wlanif.row, &len) != 0 || !wlanif.row) {
            wlanif.row = nullptr;
            capwap_log(CAPWAP_LOG_ERR, wtp, "Cannot get 'wlcWlanIfEntryTable' row '%d'", rel->row);
            return -1;
        }
        char shown[80];
        capwap_log(CAPWAP_LOG_DEBUG, wtp, "Adding statistics neighbor %s",
                   safe(name, shown, sizeof(shown)));
        int n;
        void *scan = nullptr;
        const mbf_table_t *t = mbf_gettable(T_SCAN);
        if (!t || mib_insert(T_SCAN, &n, &scan, static_cast<int>(t->rowlen)) != 0 || !scan) {
            capwap_log(CAPWAP_LOG_ERR, wtp, "Cannot insert 'wlc_scan_results'");
            return -1;
        }
        // Defaults go in first, since they would overwrite the keys set below. Only the keys are
        // filled here; signal, channel and security follow when a later round finds the row and
        // updates it.
        mib_setdefaults(T_SCAN, scan);
        set(scan, "wlcScanResultsIndex", n);
        set(scan, "wlcScanResultswlanIfIndex", get(wlanif.row, "wlcWlanIfIndex"));
        set_bytes(scan, "wlcScanResultsBSSID", bssid, 6);
        mib_release(scan, -1);
        return 0;
    }
    // Sends the deletion but leaves the row in the table; removing it is the caller's part. This
    // is the one case that uses rowno, which must be the number of the given row.
    if (!node) {
        uint8_t m[6];
        if (!row_mac(row, "wlcScanResultsBSSID", m)) {
            capwap_log(CAPWAP_LOG_ERR, wtp, "Cannot get 'wlcScanResultsBSSID'");
            return -1;
        }
        capwap_log(CAPWAP_LOG_INFO, wtp, "Deleting neighbor %02x:%02x:%02x:%02x:%02x:%02x", m[0], m[1],
                   m[2], m[3], m[4], m[5]);
        return capwap_send_row(wtp, T_SCAN, rowno, 0, 0);
    }
    neighbor_update(wtp, node, row);
    return 0;
}

