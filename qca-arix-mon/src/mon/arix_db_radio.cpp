/* The radio families: "controllers wlan radios <radio>" with its
 * information, "caps" and "stats", and its "neighbors". */
#include <stddef.h>
#include <stdlib.h>
#include <syslog.h>

#include "arix_db.h"
#include "arix_db_node.h"
#include "arix_log.h"

/* ---- radio nodes ------------------------------------------------------- */

int arix_db_controller_add(mon_context_t *context, const char *radio)
{
    arix_db_write_t w;
    int ok;

    if (!arix_db_node_begin(&w, context, "controllers", "wlan radios %s", radio))
        return 0;
    // Creates the empty container that write_neighbor later fills, so a radio has the node even
    // before a neighbour is heard.
    arix_db_leaf(&w, "neighbors");
    ok = arix_db_node_end(&w);
    // Radios are only logged; no trap is sent when they are added or deleted, unlike interfaces.
    if (ok)
        arix_log(LOG_INFO, "Controller '%s' added", radio);
    else
        arix_log(LOG_ERR, "Cannot add controller '%s'", radio);
    return ok;
}

// Here 0 means success, the reverse of arix_db_controller_add. Without a session the answer is -1.
// The caps, stats and neighbours of the radio hang below this node and go with it.
int arix_db_controller_del(mon_context_t *context, const char *radio)
{
    ostrel_t *session = arix_db_session(context);
    int res = session ? ostrel_delete_monitor(session, "controllers wlan radios %s", radio) : -1;

    if (res == OSTREL_SUCCESS)
        arix_log(LOG_INFO, "Controller '%s' deleted", radio);
    return res;
}

// Removes the "radios" container with all radios in one request. A later arix_db_controller_add
// makes it again as part of its path.
int arix_db_controllers_del(mon_context_t *context)
{
    ostrel_t *session = arix_db_session(context);
    int res = session ? ostrel_delete_monitor(session, "controllers wlan radios") : -1;

    if (res == OSTREL_SUCCESS)
        arix_log(LOG_INFO, "Controllers deleted");
    return res;
}

int arix_db_controller_update_info(mon_context_t *context, const char *radio,
                                   const mon_radio_info_t *info)
{
    arix_db_write_t w;
    char *id;

    if (!arix_db_node_begin(&w, context, "controllers", "wlan radios %s", radio))
        return 0;
    arix_db_leaf(&w, "status %s", info->status);
    arix_db_leaf(&w, "channel %u", info->channel);
    // The identifier may hold blanks or quotes, which would otherwise split it into several path
    // words. When memory runs out, the write is marked failed instead of returning, so
    // arix_db_node_end is still reached: it sends nothing but frees the tree.
    id = arix_db_quote(info->board_data_id);
    if (id)
        arix_db_leaf(&w, "board-data-id %s", id);
    else
        w.failed = 1;
    // The leaf's text has already been formatted, so the quoted copy is no longer needed. After a
    // failed quote this is free(NULL), which does nothing.
    free(id);
    arix_db_leaf(&w, "mac-address " ARIX_MAC_FMT, ARIX_MAC_ARGS(info->mac));
    arix_db_leaf(&w, "associated-stations %u", info->associated);
    arix_db_leaf(&w, "tx-power %u", info->tx_power);
    if (arix_db_node_end(&w))
        return 1;
    arix_log(LOG_ERR, "Cannot set '%s' info", radio);
    return 0;
}

// In this table and the next two, the index of a name is its bit number in mon_radio_caps_t, so a
// new name may only go at the end, or at the place its bit demands.
static const char *const band_names[] = { "2.4GHz", "5GHz" };
// The order follows the bits and not the letters: 802.11a comes after 802.11n. A value of 0x14 has
// bits 2 and 4 set and gives 802.11n and 802.11ac.
static const char *const mode_names[] = { "802.11b", "802.11g", "802.11n", "802.11a", "802.11ac" };
static const char *const bandwidth_names[] = { "20MHz", "40MHz", "80MHz", "160MHz", "80+80MHz" };

// Works on true arrays only; for a pointer it would divide the size of the pointer.
#define COUNT(a) (sizeof(a) / sizeof((a)[0]))

