/* The VAPs of each radio: the 15-s synchronisation with the driver's
 * profile, their records, and their information and statistics. */
#include <stdlib.h>
#include <string.h>
#include <syslog.h>

#include "arix_db.h"
#include "arix_event.h"
#include "arix_inventory.h"
#include "arix_ioctls.h"
#include "arix_listener.h"
#include "arix_log.h"
#include "arix_neighbors.h"
#include "arix_stats.h"
#include "arix_utils.h"

// Compares exact names radio by radio, so the first match wins. The result is the radio's own
// record, not a copy: it must not be used after that VAP is deleted.
mon_interface_t *arix_interfaces_find(mon_context_t *context, const char *name)
{
    mon_controller_t *radio;
    mon_interface_t *vap;

    dl_list_for_each(radio, &context->controllers, mon_controller_t, list) {
        dl_list_for_each(vap, &radio->interfaces, mon_interface_t, list) {
            if (strcmp(vap->name, name) == 0)
                return vap;
        }
    }
    return NULL;
}

// Works on a bare list so that radio_sync can search both the radio's records and the list that
// discover builds.
static mon_interface_t *find_on(dl_list *list, const char *name)
{
    mon_interface_t *vap;

    dl_list_for_each(vap, list, mon_interface_t, list) {
        if (strcmp(vap->name, name) == 0)
            return vap;
    }
    return NULL;
}

// Returns a record that is on no list yet. The zeroing by calloc matters twice: it terminates a
// name cut by strncpy, and it leaves list.next NULL, which is how arix_interface_free recognises a
// record that was never linked.
static mon_interface_t *interface_new(mon_controller_t *radio, const char *name)
{
    mon_interface_t *vap = (mon_interface_t *)calloc(1, sizeof(*vap));

    if (!vap)
        return NULL;
    strncpy(vap->name, name, sizeof(vap->name) - 1);
    dl_list_init(&vap->stations);
    vap->controller = radio;
    return vap;
}

void arix_interface_free(mon_interface_t *vap)
{
    mon_station_t *sta, *next;

    if (!vap)
        return;
    dl_list_for_each_safe(sta, next, &vap->stations, mon_station_t, list) {
        // Timeouts hold the bare pointer, so they go before the memory does; one left behind would
        // fire on a freed station. The same holds for the VAP below.
        arix_cancel_timeouts_of(sta);
        dl_list_del(&sta->list);
        free(sta);
    }
    arix_cancel_timeouts_of(vap);
    // An unlinked record still has NULL list pointers, which dl_list_del would follow.
    if (vap->list.next)
        dl_list_del(&vap->list);
    free(vap);
}

mon_interface_t *arix_interfaces_add(mon_controller_t *radio, const char *name)
{
    mon_context_t *context = radio->context;
    mon_interface_t *vap = interface_new(radio, name);

    if (!vap) {
        arix_log(LOG_ERR, "Cannot add interface '%s' to controller '%s'", name, radio->name);
        return NULL;
    }
    // Linked before the write, so a failed write has to take the record off the list again;
    // arix_interface_free does both the unlinking and the freeing.
    dl_list_add_tail(&radio->interfaces, &vap->list);
    if (!arix_db_interface_add(context, vap->name)) {
        arix_interface_free(vap);
        return NULL;
    }
    arix_event_deliver(context, ARIX_EVENT_IFACE_ADDED, radio, vap->name);
    return vap;
}

void arix_interfaces_del(mon_controller_t *radio, const char *name)
{
    mon_context_t *context = radio->context;
    mon_interface_t *vap = find_on(&radio->interfaces, name);
    char copy[ARIX_NAME_LEN];

    if (!vap) {
        arix_log(LOG_ERR, "Interface '%s' doesn't exist", name);
        return;
    }
    /* name may be the record's own, which goes with it */
    memcpy(copy, vap->name, sizeof(copy));
    // The event comes last, when node and record are both gone: a subscriber that looks the name
    // up no longer finds this VAP, and gets the name from the local copy.
    arix_db_interface_del(context, copy);
    arix_interface_free(vap);
    arix_event_deliver(context, ARIX_EVENT_IFACE_DELETED, radio, copy);
}

void arix_interfaces_clear(mon_controller_t *radio)
{
    mon_interface_t *vap, *next;

    if (dl_list_empty(&radio->interfaces))
        return;
    dl_list_for_each_safe(vap, next, &radio->interfaces, mon_interface_t, list)
        arix_interface_free(vap);
    arix_db_interfaces_del(radio->context);
}

/* The radio's VAPs as the driver lists them, each with its state (0 when
 * the profile or a state cannot be read).  Names
 * are checked before use: the count is clamped to the reply's array, and
 * a name that is not terminated inside its field, or not a valid interface
 * name, is skipped. */
