/*
 * capwap_util.cc - the daemon's clock, its generic timeout queue, the typed
 * WTP timers, capwap_log and the dispatch of events to the state machine.
 */
#include "capwap.h"

#include <ctype.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <syslog.h>
#include <time.h>

#include "kiln.h"
#include "mbflookup.h"
#include "mibdrv.h"

// The do/while wrapper makes the macro a single statement, so it can stand in an if/else without
// braces. The text goes to stderr and to syslog, since a daemon's stderr may go nowhere, and then
// the process aborts.
#define CAPWAP_ASSERT(cond, func)                                                         \
    do {                                                                                  \
        if (!(cond)) {                                                                    \
            fprintf(stderr, "Assertion failed! %s:%s %s:%d\n", #cond, func,               \
                    "wlan/controller/capwap_util", __LINE__);                             \
            syslog(LOG_CRIT, "Assertion failed! %s:%s %s:%d\n", #cond, func,              \
                   "wlan/controller/capwap_util", __LINE__);                              \
            abort();                                                                      \
        }                                                                                 \
    } while (0)

/* ---- lists ---------------------------------------------------------------- */

extern "C" void capwap_list_init(capwap_list_t *l)
{
    // max records the highest count the list has reached; removing entries doesn't lower it.
    l->head = l->tail = nullptr;
    l->count = l->max = 0;
}

// Puts e in front of pos, and a null pos means the end of the list. That lets timer_insert pass on
// the result of a search that ran off the end.
extern "C" void capwap_list_insert_before(capwap_list_t *l, capwap_link_t *pos,
                                          capwap_link_t *e)
{
    if (!pos) {
        capwap_list_append(l, e);
        return;
    }
    // e takes over pos->prev before that pointer is overwritten below; in the other order the link
    // to the predecessor would be lost.
    e->next = pos;
    e->prev = pos->prev;
    if (pos->prev)
        pos->prev->next = e;
    else
        l->head = e;
    pos->prev = e;
    if (++l->count > l->max)
        l->max = l->count;
}

extern "C" void capwap_list_append(capwap_list_t *l, capwap_link_t *e)
{
    e->next = nullptr;
    e->prev = l->tail;
    if (l->tail)
        l->tail->next = e;
    else
        l->head = e;
    l->tail = e;
    if (++l->count > l->max)
        l->max = l->count;
}

// Searches the list first, so an entry that isn't on it gives -1 and changes nothing. The entry is
// only unlinked; freeing it stays with the caller.
extern "C" int capwap_list_unlink(capwap_list_t *l, capwap_link_t *e)
{
    capwap_link_t *c = l->head;
    while (c && c != e)
        c = c->next;
    if (!c)
        return -1;
    if (e->prev)
        e->prev->next = e->next;
    else
        l->head = e->next;
    if (e->next)
        e->next->prev = e->prev;
    else
        l->tail = e->prev;
    // With its links cleared the entry can't lead a walk any further, so a loop that unlinks must
    // fetch the next entry beforehand, as capwap_timer_clear does.
    e->next = e->prev = nullptr;
    l->count--;
    return 0;
}

/* ---- addresses ------------------------------------------------------------ */

extern "C" const char *capwap_addr_str(const capwap_addr_t *a)
{
    // Results are laid one after another in a shared area, so several addresses can appear in one
    // log call. A result is good only until the area wraps round and is written again, so copy it
    // to keep it.
    static char area[256];
    static int pos;
    if (pos > 224)
        pos = 0;
    char *out = area + pos;
    // Reads the address bytes in memory order, so ip must be stored in network byte order to print
    // correctly.
    const uint8_t *b = reinterpret_cast<const uint8_t *>(&a->ip);
    int n;
    if (a->port)
        n = snprintf(out, 32, "%d.%d.%d.%d:%d", b[0], b[1], b[2], b[3], a->port);
    else
        n = snprintf(out, 32, "%d.%d.%d.%d", b[0], b[1], b[2], b[3]);
    pos += (n > 0 ? n : 0) + 1;
    return out;
}

// Looser than mac_parse in the statistics helpers: groups of a single digit pass, as in
// 0:1:2:3:4:5. On failure some bytes of mac may already have been overwritten.
extern "C" int capwap_parse_mac(const char *text, uint8_t mac[6])
{
    int used = 0;
    // %n stores how many characters were consumed, and text[used] then shows whether something
    // follows the sixth group. It is looked at only after all six groups matched, because used
    // isn't set before that.
    if (sscanf(text, "%hhx:%hhx:%hhx:%hhx:%hhx:%hhx%n", &mac[0], &mac[1], &mac[2], &mac[3],
               &mac[4], &mac[5], &used) != 6 ||
        text[used] != '\0')
        return -1;
    return 0;
}

