/* The driver's netlink connection (raw frames, off-channel reception) and
 * the kernel bridges through the bridge ioctls. */
#include <errno.h>
#include <linux/if_bridge.h>
#include <linux/netlink.h>
#include <linux/sockios.h>
#include <net/if.h>
#include <poll.h>
#include <stdio.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include "acfg_api.h"
#include "acfg_ctrl.h"
#include "acfg_events.h"
#include "acfg_priv.h"

// The descriptor shared by the raw-frame senders, with -1 meaning not open yet. acfg_dl_init fills
// it on first use and it stays open between calls.
static int ul_fd = -1;

// This direction has nothing to open, so it reports success and acfg_dl_init goes on to the
// sending socket.
int appbr_if_open_dl_conn(void)
{
    return 0;
}

void appbr_if_close_dl_conn(void) {}

// Returns a bound socket that the caller owns and closes with appbr_if_close_ul_conn, or -1 with
// the reason logged.
int appbr_if_open_ul_conn(void)
{
    struct sockaddr_nl addr;
    int fd = socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, ACFG_NETLINK_PROTO);

    if (fd < 0) {
        _acfg_log_errstr("%s: socket failed: %s\n", "appbr_if_open_ul_conn", strerror(errno));
        return -1;
    }
    memset(&addr, 0, sizeof(addr));
    addr.nl_family = AF_NETLINK;
    // The process id serves as the netlink port id. The kernel allows one socket per id and
    // protocol, so a second bind with it fails while the first socket is open.
    addr.nl_pid = (uint32_t)getpid();
    // The limit is tested before the sleep, so the last failure returns at once: a limit of 3
    // means three binds with two one-second waits between them.
    for (int attempt = 0; bind(fd, (struct sockaddr *)&addr, sizeof(addr)) != 0; attempt++) {
        if (attempt + 1 >= ACFG_NL_BIND_RETRIES) {
            _acfg_log_errstr("%s: bind failed: %s\n", "appbr_if_open_ul_conn", strerror(errno));
            close(fd);
            return -1;
        }
        sleep(1);
    }
    return fd;
}

void appbr_if_close_ul_conn(int fd)
{
    if (fd >= 0)
        close(fd);
}

int appbr_if_send_cmd_remote(int fd, const void *data, size_t len)
{
    // Being static, the buffer is shared by all calls, so two threads must not send at the same
    // time.
    static char buf[NLMSG_SPACE(ACFG_NL_MSG_MAX)];
    struct sockaddr_nl to;

    if (fd < 0 || len > ACFG_NL_MSG_MAX)
        return -1;
    // Clears the header, the payload and its alignment padding, so nothing of an earlier message
    // remains. For len 5 that is 24 bytes, while nlmsg_len below becomes 21.
    memset(buf, 0, NLMSG_SPACE(len));
    struct nlmsghdr *h = (struct nlmsghdr *)buf;
    h->nlmsg_len = (uint32_t)NLMSG_LENGTH(len);
    h->nlmsg_pid = (uint32_t)getpid();
    memcpy(NLMSG_DATA(h), data, len);
    // The port id left at zero addresses the message to the kernel.
    memset(&to, 0, sizeof(to));
    to.nl_family = AF_NETLINK;
    if (sendto(fd, buf, h->nlmsg_len, MSG_NOSIGNAL, (struct sockaddr *)&to, sizeof(to)) != (ssize_t)h->nlmsg_len) {
        _acfg_log_errstr("%s: send failed: %s\n", "appbr_if_send_cmd_remote", strerror(errno));
        return -1;
    }
    return 0;
}

