/*
 * mbflookup.h - finding dictionary descriptors by name, number and object
 * identifier, walking the descriptor tree, and instance OIDs of rows.
 *
 * A descriptor is addressed by its head (`const mbf_head_t *`), whatever its
 * kind; MBF_KIND_SELF(head->kind) tells which record it starts. Names are
 * compared without regard to case. OID outputs take a capacity in
 * sub-identifiers and fail (-1) rather than write past it.
 */
#ifndef PLOVER_MBFLOOKUP_H
#define PLOVER_MBFLOOKUP_H

#include <stdint.h>

#include "mibdict.h"

#ifdef __cplusplus
extern "C" {
#endif

#define MBF_MAXOID 128

/* Names and numbers. */
const char *mbf_gettablename(int index);
const mbf_table_t *mbf_findtable(const char *name);
const mbf_head_t *mbf_findbyname(const char *name, int table);
/* Copies the full name of a descriptor (column: prefix + suffix) into the
 * 64-byte lookup buffer; "UNKNOWN" for none. */
const char *mbf_getcolname(const mbf_head_t *d);
/* Name of a descriptor and, for a column, its table's prefix. */
int mbf_getname(const mbf_head_t *d, const char **name, int *namelen, const char **prefix,
                int *prefixlen);

/* Tree. kind 0 means any kind. */
const mbf_head_t *mbf_firstchild(const mbf_head_t *d, int kind);
const mbf_head_t *mbf_nextpeer(const mbf_head_t *d, int kind);
const mbf_head_t *mbf_getparent(const mbf_head_t *d);
int mbf_getoidlen(const mbf_head_t *d);
/* Fills the OID of d; the length, or -1 when it does not fit capacity. */
int mbf_getoid(const mbf_head_t *d, uint32_t *out, int capacity);
const mbf_head_t *mbf_nextoid(const mbf_head_t *d);
const mbf_head_t *mbf_findoid(const uint32_t *oid, int length, int exact);

/* Row OIDs. mode 0: no last sub-identifier; 2: as the table's flags say;
 * any other: always. */
int mbf_getrowoid(const mbf_leaf_t *column, void *row, int rowlength, uint32_t *out,
                  int capacity, int *count_out, uint32_t last, int mode);
int mbf_cmprowoid(const mbf_leaf_t *column, void *row, int rowlength, const uint32_t *oid,
                  int length, int last);
int mbf_cmpoid(const uint32_t *a, int alen, const uint32_t *b, int blen);
/* First row whose column equals value, with a reference taken. */
void *mbf_findrow(int table, const mbf_leaf_t *column, int length, const void *value);

/* The table that owns a column, and whether a descriptor is a column of a
 * table or scalar group. */
const mbf_table_t *mbf_leaftable(const mbf_leaf_t *column);
const mbf_leaf_t *mbf_asleaf(const mbf_head_t *d);
const mbf_table_t *mbf_astable(const mbf_head_t *d);
/* Index of a column in mbf_leafs (0 for none). */
int mbf_leafindex(const mbf_leaf_t *column);

#ifdef __cplusplus
}
#endif

#endif
