/* The band-steering profile, the radio monitor's background-scanning
 * requests and the application interface event. */
#include <errno.h>
#include <poll.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include "acfg_api.h"
#include "acfg_ctrl.h"
#include "acfg_notify.h"

// Numbers the local socket paths, so successive events from one process use different names.
static unsigned app_counter;

// Returns -1 if the path does not fit: snprintf gives the length it wanted, so a result equal to
// the array size already means the text was cut.
static int unix_addr(struct sockaddr_un *addr, const char *path)
{
    memset(addr, 0, sizeof(*addr));
    addr->sun_family = AF_UNIX;
    return snprintf(addr->sun_path, sizeof(addr->sun_path), "%s", path) < (int)sizeof(addr->sun_path) ? 0 : -1;
}

/* ---- band steering ----------------------------------------------------------- */

static int found_steering_ssid(const conf_ssid_list_t *list, const char *ssid)
{
    // The second bound keeps a count larger than the array from reading past it.
    for (unsigned i = 0; i < list->count && i < CONF_STEERING_SSIDS; i++)
        if (strncmp(list->ssid[i], ssid, CONF_SSID_LEN) == 0)
            return 1;
    return 0;
}

static void append(char *list, const char *entry)
{
    // The strict comparison below keeps one byte for the terminator, which the copy of len + 1
    // bytes includes.
    size_t used = strlen(list), len = strlen(entry);
    /* An entry that would not fit whole is left out. */
    if (used + len < ACFG_LBD_LIST_LEN)
        memcpy(list + used, entry, len + 1);
}

// Removes the comma left after the last entry. An empty list is left as it is.
static void drop_last(char *list)
{
    size_t len = strlen(list);
    if (len)
        list[len - 1] = '\0';
}

// Collects the interfaces whose SSID is in either steering list. With ath0 and ath1 both matching
// on wifi0, and dot11v set on ath0 alone, dot11vifaces becomes "ath0:enabled,ath1:disabled" and
// bsteerifaces "wifi0:ath1".
int acfg_build_lbd_profile(const conf_device_t *device, acfg_lbd_profile_t *p)
{
    const conf_controller_t *c;

    // The zeroed lists are empty strings, which append needs because it finds the end with strlen.
    memset(p, 0, sizeof(*p));
    dl_list_for_each(c, &device->controllers, const conf_controller_t, list) {
        // Starts empty for each controller, so one without a matching interface adds nothing to
        // bsteerifaces.
        char radio_entry[40] = "";
        const conf_interface_t *i;
        dl_list_for_each(i, &c->interfaces, const conf_interface_t, list) {
            if (!found_steering_ssid(&device->lbd.band_steering, i->ssid) &&
                !found_steering_ssid(&device->lbd.ap_steering, i->ssid))
                continue;
            char entry[30];
            // The longest entry is 15 name characters, a colon, "disabled" and a comma, 25 in all,
            // which fits the buffer with its terminator.
            if (snprintf(entry, sizeof(entry), "%.15s:%s,", i->name, i->dot11v ? "enabled" : "disabled") <
                (int)sizeof(entry))
                append(p->dot11vifaces, entry);
            if (snprintf(entry, sizeof(entry), "%.15s:%s,", i->name, i->dot11k ? "enabled" : "disabled") <
                (int)sizeof(entry))
                append(p->dot11kifaces, entry);
            // Each match overwrites the previous one, so a controller contributes one pair, naming
            // its last matching interface.
            snprintf(radio_entry, sizeof(radio_entry), "%.15s:%.15s", c->name, i->name);
        }
        if (radio_entry[0]) {
            // The pair takes at most 31 characters, so the comma and terminator fit in the 40
            // bytes.
            strcat(radio_entry, ",");
            append(p->bsteerifaces, radio_entry);
        }
    }
    p->_5ghz_prio = device->lbd.prio_5ghz ? 1 : 0;
    p->ap_steering = device->lbd.ap_steering.count ? 1 : 0;
    drop_last(p->bsteerifaces);
    drop_last(p->dot11kifaces);
    drop_last(p->dot11vifaces);
    return 0;
}

// Sends one message without waiting: a full receiver queue is an error, and MSG_NOSIGNAL turns a
// closed peer into an error instead of a SIGPIPE. A partial send also counts as failure.
static int send_lbd_data(int sock, const char *bytes, size_t size)
{
    if (send(sock, bytes, size, MSG_DONTWAIT | MSG_NOSIGNAL) != (ssize_t)size) {
        _acfg_log_errstr("%s: Error sending parameter to lbd service %s\n", "acfg_send_lbd_data", strerror(errno));
        return -1;
    }
    return 0;
}

// An empty list is sent as the word NONE, so the message still has a value after its header. The
// list must be terminated within ACFG_LBD_LIST_LEN, which leaves 32 bytes for header and space.
static int send_list(int sock, const char *header, const char *list)
{
    char msg[ACFG_LBD_LIST_LEN + 32];
    int n = snprintf(msg, sizeof(msg), "%s %s", header, list[0] ? list : "NONE");
    return send_lbd_data(sock, msg, (size_t)n);
}

