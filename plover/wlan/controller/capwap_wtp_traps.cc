/*
 * capwap_wtp_traps.cc - the reaction to changed table rows: the trap
 * subscriptions of the controller's tables, which delete a row marked for
 * deletion, keep the interface relations and statistics rows, run radio
 * commands, start a firmware update and schedule the configuration
 * thread's synchronisation.
 */
#include "capwap.h"

#include <string.h>

#include "mbflookup.h"
#include "mbfvalue.h"
#include "mibdrv.h"
#include "mibstatic.h"
#include "ostrel.h"

/* Shadow table numbers of the rows this module handles. */
enum {
    T_AC = 177,
    T_MAINTENANCE = 246,
    T_SEC_PROFILE = 247,
    T_RADIUS = 249,
    T_EAPOL = 250,
    T_GLOBAL_PROFILE = 251,
    T_LOGHOST = 253,
    T_LOCAL_SERVICES = 255,
    T_WLANIF = 256,
    T_WLANIF_PROFILE = 257,
    T_CLIENT_PROFILE = 258,
    T_VSS = 259,
    T_VSS_PROFILE = 260,
    T_ACL = 261,
    T_WLANIF_STAT = 264,
    T_VSS_STAT = 265,
    T_VSS_AUTH = 270,
    T_STATIC_BLACKLIST = 271,
    T_DYNAMIC_BLACKLIST = 272,
    T_RATE_CONTROL = 280,
    T_VSS_PROFILE_EXT = 281,
};

/* Relation indexes of WLAN interfaces stay below this: an OWE open
 * companion interface is numbered index + 16. */
#define VSS_INDEX_LIMIT 16

// The table engine keeps the session as an untyped pointer on the WTP; the cast happens here once,
// with no null check, so callers reach it only with a WTP in hand.
static ostrel_t *session(capwap_wtp_t *wtp)
{
    return static_cast<ostrel_t *>(wtp->ostrel);
}

// Looks the column up by name on each call and may yield null for a name that is no leaf; both
// users, copy_int() and ev(), test for that.
static const mbf_leaf_t *column_of(const char *name)
{
    return mbf_asleaf(mbf_findbyname(name, 0));
}

/* An integer column of a trap's copy of a row: only the fixed part is
 * copied, so it is read by its bits rather than through the row engine. */
static int64_t copy_int(int table, const void *copy, const char *column)
{
    // An unknown column, an unknown table or a null copy reads as 0, which a caller can't tell
    // from a stored 0. The table's row length goes along as the bound for the bit reader.
    const mbf_leaf_t *c = column_of(column);
    const mbf_table_t *t = mbf_gettable(table);
    if (!c || !t || !copy)
        return 0;
    int len = static_cast<int>(t->rowlen);
    // Signed columns need the sign-extending reader: an 8-bit field of all ones must come out as
    // -1, not 255, or tests such as channel == -1 in wlanif_changed() would not match.
    if (c->flags & MBF_LEAF_SIGNED)
        return mbf_getbits_signed(copy, len, c->byteoffs, c->bitoffs, c->bitlen);
    return static_cast<int64_t>(mbf_getbits(copy, len, c->byteoffs, c->bitoffs, c->bitlen));
}

/* The event bit of a column. */
static uint32_t ev(const char *column)
{
    // Event number 5 gives the mask 0x20. A column that is unknown or numbered 32 or higher gives
    // 0, so every test against it is false, and the shift stays within the width of the mask.
    const mbf_leaf_t *c = column_of(column);
    return c && c->event < 32 ? 1u << c->event : 0;
}

/* Gets the row by its number, deletes and releases it. */
static void delete_row(int table, int rowno)
{
    void *row = nullptr;
    int len = 0;
    // A row that is already gone is no error here: there is nothing left to delete or release.
    if (mib_get(table, rowno, 0, &row, &len) != 0 || !row)
        return;
    mib_delete(row);
    mib_release(row, 0);
}

