/* Events: attached control sockets, the application socket, the wait over
 * them and the one registered handler. */
#include <errno.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <time.h>
#include <unistd.h>

#include "acfg_api.h"
#include "acfg_ctrl.h"
#include "acfg_events.h"
#include "acfg_notify.h"
#include "acfg_ops.h"
#include "acfg_priv.h"

// Collects events from hostapd and wpa_supplicant and passes the known ones to one handler.
// acfg_recv_events lists the interfaces, attaches a socket to each daemon it can reach and waits
// on these and the application socket. A daemon's datagram goes through handle_wsupp_events to
// notify_event, while an interface event on the application socket ends the round, so that list
// and sockets are built anew. Signals only set flags that the wait loop reads. The handler has to
// be set before waiting, or events are dropped.
static acfg_event_handler_t event_handler;
static void *event_ctx;
// Holds the signal's number, 0 for none. This type is one a signal handler may write.
static volatile sig_atomic_t stop_signal;
static volatile sig_atomic_t unknown_signal;

// The handler is called from within the wait and holds it up until it returns. NULL turns delivery
// off.
void acfg_set_event_handler(acfg_event_handler_t handler, void *ctx)
{
    event_handler = handler;
    event_ctx = ctx;
}

int notify_event(const acfg_event_t *event)
{
    if (!event_handler)
        return -1;
    event_handler(event, event_ctx);
    return 0;
}

// Returns 1 for a recognised event, even when no handler is set, and 0 for anything else,
// including a station event whose address cannot be read.
int handle_wsupp_events(const char *ifname, const char *msg, size_t len)
{
    static const struct {
        const char *prefix;
        uint32_t type;
        int has_mac;
    } events[] = {
        { "CTRL-EVENT-CONNECTED", ACFG_EV_STA_CONNECTED, 0 },
        { "AP-STA-CONNECTED ", ACFG_EV_AP_STA_CONNECTED, 1 },
        { "AP-STA-DISCONNECTED ", ACFG_EV_AP_STA_DISCONNECTED, 1 },
        { "CTRL-EVENT-DISCONNECTED", ACFG_EV_STA_DISCONNECTED, 0 },
        { "CTRL-EVENT-ASSOC-REJECT", ACFG_EV_ASSOC_REJECT, 0 },
        { "WPS-SUCCESS", ACFG_EV_WPS_SUCCESS, 0 },
    };
    char line[ACFG_EVENT_BUF];

    if (!msg)
        return 0;
    /* Work on a terminated copy: the datagram itself need not be one. */
    if (len >= sizeof(line))
        len = sizeof(line) - 1;
    memcpy(line, msg, len);
    line[len] = '\0';
    const char *text = line;
    // Drops the level, so "<3>WPS-SUCCESS" is compared as "WPS-SUCCESS".
    if (text[0] == '<') {
        const char *end = strchr(text, '>');
        if (!end)
            return 0;
        text = end + 1;
    }
    for (const auto &e : events) {
        size_t plen = strlen(e.prefix);
        // No prefix in the table begins another one, so the order of the entries does not matter.
        if (strncmp(text, e.prefix, plen) != 0)
            continue;
        acfg_event_t ev;
        memset(&ev, 0, sizeof(ev));
        ev.type = e.type;
        if (ifname)
            memcpy(ev.ifname, ifname, strnlen(ifname, ACFG_IFNAME_LEN - 1));
        if (e.has_mac) {
            // Six groups of two digits and five colons make 17 characters; text after them is
            // ignored.
            char mac[18];
            memcpy(mac, text + plen, strnlen(text + plen, 17));
            mac[strnlen(text + plen, 17)] = '\0';
            if (hwaddr_aton(mac, ev.mac) != 0)
                return 0;
        }
        (void)notify_event(&ev);
        return 1;
    }
    return 0;
}

int acfg_app_open_socket(void)
{
    struct sockaddr_un addr;
    int sock = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);

    if (sock < 0)
        return -1;
    memset(&addr, 0, sizeof(addr));
    addr.sun_family = AF_UNIX;
    snprintf(addr.sun_path, sizeof(addr.sun_path), "%s", ACFG_APP_SOCKET);
    /* A name left by an earlier run (unlink removes a link, never its
     * target). */
    unlink(addr.sun_path);
    if (bind(sock, (struct sockaddr *)&addr, sizeof(addr)) < 0) {
        _acfg_log_errstr("acfg_app_open_socket: bind failed: %s\n", strerror(errno));
        close(sock);
        return -1;
    }
    return sock;
}

// The caller owns the socket only when this returns 0; after a failed attach it is already closed.
int acfg_open_ev_sock(const char *vap, uint32_t opmode, acfg_ctrl_sock_t *ret)
{
    if (acfg_ctrl_iface_open(vap, opmode, ret) != 0)
        return -1;
    if (acfg_ctrl_iface_attach(ret) != 0) {
        acfg_ctrl_iface_close(ret);
        return -1;
    }
    return 0;
}

