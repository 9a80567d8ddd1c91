/*
 * The query socket "/var/run/qca-arix-mon": one-line text requests ("get",
 * "set", "run", "start-scan"), one per connection, each answered "ok" or
 * "error" without terminator before the connection is closed.  The socket
 * is root-only (mode 0600): its requests change persisted settings.
 *
 * Connections are served from the event loop: an accepted connection waits
 * for its request among the loop's other sockets, so a client that stays
 * silent holds nobody up; one that has sent nothing within
 * ARIX_QUERY_WAIT seconds is dropped.  A client's own faults (no request,
 * an unknown one, silence until the wait ends, leaving before the reply)
 * cost debug lines at most: any local client could repeat them to flood the
 * log.
 *
 * The parser is apart from the socket so that it can be tried on any bytes.
 */
#ifndef ARIX_QUERIES_H
#define ARIX_QUERIES_H

#include <stddef.h>

#include "mon_context.h"

#define ARIX_QUERY_SOCKET "/var/run/qca-arix-mon"
#define ARIX_QUERY_MAX 128     /* bytes of one request */
/* Clients that arrive together queue in the backlog; at most
 * ARIX_QUERY_CLIENTS accepted connections wait for their request at once,
 * the rest stay queued until one of those has left. */
#define ARIX_QUERY_BACKLOG 128
#define ARIX_QUERY_CLIENTS 64
#define ARIX_QUERY_WAIT 1      /* seconds */
#define ARIX_QUERY_NAME_MAX 23 /* radio and VAP words */
#define ARIX_QUERY_MAC_MAX 19
#define ARIX_QUERY_WORD_MAX 31 /* any other word */

typedef enum arix_query_kind {
    ARIX_Q_INVALID = 0,
    ARIX_Q_RADIOS,     /* get: every radio */
    ARIX_Q_RADIO,      /* get: one radio; part */
    ARIX_Q_INTERFACES, /* get: every VAP */
    ARIX_Q_INTERFACE,  /* get: one VAP; part */
    ARIX_Q_STATIONS,   /* get: the stations of a VAP */
    ARIX_Q_STATION,    /* get: one station; part */
    ARIX_Q_BKSCAN,     /* set: background scanning of a radio; setting */
    ARIX_Q_SYSTEM,     /* set: system setting; setting */
    ARIX_Q_RUN,
    ARIX_Q_START_SCAN, /* radio */
} arix_query_kind_t;

/* What of an object a "get" refreshes. */
typedef enum arix_query_part {
    ARIX_PART_ALL = 0, /* information, capabilities, statistics */
    ARIX_PART_INFO,
    ARIX_PART_CAPS,
    ARIX_PART_STATS,
    ARIX_PART_NEIGHBORS,
} arix_query_part_t;

typedef struct arix_query {
    arix_query_kind_t kind;
    arix_query_part_t part;
    char radio[ARIX_QUERY_NAME_MAX + 1];
    char vap[ARIX_QUERY_NAME_MAX + 1];
    char mac[ARIX_QUERY_MAC_MAX + 1];
    char setting[ARIX_QUERY_MAX + 1]; /* the text after the setting's key word */
} arix_query_t;

/* Parses one request of size bytes (no terminator needed).  ARIX_Q_INVALID
 * for anything outside the grammar; *prefix_known tells whether the request
 * began with a known prefix. */
void arix_query_parse(const char *request, size_t size, arix_query_t *out, int *prefix_known);

int arix_queries_init(mon_context_t *context);
/* Also closes every connection still waiting for its request. */
void arix_queries_deinit(mon_context_t *context);
/* Serves the request that has arrived on an accepted connection (one read
 * that does not wait) and closes the connection: 1 when a reply was sent.
 * A connection closed before any byte gets no reply and no log line; a
 * reply the client left before is logged at debug level only. */
int connection_handler(int sock, mon_context_t *context);
/* Runs a parsed request: 1 for "ok". */
int arix_query_run(mon_context_t *context, const arix_query_t *query);

#endif