/* Deletes the first row of table whose column equals value; 0, or -1. */
static int delete_matching(int table, const char *column, int64_t value)
{
    // The row found is held until mib_release(), so it is released after the delete as well. The
    // -1 for no match lets the caller log it.
    void *row = capwap_mib_find_row(table, column, value, nullptr);
    if (!row)
        return -1;
    mib_delete(row);
    mib_release(row, 0);
    return 0;
}

/* A row's "wifi" relation: its radio's hardware index. */
static zemorel_t *radio_relation(capwap_wtp_t *wtp, int rowno, const void *copy)
{
    int64_t radio = copy_int(T_WLANIF, copy, "wlcWlanIfRadioIndexWTP");
    // Two radio indexes are known: 7000000 becomes wifi0 and 8000000 wifi1. Anything else gives
    // -1, which skips the search below and ends in the error.
    int index = radio == 7000000 ? 0 : radio == 8000000 ? 1 : -1;
    // One radio serves one interface row. When another relation already has the index, it turns to
    // -1, which both ends the loop and marks the request as refused.
    for (capwap_link_t *l = wtp->zemorellist.head; index >= 0 && l; l = l->next) {
        auto *z = reinterpret_cast<zemorel_t *>(l);
        if (z->table == T_WLANIF && z->index == index)
            index = -1;
    }
    if (index < 0) {
        capwap_log(CAPWAP_LOG_ERR, wtp, "No free radio for wlcWlanIfRadioIndexWTP='%lld'",
                   static_cast<long long>(radio));
        return nullptr;
    }
    return capwap_zemorel_insert(wtp, T_WLANIF, rowno, "wifi", index);
}

/* A WLAN interface's "wlan" relation: the next index, or the lowest free
 * one once the next would reach the companions' numbers. */
static zemorel_t *interface_relation(capwap_wtp_t *wtp, int rowno)
{
    // Collects two things in one pass: which indexes below the limit are taken, and the highest
    // taken index plus one.
    bool used[VSS_INDEX_LIMIT] = {};
    int next = 0;
    for (capwap_link_t *l = wtp->zemorellist.head; l; l = l->next) {
        auto *z = reinterpret_cast<zemorel_t *>(l);
        if (z->table != T_VSS)
            continue;
        // The range check keeps an index outside 0 to 15 from writing past the array; such an
        // index still counts for next below.
        if (z->index >= 0 && z->index < VSS_INDEX_LIMIT)
            used[z->index] = true;
        if (z->index + 1 > next)
            next = z->index + 1;
    }
    // With 0, 1 and 3 taken the next is 4, and the gap at 2 stays unused. Once 15 is taken the
    // next would be 16, so the search starts over and picks 2. With all sixteen taken next stays
    // -1 and the row gets no relation.
    if (next >= VSS_INDEX_LIMIT) {
        next = -1;
        for (int i = 0; i < VSS_INDEX_LIMIT && next < 0; i++)
            if (!used[i])
                next = i;
    }
    if (next < 0) {
        capwap_log(CAPWAP_LOG_ERR, wtp, "No free interface number for wlcVSSTable row '%d'", rowno);
        return nullptr;
    }
    return capwap_zemorel_insert(wtp, T_VSS, rowno, "wlan", next);
}

// A failed command is only logged: callers learn nothing of it and carry on.
static void run_radio_command(capwap_wtp_t *wtp, int index, const char *what)
{
    if (ostrel_exec_command(session(wtp), nullptr, "controllers wlan wifi%d %s", index, what) !=
        OSTREL_SUCCESS)
        capwap_log(CAPWAP_LOG_ERR, wtp, "Cannot run 'controllers wlan wifi%d %s'", index, what);
}

