/* The query socket: its grammar, the dispatch over the inventory, and the
 * active scan. */
#include "arix_queries.h"

#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <syslog.h>
#include <unistd.h>

#include "arix_inventory.h"
#include "arix_ioctls.h"
#include "arix_listener.h"
#include "arix_log.h"
#include "arix_neighbors.h"
#include "arix_netlink.h"
#include "arix_system.h"

// Counts the words after the prefix, those of a setting included: "controllers wlan radios X
// background-scanning" uses five, which leaves three for the setting itself.
#define MAX_WORDS 8

// The first four values index prefixes[], so both must keep the same order; PREFIX_NONE doubles as
// their number.
enum { PREFIX_GET, PREFIX_SET, PREFIX_RUN, PREFIX_START_SCAN, PREFIX_NONE };

// The blank belongs to the prefix: a bare "get" matches none of them and counts as unknown.
static const char *const prefixes[] = { "get ", "set ", "run ", "start-scan " };

// The words point into the text that was split and are not terminated: compare them by length, and
// keep the text alive as long as they are used.
struct words {
    int count;
    const char *start[MAX_WORDS];
    size_t len[MAX_WORDS];
};

/* Splits at single blanks; 0 for an empty word, a word longer than any
 * field, or too many words. */
static int split(const char *text, struct words *w)
{
    const char *p = text;

    w->count = 0;
    for (;;) {
        size_t len = strcspn(p, " ");
        // A zero length stands for a leading, doubled or trailing blank as well as for an empty
        // text. In "interfaces " the second round starts at the terminator, finds length 0 and
        // refuses the request.
        if (len == 0 || len > ARIX_QUERY_WORD_MAX || w->count == MAX_WORDS)
            return 0;
        w->start[w->count] = p;
        w->len[w->count++] = len;
        if (!p[len])
            return 1;
        p += len + 1;
    }
}

// False for a word that isn't there, so the parsers can test any index without looking at the
// count first. The whole word must match: "stat" is not "stats".
static int word_is(const struct words *w, int i, const char *text)
{
    return i < w->count && w->len[i] == strlen(text) && memcmp(w->start[i], text, w->len[i]) == 0;
}

// max leaves out the terminator, so out needs max + 1 bytes. The index is not checked here; the
// caller must know that word i exists.
static int copy_word(char *out, size_t max, const struct words *w, int i)
{
    if (w->len[i] > max)
        return 0;
    memcpy(out, w->start[i], w->len[i]);
    out[w->len[i]] = '\0';
    return 1;
}

// Any word other than the three named ones selects the information part rather than failing the
// request.
static arix_query_part_t part_of(const struct words *w, int i)
{
    if (word_is(w, i, "caps"))
        return ARIX_PART_CAPS;
    if (word_is(w, i, "stats"))
        return ARIX_PART_STATS;
    if (word_is(w, i, "neighbors"))
        return ARIX_PART_NEIGHBORS;
    return ARIX_PART_INFO;
}

static int is_radios(const struct words *w)
{
    return word_is(w, 0, "controllers") && word_is(w, 1, "wlan") && word_is(w, 2, "radios");
}

// A refused request may leave names already copied into q; only the returned kind tells whether
// they count.
static arix_query_kind_t parse_get(const struct words *w, arix_query_t *q)
{
    if (is_radios(w)) {
        if (w->count == 3)
            return ARIX_Q_RADIOS;
        // Word 3 exists here: is_radios matched words 0 to 2 and a count of exactly three has just
        // returned.
        if (!copy_word(q->radio, ARIX_QUERY_NAME_MAX, w, 3) || w->count > 5)
            return ARIX_Q_INVALID;
        q->part = w->count == 5 ? part_of(w, 4) : ARIX_PART_ALL;
        return ARIX_Q_RADIO;
    }
    if (!word_is(w, 0, "interfaces") || !word_is(w, 1, "wlan"))
        return ARIX_Q_INVALID;
    if (w->count == 2)
        return ARIX_Q_INTERFACES;
    if (!copy_word(q->vap, ARIX_QUERY_NAME_MAX, w, 2))
        return ARIX_Q_INVALID;
    // The part is left at the zero set by arix_query_parse, which is ARIX_PART_ALL. The same holds
    // for a station request of five words.
    if (w->count == 3)
        return ARIX_Q_INTERFACE;
    if (!word_is(w, 3, "stations")) {
        if (w->count > 4)
            return ARIX_Q_INVALID;
        q->part = word_is(w, 3, "stats") ? ARIX_PART_STATS : ARIX_PART_INFO;
        return ARIX_Q_INTERFACE;
    }
    if (w->count == 4)
        return ARIX_Q_STATIONS;
    // Only the length of the address is checked here; its form is checked when the request runs,
    // in run_station.
    if (!copy_word(q->mac, ARIX_QUERY_MAC_MAX, w, 4) || w->count > 6)
        return ARIX_Q_INVALID;
    if (w->count == 6)
        q->part = word_is(w, 5, "stats") ? ARIX_PART_STATS : ARIX_PART_INFO;
    return ARIX_Q_STATION;
}

