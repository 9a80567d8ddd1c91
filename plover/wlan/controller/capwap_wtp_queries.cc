/*
 * capwap_wtp_queries.cc - the daemon's links to the rest of the device:
 *  - the event socket "/var/run/wtp-queries", on which the platform passes
 *    on the radio monitor's change notices and sets the log level and the
 *    start-up delay (one message per connection, nothing answered);
 *  - the database synchronisation, which learns the device's own address
 *    and the controller's from the configuration and monitoring trees and
 *    starts or stops the CAPWAP life;
 *  - configuration control, the monitoring node "system management
 *    platform" through which the management services exclude each other.
 * Main thread only.
 */
#include "capwap.h"

#include <arpa/inet.h>
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include "mibdrv.h"
#include "ostrel.h"

#define WTP_QUERIES_PATH "/var/run/wtp-queries"
#define WTP_QUERY_MAX 128
// The size includes the terminator, so a word has at most 31 characters.
#define WTP_QUERY_WORD 32
#define WTP_QUERY_WORDS 8
/* How long one connection may hold the main loop before its message. */
#define WTP_QUERY_RECV_MS 500

// The pointer changes when session_alive replaces a lost session, so callers fetch it anew for
// each request instead of keeping it.
static ostrel_t *session(capwap_wtp_t *wtp)
{
    return static_cast<ostrel_t *>(wtp->ostrel);
}

/* ---- the event socket ---------------------------------------------------- */

extern "C" int wtp_queries_open(capwap_glob_t *g)
{
    // Returns 1 once the socket is listening and registered with the main loop, 0 on any failure,
    // with the descriptor closed again.
    capwap_wtp_t *wtp = g->wtp;
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        capwap_log(CAPWAP_LOG_ERR, wtp, "Cannot init socket because '%s'", strerror(errno));
        return 0;
    }
    struct sockaddr_un sa;
    memset(&sa, 0, sizeof(sa));
    sa.sun_family = AF_UNIX;
    snprintf(sa.sun_path, sizeof(sa.sun_path), "%s", WTP_QUERIES_PATH);
    // A socket file left by an earlier run would make bind fail with "address already in use".
    unlink(WTP_QUERIES_PATH);
    /* Only root's relay may write to the daemon. */
    mode_t old = umask(0177);
    int bound = bind(fd, reinterpret_cast<struct sockaddr *>(&sa), sizeof(sa));
    // The mask belongs to the whole process, so it is restored before bind's result is looked at.
    // umask cannot fail and leaves errno alone, so the message below still shows bind's error.
    umask(old);
    if (bound != 0) {
        capwap_log(CAPWAP_LOG_ERR, wtp, "Cannot bind because '%s'", strerror(errno));
        close(fd);
        return 0;
    }
    if (listen(fd, 10) != 0) {
        capwap_log(CAPWAP_LOG_ERR, wtp, "Cannot listen because '%s'", strerror(errno));
        close(fd);
        return 0;
    }
    capwap_os_register_fd(g, fd, wtp, wtp_queries_handle);
    capwap_log(CAPWAP_LOG_INFO, wtp, "Listening at '%s'", WTP_QUERIES_PATH);
    return 1;
}

