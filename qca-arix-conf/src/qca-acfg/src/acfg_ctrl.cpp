/* The one-request client of the hostapd and wpa_supplicant control sockets,
 * the control directories and the checks on the texts that go into their
 * commands. */
#include <errno.h>
#include <poll.h>
#include <stdio.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include "acfg_api.h"
#include "acfg_ctrl.h"

// Talks to hostapd and wpa_supplicant over their datagram control sockets, and checks the texts
// that end up in commands and files. The operating mode picks one of the two directories held
// here, which acfg_get_ctrl_iface_path can overwrite, so it has to run before the first open to
// have an effect. A request opens a socket under its own client name in /tmp, sends one command,
// waits a bounded time for the answer and removes the name again. Attached sockets stay open and
// may also carry event lines, which the send path passes over when it looks for its answer.
char ctrl_hapd[ACFG_CTRL_DIR_LEN] = ACFG_HOSTAPD_CTRL_DIR;
char ctrl_wpasupp[ACFG_CTRL_DIR_LEN] = ACFG_WPA_SUPP_CTRL_DIR;

// Makes each client path in this process a new one: process 812 binds /tmp/acfg_ctrl-812-0 first
// and /tmp/acfg_ctrl-812-1 next.
static unsigned ctrl_counter;

int acfg_valid_ifname(const char *name, size_t size)
{
    return acfg_ifname_valid(name, size);
}

// NULL for a mode other than station or access point; both callers test for it before they build a
// path.
static const char *daemon_dir(uint32_t opmode)
{
    if (opmode == IEEE80211_M_STA)
        return ctrl_wpasupp;
    if (opmode == IEEE80211_M_HOSTAP)
        return ctrl_hapd;
    return NULL;
}

// Joins directory and name into the address, or takes the directory alone when name is NULL. A
// result that fills sun_path completely has lost characters and would name another socket, so it
// is refused: of 108 bytes on Linux, 107 are usable.
static int fill_unix_addr(struct sockaddr_un *addr, const char *dir, const char *name)
{
    memset(addr, 0, sizeof(*addr));
    addr->sun_family = AF_UNIX;
    int n = name ? snprintf(addr->sun_path, sizeof(addr->sun_path), "%s/%s", dir, name)
                 : snprintf(addr->sun_path, sizeof(addr->sun_path), "%s", dir);
    return n > 0 && (size_t)n < sizeof(addr->sun_path) ? 0 : -1;
}

/* A datagram socket bound to a fresh client name (left in ret_local) and
 * connected to the daemon's socket for name; -1 on failure. */
static int ctrl_open(const char *dir, const char *name, struct sockaddr_un *ret_local)
{
    struct sockaddr_un remote;
    // Non-blocking, because all waiting is done by the poll in ctrl_read, which has a time limit.
    int sock = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);

    if (sock < 0)
        return -1;
    // The client needs a bound name of its own, since the daemon sends its answer to the address
    // the request came from.
    memset(ret_local, 0, sizeof(*ret_local));
    ret_local->sun_family = AF_UNIX;
    snprintf(ret_local->sun_path, sizeof(ret_local->sun_path), "/tmp/acfg_ctrl-%d-%u", (int)getpid(),
             ctrl_counter++);
    if (bind(sock, (struct sockaddr *)ret_local, sizeof(*ret_local)) < 0) {
        /* Left by an earlier process of the same id that died mid-request. */
        if (errno == EADDRINUSE) {
            unlink(ret_local->sun_path);
            // Tried once more only; a second failure falls through to the common error exit below.
            if (bind(sock, (struct sockaddr *)ret_local, sizeof(*ret_local)) == 0)
                goto bound;
        }
        _acfg_log_errstr("acfg_ctrl_iface_open: bind failed: %s\n", strerror(errno));
        close(sock);
        return -1;
    }
bound:
    if (fill_unix_addr(&remote, dir, name) != 0 ||
        connect(sock, (struct sockaddr *)&remote, sizeof(remote)) < 0) {
        _acfg_log_errstr("acfg_ctrl_iface_open: cannot connect to '%s' because '%s'\n",
                         remote.sun_path, strerror(errno));
        // bind created a file that close does not remove, so each exit after a successful bind has
        // to unlink it.
        unlink(ret_local->sun_path);
        close(sock);
        return -1;
    }
    return sock;
}

// Counterpart of ctrl_open: takes away the client's name as well as the descriptor. local must be
// the address filled in at open.
void acfg_close_ctrl_sock(int sock, const struct sockaddr_un *local)
{
    unlink(local->sun_path);
    close(sock);
}

