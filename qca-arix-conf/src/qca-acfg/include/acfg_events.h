/*
 * Events of the acfg library: the daemons' event lines on attached control
 * sockets and the application socket "/tmp/acfg-app", handed to one
 * registered handler; and the kernel's netlink and bridge interfaces.
 *
 * Results: 0 / -1 (or a count) as each says; texts go to the error buffer.
 * Every event is read into a buffer with room for its terminator; longer
 * datagrams are cut, never overrun.
 */
#ifndef ACFG_EVENTS_H
#define ACFG_EVENTS_H

#include <stddef.h>
#include <stdint.h>

#include "acfg_ctrl.h"
#include "acfg_os_req.h"

#ifdef __cplusplus
extern "C" {
#endif

#define ACFG_EVENT_BUF 4096
#define ACFG_MAX_EVENT_SOCKS 64

enum acfg_event_type {
    ACFG_EV_STA_CONNECTED = 1,     /* CTRL-EVENT-CONNECTED */
    ACFG_EV_AP_STA_CONNECTED,      /* AP-STA-CONNECTED <mac> */
    ACFG_EV_AP_STA_DISCONNECTED,   /* AP-STA-DISCONNECTED <mac> */
    ACFG_EV_STA_DISCONNECTED,      /* CTRL-EVENT-DISCONNECTED */
    ACFG_EV_ASSOC_REJECT,          /* CTRL-EVENT-ASSOC-REJECT */
    ACFG_EV_WPS_SUCCESS,           /* WPS-SUCCESS */
};

typedef struct acfg_event {
    uint32_t type;
    char ifname[ACFG_IFNAME_LEN];
    uint8_t mac[6];
} acfg_event_t;

typedef void (*acfg_event_handler_t)(const acfg_event_t *event, void *ctx);

/* The one handler notify_event hands events to (NULL: none). */
void acfg_set_event_handler(acfg_event_handler_t handler, void *ctx);
/* 0 when a handler took the event, -1 when none is registered. */
int notify_event(const acfg_event_t *event);
/* One daemon event line of ifname: 1 when it was an event handed on, 0
 * when it is not one of them. */
int handle_wsupp_events(const char *ifname, const char *msg, size_t len);

/* The application event socket, bound at ACFG_APP_SOCKET by this process
 * (a stale socket there is replaced): the descriptor or -1. */
int acfg_app_open_socket(void);
/* An attached control socket for the VAP's daemon: 0 or -1. */
int acfg_open_ev_sock(const char *vap, uint32_t opmode, acfg_ctrl_sock_t *ret_ctrl);
void acfg_close_ev_sock(acfg_ctrl_sock_t *ctrl);

/* Waits on the event sockets and the application socket (app may be -1)
 * until timeout_ms pass ("Timer expired\n"), a signal asks to stop, or the
 * application socket reports "ACFG-EVENT-INTERFACE-ADD-DEL".  Daemon lines
 * go to handle_wsupp_events.  0 timer, 1 interface added or deleted, 2
 * stopped by a signal, -1 failure. */
int wait_for_event_all(acfg_ctrl_sock_t *socks, int count, int app, int timeout_ms);
/* Reads ACFG_COMMON_CONF, opens event sockets for the VAPs of
 * acfg_get_iface_list that have a daemon, and the application socket, and
 * waits as above, opening them again after an interface event; returns what
 * ended the wait otherwise. */
int acfg_recv_events(int timeout_ms);
/* Installed for SIGTERM, SIGINT and SIGHUP by acfg_recv_events: it only
 * takes note; the wait ends, and an unknown signal is reported then
 * ("%s:Unknown signal(%d) received\n\r"). */
void sig_handler(int signo);

/* ---- netlink and bridges --------------------------------------------------- */

#define ACFG_NETLINK_PROTO 18
#define ACFG_NL_BIND_RETRIES 5
#define ACFG_NL_MSG_MAX 2048

/* The downlink connection is the ioctl path: nothing to open or close. */
int appbr_if_open_dl_conn(void);
void appbr_if_close_dl_conn(void);
/* A netlink socket of ACFG_NETLINK_PROTO bound to this process, the bind
 * retried once a second up to ACFG_NL_BIND_RETRIES times: fd or -1. */
int appbr_if_open_ul_conn(void);
void appbr_if_close_ul_conn(int fd);
/* One netlink message to the driver carrying len bytes: 0 or -1. */
int appbr_if_send_cmd_remote(int fd, const void *data, size_t len);
/* One message's payload (at most size bytes) within timeout_ms: its
 * length, 0 on time-out, -1 on failure or a malformed message. */
int appbr_if_wait_for_response(int fd, void *buf, size_t size, int timeout_ms);
/* Opens both connections for the raw-frame operations: 0 or -1. */
int acfg_dl_init(void);

/* Raw frames through the netlink connection to the driver. */
enum { ACFG_RAW_SEND = 1, ACFG_RAW_SEND_MULTI = 2, ACFG_RAW_CANCEL = 3, ACFG_OFFCHAN_RX = 4 };
typedef struct acfg_raw_msg {
    uint32_t cmd;
    char ifname[ACFG_IFNAME_LEN];
    uint32_t chan;
    uint32_t dwell_ms;
    uint32_t rate;
    uint32_t count;  /* frames in data (multi) */
    uint32_t len;    /* bytes in data */
} acfg_raw_msg_t;
uint32_t acfg_send_raw_pkt(const char *vap, const uint8_t *frame, uint32_t len, uint32_t chan, uint32_t rate);
/* count frames of equal length len, back to back in frames. */
uint32_t acfg_send_raw_multi(const char *vap, const uint8_t *frames, uint32_t len, uint32_t count, uint32_t chan);
uint32_t acfg_send_raw_cancel(const char *vap);
uint32_t acfg_offchan_rx(const char *vap, uint32_t chan, uint32_t dwell_ms);

/* The kernel bridges (SIOCGIFBR) and their ports, through acfg_driver_ioctl. */
#define ACFG_MAX_BRIDGES 32
#define ACFG_MAX_BR_PORTS 256
/* args[0] is the bridge command: the ioctl's result. */
int br_ioctl(unsigned long arg0, unsigned long arg1, unsigned long arg2);
int br_device_ioctl(const char *bridge, unsigned long arg0, unsigned long arg1, unsigned long arg2,
                    unsigned long arg3);
/* The port interface indices of bridge (room for max): count or -1. */
int br_make_port_list(const char *bridge, int *ret_ports, int max);
/* The bridges' names (room for max): count or -1. */
int acfg_get_br_list(char (*ret_names)[ACFG_IFNAME_LEN], int max);
/* The bridge that holds ifname into ret_bridge (ACFG_IFNAME_LEN): 0, or -1
 * when none does. */
int acfg_get_br_name(const char *ifname, char *ret_bridge);

#ifdef __cplusplus
}
#endif

#define ACFG_EV_ASSERT(cond, text) ACFG_STATIC_ASSERT(cond, text)
ACFG_EV_ASSERT(sizeof(acfg_raw_msg_t) == 40, "raw frame header is 40 bytes");
ACFG_EV_ASSERT(offsetof(acfg_raw_msg_t, chan) == 20, "raw frame header: chan at 20");
#undef ACFG_EV_ASSERT

#endif
