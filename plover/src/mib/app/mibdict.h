/*
 * mibdict.h - the compiled-in management-information dictionary.
 *
 * Owns the read-only records that describe every table, scalar group,
 * column and OID-tree node of plover's tables, and the byte tables they
 * point into (names, prefixes, defaults, enumerations). The records are
 * binary layouts shared with the controller-side tools, so every field has
 * a fixed width and the sizes are checked below for every pointer width.
 *
 * The data itself is generated from mibdict.def by mibgen.py into
 * mibdict_data.c; nothing here is written at run time except the private
 * block's debug word and lookup buffers.
 */
#ifndef PLOVER_MIBDICT_H
#define PLOVER_MIBDICT_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Descriptor kinds (bits 0-2 of the kind word, and of each link). */
enum {
    MBF_KIND_NONE = 0,
    MBF_KIND_COLUMN = 1,
    MBF_KIND_TABLE = 2,
    MBF_KIND_SCALAR = 3,
    MBF_KIND_NODE = 4,
};

#define MBF_KIND_SELF(k) ((k) & 7)
#define MBF_KIND_CHILD(k) (((k) >> 3) & 7)
#define MBF_KIND_PEER(k) (((k) >> 6) & 7)
#define MBF_KIND_PARENT(k) (((k) >> 9) & 7)

typedef enum {
    MIB_T_BOOLEAN = 1,
    MIB_T_INTEGER = 2,
    MIB_T_BITSTRING = 3,
    MIB_T_OCTETSTRING = 4,
    MIB_T_NULL = 5,
    MIB_T_OID = 6,
    MIB_T_IPADDRESS = 64,
    MIB_T_COUNTER = 65,
    MIB_T_GAUGE = 66,
    MIB_T_TIMETICKS = 67,
    MIB_T_OPAQUE = 68,
    MIB_T_COUNTER64 = 70,
    MIB_T_NETWORKADDRESS = 192,
    MIB_T_PHYSADDRESS = 193,
    MIB_T_DISPLAYSTRING = 194,
    MIB_T_MACADDRESS = 195,
    MIB_T_BRIDGEID = 196,
    MIB_T_TIMEOUT = 197,
    MIB_T_DATE = 198,
    MIB_T_HEXVALUE = 199,
    MIB_T_BITVALUE = 200,
    MIB_T_BITS = 201,
    MIB_T_TICKS_202 = 202,
    MIB_T_TICKS_POINT = 203, /* TimeTicks column holding a point in time */
    MIB_T_TICKS_LEFT = 204,  /* ... read as the time left until it */
    MIB_T_INETADDRESS = 205,
    MIB_T_IPV4ADDRESS = 206,
    MIB_T_IPV6ADDRESS = 207,
} mib_type_t;

/* Column flags (mbf_leaf_t.flags). */
#define MBF_LEAF_INDEX 0x02
#define MBF_LEAF_SIGNED 0x10
#define MBF_LEAF_HIDDEN 0x20
#define MBF_LEAF_ACCESS(f) (((f) >> 6) & 7)
enum {
    MBF_ACCESS_NONE = 0,
    MBF_ACCESS_NOTIFY = 1,
    MBF_ACCESS_RO = 2,
    MBF_ACCESS_RW = 3,
    MBF_ACCESS_RC = 4,
};

/* Table flags (mbf_table_t.flags): whether instance OIDs end in an extra
 * sub-identifier. */
#define MBF_TABLE_NO_LAST 0x04
#define MBF_TABLE_LAST 0x08

/* A string column keeps its value in the row's string area. */
#define MBF_BITLEN_STRING 255

typedef struct mbf_head {
    uint16_t kind;
    uint16_t child;
    uint16_t peer;
    uint16_t parent;
} mbf_head_t;

typedef struct mbf_node {
    mbf_head_t head;
    uint32_t subid;
    uint32_t name;
} mbf_node_t;

typedef struct mbf_table {
    mbf_head_t head;
    uint32_t subid;
    uint32_t name;
    uint16_t flags;
    uint16_t tableno;
    uint16_t prefix;
    uint16_t zero22;
    uint16_t gen24;
    uint8_t zero26;
    uint8_t gen27;
    uint32_t gen28;
    uint32_t rowlen;
    uint8_t nstrings;
    uint8_t group;
    uint16_t gen38;
    uint16_t index;
    uint16_t zero42;
} mbf_table_t;