static int send_flag(int sock, const char *header, uint32_t flag)
{
    char msg[64];
    int n = snprintf(msg, sizeof(msg), "%s %s", header, flag ? "enabled" : "disabled");
    return send_lbd_data(sock, msg, (size_t)n);
}

// Sends the settings as separate messages followed by COMMIT, and returns 0 only if each send and
// the final close succeed.
int acfg_send_lbd_profile(const acfg_lbd_profile_t *p)
{
    static const char *const fn = "acfg_send_lbd_profile";
    struct sockaddr_un addr;
    int result = -1;

    // The lists are later printed with %s, so each must have its terminator inside its array.
    if (strnlen(p->bsteerifaces, ACFG_LBD_LIST_LEN) == ACFG_LBD_LIST_LEN ||
        strnlen(p->dot11kifaces, ACFG_LBD_LIST_LEN) == ACFG_LBD_LIST_LEN ||
        strnlen(p->dot11vifaces, ACFG_LBD_LIST_LEN) == ACFG_LBD_LIST_LEN)
        return -1;
    /* SOCK_RAW on a Unix socket behaves as a datagram socket. */
    int sock = socket(AF_UNIX, SOCK_RAW | SOCK_CLOEXEC, 0);
    if (sock < 0 || unix_addr(&addr, ACFG_LBD_SOCKET) != 0 ||
        connect(sock, (struct sockaddr *)&addr, sizeof(addr)) < 0) {
        _acfg_log_errstr("%s: Error connecting to lbd service from acfg tool : %s\n", fn, strerror(errno));
        if (sock >= 0)
            close(sock);
        return -1;
    }
    // Each step of this chain runs only if the one before it succeeded, so after a failed setting
    // COMMIT is not sent.
    if (send_list(sock, "SET IFACES", p->bsteerifaces) != 0)
        _acfg_log_errstr("%s: Error sending ifaces to lbd service from acfg tool : %s\n", fn, strerror(errno));
    else if (send_list(sock, "SET dot11k", p->dot11kifaces) != 0)
        _acfg_log_errstr("%s: Error sending dot11k to lbd service from acfg tool : %s\n", fn, strerror(errno));
    else if (send_list(sock, "SET dot11v", p->dot11vifaces) != 0)
        _acfg_log_errstr("%s: Error sending dot11v to lbd service from acfg tool : %s\n", fn, strerror(errno));
    else if (send_flag(sock, "SET _5GhzPrio", p->_5ghz_prio) != 0)
        _acfg_log_errstr("%s: Error sending _5GhzPrio to lbd service from acfg tool : %s\n", fn, strerror(errno));
    else if (send_flag(sock, "SET APSTEER", p->ap_steering) != 0)
        _acfg_log_errstr("%s: Error sending APSTEER to lbd service from acfg tool : %s\n", fn, strerror(errno));
    else if (send_lbd_data(sock, "COMMIT", 6) != 0)
        _acfg_log_errstr("%s: Error commiting lbd configuration\n", fn);
    else
        result = 0;
    // A failed close turns even a completed exchange into -1.
    if (close(sock) != 0) {
        _acfg_log_errstr("%s: Error closing configuration socket: %s\n", fn, strerror(errno));
        result = -1;
    }
    return result;
}

int acfg_configure_lbd_service(const conf_device_t *device)
{
    acfg_lbd_profile_t profile;

    acfg_build_lbd_profile(device, &profile);
    return acfg_send_lbd_profile(&profile);
}

/* ---- radio monitor -------------------------------------------------------------- */