/* The setting is the rest of the text after its key word. */
static arix_query_kind_t parse_set(const struct words *w, arix_query_t *q)
{
    int key;
    arix_query_kind_t kind;

    // Asking for more than five words guarantees that something follows the key word, so the
    // setting is never empty. The count test for "system" does the same.
    if (is_radios(w) && word_is(w, 4, "background-scanning") && w->count > 5) {
        if (!copy_word(q->radio, ARIX_QUERY_NAME_MAX, w, 3))
            return ARIX_Q_INVALID;
        key = 4;
        kind = ARIX_Q_BKSCAN;
    } else if (word_is(w, 0, "system") && w->count > 1) {
        key = 0;
        kind = ARIX_Q_SYSTEM;
    } else {
        return ARIX_Q_INVALID;
    }
    // Steps over the key word and its blank. The words still point into the full text, so the
    // setting keeps its inner blanks: "system a b" gives "a b".
    const char *setting = w->start[key] + w->len[key] + 1;
    snprintf(q->setting, sizeof(q->setting), "%s", setting);
    return kind;
}

void arix_query_parse(const char *request, size_t size, arix_query_t *out, int *prefix_known)
{
    char text[ARIX_QUERY_MAX + 1];
    struct words w;
    int prefix = PREFIX_NONE;

    // Zero is ARIX_Q_INVALID and ARIX_PART_ALL, so each early return below already reports an
    // invalid request.
    memset(out, 0, sizeof(*out));
    *prefix_known = 0;
    // A zero byte inside the request is refused, because the string functions below would stop
    // there and accept the front part as a whole request.
    if (size > ARIX_QUERY_MAX || (size && memchr(request, '\0', size)))
        return;
    if (size)
        memcpy(text, request, size);
    text[size] = '\0';
    for (int i = 0; i < PREFIX_NONE && prefix == PREFIX_NONE; i++)
        if (strncmp(text, prefixes[i], strlen(prefixes[i])) == 0)
            prefix = i;
    if (prefix == PREFIX_NONE)
        return;
    *prefix_known = 1;
    const char *path = text + strlen(prefixes[prefix]);

    switch (prefix) {
    case PREFIX_RUN:
        out->kind = ARIX_Q_RUN;
        return;
    case PREFIX_START_SCAN:
        // The name is all the rest of the text, not split at blanks. An empty or overlong one
        // leaves the kind invalid while the prefix counts as known, so the client gets "error"
        // without the "Unknown query" line.
        if (*path && strlen(path) <= ARIX_QUERY_NAME_MAX) {
            strcpy(out->radio, path);
            out->kind = ARIX_Q_START_SCAN;
        }
        return;
    default:
        break;
    }
    if (!split(path, &w))
        return;
    out->kind = prefix == PREFIX_GET ? parse_get(&w, out) : parse_set(&w, out);
}

/* ---- running a request ------------------------------------------------- */

/* Six two-digit hexadecimal groups joined by colons. */
static int valid_mac_text(const char *text)
{
    if (strlen(text) != 17)
        return 0;
    for (int i = 0; i < 17; i++) {
        char c = text[i];
        int hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
        // Indexes 2, 5, 8, 11 and 14 must hold the colons, all others a hexadecimal digit.
        if (i % 3 == 2 ? c != ':' : !hex)
            return 0;
    }
    return 1;
}

static mon_controller_t *find_radio(mon_context_t *context, const char *name)
{
    mon_controller_t *radio = arix_controllers_find(context, name);

    if (!radio)
        arix_log(LOG_ERR, "Controller '%s' doesn't exist", name);
    return radio;
}

static int run_radio(mon_controller_t *radio, arix_query_part_t part)
{
    switch (part) {
    case ARIX_PART_ALL:
        return arix_controller_update(radio);
    case ARIX_PART_CAPS:
        return arix_controller_update_caps(radio);
    case ARIX_PART_STATS:
        return arix_controller_update_stats(radio);
    case ARIX_PART_NEIGHBORS:
        return 1; /* the neighbour table keeps that subtree itself */
    default:
        return arix_controller_update_info(radio);
    }
}

