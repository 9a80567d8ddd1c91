/* The stations of each VAP: the 20-s synchronisation with the driver's
 * station lists, their records, and their information and statistics. */
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <syslog.h>

#include "arix_bytes.h"
#include "arix_db.h"
#include "arix_event.h"
#include "arix_inventory.h"
#include "arix_ioctls.h"
#include "arix_listener.h"
#include "arix_log.h"

#define MAC_FMT "%02x:%02x:%02x:%02x:%02x:%02x"
#define MAC_ARGS(m) (m)[0], (m)[1], (m)[2], (m)[3], (m)[4], (m)[5]

/* PHY and bandwidth texts by the driver's station mode. */
static const struct {
    const char *phy;
    const char *bandwidth;
} ieee80211_modes[] = {
    { "auto", "" },          { "802.11a", "20Mhz" },       { "802.11b", "20Mhz" },
    { "802.11g", "20Mhz" },  { "802.11fh", "" },           { "802.11a-turbo", "20Mhz" },
    { "802.11g-turbo", "20Mhz" }, { "802.11na", "20Mhz" }, { "802.11ng", "20Mhz" },
    { "802.11na", "40Mhz" }, { "802.11na", "40Mhz" },      { "802.11ng", "40Mhz" },
    { "802.11ng", "40Mhz" }, { "802.11ng", "40Mhz" },      { "802.11na", "40Mhz" },
    { "802.11ac", "20Mhz" }, { "802.11ac", "40Mhz" },      { "802.11ac", "40Mhz" },
    { "802.11ac", "40Mhz" }, { "802.11ac", "80Mhz" },      { "802.11ac", "160Mhz" },
    { "802.11ac", "80+80Mhz" },
};

static mon_station_t *find_on(mon_interface_t *vap, const uint8_t mac[6])
{
    mon_station_t *sta;

    dl_list_for_each(sta, &vap->stations, mon_station_t, list) {
        if (memcmp(sta->mac, mac, 6) == 0)
            return sta;
    }
    return NULL;
}

static mon_station_t *find_anywhere(mon_context_t *context, const uint8_t mac[6])
{
    mon_controller_t *radio;
    mon_interface_t *vap;
    mon_station_t *sta;

    dl_list_for_each(radio, &context->controllers, mon_controller_t, list) {
        dl_list_for_each(vap, &radio->interfaces, mon_interface_t, list) {
            if ((sta = find_on(vap, mac)) != NULL)
                return sta;
        }
    }
    return NULL;
}

static void station_free(mon_station_t *sta)
{
    arix_cancel_timeouts_of(sta);
    dl_list_del(&sta->list);
    free(sta);
}

int arix_station_exist(mon_interface_t *vap, const uint8_t mac[6])
{
    return find_on(vap, mac) != NULL;
}

mon_station_t *arix_stations_find(mon_interface_t *vap, const char *text)
{
    uint8_t mac[6];
    char end;
    mon_station_t *sta;

    if (sscanf(text, "%hhx:%hhx:%hhx:%hhx:%hhx:%hhx%c", &mac[0], &mac[1], &mac[2], &mac[3],
               &mac[4], &mac[5], &end) != 6)
        return NULL;
    sta = find_on(vap, mac);
    if (!sta)
        arix_log(LOG_ERR, "Station '" MAC_FMT "' doesn't exist", MAC_ARGS(mac));
    return sta;
}

/* Frees a listed station, deletes its node (trap) and raises event 5. */
static void station_del(mon_station_t *sta)
{
    mon_interface_t *vap = sta->interface;
    mon_context_t *context = vap->controller->context;
    uint8_t copy[6];

    memcpy(copy, sta->mac, 6);
    station_free(sta);
    arix_db_station_del(context, vap->name, copy);
    arix_event_deliver(context, ARIX_EVENT_STATION_DELETED, vap, copy);
}