// Checks mode and name before either becomes part of a path, then fills ret. On -1 ret->sock is
// not set, so the caller must not use or close ret.
int acfg_ctrl_iface_open(const char *name, uint32_t opmode, acfg_ctrl_sock_t *ret)
{
    const char *dir = daemon_dir(opmode);

    if (!dir) {
        _acfg_log_errstr("acfg_ctrl_req: unsupported opmode\n");
        return -1;
    }
    if (!acfg_valid_ifname(name, ACFG_IFNAME_LEN)) {
        _acfg_log_errstr("acfg_ctrl_req: invalid interface name\n");
        return -1;
    }
    // A path that does not fit sets no errno, and without this the log would show the reason of
    // some older failure.
    errno = 0;
    int sock = ctrl_open(dir, name, &ret->local);
    if (sock < 0) {
        _acfg_log_errstr("acfg_ctrl_req: sock creation failed: %s\n", strerror(errno));
        return -1;
    }
    ret->sock = sock;
    ret->attached = 0;
    // The zeroed buffer supplies the terminator that the memcpy leaves out.
    memset(ret->name, 0, sizeof(ret->name));
    memcpy(ret->name, name, strlen(name));
    return 0;
}

void acfg_ctrl_iface_close(acfg_ctrl_sock_t *ctrl)
{
    // Together with the -1 set below, this makes a second close do nothing and lets the send
    // function refuse a closed socket.
    if (ctrl->sock >= 0)
        acfg_close_ctrl_sock(ctrl->sock, &ctrl->local);
    ctrl->sock = -1;
}

/* Waits (bounded) for one datagram: its length, or -1. */
static ssize_t ctrl_read(int sock, char *reply, size_t room)
{
    struct pollfd pfd = { sock, POLLIN, 0 };
    int ready;

    // A signal only interrupts the wait; poll is then started again with the full timeout.
    do {
        ready = poll(&pfd, 1, ACFG_CTRL_REPLY_TIMEOUT_MS);
    } while (ready < 0 && errno == EINTR);
    if (ready < 0) {
        _acfg_log_errstr("acfg_poll_read_sock: select failed: %s\n", strerror(errno));
        return -1;
    }
    if (ready == 0) {
        // poll sets no errno when the time runs out, so one is chosen for the message.
        errno = ETIMEDOUT;
        _acfg_log_errstr("acfg_poll_read_sock: select failed: %s\n", strerror(errno));
        return -1;
    }
    // poll also returns for a socket in error; recv then fails and reports the cause.
    ssize_t n = recv(sock, reply, room, 0);
    if (n < 0)
        _acfg_log_errstr("acfg_poll_read_sock: recv fail: %s\n", strerror(errno));
    return n;
}

// Sends one command and, when both reply and reply_len are given, waits for its answer. *reply_len
// is the room on entry and the bytes received on return, without the added terminator; it is left
// alone on failure.
int acfg_ctrl_iface_send(acfg_ctrl_sock_t *ctrl, const char *command, size_t length, char *reply,
                         size_t *reply_len)
{
    if (!command || ctrl->sock < 0)
        return -1;
    // A full queue on the daemon's side fails at once instead of blocking, and a closed peer
    // raises no SIGPIPE. A datagram goes out whole or not at all, so another count is an error.
    if (send(ctrl->sock, command, length, MSG_DONTWAIT | MSG_NOSIGNAL) != (ssize_t)length) {
        _acfg_log_errstr("acfg_ctrl_req: send failed: %s\n", strerror(errno));
        return -1;
    }
    // Here 0 means only that the command was sent; nobody waits for the daemon's answer.
    if (!reply || !reply_len)
        return 0;
    size_t room = *reply_len;
    // With no room at all, room - 1 would wrap round to a huge size.
    if (room == 0)
        return -1;
    /* On an attached socket, event lines ("<level>text") may come first;
     * a bounded number of them is passed over. */
    for (int skipped = 0;; skipped++) {
        // One byte is kept back for the terminator: with a room of 16, at most 15 bytes are read
        // and index 15 is the last one written.
        ssize_t n = ctrl_read(ctrl->sock, reply, room - 1);
        if (n < 0) {
            _acfg_log_errstr("acfg_ctrl_req: read sock failed: %s\n", strerror(errno));
            return -1;
        }
        reply[n] = '\0';
        // On a socket that is not attached, a reply starting with '<' is returned as it is. Once
        // the limit is reached, the next datagram counts as the reply whatever it starts with, so
        // the loop ends.
        if (ctrl->attached && n > 0 && reply[0] == '<' && skipped < ACFG_CTRL_MAX_EVENTS_SKIPPED)
            continue;
        *reply_len = (size_t)n;
        return 0;
    }
}

