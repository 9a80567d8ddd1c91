/*
 * Inside the monitoring-tree writer: building one node with its leaves and
 * sending it, and the configuration-daemon session behind every request.
 */
#ifndef ARIX_DB_NODE_H
#define ARIX_DB_NODE_H

#include <stdint.h>

#include "mon_context.h"

#define ARIX_TRAP_NAME "TRAP_WLAN_UPDATE"
#define ARIX_MAC_FMT "%02x:%02x:%02x:%02x:%02x:%02x"
#define ARIX_MAC_ARGS(m) (m)[0], (m)[1], (m)[2], (m)[3], (m)[4], (m)[5]

/* One node under construction: a root ("controllers" or "interfaces"), the
 * node at its path below the root, and whether a step failed.  After the
 * first failure further leaves are skipped and nothing is sent. */
typedef struct arix_db_write {
    mon_context_t *context;
    cnode *root;
    cnode *node;
    int failed;
} arix_db_write_t;

/* The session, made anew when an earlier request lost it; NULL when the
 * daemon cannot be reached. */
ostrel_t *arix_db_session(mon_context_t *context);

/* Creates the root and the node's path below it.  0 after logging
 * "Cannot init 'root' node" when the root cannot be made; a failed path
 * marks the write failed (and returns 1). */
int arix_db_node_begin(arix_db_write_t *w, mon_context_t *context, const char *root_name,
                  const char *path_format, ...) __attribute__((format(printf, 4, 5)));

/* Adds one leaf (path words, the last being the value) below the node, or
 * below parent when given.  The text is formatted here and handed to the
 * tree as data. */
void arix_db_leaf(arix_db_write_t *w, const char *format, ...) __attribute__((format(printf, 2, 3)));
void arix_db_leaf_below(arix_db_write_t *w, cnode *parent, const char *format, ...)
    __attribute__((format(printf, 3, 4)));
/* A node below the written node, to hang leaves from; NULL (write failed)
 * when it cannot be made.  Free it with cnode_free(n, 0) before arix_db_node_end. */
cnode *arix_db_subnode(arix_db_write_t *w, const char *format, ...) __attribute__((format(printf, 2, 3)));

/* Sends the tree unless a step failed, then frees it.  1 when the daemon
 * answered "success" = "1". */
int arix_db_node_end(arix_db_write_t *w);

/* One outside text as a single quoted path word, or NULL (out of memory);
 * free with free().  Outside texts (an SSID heard over the air, a board-data
 * identifier) may hold blanks, quotes and backslashes. */
char *arix_db_quote(const char *text);

/* The trap with its text; 0 when the daemon took it. */
int arix_db_trap(mon_context_t *context, const char *text);

void arix_db_mac_text(char text[18], const uint8_t mac[6]);

#endif