static int discover(mon_controller_t *radio, dl_list *found)
{
    mon_context_t *context = radio->context;
    acfg_radio_vap_info_t *info = (acfg_radio_vap_info_t *)malloc(sizeof(*info));
    int ok = 1;

    if (!info)
        return 0;
    /* A radio that does not answer this time keeps its VAPs: only a reply
     * says that they are gone. */
    if (!arix_ioctl_get_profile(context, info, radio->name)) {
        free(info);
        return 0;
    }
    unsigned count = info->num_vaps;
    if (count > ACFG_MAX_VAPS) {
        arix_log(LOG_WARNING, "Controller '%s' reports %u interfaces, reading %u", radio->name,
                 count, ACFG_MAX_VAPS);
        count = ACFG_MAX_VAPS;
    }
    for (unsigned i = 0; i < count && ok; i++) {
        const char *name = info->vap_info[i].vap_name;
        // The search stops at the end of the field. Without this check the string functions below
        // could read on into the next entry.
        if (!memchr(name, '\0', ACFG_IFNAME_LEN)) {
            arix_log(LOG_WARNING, "Ignoring an unterminated interface name from controller '%s'",
                     radio->name);
            continue;
        }
        if (!arix_utils_valid_ifname(name, ACFG_IFNAME_LEN)) {
            arix_log(LOG_WARNING, "Ignoring interface name '%s' from controller '%s'", name,
                     radio->name);
            continue;
        }
        // A name listed twice keeps its first entry; a second record would stay in the list
        // unmatched.
        if (find_on(found, name))
            continue;
        mon_interface_t *vap = interface_new(radio, name);
        uint32_t state;
        if (!vap) {
            arix_log(LOG_ERR, "Cannot add interface '%s'", name);
            ok = 0;
        } else if (!arix_ioctl_get_vap_param(context, &state, name, ACFG_PARAM_STATUS)) {
            arix_log(LOG_ERR, "Cannot get interface '%s' state", name);
            // Plain free is enough here: the record is not linked yet and has neither stations nor
            // timeouts.
            free(vap);
            ok = 0;
        } else {
            /* The state indexes the state texts: an unknown one counts as down. */
            if (state > ARIX_IFACE_SCAN) {
                arix_log(LOG_WARNING, "Interface '%s' reports unknown state %u", name, state);
                state = ARIX_IFACE_DOWN;
            }
            vap->state = (int)state;
            dl_list_add_tail(found, &vap->list);
        }
    }
    free(info);
    // All or nothing, because radio_sync deletes whatever is absent from this list. With ath0,
    // ath1 and ath2 in the profile and a failed state read on ath1, a partial list would hold only
    // ath0, and the other two would be dropped though they still exist.
    if (!ok)
        dl_list_free_all(found, mon_interface_t, list);
    return ok;
}

static void radio_sync(mon_controller_t *radio)
{
    mon_context_t *context = radio->context;
    mon_interface_t *vap, *next, *seen;
    dl_list found;

    dl_list_init(&found);
    if (!discover(radio, &found)) {
        arix_log(LOG_ERR, "Cannot discover 'interfaces'");
        return;
    }
    /* The lock is taken only for a pass that writes: one that finds the
     * same VAPs costs the daemon no request. */
    int writes = 0;
    // Both directions are needed. With ath0 and ath1 on record and ath1 and ath2 found, this loop
    // notices that ath0 is gone and the next one that ath2 is new; equal counts alone would hide
    // the change.
    dl_list_for_each(vap, &radio->interfaces, mon_interface_t, list)
        writes = writes || !find_on(&found, vap->name);
    dl_list_for_each(seen, &found, mon_interface_t, list)
        writes = writes || !find_on(&radio->interfaces, seen->name);
    if (writes) {
        arix_db_get_monitor_lock(context);
        // The safe walk fetches the next record first, since arix_interfaces_del frees the current
        // one.
        dl_list_for_each_safe(vap, next, &radio->interfaces, mon_interface_t, list) {
            if (!find_on(&found, vap->name))
                arix_interfaces_del(radio, vap->name);
        }
        // New VAPs get a fresh record through arix_interfaces_add, so that the tree write and the
        // event happen; the found record stays on its own list. The state is copied only
        // afterwards, so subscribers to the added event still see the new VAP as down.
        dl_list_for_each(seen, &found, mon_interface_t, list) {
            if (!find_on(&radio->interfaces, seen->name))
                arix_interfaces_add(radio, seen->name);
        }
    }
    /* State changes are copied silently: the state events and the "chg"
     * trap come from the driver's link events. */
    dl_list_for_each(vap, &radio->interfaces, mon_interface_t, list) {
        if ((seen = find_on(&found, vap->name)) != NULL)
            vap->state = seen->state;
    }
    // Tests the flag from before the changes, so that the release pairs with the lock; comparing
    // the lists again would now find them equal.
    if (writes)
        arix_db_release_monitor_lock(context);
    dl_list_free_all(&found, mon_interface_t, list);

    // The driver is asked for the channel by VAP name, so the radio's first VAP stands for it. A
    // radio without VAPs keeps the channel it had.
    vap = dl_list_first(&radio->interfaces, mon_interface_t, list);
    if (vap)
        arix_ioctl_get_channel(context, &radio->channel, vap->name);
}

