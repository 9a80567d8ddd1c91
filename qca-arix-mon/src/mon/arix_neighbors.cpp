/* The neighbour table, its 30-s poll and the background-scanning switch. */
#include "arix_neighbors.h"

#include <errno.h>
#include <stdlib.h>
#include <string.h>
#include <syslog.h>
#include <time.h>

#include "arix_db.h"
#include "arix_inventory.h"
#include "arix_ioctls.h"
#include "arix_listener.h"
#include "arix_log.h"
#include "arix_persist.h"
#include "arix_scan_record.h"
#include "arix_utils.h"

#define MAC_FMT "%02x:%02x:%02x:%02x:%02x:%02x"
#define MAC_ARGS(m) (m)[0], (m)[1], (m)[2], (m)[3], (m)[4], (m)[5]

/* The driver's background-scan states of ACFG_REQ_CBS_STATE used here. */
enum { CBS_INIT = 0, CBS_SCANNING = 1 };

// Searches the radio's list by the six raw address bytes. take_record adds an entry only when this
// finds none, which keeps it to one entry per BSSID.
static mon_neighbor_t *find(mon_controller_t *radio, const uint8_t bssid[6])
{
    mon_neighbor_t *n;

    dl_list_for_each(n, &radio->neighbors, mon_neighbor_t, list) {
        if (memcmp(n->bssid, bssid, 6) == 0)
            return n;
    }
    return NULL;
}

// Unlinks before freeing, so that the list never points at freed memory. The tree is not touched:
// a caller that drops a stored neighbour deletes its node separately.
static void neighbor_free(mon_neighbor_t *n)
{
    dl_list_del(&n->list);
    free(n);
}

static void free_all(mon_controller_t *radio)
{
    mon_neighbor_t *n, *next;

    // The safe form fetches the next entry before the body runs, which is needed because the body
    // frees the current one.
    dl_list_for_each_safe(n, next, &radio->neighbors, mon_neighbor_t, list)
        neighbor_free(n);
}

void arix_neighbors_clear(mon_controller_t *radio)
{
    mon_context_t *context = radio->context;

    arix_log(LOG_DEBUG, "%s\n", "Clear Arix neighbours");
    arix_db_get_monitor_lock(context);
    // The whole "neighbors" node goes in one call instead of one per entry. With an empty list the
    // tree is left alone.
    if (!dl_list_empty(&radio->neighbors)) {
        free_all(radio);
        arix_db_neighbors_del(context, radio->name);
    }
    arix_db_release_monitor_lock(context);
}

void arix_neighbors_rewrite(mon_controller_t *radio)
{
    mon_neighbor_t *n;

    dl_list_for_each(n, &radio->neighbors, mon_neighbor_t, list) {
        mon_neighbor_rec_t rec;
        arix_scan_record_fill(n->record, n->ssid, 1, &rec);
        // The stored time replaces the one from the fill, so a rewrite does not make an old
        // neighbour look freshly heard.
        rec.last_seen = n->last_seen;
        arix_db_neighbor_add(radio->context, radio->name, n->bssid, &rec);
    }
}

// Drops each neighbour whose last sighting lies more than sweep_interval seconds back. With
// last_seen 1000 and an interval of 300, the entry survives at 1300 and goes at 1301. It must run
// after the scan records are taken, since those move last_seen forward.
static void remove_obsolete(mon_controller_t *radio)
{
    mon_context_t *context = radio->context;
    uint64_t now = (uint64_t)time(NULL);
    mon_neighbor_t *n, *next;

    arix_db_get_monitor_lock(context);
    dl_list_for_each_safe(n, next, &radio->neighbors, mon_neighbor_t, list) {
        /* 64 bits: a huge interval must not wrap round to "long ago" */
        if ((uint64_t)n->last_seen + radio->sweep_interval >= now)
            continue;
        arix_log(LOG_DEBUG, "Neighbor '" MAC_FMT "' entry from radio %s is obsoleted",
                 MAC_ARGS(n->bssid), radio->name);
        // The log line and the tree deletion both read n->bssid, so they have to come before
        // neighbor_free.
        arix_db_neighbor_del(context, radio->name, n->bssid);
        neighbor_free(n);
    }
    arix_db_release_monitor_lock(context);
}