int arix_stations_del(mon_interface_t *vap, const uint8_t mac[6])
{
    mon_station_t *sta = find_on(vap, mac);

    if (!sta)
        return 0;
    station_del(sta);
    return 1;
}

/* Appends a station listed nowhere yet, writes it (trap) and raises event 4. */
static mon_station_t *station_append(mon_interface_t *vap, const uint8_t mac[6])
{
    mon_context_t *context = vap->controller->context;
    mon_station_t *sta = (mon_station_t *)calloc(1, sizeof(*sta));

    if (!sta) {
        arix_log(LOG_ERR, "Cannot init station '" MAC_FMT "'", MAC_ARGS(mac));
        arix_log(LOG_ERR, "Cannot add station '" MAC_FMT "' to interface '%s'", MAC_ARGS(mac),
                 vap->name);
        return NULL;
    }
    memcpy(sta->mac, mac, 6);
    sta->interface = vap;
    dl_list_add_tail(&vap->stations, &sta->list);
    if (!arix_db_station_add(context, vap->name, sta->mac)) {
        station_free(sta);
        return NULL;
    }
    arix_event_deliver(context, ARIX_EVENT_STATION_ADDED, vap, sta->mac);
    return sta;
}

mon_station_t *arix_stations_add(mon_interface_t *vap, const uint8_t mac[6])
{
    mon_station_t *old = find_anywhere(vap->controller->context, mac);

    /* A station that roamed leaves its old VAP first. */
    if (old)
        station_del(old);
    return station_append(vap, mac);
}

void arix_stations_clear(mon_interface_t *vap)
{
    mon_station_t *sta, *next;

    if (dl_list_empty(&vap->stations))
        return;
    dl_list_for_each_safe(sta, next, &vap->stations, mon_station_t, list)
        station_free(sta);
    arix_db_stations_del(vap->controller->context, vap->name);
}

static void on_iface_down(mon_context_t *context, void *a, void *b)
{
    (void)context;
    (void)a;
    arix_stations_clear((mon_interface_t *)b);
}

/* ---- the 20-s pass ------------------------------------------------------- */

/* A MAC of the pass: its record in the lists read (the index into the
 * pass's sightings, -1 when none) and the inventory's station (none when
 * not listed).  Open addressing, linear probing; a free slot has no MAC. */
typedef struct mac_slot {
    uint8_t mac[6];
    uint8_t used;
    int32_t seen;
    mon_station_t *listed;
} mac_slot_t;

/* A station as the lists read in this pass give it, first sighting first. */
typedef struct sighting {
    uint8_t mac[6];
    uint16_t inact;
    mon_interface_t *vap;
} sighting_t;

typedef struct sta_pass {
    mac_slot_t *slots;
    size_t mask;             /* slots - 1, a power of two less one */
    size_t used;
    sighting_t *seen;
    size_t seen_count;
    size_t seen_room;
    mon_interface_t **skipped; /* lists not read: these VAPs stay as they are */
    size_t skipped_count;
    size_t skipped_room;
} sta_pass_t;

static size_t mac_hash(const uint8_t mac[6])
{
    uint32_t h = 2166136261u; /* FNV-1a */
    for (int i = 0; i < 6; i++)
        h = (h ^ mac[i]) * 16777619u;
    return h;
}

static mac_slot_t *slot_probe(mac_slot_t *slots, size_t mask, const uint8_t mac[6])
{
    size_t i = mac_hash(mac) & mask;

    while (slots[i].used && memcmp(slots[i].mac, mac, 6) != 0)
        i = (i + 1) & mask;
    return &slots[i];
}

/* The MAC's slot, or NULL when the pass never met it. */
static mac_slot_t *slot_find(const sta_pass_t *pass, const uint8_t mac[6])
{
    if (!pass->slots)
        return NULL;
    mac_slot_t *slot = slot_probe(pass->slots, pass->mask, mac);
    return slot->used ? slot : NULL;
}

/* The MAC's slot, made when new (the table kept at most half full); NULL
 * when memory ran out. */