/* "interface wlanN chg...": the interface's and its radio's statistics. */
static void interface_notice(capwap_wtp_t *wtp, const char *name)
{
    capwap_log(CAPWAP_LOG_INFO, wtp, "Processing trap interface '%s'", name);
    int n = -1, used = 0;
    // The %n count makes sure that the number ends the name: "wlan16" gives n = 16 and used = 6
    // and is ignored, while "wlan16x" has text left at offset 6 and goes on to the lookup.
    if (sscanf(name, "wlan%d%n", &n, &used) == 1 && name[used] == '\0' && n >= 16) {
        capwap_log(CAPWAP_LOG_DEBUG, wtp, "Ignoring owe open interface '%s'", name);
        return;
    }
    // The relation links the interface name to its row in table 259 and to the prefix and index
    // under which the monitoring tree knows it. A name related to another table is refused, since
    // its row number would mean nothing in table 259.
    zemorel_t *rel = capwap_zemorel_by_name(wtp, name);
    if (!rel || rel->table != 259 + 0) {
        capwap_log(CAPWAP_LOG_ERR, wtp, "Cannot find confzemo for '%s'", name);
        return;
    }
    cnode *iface = nullptr;
    if (ostrel_get_monitor(session(wtp), &iface, "interfaces wlan %s%d", rel->prefix, rel->index) !=
            OSTREL_SUCCESS ||
        !iface) {
        capwap_log(CAPWAP_LOG_ERR, wtp, "Cannot get 'interfaces'");
        cnode_free(iface, 1);
        return;
    }
    void *vss = nullptr;
    int len = 0;
    if (mib_get(259, rel->row, 0, &vss, &len) != 0 || !vss) {
        capwap_log(CAPWAP_LOG_ERR, wtp, "Cannot get 'wlcVSSTable' row '%d'", rel->row);
        cnode_free(iface, 1);
        return;
    }
    wtp_stats_interface(wtp, vss, iface);
    cnode_free(iface, 1);

    // The interface index leads from the interface to its radio: it is read from the row before
    // the row is released, then looked up in table 256.
    int64_t ifindex = 0;
    capwap_row_getint(vss, "wlcVSSwlanIfIndex", &ifindex);
    mib_release(vss, 0);
    int rowno = 0;
    void *wlanif = capwap_mib_find_row(256, "wlcWlanIfIndex", ifindex, &rowno);
    if (!wlanif) {
        capwap_log(CAPWAP_LOG_ERR, wtp, "Cannot find wlcWlanIfIndex='%d'", static_cast<int>(ifindex));
        return;
    }
    // The radio's row number alone does not name its monitoring node; the relation supplies the
    // number for "wifi%d".
    zemorel_t *radio_rel = capwap_zemorel_find(wtp, 256, rowno);
    cnode *radio = nullptr;
    if (!radio_rel) {
        capwap_log(CAPWAP_LOG_ERR, wtp, "Cannot get confzemo from table '%d' row '%d'", 256, rowno);
    } else if (ostrel_get_monitor(session(wtp), &radio, "controllers wlan radios wifi%d",
                                  radio_rel->index) != OSTREL_SUCCESS ||
               !radio) {
        capwap_log(CAPWAP_LOG_ERR, wtp, "Cannot get 'controller'");
    } else {
        wtp_stats_radio(wtp, wlanif, rowno, radio);
    }
    // All three outcomes above meet here, so the radio's row is released even when its relation or
    // its node was not found.
    cnode_free(radio, 1);
    mib_release(wlanif, 0);
}

// The position in the array is the level, from 0 for "emerg" to 7 for "debug", as in syslog;
// log_level_notice stores the index it finds.
static const char *const level_names[] = {"emerg",   "alert",  "crit", "err",
                                          "warning", "notice", "info", "debug"};

static void log_level_notice(capwap_wtp_t *wtp, const char *word)
{
    for (int level = 0; level < 8; level++) {
        if (strcmp(word, level_names[level]) != 0)
            continue;
        // Relaxed order is enough because the level stands alone: no other data is published along
        // with it.
        if (__atomic_load_n(&wtp->log_level, __ATOMIC_RELAXED) != level) {
            __atomic_store_n(&wtp->log_level, level, __ATOMIC_RELAXED);
            capwap_log(CAPWAP_LOG_INFO, wtp, "Log level is now '%s'", word);
        }
        return;
    }
    capwap_log(CAPWAP_LOG_ERR, wtp, "Unkwnown log level '%s'", word);
}

/* Splits the message at single blanks into at most WTP_QUERY_WORDS words;
 * -1 when a word does not fit its field. */
static int split_words(const char *text, char words[][WTP_QUERY_WORD])
{
    // Two blanks in a row give an empty word: "a  b" becomes "a", "" and "b". Empty text gives one
    // empty word, and whatever follows the eighth word is left out without an error.
    int n = 0;
    const char *p = text;
    while (n < WTP_QUERY_WORDS) {
        const char *end = strchr(p, ' ');
        size_t len = end ? static_cast<size_t>(end - p) : strlen(p);
        if (len >= WTP_QUERY_WORD)
            return -1;
        memcpy(words[n], p, len);
        words[n][len] = '\0';
        n++;
        if (!end)
            break;
        p = end + 1;
    }
    return n;
}