// The values index the verbs array in take_record, so both must keep the same order.
enum write_mode { WRITE_ADD, WRITE_UPDATE, WRITE_REFRESH };

/* One scan record into the table and the tree.  The stored copy changes
 * only once the tree has it, so a failed write is tried again next time. */
static int take_record(mon_controller_t *radio, const uint8_t *record)
{
    static const char *const verbs[] = { "add", "update", "refresh" };
    mon_context_t *context = radio->context;
    const uint8_t *bssid = record + ARIX_SCAN_BSSID;
    char ssid[ARIX_SSID_TEXT_LEN + 1];
    mon_neighbor_rec_t rec;
    enum write_mode mode;
    int ok;

    arix_scan_ssid_text(record, ssid);
    mon_neighbor_t *n = find(radio, bssid);
    if (!n) {
        n = (mon_neighbor_t *)calloc(1, sizeof(*n));
        if (!n) {
            arix_log(LOG_ERR, "Cannot allocate 'neighbor'");
            arix_log(LOG_ERR, "Cannot init neighbor '" MAC_FMT "'", MAC_ARGS(bssid));
            return 0;
        }
        // The new entry joins the list before the tree write. If that write fails it is taken off
        // again below, so the next scan treats the BSSID as new and tries a full add.
        memcpy(n->bssid, bssid, 6);
        n->controller = radio;
        dl_list_add_tail(&radio->neighbors, &n->list);
        mode = WRITE_ADD;
    } else if (arix_scan_record_changed(n->record, n->ssid, record, ssid)) {
        mode = WRITE_UPDATE;
    } else {
        mode = WRITE_REFRESH;
    }

    // The third argument is 0 for a refresh only; an add, an update and arix_neighbors_rewrite
    // pass 1.
    arix_scan_record_fill(record, ssid, mode != WRITE_REFRESH, &rec);
    if (mode == WRITE_ADD)
        ok = arix_db_neighbor_add(context, radio->name, bssid, &rec);
    else if (mode == WRITE_UPDATE)
        ok = arix_db_neighbor_update(context, radio->name, bssid, &rec);
    else
        ok = arix_db_neighbor_refresh(context, radio->name, bssid, &rec);
    if (!ok) {
        arix_log(LOG_ERR, "Cannot %s neighbor '" MAC_FMT "'", verbs[mode], MAC_ARGS(bssid));
        // Only an entry made by this call is dropped. An older one stays with its old last_seen
        // and so goes on ageing towards remove_obsolete.
        if (mode == WRITE_ADD)
            neighbor_free(n);
        return 0;
    }
    // Advances in all three modes: a neighbour that is heard again unchanged must still escape the
    // sweep.
    n->last_seen = rec.last_seen;
    if (mode != WRITE_REFRESH) {
        memcpy(n->ssid, ssid, sizeof(n->ssid));
        // Only the head of the record is kept, so the comparison above and arix_neighbors_rewrite
        // must manage without anything beyond it.
        memcpy(n->record, record, ARIX_SCAN_RECORD_HEAD);
    }
    return 1;
}

// Asks for the scan state by radio name but for the results by VAP name. Each record goes through
// take_record, and the sweep follows only when the whole list was taken.
int arix_neighbors_update(mon_interface_t *vap)
{
    mon_controller_t *radio = vap->controller;
    mon_context_t *context = radio->context;
    uint32_t state;
    int res = 1;

    arix_log(LOG_INFO, "Synchronizing neighbors from controller '%s'", radio->name);
    if (!arix_ioctl_get_cbs_state(context, &state, radio->name)) {
        arix_log(LOG_ERR, "Cannot get cbs state on controller : %s", radio->name);
        return 1;
    }
    // Nothing is read or swept during a scan; the table stays as it is until a later call.
    if (state == CBS_SCANNING) {
        arix_log(LOG_INFO, "Scan in progress on controller : %s", radio->name);
        return 1;
    }
    uint8_t *reply = (uint8_t *)calloc(1, ARIX_SCAN_RESULTS_SIZE);
    if (!reply) {
        arix_log(LOG_ERR, "Cannot allocate '%d' bytes\n", ARIX_SCAN_RESULTS_SIZE);
        return 0;
    }
    int size = arix_ioctl_get_scan_results(context, reply, ARIX_SCAN_RESULTS_SIZE, vap->name);
    if (size < 0) {
        arix_log(LOG_ERR, "Cannot get '%s' neighbors list", vap->name);
        free(reply);
        return 0;
    }
    size_t offset = 0, length;
    const uint8_t *record;
    int step;
    // A result of 1 means that record is set and offset has moved on; any other value ends the
    // walk.
    while ((step = arix_scan_record_next(reply, (size_t)size, &offset, &record, &length)) == 1) {
        if (!take_record(radio, record)) {
            res = 0;
            break;
        }
    }
    // take_record copies what it keeps, so the reply can go as soon as the walk is over.
    free(reply);
    // After a failed record the rest were not looked at. Their neighbours still carry old times,
    // and a sweep now could remove access points that the scan did report.
    if (res)
        remove_obsolete(radio);
    return res;
}

