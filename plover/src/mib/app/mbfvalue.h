/*
 * mbfvalue.h - typed access to the columns of a row.
 *
 * Reads and writes one column of a row as a typed value (`snm_var_t`) with
 * the dictionary's checks (access, type, range, enumeration), the bit-field
 * primitives underneath, and enumeration lookups. Every field access is
 * checked against the row's data length and the column descriptor.
 *
 * Results: 0 success, -1 failure; the error out-argument takes the SNMP
 * error status (MBF_ERR_BADVALUE 3, MBF_ERR_READONLY 4).
 */
#ifndef PLOVER_MBFVALUE_H
#define PLOVER_MBFVALUE_H

#include <stdint.h>

#include "mibdict.h"

#ifdef __cplusplus
extern "C" {
#endif

enum { MBF_ERR_BADVALUE = 3, MBF_ERR_READONLY = 4 };

typedef struct snm_var {
    struct snm_var *next;
    const mbf_leaf_t *column;
    void *unused;
    uint32_t *oid; /* the variable's own OID (owned) */
    int oidlen;
    int type;      /* mib_type_t */
    union {
        int64_t i;          /* numbers */
        uint8_t *bytes;     /* octet strings, IP addresses (owned) */
        uint32_t *subids;   /* object identifiers (owned) */
    } val;
    int len; /* bytes, or sub-identifiers for an OID */
} snm_var_t;

/* Whether a value of this type keeps an owned buffer in val. */
int snm_type_has_buffer(int type);
snm_var_t *snm_newvar(void);
void snm_clearvar(snm_var_t *v);
void snm_freevar(snm_var_t *v);

int mbf_getval(const mbf_leaf_t *column, snm_var_t *value_out, void *row, int ignored,
               int *error_out);
int mbf_getzeroval(const mbf_leaf_t *column, snm_var_t *value_out, int *error_out);
int mbf_setval(const mbf_leaf_t *column, const snm_var_t *value, int *error_out,
               uint32_t *mask_inout, void *row, int ignored, int force);

int mbf_enumvalue(const mbf_leaf_t *column, const char **name_inout, int *length_inout,
                  int *value_inout);
/* Iterates an enumeration: start with the column, continue with NULL. The
 * cursor points at the entry's name; *length_out is 0 at the end. */
void mbf_enumnext(const mbf_leaf_t *column, const uint8_t **cursor_inout, int *length_out,
                  int *value_out);

/* Bit fields of a row's data (len bytes), least significant bit first. */
uint64_t mbf_getbits(const void *data, int len, int byteoffs, int bitoffs, int bitlen);
int64_t mbf_getbits_signed(const void *data, int len, int byteoffs, int bitoffs, int bitlen);
/* 0 when written, -1 when the field lies outside the data. */
int mbf_setbits(void *data, int len, int byteoffs, int bitoffs, int bitlen, uint64_t value);

/* TimeTicks conversions between milliseconds and centiseconds. */
uint32_t mbf_ms_to_cs(uint32_t ms);
uint32_t mbf_cs_to_ms(uint32_t cs);

#ifdef __cplusplus
}
#endif

#endif