static int run_station(mon_interface_t *vap, const char *text, arix_query_part_t part)
{
    // A malformed address is never looked up; it ends in the same message and result as a station
    // that isn't there.
    mon_station_t *sta = valid_mac_text(text) ? arix_stations_find(vap, text) : NULL;

    if (!sta) {
        arix_log(LOG_ERR, "Station '%s' doesn't exist", text);
        return 0;
    }
    if (part == ARIX_PART_ALL)
        return arix_station_update(sta);
    return part == ARIX_PART_STATS ? arix_station_update_stats(sta) : arix_station_update_info(sta);
}

static int active_scan(mon_context_t *context, const char *name)
{
    mon_controller_t *radio = arix_controllers_find(context, name);

    if (!radio) {
        arix_log(LOG_ERR, "Unable to run active scan controller not found :%s\n", name);
        return 0;
    }
    mon_interface_t *vap = arix_get_first_interface_run(radio);
    if (!vap) {
        arix_log(LOG_ERR, "Unable to run active scan not running vap found :%s\n", name);
        return 0;
    }
    // Background scanning is cleared away before the request goes to the driver: first the
    // completion and recovery still pending for this VAP, then the scanning of the radio.
    arix_interface_clean_scan_events(vap);
    stop_cbs_bkscanning(radio);
    arix_log(LOG_INFO, "%s\n", "Start active scan");
    // Success means that the scan was started, so the client's "ok" comes before any result. The
    // flag is set only then; a refused scan leaves it unchanged.
    if (arix_ioctl_set_arix_wlan_scan(context, vap->name)) {
        radio->active_scan = 1;
        return 1;
    }
    /* no completion event will come to switch background scanning back on */
    if (radio->bkscan_enabled)
        init_cbs_bkscanning(radio);
    return 0;
}

int arix_query_run(mon_context_t *context, const arix_query_t *q)
{
    mon_controller_t *radio;
    mon_interface_t *vap = NULL;

    // These three kinds share one lookup, so their cases below can use vap without a check. The
    // other kinds leave it NULL and don't touch it.
    if (q->kind == ARIX_Q_INTERFACE || q->kind == ARIX_Q_STATIONS || q->kind == ARIX_Q_STATION) {
        vap = arix_interfaces_find(context, q->vap);
        if (!vap) {
            arix_log(LOG_ERR, "Interface '%s' doesn't exist", q->vap);
            return 0;
        }
    }
    switch (q->kind) {
    case ARIX_Q_RADIOS:
        return arix_controllers_update(context);
    case ARIX_Q_RADIO:
        radio = find_radio(context, q->radio);
        // The && turns a radio that wasn't found into 0, and find_radio has logged it by then.
        return radio && run_radio(radio, q->part);
    case ARIX_Q_INTERFACES:
        return arix_interfaces_update(context);
    case ARIX_Q_INTERFACE:
        if (q->part == ARIX_PART_ALL)
            return arix_interface_update(vap);
        return q->part == ARIX_PART_STATS ? arix_interface_update_stats(vap)
                                          : arix_interface_update_info(vap);
    case ARIX_Q_STATIONS:
        return arix_stations_update(vap);
    case ARIX_Q_STATION:
        return run_station(vap, q->mac, q->part);
    case ARIX_Q_BKSCAN:
        return arix_neighbor_set_path(context, q->radio, q->setting);
    case ARIX_Q_SYSTEM:
        return arix_system_set_path(context, q->setting);
    case ARIX_Q_START_SCAN:
        return active_scan(context, q->radio);
    default:
        return 0;
    }
}

/* ---- the socket ----------------------------------------------------------- */

/* An accepted connection waiting for its request. */
typedef struct query_client {
    dl_list list;
    int sock;
    mon_context_t *context;
} query_client_t;

// Declared ahead because resume_accepting registers it again from above its definition.
static void accept_handler(int sock, void *ctx, void *user_data);

