/*
 * capwap_wtp_stats.cc - the statistics the controller sees: the monitoring
 * tree (written by the radio monitor and the platform) copied into the
 * device, radio, interface, station and neighbour statistics rows, and every
 * updated row queued for the controller.
 *
 * The statistics columns are read-only to the controller, so every write
 * here is forced; rows are released without events, so no trap handler and
 * no configuration synchronisation follow from them. A value wider than its
 * column keeps its low bits (the dictionary refuses out-of-range values
 * even when forced). Tree names and texts are outside text: they reach the
 * logs only through capwap_log_safe and paths only after they were checked.
 */
#include "capwap.h"

#include <arpa/inet.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include "mibdrv.h"
#include "ostrel.h"

namespace {

constexpr int T_WLANIF = 103 + MIB_SHADOW_OFFSET;
constexpr int T_WLANIF_PROFILE = 104 + MIB_SHADOW_OFFSET;
constexpr int T_VSS = 106 + MIB_SHADOW_OFFSET;
constexpr int T_VSS_PROFILE = 107 + MIB_SHADOW_OFFSET;
constexpr int T_WLANIF_STAT = 111 + MIB_SHADOW_OFFSET;
constexpr int T_VSS_STAT = 112 + MIB_SHADOW_OFFSET;
constexpr int T_SCAN = 113 + MIB_SHADOW_OFFSET;
constexpr int T_STATION = 114 + MIB_SHADOW_OFFSET;
constexpr int T_WTP_STAT = 129 + MIB_SHADOW_OFFSET;

/* An interface N of an owe_transition VSS has its open companion N + 16. */
constexpr int OWE_COMPANION = 16;
constexpr int SECURITY_NONE = 1;
constexpr int SECURITY_OWE = 7;
constexpr int SECURITY_OWE_TRANSITION = 8;

/* A tree read from the daemon (owns its nodes). */
struct tree_ref {
    cnode *n = nullptr;
    ~tree_ref()
    {
        if (n)
            cnode_free(n, 1);
    }
};

/* A node inside another tree. */
struct node_ref {
    cnode *n = nullptr;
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
    ~row_ref()
    {
        if (row)
            mib_release(row, 0);
    }
};

ostrel_t *session(capwap_wtp_t *wtp)
{
    return static_cast<ostrel_t *>(wtp->ostrel);
}

const char *safe(const char *text, char *out, int size)
{
    return capwap_log_safe(nullptr, text, text ? static_cast<int>(strlen(text)) : 0, out, size);
}

/* Exactly six two-digit hexadecimal bytes separated by colons. */
bool mac_parse(const char *text, uint8_t mac[6])
{
    if (!text || strlen(text) != 17)
        return false;
    for (int i = 0; i < 6; i++) {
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

/* A counter or gauge of the tree: its low 32 bits. */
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

void set(void *row, const char *column, int64_t value)
{
    uint32_t mask = 0;
    capwap_row_setint(row, column, value, 1, &mask);
}

/* The leaf's value into the column, low bits kept; an unreadable leaf
 * leaves the column. */
void copy(void *row, const char *column, cnode *n, const char *path, uint32_t bits = 32)
{
    uint32_t v;
    if (leaf_u32(n, path, &v))
        set(row, column, bits >= 32 ? v : v & ((1u << bits) - 1));
}

int64_t get(void *row, const char *column, int64_t def = -1)
{
    int64_t v;
    return capwap_row_getint(row, column, &v) == 0 ? v : def;
}

/* The first row of table whose integer column equals value (held). */
bool find_row(int table, const char *column, int64_t value, row_ref *out)
{
    void *row = nullptr;
    int rowno, len;
    while (mib_getnext(table, &rowno, 0, &row, &len, 0) == 0 && row) {
        int64_t v;
        if (capwap_row_getint(row, column, &v) == 0 && v == value) {
            out->row = row;
            out->rowno = rowno;
            return true;
        }
    }
    return false;
}

bool row_mac(void *row, const char *column, uint8_t mac[6])
{
    char buf[8];
    return capwap_row_getstr(row, column, buf, sizeof(buf)) == 6 && (memcpy(mac, buf, 6), true);
}

/* Whether parent has a child named by this MAC address. */
bool has_mac_child(cnode *parent, const uint8_t mac[6])
{
    uint32_t count = parent ? cnode_get_child_count(parent) : 0;
    for (uint32_t i = 0; i < count; i++) {
        node_ref c;
        uint8_t m[6];
        if (cnode_get_child_by_idx(parent, &c.n, i) == OSTREL_SUCCESS &&
            mac_parse(cnode_get_val(c.n), m) && memcmp(m, mac, 6) == 0)
            return true;
    }
    return false;
}

/* The row of table whose integer column equals key and whose MAC column
 * equals mac (held). */
bool find_mac_row(capwap_wtp_t *wtp, int table, const char *key_column, int64_t key,
                  const char *mac_column, const uint8_t mac[6], row_ref *out)
{
    void *row = nullptr;
    int rowno, len;
    while (mib_getnext(table, &rowno, 0, &row, &len, 0) == 0 && row) {
        if (get(row, key_column) != key)
            continue;
        uint8_t m[6];
        if (!row_mac(row, mac_column, m)) {
            capwap_log(CAPWAP_LOG_ERR, wtp, "Cannot read '%s'", mac_column);
            continue;
        }
        if (memcmp(m, mac, 6) == 0) {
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

/* ---- device ---------------------------------------------------------------------- */

struct link_entry {
    int speed;
    bool half;
    int status;
};

const link_entry link_table[] = {
    {10, true, 2},   {10, false, 3},   {100, true, 4},  {100, false, 5},
    {1000, true, 6}, {1000, false, 7}, {2500, true, 8}, {2500, false, 9},
};

int link_status(int speed, bool half)
{
    for (const link_entry &e : link_table)
        if (e.speed == speed && e.half == half)
            return e.status;
    return 9;
}

void stats_device(capwap_wtp_t *wtp)
{
    void *row = wtp->mib_stat;
    if (!row)
        return;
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
    if (ostrel_get_monitor(session(wtp), &sys.n, "system") != OSTREL_SUCCESS || !sys.n) {
        capwap_log(CAPWAP_LOG_ERR, wtp, "Cannot get 'system'");
        return;
    }
    int v;
    if (leaf_int(sys.n, "status temperature", &v))
        set(row, "wlcWTPStatTemperature", v);
    if (leaf_int(sys.n, "status cpu-1m", &v))
        set(row, "wlcWTPStatCPU", v & 0x7f);
    int64_t total, used;
    if (leaf_int64(sys.n, "info hardware memory", &total)) {
        total *= 1024;
        set(row, "wlcWTPStatTotalMemory", static_cast<uint32_t>(total));
        if (leaf_int64(sys.n, "status memory-used", &used)) {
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
    int partner = partner_channel(channel);
    set(stat, "wlcWlanIfStatChannel", channel);
    set(stat, "wlcWlanIfStatSecondaryChannel", partner);
    if (channel == get(wlanif, "wlcWlanIfAutoSelectedChannel"))
        return;
    /* The controller learns the channel from the queued row; the caller
     * releases the row without events, so no handler runs for it. */
    set(wlanif, "wlcWlanIfAutoSelectedChannel", channel);
    set(wlanif, "wlcWlanIfAutoSecondaryChannel", partner >= channel ? 2 : 1);
    dll_confmiblist_insert_last(wtp, T_WLANIF, rowno, 0x2020, 1, wlanif);
}

/* ---- neighbours ------------------------------------------------------------------ */

struct suite_flags {
    bool wpa_psk, wpa_dot1x;
    bool psk, sae, dot1x, dot1x_pmf, suiteb, owe;
};

struct privacy_rule {
    bool (*holds)(const suite_flags &);
    int privacy;
    bool wpa_only; /* also applies without RSN */
};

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

void rsn_suite(cnode *n, const char *s, suite_flags *f)
{
    auto is = [s](const char *name) { return strcmp(s, name) == 0; };
    if (is("psk") || is("psk_256") || is("ft_psk"))
        f->psk = true;
    if (is("sae") || is("ft_sae") || is("psk_256"))
        f->sae = true;
    if (is("dot1x"))
        f->dot1x = true;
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
    int privacy = 0;
    bool rsn = false;
    if (!exists(n, "security")) {
        privacy = 1;
    } else {
        if (exists(n, "security wep"))
            privacy = 2;
        if (exists(n, "security wpa")) {
            /* The monitor writes a WPA network's suites below "security wpa"
             * (the RSN list belongs to the RSN element). */
            for_each_child(n, "security wpa authentication-suites", [&f](const char *s) {
                f.wpa_psk = f.wpa_psk || strcmp(s, "psk") == 0;
                f.wpa_dot1x = f.wpa_dot1x || strcmp(s, "dot1x") == 0;
            });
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
            for (int i = 0; i < 5; i++) {
                char path[64];
                snprintf(path, sizeof(path), "security rsn pairwise-ciphers %s", ciphers[i]);
                if (exists(n, path))
                    rsn_ciphers |= static_cast<uint8_t>(1 << (3 + i));
            }
        }
        for (const privacy_rule &r : privacy_rules) {
            if ((rsn || r.wpa_only) && r.holds(f)) {
                privacy = r.privacy;
                break;
            }
        }
    }
    capwap_row_setbytes(row, "wlcScanResultsWPAUnicastCipher", &wpa_ciphers, 1, 1, nullptr);
    capwap_row_setbytes(row, "wlcScanResultsRSNUnicastCipher", &rsn_ciphers, 1, 1, nullptr);
    if (privacy)
        set(row, "wlcScanResultsPrivacy", privacy);
}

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

void neighbor_update(capwap_wtp_t *wtp, cnode *n, void *row)
{
    int64_t seen;
    if (!leaf_int64(n, "last-seen", &seen)) {
        capwap_log(CAPWAP_LOG_ERR, wtp, "Cannot get 'last-seen' field");
        return;
    }
    if (static_cast<uint32_t>(seen) == static_cast<uint32_t>(get(row, "wlcScanResultsLastSeen", 0)))
        return;
    set(row, "wlcScanResultsLastSeen", static_cast<uint32_t>(seen));
    char text[256];
    if (cnode_get_child_str(n, text, sizeof(text), "ssid") == OSTREL_SUCCESS) {
        /* The monitor's display text of an SSID can outgrow the column's 32
         * bytes (escaped bytes): the column keeps its first 32. */
        size_t len = strnlen(text, 32);
        capwap_row_setbytes(row, "wlcScanResultsSSID", text, static_cast<int>(len), 1, nullptr);
    }
    copy(row, "wlcScanResultsChannel", n, "channel");
    int rssi;
    if (leaf_int(n, "rssi", &rssi))
        set(row, "wlcScanResultsRSSI", rssi);
    if (cnode_get_child_str(n, text, sizeof(text), "bandwidth") == OSTREL_SUCCESS)
        set(row, "wlcScanResultsBandwidth", bandwidth_code(text));
    else
        set(row, "wlcScanResultsBandwidth", 1);
    copy(row, "wlcScanResultsFirstChannel0", n, "channel0", 9);
    copy(row, "wlcScanResultsFirstChannel1", n, "channel1", 9);
    neighbor_security(row, n);
    bool ap = cnode_get_child_str(n, text, sizeof(text), "type") == OSTREL_SUCCESS &&
              strcmp(text, "access-point") == 0;
    set(row, "wlcScanResultsType", ap ? 1 : 2);
    set(row, "wlcScanResultsAPType", 1);
    queue(wtp, T_SCAN, row);
}

} // namespace

/* ---- interface: radios ----------------------------------------------------------- */

extern "C" int wtp_stats_radio(capwap_wtp_t *wtp, void *wlanif, int rowno, struct cnode *radio)
{
    if (!wtp || !wlanif || !radio)
        return -1;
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
    int64_t mode = get(profile.row, "wlcWlanIfProfileMode");
    if (!exists(radio, "caps modes 802.11ax"))
        mode = mode_without_ax(static_cast<int>(mode));
    set(stat.row, "wlcWlanIfStatMode", mode);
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
    bool up = cnode_get_child_str(iface, text, sizeof(text), "status") == OSTREL_SUCCESS &&
              strcmp(text, "up") == 0;
    set(stat.row, "wlcVSSStatOperState", up ? 1 : 2);
    if (cnode_get_child_str(iface, text, sizeof(text), "mac-address") != OSTREL_SUCCESS) {
        capwap_log(CAPWAP_LOG_ERR, wtp, "Cannot get 'mac-address'");
    } else {
        uint8_t mac[6];
        if (mac_parse_logged(wtp, text, mac))
            capwap_row_setbytes(stat.row, "wlcVSSStatBSSID", mac, 6, 1, nullptr);
    }
    copy(stat.row, "wlcVSSStatBytesTx", iface, "stats tx-data-bytes");
    copy(stat.row, "wlcVSSStatBytesRx", iface, "stats rx-data-bytes");
    copy(stat.row, "wlcVSSStatCurrent", iface, "associated-stations");
    queue(wtp, T_VSS_STAT, stat.row);
    return 0;
}

/* ---- interface: stations --------------------------------------------------------- */

namespace {

int station_add(capwap_wtp_t *wtp, void *vss, cnode *node)
{
    uint8_t mac[6];
    const char *name = cnode_get_val(node);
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
    mib_setdefaults(T_STATION, row);
    set(row, "wlcStationIndex", rowno);
    set(row, "wlcStationVSSIndex", get(vss, "wlcVSSIndex"));
    set(row, "wlcStationState", 5);
    capwap_row_setbytes(row, "wlcStationAddress", mac, 6, 1, nullptr);
    mib_release(row, -1);
    return 0;
}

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
        int64_t seen = static_cast<int64_t>(capwap_uptime_in_millis() / 1000) - inactive;
        if (seen > get(row, "wlcStationLastSeen", 0))
            set(row, "wlcStationLastSeen", seen);
    }
    int rssi, snr;
    if (leaf_int(node, "rssi", &rssi)) {
        set(row, "wlcStationSignal", rssi);
        if (leaf_int(node, "snr", &snr))
            set(row, "wlcStationNoise", rssi - snr);
    }
    uint32_t v;
    if (leaf_u32(node, "stats rx-last-rate", &v))
        set(row, "wlcStationRate", (v / 500) & 0x3ff);
    uint32_t sum = 0;
    for (const char *leaf : {"stats tx-discarded", "stats tx-enqueued-discarded", "stats tx-errors"})
        if (leaf_u32(node, leaf, &v))
            sum += v;
    set(row, "wlcStationTxDiscards", sum);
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
        capwap_row_setbytes(row, "wlcStationInetAddress", &a.s_addr, 4, 1, nullptr);
    } else {
        capwap_log(CAPWAP_LOG_ERR, wtp, "Cannot convert IP address '%s' to bin",
                   safe(ip, shown, sizeof(shown)));
    }
    station_security(wtp, vss, node, row);
    queue(wtp, T_STATION, row);
}

} // namespace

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

/* ---- interface: neighbours ------------------------------------------------------- */

extern "C" int stats_neighbor(capwap_wtp_t *wtp, zemorel_t *rel, struct cnode *node, void *row,
                              int rowno)
{
    if (!wtp || !rel)
        return -1;
    if (!node && !row) {
        capwap_log(CAPWAP_LOG_ERR, wtp, "%s,%d: Unexpected situation", "stats_neighbor", __LINE__);
        return -1;
    }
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
        mib_setdefaults(T_SCAN, scan);
        set(scan, "wlcScanResultsIndex", n);
        set(scan, "wlcScanResultswlanIfIndex", get(wlanif.row, "wlcWlanIfIndex"));
        capwap_row_setbytes(scan, "wlcScanResultsBSSID", bssid, 6, 1, nullptr);
        mib_release(scan, -1);
        return 0;
    }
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

/* ---- the whole synchronisation --------------------------------------------------- */

namespace {

/* Calls fn(row, rowno, node) for every row of table with a relation and
 * its node prefix<index> below parent; what is missing is logged. */
template <typename F>
void for_each_related(capwap_wtp_t *wtp, int table, cnode *parent, const char *prefix,
                      const char *missing, F fn)
{
    void *row = nullptr;
    int rowno, len;
    while (mib_getnext(table, &rowno, 0, &row, &len, 0) == 0 && row) {
        zemorel_t *z = capwap_zemorel_find(wtp, table, rowno);
        if (!z) {
            capwap_log(CAPWAP_LOG_DEBUG, wtp, "Cannot get confzemo from table '%d' row '%d'", table,
                       rowno);
            continue;
        }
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
    for_each_related(wtp, T_WLANIF, radios, "wifi", "controller",
                     [wtp](void *row, int rowno, cnode *n) { wtp_stats_radio(wtp, row, rowno, n); });
}

void sync_interfaces(capwap_wtp_t *wtp, cnode *ifaces)
{
    for_each_related(wtp, T_VSS, ifaces, "wlan", "interface",
                     [wtp](void *row, int, cnode *n) { wtp_stats_interface(wtp, row, n); });
}

bool station_present(cnode *ifaces, int n, const uint8_t mac[6])
{
    node_ref list;
    return cnode_get_child(ifaces, &list.n, "wlan%d stations", n) == OSTREL_SUCCESS &&
           has_mac_child(list.n, mac);
}

/* Removes the station rows of a VSS whose station left its interface. */
void stations_gone(capwap_wtp_t *wtp, void *vss, cnode *ifaces, int e, int companion)
{
    int64_t vss_index = get(vss, "wlcVSSIndex");
    void *row = nullptr;
    int rowno, len;
    while (mib_getnext(T_STATION, &rowno, 0, &row, &len, 0) == 0 && row) {
        if (get(row, "wlcStationVSSIndex") != vss_index)
            continue;
        uint8_t mac[6];
        if (!row_mac(row, "wlcStationAddress", mac)) {
            capwap_log(CAPWAP_LOG_ERR, wtp, "Cannot read 'wlcStationAddress'");
            continue;
        }
        int64_t security = get(row, "wlcStationSecurity");
        int n = companion >= 0 && security != SECURITY_NONE ? companion : e;
        if (station_present(ifaces, n, mac))
            continue;
        /* A station added in the last round has no security yet: it may be
         * on either interface, and looking only at the companion would
         * drop an open station every round before it is ever updated. */
        if (companion >= 0 && security == 0 && station_present(ifaces, e, mac))
            continue;
        wtp_stats_station(wtp, vss, nullptr, row, rowno);
        mib_delete(row);
    }
}

void stations_of(capwap_wtp_t *wtp, void *vss, cnode *ifaces, int n)
{
    node_ref list;
    if (cnode_get_child(ifaces, &list.n, "wlan%d stations", n) != OSTREL_SUCCESS || !list.n) {
        capwap_log(CAPWAP_LOG_DEBUG, wtp, "Cannot get 'wlan%d stations'", n);
        return;
    }
    int64_t vss_index = get(vss, "wlcVSSIndex");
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
        row_ref row;
        find_mac_row(wtp, T_STATION, "wlcStationVSSIndex", vss_index, "wlcStationAddress", mac, &row);
        wtp_stats_station(wtp, vss, st.n, row.row, row.rowno);
    }
}

void sync_stations(capwap_wtp_t *wtp, cnode *ifaces)
{
    capwap_log(CAPWAP_LOG_DEBUG, wtp, "Updating statistics stations");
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
        stations_gone(wtp, row, ifaces, e, companion);
        stations_of(wtp, row, ifaces, e);
        if (companion >= 0)
            stations_of(wtp, row, ifaces, companion);
    }
}

void neighbors_of(capwap_wtp_t *wtp, zemorel_t *z, void *wlanif, cnode *list)
{
    int64_t if_index = get(wlanif, "wlcWlanIfIndex");
    void *row = nullptr;
    int rowno, len;
    while (mib_getnext(T_SCAN, &rowno, 0, &row, &len, 0) == 0 && row) {
        if (get(row, "wlcScanResultswlanIfIndex") != if_index)
            continue;
        uint8_t bssid[6];
        if (!row_mac(row, "wlcScanResultsBSSID", bssid)) {
            capwap_log(CAPWAP_LOG_ERR, wtp, "Cannot read 'wlcScanResultsBSSID'");
            continue;
        }
        if (has_mac_child(list, bssid))
            continue;
        stats_neighbor(wtp, z, nullptr, row, rowno);
        mib_delete(row);
    }
    uint32_t count = cnode_get_child_count(list);
    for (uint32_t i = 0; i < count; i++) {
        node_ref nb;
        if (cnode_get_child_by_idx(list, &nb.n, i) != OSTREL_SUCCESS || !nb.n) {
            capwap_log(CAPWAP_LOG_DEBUG, wtp, "Cannot get neighbor '%d' from wifi%d", static_cast<int>(i),
                       z->index);
            continue;
        }
        uint8_t bssid[6];
        if (!mac_parse_logged(wtp, cnode_get_val(nb.n), bssid))
            continue;
        row_ref scan;
        find_mac_row(wtp, T_SCAN, "wlcScanResultswlanIfIndex", if_index, "wlcScanResultsBSSID", bssid,
                     &scan);
        stats_neighbor(wtp, z, nb.n, scan.row, scan.rowno);
    }
}

void sync_neighbors(capwap_wtp_t *wtp, cnode *radios)
{
    capwap_log(CAPWAP_LOG_DEBUG, wtp, "Updating neighbors");
    void *row = nullptr;
    int rowno, len;
    while (mib_getnext(T_WLANIF, &rowno, 0, &row, &len, 0) == 0 && row) {
        zemorel_t *z = capwap_zemorel_find(wtp, T_WLANIF, rowno);
        node_ref list;
        if (!z || cnode_get_child(radios, &list.n, "wifi%d neighbors", z->index) != OSTREL_SUCCESS ||
            !list.n)
            continue;
        neighbors_of(wtp, z, row, list.n);
    }
}

} // namespace

extern "C" void wtp_stats_sync(capwap_wtp_t *wtp)
{
    if (!wtp || wtp_config_pending())
        return;
    int64_t state = 0;
    if (!wtp->mib_info || capwap_row_getint(wtp->mib_info, "wlcWTPInfoState", &state) != 0 ||
        state < 5 || state > 8)
        return;
    capwap_log(CAPWAP_LOG_DEBUG, wtp, "Synchronizing statistics");
    struct timespec start, end;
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
    stats_device(wtp);
    sync_radios(wtp, radios.n);
    sync_interfaces(wtp, ifaces.n);
    sync_stations(wtp, ifaces.n);
    sync_neighbors(wtp, radios.n);
    clock_gettime(CLOCK_MONOTONIC, &end);
    long sec = static_cast<long>(end.tv_sec - start.tv_sec);
    long nsec = end.tv_nsec - start.tv_nsec;
    if (nsec < 0) {
        sec--;
        nsec += 1000000000L;
    }
    capwap_log(CAPWAP_LOG_INFO, wtp, "statistics synchronized in %ld.%06ld seconds", sec, nsec / 1000);
}

/* ---- interface: the monitor's station notice ------------------------------------- */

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
    size_t name_len = strlen(ifname);
    if (name_len > 4 && name_len <= 8 && strncmp(ifname, "wlan", 4) == 0 &&
        strspn(ifname + 4, "0123456789") == name_len - 4)
        number = static_cast<int>(strtol(ifname + 4, nullptr, 10));
    char name[16];
    snprintf(name, sizeof(name), "wlan%d", number >= OWE_COMPANION ? number - OWE_COMPANION : number);
    zemorel_t *z = number >= 0 ? capwap_zemorel_by_name(wtp, name) : nullptr;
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
    if (!mac_parse_logged(wtp, mac_text, mac))
        return -1;
    tree_ref node;
    if (!del && (ostrel_get_monitor(session(wtp), &node.n, "interfaces wlan %s stations %s", ifname,
                                    mac_text) != OSTREL_SUCCESS ||
                 !node.n)) {
        capwap_log(CAPWAP_LOG_ERR, wtp, "Cannot get 'station %s'", shown_mac);
        return -1;
    }
    row_ref row;
    find_mac_row(wtp, T_STATION, "wlcStationVSSIndex", get(vss.row, "wlcVSSIndex"),
                 "wlcStationAddress", mac, &row);
    int rc = wtp_stats_station(wtp, vss.row, node.n, row.row, row.rowno);
    /* As in the synchronisation: the departed station's row goes, so that
     * nothing queued for it follows its delete text. */
    if (del && row.row)
        mib_delete(row.row);
    return rc;
}
