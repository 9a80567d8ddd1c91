/*
 * snmasn.h - message buffer chains and the Basic Encoding Rules of SNMP.
 *
 * Owns the two halves under the SNMP message codec (snmmsg.h): chains of
 * buffers that an encoder appends to and puts headers in front of, and the
 * BER primitives that read a received message through a bounded cursor.
 * Nothing is ever read outside [pos, end) of a cursor nor written outside
 * [data, edata) of a link: every length read from a message is checked
 * against what remains before it is used.
 *
 * Results: the codec codes below (0 success); asn_errtext() names them.
 */
#ifndef PLOVER_SNMASN_H
#define PLOVER_SNMASN_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

enum {
    ASN_OK = 0,
    ASN_EINDEFINITE = 1, /* also: a message of a version that is not decoded */
    ASN_EOVERFLOW = 2,   /* a value longer than the space given for it */
    ASN_ETYPE = 3,
    ASN_EINTEGER = 4,    /* an integer wider than its type, or negative where unsigned */
    ASN_ENODATA = 5,
    ASN_ENOTOID = 6,
    ASN_ESUBID = 7,
    ASN_ENULL = 8,
    ASN_EWRONGLEN = 9,
    ASN_EPACKET = 10,
    ASN_EUNKNOWN = 11,
};

/* "no error" ... "unknown error"; codes outside 0..11 read "unknown error". */
const char *asn_errtext(int code);

/* Tags. */
#define ASN_INTEGER 0x02
#define ASN_OCTETSTRING 0x04
#define ASN_NULL 0x05
#define ASN_OBJID 0x06
#define ASN_SEQUENCE 0x30
#define ASN_IPADDRESS 0x40
#define ASN_COUNTER 0x41
#define ASN_GAUGE 0x42
#define ASN_TIMETICKS 0x43
#define ASN_OPAQUE 0x44
#define ASN_COUNTER64 0x46
#define ASN_PDU 0xA0 /* | PDU type */

/* Longest length a message may state (and the encoder writes). */
#define ASN_MAXLENGTH 65535
/* Room kept in front of a new link's data for the headers put there. */
#define SNM_HEADROOM 32

/* A link of a buffer chain. Data lies in [rptr, wptr); [data, edata) is
 * the owned buffer; mark is free for the user of the chain. */
typedef struct snm_mbuf {
    struct snm_mbuf *next;
    uint8_t *rptr;
    uint8_t *wptr;
    uint8_t *data;
    uint8_t *edata;
    uint8_t *mark;
} snm_mbuf_t;

/* A link with size + 64 bytes, read and write positions SNM_HEADROOM bytes
 * in; NULL when size is negative or too large, or memory is short. */
snm_mbuf_t *snm_allocm(int size);
/* Frees every link of the chain; NULL is allowed. */
void snm_freem(snm_mbuf_t *chain);
/* Puts tail behind the last link of head; answers the joined chain. */
snm_mbuf_t *snm_joinm(snm_mbuf_t *head, snm_mbuf_t *tail);
/* Data bytes of the whole chain. */
int snm_lenm(const snm_mbuf_t *chain);
/* Copies the chain's data into dst: the number of bytes, or -1 when it
 * does not fit capacity. */
int snm_flattenm(const snm_mbuf_t *chain, uint8_t *dst, int capacity);
/* Prints the chain on standard output: "message:", then per link its
 * pointers and the data in rows of 16 bytes. */
void snm_dumpm(const snm_mbuf_t *chain);

/* Builders: each appends one element to link m; ASN_ENODATA when it would
 * pass the end of the link's buffer (the link is left unchanged). */
int asn_build_header(snm_mbuf_t *m, int tag, int length);
/* tag ASN_INTEGER takes a signed 32-bit value, ASN_COUNTER, ASN_GAUGE and
 * ASN_TIMETICKS an unsigned one; another value gives ASN_EINTEGER. */
int asn_build_int(snm_mbuf_t *m, int tag, int64_t value);
int asn_build_counter64(snm_mbuf_t *m, uint64_t value);
int asn_build_string(snm_mbuf_t *m, int tag, const uint8_t *s, int length);
/* At least two arcs, the first 0 to 2 and, below 2, the second below 40;
 * else ASN_ENOTOID. */
int asn_build_objid(snm_mbuf_t *m, const uint32_t *oid, int count);
int asn_build_null(snm_mbuf_t *m);
/* Puts the header (tag, length of the whole chain) in front of *chain: in
 * the first link's head room when it fits, else in a new first link. */
int asn_wrap(snm_mbuf_t **chain, int tag);

/* A read position in a message; base is where byte positions count from. */
typedef struct asn_cursor {
    const uint8_t *base;
    const uint8_t *pos;
    const uint8_t *end;
} asn_cursor_t;

void asn_cursor_init(asn_cursor_t *c, const uint8_t *data, int length);
/* A cursor over the next length bytes of c (which must remain), and c moved
 * past them: for reading the content of a constructed element. */
void asn_cursor_take(asn_cursor_t *c, int length, asn_cursor_t *content_out);
/* Byte position of the cursor, from base. */
int asn_cursor_offset(const asn_cursor_t *c);

/* Reads a tag byte and a length whose content must remain in the cursor;
 * the cursor is then at the content. Multi-byte tags give ASN_ETYPE. */
int asn_parse_header(asn_cursor_t *c, int *length_out, int *type_out);
/* As asn_parse_header, without the check that the content remains. */
int asn_parse_tl(asn_cursor_t *c, int *length_out, int *type_out);
/* An integer of the expected tag: ASN_INTEGER gives a signed 32-bit value,
 * ASN_COUNTER, ASN_GAUGE and ASN_TIMETICKS an unsigned one, anything else
 * a signed one. No content gives ASN_EWRONGLEN. */
int asn_parse_int(asn_cursor_t *c, int expected, int64_t *value_out);
int asn_parse_counter64(asn_cursor_t *c, uint64_t *value_out);
/* A primitive element of any tag, copied into buffer (ASN_EOVERFLOW when
 * longer than capacity). */
int asn_parse_string(asn_cursor_t *c, uint8_t *buffer, int capacity, int *length_out,
                     int *type_out);
/* As asn_parse_string without the copy: *bytes_out points into the cursor's
 * data. */
int asn_parse_bytes(asn_cursor_t *c, const uint8_t **bytes_out, int *length_out, int *type_out);
/* An object identifier of at most capacity sub-identifiers, each of at most
 * 32 bits (ASN_ESUBID), the first two arcs taken apart. */
int asn_parse_objid(asn_cursor_t *c, uint32_t *buffer, int capacity, int *count_out);
int asn_parse_null(asn_cursor_t *c);

#ifdef __cplusplus
}
#endif

#endif