// Returns the number of payload bytes copied to out, 0 on a timeout or an empty payload, and -1 on
// an error or malformed message.
int appbr_if_wait_for_response(int fd, void *out, size_t size, int timeout_ms)
{
    static char buf[NLMSG_SPACE(ACFG_NL_MSG_MAX)];
    struct pollfd pfd = { fd, POLLIN, 0 };
    int ready;

    // A signal restarts the wait with the full timeout, so the total wait can exceed timeout_ms.
    do {
        ready = poll(&pfd, 1, timeout_ms);
    } while (ready < 0 && errno == EINTR);
    if (ready <= 0)
        return ready;
    // MSG_DONTWAIT makes the call fail rather than block if the data is gone after poll. A result
    // of -1 is caught by the first test below, before the header is read.
    ssize_t got = recv(fd, buf, sizeof(buf), MSG_DONTWAIT);
    const struct nlmsghdr *h = (const struct nlmsghdr *)buf;
    /* The header's length must lie within what arrived. */
    if (got < (ssize_t)NLMSG_HDRLEN || h->nlmsg_len < NLMSG_HDRLEN || h->nlmsg_len > (size_t)got)
        return -1;
    size_t len = h->nlmsg_len - NLMSG_HDRLEN;
    // A payload larger than the caller's buffer is cut to fit, and the returned length is the cut
    // one.
    if (len > size)
        len = size;
    memcpy(out, NLMSG_DATA(h), len);
    return (int)len;
}

// May be called repeatedly: an open descriptor is kept, and a failed open leaves -1, so the next
// call tries again.
int acfg_dl_init(void)
{
    if (appbr_if_open_dl_conn() != 0)
        return -1;
    if (ul_fd < 0)
        ul_fd = appbr_if_open_ul_conn();
    return ul_fd >= 0 ? 0 : -1;
}

/* One raw-frame message: the header and len bytes of data. */
static uint32_t raw_send(const char *vap, uint32_t cmd, const uint8_t *data, uint32_t len, uint32_t chan,
                         uint32_t dwell_ms, uint32_t rate, uint32_t count)
{
    // Header and data are joined here because the netlink send takes one contiguous block. The
    // buffer is static and so shared between calls.
    static uint8_t msg[ACFG_NL_MSG_MAX];
    acfg_raw_msg_t head;

    // The length test leaves room for the header in msg, and data may be null just when len is 0,
    // as for the cancel and off-channel requests.
    if (!acfg_valid_ifname(vap, ACFG_IFNAME_LEN) || len > sizeof(msg) - sizeof(head) || (len && !data))
        return QDF_STATUS_E_INVAL;
    if (acfg_dl_init() != 0)
        return QDF_STATUS_E_FAILURE;
    // Zeroing also ends ifname, since the copy below takes the name without its terminator.
    memset(&head, 0, sizeof(head));
    head.cmd = cmd;
    memcpy(head.ifname, vap, strlen(vap));
    head.chan = chan;
    head.dwell_ms = dwell_ms;
    head.rate = rate;
    head.count = count;
    head.len = len;
    memcpy(msg, &head, sizeof(head));
    if (len)
        memcpy(msg + sizeof(head), data, len);
    return appbr_if_send_cmd_remote(ul_fd, msg, sizeof(head) + len) == 0 ? QDF_STATUS_SUCCESS : QDF_STATUS_E_FAILURE;
}

uint32_t acfg_send_raw_pkt(const char *vap, const uint8_t *frame, uint32_t len, uint32_t chan, uint32_t rate)
{
    if (len == 0)
        return QDF_STATUS_E_INVAL;
    return raw_send(vap, ACFG_RAW_SEND, frame, len, chan, 0, rate, 1);
}

uint32_t acfg_send_raw_multi(const char *vap, const uint8_t *frames, uint32_t len, uint32_t count, uint32_t chan)
{
    // Dividing avoids overflow in len * count: with both at 65536 the 32-bit product would wrap to
    // 0 and pass a plain size test. The tighter limit that includes the header is applied in
    // raw_send.
    if (len == 0 || count == 0 || count > ACFG_NL_MSG_MAX / len)
        return QDF_STATUS_E_INVAL;
    return raw_send(vap, ACFG_RAW_SEND_MULTI, frames, len * count, chan, 0, 0, count);
}

uint32_t acfg_send_raw_cancel(const char *vap)
{
    return raw_send(vap, ACFG_RAW_CANCEL, NULL, 0, 0, 0, 0, 0);
}

uint32_t acfg_offchan_rx(const char *vap, uint32_t chan, uint32_t dwell_ms)
{
    return raw_send(vap, ACFG_OFFCHAN_RX, NULL, 0, chan, dwell_ms, 0, 0);
}

/* ---- bridges --------------------------------------------------------------------- */

