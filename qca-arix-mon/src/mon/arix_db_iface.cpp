/* The interface families: "interfaces wlan <interface>" with its information
 * and "stats", and its "stations <mac>" with theirs, plus their traps. */
#include <stddef.h>
#include <stdio.h>
#include <string.h>
#include <syslog.h>

#include "arix_db.h"
#include "arix_db_node.h"
#include "arix_log.h"

// Publishes the state of wireless interfaces and of the stations connected to them. Each add or
// update fills one arix_db_write_t: arix_db_node_begin makes the node, arix_db_leaf hangs values
// below it, and arix_db_node_end sends the whole and frees it, so a step that fails in between
// simply means that nothing is sent. Deletes bypass this and issue one request on the session.
// Station information takes an extra step, since leaves that no longer apply are removed before
// the new ones are written. Adding or deleting a single interface or station also sends a trap
// once the request has succeeded.
#define COUNT(a) (sizeof(a) / sizeof((a)[0]))

/* Sends a trap whose text was formatted by the caller; the failure is only
 * logged, the tree change stands. */
static void send_trap(mon_context_t *context, const char *text)
{
    if (arix_db_trap(context, text) != 0)
        arix_log(LOG_ERR, "Cannot trap '%s'", text);
}

/* ---- interfaces -------------------------------------------------------- */

int arix_db_interface_add(mon_context_t *context, const char *interface)
{
    char trap[64];
    arix_db_write_t w;

    // A 0 here means the root could not be made and was already logged, so the function leaves
    // without calling arix_db_node_end. A path that could not be made still returns 1 and shows up
    // as a failure at arix_db_node_end.
    if (!arix_db_node_begin(&w, context, "interfaces", "wlan %s", interface))
        return 0;
    // Carries no value: it creates the empty container below which arix_db_station_add later
    // places its nodes.
    arix_db_leaf(&w, "stations");
    if (!arix_db_node_end(&w)) {
        arix_log(LOG_ERR, "Cannot add interface '%s'", interface);
        return 0;
    }
    arix_log(LOG_INFO, "Interface '%s' added", interface);
    snprintf(trap, sizeof(trap), "interface %s add", interface);
    send_trap(context, trap);
    return 1;
}

// The result has the opposite sense to arix_db_interface_add: OSTREL_SUCCESS (0) is good, -1 means
// there was no session, and other values come straight from ostrel_delete_monitor. The stations
// hang below this node and go with it, without traps of their own.
int arix_db_interface_del(mon_context_t *context, const char *interface)
{
    ostrel_t *session = arix_db_session(context);
    int res = session ? ostrel_delete_monitor(session, "interfaces wlan %s", interface) : -1;
    char trap[64];

    if (res == OSTREL_SUCCESS) {
        arix_log(LOG_INFO, "Interface '%s' deleted", interface);
        snprintf(trap, sizeof(trap), "interface %s del", interface);
        send_trap(context, trap);
    }
    return res;
}

// The path stops at "wlan", so one request removes all interfaces with their stations. No trap is
// sent, unlike when a single interface is deleted.
int arix_db_interfaces_del(mon_context_t *context)
{
    ostrel_t *session = arix_db_session(context);
    int res = session ? ostrel_delete_monitor(session, "interfaces wlan") : -1;

    if (res == OSTREL_SUCCESS)
        arix_log(LOG_INFO, "Interfaces deleted");
    return res;
}

// Hands the failure back instead of swallowing it as send_trap does, since here the trap is the
// whole job and no tree change stands behind it.
int arix_db_interface_trap_chg(mon_context_t *context, const char *interface)
{
    char trap[64];

    snprintf(trap, sizeof(trap), "interface %s chg", interface);
    if (arix_db_trap(context, trap) != 0) {
        arix_log(LOG_ERR, "Cannot trap '%s'", trap);
        return -1;
    }
    return 0;
}