static void dispatch_notice(capwap_wtp_t *wtp, char words[][WTP_QUERY_WORD], int n)
{
    // The word count is tested before any word is looked at, because the fields from n on were not
    // filled in. Notices that match none of the forms are dropped silently.
    if (n >= 3 && strcmp(words[0], "interface") == 0) {
        if (strncmp(words[2], "chg", 3) == 0)
            interface_notice(wtp, words[1]);
    } else if (n >= 4 && strcmp(words[0], "station") == 0) {
        if (strcmp(words[3], "add") == 0 || strcmp(words[3], "del") == 0)
            wtp_station_notice(wtp, words[1], words[2], strcmp(words[3], "del") == 0);
    } else if (n >= 3 && strcmp(words[0], "config") == 0) {
        // The start-up delay is in seconds, as wtp_control_allowed multiplies it by 1000. Text
        // that does not start with a number gives 0, hence no delay.
        if (strcmp(words[1], "log-level") == 0)
            log_level_notice(wtp, words[2]);
        else if (strcmp(words[1], "startup-delay") == 0)
            wtp->startup_delay = static_cast<int>(strtol(words[2], nullptr, 10));
    }
}

/* Whether the connection's peer runs as root. */
static bool peer_is_root(int fd)
{
    // The kernel supplies these credentials, so the peer cannot state them itself. A failed query
    // counts as not root.
    struct ucred cred;
    socklen_t len = sizeof(cred);
    return getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) == 0 && len == sizeof(cred) &&
           cred.uid == 0;
}

extern "C" void wtp_queries_handle(int listener, void *user, int)
{
    auto *wtp = static_cast<capwap_wtp_t *>(user);
    int fd = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) {
        capwap_log(CAPWAP_LOG_ERR, wtp, "Accept failed because '%s'", strerror(errno));
        return;
    }
    capwap_log(CAPWAP_LOG_DEBUG, wtp, "New connection acepted with descriptor '%d'", fd);
    if (!peer_is_root(fd)) {
        capwap_log(CAPWAP_LOG_ERR, wtp, "Refusing an event from a peer that is not root");
        close(fd);
        capwap_log(CAPWAP_LOG_DEBUG, wtp, "Connection closed");
        return;
    }
    // The handler runs on the main loop, where a peer that connects and sends nothing would stop
    // everything else. 500 ms become 500000 microseconds, which stays below the full second that
    // tv_usec must not reach.
    struct timeval tv = {0, WTP_QUERY_RECV_MS * 1000};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv));
    char text[WTP_QUERY_MAX + 1];
    // One recv takes the whole message, and the buffer's extra byte is for the terminator. A peer
    // that closes without sending gives 0 bytes, which end up as a single empty word that
    // dispatch_notice ignores.
    ssize_t got = recv(fd, text, WTP_QUERY_MAX, 0);
    if (got < 0) {
        capwap_log(CAPWAP_LOG_ERR, wtp, "Cannot read data because '%s'", strerror(errno));
    } else {
        text[got] = '\0';
        char safe[4 * WTP_QUERY_MAX + 1];
        capwap_log(CAPWAP_LOG_DEBUG, wtp, "Event received '%s'",
                   capwap_log_safe(nullptr, text, static_cast<int>(got), safe, sizeof(safe)));
        char words[WTP_QUERY_WORDS][WTP_QUERY_WORD];
        // A zero byte inside the message makes strlen shorter than the received length. Such a
        // message is refused, as the string functions would see just its first part.
        int n = static_cast<int>(strlen(text)) == got ? split_words(text, words) : -1;
        if (n < 0)
            capwap_log(CAPWAP_LOG_ERR, wtp, "Ignoring event with an over-long or bad word");
        else
            dispatch_notice(wtp, words, n);
    }
    close(fd);
    capwap_log(CAPWAP_LOG_DEBUG, wtp, "Connection closed");
}

