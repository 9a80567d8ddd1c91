/*
 * mibdrv.h - the row engine: rows of the management-information tables.
 *
 * Owns every row of every table slot (plain tables 1..149, run-time tables
 * 150..152 without descriptor, shadow tables 154..302), their reference
 * counts, string areas, references to rows of other tables, and the trap
 * handlers registered per table. Callers only ever hold a pointer to a
 * row's data; whoever takes a row (insert, get, getnext, find, getref,
 * lock) releases it exactly once.
 *
 * Results: 0 success, MIB_ENOENT (6) no such slot or row (or the row is
 * deleted), MIB_E2BIG (7) row length of 2,048 or more, MIB_ENOMEM (12) out
 * of memory, MIB_EINVAL (22) invalid table number; the string functions
 * answer -22 for a bad slot or length.
 *
 * Not thread-safe: the engine must be called from one thread at a time.
 */
#ifndef PLOVER_MIBDRV_H
#define PLOVER_MIBDRV_H

#include <stdint.h>

#include "mibdict.h"

#ifdef __cplusplus
extern "C" {
#endif

#define MIB_NSLOTS 303
#define MIB_SHADOW_OFFSET 153
#define MIB_MAXROWLEN 2048
#define MIB_MAXREFCNT 65535

enum {
    MIB_OK = 0,
    MIB_ENOENT = 6,
    MIB_E2BIG = 7,
    MIB_ENOMEM = 12,
    MIB_EINVAL = 22,
};

/* Row flags as reported by mib_rowflags(). */
#define MIB_ROW_STRAREA 0x04
#define MIB_ROW_DELETED 0x08
#define MIB_ROW_RELEASED 0x10

typedef void (*mib_trapcb_t)(void *user, int table, int rowno, int events, void *row);

typedef struct mib_stat {
    int table;
    int deleted;    /* deleted rows not yet freed */
    int unreleased; /* rows not yet released by their creator */
    int rowcount;
    int nextrowno;
} mib_stat_t;

/* The descriptor of a table number: 1..149 and 154..302, else NULL. */
const mbf_table_t *mbf_gettable(int table);

/* Inserts a zero-filled row of at least the dictionary row length. The row
 * comes back with two references: the table's and the caller's. */
int mib_insert(int table, int *rowno_out, void **row_out, int length);
int mib_get(int table, int rowno, int ignored, void **row_out, int *length_out);
/* With *row_inout NULL the first row, else the row after it; the row given
 * is released with events. Deleted rows are skipped. */
int mib_getnext(int table, int *rowno_out, int ignored, void **row_inout, int *length_out,
                int events);
/* As mib_getnext, skipping to the first row whose 32-bit word at offset
 * equals value. */
int mib_find(int table, int *rowno_out, int ignored, void **row_inout, int *length_out,
             int offset, uint32_t value, int events);
int mib_delete(void *row);
int mib_release(void *row, int events);
void mib_trap(void *row, int events);
int mib_lock(void *row);
int mib_rowcount(int table);

int mib_getstr(void *row, int strcount, int slot, void *buffer, int length);
int mib_setstr(void *row, int strcount, int slot, const void *value, int length);
int mib_setdefaults(int table, void *row);

int mib_getref(void *row, int r, int ignored, void **row_out, int *length_out);
int mib_setref(void *row, int r, void *target);

int mib_addtraphandler(int table, int mask, mib_trapcb_t cb, void *user);
int mib_deltraphandler(int table, int mask, mib_trapcb_t cb, void *user);
int mib_counttraphandlers(int table);

int mib_setrowno(int table, void *row, int rowno);
int mib_setminrowlen(int table, int length);
int mib_stat(int table, mib_stat_t *out);
int mib_copyrow(void *dst, const void *src);

/* Small accessors; a pointer that is not a live row gives NULL / -1. */
const mbf_table_t *mib_rowdesc(const void *row);
int mib_rowtable(const void *row);
int mib_rowno(const void *row);
int mib_isdeleted(const void *row);
int mib_rowlen(const void *row);
int mib_rowrefcnt(const void *row);
int mib_rowflags(const void *row);
int mib_nslots(void);
const mbf_leaf_t *mbf_getleaf(int index);

/* Typed string-area values. */
enum { MIB_STR_IPV4 = 1, MIB_STR_IPV6 = 2, MIB_STR_TEXT = 16 };
int mib_getstr_typed(void *row, int strcount, int slot, int type, void *buffer, int size);
int mib_setstr_typed(void *row, int strcount, int slot, int type, const void *value);

/* The built-in handlers (syslog trimming, login clean-up). */
int mib_initbuiltins(void);

/* Deletes every row of every table and frees what is no longer held;
 * for tests and for the end of the process. */
void mib_reset_all(void);

#ifdef __cplusplus
}
#endif

#endif
