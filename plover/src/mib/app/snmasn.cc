/*
 * snmasn.cc - buffer chains and BER primitives.
 */
#include "snmasn.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <syslog.h>

namespace {

/* Largest link a caller may ask for: far above any SNMP datagram. */
constexpr int kMaxLink = 1 << 20;

// Size of tag plus length field: one tag byte, then either one length byte (below 128) or a count
// byte followed by the fewest bytes that hold the length. A length of 300 needs two such bytes, so
// the answer is 4. put_header() and every room check rely on this same count.
int header_size(int length)
{
    if (length < 0x80)
        return 2;
    if (length <= 0xFF)
        return 3;
    if (length <= 0xFFFF)
        return 4;
    if (length <= 0xFFFFFF)
        return 5;
    return 6;
}

/* Writes tag and length at p, which has room for header_size(length). */
void put_header(uint8_t *p, int tag, int length)
{
    // The number of length bytes after the count byte; 0 selects the short form, where the length
    // itself is the byte.
    int n = header_size(length) - 2;
    *p++ = static_cast<uint8_t>(tag);
    if (n == 0) {
        *p = static_cast<uint8_t>(length);
        return;
    }
    *p++ = static_cast<uint8_t>(0x80 | n);
    // Most significant byte first: length 300 goes out as 82 01 2C after the tag.
    for (int i = n - 1; i >= 0; i--)
        *p++ = static_cast<uint8_t>(static_cast<uint32_t>(length) >> (8 * i));
}

// Compares the space left with n instead of forming wptr + n, which could point beyond the buffer.
// A null link or a negative n has no room.
bool room(const snm_mbuf_t *m, int n)
{
    return m && n >= 0 && m->edata - m->wptr >= n;
}

/* Minimal content bytes of an integer, most significant first. */
int int_bytes(uint8_t out[9], bool negative, uint64_t bits)
{
    // Nine bytes are needed for a 64-bit unsigned value with its top bit set: eight of value and a
    // leading zero.
    uint8_t le[9];
    int n = 0;
    if (negative) {
        /* two's complement: stop once the rest is sign and the sign bit shows */
        do {
            le[n++] = static_cast<uint8_t>(bits);
            // Shifts in ones from the top to keep the sign. For -129 the first byte is 7F, whose
            // top bit is clear, so a further FF is taken and the result is FF 7F; -1 stops at a
            // single FF.
            bits = (bits >> 8) | (0xFFull << 56);
        } while (n < 8 && !(bits == ~0ull && (le[n - 1] & 0x80)));
    } else {
        do {
            le[n++] = static_cast<uint8_t>(bits);
            bits >>= 8;
        } while (bits);
        // A set top bit would make the value read as negative, so 128 becomes 00 80.
        if (le[n - 1] & 0x80)
            le[n++] = 0;
    }
    for (int i = 0; i < n; i++)
        out[i] = le[n - 1 - i];
    return n;
}

// Shared end of the integer builders. The content is at most 9 bytes, so the header is the
// two-byte short form and the content can go at wptr + 2. wptr moves last, after the room check
// has passed.
int build_int_bytes(snm_mbuf_t *m, int tag, bool negative, uint64_t bits)
{
    uint8_t b[9];
    int n = int_bytes(b, negative, bits);
    if (!room(m, 2 + n))
        return ASN_ENODATA;
    put_header(m->wptr, tag, n);
    memcpy(m->wptr + 2, b, static_cast<size_t>(n));
    m->wptr += 2 + n;
    return ASN_OK;
}

// These tags hold unsigned 32-bit values. The builder and the parser both choose their range check
// by this test.
bool is_unsigned_tag(int tag)
{
    return tag == ASN_COUNTER || tag == ASN_GAUGE || tag == ASN_TIMETICKS;
}

/* Base-128 digits of one sub-identifier (at most 5 for 33 bits). */
int subid_bytes(uint8_t out[5], uint64_t v)
{
    uint8_t le[5];
    int n = 0;
    // The do loop gives the value 0 its one digit. Digits are collected lowest first, then
    // reversed, with the top bit set on all but the last: 1079 becomes 88 37.
    do {
        le[n++] = static_cast<uint8_t>(v & 0x7F);
        v >>= 7;
    } while (v && n < 5);
    for (int i = 0; i < n; i++)
        out[i] = static_cast<uint8_t>(le[n - 1 - i] | (i < n - 1 ? 0x80 : 0));
    return n;
}

// The bytes left to read. Parsers compare lengths with this count, so no pointer is formed from a
// length before it is checked.
int remaining(const asn_cursor_t *c)
{
    return static_cast<int>(c->end - c->pos);
}

/* Reads the content of an integer element of any tag: up to max bytes
 * after one leading zero. */
int parse_int_content(asn_cursor_t *c, int expected, int max, bool *negative_out,
                      uint64_t *bits_out)
{
    int len = 0, type = 0;
    int rc = asn_parse_header(c, &len, &type);
    if (rc != ASN_OK)
        return rc;
    // The header has been consumed from c itself by now, so on this and the later errors the
    // cursor stands at the content, not back at the tag.
    if (type != expected)
        return ASN_ETYPE;
    if (len == 0)
        return ASN_EWRONGLEN;
    const uint8_t *p = c->pos;
    int n = len;
    bool negative = false;
    // A leading zero only keeps a large unsigned value from looking negative, so it does not count
    // against max: 00 FF FF FF FF passes with max 4. A lone 00 leaves n at 0 and yields the value
    // 0.
    if (p[0] == 0) {
        p++;
        n--;
    } else {
        negative = (p[0] & 0x80) != 0;
    }
    if (n > max)
        return ASN_EINTEGER;
    // Starting from all ones extends the sign: FF 7F gives -129 in 64 bits. Starting from zero
    // would give 65407.
    uint64_t bits = negative ? ~0ull : 0;
    for (int i = 0; i < n; i++)
        bits = (bits << 8) | p[i];
    c->pos += len;
    *negative_out = negative;
    *bits_out = bits;
    return ASN_OK;
}

} // namespace

