/* The radios: discovery at start, freeing, and their information,
 * capabilities and statistics on request. */
#include <stdlib.h>
#include <string.h>
#include <syslog.h>

#include "arix_db.h"
#include "arix_inventory.h"
#include "arix_ioctls.h"
#include "arix_listener.h"
#include "arix_log.h"
#include "arix_neighbors.h"
#include "arix_stats.h"
#include "arix_utils.h"

// Size of the fixed name table that discover probes, and so the upper bound on radios the list can
// gain.
#define MAX_RADIOS 4

// A linear search by exact name. The pointer returned still belongs to the context's list and is
// good only until arix_controller_free runs on that radio.
mon_controller_t *arix_controllers_find(mon_context_t *context, const char *name)
{
    mon_controller_t *radio;

    dl_list_for_each(radio, &context->controllers, mon_controller_t, list) {
        if (strcmp(radio->name, name) == 0)
            return radio;
    }
    return NULL;
}

// Builds a radio that is not yet on any list. The zeroed memory matters: list.next stays null
// until the radio is linked, and arix_controller_free tests that before unlinking.
static mon_controller_t *controller_new(mon_context_t *context, const char *name)
{
    mon_controller_t *radio = (mon_controller_t *)calloc(1, sizeof(*radio));

    if (!radio) {
        arix_log(LOG_ERR, "Cannot allocate 'controller'");
        arix_log(LOG_ERR, "Cannot init controller '%s'", name);
        return NULL;
    }
    // The copy stops one byte short, so the zero left by calloc always ends the name. A longer
    // name is cut and would no longer match in arix_controllers_find.
    strncpy(radio->name, name, sizeof(radio->name) - 1);
    dl_list_init(&radio->interfaces);
    dl_list_init(&radio->neighbors);
    radio->context = context;
    return radio;
}

// Accepts null, and also a radio that was never linked. The database and timeout calls read the
// radio's name, context or address, so they come before the memory is released.
void arix_controller_free(mon_controller_t *radio)
{
    if (!radio)
        return;
    arix_interfaces_clear(radio);
    /* The "neighbors" node is written with the radio, so it goes even
     * when the table is empty. */
    if (dl_list_empty(&radio->neighbors))
        arix_db_neighbors_del(radio->context, radio->name);
    else
        arix_neighbors_clear(radio);
    // Done before the free so that no pending timeout is left holding a pointer to this radio.
    arix_cancel_timeouts_of(radio);
    if (radio->list.next)
        dl_list_del(&radio->list);
    free(radio);
}

/* A radio exists when SIOCGIFFLAGS on its name succeeds. */
static int discover(mon_context_t *context, dl_list *found)
{
    static const char *const names[MAX_RADIOS] = { "wifi0", "wifi1", "wifi2", "wifi3" };

    // Every name is probed, so gaps are allowed: with only wifi1 present, the list gets that one
    // radio.
    for (int i = 0; i < MAX_RADIOS; i++) {
        int flags;
        if (!arix_ioctl_get_iface_flags(context, &flags, names[i]))
            continue;
        mon_controller_t *radio = controller_new(context, names[i]);
        if (!radio) {
            // All or nothing: a partial list would make controllers_sync take the radios not yet
            // probed for vanished ones. These entries own no interfaces, neighbors or timeouts
            // yet, so a plain free is enough.
            dl_list_free_all(found, mon_controller_t, list);
            return 0;
        }
        /* Sizes the station-list request; unknown (0) when not answered. */
        acfg_phy_caps_t caps;
        if (arix_ioctl_get_radio_caps(context, &caps, names[i]))
            radio->max_clients = caps.max_clients;
        dl_list_add_tail(found, &radio->list);
    }
    return 1;
}