/* ---- clock and the timeout queue ------------------------------------------ */

extern "C" uint32_t capwap_uptime_in_millis(void)
{
    /* The platform's uptime clock (monotonic milliseconds). */
    return static_cast<uint32_t>(getlbolt());
}

// The signed difference orders two clock readings even across the 32-bit wrap: a = 5 and b =
// 4294967290 give 11, so a is later. This holds only while the two are less than 2^31 ms apart.
static int32_t clock_diff(uint32_t a, uint32_t b)
{
    return static_cast<int32_t>(a - b);
}

// A later expiry compares as smaller, so the order is latest first and the next timeout due sits
// at the tail, where capwap_timeout_run takes it. Turning the sign round would make that loop wait
// for the wrong entry.
static int timeout_cmp(const void *a, const void *b)
{
    const auto *ta = static_cast<const capwap_timeout_t *>(a);
    const auto *tb = static_cast<const capwap_timeout_t *>(b);
    int32_t d = clock_diff(tb->expire, ta->expire);
    if (d == 0)
        return 0;
    return d < 0 ? -1 : 1;
}

// The queue is set up on first use, so timeouts can be started without a separate initialization
// call.
static dll_list2_t *timeout_queue()
{
    static dll_list2_t queue;
    static bool made;
    if (!made) {
        dll_init2(&queue, timeout_cmp, offsetof(capwap_timeout_t, link));
        made = true;
    }
    return &queue;
}

// Must run before the first start, because start and cancel both rely on expire. Don't call it on
// a running timeout: with expire at 0 a later cancel would do nothing and leave the entry in the
// queue.
extern "C" void capwap_timeout_init(capwap_timeout_t *t, void (*cb)(void *), void *data)
{
    t->cb = cb;
    t->data = data;
    t->expire = 0;
}

// Starting a running timeout aborts the process, since the same node would be queued twice. Use
// capwap_timeout_restart where it may be running. The caller owns t and must keep it alive until
// it fires or is cancelled.
extern "C" void capwap_timeout_start(capwap_timeout_t *t, uint32_t ms)
{
    if (t->expire != 0)
        fprintf(stderr, "Timeout already running!\n");
    CAPWAP_ASSERT(t->expire == 0, "capwap_timeout_start");
    t->expire = capwap_uptime_in_millis() + ms;
    /* 0 marks a stopped timeout; a running one never holds it. */
    if (t->expire == 0)
        t->expire = 1;
    // expire has to be final before this call, because the queue is sorted by it.
    dll__add2(timeout_queue(), t);
}

// Returns 1 if the timeout was running and 0 if there was nothing to cancel, so it may be called
// in either case.
extern "C" int capwap_timeout_cancel(capwap_timeout_t *t)
{
    if (t->expire == 0)
        return 0;
    dll_remove_node2(timeout_queue(), t);
    t->expire = 0;
    return 1;
}

extern "C" void capwap_timeout_restart(capwap_timeout_t *t, uint32_t ms)
{
    capwap_timeout_cancel(t);
    capwap_timeout_start(t, ms);
}

extern "C" int capwap_timeout_running(const capwap_timeout_t *t)
{
    return t->expire != 0;
}

// Fires everything that is due and returns the milliseconds until the next timeout, or UINT32_MAX
// when the queue is empty. The caller can use the result as its longest wait.
extern "C" uint32_t capwap_timeout_run(void)
{
    dll_list2_t *q = timeout_queue();
    // The clock is read once for the whole run. A callback that restarts its own timeout with a
    // positive delay therefore lands after now and isn't called again in this run.
    uint32_t now = capwap_uptime_in_millis();
    for (;;) {
        auto *t = static_cast<capwap_timeout_t *>(dll_last2(q));
        if (!t)
            return UINT32_MAX;
        int32_t left = clock_diff(t->expire, now);
        if (left > 0)
            return static_cast<uint32_t>(left);
        // The timeout is taken off the queue and marked stopped before its callback runs, so the
        // callback may start it again without tripping the assertion. t isn't touched after the
        // callback, which may also free the memory around it.
        dll_remove_node2(q, t);
        t->expire = 0;
        if (t->cb)
            t->cb(t->data);
    }
}

/* ---- names ---------------------------------------------------------------- */

static const char *const state_names[] = {
    "START", "IDLE", "DISCOVERY", "AUTHORIZE", "SULKING", "JOIN", "CONFIGURE",
    "IMAGE DATA", "DATA CHECK", "RUN", "RESET", "KORVAN CONFIGURE", "LOSTAC",
};

