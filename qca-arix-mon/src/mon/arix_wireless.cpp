/* Wireless events inside link messages: the driver's custom events, the end
 * of scans, and the VAP state changes they lead to. */
#include <errno.h>
#include <string.h>
#include <syslog.h>

#include "arix_bytes.h"
#include "arix_db.h"
#include "arix_event.h"
#include "arix_inventory.h"
#include "arix_ioctls.h"
#include "arix_listener.h"
#include "arix_log.h"
#include "arix_neighbors.h"
#include "arix_netlink.h"

#define IW_EVENT_HEADER 4   /* u16 length, u16 command */
// The header, then a 16-bit data length at offset 4 and a 16-bit event id at offset 6; the data
// starts at offset 8.
#define IW_POINT_DATA 8     /* data of the events with a point body */
#define SIOCGIWSCAN 0x8B19
#define IWEVCUSTOM 0x8C02

/* The driver's custom event ids. */
enum {
    CUSTOM_NOTE = 0,
    CUSTOM_VAP_UP = 5,
    CUSTOM_STA_JOIN = 10,
    CUSTOM_STA_LEAVE = 19,
    CUSTOM_STA_LEAVE2 = 20,
    CUSTOM_STA_JOIN2 = 21,
    CUSTOM_STA_JOIN3 = 22,
    CUSTOM_CHANNEL = 28,
    CUSTOM_STA_LEAVE3 = 33,
    CUSTOM_BKSCAN = 37,
    CUSTOM_RADAR = 41,
    CUSTOM_RADIO_DOWN = 42,
    CUSTOM_RADIO_UP = 43,
    CUSTOM_NOL_ADD = 44,
    CUSTOM_NOL_REMOVE = 45,
};

/* Background-scan event reasons. */
enum { BKSCAN_COMPLETED = 1, BKSCAN_CANCELLED = 2 };
enum { CBS_SCANNING = 1 };

// Indexed by the ARIX_IFACE_ states, so the order must follow their values.
static const char *const state_texts[] = { "down", "up", "run", "cac", "scan" };

static const char *state_text(int state)
{
    // The state comes from the driver, so a value outside the table must not be used as an index.
    return state >= 0 && state <= ARIX_IFACE_SCAN ? state_texts[state] : "unknown";
}

// Reads the VAP's state from the driver instead of deriving it from the event, then stores,
// delivers and publishes it. The reason only selects the log level of a failed read and whether an
// unchanged state is published too.
void interface_change_state(mon_interface_t *vap, int reason)
{
    mon_controller_t *radio = vap->controller;
    mon_context_t *context = radio->context;
    uint32_t state;

    if (!arix_ioctl_get_vap_param(context, &state, vap->name, ACFG_PARAM_STATUS)) {
        // A VAP that is going away can no longer answer, so this case is logged as information.
        // Either way the stored state stays and nothing is published.
        if (reason == ARIX_CHG_LINK_DOWN || errno == ENODEV)
            arix_log(LOG_INFO, "Cannot get interface '%s' state interface deleted", vap->name);
        else
            arix_log(LOG_ERR, "Cannot get interface '%s' state", vap->name);
        return;
    }
    int changed = (int)state != vap->state;
    if (changed) {
        arix_log(LOG_INFO, "Interface '%s' changed from '%s' to '%s'", vap->name,
                 state_text(vap->state), state_text((int)state));
        // Stored before the events are delivered, because handlers read it: the LED refresh looks
        // at vap->state.
        vap->state = (int)state;
        if (state == ARIX_IFACE_DOWN) {
            // A VAP that is down must not keep scan timers that would still act on it.
            arix_interface_clean_scan_events(vap);
            arix_event_deliver(context, ARIX_EVENT_IFACE_DOWN, radio, vap);
        } else if (state == ARIX_IFACE_RUN) {
            arix_event_deliver(context, ARIX_EVENT_IFACE_RUN, radio, vap);
        }
    }
    // ARIX_CHG_REPORT publishes even without a state change, as needed when only the radio's
    // channel moved.
    if ((changed || reason == ARIX_CHG_REPORT) && arix_db_interface_trap_chg(context, vap->name) != 0)
        arix_log(LOG_ERR, "Cannot trap 'interface %s chg'", vap->name);
}