// Detaches while the socket can still send. The result is ignored, as the socket is closed either
// way.
void acfg_close_ev_sock(acfg_ctrl_sock_t *ctrl)
{
    if (ctrl->sock < 0)
        return;
    (void)acfg_ctrl_iface_detach(ctrl);
    acfg_ctrl_iface_close(ctrl);
}

// Only stores the number, because logging is not allowed inside a signal handler; the wait loop
// does it later.
void sig_handler(int signo)
{
    if (signo == SIGTERM || signo == SIGINT || signo == SIGHUP)
        stop_signal = signo;
    else
        unknown_signal = signo;
}

// The monotonic clock keeps the deadline right when the system time is changed.
static long long now_ms(void)
{
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (long long)ts.tv_sec * 1000 + ts.tv_nsec / 1000000;
}

// Returns 1 for an interface event, 0 when the time is up, 2 after a stop signal and -1 on error.
int wait_for_event_all(acfg_ctrl_sock_t *socks, int count, int app, int timeout_ms)
{
    struct pollfd pfds[ACFG_MAX_EVENT_SOCKS + 1];
    char buf[ACFG_EVENT_BUF];
    // Fixed once, so events and signals do not prolong the wait: with 5000 ms given and 1200 used,
    // the next poll gets 3800.
    const long long deadline = now_ms() + timeout_ms;

    if (count < 0 || count > ACFG_MAX_EVENT_SOCKS)
        return -1;
    for (;;) {
        if (unknown_signal) {
            _acfg_log_errstr("%s:Unknown signal(%d) received\n\r", "sig_handler", (int)unknown_signal);
            unknown_signal = 0;
        }
        if (stop_signal) {
            // Cleared so that a later call does not end at once on the same signal.
            stop_signal = 0;
            return 2;
        }
        long long left = deadline - now_ms();
        if (left <= 0) {
            _acfg_log_errstr("Timer expired\n");
            return 0;
        }
        // Control sockets come first, so index i is the same in pfds and socks, and the
        // application socket sits at index count.
        int n = 0;
        for (int i = 0; i < count; i++)
            pfds[n++] = { socks[i].sock, POLLIN, 0 };
        if (app >= 0)
            pfds[n++] = { app, POLLIN, 0 };
        int ready = poll(pfds, (nfds_t)n, (int)left);
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready < 0)
            return -1;
        for (int i = 0; i < n; i++) {
            if (!(pfds[i].revents & POLLIN))
                continue;
            // Takes one datagram per socket; if more are queued, the next poll returns at once.
            ssize_t got = recv(pfds[i].fd, buf, sizeof(buf) - 1, MSG_DONTWAIT);
            if (got < 0)
                continue;
            buf[got] = '\0';
            if (i == count && app >= 0) {
                if (strncmp(buf, ACFG_INTERFACE_EVENT, strlen(ACFG_INTERFACE_EVENT)) == 0)
                    return 1;
                continue;
            }
            (void)handle_wsupp_events(socks[i].name, buf, (size_t)got);
        }
    }
}

int acfg_recv_events(int timeout_ms)
{
    // Static and therefore shared by all calls, so two calls must not run at the same time.
    static acfg_ctrl_sock_t socks[ACFG_MAX_EVENT_SOCKS];
    char names[ACFG_MAX_EVENT_SOCKS][ACFG_IFNAME_LEN];
    struct sigaction sa;
    int result;

    memset(&sa, 0, sizeof(sa));
    sa.sa_handler = sig_handler;
    sigaction(SIGTERM, &sa, NULL);
    sigaction(SIGINT, &sa, NULL);
    sigaction(SIGHUP, &sa, NULL);
    (void)acfg_get_ctrl_iface_path(ACFG_COMMON_CONF, ctrl_hapd, ctrl_wpasupp);
    int app = acfg_app_open_socket();
    if (app < 0)
        return -1;
    do {
        int total = 0, count = 0;
        // Without a list the loop still waits on the application socket, and an interface event
        // there leads to a new attempt.
        if (acfg_get_iface_list(names, ACFG_MAX_EVENT_SOCKS, &total) != QDF_STATUS_SUCCESS)
            total = 0;
        for (int i = 0; i < total; i++) {
            int32_t opmode = -1;
            if (acfg_get_opmode(names[i], &opmode) != QDF_STATUS_SUCCESS)
                continue;
            // Modes other than station are looked up at hostapd, since the control client knows
            // just these two.
            uint32_t daemon = opmode == IEEE80211_M_STA ? IEEE80211_M_STA : IEEE80211_M_HOSTAP;
            // count moves on only after a successful attach, so socks has no gaps and a failed
            // slot is used again.
            if (acfg_ctrl_iface_present(names[i], daemon) == 1 && acfg_open_ev_sock(names[i], daemon, &socks[count]) == 0)
                count++;
        }
        result = wait_for_event_all(socks, count, app, timeout_ms);
        for (int i = 0; i < count; i++)
            acfg_close_ev_sock(&socks[i]);
    } while (result == 1);
    close(app);
    unlink(ACFG_APP_SOCKET);
    return result;
}
