/* The stations of each VAP: the 20-s synchronisation with the driver's
 * station lists, their records, and their information and statistics. */
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <syslog.h>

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

int arix_stations_del(mon_interface_t *vap, const uint8_t mac[6])
{
    mon_context_t *context = vap->controller->context;
    mon_station_t *sta = find_on(vap, mac);
    uint8_t copy[6];

    if (!sta)
        return 0;
    memcpy(copy, sta->mac, 6);
    station_free(sta);
    arix_db_station_del(context, vap->name, copy);
    arix_event_deliver(context, ARIX_EVENT_STATION_DELETED, vap, copy);
    return 1;
}

mon_station_t *arix_stations_add(mon_interface_t *vap, const uint8_t mac[6])
{
    mon_context_t *context = vap->controller->context;
    mon_station_t *old = find_anywhere(context, mac);
    mon_station_t *sta;

    /* A station that roamed leaves its old VAP first. */
    if (old)
        arix_stations_del(old->interface, mac);
    sta = (mon_station_t *)calloc(1, sizeof(*sta));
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

/* Adds one record of the pass's list; a MAC already taken keeps the record
 * with the smaller inactivity, the later one on a tie.  0 on allocation
 * failure. */
static int take(dl_list *seen, mon_interface_t *vap, const acfg_sta_info_t *rec)
{
    mon_station_t *sta;

    dl_list_for_each(sta, seen, mon_station_t, list) {
        if (memcmp(sta->mac, rec->isi_macaddr, 6) != 0)
            continue;
        if (rec->isi_inact <= sta->inact) {
            sta->interface = vap;
            sta->inact = rec->isi_inact;
        }
        return 1;
    }
    sta = (mon_station_t *)calloc(1, sizeof(*sta));
    if (!sta)
        return 0;
    memcpy(sta->mac, rec->isi_macaddr, 6);
    sta->interface = vap;
    sta->inact = rec->isi_inact;
    dl_list_add_tail(seen, &sta->list);
    return 1;
}

/* Walks a station list of len bytes (never more than the buffer).  A
 * record needs its whole fixed part inside the reply; a length of zero, or
 * one that runs past the reply, ends the walk. */
static int walk(dl_list *seen, mon_interface_t *vap, const uint8_t *buffer, size_t len)
{
    size_t pos = 0;

    while (len - pos >= sizeof(acfg_sta_info_t)) {
        acfg_sta_info_t rec;
        memcpy(&rec, buffer + pos, sizeof(rec));
        if (rec.isi_len == 0 || rec.isi_len > len - pos)
            break;
        if (!take(seen, vap, &rec)) {
            arix_log(LOG_ERR, "Station discovery on interface '%s' failed\n", vap->name);
            return 0;
        }
        pos += rec.isi_len;
    }
    return 1;
}

/* The VAPs whose station list could not be read in this pass: their
 * stations stay as they are until a pass reads the list. */
typedef struct skipped {
    mon_interface_t **vaps;
    size_t count;
    size_t room;
} skipped_t;

static int skip(skipped_t *skipped, mon_interface_t *vap)
{
    if (skipped->count == skipped->room) {
        size_t room = skipped->room ? 2 * skipped->room : 8;
        mon_interface_t **vaps =
            (mon_interface_t **)realloc(skipped->vaps, room * sizeof(*vaps));
        if (!vaps)
            return 0;
        skipped->vaps = vaps;
        skipped->room = room;
    }
    skipped->vaps[skipped->count++] = vap;
    return 1;
}

static int is_skipped(const skipped_t *skipped, const mon_interface_t *vap)
{
    for (size_t i = 0; i < skipped->count; i++)
        if (skipped->vaps[i] == vap)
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
static int discover(mon_context_t *context, dl_list *seen, skipped_t *skipped)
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
                ok = walk(seen, vap, buffer, (size_t)len);
            } else if (len == -2) {
                ok = 0;
            } else {
                arix_log(LOG_ERR, "Cannot get '%s' station list", vap->name);
                ok = skip(skipped, vap);
            }
        }
    }
    free(buffer);
    return ok;
}