// Reconciles the context's list with the radios that answer now. Vanished radios go first, then
// new ones move over. A radio present in both keeps its old object, with its interfaces and
// neighbors, and the fresh duplicate is discarded at the end.
static void controllers_sync(mon_context_t *context)
{
    mon_controller_t *radio, *next;
    dl_list found;

    arix_log(LOG_DEBUG, "Synchronizing controllers");
    dl_list_init(&found);
    // On failure the current list stays as it is, since an empty result would otherwise delete
    // every radio.
    if (!discover(context, &found)) {
        arix_log(LOG_ERR, "Cannot discover 'controllers'");
        return;
    }
    arix_db_get_monitor_lock(context);
    dl_list_for_each_safe(radio, next, &context->controllers, mon_controller_t, list) {
        int kept = 0;
        mon_controller_t *f;
        dl_list_for_each(f, &found, mon_controller_t, list)
            kept = kept || strcmp(f->name, radio->name) == 0;
        if (!kept) {
            arix_db_controller_del(context, radio->name);
            arix_controller_free(radio);
        }
    }
    dl_list_for_each_safe(radio, next, &found, mon_controller_t, list) {
        if (arix_controllers_find(context, radio->name))
            continue;
        // Unlinked from the found list before joining the context's, because one list node serves
        // both. What remains in the found list is duplicates only.
        dl_list_del(&radio->list);
        dl_list_add_tail(&context->controllers, &radio->list);
        arix_db_controller_add(context, radio->name);
    }
    arix_db_release_monitor_lock(context);
    dl_list_free_all(&found, mon_controller_t, list);
}

int arix_controllers_init(mon_context_t *context)
{
    // The list is still empty at this point, so controllers_sync has no old radio to compare and
    // delete. Whatever the tree kept from before has to be dealt with here.
    arix_db_controllers_del(context);
    dl_list_init(&context->controllers);
    controllers_sync(context);
    return 1;
}

void arix_controllers_deinit(mon_context_t *context)
{
    mon_controller_t *radio, *next;

    // A null next pointer means the list was never initialised, and walking it would follow that
    // null.
    if (!context->controllers.next)
        return;
    dl_list_for_each_safe(radio, next, &context->controllers, mon_controller_t, list)
        arix_controller_free(radio);
}

/* ---- information, capabilities, statistics ------------------------------ */

int arix_controller_update_info(mon_controller_t *radio)
{
    mon_context_t *context = radio->context;
    mon_radio_info_t info;
    mon_interface_t *vap;

    arix_log(LOG_DEBUG, "Updating controller %s information", radio->name);
    memset(&info, 0, sizeof(info));
    info.status = "down";
    // The first interface in CAC or RUN decides both status and channel. With interfaces idle, CAC
    // and RUN in that order, the radio reports "cac". If none qualifies, it stays "down" with
    // channel 0.
    dl_list_for_each(vap, &radio->interfaces, mon_interface_t, list) {
        if (vap->state == ARIX_IFACE_CAC || vap->state == ARIX_IFACE_RUN) {
            info.status = vap->state == ARIX_IFACE_CAC ? "cac" : "up";
            info.channel = radio->channel;
            break;
        }
    }
    arix_ioctl_get_hw_address(context, info.mac, radio->name);
    // This helper returns 0 for success, the reverse of the ioctl wrappers around it.
    if (arix_utils_get_board_data_id(info.board_data_id, sizeof(info.board_data_id), radio->name) != 0)
        info.board_data_id[0] = '\0';
    dl_list_for_each(vap, &radio->interfaces, mon_interface_t, list)
        info.associated += dl_list_len(&vap->stations);
    // Transmit power is asked of the first interface, not of the radio. Without an interface, or
    // when the request fails, 0 is reported.
    vap = dl_list_first(&radio->interfaces, mon_interface_t, list);
    if (vap && !arix_ioctl_get_tx_power(context, &info.tx_power, vap->name))
        info.tx_power = 0;
    return arix_db_controller_update_info(context, radio->name, &info);
}