static mac_slot_t *slot_get(sta_pass_t *pass, const uint8_t mac[6])
{
    if (2 * (pass->used + 1) > (pass->slots ? pass->mask + 1 : 0)) {
        size_t size = pass->slots ? 2 * (pass->mask + 1) : 64;
        mac_slot_t *slots = (mac_slot_t *)calloc(size, sizeof(*slots));
        if (!slots)
            return NULL;
        for (size_t i = 0; pass->slots && i <= pass->mask; i++)
            if (pass->slots[i].used)
                *slot_probe(slots, size - 1, pass->slots[i].mac) = pass->slots[i];
        free(pass->slots);
        pass->slots = slots;
        pass->mask = size - 1;
    }
    mac_slot_t *slot = slot_probe(pass->slots, pass->mask, mac);
    if (!slot->used) {
        memcpy(slot->mac, mac, 6);
        slot->used = 1;
        slot->seen = -1;
        slot->listed = NULL;
        pass->used++;
    }
    return slot;
}

/* Grows an array of n-byte items to hold one more; 0 when memory ran out. */
static int room_for_one(void **items, size_t *room, size_t count, size_t n)
{
    if (count < *room)
        return 1;
    size_t more = *room ? 2 * *room : 16;
    void *bigger = realloc(*items, more * n);
    if (!bigger)
        return 0;
    *items = bigger;
    *room = more;
    return 1;
}

static void pass_free(sta_pass_t *pass)
{
    free(pass->slots);
    free(pass->seen);
    free(pass->skipped);
}

/* One record of a list read: a MAC already taken in this pass keeps the
 * record with the smaller inactivity, the later one on a tie.  0 when
 * memory ran out. */
static int take(sta_pass_t *pass, mon_interface_t *vap, const acfg_sta_info_t *rec)
{
    mac_slot_t *slot = slot_get(pass, rec->isi_macaddr);

    if (!slot)
        return 0;
    if (slot->seen >= 0) {
        sighting_t *s = &pass->seen[slot->seen];
        if (rec->isi_inact <= s->inact) {
            s->vap = vap;
            s->inact = rec->isi_inact;
        }
        return 1;
    }
    if (!room_for_one((void **)&pass->seen, &pass->seen_room, pass->seen_count, sizeof(sighting_t)))
        return 0;
    sighting_t *s = &pass->seen[pass->seen_count];
    memcpy(s->mac, rec->isi_macaddr, 6);
    s->inact = rec->isi_inact;
    s->vap = vap;
    slot->seen = (int32_t)pass->seen_count++;
    return 1;
}

/* Walks a station list of len bytes (never more than the buffer).  A
 * record needs its whole fixed part inside the reply; a length of zero, or
 * one that runs past the reply, ends the walk. */
static int walk(sta_pass_t *pass, mon_interface_t *vap, const uint8_t *buffer, size_t len)
{
    size_t pos = 0;

    while (len - pos >= sizeof(acfg_sta_info_t)) {
        acfg_sta_info_t rec;
        memcpy(&rec, buffer + pos, sizeof(rec));
        if (rec.isi_len == 0 || rec.isi_len > len - pos)
            break;
        if (!take(pass, vap, &rec)) {
            arix_log(LOG_ERR, "Station discovery on interface '%s' failed\n", vap->name);
            return 0;
        }
        pos += rec.isi_len;
    }
    return 1;
}

static int skip(sta_pass_t *pass, mon_interface_t *vap)
{
    if (!room_for_one((void **)&pass->skipped, &pass->skipped_room, pass->skipped_count,
                      sizeof(*pass->skipped)))
        return 0;
    pass->skipped[pass->skipped_count++] = vap;
    return 1;
}

static int is_skipped(const sta_pass_t *pass, const mon_interface_t *vap)
{
    for (size_t i = 0; i < pass->skipped_count; i++)
        if (pass->skipped[i] == vap)
            return 1;
    return 0;
}

