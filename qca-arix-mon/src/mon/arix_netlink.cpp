/* The rtnetlink socket and its link messages. */
#include "arix_netlink.h"

#include <errno.h>
#include <fcntl.h>
#include <net/if.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <string.h>
#include <sys/socket.h>
#include <syslog.h>
#include <unistd.h>

#include "arix_bytes.h"
#include "arix_inventory.h"
#include "arix_ioctls.h"
#include "arix_listener.h"
#include "arix_log.h"
#include "arix_utils.h"

/* Wire sizes, fixed by the kernel's ABI whatever the build's alignment. */
#define MSG_HEADER 16
#define IFINFO_HEADER 16
#define ATTR_HEADER 4
// Rounds up to the next multiple of four, the netlink padding: 5 becomes 8, 16 stays 16.
#define ALIGN4(n) (((n) + 3u) & ~(size_t)3u)
#define LINK_FAMILY 0
#define LINK_FLAGS 8

// The parser reads fields by offset instead of through these structs; the build stops if the
// kernel headers disagree with the sizes it steps by.
static_assert(sizeof(struct nlmsghdr) == MSG_HEADER, "netlink header is 16 bytes");
static_assert(sizeof(struct ifinfomsg) == IFINFO_HEADER, "link header is 16 bytes");

// Both fields start as zero, so an empty name means that no usable one was found, and is_vap_name
// rejects it.
struct link_attrs {
    char name[IFNAMSIZ];
    uint32_t master;
};

/* Walks the attributes; with context, wireless events go on at once with
 * the name known so far. */
static void walk_attrs(mon_context_t *context, const uint8_t *data, size_t size,
                       struct link_attrs *out)
{
    size_t off = 0;

    memset(out, 0, sizeof(*out));
    while (size - off >= ATTR_HEADER) {
        size_t len = arix_get16(data + off);
        // The mask removes the flag bits that share the type field, which would otherwise defeat
        // the comparisons below.
        uint16_t type = arix_get16(data + off + 2) & NLA_TYPE_MASK;
        const uint8_t *payload = data + off + ATTR_HEADER;

        if (len < ATTR_HEADER || len > size - off)
            break;
        size_t plen = len - ATTR_HEADER;
        if (type == IFLA_IFNAME && len < ATTR_HEADER + IFNAMSIZ) {
            /* only a name that ends inside its attribute and may be used
             * in tree paths and traps */
            if (memchr(payload, '\0', plen) && arix_utils_valid_ifname((const char *)payload, plen))
                strcpy(out->name, (const char *)payload);
        } else if (type == IFLA_MASTER && plen >= 4) {
            out->master = arix_get32(payload);
        } else if (type == IFLA_WIRELESS && context) {
            netlink_process_wireless(context, out->name, payload, plen);
        }
        // The last attribute may lack its padding: 5 bytes left with len 5 step by 8. Leaving the
        // loop then keeps size - off from wrapping round to a huge value.
        off += ALIGN4(len);
        if (off > size)
            break;
    }
}

static int is_vap_name(const char *name)
{
    return strncmp(name, "wlan", 4) == 0;
}

// Asks the driver which radio owns the interface. The radio must already be in the inventory; none
// is created here.
static void add_vap(mon_context_t *context, const char *name)
{
    char radio_name[ACFG_IFNAME_LEN];

    // The driver's answer passes the same name check as a name from the message before it is used
    // for the lookup or logged.
    if (!arix_ioctl_get_radio_name(context, radio_name, name) ||
        !arix_utils_valid_ifname(radio_name, sizeof(radio_name))) {
        arix_log(LOG_ERR, "Cannot find controller for interface '%s'", name);
        return;
    }
    mon_controller_t *radio = arix_controllers_find(context, radio_name);
    if (!radio) {
        arix_log(LOG_ERR, "Controller '%s' doesn't exist", radio_name);
        return;
    }
    arix_interfaces_add(radio, name);
}

static void netlink_event_rtm_newlink(mon_context_t *context, const uint8_t *info,
                                      const uint8_t *attrs, size_t size)
{
    struct link_attrs a;

    walk_attrs(context, attrs, size, &a);
    if (!is_vap_name(a.name))
        return;
    mon_interface_t *vap = arix_interfaces_find(context, a.name);
    // The first message about an unknown VAP only adds it; no link change is reported for it here.
    if (!vap) {
        add_vap(context, a.name);
        return;
    }
    int down = (arix_get32(info + LINK_FLAGS) & IFF_UP) ? 0 : 1;
    int flags;
    // Messages can lag behind the interface, so a change is passed on only when the current flags
    // agree. If a link went down and up again, the queued "down" finds IFF_UP set and is ignored,
    // and the "up" behind it is reported.
    if (arix_ioctl_get_iface_flags(context, &flags, vap->name) && ((flags & IFF_UP) ? 0 : 1) == down)
        interface_change_state(vap, down ? ARIX_CHG_LINK_DOWN : ARIX_CHG_LINK_UP);
}