static void wlanif_new(capwap_wtp_t *wtp, int rowno, const void *copy)
{
    // Without a relation the interface still gets its statistics row, only without a MAC address,
    // since the hardware index to ask for is unknown.
    zemorel_t *rel = radio_relation(wtp, rowno, copy);
    if (!rel)
        capwap_log(CAPWAP_LOG_ERR, wtp, "Cannot insert 'confzemo'");
    void *stat = capwap_mib_insert_row(T_WLANIF_STAT, nullptr);
    if (!stat) {
        capwap_log(CAPWAP_LOG_ERR, wtp, "Cannot insert 'wlc_wlan_if_stat'");
        wtp_config_schedule_sync(wtp);
        return;
    }
    capwap_row_setint(stat, "wlcWlanIfStatType", 2, 1, nullptr);
    // This index is the link between the two rows: wlanif_trap() finds the statistics row by it
    // when the interface goes.
    capwap_row_setint(stat, "wlcWlanIfStatIndex", copy_int(T_WLANIF, copy, "wlcWlanIfIndex"), 1,
                      nullptr);
    char text[64], safe[128];
    uint8_t mac[6];
    if (rel) {
        // The address comes from the running system as text and is stored as six bytes only if it
        // parses. On failure the column is left unset and the row is kept.
        if (ostrel_get_monitor_str(session(wtp), text, sizeof(text),
                                   "controllers wlan radios wifi%d mac-address", rel->index) !=
            OSTREL_SUCCESS)
            capwap_log(CAPWAP_LOG_ERR, wtp, "Cannot get 'mac-address'");
        else if (capwap_parse_mac(text, mac) != 0)
            capwap_log(CAPWAP_LOG_ERR, wtp, "Cannot format mac address '%s'",
                       capwap_log_safe(nullptr, text, static_cast<int>(strlen(text)), safe, sizeof(safe)));
        else
            capwap_row_setbytes(stat, "wlcWlanIfStatAddress", mac, 6, 1, nullptr);
    }
    mib_release(stat, -1);
    wtp_config_schedule_sync(wtp);
}

static void wlanif_changed(capwap_wtp_t *wtp, int rowno, uint32_t events, const void *copy)
{
    // The relation gives the hardware index that the commands and queries below need. Without it,
    // or without the profile, the change is dropped and no synchronisation is scheduled.
    zemorel_t *rel = capwap_zemorel_find(wtp, T_WLANIF, rowno);
    if (!rel) {
        capwap_log(CAPWAP_LOG_DEBUG, wtp, "Cannot get confzemo from table '%d' row '%d'", T_WLANIF,
                   rowno);
        return;
    }
    int64_t prof = copy_int(T_WLANIF, copy, "wlcWlanIfProfIndex");
    void *profile = capwap_mib_find_row(T_WLANIF_PROFILE, "wlcWlanIfProfileIndex", prof, nullptr);
    if (!profile) {
        capwap_log(CAPWAP_LOG_DEBUG, wtp, "Cannot find wlcWlanIfProfileIndex='%d'", static_cast<int>(prof));
        return;
    }
    // Stays 0 if the profile's type cannot be read, which then takes the ordinary path rather than
    // the scan.
    int64_t type = 0;
    capwap_row_getint(profile, "wlcWlanIfProfileType", &type);
    mib_release(profile, 0);
    // For a profile of type 3 any change to the interface row starts a scan, and the return leaves
    // out the channel and power handling along with the synchronisation.
    if (type == 3) {
        capwap_log(CAPWAP_LOG_INFO, wtp, "Triggering neighbor scan for wifi%d", rel->index);
        run_radio_command(wtp, rel->index, "start-scan");
        return;
    }
    uint32_t channel_bit = ev("wlcWlanIfChannel"), auto_bit = ev("wlcWlanIfAutoSelectedChannel");
    int64_t channel = copy_int(T_WLANIF, copy, "wlcWlanIfChannel");
    int64_t auto_channel = copy_int(T_WLANIF, copy, "wlcWlanIfAutoSelectedChannel");
    // Both columns must have changed in the same event, to -1 and 0, to count as a request for a
    // new channel choice. A change of the channel alone falls to the comparison below.
    if ((events & channel_bit) && (events & auto_bit) && channel == -1 && auto_channel == 0) {
        capwap_log(CAPWAP_LOG_INFO, wtp, "Triggering channel reallocation for wifi%d", rel->index);
        run_radio_command(wtp, rel->index, "channel-reallocation");
    } else if (events & channel_bit) {
        // Synchronises only when the radio differs from the row. A negative channel compares as 0:
        // -1 against a reported 0 does nothing, while 36 against a reported 40 schedules.
        int current = 0;
        if (ostrel_get_monitor_int(session(wtp), &current, "controllers wlan radios wifi%d channel",
                                   rel->index) != OSTREL_SUCCESS)
            capwap_log(CAPWAP_LOG_ERR, wtp, "Cannot get wifi%d current channel", rel->index);
        else if (current != (channel < 0 ? 0 : channel))
            wtp_config_schedule_sync(wtp);
    }
    // Tested apart from the channel, so a power or type change schedules even when a reallocation
    // was just started.
    if (events & (ev("wlcWlanIfTxPower") | ev("wlcWlanIfType")))
        wtp_config_schedule_sync(wtp);
}

