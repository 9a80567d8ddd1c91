/*
 * capwap.h - plover, the CAPWAP access-point (WTP) daemon: the records and
 * operations its modules share.
 *
 * Modules (one source each under wlan/controller/):
 *  - capwap_util:      clock, timeout queue, typed WTP timers, capwap_log,
 *                      event dispatch and display names;
 *  - capwap_os_linux:  the process-wide context cglob, the main loop's wait,
 *                      the CAPWAP UDP socket, signals, child processes;
 *  - capwap_wtp_sm:    the WTP state machine (a pure decision per event);
 *  - capwap_elem:      CAPWAP message elements, encoders and decoders;
 *  - capwap_vendor:    the vendor elements of vendor 272;
 *  - capwap_cipher:    the session cipher and the protection key file;
 *  - capwap_rowtext:   table rows as text, and the interface relations;
 *  - capwap_wtp_msg:   framing, sending and receiving of the WTP's
 *                      messages;
 *  - capwap_wtp_window: the request window: sequence numbers, the
 *                      retransmission list, held requests, acknowledgement;
 *  - capwap_wtp_confmib: the confirmation queue of changed rows;
 *  - capwap_wtp:       the WTP context's creation and removal;
 *  - capwap_wtp_traps: the reactions to changed table rows (trap handlers);
 *  - capwap_wtp_maintenance: the device reset and the firmware update;
 *  - capwap_wtp_queries: the event socket, the database synchronisation and
 *                      configuration control;
 *  - capwap_wtp_config: the configuration thread, its command lists and the
 *                      hand-over of a task to it;
 *  - capwap_wtp_translate: the controller's rows as configuration commands:
 *                      the synchronisation run, device settings, radios;
 *  - capwap_wtp_wlan:  the WLAN interfaces, their security and rates;
 *  - capwap_wtp_stats: the statistics round, and the device, radio and
 *                      interface rows filled from the monitoring tree; the
 *                      station and neighbour rows in capwap_stats_station
 *                      and capwap_stats_neighbor (capwap_stats.h and
 *                      capwap_stats_util hold what the three share).
 *
 * Everything runs in the main thread except the configuration thread,
 * which touches no table row and nothing of cglob (it logs through
 * capwap_log). Results are 0 for success and -1 for failure unless a
 * function says otherwise.
 */
#ifndef PLOVER_CAPWAP_H
#define PLOVER_CAPWAP_H

#include <pthread.h>
#include <signal.h>
#include <stddef.h>
#include <stdint.h>

#include "sheaf.h"