// Writes into the interface's own node. The tree merges, so the "stations" and "stats" subtrees
// below it stay as they are. The five leaves go out on each call, so a changed value replaces the
// old one.
int arix_db_interface_update_info(mon_context_t *context, const char *interface,
                                  const mon_iface_info_t *info)
{
    arix_db_write_t w;

    if (!arix_db_node_begin(&w, context, "interfaces", "wlan %s", interface))
        return 0;
    arix_db_leaf(&w, "phy %s", info->radio);
    arix_db_leaf(&w, "status %s", info->status);
    arix_db_leaf(&w, "mac-address " ARIX_MAC_FMT, ARIX_MAC_ARGS(info->mac));
    arix_db_leaf(&w, "associated-stations %u", info->associated);
    arix_db_leaf(&w, "max-rate %u", info->max_rate);
    if (arix_db_node_end(&w))
        return 1;
    arix_log(LOG_ERR, "Cannot set '%s' info", interface);
    return 0;
}

// Names are matched to the fields of mon_iface_stats_t by position alone: entry 6,
// "tx-broadcast-data-frames", takes the seventh field. The size check below notices a missing or
// extra name but not two swapped ones, so change the record and this table together. Radios list
// multicast before broadcast on the sending side, so their order cannot be copied here.
static const char *const iface_counter_leaves[] = {
    "tx-data-frames", "tx-data-frames-best-effort", "tx-data-frames-background",
    "tx-data-frames-video", "tx-data-frames-voice", "tx-unicast-data-frames",
    "tx-broadcast-data-frames", "tx-multicast-data-frames", "tx-management-frames",
    "tx-beacon-frames", "tx-data-bytes", "tx-data-payload-bytes", "tx-unicast-last-rate",
    "tx-multicast-last-rate", "tx-unicast-last-mcs", "tx-multicast-last-mcs",
    "tx-enqueued-frames", "tx-enqueued-bytes", "tx-management-failed", "tx-discarded",
    "tx-enqueued-discarded", "tx-errors", "tx-retries", "rx-data-frames",
    "rx-data-frames-best-effort", "rx-data-frames-background", "rx-data-frames-video",
    "rx-data-frames-voice", "rx-unicast-data-frames", "rx-broadcast-data-frames",
    "rx-multicast-data-frames", "rx-management-frames", "rx-data-bytes",
    "rx-data-payload-bytes", "rx-errors", "rx-discarded", "rx-mic-errors",
    "rx-decrypt-errors", "sta-vap-limit", "mlme-auth-attempt", "mlme-auth-success",
    "auth-attempt", "auth-success",
};

/* The record holds exactly these counters, in this order. */
static_assert(sizeof(mon_iface_stats_t) == COUNT(iface_counter_leaves) * sizeof(uint64_t),
              "one counter per interface statistics leaf");

int arix_db_interface_update_stats(mon_context_t *context, const char *interface,
                                   const mon_iface_stats_t *stats)
{
    uint64_t counters[COUNT(iface_counter_leaves)];
    arix_db_write_t w;

    // Turns the record into an array, so that counter i belongs to name i. The size check makes
    // the copy exact: 43 names of 8 bytes each are 344 bytes, the size of the record.
    memcpy(counters, stats, sizeof(counters));
    if (!arix_db_node_begin(&w, context, "interfaces", "wlan %s stats", interface))
        return 0;
    // The cast makes the argument fit %llu whichever type uint64_t stands for on the platform.
    for (size_t i = 0; i < COUNT(iface_counter_leaves); i++)
        arix_db_leaf(&w, "%s %llu", iface_counter_leaves[i], (unsigned long long)counters[i]);
    if (arix_db_node_end(&w))
        return 1;
    arix_log(LOG_ERR, "Cannot set '%s' stats", interface);
    return 0;
}

/* ---- stations ---------------------------------------------------------- */

typedef struct name_bit {
    // A single flag, or 0 for the name that an empty set gets.
    uint32_t bit;
    const char *name;
} name_bit_t;

// The loop in name_list stops at the NULL name before it looks at the bit, so the all-ones value
// is never matched. Each table needs this entry last, or the loop would run past its end.
#define NAME_LIST_END { 0xffffffffu, NULL }

// There is no entry for 0, so an empty set is published as "unknown". A value of 0x42 gives
// "open,rsn".
static const name_bit_t authmodes[] = {
    { 0x1, "none" }, { 0x2, "open" }, { 0x4, "shared" }, { 0x8, "dot1x" }, { 0x10, "auto" },
    { 0x20, "wpa" }, { 0x40, "rsn" }, { 0x80, "cckm" }, { 0x100, "wapi" }, NAME_LIST_END,
};