static void wlanif_trap(capwap_wtp_t *wtp, int rowno, int events, const void *copy)
{
    uint32_t e = static_cast<uint32_t>(events);
    // This test must come first: events of -1 has all bits set, so a row that arrives already
    // marked 32 is deleted before it gets a relation. With events of 0 no bit matches, and a
    // removal always reaches its own branch.
    if ((e & ev("wlcWlanIfType")) && copy_int(T_WLANIF, copy, "wlcWlanIfType") == 32) {
        delete_row(T_WLANIF, rowno);
    } else if (events == -1) {
        wlanif_new(wtp, rowno, copy);
    } else if (events == 0) {
        // A missing relation is logged but doesn't stop the cleanup: the statistics row still has
        // to go.
        if (!capwap_zemorel_find(wtp, T_WLANIF, rowno) || !capwap_zemorel_remove(wtp, T_WLANIF, rowno))
            capwap_log(CAPWAP_LOG_ERR, wtp, "Cannot remove 'confzemo'");
        // The row itself is being removed, so its index is taken from the trap's copy.
        int64_t index = copy_int(T_WLANIF, copy, "wlcWlanIfIndex");
        if (delete_matching(T_WLANIF_STAT, "wlcWlanIfStatIndex", index) != 0)
            capwap_log(CAPWAP_LOG_DEBUG, wtp, "Cannot find wlcWlanIfStatIndex='%d'", static_cast<int>(index));
        wtp_config_schedule_sync(wtp);
    } else {
        wlanif_changed(wtp, rowno, e, copy);
    }
}

// Follows the pattern of wlanif_trap(), with -1 for a new row and 0 for a removed one, but has no
// branch for other changes: they do nothing here.
static void vss_trap(capwap_wtp_t *wtp, int rowno, int events, const void *copy)
{
    uint32_t e = static_cast<uint32_t>(events);
    int64_t index = copy_int(T_VSS, copy, "wlcVSSIndex");
    if ((e & ev("wlcVSSAdminStatus")) && copy_int(T_VSS, copy, "wlcVSSAdminStatus") == 32) {
        delete_row(T_VSS, rowno);
    } else if (events == -1) {
        if (!interface_relation(wtp, rowno))
            capwap_log(CAPWAP_LOG_ERR, wtp, "Cannot insert 'confzemo'");
        // Created even when no interface number was free, so the removal branch can look for it in
        // either case.
        void *stat = capwap_mib_insert_row(T_VSS_STAT, nullptr);
        if (!stat) {
            capwap_log(CAPWAP_LOG_ERR, wtp, "Cannot insert 'wlc_vss_stat'");
        } else {
            capwap_row_setint(stat, "wlcVSSStatVSSIndex", index, 1, nullptr);
            mib_release(stat, -1);
            capwap_log(CAPWAP_LOG_DEBUG, wtp, "wlcVSSStatVSSIndex='%d' created", static_cast<int>(index));
        }
        wtp_config_schedule_sync(wtp);
    } else if (events == 0) {
        if (!capwap_zemorel_find(wtp, T_VSS, rowno) || !capwap_zemorel_remove(wtp, T_VSS, rowno))
            capwap_log(CAPWAP_LOG_ERR, wtp, "Cannot remove 'confzemo'");
        if (delete_matching(T_VSS_STAT, "wlcVSSStatVSSIndex", index) != 0)
            capwap_log(CAPWAP_LOG_DEBUG, wtp, "Cannot find wlcVSSStatVSSIndex='%d'", static_cast<int>(index));
        else
            capwap_log(CAPWAP_LOG_DEBUG, wtp, "wlcVSSStatVSSIndex='%d' deleted", static_cast<int>(index));
        wtp_config_schedule_sync(wtp);
    }
}