// Capabilities are lists, so the same path is written once for each value that applies. The power
// loop halves max_tx_power because it counts in half dB: 40 gives the leaves 5 to 20, 41 gives the
// same, and a value below 10 gives none.
int arix_db_controller_update_caps(mon_context_t *context, const char *radio,
                                   const mon_radio_caps_t *caps)
{
    arix_db_write_t w;

    if (!arix_db_node_begin(&w, context, "controllers", "wlan radios %s caps", radio))
        return 0;
    for (size_t i = 0; i < COUNT(band_names); i++)
        if (caps->bands & (1u << i))
            arix_db_leaf(&w, "bands %s", band_names[i]);
    for (size_t i = 0; i < COUNT(mode_names); i++)
        if (caps->modes & (1u << i))
            arix_db_leaf(&w, "modes %s", mode_names[i]);
    for (size_t i = 0; i < COUNT(bandwidth_names); i++)
        if (caps->bandwidths & (1u << i))
            arix_db_leaf(&w, "bandwidths %s", bandwidth_names[i]);
    // Lists each selectable number and not just the maximum: 3 gives 1, 2 and 3, and 0 gives no
    // leaf. The counter is wider than the uint8_t limit, so the loop also ends at 255.
    for (unsigned n = 1; n <= caps->spatial_streams; n++)
        arix_db_leaf(&w, "spatial-streams %u", n);
    /* Selectable powers in whole dB from 5 up to the maximum. */
    for (unsigned p = 5; p <= caps->max_tx_power / 2u; p++)
        arix_db_leaf(&w, "tx-power %u", p);
    arix_db_leaf(&w, "vaps %u", caps->max_vaps);
    arix_db_leaf(&w, "stations %u", caps->max_stations);
    if (arix_db_node_end(&w))
        return 1;
    arix_log(LOG_ERR, "Cannot set '%s' caps", radio);
    return 0;
}

// Ties a leaf name to the byte offset of its field, so a row stays right even when fields of the
// record are moved.
#define RADIO_COUNTER(leaf, field) { leaf, offsetof(mon_radio_stats_t, field) }

static const struct {
    const char *leaf;
    // Counted in bytes from the start of mon_radio_stats_t.
    size_t offset;
} radio_counters[] = {
    RADIO_COUNTER("tx-data-frames", tx_data_frames),
    RADIO_COUNTER("tx-data-frames-best-effort", tx_data_frames_best_effort),
    RADIO_COUNTER("tx-data-frames-background", tx_data_frames_background),
    RADIO_COUNTER("tx-data-frames-video", tx_data_frames_video),
    RADIO_COUNTER("tx-data-frames-voice", tx_data_frames_voice),
    RADIO_COUNTER("tx-unicast-data-frames", tx_unicast_data_frames),
    RADIO_COUNTER("tx-multicast-data-frames", tx_multicast_data_frames),
    RADIO_COUNTER("tx-broadcast-data-frames", tx_broadcast_data_frames),
    RADIO_COUNTER("tx-management-frames", tx_management_frames),
    RADIO_COUNTER("tx-beacon-frames", tx_beacon_frames),
    RADIO_COUNTER("tx-data-bytes", tx_data_bytes),
    RADIO_COUNTER("tx-data-payload-bytes", tx_data_payload_bytes),
    RADIO_COUNTER("tx-enqueued-frames", tx_enqueued_frames),
    RADIO_COUNTER("tx-enqueued-bytes", tx_enqueued_bytes),
    RADIO_COUNTER("tx-management-failed", tx_management_failed),
    RADIO_COUNTER("tx-discarded", tx_discarded),
    RADIO_COUNTER("tx-enqueued-discarded", tx_enqueued_discarded),
    RADIO_COUNTER("tx-errors", tx_errors),
    RADIO_COUNTER("tx-retries", tx_retries),
    RADIO_COUNTER("rx-data-frames", rx_data_frames),
    RADIO_COUNTER("rx-data-frames-best-effort", rx_data_frames_best_effort),
    RADIO_COUNTER("rx-data-frames-background", rx_data_frames_background),
    RADIO_COUNTER("rx-data-frames-video", rx_data_frames_video),
    RADIO_COUNTER("rx-data-frames-voice", rx_data_frames_voice),
    RADIO_COUNTER("rx-unicast-data-frames", rx_unicast_data_frames),
    RADIO_COUNTER("rx-broadcast-data-frames", rx_broadcast_data_frames),
    RADIO_COUNTER("rx-multicast-data-frames", rx_multicast_data_frames),
    RADIO_COUNTER("rx-management-frames", rx_management_frames),
    RADIO_COUNTER("rx-data-bytes", rx_data_bytes),
    RADIO_COUNTER("rx-data-payload-bytes", rx_data_payload_bytes),
    RADIO_COUNTER("rx-errors", rx_errors),
    RADIO_COUNTER("rx-discarded", rx_discarded),
    RADIO_COUNTER("rx-mic-errors", rx_mic_errors),
    RADIO_COUNTER("rx-decrypt-errors", rx_decrypt_errors),
    RADIO_COUNTER("mlme-auth-attempt", mlme_auth_attempt),
    RADIO_COUNTER("mlme-auth-success", mlme_auth_success),
    RADIO_COUNTER("auth-attempt", auth_attempt),
    RADIO_COUNTER("auth-success", auth_success),
};