/* ---- database synchronisation ---------------------------------------------- */

static void start_discovery(capwap_wtp_t *wtp)
{
    // A refusal changes no state, so a later wtp_database_sync that still finds the WTP idle tries
    // again.
    if (wtp_control_allowed(wtp))
        capwap_dispatch_event(wtp, CAPWAP_EVT_START_DISCOVERY, nullptr, 0);
    else
        capwap_log(CAPWAP_LOG_DEBUG, wtp, "Cannot (yet) grab control -> Stay in IDLE");
}

static bool info_idle(capwap_wtp_t *wtp)
{
    // A missing or unreadable information row counts as not idle, so no discovery is started on
    // its account.
    int64_t state = 0;
    return wtp->mib_info && capwap_row_getint(wtp->mib_info, "wlcWTPInfoState", &state) == 0 &&
           state == 1;
}

/* The device's own IPv4 address into wlcWTPInfoInetAddress. */
static void sync_own_address(capwap_wtp_t *wtp)
{
    // On any failure the column keeps the address it had, and the synchronisation goes on
    // regardless.
    char text[64], safe[128];
    if (ostrel_get_monitor_str(session(wtp), text, sizeof(text),
                               "interfaces bridge br0 ipv4address") != OSTREL_SUCCESS) {
        capwap_log(CAPWAP_LOG_ERR, wtp, "Cannot get ip address");
        return;
    }
    // The node holds the address with its prefix length, as in "a.b.c.d/24"; inet_pton takes the
    // bare address, so the text is cut at the slash.
    char *slash = strchr(text, '/');
    if (!slash) {
        capwap_log(CAPWAP_LOG_ERR, wtp, "IP address doesn't have mask");
        return;
    }
    *slash = '\0';
    struct in_addr a;
    if (inet_pton(AF_INET, text, &a) != 1) {
        capwap_log(CAPWAP_LOG_ERR, wtp, "Cannot convert IP address '%s' to bin",
                   capwap_log_safe(nullptr, text, static_cast<int>(strlen(text)), safe, sizeof(safe)));
        return;
    }
    if (wtp->mib_info)
        capwap_row_setbytes(wtp->mib_info, "wlcWTPInfoInetAddress", &a.s_addr, 4, 1, nullptr);
    capwap_log(CAPWAP_LOG_DEBUG, wtp, "WTP IP address is %s", text);
}

/* The controller's address: 0 with the address in *ip, -1 when unreadable. */
static int read_ac_address(capwap_wtp_t *wtp, uint32_t *ip)
{
    char text[64];
    ostrel_code_t got;
    // With the dhcp node configured, the address in use is found in the monitoring tree; otherwise
    // the configured value itself is read.
    if (ostrel_exists_config(session(wtp), "service wtp controller-address dhcp") ==
        OSTREL_RESULT_TRUE) {
        got = ostrel_get_monitor_str(session(wtp), text, sizeof(text), "service wtp address");
        if (got == OSTREL_SUCCESS)
            capwap_log(CAPWAP_LOG_DEBUG, wtp, "DHCP AC address found");
    } else {
        got = ostrel_get_config_str(session(wtp), text, sizeof(text),
                                    "service wtp controller-address");
        if (got == OSTREL_SUCCESS)
            capwap_log(CAPWAP_LOG_DEBUG, wtp, "Static AC address found");
    }
    if (got != OSTREL_SUCCESS)
        return -1;
    // Text that is not an IPv4 address still counts as read, with 0 as the address. The caller
    // then raises no lost-address event, but wtp_control_allowed holds discovery back while the
    // address is 0.
    struct in_addr a;
    *ip = inet_pton(AF_INET, text, &a) == 1 ? a.s_addr : 0;
    return 0;
}

/* A restarted configuration daemon leaves the session's connection dead,
 * and a transport failure may leave its byte stream out of step: ask a
 * question that fails only when the transport does, and replace the
 * session when it fails. false while the daemon is not back. */