// Indexed by event number, so the order must follow the CAPWAP_EVT_ constants. An entry put in the
// wrong place mislabels every event after it in the log; a number past the end reads "UNKNOWN".
static const char *const event_names[] = {
    "CAPWAP_EVT_DISC_REQ", "CAPWAP_EVT_ADMIN_ENABLED", "CAPWAP_EVT_ADMIN_DISABLED",
    "CAPWAP_EVT_WAIT_JOIN_TIMER", "CAPWAP_EVT_JOIN_REQ", "CAPWAP_EVT_IMAGE_DATA_REQ",
    "CAPWAP_EVT_READY_CONFIG", "CAPWAP_EVT_ECHO_REQ", "CAPWAP_EVT_IMAGE_DATA_RSP",
    "CAPWAP_EVT_CONFIG_STAT_REQ", "CAPWAP_EVT_KORVAN_CONF_RSP", "CAPWAP_EVT_CHG_EVT_REQ",
    "CAPWAP_EVT_CHG_STATE_PEND_TIMER", "CAPWAP_EVT_WTP_RST", "CAPWAP_EVT_RESET_RSP",
    "CAPWAP_EVT_MAX_RETRANS", "CAPWAP_EVT_START_DISCOVERY", "CAPWAP_EVT_MAX_DISC_INTVL",
    "CAPWAP_EVT_SILENT_INTVL", "CAPWAP_EVT_DISC_RSP", "CAPWAP_EVT_KORVAN_INIT_RCV",
    "CAPWAP_EVT_JOIN_RSP", "CAPWAP_EVT_ECHO_INTVL", "CAPWAP_EVT_RETRANS_TIMER",
    "CAPWAP_EVT_CONFIG_STAT_RSP", "CAPWAP_EVT_KORVAN_CONF_REQ", "CAPWAP_EVT_CHG_EVT_RSP",
    "CAPWAP_EVT_RESET_REQ", "CAPWAP_EVT_KORVAN_CONF_TIMER", "CAPWAP_EVT_ECHO_RSP",
    "CAPWAP_EVT_IMAGE_DATA_TIMER", "CAPWAP_EVT_MIB_CONF_FINISHED", "CAPWAP_EVT_MIB_CHG",
    "CAPWAP_EVT_ENCRYPTION_CHG", "CAPWAP_EVT_STAT_TIMER", "CAPWAP_EVT_KORVAN_STAT_UPD_REQ",
    "CAPWAP_EVT_SUCCESSIVE_INIT", "CAPWAP_EVT_CHANNEL_TIMER", "CAPWAP_EVT_CLIENTSCAN_TIMER",
    "CAPWAP_EVT_LOSTACLIFE_TIMER", "CAPWAP_EVT_WTP_TIMEOUT", "CAPWAP_EVT_LOST_ACADDRESS",
    "CAPWAP_EVT_CLIENTSCAN_START_TIMER", "CAPWAP_EVT_DATA_CHK_TIMER",
    "CAPWAP_EVT_ZEMO_SYNC_TIMER",
};

static const char *const timer_names[] = {
    nullptr, "CHG_STATE_PEND_TIMER", "DATA_CHAN_KEEPALIVE", "DATA_CHAN_DEAD_INTVL",
    "DATA_CHK_TIMER", "DISC_INTVL", "DTLS_SESS_DEL", "ECHO_INTVL", "IDLE_TOUT",
    "IMAGE_DATA_START_TIMER", "MAX_DISC_INTVL", "REPORT_INTVL", "RETRANS_INTVL",
    "SILENT_INTVL", "STATISTICS_TIMER", "WAIT_DTLS", "WAIT_JOIN_TIMER", "KORVAN_CONFIG_TIMER",
    "CHANNEL_TIMER", "CLIENTSCAN_TIMER", "LOSTACLIFE_TIMER", "CLIENTSCAN_START_TIMER",
    "ZEMO_SYNC_TIMER",
};

