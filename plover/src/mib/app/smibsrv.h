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
 * The server never blocks the caller's loop for long: every descriptor is
 * non-blocking, replies are sent with MSG_NOSIGNAL and a short time limit,
 * and connections are capped. Call smib_server_pollfds() before each wait
 * and smib_server_dispatch() after it.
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
#define SMIB_MAXCONN 16
#define SMIB_DEFTRAP_SECONDS 600 /* how long a deftrap connection lasts */

typedef struct smib_server smib_server_t;

/* Creates the directories and the listening socket; NULL on failure (the
 * reason is printed). */
smib_server_t *smib_server_open(void);
/* The socket's path. */
const char *smib_server_path(const smib_server_t *srv);
/* Fills fds (room for max entries) with the descriptors to wait on for
 * reading; answers their number. */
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
