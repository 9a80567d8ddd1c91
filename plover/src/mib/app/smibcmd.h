/*
 * smibcmd.h - the table command interface: an operator's commands on the
 * tables (insert, modify, delete, trap, deftrap, list, listgroup, acmpl).
 *
 * A command is a vector of words; its replies go to an output sink (a
 * bounded in-memory text) that the caller sends on. Assignment errors go
 * to standard error, which does not reach the client.
 *
 * Table selection: a leading "_" or a number above 153 selects a shadow
 * table, whose rows are its own (the daemon keeps its rows there); the
 * columns are the plain table's.
 */
#ifndef PLOVER_SMIBCMD_H
#define PLOVER_SMIBCMD_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct smib_out {
    char *buf;
    size_t len;
    size_t cap;
    size_t limit;  /* the most the sink keeps */
    int truncated; /* text beyond the limit was dropped */
} smib_out_t;

void smib_out_init(smib_out_t *out, size_t limit);
void smib_out_free(smib_out_t *out);
/* Drops the first n bytes (those already sent). */
void smib_out_consume(smib_out_t *out, size_t n);
int smib_printf(smib_out_t *out, const char *fmt, ...) __attribute__((format(printf, 2, 3)));

typedef struct smibcmd_ctx {
    smib_out_t *out;
    int deftrap_fd; /* set by "deftrap": the subscription to serve, else -1 */
} smibcmd_ctx_t;

/* Runs one command. The "deftrap" command subscribes and leaves the
 * subscription's descriptor in ctx->deftrap_fd; whoever serves the
 * connection then calls mib_poll() on it whenever it is readable (the
 * traps print into ctx->out) and mib_undeftrap() when done. */
void smibcmd_exec(int argc, char **argv, smibcmd_ctx_t *ctx);

/* Case-insensitive glob with '*' only; an empty name or pattern matches
 * nothing. 1 on a match. */
int smib_match(const char *name, const char *pattern);

#ifdef __cplusplus
}
#endif

#endif