// Counts the rows of the table, not the fields of the record, so a new counter needs a field, a
// row and a new number here.
static_assert(COUNT(radio_counters) == 38, "radios publish 38 counters");

int arix_db_controller_update_stats(mon_context_t *context, const char *radio,
                                    const mon_radio_stats_t *stats)
{
    // A char pointer, so that adding an offset from the table moves by bytes and not by whole
    // records.
    const char *base = (const char *)stats;
    arix_db_write_t w;

    if (!arix_db_node_begin(&w, context, "controllers", "wlan radios %s stats", radio))
        return 0;
    // Each field is read as a uint64_t, so only fields of that type may have a row in
    // radio_counters. The narrower temperature, utilization and noise values are therefore written
    // separately below.
    for (size_t i = 0; i < COUNT(radio_counters); i++)
        arix_db_leaf(&w, "%s %llu", radio_counters[i].leaf,
                (unsigned long long)*(const uint64_t *)(base + radio_counters[i].offset));
    arix_db_leaf(&w, "temperature %d", (int)stats->temperature);
    arix_db_leaf(&w, "channel-utilization-self %u", stats->chan_util_self);
    arix_db_leaf(&w, "channel-utilization-others %u", stats->chan_util_others);
    // A noise floor of 0 stands for no value and gets no leaf. Real values may be negative, hence
    // the signed format.
    if (stats->noise_floor != 0)
        arix_db_leaf(&w, "noise-floor %d", stats->noise_floor);
    if (arix_db_node_end(&w))
        return 1;
    arix_log(LOG_ERR, "Cannot set '%s' stats", radio);
    return 0;
}

/* ---- neighbours -------------------------------------------------------- */

enum neighbor_mode { NEIGHBOR_ADD, NEIGHBOR_UPDATE, NEIGHBOR_REFRESH };

/* Key-management names in their leaf order, with their bits. */
static const struct {
    // Position of the flag in keymgmt. It is spelled out because the leaf order departs from the
    // bit order: ft_psk (5) comes before ft_dot1x (4), so 0x30 gives "ft_psk" first.
    unsigned bit;
    const char *name;
} akm_names[] = {
    { 0, "psk" },      { 1, "psk_256" },     { 2, "dot1x" },       { 3, "dot1x_256" },
    { 5, "ft_psk" },   { 4, "ft_dot1x" },    { 6, "tdls" },        { 7, "sae" },
    { 8, "ft_sae" },   { 9, "appeer_256" },  { 10, "suiteb_256" }, { 11, "suiteb_384" },
    { 12, "ft_dot1x_384" }, { 13, "owe" },
};

// Indexed by the group cipher code itself, so code 1 is "aes-ccmp". In the pairwise table that
// follows, the same index is a bit number instead, because a neighbour may offer several pairwise
// ciphers but has one group cipher.
static const char *const group_cipher_names[] = {
    "tkip", "aes-ccmp", "wep-40", "wep-104", "aes-ccmp-256",
    "aes-gcm", "aes-gcm-256", "aes-ocb", "wapi", "ckip",
};

/* The pairwise names differ from the group names in one separator. */
static const char *const pairwise_names[] = {
    "tkip", "aes-ccmp", "wep-40", "wep-104", "aes-ccmp_256",
    "aes-gcm", "aes-gcm-256", "aes-ocb", "wapi", "ckip",
};

static const char *group_mgmt_name(uint32_t code)
{
    switch (code) {
    case 1:
        return "bip-cmac-256";
    case 2:
        return "bip-gmac-128";
    case 3:
        return "bip-gmac-256";
    // Takes code 0 and every code without a case of its own, so there is always a name to publish.
    default:
        return "bip-cmac-128";
    }
}

