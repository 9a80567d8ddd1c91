/*
 * mibstatic.cc - subscriptions, the trap queue and the wake-up pipes.
 */
#include "mibstatic.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace {

// Turns row changes into queued copies that a subscriber collects from its own loop. A change runs
// mibstatic_traphandler, which appends a trap to the one shared queue and writes a wake-up to the
// subscription's pipe; mib_poll later takes one of each and runs the callback. The pipe's read
// descriptor is the subscription's handle from mib_deftrap until mib_undeftrap. Queue and wake-ups
// are kept in step, one for one.
struct mibstatic_sub {
    mibstatic_sub *next;
    int rfd;
    int wfd;
    int table;
    int mask;
    mib_trapcb_t cb;
    void *user;
};

// A trap and its row copy share one allocation, with the row bytes running on from the last
// member. The sub pointer is borrowed, so a subscription's traps must leave the queue before it is
// freed.
struct mibstatic_trap {
    mibstatic_trap *next;
    mibstatic_sub *sub;
    int table;
    int rowno;
    int events;
    int len;
    unsigned char row[1];
};

mibstatic_sub *subs;   /* in creation order */
mibstatic_trap *queue; /* oldest first, shared by all subscriptions */

void append_sub(mibstatic_sub *s)
{
    mibstatic_sub **pp = &subs;
    while (*pp)
        pp = &(*pp)->next;
    *pp = s;
}

void unlink_sub(mibstatic_sub *s)
{
    for (mibstatic_sub **pp = &subs; *pp; pp = &(*pp)->next) {
        if (*pp == s) {
            *pp = s->next;
            return;
        }
    }
}

void unlink_trap(mibstatic_trap *t)
{
    for (mibstatic_trap **pp = &queue; *pp; pp = &(*pp)->next) {
        if (*pp == t) {
            *pp = t->next;
            return;
        }
    }
}

mibstatic_sub *sub_by_fd(int fd)
{
    for (mibstatic_sub *s = subs; s; s = s->next)
        if (s->rfd == fd)
            return s;
    return nullptr;
}

} // namespace

extern "C" {

void mibstatic_traphandler(void *user, int table, int rowno, int events, void *row)
{
    auto *sub = static_cast<mibstatic_sub *>(user);
    int len = mib_rowlen(row);
    // A negative length means the pointer is not a live row.
    if (len < 0)
        return;
    if (len > MIBSTATIC_MAXROW) {
        /* A cut copy would let the subscriber read past it; drop instead. */
        fprintf(stderr, "%s:%d ERROR:Row of table %d too long (%d bytes) for a trap\n",
                "mibstatic_traphandler", __LINE__, table, len);
        return;
    }
    auto *t = static_cast<mibstatic_trap *>(
        calloc(1, offsetof(mibstatic_trap, row) + static_cast<size_t>(len) + 1));
    if (!t) {
        fprintf(stderr, "%s:%d ERROR:Out of memory\n", "mibstatic_traphandler", 99);
        return;
    }
    t->sub = sub;
    t->table = table;
    t->rowno = rowno;
    t->events = events;
    t->len = len;
    memcpy(t->row, row, static_cast<size_t>(len));
    // Added at the tail, so each subscriber gets its traps in the order they happened.
    mibstatic_trap **pp = &queue;
    while (*pp)
        pp = &(*pp)->next;
    *pp = t;
    static const char wake[2] = {'T', '\0'};
    ssize_t w;
    do {
        // The pipe does not block: when it is full the write fails at once and the trap is dropped
        // below. Two bytes are few enough that a pipe takes them whole or not at all.
        w = write(sub->wfd, wake, sizeof(wake));
    } while (w < 0 && errno == EINTR);
    if (w != static_cast<ssize_t>(sizeof(wake))) {
        /* Keep one wake-up per queued trap: without its wake-up the entry
         * would never be polled, so it goes too. */
        fprintf(stderr, "%s:%d ERROR:Cannot signal trap on table %d: %s\n",
                "mibstatic_traphandler", __LINE__, table,
                w < 0 ? strerror(errno) : "short write");
        unlink_trap(t);
        free(t);
    }
}

int mib_deftrap(int table, int mask, mib_trapcb_t cb, void *user)
{
    auto *s = static_cast<mibstatic_sub *>(calloc(1, sizeof(mibstatic_sub)));
    if (!s) {
        fprintf(stderr, "%s:%d ERROR:Out of memory\n", "mib_deftrap", 128);
        return -1;
    }
    int fds[2];
    if (pipe2(fds, O_NONBLOCK | O_CLOEXEC) != 0) {
        perror("pipe");
        free(s);
        return -1;
    }
    s->rfd = fds[0];
    s->wfd = fds[1];
    s->table = table;
    s->mask = mask;
    s->cb = cb;
    s->user = user;
    append_sub(s);
    // The handler receives s as its user data, so s must stay allocated for as long as it is
    // registered. On failure everything set up so far is undone.
    if (mib_addtraphandler(table, mask, mibstatic_traphandler, s) != 0) {
        fprintf(stderr, "%s:%d ERROR:Cannot register traphandler in mibdrv!\n", "mib_deftrap",
                154);
        close(fds[0]);
        close(fds[1]);
        unlink_sub(s);
        free(s);
        return -1;
    }
    return s->rfd;
}

int mib_poll(int fd)
{
    mibstatic_trap *t = queue;
    // The queue is shared, so traps of other subscriptions are passed over and stay queued.
    while (t && t->sub->rfd != fd)
        t = t->next;
    if (!t) {
        fprintf(stderr, "%s:%d ERROR:Got mib_poll(%d) but no data available!!\n", "mib_poll",
                187, fd);
        return -1;
    }
    char wake[2];
    ssize_t r;
    do {
        // Takes exactly one wake-up. With three traps queued, one poll leaves two traps and 4
        // bytes, so the descriptor stays readable for the rest.
        r = read(fd, wake, sizeof(wake));
    } while (r < 0 && errno == EINTR);
    /* Unlinked before the callback runs, so the callback may poll again or
     * end the subscription. */
    unlink_trap(t);
    // The row handed over is the queued copy, freed right after the callback; a callback that
    // needs it longer must copy it.
    if (t->sub->cb)
        t->sub->cb(t->sub->user, t->table, t->rowno, t->events, t->row);
    free(t);
    return 0;
}

int mib_undeftrap(int fd)
{
    mibstatic_sub *s = sub_by_fd(fd);
    if (!s)
        return -1;
    // The handler goes first so that nothing new is queued, then the waiting traps; both point to
    // s, which is freed last.
    mib_deltraphandler(s->table, -1, mibstatic_traphandler, s);
    for (mibstatic_trap **pp = &queue; *pp;) {
        mibstatic_trap *t = *pp;
        if (t->sub == s) {
            *pp = t->next;
            free(t);
        } else {
            // Advances only past a kept trap; after a removal *pp is already the next one.
            pp = &t->next;
        }
    }
    unlink_sub(s);
    close(s->rfd);
    close(s->wfd);
    free(s);
    return 0;
}

} // extern "C"