static bool session_alive(capwap_wtp_t *wtp)
{
    ostrel_t *o = session(wtp);
    // Any result other than OSTREL_FAILURE, whether or not something changed, shows that the
    // transport works.
    if (o && ostrel_session_changed(o) != OSTREL_FAILURE)
        return true;
    if (o) {
        capwap_log(CAPWAP_LOG_ERR, wtp, "Session with the configuration daemon lost");
        ostrel_free(o);
        // Cleared before the new session is tried: if ostrel_init fails, no pointer to the freed
        // session remains, and the next synchronisation goes straight to opening one.
        wtp->ostrel = nullptr;
    }
    ostrel_t *fresh = nullptr;
    if (ostrel_init(&fresh) != OSTREL_SUCCESS || !fresh)
        return false;
    wtp->ostrel = fresh;
    capwap_log(CAPWAP_LOG_INFO, wtp, "Session with the configuration daemon renewed");
    return true;
}

// This time counts only while synced is set, since 0 is also a possible uptime and could not mark
// "not yet".
static uint32_t last_sync;
static int synced;

extern "C" void wtp_database_sync(capwap_wtp_t *wtp)
{
    if (!wtp)
        return;
    // Finished configuration work is collected before asking whether any is pending. A pending one
    // puts off the whole synchronisation without touching the pacing, so the next call tries again
    // at once.
    wtp_config_check_done(wtp);
    if (wtp_config_pending())
        return;
    /* Paced on the daemon's clock, which a clock setting cannot move. */
    uint32_t now = capwap_uptime_in_millis();
    // The unsigned subtraction survives the wrap of the millisecond counter: with last_sync 6000
    // ms before the wrap and now 5000 ms after it, the difference is 11000 and the synchronisation
    // runs.
    if (synced && static_cast<int32_t>(now - last_sync) < 10000)
        return;
    synced = 1;
    // Noted before the daemon is contacted, so that an unreachable daemon is also asked no more
    // than once in ten seconds.
    last_sync = now;
    capwap_log(CAPWAP_LOG_DEBUG, wtp, "Synchronizing database");
    capwap_wtpw_t *w = wtp->wtpw;
    /* Without the daemon nothing can be read: what was learned (the
     * controller's address, the join) stays until it answers again. */
    if (!session_alive(wtp)) {
        capwap_log(CAPWAP_LOG_DEBUG, wtp, "Configuration daemon not reachable, keeping the state");
        return;
    }

    sync_own_address(wtp);
    /* Discovery does not wait for the own address. */
    if (w->ac_addr_v4.ip && info_idle(wtp))
        start_discovery(wtp);

    uint32_t ip = 0;
    if (read_ac_address(wtp, &ip) != 0) {
        // The address is cleared before the event goes out, so its handling already sees none.
        // From here on capwap_wtp_receive ignores all datagrams, as it has no controller address
        // to compare with.
        w->ac_addr_v4.ip = 0;
        w->ac_addr_v4.port = 0;
        w->ac_learned = 0;
        // When the whole "service wtp" node is gone, the service is being switched off and the
        // missing address is no event of its own.
        if (ostrel_exists_config(session(wtp), "service wtp") == OSTREL_RESULT_TRUE)
            capwap_dispatch_event(wtp, CAPWAP_EVT_LOST_ACADDRESS, nullptr, 0);
        else
            capwap_log(CAPWAP_LOG_DEBUG, wtp,
                       "Ignoring x-ing case of deactivation & controller-address-check");
        capwap_log(CAPWAP_LOG_DEBUG, wtp, "Database synchronized");
        return;
    }
    // Only a changed address restarts the start-up delay. With a delay of 30 the attempt below is
    // refused, since no time has passed yet; discovery then starts from the idle check above, in
    // the first synchronisation after 30 seconds. Outside IDLE the new address is stored without
    // raising an event.
    if (ip != w->ac_addr_v4.ip) {
        w->ac_addr_v4.ip = ip;
        w->ac_addr_v4.port = CAPWAP_PORT;
        w->ac_learned = now;
        capwap_log(CAPWAP_LOG_INFO, wtp, "Setting AC address to %s", capwap_addr_str(&w->ac_addr_v4));
        if (wtp->state == CAPWAP_STATE_IDLE)
            start_discovery(wtp);
    }
    capwap_log(CAPWAP_LOG_DEBUG, wtp, "Database synchronized");
}

