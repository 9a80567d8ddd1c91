/*
 * The monitor daemon's event loop: sockets, timeouts and signals, all
 * dispatched from arix_run() in the daemon's only thread.  There is exactly
 * one loop per process; its state is the record arix_mon.
 *
 * Results: 0 on success and -1 on failure unless a function says otherwise.
 */
#ifndef ARIX_LISTENER_H
#define ARIX_LISTENER_H

#include <signal.h>

#include "arix_time.h"
#include "dl_list.h"

typedef void (*arix_sock_handler_t)(int sock, void *ctx, void *user_data);
typedef void (*arix_timeout_handler_t)(void *ctx, void *user_data);
typedef void (*arix_signal_handler_t)(int sig, void *user_data);

enum {
    ARIX_SOCK_READ = 0,
    ARIX_SOCK_WRITE = 1,
    ARIX_SOCK_EXCEPT = 2,
};

/* In the data arguments of arix_cancel_timeout: matches any value. */
#define ARIX_ALL_CTX ((void *)-1)

typedef struct mon_sock {
    int sock;
    void *ctx;
    void *user_data;
    arix_sock_handler_t handler;
} mon_sock_t;

typedef struct mon_sock_table {
    int count;
    mon_sock_t *table;
    int type;
    int changed; /* set by every registration and removal */
} mon_sock_table_t;

typedef struct mon_timeout {
    dl_list list;
    mon_time_t time; /* absolute expiry */
    void *ctx;
    void *user_data;
    arix_timeout_handler_t handler;
} mon_timeout_t;

typedef struct mon_signal {
    int sig;
    void *user_data;
    arix_signal_handler_t handler;
    volatile sig_atomic_t caught; /* count since the last pass */
} mon_signal_t;

typedef struct mon_loop {
    int largest_sock; /* never lowered on removal */
    int sock_count;   /* over all three tables */
    mon_sock_table_t read_table;
    mon_sock_table_t write_table;
    mon_sock_table_t except_table;
    dl_list timeouts; /* sorted by expiry; equal expiries in registration order */
    int signal_total;
    mon_signal_t *signals;
    volatile sig_atomic_t signals_caught;
    volatile sig_atomic_t terminate_pending; /* first SIGINT/SIGTERM seen */
    volatile sig_atomic_t terminate;
    /* Wakes select when a signal arrives between the loop's checks and its
     * wait.  Not a table entry: it neither counts as a socket nor keeps the
     * loop alive.  -1 when closed. */
    volatile sig_atomic_t wake_read;
    volatile sig_atomic_t wake_write;
} mon_loop_t;

extern mon_loop_t arix_mon;

/* Clears arix_mon, initialises the timeout list and opens the signal wake-up
 * pipe.  Returns 1 (0 only when the pipe cannot be made). */
int arix_listener_init(void);

/* Frees every pending timeout, the socket tables and the signal table.  Later
 * unregister and cancel calls find nothing and do nothing; a signal that
 * arrives afterwards is only counted. */
void arix_listener_deinit(void);

/* sock must not be negative (a caller bug: assertion).  Descriptors that do
 * not fit a select set (1024 and above) are refused. */
int arix_register_sock(int sock, int type, arix_sock_handler_t handler, void *ctx, void *user_data);
int arix_register_read_sock(int sock, arix_sock_handler_t handler, void *ctx, void *user_data);
/* Remove the first entry with that descriptor; nothing happens without one. */
void arix_unregister_sock(int sock, int type);
void arix_unregister_read_sock(int sock);

/* Runs handler(ctx, user_data) once, seconds + nanoseconds from now.  A new
 * timeout goes after every pending one with the same expiry. */
int arix_register_timeout(unsigned int seconds, unsigned int nanoseconds,
                          arix_timeout_handler_t handler, void *ctx, void *user_data);
/* Removes every timeout of handler whose data match (ARIX_ALL_CTX matches
 * any); returns the number removed. */
int arix_cancel_timeout(arix_timeout_handler_t handler, void *ctx, void *user_data);
/* Removes every timeout, of any handler, whose ctx or user_data is data:
 * the owner of a record calls it before freeing the record, so that no
 * timeout runs on freed memory.  Returns the number removed. */
int arix_cancel_timeouts_of(const void *data);
/* Removes the first exact match: 1 when one was removed, else 0.  remaining
 * (may be null) receives the time it had left, zero when due or not found. */
int arix_cancel_timeout_one(arix_timeout_handler_t handler, void *ctx, void *user_data,
                            mon_time_t *remaining);
/* 1 when an exact match is pending, else 0. */
int arix_is_timeout_registered(arix_timeout_handler_t handler, void *ctx, void *user_data);
/* Shortens a pending timeout: -1 when none matches exactly; 1 when the
 * requested time is shorter than the time left (every match is cancelled and
 * the timeout registered anew with the requested time); else 0. */
int arix_deplete_timeout(unsigned int seconds, unsigned int nanoseconds,
                         arix_timeout_handler_t handler, void *ctx, void *user_data);
/* The same for lengthening: re-registers when the time left is shorter. */
int arix_replenish_timeout(unsigned int seconds, unsigned int nanoseconds,
                           arix_timeout_handler_t handler, void *ctx, void *user_data);

/* Records the signal and installs the process handler for it.  The handler
 * only counts; handler(sig, user_data) runs from the loop. */
int arix_register_signal(int sig, arix_signal_handler_t handler, void *user_data);
/* SIGINT, then SIGTERM.  The first of them also arms a 2-second alarm that
 * ends a stuck process with status 1. */
int arix_register_signal_terminate(arix_signal_handler_t handler, void *user_data);
int arix_register_signal_reconfig(arix_signal_handler_t handler, void *user_data);

/* Runs the loop until it is terminated, has nothing left to wait for, or
 * select fails. */
void arix_run(void);
/* One pass of arix_run's loop.  Returns 1 when the loop goes on, 0 when it
 * ended (terminate is cleared), -1 when select failed. */
int arix_run_pass(void);

void arix_terminate(void);
int arix_terminated(void);
int arix_sock_requeue(void);

#endif