static void free_seen(dl_list *seen)
{
    mon_station_t *sta, *next;

    dl_list_for_each_safe(sta, next, seen, mon_station_t, list) {
        dl_list_del(&sta->list);
        free(sta);
    }
}

static int seen_on(dl_list *seen, mon_interface_t *vap, const uint8_t mac[6], uint16_t *inact)
{
    mon_station_t *sta;

    dl_list_for_each(sta, seen, mon_station_t, list) {
        if (sta->interface == vap && memcmp(sta->mac, mac, 6) == 0) {
            *inact = sta->inact;
            return 1;
        }
    }
    return 0;
}

static void apply(mon_context_t *context, dl_list *seen, const skipped_t *skipped)
{
    mon_controller_t *radio;
    mon_interface_t *vap;
    mon_station_t *sta, *next;

    dl_list_for_each(radio, &context->controllers, mon_controller_t, list) {
        dl_list_for_each(vap, &radio->interfaces, mon_interface_t, list) {
            if (is_skipped(skipped, vap))
                continue;
            dl_list_for_each_safe(sta, next, &vap->stations, mon_station_t, list) {
                uint16_t inact;
                if (seen_on(seen, vap, sta->mac, &inact))
                    sta->inact = inact;
                else
                    arix_stations_del(vap, sta->mac);
            }
            dl_list_for_each(sta, seen, mon_station_t, list) {
                if (sta->interface != vap || find_on(vap, sta->mac))
                    continue;
                mon_station_t *added = arix_stations_add(vap, sta->mac);
                if (added)
                    added->inact = sta->inact;
            }
        }
    }
}

void arix_stations_sync(void *ctx, void *user_data)
{
    mon_context_t *context = (mon_context_t *)ctx;
    skipped_t skipped = { NULL, 0, 0 };
    dl_list seen;

    (void)user_data;
    dl_list_init(&seen);
    if (!discover(context, &seen, &skipped)) {
        arix_log(LOG_ERR, "Stations synchronization failed");
    } else {
        arix_db_get_monitor_lock(context);
        apply(context, &seen, &skipped);
        arix_db_release_monitor_lock(context);
    }
    free_seen(&seen);
    free(skipped.vaps);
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

static uint32_t s32(const uint8_t *block, size_t offset)
{
    uint32_t value;
    memcpy(&value, block + offset, sizeof(value));
    return value;
}

static uint64_t s64(const uint8_t *block, size_t offset)
{
    uint64_t value;
    memcpy(&value, block + offset, sizeof(value));
    return value;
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
    st.tx_data_frames = s32(b, 124);
    st.tx_unicast_data_frames = s32(b, 204);
    st.tx_management_frames = s32(b, 200);
    st.tx_data_bytes = s64(b, 216);
    st.tx_enqueued_frames = s32(b, 124) + s32(b, 244);
    st.tx_enqueued_discarded = s32(b, 292);
    st.tx_discarded = s32(b, 240);
    st.tx_errors = s32(b, 124) - s32(b, 128);
    st.tx_last_rate = s32(b, 284);
    st.rx_data_frames = s32(b, 8);
    st.rx_unicast_data_frames = s32(b, 20);
    st.rx_management_frames = s32(b, 12);
    st.rx_data_bytes = s64(b, 32);
    st.rx_errors = s32(b, 68) + s32(b, 76) + s32(b, 80) + s32(b, 84) + s32(b, 88) + s32(b, 92) +
                   s32(b, 112);
    st.rx_mic_errors = s32(b, 76) + s32(b, 80) + s32(b, 84);
    st.rx_retries = (uint32_t)s64(b, 488);
    st.rx_last_rate = s32(b, 288);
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