// Indexed by message element type. The null entries keep the later names at their right index, and
// name_in turns them into "UNKNOWN".
static const char *const elem_names[CAPWAP_NO_MSG_ELEMS] = {
    nullptr, "CAPWAP_AC_DESC", "CAPWAP_AC_IPV4_LIST", "CAPWAP_AC_IPV6_LIST", "CAPWAP_AC_NAME",
    "CAPWAP_AC_NAME_WITH_PRIO", "CAPWAP_AC_TIMESTAMP", "CAPWAP_ADD_MAC_ACL", "CAPWAP_ADD_STA",
    nullptr, "CAPWAP_CTL_IPV4_ADDR", "CAPWAP_CTL_IPV6_ADDR", "CAPWAP_TIMERS",
    "CAPWAP_DATA_TRANS_DATA", "CAPWAP_DATA_TRANS_MODE", "CAPWAP_DECRYPT_ERR_REP",
    "CAPWAP_DECRYPT_ERR_REP_PERIOD", "CAPWAP_DEL_MAC_ACL", "CAPWAP_DEL_STA", nullptr,
    "CAPWAP_DISC_TYPE", "CAPWAP_DUPL_IPV4_ADDR", "CAPWAP_DUPL_IPV6_ADDR", "CAPWAP_IDLE_TIMEOUT",
    "CAPWAP_IMAGE_DATA", "CAPWAP_IMAGE_ID", "CAPWAP_IMAGE_INFO", "CAPWAP_INIT_DNLD",
    "CAPWAP_LOCATION_DATA", "CAPWAP_MAX_MSG_LEN", "CAPWAP_LOC_IPV4_ADDR",
    "CAPWAP_RADIO_ADMIN_STATE", "CAPWAP_RADIO_OPER_STATE", "CAPWAP_RES_CODE",
    "CAPWAP_RET_MSG_ELEM", "CAPWAP_SESSION_ID", "CAPWAP_STATISTICS_TIMER_ELEM",
    "CAPWAP_VENDOR_SPEC_PAYLOAD", "CAPWAP_WTP_BOARD_DATA", "CAPWAP_WTP_DESC",
    "CAPWAP_WTP_FALLBACK", "CAPWAP_WTP_FRAME_TUNNEL_MODE", nullptr, nullptr,
    "CAPWAP_WTP_MAC_TYPE", "CAPWAP_WTP_NAME", nullptr, "CAPWAP_RADIO_STATISTICS",
    "CAPWAP_REBOOT_STATISTICS", "CAPWAP_WTP_STAT_IP_INFO", "CAPWAP_LOC_IPV6_ADDR",
    "CAPWAP_TRANSP_PROT", "CAPWAP_MTU_DISC_PADDING", "CAPWAP_ECN_SUPPORT", nullptr,
};

// N is deduced from the table itself, so the bounds check follows when names are added. Negative
// numbers, numbers past the end and null entries all give "UNKNOWN", so the result can always be
// printed with %s.
template <size_t N>
static const char *name_in(const char *const (&table)[N], int i)
{
    if (i < 0 || static_cast<size_t>(i) >= N || !table[i])
        return "UNKNOWN";
    return table[i];
}

extern "C" const char *capwap_state_name(int state)
{
    return name_in(state_names, state);
}

extern "C" const char *capwap_event_name(int event)
{
    return name_in(event_names, event);
}

extern "C" const char *capwap_timer_name(int type)
{
    return name_in(timer_names, type);
}

extern "C" const char *capwap_elem_name(int type)
{
    return name_in(elem_names, type);
}

/* ---- logging ---------------------------------------------------------------- */

static void (*log_hook)(int, const char *);

extern "C" void capwap_log_set_hook_ForTest(void (*hook)(int, const char *))
{
    log_hook = hook;
}

// Turns the daemon's own levels into syslog priorities. 3 and 4 already equal LOG_ERR and
// LOG_WARNING, 2 becomes LOG_INFO, and 0, 1 and 5 all become LOG_DEBUG. Any other level gives -1
// and its lines are dropped.
static int map_level(int level)
{
    switch (level) {
    case 2:
        return LOG_INFO;
    case 3:
    case 4:
        return level;
    case 0:
    case 1:
    case 5:
        return LOG_DEBUG;
    default:
        return -1;
    }
}

/* The priority a line of level is written at, or -1 when the WTP's level
 * leaves it out. */
static int log_priority(int level, capwap_wtp_t *wtp)
{
    // Larger priorities are less urgent, so a line passes when log_level is at least its priority:
    // log_level 6 lets errors, warnings and info through but not debug, which is 7. Without a WTP
    // the global one decides, and if there is none either the line is dropped.
    int prio = map_level(level);
    if (!wtp && cglob)
        wtp = cglob->wtp;
    /* The configuration thread logs too: the level is read atomically. */
    if (prio < 0 || !wtp || __atomic_load_n(&wtp->log_level, __ATOMIC_RELAXED) < prio)
        return -1;
    return prio;
}

static void log_text(int level, capwap_wtp_t *wtp, const char *text)
{
    int prio = log_priority(level, wtp);
    if (prio < 0)
        return;
    // A hook replaces syslog entirely and gets the mapped priority, not the caller's level. The
    // "%s" keeps percent signs in the finished text from being read as a format.
    if (log_hook)
        log_hook(prio, text);
    else
        syslog(prio, "%s", text);
}

// Lets a caller skip costly preparation of a line that capwap_log would leave out; both use the
// same test.
extern "C" int capwap_log_enabled(int level, capwap_wtp_t *wtp)
{
    return log_priority(level, wtp) >= 0;
}