static int mon_request(const char *fn, const char *request, const char *fail_text)
{
    struct sockaddr_un addr;
    char reply[256];
    // Stays -1 unless a reply beginning with "ok" arrives.
    int result = -1;

    int sock = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (sock < 0 || unix_addr(&addr, ACFG_MON_SOCKET) != 0 ||
        connect(sock, (struct sockaddr *)&addr, sizeof(addr)) < 0) {
        _acfg_log_errstr("%s: Error connecting to monitor: %s\n", fn, strerror(errno));
        if (sock >= 0)
            close(sock);
        return -1;
    }
    // The request goes out without its terminating zero byte.
    size_t len = strlen(request);
    if (send(sock, request, len, MSG_DONTWAIT | MSG_NOSIGNAL) != (ssize_t)len) {
        _acfg_log_errstr("%s: Error sending monitor parameter: %s\n", "acfg_send_mon_data", strerror(errno));
        _acfg_log_errstr("%s: Error sending path enable cbs: %s\n", fn, strerror(errno));
        close(sock);
        return -1;
    }
    /* The monitor may run iwpriv before it answers. */
    struct pollfd pfd = { sock, POLLIN, 0 };
    int ready;
    // An interrupted wait starts again with the full timeout.
    do {
        ready = poll(&pfd, 1, ACFG_MON_REPLY_TIMEOUT_MS);
    } while (ready < 0 && errno == EINTR);
    ssize_t n = -1;
    // A timeout is not an error to poll and leaves errno alone, so it is set here for the log
    // message below. In this case, as after a poll error, n stays -1.
    if (ready == 0)
        errno = ETIMEDOUT;
    else if (ready > 0)
        n = recv(sock, reply, sizeof(reply) - 1, 0);
    if (n < 0) {
        _acfg_log_errstr("%s: Error receiving monitor parameter: %s\n", "acfg_recv_mon_response", strerror(errno));
    } else {
        // The receive left one byte free for this terminator. If the monitor closes without
        // answering, n is 0 and the empty reply counts as a refusal.
        reply[n] = '\0';
        // Just the first two characters are compared, so "ok" followed by a newline or more text
        // is accepted.
        if (strncmp(reply, "ok", 2) == 0)
            result = 0;
        else
            _acfg_log_errstr("%s", fail_text);
    }
    if (close(sock) != 0) {
        _acfg_log_errstr("%s: Error closing configuration socket: %s\n", fn, strerror(errno));
        result = -1;
    }
    return result;
}

// Both requests below put the name into their text, so they check it first and return -1 without
// connecting if it fails.
static int radio_name_ok(const acfg_wlan_profile_radio_params_t *radio)
{
    return acfg_valid_ifname(radio->radio_name, sizeof(radio->radio_name));
}

int acfg_send_cbs_enabled_path(const acfg_wlan_profile_radio_params_t *radio)
{
    static const char *const fn = "acfg_send_cbs_enabled_path";
    char request[128], fail[96];

    if (!radio_name_ok(radio))
        return -1;
    // For wifi0 with scanning on, the text is "set controllers wlan radios wifi0
    // background-scanning enabled".
    snprintf(request, sizeof(request), "set controllers wlan radios %s background-scanning %s", radio->radio_name,
             radio->bgscan.enabled ? "enabled" : "disabled");
    snprintf(fail, sizeof(fail), "%s: Fail on enabled option response\n", fn);
    return mon_request(fn, request, fail);
}

int acfg_send_cbs_sweep_interval_path(const acfg_wlan_profile_radio_params_t *radio)
{
    static const char *const fn = "acfg_send_cbs_sweep_interval_path";
    char request[128], fail[96];

    if (!radio_name_ok(radio))
        return -1;
    // The interval is printed as a signed decimal, so 60 ends the request with "sweep-interval
    // 60".
    snprintf(request, sizeof(request), "set controllers wlan radios %s background-scanning sweep-interval %d",
             radio->radio_name, (int)radio->bgscan.sweep_interval);
    snprintf(fail, sizeof(fail), "%s: Fail on swap interval response\n", fn);
    return mon_request(fn, request, fail);
}

/* ---- application event ------------------------------------------------------------ */

int acfg_send_interface_event(const char *text, size_t length)
{
    struct sockaddr_un local, remote;
    int result = -1;

    int sock = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (sock < 0) {
        _acfg_log_errstr("acfg_open_app_sock: socked failed: %s\n", strerror(errno));
        return -1;
    }
    memset(&local, 0, sizeof(local));
    local.sun_family = AF_UNIX;
    // Process id and counter together make the name: process 1234 binds /tmp/acfg_app-1234-0 first
    // and /tmp/acfg_app-1234-1 next.
    snprintf(local.sun_path, sizeof(local.sun_path), "/tmp/acfg_app-%d-%u", (int)getpid(), app_counter++);
    if (bind(sock, (struct sockaddr *)&local, sizeof(local)) < 0) {
        int bound = 0;
        if (errno == EADDRINUSE) {
            // A file of this name can remain from an ended process that had the same id. It is
            // removed and the bind tried once more; other bind errors are not retried.
            unlink(local.sun_path);
            bound = bind(sock, (struct sockaddr *)&local, sizeof(local)) == 0;
        }
        if (!bound) {
            _acfg_log_errstr("acfg_open_app_sock: bind failed: %s\n", strerror(errno));
            close(sock);
            return -1;
        }
    }
    unix_addr(&remote, ACFG_APP_SOCKET);
    if (connect(sock, (struct sockaddr *)&remote, sizeof(remote)) < 0)
        _acfg_log_errstr("acfg_open_app_sock: connect failed: %s\n", strerror(errno));
    else if (send(sock, text, length, MSG_DONTWAIT | MSG_NOSIGNAL) != (ssize_t)length)
        _acfg_log_errstr("acfg_send_interface_event: send failed: %s\n", strerror(errno));
    else
        result = 0;
    // Closing a Unix socket leaves its path in the file system, so it is removed here whether or
    // not the event was sent.
    unlink(local.sun_path);
    close(sock);
    return result;
}