// Opens, sends and closes within one call, so no socket or name outlives the request, even when
// sending fails. With a NULL reply it returns right after sending.
int acfg_ctrl_req(const char *name, const char *command, size_t length, char *reply,
                  size_t *reply_len, uint32_t opmode)
{
    acfg_ctrl_sock_t ctrl;

    if (!command) {
        _acfg_log_errstr("acfg_ctrl_req: invalid interface name\n");
        return -1;
    }
    if (acfg_ctrl_iface_open(name, opmode, &ctrl) != 0)
        return -1;
    int result = acfg_ctrl_iface_send(&ctrl, command, length, reply, reply_len);
    acfg_ctrl_iface_close(&ctrl);
    return result;
}

/* "ATTACH" or "DETACH", answered "OK". */
static int ctrl_subscribe(acfg_ctrl_sock_t *ctrl, const char *cmd, int attached)
{
    char reply[16];
    size_t len = sizeof(reply);

    // attached still has its old value during this exchange, so events queued ahead of the answer
    // to DETACH are passed over.
    if (acfg_ctrl_iface_send(ctrl, cmd, strlen(cmd), reply, &len) != 0 || strncmp(reply, "OK", 2) != 0)
        return -1;
    // Changed only after "OK"; a refused DETACH leaves the socket marked as attached.
    ctrl->attached = attached;
    return 0;
}

// From the "OK" on, the daemon also sends its events to this socket.
int acfg_ctrl_iface_attach(acfg_ctrl_sock_t *ctrl)
{
    return ctrl_subscribe(ctrl, "ATTACH", 1);
}

int acfg_ctrl_iface_detach(acfg_ctrl_sock_t *ctrl)
{
    return ctrl_subscribe(ctrl, "DETACH", 0);
}

// Answers 1 or -1, never 0, so callers have to compare with 1.
int acfg_ctrl_iface_present(const char *name, uint32_t opmode)
{
    struct sockaddr_un remote;
    const char *dir = daemon_dir(opmode);
    int present = -1;

    if (!dir || !acfg_valid_ifname(name, ACFG_IFNAME_LEN) || fill_unix_addr(&remote, dir, name) != 0)
        return -1;
    int sock = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (sock < 0)
        return -1;
    // Connecting a datagram socket sends nothing, but it fails when the file is missing or no
    // process holds the socket any more.
    if (connect(sock, (struct sockaddr *)&remote, sizeof(remote)) == 0)
        present = 1;
    close(sock);
    return present;
}

// Reads the two directories from the configuration file. A key that is missing or has an empty
// value leaves the caller's buffer as it was, and a later line replaces an earlier one. Both
// buffers need ACFG_CTRL_DIR_LEN bytes. Only a file that cannot be opened gives -1.
int acfg_get_ctrl_iface_path(const char *file, char *hapd_dir, char *wpasupp_dir)
{
    static const char hapd_key[] = "hostapd_ctrl_iface_dir=";
    static const char wpa_key[] = "wpa_supp_ctrl_iface_dir=";
    char line[256];
    FILE *fp = fopen(file, "re");

    if (!fp)
        return -1;
    while (fgets(line, sizeof(line), fp)) {
        line[strcspn(line, "\r\n")] = '\0';
        const char *value = NULL;
        char *dest = NULL;
        // The key must start the line and touch its '='. sizeof counts the terminator too, so 24 -
        // 1 = 23 characters are compared and the value starts at line + 23.
        if (strncmp(line, hapd_key, sizeof(hapd_key) - 1) == 0) {
            value = line + sizeof(hapd_key) - 1;
            dest = hapd_dir;
        } else if (strncmp(line, wpa_key, sizeof(wpa_key) - 1) == 0) {
            value = line + sizeof(wpa_key) - 1;
            dest = wpasupp_dir;
        }
        /* A directory that would be cut short names another place. */
        if (dest && *value && strlen(value) < ACFG_CTRL_DIR_LEN)
            memcpy(dest, value, strlen(value) + 1);
    }
    fclose(fp);
    return 0;
}

/* ---- texts that reach commands, files and paths -------------------------- */

/* 1 when field (size bytes) is terminated within it and holds only
 * printable characters. */
static int printable_field(const char *field, size_t size)
{
    // strnlen stops at the field's end, so a field without a terminator is recognised without
    // reading beyond it.
    size_t len = strnlen(field, size);

    if (len == size)
        return 0;
    for (size_t i = 0; i < len; i++) {
        // Unsigned, so that bytes from 0x80 up, as in UTF-8 names, pass: 0xc3 is 195 here, but
        // would be -61 as a signed char and fall below 0x20. A newline (0x0a) is refused, as it
        // could start a new line in a file.
        unsigned char c = (unsigned char)field[i];
        if (c < 0x20 || c == 0x7f)
            return 0;
    }
    return 1;
}