/* Room for the radio's maximum clients, within what one request carries. */
static size_t list_size(const mon_controller_t *radio)
{
    size_t size = radio->max_clients ? (size_t)radio->max_clients * ACFG_STA_INFO_SIZE
                                     : (size_t)ARIX_STA_LIST_SIZE;
    return size < ARIX_STA_LIST_MAX ? size : ARIX_STA_LIST_MAX;
}

/* One VAP's station list into *buffer (grown once when the driver finds it
 * too small).  The buffer is cleared before every request, so that a reply
 * claiming more than the driver wrote ends at zeros rather than at what an
 * earlier VAP's reply left.  The length read, -1 when the request failed,
 * -2 when memory ran out. */
static int read_list(mon_context_t *context, mon_interface_t *vap, uint8_t **buffer,
                     size_t *size)
{
    size_t want = list_size(vap->controller);

    for (int tries = 0; tries < 2; tries++) {
        if (want > *size) {
            uint8_t *bigger = (uint8_t *)realloc(*buffer, want);
            if (!bigger) {
                arix_log(LOG_ERR, "Cannot allocate '%d' bytes\n", (int)want);
                return -2;
            }
            *buffer = bigger;
            *size = want;
        }
        memset(*buffer, 0, want);
        int len = arix_ioctl_get_sta_info(context, *buffer, (uint16_t)want, vap->name);
        if (len >= 0 || errno != E2BIG || want == ARIX_STA_LIST_MAX)
            return len;
        want = ARIX_STA_LIST_MAX;
    }
    return -1;
}

/* Reads the list of every running VAP.  A VAP whose list cannot be read is
 * skipped (kept as it is); 0 only when memory ran out. */
static int discover(mon_context_t *context, sta_pass_t *pass)
{
    mon_controller_t *radio;
    mon_interface_t *vap;
    uint8_t *buffer = NULL;
    size_t size = 0;
    int ok = 1;

    dl_list_for_each(radio, &context->controllers, mon_controller_t, list) {
        dl_list_for_each(vap, &radio->interfaces, mon_interface_t, list) {
            if (!ok || vap->state != ARIX_IFACE_RUN)
                continue;
            int len = read_list(context, vap, &buffer, &size);
            if (len >= 0) {
                ok = walk(pass, vap, buffer, (size_t)len);
            } else if (len == -2) {
                ok = 0;
            } else {
                arix_log(LOG_ERR, "Cannot get '%s' station list", vap->name);
                ok = skip(pass, vap);
            }
        }
    }
    free(buffer);
    return ok;
}

/* Puts every listed station into the pass's index; 0 when memory ran out. */
static int index_listed(mon_context_t *context, sta_pass_t *pass)
{
    mon_controller_t *radio;
    mon_interface_t *vap;
    mon_station_t *sta;

    dl_list_for_each(radio, &context->controllers, mon_controller_t, list) {
        dl_list_for_each(vap, &radio->interfaces, mon_interface_t, list) {
            dl_list_for_each(sta, &vap->stations, mon_station_t, list) {
                mac_slot_t *slot = slot_get(pass, sta->mac);
                if (!slot)
                    return 0;
                if (!slot->listed)
                    slot->listed = sta;
            }
        }
    }
    return 1;
}

/* The pass's record of a listed station when the lists read give it on
 * its own VAP, else NULL. */
static const sighting_t *still_there(const sta_pass_t *pass, const mon_station_t *sta)
{
    const mac_slot_t *slot = slot_find(pass, sta->mac);

    if (!slot || slot->seen < 0 || pass->seen[slot->seen].vap != sta->interface)
        return NULL;
    return &pass->seen[slot->seen];
}

