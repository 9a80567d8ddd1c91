/*
 * mibstatic.h - trap pipes: receiving a table's traps later, from the
 * subscriber's own select loop.
 *
 * A subscription registers a trap handler that only queues a copy of the
 * changed row and writes a 2-byte wake-up ("T", NUL) to the subscription's
 * pipe; when the pipe is readable the subscriber calls mib_poll(), which
 * hands one queued trap to its callback. The pipes are non-blocking and
 * close-on-exec; a trap that cannot be queued or signalled is dropped with
 * a message on standard error, never blocking the row change.
 *
 * Not thread-safe: queuing (inside a row change) and mib_poll must run in
 * the same thread.
 */
#ifndef PLOVER_MIBSTATIC_H
#define PLOVER_MIBSTATIC_H

#include "mibdrv.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The longest row a trap can carry. */
#define MIBSTATIC_MAXROW 200

/* Subscribes to table's traps for mask; the pipe's read descriptor, or -1. */
int mib_deftrap(int table, int mask, mib_trapcb_t cb, void *user);
/* Delivers one queued trap of the subscription reading fd: 0, or -1 when
 * nothing is queued for it. */
int mib_poll(int fd);
/* Ends the subscription reading fd: its handler, queued traps and pipe go.
 * 0, or -1 when fd is no subscription. */
int mib_undeftrap(int fd);
/* The handler mib_deftrap registers (user data: the subscription). */
void mibstatic_traphandler(void *sub, int table, int rowno, int events, void *row);

#ifdef __cplusplus
}
#endif

#endif