int br_ioctl(unsigned long arg0, unsigned long arg1, unsigned long arg2)
{
    // The old bridge ioctls take an array of unsigned longs with the command first and its
    // arguments after it.
    unsigned long args[3] = { arg0, arg1, arg2 };
    int sock = acfg_open_socket();

    if (sock < 0)
        return -1;
    int result = acfg_driver_ioctl(sock, SIOCGIFBR, args);
    close(sock);
    return result;
}

int br_device_ioctl(const char *bridge, unsigned long arg0, unsigned long arg1, unsigned long arg2,
                    unsigned long arg3)
{
    unsigned long args[4] = { arg0, arg1, arg2, arg3 };
    struct ifreq ifr;

    if (!acfg_name_fits(bridge))
        return -1;
    int sock = acfg_open_socket();
    if (sock < 0)
        return -1;
    acfg_fill_ifreq(&ifr, bridge);
    // The request carries a pointer to the local array, which stays valid because the ioctl
    // completes before this function returns.
    ifr.ifr_data = (char *)args;
    int result = acfg_driver_ioctl(sock, SIOCDEVPRIVATE, &ifr);
    close(sock);
    return result;
}

// Writes at most max interface indices to ret_ports and returns how many, or -1 if the bridge
// can't be queried.
int br_make_port_list(const char *bridge, int *ret_ports, int max)
{
    static int ports[ACFG_MAX_BR_PORTS];
    int count = 0;

    memset(ports, 0, sizeof(ports));
    if (br_device_ioctl(bridge, BRCTL_GET_PORT_LIST, (unsigned long)ports, ACFG_MAX_BR_PORTS, 0) < 0)
        return -1;
    // The kernel places each interface index at its port number, so empty slots can lie between
    // used ones and the whole array is scanned.
    for (int i = 0; i < ACFG_MAX_BR_PORTS && count < max; i++)
        if (ports[i] > 0)
            ret_ports[count++] = ports[i];
    return count;
}

int acfg_get_br_list(char (*ret_names)[ACFG_IFNAME_LEN], int max)
{
    int indices[ACFG_MAX_BRIDGES];
    int count = 0;

    memset(indices, 0, sizeof(indices));
    int n = br_ioctl(BRCTL_GET_BRIDGES, (unsigned long)indices, ACFG_MAX_BRIDGES);
    if (n < 0)
        return -1;
    /* The kernel's count is trusted only within the array. */
    if (n > ACFG_MAX_BRIDGES)
        n = ACFG_MAX_BRIDGES;
    for (int i = 0; i < n && count < max; i++) {
        char name[IF_NAMESIZE];
        // A bridge removed since the list was taken has no name any more and is skipped, so the
        // result can be shorter than the kernel's count.
        if (indices[i] > 0 && if_indextoname((unsigned)indices[i], name)) {
            memset(ret_names[count], 0, ACFG_IFNAME_LEN);
            memcpy(ret_names[count], name, strnlen(name, ACFG_IFNAME_LEN - 1));
            count++;
        }
    }
    return count;
}

// Searches the ports of each bridge for the interface's index and stops at the first match, as an
// interface belongs to one bridge at most. ret_bridge must hold ACFG_IFNAME_LEN bytes and is
// untouched on failure.
int acfg_get_br_name(const char *ifname, char *ret_bridge)
{
    char bridges[ACFG_MAX_BRIDGES][ACFG_IFNAME_LEN];
    int ports[ACFG_MAX_BR_PORTS];
    unsigned index = acfg_name_fits(ifname) ? if_nametoindex(ifname) : 0;

    if (index == 0)
        return -1;
    int n = acfg_get_br_list(bridges, ACFG_MAX_BRIDGES);
    // A failed listing gives n as -1, so the loop is skipped and the answer is -1. A bridge whose
    // ports can't be read is passed over in the same way.
    for (int b = 0; b < n; b++) {
        int count = br_make_port_list(bridges[b], ports, ACFG_MAX_BR_PORTS);
        for (int i = 0; i < count; i++) {
            if ((unsigned)ports[i] == index) {
                memcpy(ret_bridge, bridges[b], ACFG_IFNAME_LEN);
                return 0;
            }
        }
    }
    return -1;
}