static void maintenance_trap(capwap_wtp_t *wtp, int rowno, int events)
{
    if (!(static_cast<uint32_t>(events) & ev("wlcWTPMaintenanceState")))
        return;
    void *row = nullptr;
    int len = 0;
    // Works on the row fetched by number, not on the trap's copy, because the update reads the row
    // and a failed start writes its state back.
    if (mib_get(T_MAINTENANCE, rowno, 0, &row, &len) != 0 || !row)
        return;
    int64_t state = 0, command = 0;
    capwap_row_getint(row, "wlcWTPMaintenanceState", &state);
    capwap_row_getint(row, "wlcWTPMaintenanceCommand", &command);
    if (state == 2 && command == 2) {
        // A second request during an update is only logged; the row keeps its state.
        if (wtp->wtpw->flags & WTPW_UPDATE_RUNNING) {
            capwap_log(CAPWAP_LOG_WARNING, wtp, "Update already running");
        } else if (wtp_firmware_update(row) != 0) {
            /* Never "running" for an update that did not start. */
            capwap_row_setint(row, "wlcWTPMaintenanceState", 5, 1, nullptr);
            capwap_send_row(wtp, T_MAINTENANCE, rowno, 4, 1);
        }
    } else if (state == 32) {
        // Deletes through the reference already held instead of calling delete_row(), which would
        // fetch the row again.
        mib_delete(row);
    }
    mib_release(row, 0);
}

/* The handler rules of the subscribed tables. */
enum trap_action {
    DELETE_ELSE_SCHEDULE, /* the column at the value deletes; else schedule */
    DELETE_ELSE_NOTHING,
    DELETE_THEN_SCHEDULE, /* schedule in every case */
    SCHEDULE_ON_BIT,      /* schedule when the column's bit changed */
    SCHEDULE,
    // Like DELETE_ELSE_SCHEDULE, except that some profiles schedule nothing.
    WLAN_PROFILE,
    WLAN_INTERFACE,
    WLAN_SERVICE,
    MAINTENANCE,
};

// One entry for each table; it drives both the subscription and the dispatch. CAPWAP_NTRAPS must
// change with the number of entries: too small doesn't compile, and too large leaves zeroed
// entries for table 0.
static const struct trap_rule {
    int table;
    // Null for actions that test their columns themselves or need none; SCHEDULE_ON_BIT uses the
    // column but not the value.
    const char *column;
    int value;
    trap_action action;
} trap_rules[CAPWAP_NTRAPS] = {
    {T_AC, "wlcACLedMode", 0, SCHEDULE_ON_BIT},
    {T_SEC_PROFILE, "wlcSecProfileAdminStatus", 32, DELETE_ELSE_SCHEDULE},
    {T_RADIUS, "wlcRadiusSrvProfileState", 32, DELETE_ELSE_SCHEDULE},
    {T_EAPOL, "wlcAuthEapolProfileAdminStatus", 32, DELETE_ELSE_SCHEDULE},
    {T_GLOBAL_PROFILE, "wlcWTPGlobalProfileAdminStatus", 32, DELETE_ELSE_SCHEDULE},
    {T_LOGHOST, "wlcLogHostProfileLevel", 32, DELETE_ELSE_SCHEDULE},
    {T_LOCAL_SERVICES, "wlcLocalServicesProfileAdminStatus", 32, DELETE_ELSE_SCHEDULE},
    {T_WLANIF, nullptr, 0, WLAN_INTERFACE},
    {T_WLANIF_PROFILE, "wlcWlanIfProfileType", 32, WLAN_PROFILE},
    {T_CLIENT_PROFILE, "wlcClientProfileAdminStatus", 32, DELETE_ELSE_NOTHING},
    {T_VSS, nullptr, 0, WLAN_SERVICE},
    {T_VSS_PROFILE, "wlcVSSProfileAdminStatus", 32, DELETE_THEN_SCHEDULE},
    {T_VSS_PROFILE_EXT, nullptr, 0, SCHEDULE},
    {T_ACL, "wlcACLProfileAdminStatus", 32, DELETE_ELSE_SCHEDULE},
    {T_MAINTENANCE, nullptr, 0, MAINTENANCE},
    {T_STATIC_BLACKLIST, "wlcStaticBlacklistProfileRowStatus", 6, DELETE_ELSE_SCHEDULE},
    {T_VSS_AUTH, "wlcVSSAuthProfileRowStatus", 6, DELETE_ELSE_SCHEDULE},
    {T_DYNAMIC_BLACKLIST, "wlcDynamicBlacklistProfileRowStatus", 6, DELETE_ELSE_SCHEDULE},
    {T_RATE_CONTROL, "wlcRateControlRowStatus", 6, DELETE_ELSE_SCHEDULE},
};