int arix_controller_update_caps(mon_controller_t *radio)
{
    /* Fixed limits of the board's two radios; others report the driver's. */
    static const struct {
        const char *name;
        uint8_t vaps, stations, tx_power;
    } limits[] = { { "wifi0", 8, 64, 40 }, { "wifi1", 8, 64, 46 } };
    mon_radio_caps_t caps;
    acfg_phy_caps_t phy;

    arix_log(LOG_DEBUG, "Updating controller %s capabilities", radio->name);
    // Without the driver's answer nothing is written, so the stored capabilities stay as they
    // were.
    if (!arix_ioctl_get_radio_caps(radio->context, &phy, radio->name)) {
        arix_log(LOG_ERR, "Error updating controller capabilities: %s", radio->name);
        return 0;
    }
    memset(&caps, 0, sizeof(caps));
    caps.bands = phy.bands & 0x3;
    /* The driver orders the modes a, b, g, n, ac; the tree b, g, n, a, ac. */
    caps.modes = (uint16_t)(((phy.modes >> 1) & 0x1) | (((phy.modes >> 2) & 0x1) << 1) |
                            (((phy.modes >> 3) & 0x1) << 2) | ((phy.modes & 0x1) << 3) |
                            (((phy.modes >> 4) & 0x1) << 4));
    caps.bandwidths = phy.bandwidths & 0x1f;
    caps.spatial_streams = phy.spatial_streams;
    caps.max_vaps = phy.max_vaps;
    caps.max_stations = phy.max_clients;
    caps.max_tx_power = phy.max_tx_power;
    for (size_t i = 0; i < sizeof(limits) / sizeof(limits[0]); i++) {
        if (strcmp(radio->name, limits[i].name) == 0) {
            caps.max_vaps = limits[i].vaps;
            caps.max_stations = limits[i].stations;
            caps.max_tx_power = limits[i].tx_power;
        }
    }
    return arix_db_controller_update_caps(radio->context, radio->name, &caps);
}

// Sources that fail leave their fields at zero and the node is still written, so the result
// reflects only that write.
int arix_controller_update_stats(mon_controller_t *radio)
{
    mon_context_t *context = radio->context;
    mon_radio_stats_t stats;
    mon_interface_t *vap;
    int flags = 0;

    arix_log(LOG_DEBUG, "Updating controller %s statistics\n", radio->name);
    memset(&stats, 0, sizeof(stats));
    if (!arix_ioctl_get_iface_flags(context, &flags, radio->name)) {
        arix_log(LOG_ERR, "Controller '%s' doesn't exist", radio->name);
        flags = 0;
    }
    uint8_t *thermal = (uint8_t *)calloc(1, ACFG_THERMAL_SIZE);
    if (thermal && arix_ioctl_get_thermal(context, thermal, radio->name))
        memcpy(&stats.temperature, thermal + 132, sizeof(stats.temperature));
    free(thermal);
    // Bit 0 is the interface's up flag. A radio that is down, or whose flags could not be read,
    // skips this request and keeps zero noise floor and utilisation.
    if (flags & 0x1) {
        uint8_t *ol = (uint8_t *)calloc(1, ACFG_OL_STATS_SIZE);
        if (ol && arix_ioctl_get_ol_stats(context, ol, radio->name)) {
            memcpy(&stats.noise_floor, ol + 892, sizeof(stats.noise_floor));
            // Scales 0..255 to a percentage, rounding down: 51 gives 20 and 255 gives 100. The
            // product is computed as int, so it does not overflow the byte.
            stats.chan_util_self = (uint8_t)(ol[885] * 100 / 255);
            stats.chan_util_others = (uint8_t)(ol[886] * 100 / 255);
        }
        free(ol);
    }
    dl_list_for_each(vap, &radio->interfaces, mon_interface_t, list) {
        mon_iface_stats_t one;
        if (!arix_stats_read_vap(context, vap->name, &one)) {
            arix_log(LOG_ERR, "Cannot get 'ieee_stats'");
            break;
        }
        arix_stats_add_to_radio(&stats, &one);
    }
    return arix_db_controller_update_stats(context, radio->name, &stats);
}

// The three results are stored before being combined, so a failure in one does not keep the others
// from running.
int arix_controller_update(mon_controller_t *radio)
{
    int info = arix_controller_update_info(radio);
    int caps = arix_controller_update_caps(radio);
    int stats = arix_controller_update_stats(radio);

    return info && caps && stats;
}

int arix_controllers_update(mon_context_t *context)
{
    mon_controller_t *radio;
    int res = 1;

    // The update stands left of the && so that it runs for every radio even after one has failed.
    // With a failure then a success, the result is still 0.
    dl_list_for_each(radio, &context->controllers, mon_controller_t, list)
        res = arix_controller_update(radio) && res;
    return res;
}