extern "C" void capwap_log(int level, capwap_wtp_t *wtp, const char *fmt, ...)
{
    /* Lines left out are not formatted either: the debug lines of every
     * datagram would cost more than its handling. */
    if (log_priority(level, wtp) < 0)
        return;
    // Lines longer than 255 characters are cut by vsnprintf.
    char buf[256];
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(buf, sizeof(buf), fmt, ap);
    va_end(ap);
    log_text(level, wtp, buf);
}

extern "C" void capwap_log_reset(int level, capwap_wtp_t *wtp, const char *fmt, ...)
{
    char buf[512];
    char when[64];
    time_t now = time(nullptr);
    struct tm tm;
    localtime_r(&now, &tm);
    strftime(when, sizeof(when), "%Y-%m-%d %T", &tm);
    // With a four-digit year the prefix is 34 characters long, and the caller's message is
    // formatted directly behind it.
    int n = snprintf(buf, sizeof(buf), "WTP-RESET (%s) - ", when);
    va_list ap;
    va_start(ap, fmt);
    int m = vsnprintf(buf + n, sizeof(buf) - static_cast<size_t>(n), fmt, ap);
    va_end(ap);
    if (m >= static_cast<int>(sizeof(buf)) - n)
        memcpy(buf + sizeof(buf) - 4, "...", 4);
    capwap_log(level, wtp, "%s", buf);
}

// Says whether a column's value must stay out of the log, judged by its name: a string column
// whose name contains one of the words below, in any case. Numbers never count as secret, and a
// column whose name can't be found counts as not secret.
extern "C" int capwap_column_secret(const struct mbf_leaf *column)
{
    if (!column || column->bitlen != MBF_BITLEN_STRING)
        return 0;
    const char *name = nullptr, *prefix = nullptr;
    int nlen = 0, plen = 0;
    if (mbf_getname(&column->head, &name, &nlen, &prefix, &plen) != 0 || !name)
        return 0;
    static const char *const words[] = {"key", "secret", "community", "passw", "psk"};
    for (const char *w : words) {
        size_t wl = strlen(w);
        // The name is compared by its length and need not end in a zero byte. For a name of 5
        // characters and "key", i runs from 0 to 2, so "MyKey" matches at 2.
        for (int i = 0; i + static_cast<int>(wl) <= nlen; i++)
            if (strncasecmp(name + i, w, wl) == 0)
                return 1;
    }
    return 0;
}

// Makes text fit to log: printable ASCII is copied and every other byte becomes an escape such as
// \x0a for a newline, so a value can't break a log line in two. The output always fits in size and
// is cut at the end if needed.
extern "C" const char *capwap_log_safe(const struct mbf_leaf *column, const char *text,
                                       int length, char *out, int size)
{
    // With no room even for the terminator, out isn't touched and a constant empty string is
    // returned, so use the return value and not out.
    if (size <= 0)
        return "";
    // Checked before the text is looked at, so nothing of a secret, not even its length, reaches
    // the output.
    if (capwap_column_secret(column)) {
        snprintf(out, static_cast<size_t>(size), "<hidden>");
        return out;
    }
    int o = 0;
    for (int i = 0; text && i < length; i++) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        if (c >= 32 && c < 127) {
            if (o + 1 >= size)
                break;
            out[o++] = static_cast<char>(c);
        } else {
            // An escape needs four characters plus the terminator: with size 5 exactly one fits.
            // Stopping here keeps an escape from being cut in half.
            if (o + 4 >= size)
                break;
            // The limit of 5 includes the terminator snprintf writes; o moves on by 4 only, so the
            // next character overwrites it.
            snprintf(out + o, 5, "\\x%02x", c);
            o += 4;
        }
    }
    out[o] = '\0';
    return out;
}

/* ---- typed timers ------------------------------------------------------------ */

static const int8_t timer_events[__CAPWAP_TIMER_MAX] = {
    -1, CAPWAP_EVT_CHG_STATE_PEND_TIMER, -1, -1, CAPWAP_EVT_DATA_CHK_TIMER, -1, -1,
    CAPWAP_EVT_ECHO_INTVL, -1, -1, CAPWAP_EVT_MAX_DISC_INTVL, -1, CAPWAP_EVT_RETRANS_TIMER,
    CAPWAP_EVT_SILENT_INTVL, CAPWAP_EVT_STAT_TIMER, -1, CAPWAP_EVT_WAIT_JOIN_TIMER,
    CAPWAP_EVT_KORVAN_CONF_TIMER, CAPWAP_EVT_CHANNEL_TIMER, CAPWAP_EVT_CLIENTSCAN_TIMER,
    CAPWAP_EVT_LOSTACLIFE_TIMER, CAPWAP_EVT_CLIENTSCAN_START_TIMER,
    CAPWAP_EVT_ZEMO_SYNC_TIMER,
};