// Every path closes sock, so the caller must have taken it out of the event loop before;
// client_readable does so through client_forget.
int connection_handler(int sock, mon_context_t *context)
{
    char request[ARIX_QUERY_MAX + 1];
    arix_query_t query;
    int known, ok, sent = 0;
    ssize_t got;

    // Only an interrupted call is repeated. What has arrived by now is taken as the whole request;
    // later bytes are not waited for.
    do
        got = recv(sock, request, ARIX_QUERY_MAX, MSG_DONTWAIT);
    while (got < 0 && errno == EINTR);
    if (got < 0) {
        arix_log(LOG_ERR, "Cannot read data because '%s'", strerror(errno));
        close(sock);
        arix_log(LOG_DEBUG, "Connection closed");
        return 0;
    }
    if (got == 0) {
        /* A client that connects and leaves without a word (a liveness
         * probe, say) is nobody to answer: logging it would let any local
         * client flood the log. */
        close(sock);
        return 0;
    }
    // The buffer has one byte more than recv may fill, so this fits even after a full read of 128
    // bytes.
    request[got] = '\0';
    if (strncmp(request, "get ", 4) == 0)
        arix_log(LOG_DEBUG, "Requesting path '%s'", request + 4);
    else if (strncmp(request, "set ", 4) == 0)
        arix_log(LOG_DEBUG, "Setting path '%s'", request + 4);
    // The size is passed along, not left to the terminator, so that the parser notices a zero byte
    // within the request.
    arix_query_parse(request, (size_t)got, &query, &known);
    if (!known) {
        /* The client's own fault, answered "error": at debug level, as any
         * local client could repeat it to flood the log. */
        arix_log(LOG_DEBUG, "Unknown query '%s'", request);
        ok = 0;
    } else {
        // A known prefix with a bad rest arrives here as ARIX_Q_INVALID and gets its 0 from the
        // default case of arix_query_run.
        ok = arix_query_run(context, &query);
    }
    const char *reply = ok ? "ok" : "error";
    arix_log(LOG_DEBUG, "Operation returned '%s'", reply);
    // Without MSG_NOSIGNAL a client that has already gone would raise SIGPIPE, whose default
    // action ends the process; with it the call fails with EPIPE.
    if (send(sock, reply, strlen(reply), MSG_NOSIGNAL) < 0)
        /* A client that left before its reply is its own affair. */
        arix_log(errno == EPIPE || errno == ECONNRESET ? LOG_DEBUG : LOG_ERR, "Cannot send result because '%s'",
                 strerror(errno));
    else
        sent = 1;
    close(sock);
    arix_log(LOG_DEBUG, "Connection closed");
    return sent;
}

// Called whenever a client has left; does nothing unless accepting was paused. If the registration
// fails, query_paused stays set and the next client to leave tries again.
static void resume_accepting(mon_context_t *context)
{
    if (!context->query_paused)
        return;
    if (arix_register_read_sock(context->query_sock, accept_handler, context, NULL) != 0) {
        arix_log(LOG_ERR, "Cannot register 'queries' socket");
        return;
    }
    context->query_paused = 0;
}

// query_paused says whether the listening socket is out of the loop. Keep it in step with the
// registration: arix_queries_deinit relies on it to decide whether there is still something to
// unregister.
static void pause_accepting(mon_context_t *context)
{
    if (context->query_paused)
        return;
    arix_unregister_read_sock(context->query_sock);
    context->query_paused = 1;
}

/* Takes the client out of the loop and frees its record; the connection
 * stays open for the caller. */
static void client_forget(query_client_t *client)
{
    // Fetched first, as the count is lowered after the record has been freed.
    mon_context_t *context = client->context;

    // The read registration and the timeout both hold the client as their user data, so both must
    // go before the free, or a later callback would get a dangling pointer.
    arix_unregister_read_sock(client->sock);
    arix_cancel_timeouts_of(client);
    dl_list_del(&client->list);
    free(client);
    context->query_client_count--;
}

static void client_readable(int sock, void *ctx, void *user_data)
{
    mon_context_t *context = (mon_context_t *)ctx;

    // The record is gone after this call; only the descriptor from the argument is used from here
    // on. Forgetting first also cancels the timeout, so it cannot fire for a connection already
    // served and closed.
    client_forget((query_client_t *)user_data);
    resume_accepting(context);
    connection_handler(sock, context);
}

static void client_expired(void *ctx, void *user_data)
{
    query_client_t *client = (query_client_t *)user_data;
    // Saved before client_forget frees the record, as the descriptor still has to be closed.
    int sock = client->sock;

    client_forget(client);
    resume_accepting((mon_context_t *)ctx);
    /* Silence until the wait ends is the client's affair, as an unknown
     * request is. */
    arix_log(LOG_DEBUG, "Cannot read data because '%s'", strerror(ETIMEDOUT));
    close(sock);
    arix_log(LOG_DEBUG, "Connection closed");
}