// Writes one of the two blocks, "wpa" or "rsn", below the neighbour. Failures are not returned but
// recorded in w, where arix_db_node_end finds them and sends nothing.
static void write_security_block(arix_db_write_t *w, const char *which, const mon_neighbor_sec_t *sec)
{
    cnode *block = arix_db_subnode(w, "security %s", which);

    // The failure has already been noted in w, and there is no block to free yet.
    if (!block)
        return;
    // Without any key-management bit the loop below adds nothing, so this leaf keeps the list from
    // being empty.
    if (sec->keymgmt == 0)
        arix_db_leaf_below(w, block, "authentication-suites unknown");
    for (size_t i = 0; i < COUNT(akm_names); i++)
        if (sec->keymgmt & (1u << akm_names[i].bit))
            arix_db_leaf_below(w, block, "authentication-suites %s", akm_names[i].name);
    // Codes from 10 up have no name. They get no leaf, and the check keeps the index inside the
    // table.
    if (sec->group_cipher < COUNT(group_cipher_names))
        arix_db_leaf_below(w, block, "group-cipher %s", group_cipher_names[sec->group_cipher]);
    // One leaf for each set bit: 0x3 gives "tkip" and "aes-ccmp". Bits above 9 are ignored.
    for (size_t i = 0; i < COUNT(pairwise_names); i++)
        if (sec->pairwise & (1u << i))
            arix_db_leaf_below(w, block, "pairwise-ciphers %s", pairwise_names[i]);
    // The group-management suite is published only together with "pmf", when at least one of the
    // two flags is set. With both set, "required" wins.
    if (sec->caps & (ARIX_SECCAP_PMF_REQUIRED | ARIX_SECCAP_PMF_CAPABLE)) {
        arix_db_leaf_below(w, block, "pmf %s",
                      sec->caps & ARIX_SECCAP_PMF_REQUIRED ? "required" : "optional");
        arix_db_leaf_below(w, block, "group-management-suite %s", group_mgmt_name(sec->group_mgmt));
    }
    // The block has to be given up before write_neighbor reaches arix_db_node_end, which frees the
    // whole tree.
    cnode_free(block, 0);
}

// Shared by the add, update and refresh calls. Add and update write the same leaves, and refresh
// stops after the signal values and the time last seen. Nothing is logged here about the result;
// the callers do that with their own wording.
static int write_neighbor(mon_context_t *context, const char *radio, const uint8_t bssid[6],
                          const mon_neighbor_rec_t *rec, enum neighbor_mode mode)
{
    arix_db_write_t w;
    char *ssid;

    if (!arix_db_node_begin(&w, context, "controllers", "wlan radios %s neighbors " ARIX_MAC_FMT,
                       radio, ARIX_MAC_ARGS(bssid)))
        return 0;
    // One test covers both leaves: without a measured rssi the snr is left out too, even when the
    // record holds a number for it.
    if (rec->rssi != 0) {
        arix_db_leaf(&w, "rssi %d", rec->rssi);
        arix_db_leaf(&w, "snr %u", rec->snr);
    }
    arix_db_leaf(&w, "last-seen %u", rec->last_seen);
    if (mode != NEIGHBOR_REFRESH) {
        // An SSID comes from the air and may hold blanks, quotes or backslashes, so it must be
        // quoted to stay a single path word. Running out of memory marks the write failed, and the
        // function still goes on to arix_db_node_end, which frees the tree.
        ssid = arix_db_quote(rec->ssid);
        if (ssid)
            arix_db_leaf(&w, "ssid %s", ssid);
        else
            w.failed = 1;
        free(ssid);
        arix_db_leaf(&w, "phy %s", rec->phy);
        arix_db_leaf(&w, "type %s", rec->type);
        arix_db_leaf(&w, "bandwidth %s", rec->bandwidth);
        arix_db_leaf(&w, "channel %u", rec->channel);
        arix_db_leaf(&w, "channel0 %u", rec->channel0);
        arix_db_leaf(&w, "channel1 %u", rec->channel1);
        arix_db_leaf(&w, "dtim-period %u", rec->dtim_period);
        arix_db_leaf(&w, "beacon-interval %u", rec->beacon_interval);
        // The leaf has no value; its presence alone says that WEP is in use.
        if (rec->wep)
            arix_db_leaf(&w, "security wep");
        // A neighbour may have both blocks, as one that offers WPA and RSN side by side does, so
        // the two are tested independently.
        if (rec->wpa.present)
            write_security_block(&w, "wpa", &rec->wpa);
        if (rec->rsn.present)
            write_security_block(&w, "rsn", &rec->rsn);
    }
    return arix_db_node_end(&w);
}

// Used for log lines only. The tree gets the SSID from the record, so "<HIDDEN>" never appears
// there. Both a NULL and an empty SSID count as hidden.
static const char *shown_ssid(const mon_neighbor_rec_t *rec)
{
    return rec->ssid && rec->ssid[0] ? rec->ssid : "<HIDDEN>";
}