extern "C" {

// The texts are indexed by code, so their order must follow the ASN_ enum in the header.
const char *asn_errtext(int code)
{
    static const char *const texts[] = {
        "no error",
        "indefinite length not supported",
        "length overflow",
        "illegal type value",
        "integer too large",
        "no more data in message",
        "not an object identifier",
        "subidentifier too long",
        "malformed null",
        "wrong length in packet",
        "error in packet",
        "unknown error",
    };
    if (code < 0 || code > ASN_EUNKNOWN)
        return texts[ASN_EUNKNOWN];
    return texts[code];
}

// The write position starts 32 bytes into size + 64, which leaves size + 32 bytes for appending.
// calloc() sets next to null, so a new link is a complete chain by itself.
snm_mbuf_t *snm_allocm(int size)
{
    if (size < 0 || size > kMaxLink)
        return nullptr;
    auto *m = static_cast<snm_mbuf_t *>(calloc(1, sizeof(snm_mbuf_t)));
    auto *b = static_cast<uint8_t *>(malloc(static_cast<size_t>(size) + 64));
    // One of the two allocations may have succeeded; free() accepts null, so both are released
    // without telling them apart.
    if (!m || !b) {
        syslog(LOG_DEBUG, "snm_allocm: malloc %d Bytes failed", size + 64);
        free(m);
        free(b);
        return nullptr;
    }
    m->data = b;
    m->edata = b + size + 64;
    m->rptr = m->wptr = b + SNM_HEADROOM;
    return m;
}

void snm_freem(snm_mbuf_t *chain)
{
    while (chain) {
        // next must be saved before the link that holds it is freed.
        snm_mbuf_t *next = chain->next;
        free(chain->data);
        free(chain);
        chain = next;
    }
}

// Links are joined, not copied, so one snm_freem() on the result frees both parts. tail must not
// already belong to head, or the chain would become a loop.
snm_mbuf_t *snm_joinm(snm_mbuf_t *head, snm_mbuf_t *tail)
{
    if (!head)
        return tail;
    snm_mbuf_t *last = head;
    while (last->next)
        last = last->next;
    last->next = tail;
    return head;
}

// Counts in a long and caps the result at the largest int.
int snm_lenm(const snm_mbuf_t *chain)
{
    long n = 0;
    for (; chain; chain = chain->next)
        n += chain->wptr - chain->rptr;
    return n > 0x7FFFFFFF ? 0x7FFFFFFF : static_cast<int>(n);
}

int snm_flattenm(const snm_mbuf_t *chain, uint8_t *dst, int capacity)
{
    // The total is checked before the first copy, so dst is untouched when -1 is returned.
    int total = snm_lenm(chain);
    if (!dst || total > capacity)
        return -1;
    int o = 0;
    for (; chain; chain = chain->next) {
        size_t n = static_cast<size_t>(chain->wptr - chain->rptr);
        if (n)
            memcpy(dst + o, chain->rptr, n);
        o += static_cast<int>(n);
    }
    return o;
}

void snm_dumpm(const snm_mbuf_t *chain)
{
    printf("message:\n");
    for (; chain; chain = chain->next) {
        printf("block: wptr %lx, rptr %lx, data %lx, edata %lx, cont %lx\n",
               reinterpret_cast<unsigned long>(chain->wptr),
               reinterpret_cast<unsigned long>(chain->rptr),
               reinterpret_cast<unsigned long>(chain->data),
               reinterpret_cast<unsigned long>(chain->edata),
               reinterpret_cast<unsigned long>(chain->next));
        long n = chain->wptr - chain->rptr;
        for (long i = 0; i < n; i++)
            printf("%02x %s", chain->rptr[i], (i % 16 == 15 || i == n - 1) ? "\n" : "");
    }
}

// Only the header's own bytes are checked for room; the content that length announces is not.
int asn_build_header(snm_mbuf_t *m, int tag, int length)
{
    if (length < 0)
        return ASN_EOVERFLOW;
    int n = header_size(length);
    if (!room(m, n))
        return ASN_ENODATA;
    put_header(m->wptr, tag, length);
    m->wptr += n;
    return ASN_OK;
}

int asn_build_int(snm_mbuf_t *m, int tag, int64_t value)
{
    // ASN_GAUGE accepts 4294967295 and refuses -1, while ASN_INTEGER does the reverse. Tags
    // outside the unsigned group get the signed range.
    if (is_unsigned_tag(tag) ? (value < 0 || value > 0xFFFFFFFFll)
                             : (value < INT32_MIN || value > INT32_MAX))
        return ASN_EINTEGER;
    return build_int_bytes(m, tag, value < 0, static_cast<uint64_t>(value));
}

int asn_build_counter64(snm_mbuf_t *m, uint64_t value)
{
    return build_int_bytes(m, ASN_COUNTER64, false, value);
}

// The string may be empty, and s may then be null. Header and content are checked together before
// anything is written.
int asn_build_string(snm_mbuf_t *m, int tag, const uint8_t *s, int length)
{
    if (length < 0 || (length > 0 && !s))
        return ASN_EOVERFLOW;
    int h = header_size(length);
    // Subtracting h from the space avoids adding it to length, which could overflow an int for a
    // length near its maximum.
    if (!m || m->edata - m->wptr - h < length)
        return ASN_ENODATA;
    put_header(m->wptr, tag, length);
    if (length)
        memcpy(m->wptr + h, s, static_cast<size_t>(length));
    m->wptr += h + length;
    return ASN_OK;
}

int asn_build_objid(snm_mbuf_t *m, const uint32_t *oid, int count)
{
    if (!oid || count < 2 || oid[0] > 2 || (oid[0] < 2 && oid[1] >= 40))
        return ASN_ENOTOID;
    // With at most 5 bytes for each arc, this limit of 13107 arcs keeps the content within
    // ASN_MAXLENGTH.
    if (count > ASN_MAXLENGTH / 5)
        return ASN_EOVERFLOW;
    uint8_t *content = static_cast<uint8_t *>(malloc(static_cast<size_t>(count) * 5));
    if (!content)
        return ASN_ENODATA;
    // The sum is formed in 64 bits because 80 plus a 32-bit second arc can need 33.
    int n = subid_bytes(content, 40ull * oid[0] + oid[1]);
    for (int i = 2; i < count; i++)
        n += subid_bytes(content + n, oid[i]);
    int rc = asn_build_string(m, ASN_OBJID, content, n);
    free(content);
    return rc;
}

int asn_build_null(snm_mbuf_t *m)
{
    return asn_build_header(m, ASN_NULL, 0);
}

// Messages are built from the inside out: the length is the chain's at the time of the call, so
// the content must be complete first. Wrapping again adds the next outer header.
int asn_wrap(snm_mbuf_t **chain, int tag)
{
    if (!chain)
        return ASN_ENODATA;
    int length = snm_lenm(*chain);
    int n = header_size(length);
    snm_mbuf_t *first = *chain;
    // Moves rptr back into the free space before the data, so nothing is copied. The check must
    // come first because earlier wraps may have used up that space.
    if (first && first->rptr - first->data >= n) {
        first->rptr -= n;
        put_header(first->rptr, tag, length);
        return ASN_OK;
    }
    // An empty chain comes here too and becomes a single link holding a header of length 0.
    snm_mbuf_t *h = snm_allocm(8);
    if (!h)
        return ASN_ENODATA;
    int rc = asn_build_header(h, tag, length);
    if (rc != ASN_OK) {
        snm_freem(h);
        return rc;
    }
    *chain = snm_joinm(h, first);
    return ASN_OK;
}

void asn_cursor_init(asn_cursor_t *c, const uint8_t *data, int length)
{
    c->base = c->pos = data;
    // Null data or a length of zero or less gives an empty cursor, on which every header read ends
    // with ASN_ENODATA.
    c->end = data && length > 0 ? data + length : data;
}

void asn_cursor_take(asn_cursor_t *c, int length, asn_cursor_t *content_out)
{
    // A length out of range is cut to what remains, not reported. The content cursor keeps the
    // same base, so offsets inside it still count from the start of the message.
    if (length < 0 || length > remaining(c))
        length = remaining(c);
    content_out->base = c->base;
    content_out->pos = c->pos;
    content_out->end = c->pos + length;
    c->pos += length;
}

int asn_cursor_offset(const asn_cursor_t *c)
{
    return static_cast<int>(c->pos - c->base);
}

// Works on c in place but moves it only at the end, so a failure leaves the cursor at the tag.
int asn_parse_tl(asn_cursor_t *c, int *length_out, int *type_out)
{
    if (remaining(c) < 2)
        return ASN_ENODATA;
    const uint8_t *p = c->pos;
    int tag = p[0];
    if ((tag & 0x1F) == 0x1F)
        return ASN_ETYPE;
    uint32_t len = p[1];
    int used = 2;
    if (len == 0x80)
        return ASN_EINDEFINITE;
    if (len > 0x80) {
        int n = static_cast<int>(len & 0x7F);
        // At most four length bytes fit the 32-bit len, and all must lie within the cursor before
        // the loop reads them. 82 01 00 gives 256.
        if (n > 4 || remaining(c) < 2 + n)
            return ASN_ENODATA;
        len = 0;
        for (int i = 0; i < n; i++)
            len = (len << 8) | p[2 + i];
        used += n;
        if (len > ASN_MAXLENGTH)
            return ASN_ENODATA;
    }
    c->pos += used;
    *length_out = static_cast<int>(len);
    *type_out = tag;
    return ASN_OK;
}

int asn_parse_header(asn_cursor_t *c, int *length_out, int *type_out)
{
    // Parsing on a copy leaves the caller's cursor and outputs unchanged when the content is cut
    // short.
    asn_cursor_t at = *c;
    int len = 0, type = 0;
    int rc = asn_parse_tl(&at, &len, &type);
    if (rc != ASN_OK)
        return rc;
    if (len > remaining(&at))
        return ASN_ENODATA;
    *c = at;
    *length_out = len;
    *type_out = type;
    return ASN_OK;
}

int asn_parse_int(asn_cursor_t *c, int expected, int64_t *value_out)
{
    bool negative = false;
    uint64_t bits = 0;
    int rc = parse_int_content(c, expected, 4, &negative, &bits);
    if (rc != ASN_OK)
        return rc;
    auto value = static_cast<int64_t>(bits);
    // Four content bytes cannot go below INT32_MIN, but after a leading zero they can exceed
    // INT32_MAX, so only the upper end is tested for signed tags.
    if (is_unsigned_tag(expected) ? negative : value > INT32_MAX)
        return ASN_EINTEGER;
    *value_out = value;
    return ASN_OK;
}

int asn_parse_counter64(asn_cursor_t *c, uint64_t *value_out)
{
    bool negative = false;
    uint64_t bits = 0;
    int rc = parse_int_content(c, ASN_COUNTER64, 8, &negative, &bits);
    if (rc != ASN_OK)
        return rc;
    if (negative)
        return ASN_EINTEGER;
    *value_out = bits;
    return ASN_OK;
}

// Nothing is copied, so the returned pointer is valid only while the message buffer is.
int asn_parse_bytes(asn_cursor_t *c, const uint8_t **bytes_out, int *length_out, int *type_out)
{
    asn_cursor_t at = *c;
    int len = 0, type = 0;
    int rc = asn_parse_header(&at, &len, &type);
    if (rc != ASN_OK)
        return rc;
    if (type & 0x20) /* constructed: not a string */
        return ASN_ETYPE;
    *bytes_out = at.pos;
    *length_out = len;
    *type_out = type;
    at.pos += len;
    *c = at;
    return ASN_OK;
}

int asn_parse_string(asn_cursor_t *c, uint8_t *buffer, int capacity, int *length_out,
                     int *type_out)
{
    asn_cursor_t at = *c;
    const uint8_t *bytes = nullptr;
    int len = 0, type = 0;
    int rc = asn_parse_bytes(&at, &bytes, &len, &type);
    if (rc != ASN_OK)
        return rc;
    // Checked before the copy; on failure the buffer, the outputs and c keep their old state.
    if (len > capacity || (len > 0 && !buffer))
        return ASN_EOVERFLOW;
    if (len)
        memcpy(buffer, bytes, static_cast<size_t>(len));
    *length_out = len;
    *type_out = type;
    *c = at;
    return ASN_OK;
}

// Each sub-identifier is gathered seven bits at a time until a byte has its top bit clear. buffer
// may be partly filled on failure, but c and *count_out change only on success.
int asn_parse_objid(asn_cursor_t *c, uint32_t *buffer, int capacity, int *count_out)
{
    asn_cursor_t at = *c;
    int len = 0, type = 0;
    int rc = asn_parse_header(&at, &len, &type);
    if (rc != ASN_OK)
        return rc;
    if (type != ASN_OBJID || len == 0)
        return ASN_ENOTOID;
    const uint8_t *p = at.pos, *end = at.pos + len;
    int count = 0;
    while (p < end) {
        uint64_t v = 0;
        int digits = 0;
        for (;;) {
            if (p == end) /* the last digit still asks for more */
                return ASN_ENOTOID;
            // Five digits carry up to 35 bits, so the limit stops endless continuation bytes while
            // the 32-bit range still needs its own check below.
            if (++digits > 5)
                return ASN_ESUBID;
            v = (v << 7) | (*p & 0x7F);
            if (!(*p++ & 0x80))
                break;
        }
        if (count == 0) {
            /* the first sub-identifier carries two arcs: 40 * X + Y */
            uint32_t x = v < 40 ? 0 : v < 80 ? 1 : 2;
            v -= 40ull * x;
            if (v > 0xFFFFFFFFull)
                return ASN_ESUBID;
            if (capacity < 2 || !buffer)
                return ASN_EOVERFLOW;
            buffer[0] = x;
            buffer[1] = static_cast<uint32_t>(v);
            count = 2;
            continue;
        }
        if (v > 0xFFFFFFFFull)
            return ASN_ESUBID;
        if (count >= capacity)
            return ASN_EOVERFLOW;
        buffer[count++] = static_cast<uint32_t>(v);
    }
    at.pos = end;
    *c = at;
    *count_out = count;
    return ASN_OK;
}

int asn_parse_null(asn_cursor_t *c)
{
    asn_cursor_t at = *c;
    int len = 0, type = 0;
    int rc = asn_parse_header(&at, &len, &type);
    if (rc != ASN_OK)
        return rc;
    if (type != ASN_NULL)
        return ASN_ETYPE;
    if (len != 0)
        return ASN_ENULL;
    *c = at;
    return ASN_OK;
}

} // extern "C"