// Asks the driver about one VAP after another and stops at the first that fits, so the order of
// the interface list decides. NULL makes the poll skip the radio.
mon_interface_t *arix_get_first_interface_run(mon_controller_t *radio)
{
    mon_interface_t *vap;

    dl_list_for_each(vap, &radio->interfaces, mon_interface_t, list) {
        int mode = arix_ioctl_get_acfg_opmode(radio->context, vap->name);
        if (mode != -1 && (vap->state == ARIX_IFACE_RUN || mode == 1))
            return vap;
    }
    return NULL;
}

// Runs "/sbin/iwpriv <radio> <param> <value>" from an argument array that ends in NULL. Callers
// take 0 as success.
static int iwpriv(mon_controller_t *radio, const char *param, const char *value)
{
    char *argv[] = { (char *)ARIX_IWPRIV, radio->name, (char *)param, (char *)value, NULL };
    return arix_utils_exec(argv);
}

int init_cbs_bkscanning(mon_controller_t *radio)
{
    if (radio->bkscan_running)
        return 1;
    arix_log(LOG_INFO, "Starting cbs scanning on controller '%s'", radio->name);
    // The wait time is set before scanning is enabled. If the first run fails the second is not
    // tried, and bkscan_running stays 0, so the poll can start it again later.
    if (iwpriv(radio, "cbs_waittime", "60000") != 0 || iwpriv(radio, "cbs_bkscanen", "1") != 0) {
        arix_log(LOG_ERR, "Cannot start cbs scanning");
        return 0;
    }
    radio->bkscan_running = 1;
    return 1;
}

int stop_cbs_bkscanning(mon_controller_t *radio)
{
    arix_log(LOG_INFO, "Stopping cbs scanning on controller '%s'", radio->name);
    // Cleared before the tool runs and whatever its result; otherwise a following
    // init_cbs_bkscanning would return early and never reach the driver.
    radio->bkscan_running = 0;
    if (iwpriv(radio, "cbs_bkscanen", "0") != 0) {
        arix_log(LOG_ERR, "Cannot stop cbs scanning");
        return 0;
    }
    return 1;
}

// Visits the radios that have a usable VAP and want scanning: starts it where it is not running,
// restarts it where the driver fell back to its initial state, and collects results where a scan
// is over.
void arix_neighbors_poll(void *ctx, void *user_data)
{
    mon_context_t *context = (mon_context_t *)ctx;
    mon_controller_t *radio;

    (void)user_data;
    dl_list_for_each(radio, &context->controllers, mon_controller_t, list) {
        mon_interface_t *vap = arix_get_first_interface_run(radio);
        uint32_t state;

        if (!vap || !radio->bkscan_enabled)
            continue;
        if (!radio->bkscan_running) {
            /* A query's scan switched it off and its end switches it on;
             * an end that never comes keeps it off for one poll only. */
            if (radio->active_scan) {
                radio->active_scan = 0;
                continue;
            }
            /* Just started: the driver's state tells nothing yet. */
            if (init_cbs_bkscanning(radio))
                continue;
        }
        // Also reached when the start above failed, since the driver may still hold results to
        // collect.
        if (!arix_ioctl_get_cbs_state(context, &state, radio->name)) {
            arix_log(LOG_ERR, "Cannot get 'cbs' state from controller '%s'", radio->name);
            break;
        }
        // The driver is idle although scanning is marked as running. The stop has to come first
        // because it clears the mark that would turn the start into a no-op.
        if (state == CBS_INIT) {
            if (radio->bkscan_running) {
                stop_cbs_bkscanning(radio);
                init_cbs_bkscanning(radio);
            }
        } else if (state != CBS_SCANNING) {
            // Any state other than initial and scanning is taken to mean that results are ready.
            arix_neighbors_update(vap);
        }
    }
    // A timeout runs once, so each pass books the next, even after the break above. The 30 seconds
    // count from the end of the pass.
    arix_register_timeout(ARIX_NEIGHBORS_PERIOD, 0, arix_neighbors_poll, context, NULL);
}