static void change_state_all(mon_controller_t *radio, int reason)
{
    mon_interface_t *vap, *next;

    // The next VAP is fetched before the call, so the walk holds even if the current one is
    // unlinked meanwhile.
    dl_list_for_each_safe(vap, next, &radio->interfaces, mon_interface_t, list)
        interface_change_state(vap, reason);
}

/* ---- background-scan timers --------------------------------------------- */

static void scan_complete_timeout(void *ctx, void *user_data)
{
    mon_interface_t *vap = (mon_interface_t *)user_data;
    mon_controller_t *radio = vap->controller;
    // The neighbours are read through the radio's first running VAP, which need not be the one
    // whose scan completed.
    mon_interface_t *run = arix_get_first_interface_run(radio);

    (void)ctx;
    if (!run) {
        arix_log(LOG_INFO, "There is not an interface available to show cbs neighbour report on controller : %s",
                 radio->name);
        return;
    }
    if (!arix_neighbors_update(run))
        arix_log(LOG_ERR, "%s\n", "Error updating neighbours");
}

static void scan_recovery_timeout(void *ctx, void *user_data)
{
    mon_context_t *context = (mon_context_t *)ctx;
    mon_interface_t *vap = (mon_interface_t *)user_data;
    mon_controller_t *radio = vap->controller;
    uint32_t state;

    // Asks for the state again after the delay, since the scanner may have recovered from the
    // cancelled scan by itself.
    if (!arix_ioctl_get_cbs_state(context, &state, radio->name)) {
        arix_log(LOG_ERR, "Cannot get 'cbs' state from controller '%s'", radio->name);
        return;
    }
    if (state != CBS_SCANNING)
        return;
    // Still scanning after the delay: background scanning is stopped, then started afresh only if
    // it is still enabled.
    stop_cbs_bkscanning(radio);
    if (radio->bkscan_enabled)
        init_cbs_bkscanning(radio);
}

// Both callbacks dereference the VAP they were registered with, so this must run before the VAP is
// freed. The timers are matched by VAP, whatever their context.
void arix_interface_clean_scan_events(mon_interface_t *vap)
{
    arix_cancel_timeout(scan_complete_timeout, ARIX_ALL_CTX, vap);
    arix_cancel_timeout(scan_recovery_timeout, ARIX_ALL_CTX, vap);
}

static void bkscan_event(mon_interface_t *vap, const uint8_t *data)
{
    mon_controller_t *radio = vap->controller;
    mon_context_t *context = radio->context;
    // The reason fills bytes 12 to 15, which the minimum length of 16 for this event guarantees.
    uint32_t reason = arix_get32(data + 12);

    if (!radio->bkscan_running) {
        arix_log(LOG_DEBUG, "Avoid background scanning event on not running state");
        return;
    }
    if (reason == BKSCAN_COMPLETED) {
        arix_log(LOG_DEBUG, "Scan complete %s\n", vap->name);
        // A repeated completion while a timer is pending neither adds a second update nor moves
        // the first one.
        if (!arix_is_timeout_registered(scan_complete_timeout, context, vap))
            arix_register_timeout(ARIX_SCAN_COMPLETE_DELAY, 0, scan_complete_timeout, context, vap);
    } else if (reason == BKSCAN_CANCELLED) {
        arix_log(LOG_DEBUG, "Scan cancelled %s\n", vap->name);
        if (!arix_is_timeout_registered(scan_recovery_timeout, context, vap))
            arix_register_timeout(ARIX_SCAN_RECOVERY_DELAY, 0, scan_recovery_timeout, context, vap);
    } else {
        arix_log(LOG_ERR, "Unknown scan complete reason %s reason : %d\n", vap->name, (int)reason);
    }
}

/* ---- custom events ---------------------------------------------------------- */

