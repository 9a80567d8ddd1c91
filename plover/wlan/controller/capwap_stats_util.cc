/*
 * capwap_stats_util.cc - the helpers the statistics files share (see
 * capwap_stats.h).
 */
#include "capwap_stats.h"

#include <string.h>

#include <unordered_map>

namespace capwap_stats {

ostrel_t *session(capwap_wtp_t *wtp)
{
    return static_cast<ostrel_t *>(wtp->ostrel);
}

// The null column makes capwap_log_safe escape the text without hiding it, so don't use this for
// secret values. A null text counts as length 0 and gives an empty string. The result points into
// out, so it can be passed straight to a log call.
const char *safe(const char *text, char *out, int size)
{
    return capwap_log_safe(nullptr, text, text ? static_cast<int>(strlen(text)) : 0, out, size);
}

// Accepts exactly 17 characters: six two-digit hex groups in either case, with colons between
// them. On failure mac may already hold the groups read before the bad one, so callers must look
// at the result first.
bool mac_parse(const char *text, uint8_t mac[6])
{
    if (!text || strlen(text) != 17)
        return false;
    for (int i = 0; i < 6; i++) {
        // Group i starts at 3 * i, so the last one covers characters 15 and 16 and has no
        // separator to check after it.
        const char *p = text + 3 * i;
        unsigned v = 0;
        for (int k = 0; k < 2; k++) {
            char c = p[k];
            unsigned d;
            if (c >= '0' && c <= '9')
                d = static_cast<unsigned>(c - '0');
            else if (c >= 'a' && c <= 'f')
                d = static_cast<unsigned>(c - 'a' + 10);
            else if (c >= 'A' && c <= 'F')
                d = static_cast<unsigned>(c - 'A' + 10);
            else
                return false;
            // For "1a" v goes from 0 to 1 and then to 1 << 4 | 10 = 26.
            v = v << 4 | d;
        }
        if (i < 5 && p[2] != ':')
            return false;
        mac[i] = static_cast<uint8_t>(v);
    }
    return true;
}

bool mac_parse_logged(capwap_wtp_t *wtp, const char *text, uint8_t mac[6])
{
    if (mac_parse(text, mac))
        return true;
    char shown[80];
    capwap_log(CAPWAP_LOG_ERR, wtp, "Cannot format mac address '%s'", safe(text, shown, sizeof(shown)));
    return false;
}

bool exists(cnode *n, const char *path)
{
    return cnode_child_exists(n, "%s", path) == OSTREL_RESULT_TRUE;
}

bool leaf_int64(cnode *n, const char *path, int64_t *out)
{
    return cnode_get_child_int64(n, out, "%s", path) == OSTREL_SUCCESS;
}

// Keeps the low 32 bits of the 64-bit leaf. When the leaf can't be read, *out is left as it was.
bool leaf_u32(cnode *n, const char *path, uint32_t *out)
{
    int64_t v;
    if (!leaf_int64(n, path, &v))
        return false;
    *out = static_cast<uint32_t>(v);
    return true;
}

bool leaf_int(cnode *n, const char *path, int *out)
{
    return cnode_get_child_int(n, out, "%s", path) == OSTREL_SUCCESS;
}

const capwap_column_t *column(const char *name)
{
    /* Keyed by the literal's address: every caller names its columns with
     * literals, and a name met twice under two addresses costs one more
     * look-up, nothing else. */
    static std::unordered_map<const char *, const capwap_column_t *> resolved;
    auto it = resolved.find(name);
    if (it != resolved.end())
        return it->second;
    // The result is kept for the life of the process, even if it is null, so a name is not looked
    // up again under the same address. A name built in a reused buffer would get the column of the
    // earlier text.
    const capwap_column_t *c = capwap_column(name);
    resolved.emplace(name, c);
    return c;
}

void set(void *row, const char *name, int64_t value)
{
    // The change mask is required by the call but dropped here, so callers of set don't learn
    // whether the value changed.
    uint32_t mask = 0;
    capwap_col_setint(row, column(name), value, 1, &mask);
}

// Copies a leaf into a column, cut to its low bits: with bits = 8 a value of 300 is stored as 44.
// A leaf that can't be read leaves the column untouched. Widths of 32 and more skip the mask,
// because shifting a 32-bit value by 32 is undefined.
void copy(void *row, const char *name, cnode *n, const char *path, uint32_t bits)
{
    uint32_t v;
    if (leaf_u32(n, path, &v))
        set(row, name, bits >= 32 ? v : v & ((1u << bits) - 1));
}

int64_t get(void *row, const char *name, int64_t def)
{
    int64_t v;
    return capwap_col_getint(row, column(name), &v) == 0 ? v : def;
}

void set_bytes(void *row, const char *name, const void *value, int len)
{
    capwap_col_setbytes(row, column(name), value, len, 1, nullptr);
}

bool row_mac(void *row, const char *name, uint8_t mac[6])
{
    char buf[8];
    // The buffer has room for more than six bytes, so a longer value is not mistaken for a MAC.
    // The comma expression copies only after the length matched, which leaves mac untouched on
    // failure.
    return capwap_col_getstr(row, column(name), buf, sizeof(buf)) == 6 && (memcpy(mac, buf, 6), true);
}

// Walks the table row by row and stops at the first match, so the cost grows with the table;
// mac_index exists for repeated look-ups by owner and MAC. *out is written only when true is
// returned.
bool find_row(int table, const char *name, int64_t value, row_ref *out)
{
    const capwap_column_t *c = column(name);
    void *row = nullptr;
    int rowno, len;
    // row starts null and is handed back in on each pass, which moves the walk on from the row
    // just seen.
    while (mib_getnext(table, &rowno, 0, &row, &len, 0) == 0 && row) {
        int64_t v;
        if (capwap_col_getint(row, c, &v) == 0 && v == value) {
            out->row = row;
            out->rowno = rowno;
            return true;
        }
    }
    return false;
}

void queue(capwap_wtp_t *wtp, int table, void *row)
{
    dll_confmiblist_insert_last(wtp, table, mib_rowno(row), -1, 0, row);
}

// Extends the 32-bit millisecond clock by adding up the differences between readings in
// stats_clock. After a reading of 4294967000, a reading of 704 adds 1000 ms.
uint64_t uptime_seconds(capwap_wtp_t *wtp)
{
    /* The unsigned difference since the last reading is right across the
     * wrap; the statistics read the clock every round, far more often
     * than every 49.7 days. */
    uint32_t now = capwap_uptime_in_millis();
    // Both fields zero means no reading was taken yet, so the count begins at the current uptime
    // and not at zero.
    if (wtp->stats_clock == 0 && wtp->stats_clock_read == 0)
        wtp->stats_clock = now;
    else
        wtp->stats_clock += static_cast<uint32_t>(now - wtp->stats_clock_read);
    wtp->stats_clock_read = now;
    return wtp->stats_clock / 1000;
}

/* ---- rows by (owner, MAC) ------------------------------------------------------------- */

uint64_t mac_index::mac_bits(const uint8_t mac[6])
{
    // The first byte ends up most significant: 00:00:00:00:01:02 becomes 258. The top 16 bits stay
    // zero.
    uint64_t v = 0;
    for (int i = 0; i < 6; i++)
        v = v << 8 | mac[i];
    return v;
}

// The inverse of mac_bits, filled from the last byte because the lowest eight bits belong there.
void mac_index::mac_bytes(uint64_t bits, uint8_t mac[6])
{
    for (int i = 5; i >= 0; i--, bits >>= 8)
        mac[i] = static_cast<uint8_t>(bits);
}

// Throws away the old index and fills it from one walk over the table. It holds row numbers and no
// row pointers, and rows without a readable owner or MAC are left out. Later changes to the table
// must be mirrored with add and remove, or by building again.
void mac_index::build(capwap_wtp_t *wtp, int table, const char *owner, const char *mac)
{
    rows_.clear();
    const capwap_column_t *owner_col = column(owner);
    void *row = nullptr;
    int rowno, len;
    while (mib_getnext(table, &rowno, 0, &row, &len, 0) == 0 && row) {
        int64_t o;
        if (capwap_col_getint(row, owner_col, &o) != 0)
            continue;
        uint8_t m[6];
        if (!row_mac(row, mac, m)) {
            capwap_log(CAPWAP_LOG_ERR, wtp, "Cannot read '%s'", mac);
            continue;
        }
        /* The first row of a pair wins, as a walk in row order found it. */
        rows_.emplace(key(o, mac_bits(m)), rowno);
    }
}

int mac_index::find(int64_t owner, const uint8_t mac[6]) const
{
    auto it = rows_.find(key(owner, mac_bits(mac)));
    return it == rows_.end() ? -1 : it->second;
}

// A pair that is already present keeps its old row number. To move a pair to another row, call
// remove first.
void mac_index::add(int64_t owner, const uint8_t mac[6], int rowno)
{
    rows_.emplace(key(owner, mac_bits(mac)), rowno);
}

void mac_index::remove(int64_t owner, const uint8_t mac[6])
{
    rows_.erase(key(owner, mac_bits(mac)));
}

} // namespace capwap_stats