/* A delay that does not fit the clock's signed comparison would expire at
 * once; the longest delay is therefore about 24.8 days. */
static const int64_t MAX_DELAY_MS = INT32_MAX;

static int64_t seconds(int64_t s)
{
    return s * 1000;
}

/* The columns that set the timers, resolved once: a timer starts for
 * nearly every datagram. */
struct timer_columns {
    const capwap_column_t *data_check, *echo, *retransmit, *statistics, *korvan_config,
        *lost_ac_life;
};

static const timer_columns &timer_column()
{
    // Filled on the first call and unchanged after that. The members are set by position, so this
    // order must match the declaration in timer_columns.
    static const timer_columns columns = {
        capwap_column("capwapBaseAcDataCheckTimer"), capwap_column("capwapBaseAcEchoInterval"),
        capwap_column("capwapBaseAcRetransmitInterval"), capwap_column("wlcACStatisticsTimer"),
        capwap_column("wlcACKorvanConfigTimer"), capwap_column("wlcACLostACLifetime"),
    };
    return columns;
}

/* The duration of a timer type in milliseconds, or -1 for a type that
 * cannot be started. */
static int64_t timer_duration(capwap_wtp_t *wtp, int type)
{
    // Without a WTP or its wtpw the types that read their time from it give -1; the others still
    // work from the configuration or a constant.
    capwap_wtpw_t *w = wtp ? wtp->wtpw : nullptr;
    const timer_columns &c = timer_column();
    switch (type) {
    // The time grows with the number of rows in the table: three rows at the default of 30 seconds
    // give 90 seconds. An empty table counts as one row, otherwise the timer would expire at once.
    case DATA_CHK_TIMER: {
        int rows = mib_rowcount(103 + MIB_SHADOW_OFFSET);
        if (rows < 1)
            rows = 1;
        return rows * seconds(capwap_base_value(c.data_check, 30));
    }
    case ECHO_INTVL:
        return seconds(capwap_base_value(c.echo, 10));
    case IMAGE_DATA_START_TIMER:
        return w ? seconds(w->image_data_start_timer) : -1;
    // Adds 0 to 2 random seconds, so an interval of 20 becomes 20, 21 or 22 seconds and devices
    // started together don't stay in step.
    case MAX_DISC_INTVL: {
        if (!w)
            return -1;
        uint8_t r = 0;
        get_random_bytes(&r, 1);
        return seconds(w->max_discovery_interval + r % 3);
    }
    case REPORT_INTVL:
        return w ? seconds(w->report_interval) : -1;
    case RETRANS_INTVL:
        return seconds(capwap_base_value(c.retransmit, 3));
    case SILENT_INTVL:
        return w ? seconds(w->silent_interval) : -1;
    case STATISTICS_TIMER:
        return seconds(capwap_ac_value(c.statistics, 30));
    case KORVAN_CONFIG_TIMER:
        return seconds(capwap_ac_value(c.korvan_config, 10));
    case CLIENTSCAN_TIMER:
        return 60000;
    // The default is 0, so without a configured lifetime the timer is due as soon as the clock has
    // moved on.
    case LOSTACLIFE_TIMER:
        return seconds(capwap_ac_value(c.lost_ac_life, 0));
    case CLIENTSCAN_START_TIMER:
        return 5000;
    case ZEMO_SYNC_TIMER:
        return 2000;
    // Types without a case have no duration, and capwap_timer_start and capwap_timer_restart fail
    // for them.
    default:
        return -1;
    }
}

// For MAX_DISC_INTVL each call draws a new random part, so the result may differ from what a
// running timer was given.
extern "C" int64_t capwap_timer_duration(capwap_wtp_t *wtp, int type)
{
    return timer_duration(wtp, type);
}

// Computes the expiry from the timer's wtp and type, which must be set beforehand. On failure
// expire keeps its old value. Unlike in capwap_timeout_t, an expire of 0 has no special meaning
// here, because being on the list is what marks a timer as running.
static int set_expiry(capwap_timer_t *t)
{
    int64_t ms = timer_duration(t->wtp, t->type);
    if (ms < 0) {
        capwap_log(CAPWAP_LOG_ERR, t->wtp, "can't set timer value for type %d", t->type);
        return -1;
    }
    if (ms > MAX_DELAY_MS)
        ms = MAX_DELAY_MS;
    t->expire = capwap_uptime_in_millis() + static_cast<uint32_t>(ms);
    return 0;
}