/* Whether the pass deletes or adds a station anywhere. */
static int changes(mon_context_t *context, const sta_pass_t *pass)
{
    mon_controller_t *radio;
    mon_interface_t *vap;
    mon_station_t *sta;

    dl_list_for_each(radio, &context->controllers, mon_controller_t, list) {
        dl_list_for_each(vap, &radio->interfaces, mon_interface_t, list) {
            if (is_skipped(pass, vap))
                continue;
            dl_list_for_each(sta, &vap->stations, mon_station_t, list) {
                if (!still_there(pass, sta))
                    return 1;
            }
        }
    }
    for (size_t i = 0; i < pass->seen_count; i++) {
        const mon_station_t *listed = slot_find(pass, pass->seen[i].mac)->listed;
        if (!listed || listed->interface != pass->seen[i].vap)
            return 1;
    }
    return 0;
}

/* For every VAP in list order: its stations the lists no longer give here
 * go (node, trap, event 5), then those new here are appended (a station
 * that roamed leaves its old VAP first), in first sighting order. */
static void apply(mon_context_t *context, sta_pass_t *pass)
{
    mon_controller_t *radio;
    mon_interface_t *vap;
    mon_station_t *sta, *next;

    dl_list_for_each(radio, &context->controllers, mon_controller_t, list) {
        dl_list_for_each(vap, &radio->interfaces, mon_interface_t, list) {
            if (is_skipped(pass, vap))
                continue;
            dl_list_for_each_safe(sta, next, &vap->stations, mon_station_t, list) {
                const sighting_t *s = still_there(pass, sta);
                if (s) {
                    sta->inact = s->inact;
                    continue;
                }
                mac_slot_t *slot = slot_find(pass, sta->mac);
                if (slot && slot->listed == sta)
                    slot->listed = NULL;
                station_del(sta);
            }
            for (size_t i = 0; i < pass->seen_count; i++) {
                const sighting_t *s = &pass->seen[i];
                if (s->vap != vap)
                    continue;
                mac_slot_t *slot = slot_find(pass, s->mac);
                if (slot->listed && slot->listed->interface == vap)
                    continue;
                if (slot->listed) {
                    station_del(slot->listed);
                    slot->listed = NULL;
                }
                mon_station_t *added = station_append(vap, s->mac);
                if (added) {
                    added->inact = s->inact;
                    slot->listed = added;
                }
            }
        }
    }
}

/* A pass that changes nothing only copies the inactivity: it writes
 * nothing and takes no lock. */
void arix_stations_sync(void *ctx, void *user_data)
{
    mon_context_t *context = (mon_context_t *)ctx;
    sta_pass_t pass;

    (void)user_data;
    memset(&pass, 0, sizeof(pass));
    if (!discover(context, &pass) || !index_listed(context, &pass)) {
        arix_log(LOG_ERR, "Stations synchronization failed");
    } else if (changes(context, &pass)) {
        arix_db_get_monitor_lock(context);
        apply(context, &pass);
        arix_db_release_monitor_lock(context);
    } else {
        apply(context, &pass);
    }
    pass_free(&pass);
    arix_register_timeout(ARIX_STATIONS_PERIOD, 0, arix_stations_sync, context, NULL);
}

int arix_stations_init(mon_context_t *context)
{
    arix_event_register(context, ARIX_EVENT_IFACE_DOWN, on_iface_down);
    arix_stations_sync(context, NULL);
    return 1;
}

void arix_stations_deinit(mon_context_t *context)
{
    arix_event_unregister(context, ARIX_EVENT_IFACE_DOWN, on_iface_down);
    arix_cancel_timeout(arix_stations_sync, context, ARIX_ALL_CTX);
}

/* ---- information and statistics ----------------------------------------- */