// An empty set has a name here, so a station without key management shows "none". Bits without an
// entry add nothing: 0x4 alone gives "unknown". These values are not the bit positions used for
// neighbours, where psk is bit 0 rather than 0x2.
static const name_bit_t algs[] = {
    { 0x0, "none" },          { 0x1, "dot1x" },       { 0x2, "psk" },
    { 0x20, "ft_dot1x" },     { 0x40, "ft_psk" },     { 0x80, "dot1x_256" },
    { 0x100, "psk_256" },     { 0x200, "tdls" },      { 0x400, "sae" },
    { 0x800, "ft_sae" },      { 0x1000, "appeer_256" }, { 0x2000, "suiteb_256" },
    { 0x4000, "suiteb_384" }, { 0x8000, "ft_dot1x_384" }, { 0x10000, "owe" },
    NAME_LIST_END,
};

// Serves the pairwise, group and group-management ciphers alike. "none" is a flag of its own at
// 0x4000, so an empty set gives "unknown" instead. A value of 0xa gives "tkip,aes_ccm".
static const name_bit_t ciphers[] = {
    { 0x1, "wep" },           { 0x2, "tkip" },          { 0x4, "aes_ocb" },
    { 0x8, "aes_ccm" },       { 0x10, "wapi" },         { 0x20, "ckip" },
    { 0x40, "aes_cmac_128" }, { 0x80, "aes_ccm_256" },  { 0x100, "aes_cmac_256" },
    { 0x200, "aes_gcm" },     { 0x400, "aes_gcm_256" }, { 0x800, "aes_gmac_128" },
    { 0x1000, "aes_gmac_256" }, { 0x4000, "none" },     NAME_LIST_END,
};

/* The names of the set bits, in table order, joined by ","; for an empty set
 * the name of the entry for 0; "unknown" when no name applies. */
static void name_list(char *out, size_t size, const name_bit_t *table, uint32_t bits)
{
    // Characters written so far, without the terminator. It also tells whether a comma is due and,
    // at the end, whether a name was found at all.
    size_t len = 0;

    out[0] = '\0';
    for (const name_bit_t *e = table; e->name; e++) {
        // With bits set, an entry for 0 can never match, so algs turns 0x42 into "psk,ft_psk"
        // without a leading "none". With no bits set, only the entry for 0 matches, and the loop
        // ends after it.
        int taken = bits ? (e->bit & bits) != 0 : e->bit == 0;
        if (!taken)
            continue;
        int n = snprintf(out + len, size - len, "%s%s", len ? "," : "", e->name);
        // snprintf returns the length it wanted to write, so a result that reaches the remaining
        // space means the name did not fit. Stopping here keeps len below size, and with it size -
        // len from wrapping around.
        if (n < 0 || (size_t)n >= size - len)
            break;
        len += (size_t)n;
        if (!bits)
            break;
    }
    if (!len)
        snprintf(out, size, "unknown");
}

int arix_db_station_add(mon_context_t *context, const char *interface, const uint8_t mac[6])
{
    char trap[64];
    arix_db_write_t w;

    if (!arix_db_node_begin(&w, context, "interfaces", "wlan %s stations " ARIX_MAC_FMT, interface,
                       ARIX_MAC_ARGS(mac)))
        return 0;
    // The node is sent without leaves, so the station merely exists until
    // arix_db_station_update_info and arix_db_station_update_stats fill it.
    if (!arix_db_node_end(&w)) {
        arix_log(LOG_ERR, "Cannot add station '" ARIX_MAC_FMT "' to interface '%s'",
                 ARIX_MAC_ARGS(mac), interface);
        return 0;
    }
    arix_log(LOG_INFO, "Station '" ARIX_MAC_FMT "' added to interface '%s'", ARIX_MAC_ARGS(mac),
             interface);
    snprintf(trap, sizeof(trap), "station %s " ARIX_MAC_FMT " add", interface, ARIX_MAC_ARGS(mac));
    send_trap(context, trap);
    return 1;
}

