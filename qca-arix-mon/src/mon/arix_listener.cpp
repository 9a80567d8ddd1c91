/*
 * Runs a single-threaded event loop around select, with all state in the global arix_mon.
 * arix_listener_init must come first; callers then register sockets, timeouts and signals, and
 * arix_run repeats arix_run_pass until it returns 0 or -1. Sockets sit in three tables (read,
 * write, except), timeouts in a list sorted by deadline. A caught signal is only counted and
 * announced through a non-blocking pipe, and its registered handler runs later from the loop. The
 * first SIGINT or SIGTERM also arms a two-second alarm that ends the process unless the loop gets
 * round to handling it.
 */
#include "arix_listener.h"

#include <errno.h>
#include <fcntl.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/select.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <syslog.h>
#include <unistd.h>

#include "arix_log.h"

// Zero-initialised storage is not yet a usable state: the timeout list needs its head set up, and
// the wake-up descriptors mean "absent" at -1, not at 0. Both are done in arix_listener_init.
mon_loop_t arix_mon;

static const char guard_text[] =
    "could not process SIGINT or SIGTERM in two seconds. Looks like there\n"
    "is a bug that ends up in a busy loop that prevents clean shutdown.\n"
    "Killing program forcefully.\n";

/* Signal handlers read the signal table; every change to it happens with
 * all signals blocked so a handler never sees it half updated. */
static void block_signals(sigset_t *saved)
{
    // The full set covers the alarm as well, so the guard cannot fire inside a table change
    // either. The previous mask is handed back in saved, and each call needs its matching
    // restore_signals on every path out.
    sigset_t all;

    sigfillset(&all);
    sigprocmask(SIG_BLOCK, &all, saved);
}

static void restore_signals(const sigset_t *saved)
{
    sigprocmask(SIG_SETMASK, saved, NULL);
}

// An unknown type yields NULL, which registering reports as -1 and unregistering ignores.
static mon_sock_table_t *sock_table(int type)
{
    switch (type) {
    case ARIX_SOCK_READ:
        return &arix_mon.read_table;
    case ARIX_SOCK_WRITE:
        return &arix_mon.write_table;
    case ARIX_SOCK_EXCEPT:
        return &arix_mon.except_table;
    default:
        return NULL;
    }
}

/* ---- signal context ---------------------------------------------------- */

static size_t append_text(char *buf, size_t pos, size_t size, const char *text)
{
    // Cuts the text at size and writes no terminator; the returned position is where the next
    // piece goes. Together with append_number it replaces snprintf, which is not on the list of
    // functions allowed in a signal handler.
    while (*text && pos < size)
        buf[pos++] = *text++;
    return pos;
}

static size_t append_number(char *buf, size_t pos, size_t size, unsigned long value)
{
    char digits[24];
    size_t n = 0;

    // Digits come out lowest first and are then copied in reverse: 27 is stored as '7', '2' and
    // written as "27". The do loop runs once even for 0, so that gives "0" and not an empty
    // string. 24 places are enough for the 20 digits of a 64-bit value.
    do {
        digits[n++] = (char)('0' + value % 10);
        value /= 10;
    } while (value && n < sizeof(digits));
    while (n && pos < size)
        buf[pos++] = digits[--n];
    return pos;
}