extern "C" void capwap_wtp_trap(void *, int table, int rowno, int events, void *copy)
{
    // The WTP comes from the global state, not from the first argument. With no WTP the trap is
    // dropped.
    capwap_wtp_t *wtp = cglob->wtp;
    if (!wtp)
        return;
    const trap_rule *rule = nullptr;
    for (const trap_rule &r : trap_rules)
        if (r.table == table)
            rule = &r;
    if (!rule)
        return;
    uint32_t e = static_cast<uint32_t>(events);
    // True only if the column is among the changed ones and now has the rule's value. A removal
    // has events of 0 and so is never a hit: under DELETE_ELSE_SCHEDULE it schedules the
    // synchronisation that the marking itself did not.
    bool hit = rule->column && (e & ev(rule->column)) && copy_int(table, copy, rule->column) == rule->value;
    switch (rule->action) {
    case DELETE_ELSE_SCHEDULE:
        if (hit)
            delete_row(table, rowno);
        else
            wtp_config_schedule_sync(wtp);
        break;
    case DELETE_ELSE_NOTHING:
        if (hit)
            delete_row(table, rowno);
        break;
    case DELETE_THEN_SCHEDULE:
        if (hit)
            delete_row(table, rowno);
        wtp_config_schedule_sync(wtp);
        break;
    case SCHEDULE_ON_BIT:
        // Other columns of this table may change without any effect here, and so may a removal,
        // which has no bits set.
        if (e & ev(rule->column))
            wtp_config_schedule_sync(wtp);
        break;
    case SCHEDULE:
        wtp_config_schedule_sync(wtp);
        break;
    case WLAN_PROFILE:
        // Profiles of type 3, and those with band 4 and mode 13 together, schedule nothing; band 4
        // with another mode still does.
        if (hit)
            delete_row(table, rowno);
        else if (copy_int(table, copy, "wlcWlanIfProfileType") != 3 &&
                 !(copy_int(table, copy, "wlcWlanIfProfileBand") == 4 &&
                   copy_int(table, copy, "wlcWlanIfProfileMode") == 13))
            wtp_config_schedule_sync(wtp);
        break;
    case WLAN_INTERFACE:
        wlanif_trap(wtp, rowno, events, copy);
        break;
    case WLAN_SERVICE:
        vss_trap(wtp, rowno, events, copy);
        break;
    case MAINTENANCE:
        maintenance_trap(wtp, rowno, events);
        break;
    }
}

extern "C" int capwap_wtp_subscribe(capwap_glob_t *g)
{
    g->ntrap_fds = 0;
    for (const trap_rule &r : trap_rules) {
        int fd = mib_deftrap(r.table, -1, capwap_wtp_trap, g);
        // Only successful subscriptions are stored, without gaps, so the first ntrap_fds entries
        // are the valid ones.
        if (fd >= 0)
            g->trap_fds[g->ntrap_fds++] = fd;
    }
    // A single failed subscription makes the result -1, yet the descriptors already obtained stay
    // recorded in g.
    return g->ntrap_fds == CAPWAP_NTRAPS ? 0 : -1;
}