/* Forgets the pacing (a new context synchronises at once). */
extern "C" void wtp_database_sync_reset(void)
{
    synced = 0;
    last_sync = 0;
}

/* ---- configuration control -------------------------------------------------- */

#define CONTROL_NODE "system management platform"

// Tells whether discovery may go ahead, without taking anything: an address must be known, the
// delay since it was learned must be over and no other service may hold control. wtp_control_grab
// does the taking.
extern "C" int wtp_control_allowed(capwap_wtp_t *wtp)
{
    capwap_wtpw_t *w = wtp->wtpw;
    if (!w->ac_addr_v4.ip) {
        capwap_log(CAPWAP_LOG_DEBUG, wtp, "Waiting for AC-address to be learned");
        return 0;
    }
    /* The clock's whole width: a signed difference would turn negative
     * after 24.9 days and block discovery until the clock wraps. */
    uint32_t waited = capwap_uptime_in_millis() - w->ac_learned;
    if (static_cast<int64_t>(waited) < static_cast<int64_t>(wtp->startup_delay) * 1000) {
        capwap_log(CAPWAP_LOG_DEBUG, wtp, "Waiting for start-up-delay to run out");
        return 0;
    }
    char holder[64];
    // A node that cannot be read counts as free, and finding "wtp" there means that this service
    // already holds control.
    if (ostrel_get_monitor_str(session(wtp), holder, sizeof(holder), CONTROL_NODE) != OSTREL_SUCCESS ||
        strcmp(holder, "wtp") == 0)
        return 1;
    capwap_log(CAPWAP_LOG_DEBUG, wtp, "Blocked by other service");
    return 0;
}

// Returns 1 when the daemon confirmed that this service now holds control, otherwise 0. The
// request is a tree that sets "system management platform" to "wtp", the same node that
// wtp_control_allowed reads.
extern "C" int wtp_control_grab(capwap_wtp_t *wtp)
{
    cnode *tree = nullptr, *leaf = nullptr;
    if (cnode_init(&tree, "system") != OSTREL_SUCCESS || !tree ||
        cnode_set_path(tree, &leaf, "management platform wtp") != OSTREL_SUCCESS) {
        capwap_log(CAPWAP_LOG_ERR, wtp, "Cannot init 'cnode'");
        cnode_free(leaf, 0);
        cnode_free(tree, 1);
        return 0;
    }
    cnode_free(leaf, 0);
    int grabbed = 0;
    // Asked again here because another service may have taken control since discovery was allowed.
    if (wtp_control_allowed(wtp)) {
        cmap *answer = nullptr;
        const char *success = nullptr;
        /* The exchange completing is not enough: the daemon must say yes. */
        if (ostrel_set_monitor(session(wtp), &answer, tree) == OSTREL_SUCCESS && answer &&
            (success = cmap_find(answer, "success")) && strcmp(success, "1") == 0) {
            capwap_log(CAPWAP_LOG_DEBUG, wtp, "Grabbed config-control");
            grabbed = 1;
        } else {
            capwap_log(CAPWAP_LOG_DEBUG, wtp, "Could not grab config-control");
        }
        cmap_free(answer);
    }
    cnode_free(tree, 1);
    return grabbed;
}

extern "C" void wtp_control_drop(capwap_wtp_t *wtp)
{
    char holder[64];
    // Control is given back only if "wtp" is the holder; deleting the node otherwise would take
    // control from the service that has it. An unreadable node leaves nothing to drop.
    if (ostrel_get_monitor_str(session(wtp), holder, sizeof(holder), CONTROL_NODE) != OSTREL_SUCCESS ||
        strcmp(holder, "wtp") != 0)
        return;
    if (ostrel_delete_monitor(session(wtp), CONTROL_NODE) == OSTREL_SUCCESS)
        capwap_log(CAPWAP_LOG_DEBUG, wtp, "Dropped config-control");
    else
        capwap_log(CAPWAP_LOG_DEBUG, wtp, "Could not drop config-control");
}