int arix_db_station_del(mon_context_t *context, const char *interface, const uint8_t mac[6])
{
    ostrel_t *session = arix_db_session(context);
    int res = session ? ostrel_delete_monitor(session, "interfaces wlan %s stations " ARIX_MAC_FMT,
                                              interface, ARIX_MAC_ARGS(mac))
                      : -1;
    char trap[64];

    if (res == OSTREL_SUCCESS) {
        arix_log(LOG_INFO, "Station '" ARIX_MAC_FMT "' deleted from interface '%s'",
                 ARIX_MAC_ARGS(mac), interface);
        snprintf(trap, sizeof(trap), "station %s " ARIX_MAC_FMT " del", interface, ARIX_MAC_ARGS(mac));
        send_trap(context, trap);
    }
    return res;
}

// Removes the "stations" container along with its entries and sends no trap for the single
// stations. A later arix_db_station_add makes the container again as part of its path.
int arix_db_stations_del(mon_context_t *context, const char *interface)
{
    ostrel_t *session = arix_db_session(context);
    int res = session ? ostrel_delete_monitor(session, "interfaces wlan %s stations", interface) : -1;

    if (res == OSTREL_SUCCESS)
        arix_log(LOG_INFO, "Stations from interface '%s' deleted", interface);
    return res;
}

/* The leaves a station write carries only while their condition holds and
 * whose condition has ended (at most five), into ended; their count. */
static size_t ended_leaves(const mon_sta_info_t *info, const char *ended[5])
{
    // In the worst case bandwidth, rssi, the two security leaves and the bands have all ended,
    // which fills the five places exactly. Another conditional leaf needs a larger array both here
    // and in arix_db_station_update_info.
    size_t count = 0;

    if (!info->bandwidth || !info->bandwidth[0])
        ended[count++] = "bandwidth";
    if (info->rssi == 0)
        ended[count++] = "rssi";
    // Both leaves depend on the same two flags that write_station_info tests. The two tests must
    // stay alike, or a leaf that is no longer sent would keep its old value.
    if (!(info->seccaps & (ARIX_SECCAP_PMF_REQUIRED | ARIX_SECCAP_PMF_CAPABLE))) {
        ended[count++] = "security pmf";
        ended[count++] = "security group-management-cipher";
    }
    if (!(info->bands & 0x3))
        ended[count++] = "caps bands";
    return count;
}

static int write_station_info(mon_context_t *context, const char *interface,
                              const uint8_t mac[6], const mon_sta_info_t *info)
{
    // Reused for one list after another, which works because arix_db_leaf formats its text before
    // name_list overwrites the buffer. The longest list, with all the names in ciphers, takes 123
    // characters.
    char list[256];
    arix_db_write_t w;

    if (!arix_db_node_begin(&w, context, "interfaces", "wlan %s stations " ARIX_MAC_FMT, interface,
                       ARIX_MAC_ARGS(mac)))
        return 0;
    arix_db_leaf(&w, "phy %s", info->phy);
    arix_db_leaf(&w, "bandwidth %s", info->bandwidth);
    arix_db_leaf(&w, "ipv4-address %u.%u.%u.%u", info->ipv4[0], info->ipv4[1], info->ipv4[2],
            info->ipv4[3]);
    arix_db_leaf(&w, "uptime %u", info->uptime);
    arix_db_leaf(&w, "inactivity-time %u", info->inactivity);
    arix_db_leaf(&w, "snr %u", info->snr);
    if (info->rssi != 0)
        arix_db_leaf(&w, "rssi %d", info->rssi);

    name_list(list, sizeof(list), authmodes, info->authmodes);
    arix_db_leaf(&w, "security authentication-mode %s", list);
    name_list(list, sizeof(list), algs, info->keymgmt);
    arix_db_leaf(&w, "security authentication-suite %s", list);
    name_list(list, sizeof(list), ciphers, info->ucipher);
    arix_db_leaf(&w, "security pairwise-cipher %s", list);
    name_list(list, sizeof(list), ciphers, info->mcipher);
    arix_db_leaf(&w, "security group-cipher %s", list);
    // Required wins when both flags are set: 0xc0 gives "required", 0x80 alone "optional".
    if (info->seccaps & (ARIX_SECCAP_PMF_REQUIRED | ARIX_SECCAP_PMF_CAPABLE)) {
        arix_db_leaf(&w, "security pmf %s",
                info->seccaps & ARIX_SECCAP_PMF_REQUIRED ? "required" : "optional");
        name_list(list, sizeof(list), ciphers, info->mmgcipher);
        arix_db_leaf(&w, "security group-management-cipher %s", list);
    }

    arix_db_leaf(&w, "caps spatial-streams %u", info->spatial_streams);
    // One leaf for each band, so a station with 0x3 gets both.
    if (info->bands & 0x1)
        arix_db_leaf(&w, "caps bands 2.4GHz");
    if (info->bands & 0x2)
        arix_db_leaf(&w, "caps bands 5GHz");
    return arix_db_node_end(&w);
}