typedef struct mbf_leaf {
    mbf_head_t head;
    uint32_t colno;
    uint32_t name;
    uint16_t flags;
    uint16_t defval;
    int32_t min;
    int32_t max;
    uint8_t byteoffs;
    uint8_t bitoffs;
    uint8_t bitlen;
    uint8_t gen31;
    uint8_t event;
    uint8_t type;
    uint8_t disptype;
    uint8_t zero35;
    uint32_t nextindex;
    uint32_t enumoffs;
} mbf_leaf_t;

typedef struct mbf_index {
    uint16_t column;
    uint16_t tableno;
    uint16_t next;
    uint16_t refslot;
} mbf_index_t;

typedef struct mbf_group {
    char name[32];
    uint32_t number;
} mbf_group_t;

/* The library's private block: debug flags and the buffers in which name
 * lookups return their text. */
#define MBF_DEBUG_TYPES 0x2
typedef struct mbf_priv {
    uint32_t debug;
    char tablename[256];
    char colname[64];
    char pad[1132 - 4 - 256 - 64];
} mbf_priv_t;

#if defined(__cplusplus)
#define MBF_STATIC_ASSERT static_assert
#else
#define MBF_STATIC_ASSERT _Static_assert
#endif
MBF_STATIC_ASSERT(sizeof(mbf_head_t) == 8, "descriptor head");
MBF_STATIC_ASSERT(sizeof(mbf_node_t) == 16, "node descriptor");
MBF_STATIC_ASSERT(sizeof(mbf_table_t) == 44, "table descriptor");
MBF_STATIC_ASSERT(offsetof(mbf_table_t, rowlen) == 32, "table rowlen");
MBF_STATIC_ASSERT(offsetof(mbf_table_t, nstrings) == 36, "table nstrings");
MBF_STATIC_ASSERT(offsetof(mbf_table_t, index) == 40, "table index");
MBF_STATIC_ASSERT(sizeof(mbf_leaf_t) == 44, "column descriptor");
MBF_STATIC_ASSERT(offsetof(mbf_leaf_t, min) == 20, "column min");
MBF_STATIC_ASSERT(offsetof(mbf_leaf_t, byteoffs) == 28, "column byte offset");
MBF_STATIC_ASSERT(offsetof(mbf_leaf_t, event) == 32, "column event bit");
MBF_STATIC_ASSERT(offsetof(mbf_leaf_t, enumoffs) == 40, "column enumeration");
MBF_STATIC_ASSERT(sizeof(mbf_index_t) == 8, "index entry");
MBF_STATIC_ASSERT(sizeof(mbf_group_t) == 36, "group record");
MBF_STATIC_ASSERT(sizeof(mbf_priv_t) == 1132, "private block");

/* Sizes of the generated arrays (see mibdict_data.c). */
#define MBF_NTABLES 149       /* plain table numbers 1..149 */
#define MBF_NGROUPS 11
extern const unsigned mbf_nleafs;   /* columns, index 1..mbf_nleafs */
extern const unsigned mbf_nnodes;   /* nodes, index 1..mbf_nnodes */
extern const unsigned mbf_nindices; /* index entries, 1..mbf_nindices */
extern const unsigned mbf_stringtable_size;
extern const unsigned mbf_prefixtable_size;
extern const unsigned mbf_enumtable_size;
extern const unsigned mbf_defvaltable_size;

extern const mbf_table_t mbf_tables_internal[MBF_NTABLES + 2];
extern const mbf_leaf_t mbf_leafs_internal[];
extern const mbf_node_t mbf_nodes_internal[];
extern const mbf_index_t mbf_indices_internal[];
extern const uint8_t mbf_defvaltable_internal[];
extern const mbf_group_t mbf_groups_internal[MBF_NGROUPS + 1];
extern mbf_priv_t _shlibmibpriv;

extern const mbf_group_t *mbf_groups;
extern const uint8_t *mbf_stringtable;
extern const uint8_t *mbf_prefixtable;
extern const uint8_t *mbf_enumtable;
extern const mbf_index_t *mbf_indices;
extern const mbf_table_t *mbf_tables;
extern const mbf_node_t *mbf_nodes;
extern const mbf_leaf_t *mbf_leafs;

#ifdef __cplusplus
}
#endif

#endif
