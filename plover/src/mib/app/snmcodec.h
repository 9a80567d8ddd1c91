/*
 * snmcodec.h - the text form of table values.
 *
 * Converts between text and typed values (`snm_var_t`) by a column's base
 * and display types: the listings and assignments of the table command
 * interface and the row text exchanged with the controller use it. Also the
 * ISO-8859-1 <-> UTF-8 conversions, type and access names, and the value
 * list operations. Text that does not describe a value of the column fails;
 * nothing is invented for it. Every print is bounded by its buffer.
 */
#ifndef PLOVER_SNMCODEC_H
#define PLOVER_SNMCODEC_H

#include <stdint.h>

#include "mbfvalue.h"
#include "mibdict.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Size of every print buffer. */
#define SNM_PRINTBUF 2048
/* Longest text read as an address or a number. */
#define SNM_MAXNUMTEXT 43

/* Formats value by column's display type (or, without a column, by the
 * value's type). mode 0 writes the text into dst (SNM_PRINTBUF bytes) and
 * answers its length; any other mode prints it on standard output, padded
 * and cut to width when width is not 0, and answers the characters
 * printed. */
int snm_printbytype(int mode, const mbf_leaf_t *column, const snm_var_t *value, int noprefix,
                    int long_ticks, int width, int enum_names, char *dst);
/* Reads column of row (through the row's reference when the column is an
 * index owned by another table) and formats it. 0, or 6 when the value
 * cannot be reached (dst then holds the empty text). */
int snm_printcolumn(int mode, int table, const mbf_leaf_t *column, void *row, int noprefix,
                    int long_ticks, int width, int enum_names, char *dst);

/* 0, or 1 when the text is no valid value of the column. */
int snm_parsebytype(const mbf_leaf_t *column, const char *text, int length, int raw,
                    snm_var_t *value_out);
/* Parses and stores into row. 0, or 1 when the text is not valid; a value
 * that the column refuses leaves it unchanged and still answers 0. */
int snm_parsecolumn(int table, const mbf_leaf_t *column, void *row, const char *text,
                    int length, int raw, int force, int create_table);
/* As snm_parsecolumn, also telling whether the store succeeded (*stored)
 * and ORing the column's event bit into *mask when it did. */
int snm_parsecolumn_ex(int table, const mbf_leaf_t *column, void *row, const char *text,
                       int length, int raw, int force, int create_table, int *stored,
                       uint32_t *mask);
/* The bytes of a Bits value: size, or 0 when the text is not valid. */
int snm_parsebits(const mbf_leaf_t *column, const char *text, int length, uint8_t *buffer,
                  int size);
/* Dotted decimal OID text: the number of sub-identifiers, -1 when the text
 * is not valid or does not fit capacity. With *buffer_inout NULL a buffer
 * is allocated (the caller frees it). */
int snm_parseoid(const char *text, int length, uint32_t **buffer_inout, int capacity);

/* Both write a terminated text into dst of capacity bytes. */
int utf8_to_iso_8859_1(char *dst, int capacity, const char *src, int length);
int iso_8859_1_to_utf8(char *dst, int capacity, const char *src, int length);

const char *snm_typename(int type);
const char *snm_accessname(int access, int long_names);
int snm_ifname(const uint32_t *oid, int length, int ifindex, char *dst, int size);

void snm_resetvar(snm_var_t *v);
void snm_resetvarlist(snm_var_t *list);
void snm_freevarlist(snm_var_t **list_inout);
snm_var_t *snm_copyvar(const snm_var_t *v);
/* Appends a new value (type and, for numbers, *(int64_t *)value; for
 * buffer types value/len bytes or sub-identifiers) with a copy of oid. */
snm_var_t *snm_addvar(snm_var_t **list, const uint32_t *oid, int count, int type,
                      const void *value, int len);

#ifdef __cplusplus
}
#endif

#endif