// sizeof gives the field's size only for an array member; a pointer member would yield the size of
// the pointer.
#define TEXT_FIELD(block, member) { #member, (block).member, sizeof((block).member) }

// Runs two passes, printable text first and interface names second, and stops at the first field
// that fails. caller serves only as the prefix of the message.
uint32_t acfg_check_vap_texts(const acfg_wlan_profile_vap_params_t *vap, const char *caller)
{
    const acfg_wlan_profile_security_params_t &sec = vap->security_params;
    const struct {
        const char *name;
        const char *text;
        size_t size;
    } fields[] = {
        TEXT_FIELD(*vap, ssid),
        TEXT_FIELD(*vap, vap_mac),
        TEXT_FIELD(vap->wds_params, wds_addr),
        TEXT_FIELD(sec, psk),
        TEXT_FIELD(sec, wep_key0),
        TEXT_FIELD(sec, wep_key1),
        TEXT_FIELD(sec, wep_key2),
        TEXT_FIELD(sec, wep_key3),
        TEXT_FIELD(sec, radius_nas_identifier),
        TEXT_FIELD(sec.pri_radius_param, radius_ip),
        TEXT_FIELD(sec.pri_radius_param, shared_secret),
        TEXT_FIELD(sec.sec1_radius_param, radius_ip),
        TEXT_FIELD(sec.sec1_radius_param, shared_secret),
        TEXT_FIELD(sec.sec2_radius_param, radius_ip),
        TEXT_FIELD(sec.sec2_radius_param, shared_secret),
        TEXT_FIELD(sec.pri_acct_server_param, acct_ip),
        TEXT_FIELD(sec.pri_acct_server_param, shared_secret),
        TEXT_FIELD(sec.sec1_acct_server_param, acct_ip),
        TEXT_FIELD(sec.sec1_acct_server_param, shared_secret),
        TEXT_FIELD(sec.sec2_acct_server_param, acct_ip),
        TEXT_FIELD(sec.sec2_acct_server_param, shared_secret),
        TEXT_FIELD(sec, wps_manufacturer),
        TEXT_FIELD(sec, wps_model_name),
        TEXT_FIELD(sec, wps_model_number),
        TEXT_FIELD(sec, wps_serial_number),
        TEXT_FIELD(sec, wps_device_type),
        TEXT_FIELD(sec, wps_config_methods),
        TEXT_FIELD(sec, wps_upnp_iface),
        TEXT_FIELD(sec, wps_friendly_name),
        TEXT_FIELD(sec, wps_man_url),
        TEXT_FIELD(sec, wps_model_desc),
        TEXT_FIELD(sec, wps_upc),
        TEXT_FIELD(sec, wps_device_name),
        TEXT_FIELD(sec, wps_rf_bands),
        TEXT_FIELD(sec.hs_iw_param, hessid),
        TEXT_FIELD(sec.hs_iw_param, venue_name),
        TEXT_FIELD(sec.hs_iw_param, domain_name),
        TEXT_FIELD(sec.hs_iw_param, subscr_remediation_url),
    };
    for (const auto &f : fields) {
        if (!printable_field(f.text, f.size)) {
            // The message names the field but not its content, since several of these fields hold
            // keys or secrets. vap_name has not been checked yet at this point, so it is tested
            // before it is printed.
            _acfg_log_errstr("%s: invalid text in field %s of %.15s\n", caller, f.name,
                             acfg_valid_ifname(vap->vap_name, sizeof(vap->vap_name)) ? vap->vap_name : "?");
            return QDF_STATUS_E_FAILURE;
        }
    }
    // These name interfaces and face the stricter check. Only vap_name is required; an empty text
    // in the others is accepted.
    const struct {
        const char *name;
        const char *text;
        size_t size;
        int may_be_empty;
    } names[] = {
        { "vap_name", vap->vap_name, sizeof(vap->vap_name), 0 },
        { "radio_name", vap->radio_name, sizeof(vap->radio_name), 1 },
        { "bridge", vap->bridge, sizeof(vap->bridge), 1 },
        { "owe_transition_ifc", sec.owe_transition_ifc, sizeof(sec.owe_transition_ifc), 1 },
    };
    for (const auto &n : names) {
        if (n.may_be_empty && n.text[0] == '\0')
            continue;
        if (!acfg_valid_ifname(n.text, n.size)) {
            _acfg_log_errstr("%s: invalid interface name in field %s\n", caller, n.name);
            return QDF_STATUS_E_FAILURE;
        }
    }
    return QDF_STATUS_SUCCESS;
}