// Does not clear an existing node first. If the neighbour may already be in the tree with other
// security settings, arix_db_neighbor_update is the call that drops the old ones.
int arix_db_neighbor_add(mon_context_t *context, const char *radio, const uint8_t bssid[6],
                         const mon_neighbor_rec_t *record)
{
    int ok = write_neighbor(context, radio, bssid, record, NEIGHBOR_ADD);

    if (ok)
        arix_log(LOG_INFO, "Neighbor '%s' (" ARIX_MAC_FMT ") added to controller '%s'",
                 shown_ssid(record), ARIX_MAC_ARGS(bssid), radio);
    else
        arix_log(LOG_ERR, "Cannot add neighbor '%s' (" ARIX_MAC_FMT ") to controller '%s'",
                 shown_ssid(record), ARIX_MAC_ARGS(bssid), radio);
    return ok;
}

int arix_db_neighbor_update(mon_context_t *context, const char *radio, const uint8_t bssid[6],
                            const mon_neighbor_rec_t *record)
{
    ostrel_t *session;
    int ok;

    /* Readers must not see the old security subtree gone and the new one
     * not yet there. */
    arix_db_get_monitor_lock(context);
    session = arix_db_session(context);
    // The tree merges writes, so a neighbour that moved from WPA to RSN would keep its old "wpa"
    // block next to the new "rsn" one if the subtree were not removed first. The other leaves are
    // simply overwritten.
    if (session)
        ostrel_delete_monitor(session, "controllers wlan radios %s neighbors " ARIX_MAC_FMT " security",
                              radio, ARIX_MAC_ARGS(bssid));
    ok = write_neighbor(context, radio, bssid, record, NEIGHBOR_UPDATE);
    // Reached whether or not the write succeeded, so the lock is given back before the outcome is
    // logged.
    arix_db_release_monitor_lock(context);

    if (ok)
        arix_log(LOG_INFO, "Neighbor '%s' (" ARIX_MAC_FMT ") updated at controller '%s'",
                 shown_ssid(record), ARIX_MAC_ARGS(bssid), radio);
    else
        arix_log(LOG_ERR, "Cannot update neighbor '%s' (" ARIX_MAC_FMT ") at controller '%s'",
                 shown_ssid(record), ARIX_MAC_ARGS(bssid), radio);
    return ok;
}

int arix_db_neighbor_refresh(mon_context_t *context, const char *radio, const uint8_t bssid[6],
                             const mon_neighbor_rec_t *record)
{
    // Leaves the SSID, channel and security leaves in the tree as they are. Success is logged only
    // at debug level, while add and update use the info level.
    int ok = write_neighbor(context, radio, bssid, record, NEIGHBOR_REFRESH);

    if (ok)
        arix_log(LOG_DEBUG, "Neighbor '%s' (" ARIX_MAC_FMT ") refreshed at controller '%s'",
                 shown_ssid(record), ARIX_MAC_ARGS(bssid), radio);
    else
        arix_log(LOG_ERR, "Cannot refresh neighbor '%s' (" ARIX_MAC_FMT ") at controller '%s'",
                 shown_ssid(record), ARIX_MAC_ARGS(bssid), radio);
    return ok;
}

// Answers 0 on success, unlike the three write calls above, and -1 without a session. The security
// blocks go with the node.
int arix_db_neighbor_del(mon_context_t *context, const char *radio, const uint8_t bssid[6])
{
    ostrel_t *session = arix_db_session(context);
    int res = session ? ostrel_delete_monitor(session, "controllers wlan radios %s neighbors " ARIX_MAC_FMT,
                                              radio, ARIX_MAC_ARGS(bssid))
                      : -1;

    if (res == OSTREL_SUCCESS)
        arix_log(LOG_INFO, "Neighbor '" ARIX_MAC_FMT "' deleted from controller '%s'",
                 ARIX_MAC_ARGS(bssid), radio);
    return res;
}

// Removes the "neighbors" container itself with its entries, while the radio and its other leaves
// stay. The next neighbour written makes the container again through its path.
int arix_db_neighbors_del(mon_context_t *context, const char *radio)
{
    ostrel_t *session = arix_db_session(context);
    int res = session ? ostrel_delete_monitor(session, "controllers wlan radios %s neighbors", radio) : -1;

    if (res == OSTREL_SUCCESS)
        arix_log(LOG_INFO, "Neighbors deleted from controller '%s'", radio);
    return res;
}