static void netlink_event_rtm_dellink(mon_context_t *context, const uint8_t *info,
                                      const uint8_t *attrs, size_t size)
{
    struct link_attrs a;

    // Without a context the walk skips wireless events and only collects the name and master.
    walk_attrs(NULL, attrs, size, &a);
    if (!is_vap_name(a.name))
        return;
    /* a bridge port leaving its bridge: the VAP itself stays */
    if (info[LINK_FAMILY] == AF_BRIDGE && a.master != 0)
        return;
    mon_interface_t *vap = arix_interfaces_find(context, a.name);
    if (!vap)
        return;
    // The scan events are cleaned while the VAP still exists, because vap must not be used after
    // the deletion. The name passed on is the local copy.
    arix_interface_clean_scan_events(vap);
    arix_interfaces_del(vap->controller, a.name);
}

// Splits one received buffer into its messages and hands on those about links that are long enough
// for the link header; other types are stepped over.
void arix_netlink_process(mon_context_t *context, const uint8_t *data, size_t size)
{
    size_t off = 0;

    while (size - off >= MSG_HEADER) {
        const uint8_t *msg = data + off;
        size_t len = arix_get32(msg);
        uint16_t type = arix_get16(msg + 4);

        // A length shorter than its own header would stall the walk, and one beyond the buffer
        // would read past it, so either ends the loop.
        if (len < MSG_HEADER || len > size - off)
            break;
        if ((type == RTM_NEWLINK || type == RTM_DELLINK) && len >= MSG_HEADER + IFINFO_HEADER) {
            const uint8_t *info = msg + MSG_HEADER;
            const uint8_t *attrs = info + IFINFO_HEADER;
            size_t attrs_len = len - MSG_HEADER - IFINFO_HEADER;
            if (type == RTM_NEWLINK)
                netlink_event_rtm_newlink(context, info, attrs, attrs_len);
            else
                netlink_event_rtm_dellink(context, info, attrs, attrs_len);
        }
        off += ALIGN4(len);
        if (off >= size)
            break;
    }
    // Reports a tail that holds no whole message: 36 bytes with one message of 32 leave 4.
    if (off < size)
        arix_log(LOG_ERR, "extra '%d' bytes left at the end of the message", (int)(size - off));
}

static void netlink_receive(int sock, void *ctx, void *user_data)
{
    mon_context_t *context = (mon_context_t *)ctx;
    // Static keeps the buffer off the stack. Sharing it between calls works because the loop runs
    // its handlers in a single thread.
    static uint8_t buffer[ARIX_NETLINK_BUFFER];

    (void)user_data;
    // The limit on reads keeps a burst of link events from holding up the other sockets and
    // timeouts. What is left stays queued, and select reports the socket again.
    for (int i = 0; i < ARIX_NETLINK_READS; i++) {
        ssize_t got = recv(sock, buffer, sizeof(buffer), MSG_DONTWAIT);
        if (got < 0) {
            if (errno == EINTR)
                continue;
            /* EAGAIN: nothing more queued for now */
            if (errno != EAGAIN && errno != EWOULDBLOCK)
                arix_log(LOG_ERR, "cannot read netlink events because %s", strerror(errno));
            return;
        }
        arix_netlink_process(context, buffer, (size_t)got);
    }
}

int arix_netlink_init(mon_context_t *context)
{
    struct sockaddr_nl local;
    int sock = socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC | SOCK_NONBLOCK, NETLINK_ROUTE);

    if (sock < 0) {
        arix_log(LOG_ERR, "Cannot open netlink socket because '%s'", strerror(errno));
        return 0;
    }
    memset(&local, 0, sizeof(local));
    local.nl_family = AF_NETLINK;
    // Subscribes to link messages only. The port id stays 0, which lets the kernel assign one.
    local.nl_groups = RTMGRP_LINK;
    if (bind(sock, (struct sockaddr *)&local, sizeof(local)) < 0) {
        arix_log(LOG_ERR, "Cannot bind netlink socket because '%s'", strerror(errno));
        close(sock);
        return 0;
    }
    if (arix_register_read_sock(sock, netlink_receive, context, NULL) != 0) {
        arix_log(LOG_ERR, "Cannot register 'netlink' socket");
        close(sock);
        return 0;
    }
    // Stored only once the socket is bound and registered; the failure paths above close it
    // themselves and leave nothing for arix_netlink_deinit.
    context->netlink_sock = sock;
    return 1;
}

void arix_netlink_deinit(mon_context_t *context)
{
    if (context->netlink_sock <= 0)
        return;
    // Unregistered before closing, so the loop never waits on a closed descriptor or on an
    // unrelated one that reuses its number.
    arix_unregister_read_sock(context->netlink_sock);
    close(context->netlink_sock);
    // Zero counts as not open, so a second call does nothing.
    context->netlink_sock = 0;
}