// Goes from the records in memory to the tree only: it calls the writer directly instead of
// arix_interfaces_add, so no records are created and no events raised. Results are not checked, so
// one failed write does not hold up the rest.
void arix_inventory_rewrite(mon_context_t *context)
{
    mon_controller_t *radio;
    mon_interface_t *vap;
    mon_station_t *sta;

    arix_log(LOG_INFO, "Rewriting the inventory");
    arix_db_get_monitor_lock(context);
    dl_list_for_each(radio, &context->controllers, mon_controller_t, list)
        arix_db_controller_add(context, radio->name);
    dl_list_for_each(radio, &context->controllers, mon_controller_t, list)
        arix_neighbors_rewrite(radio);
    dl_list_for_each(radio, &context->controllers, mon_controller_t, list) {
        dl_list_for_each(vap, &radio->interfaces, mon_interface_t, list) {
            arix_db_interface_add(context, vap->name);
            dl_list_for_each(sta, &vap->stations, mon_station_t, list)
                arix_db_station_add(context, vap->name, sta->mac);
        }
    }
    arix_db_release_monitor_lock(context);
}

void arix_interfaces_sync(void *ctx, void *user_data)
{
    mon_context_t *context = (mon_context_t *)ctx;
    mon_controller_t *radio;

    (void)user_data;
    // Comes before the radios are compared, because radio_sync writes only differences between
    // driver and memory: VAPs that are unchanged would otherwise stay missing from a rebuilt
    // session.
    if (arix_db_session_renewed(context))
        arix_inventory_rewrite(context);
    arix_log(LOG_DEBUG, "Synchronizing interfaces");
    dl_list_for_each(radio, &context->controllers, mon_controller_t, list)
        radio_sync(radio);
    // The timeout is registered anew at the end of each pass; leaving this function early would
    // stop the synchronisation for good.
    arix_register_timeout(ARIX_INTERFACES_PERIOD, 0, arix_interfaces_sync, context, NULL);
}

int arix_interfaces_init(mon_context_t *context)
{
    // The old nodes must go before the first pass, or the ones it writes would be deleted with
    // them. The radios must already be on the context's list, since the pass walks them.
    arix_db_interfaces_del(context);
    arix_interfaces_sync(context, NULL);
    return 1;
}

void arix_interfaces_deinit(mon_context_t *context)
{
    // Stops the periodic pass only; the VAP records stay with their radios.
    arix_cancel_timeout(arix_interfaces_sync, context, ARIX_ALL_CTX);
}

/* ---- information and statistics ----------------------------------------- */

int arix_interface_update_info(mon_interface_t *vap)
{
    mon_context_t *context = vap->controller->context;
    mon_iface_info_t info;

    arix_log(LOG_DEBUG, "Updating interface %s information\n", vap->name);
    memset(&info, 0, sizeof(info));
    memcpy(info.radio, vap->controller->name, sizeof(info.radio));
    // Every state other than running, scanning included, is written as "down".
    info.status = vap->state == ARIX_IFACE_RUN ? "up" : "down";
    info.associated = dl_list_len(&vap->stations);
    // If the address cannot be read the rate is not requested, and if either fails nothing is
    // written, so the tree keeps its previous values.
    if (!arix_ioctl_get_hw_address(context, info.mac, vap->name) ||
        !arix_ioctl_get_max_rate(context, &info.max_rate, vap->name))
        return 0;
    return arix_db_interface_update_info(context, vap->name, &info);
}

int arix_interface_update_stats(mon_interface_t *vap)
{
    mon_context_t *context = vap->controller->context;
    mon_iface_stats_t stats;

    arix_log(LOG_DEBUG, "Updating interface %s statistics\n", vap->name);
    if (!arix_stats_read_vap(context, vap->name, &stats)) {
        arix_log(LOG_ERR, "Cannot get 'ieee_stats'");
        return 0;
    }
    return arix_db_interface_update_stats(context, vap->name, &stats);
}

int arix_interface_update(mon_interface_t *vap)
{
    // Each result goes into its own variable so that all three updates run; chaining the calls
    // with && would skip the stations after a failed statistics read.
    int info = arix_interface_update_info(vap);
    int stats = arix_interface_update_stats(vap);
    int stations = arix_stations_update(vap);

    return info && stats && stations;
}

int arix_interfaces_update(mon_context_t *context)
{
    mon_controller_t *radio;
    mon_interface_t *vap;
    int res = 1;

    dl_list_for_each(radio, &context->controllers, mon_controller_t, list) {
        // The call stands before res in the && so that it runs for every VAP. If the second of
        // three fails, res goes 1, 0, 0, yet the third is still updated.
        dl_list_for_each(vap, &radio->interfaces, mon_interface_t, list)
            res = arix_interface_update(vap) && res;
    }
    return res;
}