static int send_to_syslog(const char *msg, size_t len)
{
    /* The daemon's syslog connection belongs to libc and cannot be used from
     * a signal handler; a fresh socket can.  It never blocks: a log daemon
     * that has stopped reading must not keep the guard from ending the
     * process. */
    static const int types[] = { SOCK_DGRAM, SOCK_STREAM };
    struct sockaddr_un addr;

    memset(&addr, 0, sizeof(addr));
    addr.sun_family = AF_UNIX;
    memcpy(addr.sun_path, "/dev/log", sizeof("/dev/log"));
    // Tries a datagram socket first, then a stream one, because connect fails when the type
    // differs from that of the listening socket. Only a message sent in full counts as success; a
    // partial send moves on to the next type.
    for (size_t i = 0; i < sizeof(types) / sizeof(types[0]); i++) {
        int fd = socket(AF_UNIX, types[i] | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        if (fd < 0)
            continue;
        if (connect(fd, (struct sockaddr *)&addr, sizeof(addr)) == 0 &&
            send(fd, msg, len, MSG_NOSIGNAL) == (ssize_t)len) {
            close(fd);
            return 0;
        }
        close(fd);
    }
    return -1;
}

// Runs when the alarm set by process_signal_handler expires before the loop has processed the
// signal. It builds a syslog record by hand, in the form "<27>name[pid]: text", where 27 is
// LOG_DAEMON (24) combined with LOG_ERR (3).
static void guard_alarm_handler(int sig)
{
    char msg[512];
    size_t pos = 0;

    (void)sig;
    if (global_log_level >= LOG_ERR) {
        pos = append_text(msg, pos, sizeof(msg), "<");
        pos = append_number(msg, pos, sizeof(msg), LOG_DAEMON | LOG_ERR);
        pos = append_text(msg, pos, sizeof(msg), ">");
        pos = append_text(msg, pos, sizeof(msg), program_invocation_short_name);
        pos = append_text(msg, pos, sizeof(msg), "[");
        pos = append_number(msg, pos, sizeof(msg), (unsigned long)getpid());
        pos = append_text(msg, pos, sizeof(msg), "]: ");
        pos = append_text(msg, pos, sizeof(msg), guard_text);
        /* A stream log socket needs the terminator as record separator. */
        if (pos < sizeof(msg))
            msg[pos++] = '\0';
        if (send_to_syslog(msg, pos) != 0) {
            /* No log daemon: the text still reaches whoever holds stderr. */
            ssize_t ignored = write(STDERR_FILENO, guard_text, sizeof(guard_text) - 1);
            (void)ignored;
        }
    }
    // _exit skips the atexit handlers and stdio flushing, which could hang or deadlock in a
    // process interrupted at an arbitrary point.
    _exit(1);
}

// The one handler installed for every registered signal. It records the signal and wakes the loop,
// while the callback is left to process_pending_signals, where it may allocate, log or change the
// tables.
static void process_signal_handler(int sig)
{
    // write below can change errno, and the interrupted code may be just about to read its own
    // value.
    int saved_errno = errno;

    // terminate_pending lets only the first request arm the guard, so pressing Ctrl-C repeatedly
    // does not push the two-second limit back.
    if ((sig == SIGINT || sig == SIGTERM) && !arix_mon.terminate_pending) {
        struct sigaction sa;

        arix_mon.terminate_pending = 1;
        memset(&sa, 0, sizeof(sa));
        sa.sa_handler = guard_alarm_handler;
        sigemptyset(&sa.sa_mask);
        sigaction(SIGALRM, &sa, NULL);
        alarm(2);
    }
    arix_mon.signals_caught++;
    // The search ends at the first entry for this signal, so that entry alone receives the count.
    for (int i = 0; i < arix_mon.signal_total; i++) {
        if (arix_mon.signals[i].sig == sig) {
            arix_mon.signals[i].caught++;
            break;
        }
    }
    if (arix_mon.wake_write >= 0) {
        /* A full pipe already holds a wake-up; nothing is lost. */
        ssize_t ignored = write(arix_mon.wake_write, "", 1);
        (void)ignored;
    }
    errno = saved_errno;
}

/* ---- set-up ------------------------------------------------------------ */

int arix_listener_init(void)
{
    // Signals stay blocked until the descriptors are -1. Between the memset and that point they
    // are 0, and a handler would write its wake-up byte to descriptor 0.
    sigset_t saved;
    int fds[2];

    block_signals(&saved);
    memset((void *)&arix_mon, 0, sizeof(arix_mon));
    arix_mon.read_table.type = ARIX_SOCK_READ;
    arix_mon.write_table.type = ARIX_SOCK_WRITE;
    arix_mon.except_table.type = ARIX_SOCK_EXCEPT;
    dl_list_init(&arix_mon.timeouts);
    arix_mon.wake_read = -1;
    arix_mon.wake_write = -1;
    restore_signals(&saved);

    // Both ends are non-blocking: the signal handler must not stall on a full pipe, and
    // drain_wake_pipe relies on read failing once the pipe is empty.
    if (pipe2(fds, O_NONBLOCK | O_CLOEXEC) != 0) {
        arix_log(LOG_ERR, "Cannot create wake-up pipe because '%s'", strerror(errno));
        return 0;
    }
    // Only the read end is checked, because it alone enters a select set; FD_SET on a descriptor
    // of FD_SETSIZE or more writes outside the set.
    if (fds[0] >= FD_SETSIZE) {
        arix_log(LOG_ERR, "Descriptor '%d' does not fit the select sets", fds[0]);
        close(fds[0]);
        close(fds[1]);
        return 0;
    }
    arix_mon.wake_read = fds[0];
    arix_mon.wake_write = fds[1];
    return 1;
}

void arix_listener_deinit(void)
{
    mon_timeout_t *timeout, *next;
    sigset_t saved;
    int wake_read, wake_write;

    // Timeouts are freed with signals still enabled, as the signal handler never looks at this
    // list. The contexts they point to belong to the callers and are not freed.
    dl_list_for_each_safe(timeout, next, &arix_mon.timeouts, mon_timeout_t, list) {
        dl_list_del(&timeout->list);
        free(timeout);
    }

    block_signals(&saved);
    free(arix_mon.read_table.table);
    free(arix_mon.write_table.table);
    free(arix_mon.except_table.table);
    arix_mon.read_table.table = arix_mon.write_table.table = arix_mon.except_table.table = NULL;
    arix_mon.read_table.count = arix_mon.write_table.count = arix_mon.except_table.count = 0;
    arix_mon.sock_count = 0;
    free(arix_mon.signals);
    arix_mon.signals = NULL;
    arix_mon.signal_total = 0;
    // The descriptors leave the global before they are closed. A signal arriving later finds -1
    // and skips the write, instead of writing into a closed descriptor or one that has been
    // reused.
    wake_read = arix_mon.wake_read;
    wake_write = arix_mon.wake_write;
    arix_mon.wake_read = -1;
    arix_mon.wake_write = -1;
    restore_signals(&saved);

    if (wake_read >= 0)
        close(wake_read);
    if (wake_write >= 0)
        close(wake_write);
}

/* ---- sockets ----------------------------------------------------------- */

int arix_register_sock(int sock, int type, arix_sock_handler_t handler, void *ctx, void *user_data)
{
    mon_sock_table_t *table = sock_table(type);
    mon_sock_t *grown;

    /* A negative descriptor is a caller's bug; stop there in every build. */
    if (sock < 0) {
        fprintf(stderr, "%s: Assertion `sock >= 0' failed.\n", __func__);
        abort();
    }
    if (!table || !handler)
        return -1;
    if (sock >= FD_SETSIZE) {
        arix_log(LOG_ERR, "Descriptor '%d' does not fit the select sets", sock);
        return -1;
    }
    if ((size_t)table->count + 1 > SIZE_MAX / sizeof(mon_sock_t))
        return -1;
    // The result goes into grown first, so the old table stays intact and registered if realloc
    // fails. Success may move the table, which is why dispatch_table works on a copy of each
    // entry.
    grown = (mon_sock_t *)realloc(table->table, ((size_t)table->count + 1) * sizeof(mon_sock_t));
    if (!grown)
        return -1;
    table->table = grown;
    grown[table->count].sock = sock;
    grown[table->count].ctx = ctx;
    grown[table->count].user_data = user_data;
    grown[table->count].handler = handler;
    table->count++;
    // Tells the running pass that its select report no longer matches this table.
    table->changed = 1;
    // This maximum is only ever raised, and unregistering leaves it alone. A value that is too
    // high merely makes select look at more descriptors.
    if (sock > arix_mon.largest_sock)
        arix_mon.largest_sock = sock;
    arix_mon.sock_count++;
    return 0;
}

int arix_register_read_sock(int sock, arix_sock_handler_t handler, void *ctx, void *user_data)
{
    return arix_register_sock(sock, ARIX_SOCK_READ, handler, ctx, user_data);
}

// Removes the first entry with this descriptor and leaves the descriptor itself open, so closing
// it is up to the caller.
void arix_unregister_sock(int sock, int type)
{
    mon_sock_table_t *table = sock_table(type);

    if (!table)
        return;
    for (int i = 0; i < table->count; i++) {
        if (table->table[i].sock != sock)
            continue;
        // Closes the gap and keeps the order: with 4 entries and i = 1, the 4 - 1 - 1 = 2 entries
        // behind it move down. For the last entry the size is 0.
        memmove(&table->table[i], &table->table[i + 1],
                (size_t)(table->count - i - 1) * sizeof(mon_sock_t));
        table->count--;
        table->changed = 1;
        arix_mon.sock_count--;
        return;
    }
}

void arix_unregister_read_sock(int sock)
{
    arix_unregister_sock(sock, ARIX_SOCK_READ);
}

/* ---- timeouts ---------------------------------------------------------- */

static int timeout_matches(const mon_timeout_t *t, arix_timeout_handler_t handler, void *ctx,
                           void *user_data, int wildcard)
{
    if (t->handler != handler)
        return 0;
    if (!(wildcard && ctx == ARIX_ALL_CTX) && t->ctx != ctx)
        return 0;
    if (!(wildcard && user_data == ARIX_ALL_CTX) && t->user_data != user_data)
        return 0;
    return 1;
}

// The list is sorted by deadline, so among equal registrations this finds the one due first.
static mon_timeout_t *find_timeout(arix_timeout_handler_t handler, void *ctx, void *user_data)
{
    mon_timeout_t *t;

    dl_list_for_each(t, &arix_mon.timeouts, mon_timeout_t, list) {
        if (timeout_matches(t, handler, ctx, user_data, 0))
            return t;
    }
    return NULL;
}

// Uses the safe walk because the current node is freed inside the loop. Returns how many entries
// were removed.
static int cancel_matching(arix_timeout_handler_t handler, void *ctx, void *user_data, int wildcard)
{
    mon_timeout_t *t, *next;
    int removed = 0;

    dl_list_for_each_safe(t, next, &arix_mon.timeouts, mon_timeout_t, list) {
        if (!timeout_matches(t, handler, ctx, user_data, wildcard))
            continue;
        dl_list_del(&t->list);
        free(t);
        removed++;
    }
    return removed;
}

// Yields 0 for a deadline that has passed, and also when the clock cannot be read.
static void time_left(const mon_timeout_t *t, mon_time_t *left)
{
    mon_time_t now;

    left->sec = 0;
    left->nsec = 0;
    if (arix_get_time(&now) == 0 && arix_time_before(&now, &t->time))
        arix_time_sub(&t->time, &now, left);
}

int arix_register_timeout(unsigned int seconds, unsigned int nanoseconds,
                          arix_timeout_handler_t handler, void *ctx, void *user_data)
{
    mon_timeout_t *timeout, *entry;
    mon_time_t now, delay;

    timeout = (mon_timeout_t *)calloc(1, sizeof(*timeout));
    if (!timeout)
        return -1;
    if (arix_get_time(&now) != 0) {
        free(timeout);
        return -1;
    }
    // Carries whole seconds out of the nanoseconds: 1 s and 2500000000 ns become 3 s and 500000000
    // ns, which keeps nsec below one second.
    delay.sec = (int64_t)seconds + nanoseconds / 1000000000U;
    delay.nsec = (long)(nanoseconds % 1000000000U);
    arix_time_add(&now, &delay, &timeout->time);
    timeout->ctx = ctx;
    timeout->user_data = user_data;
    timeout->handler = handler;

    // Inserts ahead of the first entry that is strictly later, so equal deadlines keep their order
    // of registration. arix_run_pass depends on this sorting, as it looks at the first entry only.
    dl_list_for_each(entry, &arix_mon.timeouts, mon_timeout_t, list) {
        if (arix_time_before(&timeout->time, &entry->time)) {
            dl_list_add(entry->list.prev, &timeout->list);
            return 0;
        }
    }
    dl_list_add_tail(&arix_mon.timeouts, &timeout->list);
    return 0;
}

int arix_cancel_timeout(arix_timeout_handler_t handler, void *ctx, void *user_data)
{
    return cancel_matching(handler, ctx, user_data, 1);
}

int arix_cancel_timeouts_of(const void *data)
{
    mon_timeout_t *t, *next;
    int removed = 0;

    // NULL would otherwise match every timeout registered without a ctx or without user_data.
    if (!data)
        return 0;
    dl_list_for_each_safe(t, next, &arix_mon.timeouts, mon_timeout_t, list) {
        if (t->ctx != data && t->user_data != data)
            continue;
        dl_list_del(&t->list);
        free(t);
        removed++;
    }
    return removed;
}

int arix_cancel_timeout_one(arix_timeout_handler_t handler, void *ctx, void *user_data,
                            mon_time_t *remaining)
{
    mon_timeout_t *t = find_timeout(handler, ctx, user_data);
    mon_time_t left = { 0, 0 };

    // The time left has to be computed before the entry is freed. If nothing matched, remaining is
    // still written, as 0.
    if (t)
        time_left(t, &left);
    if (remaining)
        *remaining = left;
    if (!t)
        return 0;
    dl_list_del(&t->list);
    free(t);
    return 1;
}

int arix_is_timeout_registered(arix_timeout_handler_t handler, void *ctx, void *user_data)
{
    return find_timeout(handler, ctx, user_data) != NULL;
}

// Moves a timeout in one direction only. With 5 s left and 3 s requested, shortening re-registers
// and returns 1, while extending returns 0 and leaves the deadline alone; equal times return 0
// both ways. After -1, no timeout is scheduled for this handler, ctx and user_data.
static int retime_timeout(unsigned int seconds, unsigned int nanoseconds,
                          arix_timeout_handler_t handler, void *ctx, void *user_data, int shorten)
{
    mon_timeout_t *t = find_timeout(handler, ctx, user_data);
    mon_time_t left, requested;
    int renew;

    if (!t)
        return -1;
    time_left(t, &left);
    requested.sec = (int64_t)seconds + nanoseconds / 1000000000U;
    requested.nsec = (long)(nanoseconds % 1000000000U);
    renew = shorten ? arix_time_before(&requested, &left) : arix_time_before(&left, &requested);
    if (!renew)
        return 0;
    // Removes all exact matches, so several equal registrations end up as a single one with the
    // new deadline.
    cancel_matching(handler, ctx, user_data, 0);
    if (arix_register_timeout(seconds, nanoseconds, handler, ctx, user_data) != 0)
        return -1;
    return 1;
}

int arix_deplete_timeout(unsigned int seconds, unsigned int nanoseconds,
                         arix_timeout_handler_t handler, void *ctx, void *user_data)
{
    return retime_timeout(seconds, nanoseconds, handler, ctx, user_data, 1);
}

int arix_replenish_timeout(unsigned int seconds, unsigned int nanoseconds,
                           arix_timeout_handler_t handler, void *ctx, void *user_data)
{
    return retime_timeout(seconds, nanoseconds, handler, ctx, user_data, 0);
}

/* ---- signals ----------------------------------------------------------- */

int arix_register_signal(int sig, arix_signal_handler_t handler, void *user_data)
{
    struct sigaction sa;
    mon_signal_t *grown;
    sigset_t saved;

    if (!handler)
        return -1;
    // realloc may move the table while the signal handler walks it, so signals stay blocked from
    // here until the entry is complete and the handler installed. Each return in between has to
    // restore the mask.
    block_signals(&saved);
    grown = (mon_signal_t *)realloc(arix_mon.signals,
                                    ((size_t)arix_mon.signal_total + 1) * sizeof(mon_signal_t));
    if (!grown) {
        restore_signals(&saved);
        return -1;
    }
    arix_mon.signals = grown;
    grown[arix_mon.signal_total].sig = sig;
    grown[arix_mon.signal_total].user_data = user_data;
    grown[arix_mon.signal_total].handler = handler;
    grown[arix_mon.signal_total].caught = 0;
    arix_mon.signal_total++;

    memset(&sa, 0, sizeof(sa));
    sa.sa_handler = process_signal_handler;
    /* Handlers never nest, so their counting needs no atomics. */
    sigfillset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    if (sigaction(sig, &sa, NULL) != 0) {
        // Dropping the count is enough to undo the entry; the spare slot is reused by the next
        // registration.
        arix_mon.signal_total--;
        restore_signals(&saved);
        return -1;
    }
    restore_signals(&saved);
    arix_log(LOG_INFO, "Signal '%d' registered", sig);
    return 0;
}

int arix_register_signal_terminate(arix_signal_handler_t handler, void *user_data)
{
    // If the second registration fails, the one for SIGINT stays in place.
    if (arix_register_signal(SIGINT, handler, user_data) != 0)
        return -1;
    return arix_register_signal(SIGTERM, handler, user_data);
}

int arix_register_signal_reconfig(arix_signal_handler_t handler, void *user_data)
{
    return arix_register_signal(SIGHUP, handler, user_data);
}

static void process_pending_signals(void)
{
    if (!arix_mon.signals_caught)
        return;
    // The counters are cleared before the callbacks run, so a signal that arrives during one is
    // counted anew and handled in a later pass. Several deliveries before this point lead to a
    // single call.
    arix_mon.signals_caught = 0;
    if (arix_mon.terminate_pending) {
        // The loop has proved to be alive, so the guard is disarmed before the callback starts.
        alarm(0);
        arix_mon.terminate_pending = 0;
    }
    /* Indexed walk: a handler may register another signal, which moves the
     * table. */
    for (int i = 0; i < arix_mon.signal_total; i++) {
        if (!arix_mon.signals[i].caught)
            continue;
        arix_mon.signals[i].caught = 0;
        arix_mon.signals[i].handler(arix_mon.signals[i].sig, arix_mon.signals[i].user_data);
    }
}

/* ---- the loop ---------------------------------------------------------- */

static void fill_set(const mon_sock_table_t *table, fd_set *set)
{
    FD_ZERO(set);
    for (int i = 0; i < table->count; i++)
        FD_SET(table->table[i].sock, set);
}

static void dispatch_table(mon_sock_table_t *table, fd_set *set)
{
    /* A handler that changes this table may have closed or reused any
     * descriptor that select reported, so the rest of the report is stale. */
    for (int i = 0; i < table->count && !table->changed; i++) {
        // Copied because the handler may register a socket, and the realloc would move the table
        // from under the loop.
        mon_sock_t entry = table->table[i];
        if (FD_ISSET(entry.sock, set))
            entry.handler(entry.sock, entry.ctx, entry.user_data);
    }
}

static void drain_wake_pipe(void)
{
    char buf[64];

    // Several signals may have left several bytes. The loop ends when read returns -1 on the empty
    // pipe.
    while (read(arix_mon.wake_read, buf, sizeof(buf)) > 0)
        ;
}

// One round of waiting and dispatching: 1 to go on, 0 when the loop should end, -1 when select
// fails. Signals come first, then at most one timeout, then the sockets.
int arix_run_pass(void)
{
    fd_set rfds, wfds, efds;
    struct timeval tv, *tvp = NULL;
    mon_timeout_t *first;
    mon_time_t now;
    int res, nfds;

    // With no timeout and no socket left, only a signal could ever wake the loop, so it ends. The
    // wake-up pipe is not part of sock_count. Clearing terminate lets the loop be started again.
    if (arix_mon.terminate || (dl_list_empty(&arix_mon.timeouts) && arix_mon.sock_count == 0)) {
        arix_mon.terminate = 0;
        return 0;
    }
    // Handles a termination request before waiting, so that a handler calling arix_terminate ends
    // the loop without another select.
    if (arix_mon.terminate_pending) {
        process_pending_signals();
        if (arix_mon.terminate) {
            arix_mon.terminate = 0;
            return 0;
        }
    }

    first = dl_list_first(&arix_mon.timeouts, mon_timeout_t, list);
    if (first) {
        // A zero timeval makes select poll, which is right for a deadline already reached. Without
        // any timeout tvp stays NULL and select waits indefinitely.
        tv.tv_sec = 0;
        tv.tv_usec = 0;
        if (arix_get_time(&now) == 0 && arix_time_before(&now, &first->time)) {
            mon_time_t wait;
            arix_time_sub(&first->time, &now, &wait);
            tv.tv_sec = (time_t)wait.sec;
            // Rounds down to microseconds, so select can return just before the deadline. The
            // check after select then finds the timeout not yet due, and the next pass waits for
            // the remainder.
            tv.tv_usec = wait.nsec / 1000;
        }
        tvp = &tv;
    }

    fill_set(&arix_mon.read_table, &rfds);
    fill_set(&arix_mon.write_table, &wfds);
    fill_set(&arix_mon.except_table, &efds);
    nfds = arix_mon.largest_sock;
    if (arix_mon.wake_read >= 0) {
        FD_SET(arix_mon.wake_read, &rfds);
        if (arix_mon.wake_read > nfds)
            nfds = arix_mon.wake_read;
    }

    errno = 0;
    res = select(nfds + 1, &rfds, &wfds, &efds, tvp);
    // EINTR is normal here, as select is not restarted after a handler even with SA_RESTART. The
    // pass goes on with res at -1, which skips the socket dispatch, where the sets would be
    // meaningless.
    if (res < 0 && errno != EINTR && errno != 0) {
        arix_log(LOG_ERR, "arix_mon: %s: %s", "select", strerror(errno));
        return -1;
    }
    if (res > 0 && arix_mon.wake_read >= 0 && FD_ISSET(arix_mon.wake_read, &rfds)) {
        drain_wake_pipe();
        FD_CLR(arix_mon.wake_read, &rfds);
        // Leaves res counting registered sockets only, so a pass woken by the pipe alone skips the
        // dispatch.
        res--;
    }

    // Reset after select and before any callback: earlier changes are already contained in the
    // sets, and only changes from here on make the report stale.
    arix_mon.read_table.changed = 0;
    arix_mon.write_table.changed = 0;
    arix_mon.except_table.changed = 0;
    process_pending_signals();

    first = dl_list_first(&arix_mon.timeouts, mon_timeout_t, list);
    // Only one timeout runs per pass. If others are due as well, the next pass polls with a zero
    // wait, so sockets get their turn in between.
    if (first && arix_get_time(&now) == 0 && !arix_time_before(&now, &first->time)) {
        arix_timeout_handler_t handler = first->handler;
        void *ctx = first->ctx;
        void *user_data = first->user_data;

        // The entry is unlinked and freed before the call, with its fields copied out. The handler
        // can therefore register itself again or cancel its own timeouts without meeting the entry
        // that is running.
        dl_list_del(&first->list);
        free(first);
        handler(ctx, user_data);
    }

    // Skipping the dispatch loses no event: select reports a descriptor for as long as it is
    // ready, so the next pass sees it again with fresh sets.
    if (res <= 0 || arix_mon.read_table.changed || arix_mon.write_table.changed ||
        arix_mon.except_table.changed)
        return 1;

    // Each call checks the flag of its own table, so a read handler that alters the write table
    // also stops the write dispatch of this pass.
    dispatch_table(&arix_mon.read_table, &rfds);
    dispatch_table(&arix_mon.write_table, &wfds);
    dispatch_table(&arix_mon.except_table, &efds);
    return 1;
}

void arix_run(void)
{
    while (arix_run_pass() > 0)
        ;
}

// Only sets a flag that arix_run_pass looks at near its start, so handlers still due in the
// current pass run first.
void arix_terminate(void)
{
    arix_mon.terminate = 1;
}

// Also true from the moment SIGINT or SIGTERM is caught until its callback is started, so
// long-running work can notice the request before control returns to the loop.
int arix_terminated(void)
{
    return arix_mon.terminate || arix_mon.terminate_pending;
}

// Nothing has to be queued again, as each pass that reaches select rebuilds its sets from the
// tables.
int arix_sock_requeue(void)
{
    return 0;
}