void arix_neighbors_resume(mon_context_t *context)
{
    mon_controller_t *radio;

    dl_list_for_each(radio, &context->controllers, mon_controller_t, list) {
        // A failed start is not reported; the radio stays unmarked and the poll tries again.
        if (radio->bkscan_enabled)
            init_cbs_bkscanning(radio);
    }
}

int arix_neighbors_init(mon_context_t *context)
{
    // Turns the listener's 0 for success into this module's 1.
    return arix_register_timeout(ARIX_NEIGHBORS_PERIOD, 0, arix_neighbors_poll, context, NULL) == 0;
}

void arix_neighbors_deinit(mon_context_t *context)
{
    // The context must match exactly, while user_data may be anything.
    arix_cancel_timeout(arix_neighbors_poll, context, ARIX_ALL_CTX);
}

/* The key and, after one blank, the rest; NULL when text is not the key. */
static const char *after_key(const char *text, const char *key)
{
    // For the key "sweep-interval", the text "sweep-interval 60" gives "60", the bare key gives an
    // empty string, and "sweep-intervals" gives NULL because neither a blank nor the end follows
    // the key.
    size_t len = strlen(key);

    if (strncmp(text, key, len) != 0)
        return NULL;
    if (text[len] == '\0')
        return text + len;
    return text[len] == ' ' ? text + len + 1 : NULL;
}

static int set_sweep_interval(mon_controller_t *radio, const char *word)
{
    unsigned int seconds;
    // For "12s" digits is 2 and word[2] is 's', so it is refused; an empty word gives 0 digits and
    // is refused too.
    size_t digits = strspn(word, "0123456789");

    /* Only a plain decimal number: a word that is not one would otherwise
     * mean 0 seconds and empty the table at once. */
    if (!digits || word[digits] || arix_utils_get_value(&seconds, "", word) != 0) {
        // An all-digit word that still failed conversion is reported as out of range, anything
        // else as invalid.
        arix_log(LOG_ERR, "Invalid swap interval value: %s",
                 digits && !word[digits] ? strerror(ERANGE) : strerror(EINVAL));
        return 0;
    }
    // Stored only after every check has passed, so a refused value leaves the old interval in
    // force. The next sweep uses the new one.
    radio->sweep_interval = seconds;
    return 1;
}

// Tries the three settings in turn. The first two must stand alone: "enabled now" leaves a rest,
// matches nothing further down and ends in the final 0.
int arix_neighbor_set_path(mon_context_t *context, const char *name, const char *text)
{
    mon_controller_t *radio = arix_controllers_find(context, name);
    const char *rest;
    int res;

    if (!radio) {
        arix_log(LOG_ERR, "Controller '%s' doesn't exist", name);
        return 0;
    }
    if ((rest = after_key(text, "enabled")) != NULL && !*rest) {
        syslog(LOG_INFO, "Enable background scanning %s", rest);
        radio->bkscan_enabled = 1;
        /* Kept even when the driver refuses: the poll tries again. */
        arix_utils_write_persist(context);
        return init_cbs_bkscanning(radio);
    }
    if ((rest = after_key(text, "disabled")) != NULL && !*rest) {
        syslog(LOG_INFO, "Disabled background scanning %s", rest);
        radio->bkscan_enabled = 0;
        // Scanning is stopped before the table is emptied. The result is only remembered, so the
        // clearing and the persist write happen even when the driver tool fails.
        res = stop_cbs_bkscanning(radio);
        arix_neighbors_clear(radio);
        arix_utils_write_persist(context);
        return res;
    }
    if ((rest = after_key(text, "sweep-interval")) != NULL) {
        if (!set_sweep_interval(radio, rest))
            return 0;
        arix_utils_write_persist(context);
        return 1;
    }
    return 0;
}