// Keeps the list sorted with the soonest expiry at the head, which capwap_timer_expire relies on
// to stop at the first timer not yet due. A timer goes in front of others with the same expiry.
// The cast from link to timer needs link to be the first member.
static void timer_insert(capwap_timer_t *t)
{
    capwap_list_t *l = &cglob->timerlist;
    capwap_link_t *pos = l->head;
    while (pos && clock_diff(reinterpret_cast<capwap_timer_t *>(pos)->expire, t->expire) < 0)
        pos = pos->next;
    capwap_list_insert_before(l, pos, &t->link);
}

// Timers are told apart by WTP, type and index. The index is stored in eight bits and compared
// that way, so 256 finds the timer with index 0.
static capwap_timer_t *timer_find(capwap_wtp_t *wtp, int type, int index)
{
    for (capwap_link_t *l = cglob->timerlist.head; l; l = l->next) {
        auto *t = reinterpret_cast<capwap_timer_t *>(l);
        if (t->wtp == wtp && t->type == type && t->index == static_cast<uint8_t>(index))
            return t;
    }
    return nullptr;
}

extern "C" int capwap_timer_start(capwap_wtp_t *wtp, int type, int index)
{
    /* One timer per type and index: a second one would fire its event
     * twice (for retransmissions, for a request that has none left). */
    if (timer_find(wtp, type, index)) {
        capwap_log(CAPWAP_LOG_ERR, wtp, "%s already there!", capwap_timer_name(type));
        return -1;
    }
    // The expiry is worked out on a local copy first, so a type without a duration fails before
    // memory is allocated.
    capwap_timer_t probe{};
    probe.type = static_cast<uint8_t>(type);
    probe.wtp = wtp;
    if (set_expiry(&probe) != 0)
        return -1;
    auto *t = static_cast<capwap_timer_t *>(calloc(1, sizeof(capwap_timer_t)));
    if (!t) {
        capwap_log(CAPWAP_LOG_ERR, wtp, "NO mem!");
        return -1;
    }
    *t = probe;
    t->index = static_cast<uint8_t>(index);
    timer_insert(t);
    capwap_log(CAPWAP_LOG_DEBUG, wtp, "inserting %s (%d)", capwap_timer_name(type), index);
    return 0;
}

// Returns -1 when no such timer runs, which callers may ignore if they only want it gone.
extern "C" int capwap_timer_stop(capwap_wtp_t *wtp, int type, int index)
{
    capwap_timer_t *t = timer_find(wtp, type, index);
    if (!t)
        return -1;
    capwap_list_unlink(&cglob->timerlist, &t->link);
    capwap_log(CAPWAP_LOG_DEBUG, wtp, "removing %s (%d)", capwap_timer_name(type), index);
    free(t);
    return 0;
}

extern "C" int capwap_timer_restart(capwap_wtp_t *wtp, int type, int index)
{
    capwap_timer_t *t = timer_find(wtp, type, index);
    if (!t)
        return -1;
    // The timer has to leave the list before its expiry changes, since the list is sorted by it;
    // timer_insert then finds the new place.
    capwap_list_unlink(&cglob->timerlist, &t->link);
    // The timer is already off the list here, so on failure it is freed and no longer runs. The -1
    // thus means either that there was no timer or that it is gone now.
    if (set_expiry(t) != 0) {
        free(t);
        return -1;
    }
    timer_insert(t);
    capwap_log(CAPWAP_LOG_DEBUG, wtp, "Restarting %s (%d)", capwap_timer_name(type), index);
    return 0;
}

// For callers that don't know whether the timer runs. It also tries a fresh start after a failed
// restart, which can't hit the duplicate check because the old timer is no longer listed.
extern "C" int capwap_timer_restart_or_start(capwap_wtp_t *wtp, int type, int index)
{
    if (capwap_timer_restart(wtp, type, index) == 0)
        return 0;
    return capwap_timer_start(wtp, type, index);
}

extern "C" int capwap_timer_running(capwap_wtp_t *wtp, int type, int index)
{
    return timer_find(wtp, type, index) != nullptr;
}

// Drops the WTP's timers without firing their events. CHANNEL_TIMER is spared and keeps its
// pointer to wtp, so it must be stopped separately before wtp is freed.
extern "C" void capwap_timer_clear(capwap_wtp_t *wtp)
{
    capwap_link_t *l = cglob->timerlist.head;
    while (l) {
        // Fetched first because unlinking clears l->next and the entry may then be freed.
        capwap_link_t *next = l->next;
        auto *t = reinterpret_cast<capwap_timer_t *>(l);
        if (t->wtp == wtp && t->type != CHANNEL_TIMER) {
            capwap_list_unlink(&cglob->timerlist, l);
            capwap_log(CAPWAP_LOG_DEBUG, wtp, "removing %s", capwap_timer_name(t->type));
            free(t);
        }
        l = next;
    }
}