static void accept_handler(int sock, void *ctx, void *user_data)
{
    mon_context_t *context = (mon_context_t *)ctx;
    query_client_t *client;

    (void)user_data;
    // On Linux an accepted socket doesn't inherit the listening socket's flags, so both are asked
    // for again.
    int conn = accept4(sock, NULL, NULL, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (conn < 0) {
        arix_log(LOG_ERR, "Accept failed because '%s'", strerror(errno));
        return;
    }
    arix_log(LOG_DEBUG, "New connection acepted with descriptor '%d'", conn);
    client = (query_client_t *)calloc(1, sizeof(*client));
    // Handles a failed allocation and a failed registration together; free accepts the NULL of the
    // first case.
    if (!client || arix_register_read_sock(conn, client_readable, context, client) != 0) {
        arix_log(LOG_ERR, "Cannot wait for a request on descriptor '%d'", conn);
        free(client);
        close(conn);
        return;
    }
    if (arix_register_timeout(ARIX_QUERY_WAIT, 0, client_expired, context, client) != 0) {
        arix_log(LOG_ERR, "Cannot wait for a request on descriptor '%d'", conn);
        // The read registration already holds the client, so it is undone before the record is
        // freed.
        arix_unregister_read_sock(conn);
        free(client);
        close(conn);
        return;
    }
    // The record is linked and counted only once both registrations hold, so the failure paths
    // above have neither a list nor a count to repair.
    client->sock = conn;
    client->context = context;
    dl_list_add_tail(&context->query_clients, &client->list);
    context->query_client_count++;
    /* Whoever comes next waits in the backlog until a client has left. */
    if (context->query_client_count >= ARIX_QUERY_CLIENTS)
        pause_accepting(context);
}

int arix_queries_init(mon_context_t *context)
{
    struct sockaddr_un addr;

    // Done before anything can fail, so that arix_queries_deinit finds a valid empty list even
    // after a failed start.
    dl_list_init(&context->query_clients);
    context->query_client_count = 0;
    context->query_paused = 0;
    int sock = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (sock < 0) {
        arix_log(LOG_ERR, "Cannot init socket because '%s'", strerror(errno));
        return 0;
    }
    memset(&addr, 0, sizeof(addr));
    addr.sun_family = AF_UNIX;
    strcpy(addr.sun_path, ARIX_QUERY_SOCKET);
    // A socket file left by an earlier run would make bind fail with "address already in use".
    unlink(ARIX_QUERY_SOCKET);
    if (bind(sock, (struct sockaddr *)&addr, sizeof(addr)) < 0) {
        arix_log(LOG_ERR, "Cannot bind because '%s'", strerror(errno));
        close(sock);
        return 0;
    }
    /* Root only, before anyone can connect: requests change settings. */
    if (chmod(ARIX_QUERY_SOCKET, 0600) < 0 || listen(sock, ARIX_QUERY_BACKLOG) < 0) {
        arix_log(LOG_ERR, "Cannot listen because '%s'", strerror(errno));
        close(sock);
        return 0;
    }
    if (arix_register_read_sock(sock, accept_handler, context, NULL) != 0) {
        arix_log(LOG_ERR, "Cannot register 'queries' socket");
        close(sock);
        return 0;
    }
    // Stored only when everything has worked; arix_queries_deinit takes a value of 0 as no socket
    // to close.
    context->query_sock = sock;
    arix_log(LOG_INFO, "Listening at '%s'", ARIX_QUERY_SOCKET);
    return 1;
}

void arix_queries_deinit(mon_context_t *context)
{
    query_client_t *client, *next;

    // The pointer is NULL when the context was zeroed and arix_queries_init has not run; there is
    // no list to walk then.
    if (context->query_clients.next) {
        // The loop needs the variant that fetches the next entry beforehand, as client_forget
        // frees the current one. client_forget doesn't resume accepting, so the listening socket
        // isn't registered again on the way out.
        dl_list_for_each_safe(client, next, &context->query_clients, query_client_t, list) {
            int sock = client->sock;
            client_forget(client);
            close(sock);
        }
    }
    if (context->query_sock <= 0)
        return;
    // A paused socket is already out of the loop. Resetting the fields afterwards makes a second
    // call do nothing.
    if (!context->query_paused)
        arix_unregister_read_sock(context->query_sock);
    close(context->query_sock);
    context->query_sock = 0;
    context->query_paused = 0;
}