/* The data an event needs: a shorter one is refused before it is read. */
static size_t custom_min_length(uint16_t id)
{
    // Each value covers the furthest byte the handler reads: a join has the six-byte station
    // address and a 32-bit word at offset 8, so 12; a leave has only the address, so 6.
    switch (id) {
    case CUSTOM_STA_JOIN:
    case CUSTOM_STA_JOIN2:
    case CUSTOM_STA_JOIN3:
        return 12;
    case CUSTOM_STA_LEAVE:
    case CUSTOM_STA_LEAVE2:
    case CUSTOM_STA_LEAVE3:
        return 6;
    case CUSTOM_CHANNEL:
    case CUSTOM_RADAR:
    case CUSTOM_NOL_ADD:
    case CUSTOM_NOL_REMOVE:
        return 1;
    case CUSTOM_BKSCAN:
        return 16;
    default:
        return 0;
    }
}

static void netlink_process_custom(mon_context_t *context, const char *name, uint16_t id,
                                   const uint8_t *data, size_t length)
{
    static const char note[] = "Channel Utilization:";

    // The note is 20 characters without its terminator, so the length test keeps memcmp inside the
    // data and asks for at least one byte more.
    if (id == CUSTOM_NOTE && length > 20 && memcmp(data, note, sizeof(note) - 1) == 0)
        return;
    // The handlers below index data without checks of their own, so this test has to come first.
    if (length < custom_min_length(id)) {
        arix_log(LOG_ERR, "Unexpected custom event '%u' length '%u<%u'", id, (unsigned)length,
                 (unsigned)custom_min_length(id));
        return;
    }
    mon_interface_t *vap = NULL;
    mon_controller_t *radio = NULL;
    // Resolves name to a VAP or a radio depending on the event, so the second switch can use the
    // pointer without a null check. A new event id needs an entry in both switches, and in
    // custom_min_length if it carries data.
    switch (id) {
    case CUSTOM_VAP_UP:
    case CUSTOM_STA_JOIN:
    case CUSTOM_STA_JOIN2:
    case CUSTOM_STA_JOIN3:
    case CUSTOM_STA_LEAVE:
    case CUSTOM_STA_LEAVE2:
    case CUSTOM_STA_LEAVE3:
    case CUSTOM_CHANNEL:
    case CUSTOM_BKSCAN:
        vap = arix_interfaces_find(context, name);
        if (!vap) {
            arix_log(LOG_ERR, "Interface '%s' doesn't exist", name);
            return;
        }
        break;
    case CUSTOM_RADAR:
    case CUSTOM_RADIO_DOWN:
    case CUSTOM_RADIO_UP:
    case CUSTOM_NOL_ADD:
    case CUSTOM_NOL_REMOVE:
        radio = arix_controllers_find(context, name);
        if (!radio) {
            arix_log(LOG_ERR, "Controller '%s' doesn't exist", name);
            return;
        }
        break;
    default:
        return;
    }

    switch (id) {
    case CUSTOM_STA_JOIN:
    case CUSTOM_STA_JOIN2:
    case CUSTOM_STA_JOIN3:
        // Only a join whose word at offset 8 is zero adds a station, and the lookup keeps a
        // repeated join from adding it twice.
        if (arix_get32(data + 8) == 0 && !arix_station_exist(vap, data))
            arix_stations_add(vap, data);
        break;
    case CUSTOM_STA_LEAVE:
    case CUSTOM_STA_LEAVE2:
    case CUSTOM_STA_LEAVE3:
        if (arix_station_exist(vap, data))
            arix_stations_del(vap, data);
        break;
    case CUSTOM_CHANNEL:
        // Channel events are looked up as a VAP, so radio is still null here and is taken from the
        // VAP.
        radio = vap->controller;
        if (data[0] != radio->channel) {
            radio->channel = data[0];
            arix_log(LOG_INFO, "Controller '%s' is now using channel '%u'", radio->name, data[0]);
        }
        // Runs even when the channel number is the same, so each VAP of the radio is published
        // again after every channel event.
        change_state_all(radio, ARIX_CHG_REPORT);
        break;
    case CUSTOM_BKSCAN:
        bkscan_event(vap, data);
        break;
    case CUSTOM_RADAR:
        arix_log(LOG_INFO, "Controller '%s' detected a radar at channel '%u'", radio->name, data[0]);
        break;
    case CUSTOM_NOL_ADD:
        arix_log(LOG_INFO, "Channel '%d' from controller '%s' added to the non-occupancy list",
                 data[0], radio->name);
        /* fall through */
    case CUSTOM_RADIO_DOWN:
        // The event only prompts a fresh look: each VAP's state is read from the driver, and VAPs
        // that did not change are not published.
        change_state_all(radio, ARIX_CHG_RADIO_DOWN);
        break;
    case CUSTOM_NOL_REMOVE:
        arix_log(LOG_INFO, "Channel '%d' from controller '%s' removed from the non-occupancy list",
                 data[0], radio->name);
        /* fall through */
    case CUSTOM_RADIO_UP:
        change_state_all(radio, ARIX_CHG_RADIO_UP);
        break;
    default:
        break;
    }
}

