/*
 * capwap_stats.h - what the statistics files share (the daemon's own; no
 * other module includes it): the tables, the owners of trees, nodes and
 * rows, the monitoring-tree readers and the column access with columns
 * resolved once.
 *
 * The statistics columns are read-only to the controller, so every write
 * is forced; rows are released without events, so no trap handler and no
 * configuration synchronisation follow from them. A value wider than its
 * column keeps its low bits (the dictionary refuses out-of-range values
 * even when forced). Tree names and texts are outside text: they reach the
 * logs only through capwap_log_safe and paths only after they were checked.
 *
 * Main thread only.
 */
#ifndef PLOVER_CAPWAP_STATS_H
#define PLOVER_CAPWAP_STATS_H

#include <stdint.h>

#include <map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "capwap.h"
#include "mibdrv.h"
#include "ostrel.h"

namespace capwap_stats {

constexpr int T_WLANIF = 103 + MIB_SHADOW_OFFSET;
constexpr int T_WLANIF_PROFILE = 104 + MIB_SHADOW_OFFSET;
constexpr int T_VSS = 106 + MIB_SHADOW_OFFSET;
constexpr int T_VSS_PROFILE = 107 + MIB_SHADOW_OFFSET;
constexpr int T_WLANIF_STAT = 111 + MIB_SHADOW_OFFSET;
constexpr int T_VSS_STAT = 112 + MIB_SHADOW_OFFSET;
constexpr int T_SCAN = 113 + MIB_SHADOW_OFFSET;
constexpr int T_STATION = 114 + MIB_SHADOW_OFFSET;
constexpr int T_WTP_STAT = 129 + MIB_SHADOW_OFFSET;

/* A tree read from the daemon (owns its nodes). */
struct tree_ref {
    cnode *n = nullptr;
    tree_ref() = default;
    tree_ref(const tree_ref &) = delete;
    tree_ref &operator=(const tree_ref &) = delete;
    ~tree_ref()
    {
        if (n)
            cnode_free(n, 1);
    }
};

/* A node inside another tree. */
struct node_ref {
    cnode *n = nullptr;
    node_ref() = default;
    node_ref(const node_ref &) = delete;
    node_ref &operator=(const node_ref &) = delete;
    ~node_ref()
    {
        if (n)
            cnode_free(n, 0);
    }
};

/* A row taken from the engine, released without events. */
struct row_ref {
    void *row = nullptr;
    int rowno = -1;
    row_ref() = default;
    row_ref(const row_ref &) = delete;
    row_ref &operator=(const row_ref &) = delete;
    ~row_ref()
    {
        if (row)
            mib_release(row, 0);
    }
};

ostrel_t *session(capwap_wtp_t *wtp);
const char *safe(const char *text, char *out, int size);

/* Exactly six two-digit hexadecimal bytes separated by colons. */
bool mac_parse(const char *text, uint8_t mac[6]);
bool mac_parse_logged(capwap_wtp_t *wtp, const char *text, uint8_t mac[6]);

bool exists(cnode *n, const char *path);
bool leaf_int64(cnode *n, const char *path, int64_t *out);
/* A counter or gauge of the tree: its low 32 bits. */
bool leaf_u32(cnode *n, const char *path, uint32_t *out);
bool leaf_int(cnode *n, const char *path, int *out);

/* The column of a full name, looked up in the dictionary only the first
 * time a name (a literal of this code) is used. */
const capwap_column_t *column(const char *name);

void set(void *row, const char *name, int64_t value);
/* The leaf's value into the column, low bits kept; an unreadable leaf
 * leaves the column. */
void copy(void *row, const char *name, cnode *n, const char *path, uint32_t bits = 32);
int64_t get(void *row, const char *name, int64_t def = -1);
void set_bytes(void *row, const char *name, const void *value, int len);
bool row_mac(void *row, const char *name, uint8_t mac[6]);

/* The first row of table whose integer column equals value (held). */
bool find_row(int table, const char *name, int64_t value, row_ref *out);

void queue(capwap_wtp_t *wtp, int table, void *row);

/* Seconds of uptime, carried past the wrap of the 32-bit millisecond clock
 * (every 49.7 days). */
uint64_t uptime_seconds(capwap_wtp_t *wtp);

/* The rows of a table by (owner, MAC): the owner an integer column (the
 * interface or radio index), the MAC a 6-byte column. Built with one pass
 * over the table, so that a round finds each row at once instead of
 * walking the table for every node. */
class mac_index {
public:
    using key = std::pair<int64_t, uint64_t>;

    void build(capwap_wtp_t *wtp, int table, const char *owner, const char *mac);
    /* The row number, -1 when there is none. */
    int find(int64_t owner, const uint8_t mac[6]) const;
    void add(int64_t owner, const uint8_t mac[6], int rowno);
    void remove(int64_t owner, const uint8_t mac[6]);
    /* The rows of one owner, in MAC order. */
    template <typename F> void for_owner(int64_t owner, F fn) const
    {
        for (auto it = rows_.lower_bound(key(owner, 0)); it != rows_.end() && it->first.first == owner;
             ++it)
            fn(it->first.second, it->second);
    }
    static uint64_t mac_bits(const uint8_t mac[6]);
    static void mac_bytes(uint64_t bits, uint8_t mac[6]);

    /* Deletes the rows of table that one owner holds under a MAC not in
     * kept, each handed to gone(row, rowno) first while it still holds
     * its values. */
    template <typename F>
    void delete_unlisted(int table, int64_t owner, const std::unordered_set<uint64_t> &kept, F gone);

private:
    std::map<key, int> rows_;
};

template <typename F>
void mac_index::delete_unlisted(int table, int64_t owner, const std::unordered_set<uint64_t> &kept, F gone)
{
    std::vector<std::pair<uint64_t, int>> unlisted;
    for_owner(owner, [&](uint64_t mac, int rowno) {
        if (!kept.count(mac))
            unlisted.emplace_back(mac, rowno);
    });
    for (const auto &u : unlisted) {
        row_ref row;
        int len;
        if (mib_get(table, u.second, 0, &row.row, &len) != 0 || !row.row) {
            row.row = nullptr;
            continue;
        }
        gone(row.row, u.second);
        mib_delete(row.row);
        uint8_t mac[6];
        mac_bytes(u.first, mac);
        remove(owner, mac);
    }
}

/* The parts of a round (capwap_stats_station, capwap_stats_neighbor). */
void sync_stations(capwap_wtp_t *wtp, cnode *ifaces);
void sync_neighbors(capwap_wtp_t *wtp, cnode *radios);

} // namespace capwap_stats

#endif
