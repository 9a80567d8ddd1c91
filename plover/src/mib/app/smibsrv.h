/*
 * smibsrv.h - the table command socket.
 *
 * A Unix stream socket "sock.uds" in a per-process directory under
 * "/var/run/mib" (named after the process id). Each connection carries
 * one request: a single read of at most 512 bytes holding NUL-terminated
 * words, ended by an empty word or the end of the data. The reply is the
 * command's output; the connection is closed after it, except for
 * "deftrap", which streams traps until the client hangs up or a time limit
 * passes.
 *
 * The server never blocks the caller's loop: every descriptor is
 * non-blocking and a reply waits in its connection's bounded buffer until
 * poll() says the client can take more. A client that has not asked within
 * a short window, or stops reading its reply for a few seconds, is dropped.
 * Connections waiting for or receiving a reply are capped; when all are
 * taken, the oldest one still waiting for its request makes room. deftrap
 * streams have their own, smaller cap. Call smib_server_pollfds() before
 * each wait and smib_server_dispatch() after it.
 */
#ifndef PLOVER_SMIBSRV_H
#define PLOVER_SMIBSRV_H

#include <poll.h>

#ifdef __cplusplus
extern "C" {
#endif

#define SMIB_BASEDIR "/var/run/mib"
#define SMIB_SOCKNAME "/sock.uds"
#define SMIB_MAXREQUEST 512
#define SMIB_MAXCONN 16   /* connections asking or being answered */
#define SMIB_MAXDEFTRAP 4 /* deftrap streams, besides those */
#define SMIB_DEFTRAP_SECONDS 600 /* how long a deftrap connection lasts */

typedef struct smib_server smib_server_t;

/* Creates the directories and the listening socket; NULL on failure (the
 * reason is printed). */
smib_server_t *smib_server_open(void);
/* The socket's path. */
const char *smib_server_path(const smib_server_t *srv);
/* Fills fds (room for max entries, at most 1 + SMIB_MAXCONN +
 * 2 * SMIB_MAXDEFTRAP are used) with the descriptors and the events to wait
 * for; answers their number. */
int smib_server_pollfds(smib_server_t *srv, struct pollfd *fds, int max);
/* Handles the descriptors that poll() reported. */
void smib_server_dispatch(smib_server_t *srv, const struct pollfd *fds, int n);
/* Milliseconds until the next time limit, -1 for none. */
int smib_server_timeout(const smib_server_t *srv);
/* Closes every connection and subscription, removes the per-process
 * directory and frees the server. */
void smib_server_close(smib_server_t *srv);

#ifdef __cplusplus
}
#endif

#endif