int arix_db_station_update_info(mon_context_t *context, const char *interface,
                                const uint8_t mac[6], const mon_sta_info_t *info)
{
    const char *ended[5];
    size_t count = ended_leaves(info, ended);
    int ok = 1;

    /* The tree merges a write into what the node holds, so a leaf this
     * write leaves out (or sends without a value) would keep its old value:
     * those are deleted first, under the lock, so that readers never see
     * the node half cleared. */
    if (count) {
        ostrel_t *session = arix_db_session(context);
        arix_db_get_monitor_lock(context);
        // The first failed delete, or a missing session, ends the loop and also skips the write
        // below. Control still reaches the release of the lock.
        for (size_t i = 0; i < count && ok; i++)
            ok = session && ostrel_delete_monitor(session,
                                                  "interfaces wlan %s stations " ARIX_MAC_FMT " %s",
                                                  interface, ARIX_MAC_ARGS(mac),
                                                  ended[i]) == OSTREL_SUCCESS;
    }
    ok = ok && write_station_info(context, interface, mac, info);
    // Tests the same count that decided on taking the lock, so the two calls stay paired on
    // success and on failure. With nothing to delete, a single write is enough and no lock is
    // taken.
    if (count)
        arix_db_release_monitor_lock(context);
    if (ok)
        return 1;
    arix_log(LOG_ERR, "Cannot set '" ARIX_MAC_FMT "' info", ARIX_MAC_ARGS(mac));
    return 0;
}

int arix_db_station_update_stats(mon_context_t *context, const char *interface,
                                 const uint8_t mac[6], const mon_sta_stats_t *s)
{
    // The two byte counters are 64 bits wide and the others 32, so each leaf is written out with
    // its own format instead of walking the record as an array, as the interface statistics do.
    arix_db_write_t w;

    if (!arix_db_node_begin(&w, context, "interfaces", "wlan %s stations " ARIX_MAC_FMT " stats",
                       interface, ARIX_MAC_ARGS(mac)))
        return 0;
    arix_db_leaf(&w, "tx-data-frames %u", s->tx_data_frames);
    arix_db_leaf(&w, "tx-unicast-data-frames %u", s->tx_unicast_data_frames);
    arix_db_leaf(&w, "tx-management-frames %u", s->tx_management_frames);
    arix_db_leaf(&w, "tx-data-bytes %llu", (unsigned long long)s->tx_data_bytes);
    arix_db_leaf(&w, "tx-last-rate %u", s->tx_last_rate);
    arix_db_leaf(&w, "tx-enqueued-frames %u", s->tx_enqueued_frames);
    arix_db_leaf(&w, "tx-discarded %u", s->tx_discarded);
    arix_db_leaf(&w, "tx-enqueued-discarded %u", s->tx_enqueued_discarded);
    arix_db_leaf(&w, "tx-errors %u", s->tx_errors);
    arix_db_leaf(&w, "rx-data-frames %u", s->rx_data_frames);
    arix_db_leaf(&w, "rx-unicast-data-frames %u", s->rx_unicast_data_frames);
    arix_db_leaf(&w, "rx-management-frames %u", s->rx_management_frames);
    arix_db_leaf(&w, "rx-data-bytes %llu", (unsigned long long)s->rx_data_bytes);
    arix_db_leaf(&w, "rx-last-rate %u", s->rx_last_rate);
    arix_db_leaf(&w, "rx-errors %u", s->rx_errors);
    arix_db_leaf(&w, "rx-mic-errors %u", s->rx_mic_errors);
    arix_db_leaf(&w, "rx-retries %u", s->rx_retries);
    if (arix_db_node_end(&w))
        return 1;
    arix_log(LOG_ERR, "Cannot set '" ARIX_MAC_FMT "' stats", ARIX_MAC_ARGS(mac));
    return 0;
}