#ifdef __cplusplus
extern "C" {
#endif

#define CAPWAP_PORT 5246
#define CAPWAP_MAX_SOCKFD 32
#define CAPWAP_NTRAPS 19
#define CAPWAP_VENDOR_ID 272
#define CAPWAP_MSG_BUFSIZE 1024
/* Request sequence numbers: 8 bits. */
#define CAPWAP_SEQNO_COUNT 256
#define CAPWAP_NO_MSG_ELEMS 55
#define CAPWAP_HDR_LEN 15
#define CAPWAP_CTL_HDR_LEN 8
#define CAPWAP_PROT_PREFIX_LEN 8
#define CAPWAP_SESSION_KEY_LEN 16

/* Where the 16 stored bytes of the protection key live (root only). */
#define CAPWAP_PROTECTION_KEY_FILE "/etc/zemo/plover_protection_key"

/* Log levels as the daemon's messages name them; capwap_log maps its
 * levels before use (see capwap_log). */
enum {
    CAPWAP_LOG_INFO = 2,    /* written as info */
    CAPWAP_LOG_ERR = 3,
    CAPWAP_LOG_WARNING = 4,
    CAPWAP_LOG_DEBUG = 5,   /* written as debug */
};

/* ---- lists ------------------------------------------------------------ */

/* Every record of the WTP's own lists starts with these links. */
typedef struct capwap_link {
    struct capwap_link *next;
    struct capwap_link *prev;
} capwap_link_t;

/* List header: head, tail, count and the highest count ever reached. */
typedef struct capwap_list {
    capwap_link_t *head;
    capwap_link_t *tail;
    int count;
    int max;
} capwap_list_t;

void capwap_list_init(capwap_list_t *l);
void capwap_list_append(capwap_list_t *l, capwap_link_t *e);
void capwap_list_insert_before(capwap_list_t *l, capwap_link_t *pos, capwap_link_t *e);
/* 0, or -1 when e is not linked in l. */
int capwap_list_unlink(capwap_list_t *l, capwap_link_t *e);

/* ---- addresses -------------------------------------------------------- */

/* An IPv4 address (network byte order) and a port (host byte order). */
typedef struct capwap_addr {
    uint32_t ip;
    uint16_t port;
} capwap_addr_t;

/* "%d.%d.%d.%d:%d", or without ":port" when the port is 0; eight results
 * stay valid at a time. */
const char *capwap_addr_str(const capwap_addr_t *a);
/* "aa:bb:cc:dd:ee:ff" (hex digits of either case) into mac: 0, or -1 for
 * any other text. */
int capwap_parse_mac(const char *text, uint8_t mac[6]);

/* ---- clock and timeouts ----------------------------------------------- */

/* The daemon's clock: monotonic milliseconds cut to 32 bits. Expiries are
 * compared through the signed difference, so the wrap is harmless. */
uint32_t capwap_uptime_in_millis(void);

typedef struct capwap_timeout {
    dll_node2_t link;
    uint32_t expire; /* 0: not running */
    void (*cb)(void *data);
    void *data;
} capwap_timeout_t;

void capwap_timeout_init(capwap_timeout_t *t, void (*cb)(void *), void *data);
/* A running timeout is a programming error and ends the process. */
void capwap_timeout_start(capwap_timeout_t *t, uint32_t ms);
/* 1 when it ran and is now stopped, else 0. */
int capwap_timeout_cancel(capwap_timeout_t *t);
void capwap_timeout_restart(capwap_timeout_t *t, uint32_t ms);
int capwap_timeout_running(const capwap_timeout_t *t);
/* Runs the due timeouts; milliseconds until the next one, UINT32_MAX for
 * none. */
uint32_t capwap_timeout_run(void);

/* ---- states, events, timers ------------------------------------------- */

typedef enum capwap_state {
    CAPWAP_STATE_START = 0,
    CAPWAP_STATE_IDLE = 1,
    CAPWAP_STATE_DISCOVERY = 2,
    CAPWAP_STATE_AUTHORIZE = 3,
    CAPWAP_STATE_SULKING = 4,
    CAPWAP_STATE_JOIN = 5,
    CAPWAP_STATE_CONFIGURE = 6,
    CAPWAP_STATE_IMAGE_DATA = 7,
    CAPWAP_STATE_DATA_CHECK = 8,
    CAPWAP_STATE_RUN = 9,
    CAPWAP_STATE_RESET = 10,
    CAPWAP_STATE_KORVAN_CONFIGURE = 11,
    CAPWAP_STATE_LOSTAC = 12,
    __CAPWAP_STATE_MAX
} capwap_state_t;

typedef enum capwap_event {
    CAPWAP_EVT_DISC_REQ = 0,
    CAPWAP_EVT_ADMIN_ENABLED = 1,
    CAPWAP_EVT_ADMIN_DISABLED = 2,
    CAPWAP_EVT_WAIT_JOIN_TIMER = 3,
    CAPWAP_EVT_JOIN_REQ = 4,
    CAPWAP_EVT_IMAGE_DATA_REQ = 5,
    CAPWAP_EVT_READY_CONFIG = 6,
    CAPWAP_EVT_ECHO_REQ = 7,
    CAPWAP_EVT_IMAGE_DATA_RSP = 8,
    CAPWAP_EVT_CONFIG_STAT_REQ = 9,
    CAPWAP_EVT_KORVAN_CONF_RSP = 10,
    CAPWAP_EVT_CHG_EVT_REQ = 11,
    CAPWAP_EVT_CHG_STATE_PEND_TIMER = 12,
    CAPWAP_EVT_WTP_RST = 13,
    CAPWAP_EVT_RESET_RSP = 14,
    CAPWAP_EVT_MAX_RETRANS = 15,
    CAPWAP_EVT_START_DISCOVERY = 16,
    CAPWAP_EVT_MAX_DISC_INTVL = 17,
    CAPWAP_EVT_SILENT_INTVL = 18,
    CAPWAP_EVT_DISC_RSP = 19,
    CAPWAP_EVT_KORVAN_INIT_RCV = 20,
    CAPWAP_EVT_JOIN_RSP = 21,
    CAPWAP_EVT_ECHO_INTVL = 22,
    CAPWAP_EVT_RETRANS_TIMER = 23,
    CAPWAP_EVT_CONFIG_STAT_RSP = 24,
    CAPWAP_EVT_KORVAN_CONF_REQ = 25,
    CAPWAP_EVT_CHG_EVT_RSP = 26,
    CAPWAP_EVT_RESET_REQ = 27,
    CAPWAP_EVT_KORVAN_CONF_TIMER = 28,
    CAPWAP_EVT_ECHO_RSP = 29,
    CAPWAP_EVT_IMAGE_DATA_TIMER = 30,
    CAPWAP_EVT_MIB_CONF_FINISHED = 31,
    CAPWAP_EVT_MIB_CHG = 32,
    CAPWAP_EVT_ENCRYPTION_CHG = 33,
    CAPWAP_EVT_STAT_TIMER = 34,
    CAPWAP_EVT_KORVAN_STAT_UPD_REQ = 35,
    CAPWAP_EVT_SUCCESSIVE_INIT = 36,
    CAPWAP_EVT_CHANNEL_TIMER = 37,
    CAPWAP_EVT_CLIENTSCAN_TIMER = 38,
    CAPWAP_EVT_LOSTACLIFE_TIMER = 39,
    CAPWAP_EVT_WTP_TIMEOUT = 40,
    CAPWAP_EVT_LOST_ACADDRESS = 41,
    CAPWAP_EVT_CLIENTSCAN_START_TIMER = 42,
    CAPWAP_EVT_DATA_CHK_TIMER = 43,
    CAPWAP_EVT_ZEMO_SYNC_TIMER = 44,
    __CAPWAP_EVT_MAX
} capwap_event_t;

typedef enum capwap_timer_type {
    CHG_STATE_PEND_TIMER = 1,
    DATA_CHAN_KEEPALIVE = 2,
    DATA_CHAN_DEAD_INTVL = 3,
    DATA_CHK_TIMER = 4,
    DISC_INTVL = 5,
    DTLS_SESS_DEL = 6,
    ECHO_INTVL = 7,
    IDLE_TOUT = 8,
    IMAGE_DATA_START_TIMER = 9,
    MAX_DISC_INTVL = 10,
    REPORT_INTVL = 11,
    RETRANS_INTVL = 12,
    SILENT_INTVL = 13,
    STATISTICS_TIMER = 14,
    WAIT_DTLS = 15,
    WAIT_JOIN_TIMER = 16,
    KORVAN_CONFIG_TIMER = 17,
    CHANNEL_TIMER = 18,
    CLIENTSCAN_TIMER = 19,
    LOSTACLIFE_TIMER = 20,
    CLIENTSCAN_START_TIMER = 21,
    ZEMO_SYNC_TIMER = 22,
    __CAPWAP_TIMER_MAX
} capwap_timer_type_t;

struct capwap_wtp;

/* A typed timer of the timerlist, sorted by expiry. */
typedef struct capwap_timer {
    capwap_link_t link;
    uint32_t expire;
    uint8_t type;
    uint8_t index; /* a sequence number for retransmission timers */
    struct capwap_wtp *wtp;
} capwap_timer_t;

/* 0, or -1 when the type has no duration or such a timer already runs
 * (there is one per type, index and WTP). */
int capwap_timer_start(struct capwap_wtp *wtp, int type, int index);
/* 0, or -1 when no such timer runs. */
int capwap_timer_stop(struct capwap_wtp *wtp, int type, int index);
/* 0, or -1 when no such timer runs (it is then not started). */
int capwap_timer_restart(struct capwap_wtp *wtp, int type, int index);
/* Restarts the timer, starting it when it does not run. */
int capwap_timer_restart_or_start(struct capwap_wtp *wtp, int type, int index);
/* Removes every timer of the WTP except CHANNEL_TIMER. */
void capwap_timer_clear(struct capwap_wtp *wtp);
/* Whether such a timer runs (1/0). */
int capwap_timer_running(struct capwap_wtp *wtp, int type, int index);
/* How long a timer of the type runs when started now (ms), or -1 for a
 * type that cannot be started. */
int64_t capwap_timer_duration(struct capwap_wtp *wtp, int type);
/* Runs the due typed timers (called by the tick). */
void capwap_timer_expire(void);
/* The 1000 ms tick's callback (data: cglob). */
void capwap_timer_tick(void *data);

/* ---- logging ---------------------------------------------------------- */

void capwap_log(int level, struct capwap_wtp *wtp, const char *fmt, ...)
    __attribute__((format(printf, 3, 4)));
/* Whether a line of level about wtp (NULL: the daemon's WTP) would be
 * written: callers check it before formatting costly arguments. */
int capwap_log_enabled(int level, struct capwap_wtp *wtp);
/* The reset log: "WTP-RESET (<local time>) - <message>". */
void capwap_log_reset(int level, struct capwap_wtp *wtp, const char *fmt, ...)
    __attribute__((format(printf, 3, 4)));
/* Tests only: receives every written line (syslog priority and text)
 * instead of syslog; NULL restores syslog. */
void capwap_log_set_hook_ForTest(void (*hook)(int priority, const char *text));

/* The one place that decides how outside or secret text reaches a log
 * line: a value of a column that holds a secret (key, passphrase,
 * community, password) becomes "<hidden>"; any other text is copied with
 * control characters and bytes above 126 as \xNN, cut to fit out.
 * column may be NULL (no secret). Answers out. */
struct mbf_leaf;
const char *capwap_log_safe(const struct mbf_leaf *column, const char *text, int length,
                            char *out, int size);
/* Whether a column holds a secret that never reaches a log. */
int capwap_column_secret(const struct mbf_leaf *column);

/* ---- names ------------------------------------------------------------ */

const char *capwap_state_name(int state);
const char *capwap_event_name(int event);
const char *capwap_timer_name(int type);
const char *capwap_elem_name(int type);

/* ---- event dispatch --------------------------------------------------- */

/* The 8-byte block that message events carry: byte 0 the element-decoding
 * result (0: all decoded), byte 1 the K flag of a Korvan Config Request. */
typedef struct capwap_evdata {
    uint8_t bytes[8];
} capwap_evdata_t;

/* Feeds an event to the WTP's state handler and applies the result: 0, or
 * -1 for an event the state does not accept. */
int capwap_dispatch_event(struct capwap_wtp *wtp, int event, const void *data, int arg);

/* ---- the WTP context -------------------------------------------------- */

typedef struct capwap_wtpw {
    int wlanif_rowno_initialised;
    int discovery_count;
    int max_discoveries;
    int max_discovery_interval; /* s */
    int silent_interval;        /* s */
    int echo_interval;          /* unused */
    int image_data_start_timer; /* s */
    int report_interval;        /* s */
    capwap_addr_t ac_addr_v4;   /* 0: not known */
    uint32_t ac_learned;        /* clock ms */
    uint8_t flags;
    int update_pid;             /* the firmware update child, 0 for none */
} capwap_wtpw_t;

#define WTPW_BLOCKED 0x01
#define WTPW_UPDATE_RUNNING 0x02
#define WTPW_DO_RESET 0x04
#define WTPW_STATEFILE_RUNNING 0x08

typedef int (*capwap_state_handler_t)(struct capwap_wtp *wtp, int event, const void *data,
                                      int arg);

typedef struct capwap_wtp {
    capwap_wtpw_t *wtpw;
    capwap_list_t confmiblist;
    capwap_list_t retranslist;
    capwap_list_t zemorellist;
    /* Requests with data that found every sequence number outstanding, in
     * order: sent as numbers free (capwap_wtp_window). */
    capwap_list_t waitlist;
    /* Answers that acknowledged a request: a retransmission that found no
     * number while this grew is no sign of a lost controller. */
    unsigned window_answers;
    /* Each number's release: when (clock ms) and in which order (0: never
     * handed out), so that numbers go out freed-longest-ago first and none
     * while a duplicate of its last answer may still come; the answer time
     * seen (smoothed, ms) sets that guard; the timeout that sends what
     * waits once a guarded number may go out. */
    uint32_t seqno_freed_at[CAPWAP_SEQNO_COUNT];
    /* When the copy that holds each number went out (clock ms): an answer
     * that came before it answers an earlier copy under that number. */
    uint32_t seqno_sent_at[CAPWAP_SEQNO_COUNT];
    uint32_t seqno_order[CAPWAP_SEQNO_COUNT];
    uint32_t seqno_releases;
    uint32_t answer_ms;
    capwap_timeout_t window_retry;
    /* The longest any copy took to be answered (ms), in the current period
     * and the one before it, and when the current one began (clock ms):
     * how long the numbers of an acknowledged request's other copies stay
     * held; the timeout that frees them when their hold ends. */
    uint32_t answer_late_ms[2];
    uint32_t answer_late_since;
    capwap_timeout_t window_hold;
    /* Under each number, the last copy whose hold ended unanswered: when it
     * went out (clock ms) and its request's type (0: none, or its answer
     * came). Its late answer times the controller from that sending, even
     * once the number has gone out again. */
    uint32_t seqno_ended_sent_at[CAPWAP_SEQNO_COUNT];
    uint32_t seqno_ended_type[CAPWAP_SEQNO_COUNT];
    void *mib_stat; /* wlcWTPStat row (282), held */
    void *mib_info; /* wlcWTPInfo row (262), held */
    /* The uptime clock carried past the wrap of its 32-bit milliseconds:
     * milliseconds, and the 32-bit reading they were last brought up to
     * (the statistics keep station times with it). */
    uint64_t stats_clock;
    uint32_t stats_clock_read;
    uint8_t mac[6];
    int state;
    int laststate;
    uint8_t snd_seqno;
    uint8_t rcv_seqno;
    uint8_t session_key[CAPWAP_SESSION_KEY_LEN];
    int cipher_type; /* 0: null cipher, else AES-128-CBC */
    uint8_t session_id[16];
    int result_code;
    uint8_t flags; /* bit 0: config_finished */
    capwap_state_handler_t state_handler;
    int log_level; /* read by both threads: atomic access only */
    int startup_delay;
    void *ostrel; /* the main thread's session (ostrel_t *), owned */
    /* What the message being decoded allows (capwap_wtp_msg sets it). */
    int rx_protected;  /* came in protected framing */
    int rx_key_allowed; /* a session key may be taken from it */
    int rx_key_taken;  /* a session key was taken from it */
    /* A Korvan Init has supplied the session key: protected messages are
     * read only from then on. */
    int session_keyed;
    /* Empty or over-long datagrams from the controller's address: when the
     * last was reported (clock ms) and how many were dropped since. */
    uint32_t bad_size_reported;
    unsigned bad_size_dropped;
    /* The same for datagrams from that address dropped as broken (wrong
     * version, not protected, undecipherable, malformed). */
    uint32_t broken_reported;
    unsigned broken_dropped;
} capwap_wtp_t;

#define WTP_CONFIG_FINISHED 0x01

/* ---- the process-wide context ----------------------------------------- */

#define CAPWAP_GLOB_WTP_UP 0x02

typedef void (*capwap_fd_cb_t)(int fd, void *user, int ready);
/* len is the datagram's real length: 0 for an empty one, and above
 * CAPWAP_MSG_BUFSIZE for one cut to the buffer (only the buffer's bytes are
 * there), so that the receiver checks the sender before judging the size. */
typedef void (*capwap_recv_cb_t)(int sock, const capwap_addr_t *src, const capwap_addr_t *dst,
                                 uint8_t *buf, int len);

typedef struct capwap_fd_entry {
    int fd;
    void *user;
    capwap_fd_cb_t cb;
} capwap_fd_entry_t;

struct smib_server;

typedef struct capwap_glob {
    uint32_t flags;
    capwap_timeout_t tick;
    capwap_list_t timerlist;
    void *mib_ac;   /* wlcAC row (177), held */
    void *mib_base; /* capwapBaseParameters row (161), held */
    capwap_wtp_t *wtp;
    struct zemo_config *config; /* configuration-thread hand-over, owned */
    int trap_fds[CAPWAP_NTRAPS];
    int ntrap_fds;
    struct {
        capwap_fd_entry_t e[CAPWAP_MAX_SOCKFD];
        int last;
        int maxfd;
    } fd_table;
    capwap_recv_cb_t recv_cb;
    volatile sig_atomic_t running;
    struct smib_server *smib; /* the table command socket */
} capwap_glob_t;

extern capwap_glob_t *cglob;

/* ---- OS layer (capwap_os_linux) --------------------------------------- */

/* Prepares the loop: empties the run-time statistics tables, opens the
 * table command socket and installs the signal handling. -1 on failure. */
int capwap_os_init(capwap_glob_t *g);
void capwap_os_register_fd(capwap_glob_t *g, int fd, void *user, capwap_fd_cb_t cb);
/* One wait (signals let through only here) and dispatch; the number of
 * ready descriptors, 0 on time-out or error. */
int capwap_os_poll(capwap_glob_t *g, int wait_ms);
/* The trap pipes of g->trap_fds, subscribed for the process's life, are
 * waited for as one descriptor from now on (each wait then costs what a
 * few descriptors cost, not what all the pipes cost). While g->trap_fds
 * differs from what was watched, the wait takes the pipes one by one; with
 * none subscribed, nothing is watched any more. */
void capwap_os_watch_traps(capwap_glob_t *g);
int capwap_os_udp_open(capwap_glob_t *g, uint16_t port);
/* The receive handler of the CAPWAP socket (registered in fd_table). */
void capwap_os_udp_recv(int fd, void *user, int ready);
/* When the datagram being delivered reached the CAPWAP socket, on the
 * uptime clock (ms), as the kernel stamped it: a datagram read late on a
 * busy device came earlier than it is read. Outside a delivery, or for a
 * datagram without a usable stamp, the current time. */
uint32_t capwap_os_rx_arrival(void);
int capwap_os_sendto(int sock, const capwap_addr_t *to, const void *data, int len);
/* The socket all CAPWAP sends use (-1 when none). */
int capwap_os_udp_socket(void);
void capwap_os_set_udp_socket(int fd);
int capwap_os_close_fds(capwap_glob_t *g);
/* Sets the system clock to seconds since the epoch (microseconds 0). */
int capwap_os_set_clock(uint32_t seconds);
/* Tests and fuzz targets only: the hook receives every clock setting and
 * the system clock stays untouched; NULL restores the system call. */
void capwap_os_set_clock_hook_ForTest(void (*hook)(uint32_t seconds));
/* Whether the loop waits on the trap pipes through the one descriptor
 * that watches them (1), or on each pipe (0). */
int capwap_os_traps_watched_ForTest(const capwap_glob_t *g);
/* Runs argv[0] with argv and waits for that child: its exit status (0 for
 * success, 127 when it could not be executed), -1 when it cannot be started
 * or was killed by a signal. */
int capwap_os_spawn(char *const argv[]);
/* Runs argv[0] with argv without waiting: the child's pid, or -1. The
 * caller reaps it; exit status 127 means it could not be executed. */
int capwap_os_spawn_nowait(char *const argv[]);
void capwap_os_exit(capwap_glob_t *g);
/* The handler: only records the signal. */
void sig_handler(int sig);
/* Acts on a recorded SIGINT/SIGTERM (ends the loop); called after each
 * wait. */
void capwap_os_signals(capwap_glob_t *g);

/* ---- state machine (capwap_wtp_sm) ------------------------------------ */

/* The new state, -1 for no change, -2 for an event illegal in the state. */
int capwap_wtp_state_handler(capwap_wtp_t *wtp, int event, const void *data, int arg);
/* Whether the state handler would accept the event now (1/0), without
 * acting: messages are decoded only when their event is accepted. */
int capwap_wtp_event_accepted(const capwap_wtp_t *wtp, int event);

/* ---- message elements (capwap_elem) ----------------------------------- */

typedef int (*capwap_elem_set_t)(capwap_wtp_t *wtp, uint8_t *out, unsigned *room);
typedef int (*capwap_elem_handle_t)(capwap_wtp_t *wtp, const uint8_t *value, int length);

typedef struct capwap_msg_elem {
    capwap_elem_set_t set;
    capwap_elem_handle_t handle;
} capwap_msg_elem_t;

extern const capwap_msg_elem_t capwap_msg_elems[CAPWAP_NO_MSG_ELEMS];

int capwap_set_msg_elem(capwap_wtp_t *wtp, int type, uint8_t **cursor, unsigned *room);
int capwap_set_msg_elems(capwap_wtp_t *wtp, uint8_t **cursor, unsigned *room,
                         const uint8_t flags[CAPWAP_NO_MSG_ELEMS]);
int capwap_decode_message_elem(capwap_wtp_t *wtp, const uint8_t **cursor, int *remaining);
int capwap_decode_message_elems(capwap_wtp_t *wtp, const uint8_t *elems, int length);

/* A column resolved from its full name once (NULL when the dictionary has
 * none): the paths that run for every datagram keep these instead of
 * searching the dictionary by name each time. */
typedef struct mbf_leaf capwap_column_t;
const capwap_column_t *capwap_column(const char *name);
int capwap_col_getint(void *row, const capwap_column_t *column, int64_t *out);
int capwap_col_setint(void *row, const capwap_column_t *column, int64_t value, int force,
                      uint32_t *mask);
int capwap_col_getstr(void *row, const capwap_column_t *column, char *buf, int size);
int capwap_col_setbytes(void *row, const capwap_column_t *column, const void *value, int len,
                        int force, uint32_t *mask);

/* Column access of the daemon's rows by full column name. */
int capwap_row_getint(void *row, const char *column, int64_t *out);
/* Writes through the dictionary's checks (ranges, enumerations); force
 * also writes read-only columns. mask collects the column's event bit. */
int capwap_row_setint(void *row, const char *column, int64_t value, int force, uint32_t *mask);
int capwap_row_getstr(void *row, const char *column, char *buf, int size);
int capwap_row_setbytes(void *row, const char *column, const void *value, int len, int force,
                        uint32_t *mask);
/* Deletes every row of a table: 0, or -1 when the table has no
 * descriptor. */
int capwap_mib_delete_rows(int table);
/* The first row of table whose integer column equals value, held (the
 * caller releases it), with its number in *rowno_out; NULL when none. */
void *capwap_mib_find_row(int table, const char *column, int64_t value, int *rowno_out);
/* Inserts a row of table with its defaults, its number in *rowno when
 * rowno is given: held (the caller releases it), or NULL. */
void *capwap_mib_insert_row(int table, int *rowno);
/* Values of the capwapBaseParameters and wlcAC rows (def when unreadable). */
int64_t capwap_base_param(const char *column, int64_t def);
int64_t capwap_ac_param(const char *column, int64_t def);
/* The same by a column resolved once. */
int64_t capwap_base_value(const capwap_column_t *column, int64_t def);
int64_t capwap_ac_value(const capwap_column_t *column, int64_t def);

/* ---- vendor elements and cipher (capwap_vendor, capwap_cipher) -------- */

enum {
    SPEC_EMPTY = 0,
    SPEC_KEY = 1,
    SPEC_CONFIG_FINAL = 2,
    SPEC_MIB = 3,
    SPEC_RADIO = 4,
    SPEC_CHANNEL = 5,
    SPEC_TIMER = 7,
    SPEC_RADIO_V2 = 8,
};
#define SPEC_RADIO_LEN 109
#define SPEC_RADIO_V2_LEN 124

int capwap_set_vendor_elem(capwap_wtp_t *wtp, uint8_t **cursor, unsigned *room,
                           const void *data, int length, int id);
int capwap_set_raw_elem(capwap_wtp_t *wtp, uint8_t **cursor, unsigned *room, const void *text,
                        int length);
int capwap_vendor_payload(capwap_wtp_t *wtp, const uint8_t *value, int length);

/* The protection key: reads and checks the stored bytes of path (regular,
 * owned by root, no group or other access, 32 hexadecimal digits and an
 * optional newline) and builds the key into key. 0, or -1 with the reason
 * in why (size bytes). */
int capwap_protection_key_load(const char *path, uint8_t key[16], char *why, int size);
/* Whether the fixed key file is usable (start-up check). */
int capwap_protection_key_check(char *why, int size);
/* AES-128-CBC, zero IV, PKCS#7 under key. Both answer the output length
 * or -1; out must hold len + 16 bytes. */
int capwap_aes_encrypt(const uint8_t key[16], const uint8_t *in, int len, uint8_t *out);
int capwap_aes_decrypt(const uint8_t key[16], const uint8_t *in, int len, uint8_t *out);
/* The session cipher: encrypt in (len bytes) into out (len + 16 bytes
 * room); decrypt buf in place (at most CAPWAP_MSG_BUFSIZE + 32 bytes).
 * The new length, or -1. */
int capwap_encrypt(capwap_wtp_t *wtp, const uint8_t *in, uint8_t *out, int length);
int capwap_decrypt(capwap_wtp_t *wtp, uint8_t *buffer, int length);
/* SPEC_KEY data for a session key under the protection key: [cipher
 * type][length][ciphertext]; the length written, or -1. */
int capwap_build_spec_key(int cipher_type, const uint8_t session_key[16], uint8_t *out,
                          unsigned room);

/* Wipes a secret so that the compiler keeps the stores. */
void capwap_wipe(void *p, size_t n);

/* ---- row text (capwap_rowtext) ---------------------------------------- */

#define CAPWAP_ROWTEXT_SIZE 800

typedef struct zemorel {
    capwap_link_t link;
    int table;
    int row;
    char prefix[32];
    int index;
} zemorel_t;

int capwap_row_to_text(int table, int rowno, void *row, int mask, const char **text_out);
int capwap_apply_mib_text(capwap_wtp_t *wtp, const char *text, int length);
int capwap_parse_oid(const char *text, int length, int *table_out, uint32_t *values,
                     int *count_out);
zemorel_t *dll_zemorellist_insert_last(capwap_wtp_t *wtp, int table, int row,
                                       const char *prefix);
/* A relation with the given index. */
zemorel_t *capwap_zemorel_insert(capwap_wtp_t *wtp, int table, int row, const char *prefix,
                                 int index);
int capwap_zemorel_remove(capwap_wtp_t *wtp, int table, int row);
zemorel_t *capwap_zemorel_find(capwap_wtp_t *wtp, int table, int row);
zemorel_t *capwap_zemorel_by_name(capwap_wtp_t *wtp, const char *name);

/* ---- messaging (capwap_wtp_msg) --------------------------------------- */

enum {
    CAPWAP_MSG_DISC_REQ = 1,
    CAPWAP_MSG_DISC_RSP = 2,
    CAPWAP_MSG_JOIN_REQ = 3,
    CAPWAP_MSG_JOIN_RSP = 4,
    CAPWAP_MSG_CONF_STAT_REQ = 5,
    CAPWAP_MSG_CONF_STAT_RSP = 6,
    CAPWAP_MSG_CONF_UPD_REQ = 7,
    CAPWAP_MSG_CONF_UPD_RSP = 8,
    CAPWAP_MSG_WTP_EVT_REQ = 9,
    CAPWAP_MSG_WTP_EVT_RSP = 10,
    CAPWAP_MSG_CHG_STATE_REQ = 11,
    CAPWAP_MSG_CHG_STATE_RSP = 12,
    CAPWAP_MSG_ECHO_REQ = 13,
    CAPWAP_MSG_ECHO_RSP = 14,
    CAPWAP_MSG_IMAGE_DATA_REQ = 15,
    CAPWAP_MSG_IMAGE_DATA_RSP = 16,
    CAPWAP_MSG_RESET_REQ = 17,
    CAPWAP_MSG_RESET_RSP = 18,
    CAPWAP_MSG_CLEAR_CONF_REQ = 23,
    CAPWAP_MSG_CLEAR_CONF_RSP = 24,
    CAPWAP_MSG_STA_CONF_REQ = 25,
    CAPWAP_MSG_STA_CONF_RSP = 26,
    CAPWAP_MSG_KORVAN_CONF_REQ = 273,
    CAPWAP_MSG_KORVAN_CONF_RSP = 274,
    CAPWAP_MSG_KORVAN_INIT = 275,
    CAPWAP_MSG_KORVAN_STAT_UPD_REQ = 277,
    CAPWAP_MSG_KORVAN_STAT_UPD_RSP = 278,
    CAPWAP_MSG_WTP_INFO = 279,
};

/* Element budget of a message: the 1024-byte buffer less framing and
 * headers; protected messages keep room for the cipher's padding so that
 * what goes on the wire stays within 1024 bytes. */
#define CAPWAP_CLEAR_BUDGET 1001
#define CAPWAP_PROTECTED_BUDGET 983

typedef struct capwap_retrans {
    capwap_link_t link;
    uint8_t seqno;
    uint32_t type;
    int len;
    int count;
    uint8_t packet[CAPWAP_MSG_BUFSIZE];
    /* Bit n: a copy went out as number n and its answer may still come
     * (the newest copy's among them). Until the request is acknowledged,
     * seqno is its newest copy's number, the index of its timer. */
    uint8_t held[32];
    /* Acknowledged, and kept only for the answers to its other copies
     * (until their holds end: no timer of its own then). */
    uint8_t answered;
    /* Its retransmission came due while every number was held: it goes
     * out under the next number that frees, before any held request. */
    uint8_t starved;
    /* The WTP's answers count at its last expiry (or when it was sent). */
    unsigned answers_seen;
    /* When its newest copy went out (clock ms): an answer to its only
     * copy times the controller's answers. */
    uint32_t sent_at;
} capwap_retrans_t;

typedef struct capwap_confmib {
    capwap_link_t link;
    int table;
    int rowno;
    int mask;
    int ack;
    void *row; /* referenced */
    uint8_t seqno;
    int state; /* 0 new, 1 sent, 2 acknowledged */
} capwap_confmib_t;

/* 0 when sent or, for a request that finds no sequence number free, held
 * until one frees (sent in order then); -1 for a type it cannot build or
 * when a held request cannot be kept (no memory). */
int capwap_wtp_send(capwap_wtp_t *wtp, int type, const void *data, int length, int retransmit);
int capwap_wtp_retransmit(capwap_wtp_t *wtp, int seqno);
/* Whether a sequence number is free for a new request (1/0): one that no
 * outstanding request or earlier copy holds and that is past its guard
 * since its release (capwap_wtp_window). */
int capwap_wtp_seqno_free(capwap_wtp_t *wtp);
/* Numbers are handed out from 1 again, as if none had been: for a new
 * exchange, while no request waits for an answer. */
void capwap_wtp_seqno_restart(capwap_wtp_t *wtp);
void capwap_wtp_receive(int sock, const capwap_addr_t *src, const capwap_addr_t *dst,
                        uint8_t *buf, int len);
int capwap_wtp_info_msg(int level, const char *fmt, ...) __attribute__((format(printf, 2, 3)));
/* Frees every entry of the retransmission list and the held requests. */
void capwap_retranslist_clear(capwap_wtp_t *wtp);
/* Empties all the WTP's lists: its timers (except CHANNEL_TIMER), the
 * retransmission list, the confirmation queue and the relations. */
void capwap_wtp_lists_clear(capwap_wtp_t *wtp);

/* ---- confirmation queue (capwap_wtp_confmib) -------------------------- */

int capwap_send_row(capwap_wtp_t *wtp, int table, int rowno, int mask, int ack);
int dll_confmiblist_insert_last(capwap_wtp_t *wtp, int table, int rowno, int mask, int ack,
                                void *row);
int wtp_confmib_step(capwap_wtp_t *wtp);
/* Frees every entry of the confirmation queue. An entry whose row was
 * deleted while it waited is freed unsent. */
void capwap_confmiblist_clear(capwap_wtp_t *wtp);

/* ---- the WTP context's life (capwap_wtp) ------------------------------- */

/* Creates the WTP context (rows, sockets, thread): 0, or -1 with nothing
 * left behind. A second context is a programming error (abort). */
int capwap_wtp_init(void);
/* Removes the WTP context; 0. */
int capwap_wtp_remove(void);

/* ---- trap handlers (capwap_wtp_traps) --------------------------------- */

/* The trap subscriptions into g->trap_fds: 0, or -1 when one failed. */
int capwap_wtp_subscribe(capwap_glob_t *g);
/* Every subscribed table's traps (copy: the row's fixed part). */
void capwap_wtp_trap(void *user, int table, int rowno, int events, void *copy);

/* ---- reset and firmware update (capwap_wtp_maintenance) --------------- */

/* Reboots the device through the platform's reboot script with reason
 * (once per process while the script succeeds): 0, or -1 when postponed by
 * a firmware update or when the script failed (logged; the next request
 * runs it again). */
int capwap_wtp_reset(const char *reason);
/* Starts the update that a wlcWTPMaintenanceTable row asks for: 0, or -1
 * when it could not be started. */
int wtp_firmware_update(void *row);
/* The update child pid ended with status (as waitpid gives it). */
void wtp_update_finished(int pid, int status);

/* ---- event socket, database and control (capwap_wtp_queries) ---------- */

/* Opens and registers "/var/run/wtp-queries": 1, or 0 on failure. */
int wtp_queries_open(capwap_glob_t *g);
/* One connection of the event socket (fd_table callback, user: the WTP). */
void wtp_queries_handle(int listener, void *user, int ready);
/* Called after every wait of the main loop. */
void wtp_database_sync(capwap_wtp_t *wtp);
/* Forgets the pacing of the synchronisation (a new context). */
void wtp_database_sync_reset(void);
/* Whether the daemon may take configuration control now (1/0). */
int wtp_control_allowed(capwap_wtp_t *wtp);
/* Takes configuration control: 1 when the daemon said yes, else 0. */
int wtp_control_grab(capwap_wtp_t *wtp);
/* Gives configuration control back when this daemon holds it. */
void wtp_control_drop(capwap_wtp_t *wtp);

/* ---- configuration thread (capwap_wtp_config) ------------------------- */

/* A list of configuration commands: each one path with its value, words
 * separated by blanks, as ostrel_set_paths takes them. Outside text in a
 * command is quoted by whoever adds it (ostrel_quote_word). */
typedef struct wtp_cmdlist {
    int count;
    int capacity;  /* starts at 64, doubles when full */
    char **cmds;   /* owned texts */
    char **secrets; /* per command: the secret value it carries (owned), or NULL */
    int *shown;    /* per command: how many leading bytes a log may show */
} wtp_cmdlist_t;

/* NULL when out of memory (logged). */
wtp_cmdlist_t *wtp_cmdlist_new(void);
/* Formats one command and appends a copy: 1, or 0 when it cannot (logged). */
int wtp_cmdlist_add(wtp_cmdlist_t *list, const char *fmt, ...) __attribute__((format(printf, 2, 3)));
/* A command whose value is a secret (password, pre-shared key, RADIUS
 * secret): the path formatted from fmt, then one blank and the secret as
 * one quoted word (the caller passes it unquoted). No log line, refusal
 * text or report shows the secret: logs show the path and "<hidden>".
 * 1, or 0 when it cannot be added. */
int wtp_cmdlist_add_secret(wtp_cmdlist_t *list, const char *secret, const char *fmt, ...)
    __attribute__((format(printf, 3, 4)));
int wtp_cmdlist_count(const wtp_cmdlist_t *list);
/* The command as it is sent (secrets included), NULL out of range. */
const char *wtp_cmdlist_get(const wtp_cmdlist_t *list, int i);
/* The command as a log may show it (secret replaced by "<hidden>"), cut to
 * size; answers out. */
const char *wtp_cmdlist_show(const wtp_cmdlist_t *list, int i, char *out, int size);
/* Replaces every occurrence of the list's secrets in text (size bytes
 * room, NUL-terminated) by "<hidden>". */
void wtp_cmdlist_scrub(const wtp_cmdlist_t *list, char *text, int size);
/* Frees the list; secrets are wiped first. NULL is ignored. */
void wtp_cmdlist_free(wtp_cmdlist_t *list);

/* The hand-over object between the main thread and the configuration
 * thread (one per WTP context). Flags and task only under the mutex. */
typedef struct zemo_config {
    int run;     /* 1 while the thread shall run */
    int done;    /* set after a task was processed, cleared at hand-over */
    int started; /* set by the thread once it runs */
    int pending; /* set at hand-over, cleared once the task is processed */
    pthread_mutex_t mutex;
    pthread_cond_t cond;
    pthread_t thread;
    void *ostrel;        /* the thread's session (ostrel_t *), owned */
    wtp_cmdlist_t *task; /* waiting task, owned; NULL when none */
    char failure[256];   /* why the last task's set failed ("" none) */
} zemo_config_t;

/* Starts the thread with its own session; NULL on failure (logged). */
zemo_config_t *wtp_config_start(void);
/* Ends the thread (a task being processed is finished first) and frees
 * the object with its session. NULL is ignored. */
void wtp_config_stop(zemo_config_t *config);
/* Hands a task over (the list is owned from now on): a task still waiting
 * is freed and replaced. */
void wtp_config_handover(zemo_config_t *config, wtp_cmdlist_t *list);
/* Whether cglob's configuration thread has a task waiting or in work. */
int wtp_config_pending(void);
/* Takes a finished task's outcome (once per task): reports a failed set to
 * the controller and, in DATA CHECK, raises CAPWAP_EVT_MIB_CONF_FINISHED. */
void wtp_config_check_done(capwap_wtp_t *wtp);
/* Restarts ZEMO_SYNC_TIMER, starting it when it does not run. */
void wtp_config_schedule_sync(capwap_wtp_t *wtp);
/* Calls each(ctx, port) for every port of the monitoring node "interfaces
 * ethernet" of session (ostrel_t *), the port name quoted as one word: 1,
 * or 0 when the ports cannot be read (logged) or each answered 0. */
int wtp_config_ethernet_ports(void *session, int (*each)(void *ctx, const char *port), void *ctx);

/* ---- translation (capwap_wtp_translate, capwap_wtp_wlan) --------------- */

/* The rows as the list of commands and its hand-over to the thread. */
void wtp_config_sync(capwap_wtp_t *wtp);
/* Translates the current rows into list: 1, or 0 when the run must end (a
 * command could not be added, no wlcAC row). Problems are logged and
 * reported to the controller; the radio or interface concerned is written
 * disabled. */
int wtp_config_translate(capwap_wtp_t *wtp, wtp_cmdlist_t *list);
/* One radio: 1, or 0 when a command could not be added. */
int wtp_config_radio(wtp_cmdlist_t *list, int n, void *wlanif, void *profile, void *hw);
/* Steps of a radio: its blocked channels (1, or 0 when a command could
 * not be added); its modes and its channel (1 go on, 0 the radio is to be
 * disabled, -1 a command could not be added). */
int wtp_config_blocked_channels(wtp_cmdlist_t *list, int n, void *profile, void *hw);
int wtp_config_modes(wtp_cmdlist_t *list, int n, void *profile, void *hw);
int wtp_config_channel(wtp_cmdlist_t *list, int n, void *wlanif, void *profile);
/* Bridge brVLAN and its ethernet vif paths: 1, or 0 when a command could
 * not be added (unreadable ports are logged and leave out the vif paths). */
int wtp_config_bridge(void *session, wtp_cmdlist_t *list, int vlan);
/* The administrator password: 1, or 0 when a command could not be added. */
int wtp_config_admin_password(wtp_cmdlist_t *list);
/* WLAN interface wlanN: 1, or 0 when a command could not be added. ext may
 * be NULL. */
int wtp_config_interface(wtp_cmdlist_t *list, int n, void *vss_profile, void *ext, void *wlanif,
                         void *wlanif_profile);
/* Its security: 1; 0 when the security failed ("akm none" written) or a
 * command could not be added. */
int wtp_config_security(wtp_cmdlist_t *list, int n, void *vss_profile, void *ext, void *wlanif,
                        void *wlanif_profile);
/* Its disabled rates: 1 or 0. */
int wtp_config_rates(wtp_cmdlist_t *list, int n, int vss_index, void *wlanif_profile);

/* Helpers shared by the translation's two modules. */
/* The shadow tables the translation reads (plain number + 153). */
enum {
    WTP_TBL_SEC_PROFILE = 247, /* wlcSecProfileTable */
    WTP_TBL_RADIUS_PROFILE = 249, /* wlcRadiusSrvProfileTable */
    WTP_TBL_LOCAL_SERVICES = 255, /* wlcLocalServicesProfileTable */
    WTP_TBL_WLANIF = 256, /* wlcWlanIfTable */
    WTP_TBL_WLANIF_PROFILE = 257, /* wlcWlanIfProfileTable */
    WTP_TBL_VSS = 259, /* wlcVSSTable */
    WTP_TBL_VSS_PROFILE = 260, /* wlcVSSProfileTable */
    WTP_TBL_ACL_PROFILE = 261, /* wlcACLProfileTable */
    WTP_TBL_WLAN_HW = 263, /* wlcWlanHWTable */
    WTP_TBL_VSS_AUTH = 270, /* wlcVSSAuthProfileTable */
    WTP_TBL_RATE_CONTROL = 280, /* wlcRateControlTable */
    WTP_TBL_VSS_EXT = 281, /* wlcVSSProfileExtTable */
};
/* An integer column (def when unreadable). */
int64_t wtp_config_int(void *row, const char *column, int64_t def);
/* Whether bit (0 = lowest bit of the first byte) of a bits column is set. */
int wtp_config_bit(void *row, const char *column, int bit);
/* Logs text (error for level 3, info for level 2) and sends it to the
 * controller as a WTP information message of that level. */
void wtp_config_report(int level, const char *fmt, ...) __attribute__((format(printf, 2, 3)));
/* Reads a text column that becomes one word of a command into buf (size
 * bytes): its length; -1 unreadable, -2 refused for control characters
 * (both logged, the refusal reported). */
int wtp_config_read_text(void *row, const char *column, char *buf, int size);
/* Adds the command formatted from fmt followed by word as one quoted word:
 * 1 or 0. */
int wtp_config_add_word(wtp_cmdlist_t *list, const char *word, const char *fmt, ...)
    __attribute__((format(printf, 3, 4)));

/* ---- statistics (capwap_wtp_stats, capwap_stats_station,
 *      capwap_stats_neighbor) --------------------------------------------- */

/* The monitoring tree's nodes (ostrel.h). */
struct cnode;

/* Copies the monitoring tree into the device, radio, interface, station
 * and neighbour statistics rows and queues them for the controller.
 * Skipped while the configuration thread has a task waiting and outside
 * the states configure to run of wlcWTPInfoState. */
void wtp_stats_sync(capwap_wtp_t *wtp);
/* One radio: its wlcWlanIfTable row (held by the caller, released without
 * events), that row's number and its node "wifi<N>". A changed channel
 * is written back into the row and the row queued with ack. */
int wtp_stats_radio(capwap_wtp_t *wtp, void *wlanif_row, int rowno, struct cnode *radio);
/* One WLAN interface: its wlcVSSTable row and its node "wlan<N>". */
int wtp_stats_interface(capwap_wtp_t *wtp, void *vss_row, struct cnode *iface);
/* One station of a VSS: a node without row adds the row (filled on the
 * next synchronisation), a row without node tells the controller that the
 * station left (the caller deletes the row), both update the row. */
int wtp_stats_station(capwap_wtp_t *wtp, void *vss_row, struct cnode *station, void *row,
                      int rowno);
/* One neighbour of the relation's radio, with the same three cases. */
int stats_neighbor(capwap_wtp_t *wtp, zemorel_t *rel, struct cnode *neighbor, void *row,
                   int rowno);
/* The monitor's notice that a station joined (del 0) or left (del 1) an
 * interface; "wlan<N+16>" stands for the open companion of "wlan<N>". */
int wtp_station_notice(capwap_wtp_t *wtp, const char *ifname, const char *mac, int del);

#ifdef __cplusplus
}
#endif

#endif
