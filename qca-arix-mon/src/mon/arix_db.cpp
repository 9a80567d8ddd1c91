#include "arix_db.h"

#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <syslog.h>

#include "arix_db_node.h"
#include "arix_log.h"

/* Whether the session was rebuilt since arix_db_session_renewed last said
 * so, and whether the handle in the context is one we made after a loss. */
static int session_renewed;
static int session_lost;

static int open_session(mon_context_t *context)
{
    ostrel_t *handle = NULL;

    if (ostrel_init(&handle) != OSTREL_SUCCESS || !handle)
        return 0;
    context->ostrel = handle;
    return 1;
}

int arix_db_init(mon_context_t *context)
{
    session_renewed = 0;
    session_lost = 0;
    if (!open_session(context)) {
        arix_log(LOG_ERR, "Cannot init 'ostrel'");
        return 0;
    }
    return 1;
}

void arix_db_deinit(mon_context_t *context)
{
    if (context->ostrel)
        ostrel_free(context->ostrel);
    context->ostrel = NULL;
}


/* After a transport failure the byte stream may be out of step with the
 * daemon, and the daemon itself may have restarted with an empty tree: the
 * handle is replaced at once (or at the next request when the daemon is not
 * back yet), and the owner of the families is told to rewrite them. */
static void renew_session(mon_context_t *context)
{
    if (!open_session(context))
        return;
    session_lost = 0;
    session_renewed = 1;
    arix_log(LOG_INFO, "Session with the configuration daemon renewed");
}

static void lose_session(mon_context_t *context)
{
    arix_log(LOG_ERR, "Session with the configuration daemon lost");
    ostrel_free(context->ostrel);
    context->ostrel = NULL;
    session_lost = 1;
    renew_session(context);
}

ostrel_t *arix_db_session(mon_context_t *context)
{
    if (!context->ostrel && session_lost)
        renew_session(context);
    return context->ostrel;
}

int arix_db_session_renewed(mon_context_t *context)
{
    /* A daemon that restarted while there was nothing to write would go
     * unnoticed until the next change: ask it a question whose answer
     * fails only when the transport does. */
    if (!session_renewed) {
        ostrel_t *session = arix_db_session(context);
        if (session && ostrel_session_changed(session) == OSTREL_FAILURE)
            lose_session(context);
    }
    if (!session_renewed)
        return 0;
    session_renewed = 0;
    return 1;
}

/* ---- building one node ------------------------------------------------- */

static int format_text(char *buf, size_t size, const char *format, va_list args)
{
    int len = vsnprintf(buf, size, format, args);
    return len >= 0 && (size_t)len < size;
}

int arix_db_node_begin(arix_db_write_t *w, mon_context_t *context, const char *root_name,
                  const char *path_format, ...)
{
    char path[256];
    va_list args;
    int ok;

    memset(w, 0, sizeof(*w));
    w->context = context;
    if (cnode_init(&w->root, root_name) != OSTREL_SUCCESS) {
        w->root = NULL;
        arix_log(LOG_ERR, "Cannot init 'root' node");
        return 0;
    }
    va_start(args, path_format);
    ok = format_text(path, sizeof(path), path_format, args);
    va_end(args);
    if (!ok || cnode_set_path(w->root, &w->node, "%s", path) != OSTREL_SUCCESS)
        w->failed = 1;
    return 1;
}

static void add_leaf(arix_db_write_t *w, cnode *parent, const char *format, va_list args)
{
    char leaf[512];

    if (w->failed || !parent)
        return;
    if (!format_text(leaf, sizeof(leaf), format, args) ||
        cnode_set_path(parent, NULL, "%s", leaf) != OSTREL_SUCCESS)
        w->failed = 1;
}

void arix_db_leaf(arix_db_write_t *w, const char *format, ...)
{
    va_list args;

    va_start(args, format);
    add_leaf(w, w->node, format, args);
    va_end(args);
}

void arix_db_leaf_below(arix_db_write_t *w, cnode *parent, const char *format, ...)
{
    va_list args;

    va_start(args, format);
    add_leaf(w, parent, format, args);
    va_end(args);
}

cnode *arix_db_subnode(arix_db_write_t *w, const char *format, ...)
{
    cnode *sub = NULL;
    char path[256];
    va_list args;
    int ok;

    if (w->failed)
        return NULL;
    va_start(args, format);
    ok = format_text(path, sizeof(path), format, args);
    va_end(args);
    if (!ok || cnode_set_path(w->node, &sub, "%s", path) != OSTREL_SUCCESS) {
        w->failed = 1;
        return NULL;
    }
    return sub;
}

int arix_db_node_end(arix_db_write_t *w)
{
    cmap *answer = NULL;
    ostrel_t *session;
    int res = 0;

    if (w->root && !w->failed && (session = arix_db_session(w->context)) != NULL) {
        int code = ostrel_set_monitor(session, &answer, w->root);
        if (code == OSTREL_SUCCESS) {
            const char *success = answer ? cmap_find(answer, "success") : NULL;
            res = success && strcmp(success, "1") == 0;
        } else if (code == OSTREL_FAILURE) {
            /* The exchange did not complete: a refusal would have come back
             * as a map. */
            lose_session(w->context);
        }
        cmap_free(answer);
    }
    cnode_free(w->node, 0);
    cnode_free(w->root, 1);
    w->node = NULL;
    w->root = NULL;
    return res;
}

char *arix_db_quote(const char *text)
{
    return ostrel_quote_word(text ? text : "");
}

int arix_db_trap(mon_context_t *context, const char *text)
{
    ostrel_t *session = arix_db_session(context);

    if (!session)
        return -1;
    return ostrel_send_trap(session, ARIX_TRAP_NAME, "%s", text) == OSTREL_SUCCESS ? 0 : -1;
}

void arix_db_mac_text(char text[18], const uint8_t mac[6])
{
    snprintf(text, 18, ARIX_MAC_FMT, ARIX_MAC_ARGS(mac));
}

/* ---- locks ------------------------------------------------------------- */

int arix_db_get_monitor_lock(mon_context_t *context)
{
    ostrel_t *session = arix_db_session(context);

    return session && ostrel_get_monitor_lock(session, 1) == OSTREL_SUCCESS;
}

int arix_db_release_monitor_lock(mon_context_t *context)
{
    ostrel_t *session = arix_db_session(context);

    return session && ostrel_release_monitor_lock(session) == OSTREL_SUCCESS;
}