int arix_station_update_info(mon_station_t *sta)
{
    mon_interface_t *vap = sta->interface;
    mon_context_t *context = vap->controller->context;
    acfg_sta_info_t rec;
    mon_sta_info_t info;

    arix_log(LOG_DEBUG, "Updating station '" MAC_FMT "' information", MAC_ARGS(sta->mac));
    if (!arix_ioctl_get_acfg_sta_info(context, &rec, vap->name, sta->mac))
        return 0;
    memset(&info, 0, sizeof(info));
    /* A mode the table does not know is shown as "auto". */
    unsigned mode = rec.isi_stamode < sizeof(ieee80211_modes) / sizeof(ieee80211_modes[0])
                        ? rec.isi_stamode : 0;
    info.phy = ieee80211_modes[mode].phy;
    info.bandwidth = ieee80211_modes[mode].bandwidth;
    info.bands = rec.isi_operating_bands & 0x3;
    memcpy(info.ipv4, rec.isi_ip_addr, 4);
    info.uptime = rec.isi_tr069_assoc_time;
    info.inactivity = rec.isi_inact;
    info.spatial_streams = rec.isi_nss & 0xf;
    info.snr = (uint8_t)rec.isi_rssi;
    info.rssi = rec.isi_nf ? (int8_t)(rec.isi_rssi + (int8_t)rec.isi_nf) : 0;
    info.authmodes = rec.isi_authmodes;
    info.ucipher = rec.isi_uciphers;
    info.mcipher = rec.isi_mciphers;
    info.mmgcipher = rec.isi_mmgciphers;
    info.ukeylen = rec.isi_ukeylen;
    info.mkeylen = rec.isi_mkeylen;
    info.keymgmt = rec.isi_keymgalgs;
    info.mmgkeylen = rec.isi_mmgkeylen;
    info.seccaps = rec.isi_seccaps;
    return arix_db_station_update_info(context, vap->name, sta->mac, &info);
}

int arix_station_update_stats(mon_station_t *sta)
{
    mon_interface_t *vap = sta->interface;
    mon_context_t *context = vap->controller->context;
    uint8_t *b = (uint8_t *)calloc(1, ACFG_STA_STATS_SIZE);
    mon_sta_stats_t st;

    arix_log(LOG_DEBUG, "Updating station '" MAC_FMT "' statistics", MAC_ARGS(sta->mac));
    if (!b)
        return 0;
    if (!arix_ioctl_get_sta_stats(context, b, vap->name, sta->mac)) {
        free(b);
        return 0;
    }
    memset(&st, 0, sizeof(st));
    st.tx_data_frames = arix_get32(b + 124);
    st.tx_unicast_data_frames = arix_get32(b + 204);
    st.tx_management_frames = arix_get32(b + 200);
    st.tx_data_bytes = arix_get64(b + 216);
    st.tx_enqueued_frames = arix_get32(b + 124) + arix_get32(b + 244);
    st.tx_enqueued_discarded = arix_get32(b + 292);
    st.tx_discarded = arix_get32(b + 240);
    st.tx_errors = arix_get32(b + 124) - arix_get32(b + 128);
    st.tx_last_rate = arix_get32(b + 284);
    st.rx_data_frames = arix_get32(b + 8);
    st.rx_unicast_data_frames = arix_get32(b + 20);
    st.rx_management_frames = arix_get32(b + 12);
    st.rx_data_bytes = arix_get64(b + 32);
    st.rx_errors = arix_get32(b + 68) + arix_get32(b + 76) + arix_get32(b + 80) +
                   arix_get32(b + 84) + arix_get32(b + 88) + arix_get32(b + 92) + arix_get32(b + 112);
    st.rx_mic_errors = arix_get32(b + 76) + arix_get32(b + 80) + arix_get32(b + 84);
    st.rx_retries = (uint32_t)arix_get64(b + 488);
    st.rx_last_rate = arix_get32(b + 288);
    free(b);
    return arix_db_station_update_stats(context, vap->name, sta->mac, &st);
}

int arix_station_update(mon_station_t *sta)
{
    int info = arix_station_update_info(sta);
    int stats = arix_station_update_stats(sta);

    return info && stats;
}

int arix_stations_update(mon_interface_t *vap)
{
    mon_station_t *sta;
    int res = 1;

    dl_list_for_each(sta, &vap->stations, mon_station_t, list)
        res = arix_station_update(sta) && res;
    return res;
}