/* An active scan (query "start-scan") ended on the VAP. */
static void netlink_process_active_scan(mon_context_t *context, const char *name)
{
    mon_interface_t *vap = arix_interfaces_find(context, name);

    if (!vap) {
        arix_log(LOG_ERR, "%s: Interface '%s' doesn't exist", "netlink_process_active_scan", name);
        return;
    }
    mon_controller_t *radio = vap->controller;
    // While background scanning runs, the end of a scan is taken as its own and leaves the
    // neighbour list alone.
    if (radio->bkscan_running) {
        arix_log(LOG_DEBUG, "CBS scan finalized event. Ignore");
        return;
    }
    radio->active_scan = 0;
    // Clearing comes before the update, so that neighbours from before this scan do not linger in
    // the list.
    arix_neighbors_clear(radio);
    if (!arix_neighbors_update(vap))
        arix_log(LOG_ERR, "%s: Error updating monitoring neighbours\n", "netlink_process_active_scan");
    arix_log(LOG_INFO, "%s\n", "Active scan finalized");
    // Background scanning resumes even when the neighbour update failed.
    if (radio->bkscan_enabled)
        init_cbs_bkscanning(radio);
}

// Walks the events packed one after another in a message and hands on the ends of scans and the
// custom events; other commands are skipped by their length. A malformed length ends the walk, but
// events already handled keep their effect.
void netlink_process_wireless(mon_context_t *context, const char *name, const uint8_t *data,
                              size_t size)
{
    size_t off = 0;

    // off never passes size, because len is checked against what is left, so the unsigned
    // subtraction cannot wrap. A tail shorter than a header is ignored.
    while (size - off >= IW_EVENT_HEADER) {
        const uint8_t *ev = data + off;
        size_t len = arix_get16(ev);
        uint16_t cmd = arix_get16(ev + 2);
        size_t left = size - off;

        // A zero length would never advance off and would loop forever; an event with a header and
        // no body is refused too.
        if (len <= IW_EVENT_HEADER) {
            arix_log(LOG_ERR, "Unexpected 'iw_event' length '%d<%d'", (int)len, IW_EVENT_HEADER);
            return;
        }
        if (len > left) {
            arix_log(LOG_ERR, "Unexpected 'iw_event' length '%d>%d'", (int)len, (int)left);
            return;
        }
        if (cmd == SIOCGIWSCAN) {
            netlink_process_active_scan(context, name);
        } else if (cmd == IWEVCUSTOM) {
            // The data length and the id lie in bytes 4 to 7, so the event must hold at least 8
            // bytes before they are read.
            if (len < IW_POINT_DATA) {
                arix_log(LOG_ERR, "Unexpected 'iw_event' length '%d<%d'", (int)len, IW_POINT_DATA);
                return;
            }
            size_t data_len = arix_get16(ev + 4);
            size_t avail = len - IW_POINT_DATA;
            // The data may be shorter than its room: an event of 24 bytes has 16 available, so a
            // data length of 12 passes and the last 4 bytes are skipped with the event.
            if (data_len > avail) {
                arix_log(LOG_ERR, "Unexpected 'IWEVCUSTOM' event length '%d<%d'", (int)data_len,
                         (int)avail);
                return;
            }
            netlink_process_custom(context, name, arix_get16(ev + 6), ev + IW_POINT_DATA, data_len);
        }
        off += len;
    }
}