// Turns each timer that has run out into its event for the state machine, soonest first. Handlers
// run inside this loop and may start, stop or clear timers.
extern "C" void capwap_timer_expire(void)
{
    uint32_t now = capwap_uptime_in_millis();
    for (;;) {
        // The head is read anew on each pass, because the handler of the last event may have
        // changed the list.
        auto *t = reinterpret_cast<capwap_timer_t *>(cglob->timerlist.head);
        // A timer due exactly at now still waits until the clock has passed it. A handler that
        // starts a timer with no delay therefore can't keep this loop going.
        if (!t || clock_diff(t->expire, now) >= 0)
            return;
        // The fields are copied out because the timer is freed before its event is dispatched.
        // With it gone, the handler can start the same type and index again without being refused
        // as a duplicate.
        capwap_wtp_t *wtp = t->wtp;
        int type = t->type, index = t->index;
        capwap_log(CAPWAP_LOG_DEBUG, wtp, "timeout %s (%d)", capwap_timer_name(type), index);
        capwap_list_unlink(&cglob->timerlist, &t->link);
        free(t);
        int event = type < __CAPWAP_TIMER_MAX ? timer_events[type] : -1;
        if (event < 0)
            capwap_log(CAPWAP_LOG_ERR, wtp, "No event for %s available",
                       capwap_timer_name(type));
        else
            capwap_dispatch_event(wtp, event, nullptr, index);
    }
}

// Checks the typed timers and then arms itself for another 1000 ms, so they fire with a grain of
// about a second. The rearming is needed because capwap_timeout_run stops a timeout before calling
// it.
extern "C" void capwap_timer_tick(void *data)
{
    auto *g = static_cast<capwap_glob_t *>(data);
    capwap_timer_expire();
    /* A signal may have ended the loop (and cancelled the tick) meanwhile;
     * the loop is over then and the tick stays off. */
    if (g->running && !capwap_timeout_running(&g->tick))
        capwap_timeout_start(&g->tick, 1000);
}

/* ---- dispatch ------------------------------------------------------------------- */

/* wlcWTPInfoState on entry into each state; 0 leaves it unchanged. */
static const uint8_t state_info[__CAPWAP_STATE_MAX] = {0, 1, 2, 3, 0, 4, 5, 0, 7, 8, 9, 6, 10};

// Hands an event to the WTP's state handler and carries out the state change it asks for. Returns
// 0 when the event was handled, with or without a change, and -1 when there is no handler or the
// event is illegal in this state.
extern "C" int capwap_dispatch_event(capwap_wtp_t *wtp, int event, const void *data, int arg)
{
    if (!wtp || !wtp->state_handler)
        return -1;
    // The handler answers with the next state, -1 to stay, or -2 for an event that doesn't belong
    // in the state. It runs before wtp->state changes, so it still sees the old state.
    int next = wtp->state_handler(wtp, event, data, arg);
    if (next == -1) {
        capwap_log(CAPWAP_LOG_DEBUG, wtp, "Event %s: No state change!", capwap_event_name(event));
        return 0;
    }
    if (next == -2) {
        capwap_log(CAPWAP_LOG_WARNING, wtp, "Illegal event %s in state %s",
                   capwap_event_name(event), capwap_state_name(wtp->state));
        return -1;
    }
    // Keeps other values from being stored as a state, which would then index state_info out of
    // bounds.
    if (next < 0 || next >= __CAPWAP_STATE_MAX)
        return 0;
    capwap_log(CAPWAP_LOG_DEBUG, wtp, "Event %s setting new state: from %s to %s",
               capwap_event_name(event), capwap_state_name(wtp->state), capwap_state_name(next));
    // A handler that returns the current state counts as a transition too: laststate then equals
    // state, and the connect time below is set again.
    wtp->laststate = wtp->state;
    wtp->state = next;
    if (wtp->mib_info) {
        // Every transition stores the uptime in seconds here, so the value tells when the current
        // state was entered.
        capwap_row_setint(wtp->mib_info, "wlcWTPInfoConnectTime",
                          capwap_uptime_in_millis() / 1000, 1, nullptr);
        // Entering IMAGE DATA from JOIN, for example, leaves the 4 written for JOIN in place.
        if (state_info[next])
            capwap_row_setint(wtp->mib_info, "wlcWTPInfoState", state_info[next], 1, nullptr);
        // Sent after both columns are set, so the trap goes out with the row already showing the
        // new state.
        mib_trap(wtp->mib_info, 1);
    }
    return 0;
}
