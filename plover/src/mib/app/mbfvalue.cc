/*
 * mbfvalue.cc - typed get/set of a column, enumerations and bit fields.
 */
#include "mbfvalue.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>
#include <syslog.h>

#include "kiln.h"
#include "mbflookup.h"
#include "mibdrv.h"

namespace {

// Moves column values between the packed bytes of a row and typed variables, guided by the
// column's descriptor for place, width, type and limits. mbf_getval clears the variable and fills
// it, with buffers that snm_clearvar later frees; mbf_setval checks access, type and range, stores
// the value and records a change in an event mask. Numeric fields pass through mbf_getbits and
// mbf_setbits. Enumerations are read from a packed table of names and values. A variable must be
// set up, as by snm_newvar, before its first use, since clearing it may free what it points to.
void *alloc_bytes(size_t n)
{
    return calloc(1, n ? n : 1);
}

// Replaces val without freeing it, so v must have been cleared. One zero byte is kept past the
// data and not counted in len: "abc" takes 4 bytes with len 3. If memory runs out, v is left
// unchanged.
bool set_bytes(snm_var_t *v, int type, const void *src, int len)
{
    auto *b = static_cast<uint8_t *>(alloc_bytes(static_cast<size_t>(len) + 1));
    if (!b)
        return false;
    if (len > 0)
        memcpy(b, src, static_cast<size_t>(len));
    v->type = type;
    v->val.bytes = b;
    v->len = len;
    return true;
}

// Here len counts sub-identifiers and not bytes: two of them take 8 bytes and give len 2.
bool set_oid(snm_var_t *v, const uint32_t *ids, int n)
{
    auto *b = static_cast<uint32_t *>(alloc_bytes(sizeof(uint32_t) * static_cast<size_t>(n)));
    if (!b)
        return false;
    if (n > 0)
        memcpy(b, ids, sizeof(uint32_t) * static_cast<size_t>(n));
    v->type = MIB_T_OID;
    v->val.subids = b;
    v->len = n;
    return true;
}

// Returns -1 so that a caller can store the code and leave in one statement; error_out may be
// null.
int fail(int *error_out, int code)
{
    if (error_out)
        *error_out = code;
    return -1;
}

// Offset 0 means the column has no enumeration. An offset past the table is treated the same way.
const uint8_t *enum_list(const mbf_leaf_t *c)
{
    if (!c || !c->enumoffs || c->enumoffs >= mbf_enumtable_size)
        return nullptr;
    return mbf_enumtable + c->enumoffs;
}

/* Walks [len][name][value BE16] entries, never past the table's end. */
template <typename F>
bool enum_walk(const mbf_leaf_t *c, F &&f)
{
    const uint8_t *p = enum_list(c);
    if (!p)
        return false;
    const uint8_t *end = mbf_enumtable + mbf_enumtable_size;
    // A zero length byte ends the list, and f stops the walk by returning true. The entry 2, 'u',
    // 'p', 0, 1 has n = 2 and value 1, and the next entry starts 5 bytes on.
    while (p < end && *p) {
        int n = *p;
        if (p + 1 + n + 2 > end)
            return false;
        int raw = (p[1 + n] << 8) | p[2 + n];
        // The 16 stored bits are read by the column's sign flag: 0xFFFF is -1 for a signed column
        // and 65535 otherwise.
        int v = (c->flags & MBF_LEAF_SIGNED) ? static_cast<int16_t>(raw) : raw;
        if (f(reinterpret_cast<const char *>(p + 1), n, v))
            return true;
        p += 1 + n + 2;
    }
    return false;
}

bool enum_has(const mbf_leaf_t *c, int64_t value)
{
    return enum_walk(c, [&](const char *, int, int v) { return v == value; });
}

// The number of strings in rows of the owning table, which mib_getstr and mib_setstr are given to
// find a string in the row.
int row_strcount(const mbf_leaf_t *c)
{
    const mbf_table_t *t = mbf_leaftable(c);
    return t ? t->nstrings : 0;
}

// The count is cut to 32 bits and used as milliseconds, so it wraps after about 49.7 days. Callers
// take unsigned differences, which stay right across one wrap.
uint32_t ticks_now()
{
    return static_cast<uint32_t>(getlbolt());
}

} // namespace

extern "C" {

// Whole seconds and the rest are converted apart, because ms * 100 could overflow 32 bits. 12345
// gives 1200 + 34 = 1234; the odd 5 ms are dropped.
uint32_t mbf_ms_to_cs(uint32_t ms)
{
    return ms / 1000 * 100 + (ms % 1000) * 100 / 1000;
}

// 1234 gives 12000 + 340 = 12340. The result fits in 32 bits up to 429,496,729 hundredths.
uint32_t mbf_cs_to_ms(uint32_t cs)
{
    return cs / 100 * 1000 + (cs % 100) * 10;
}

// Bits are numbered from the lowest bit of the byte at byteoffs, and a field may cross bytes.
// Bytes C0 01 with bitoffs 6 and bitlen 4 give bits 1, 1, 1, 0 from the lowest up, which is 7. A
// bad range also returns 0, so a caller cannot tell it from a stored zero.
uint64_t mbf_getbits(const void *data, int len, int byteoffs, int bitoffs, int bitlen)
{
    if (bitlen > 64) {
        syslog(LOG_DEBUG, "error bitlen > 64");
        return 0;
    }
    if (!data || bitlen <= 0 || byteoffs < 0 || bitoffs < 0 ||
        byteoffs + (bitoffs + bitlen + 7) / 8 > len)
        return 0;
    const auto *p = static_cast<const uint8_t *>(data) + byteoffs;
    uint64_t v = 0;
    for (int i = 0; i < bitlen; i++) {
        int bit = bitoffs + i;
        v |= static_cast<uint64_t>((p[bit / 8] >> (bit % 8)) & 1) << i;
    }
    return v;
}

int64_t mbf_getbits_signed(const void *data, int len, int byteoffs, int bitoffs, int bitlen)
{
    uint64_t v = mbf_getbits(data, len, byteoffs, bitoffs, bitlen);
    // Copies the field's top bit upwards: 101 in 3 bits is 5 and becomes -3. A 64-bit field
    // already fills the result, and shifting by 64 would be undefined.
    if (bitlen > 0 && bitlen < 64 && (v >> (bitlen - 1)) & 1)
        v |= ~static_cast<uint64_t>(0) << bitlen;
    return static_cast<int64_t>(v);
}

// Writes the low bitlen bits of value and leaves neighbouring bits of the same bytes alone. The
// limit covers bitoffs plus bitlen, so a 64-bit field must start at bit 0. On -1 nothing has been
// written.
int mbf_setbits(void *data, int len, int byteoffs, int bitoffs, int bitlen, uint64_t value)
{
    if (bitlen + bitoffs > 64) {
        syslog(LOG_DEBUG, "error bitlen (%d) + bitoffs (%d) > 64", bitlen, bitoffs);
        return -1;
    }
    if (!data || bitlen <= 0 || byteoffs < 0 || bitoffs < 0 ||
        byteoffs + (bitoffs + bitlen + 7) / 8 > len)
        return -1;
    auto *p = static_cast<uint8_t *>(data) + byteoffs;
    for (int i = 0; i < bitlen; i++) {
        int bit = bitoffs + i;
        uint8_t m = static_cast<uint8_t>(1u << (bit % 8));
        if ((value >> i) & 1)
            p[bit / 8] |= m;
        else
            p[bit / 8] &= static_cast<uint8_t>(~m);
    }
    return 0;
}

// Decides ownership: for these types val holds a heap pointer that snm_clearvar frees. A new type
// with a buffer must be listed here or its memory leaks, and a plain number must not be, or its
// value would be freed as a pointer.
int snm_type_has_buffer(int type)
{
    switch (type) {
    case MIB_T_BITSTRING:
    case MIB_T_OCTETSTRING:
    case MIB_T_OID:
    case MIB_T_IPADDRESS:
    case MIB_T_OPAQUE:
    case MIB_T_IPV4ADDRESS:
        return 1;
    default:
        return 0;
    }
}

snm_var_t *snm_newvar(void)
{
    auto *v = static_cast<snm_var_t *>(calloc(1, sizeof(snm_var_t)));
    // The null type owns no buffer, so the first clear frees nothing.
    if (v)
        v->type = MIB_T_NULL;
    return v;
}

void snm_clearvar(snm_var_t *v)
{
    if (!v)
        return;
    // Must run while type still describes val. Resetting both afterwards makes a second clear
    // harmless. The oid and column members are not touched.
    if (snm_type_has_buffer(v->type))
        free(v->val.bytes);
    v->val.i = 0;
    v->len = 0;
    v->type = MIB_T_NULL;
}

// Also frees the variable's oid, which must therefore be null or come from the malloc family.
void snm_freevar(snm_var_t *v)
{
    if (!v)
        return;
    snm_clearvar(v);
    free(v->oid);
    free(v);
}

// The old content of out is gone even when the read then fails. A bad column or a null out returns
// -1 without setting error_out; later failures set it. The unnamed row length is ignored in favour
// of mib_rowlen.
int mbf_getval(const mbf_leaf_t *c, snm_var_t *out, void *row, int, int *error_out)
{
    const mbf_table_t *t = mbf_leaftable(c);
    if (!t || !out)
        return -1;
    snm_clearvar(out);
    out->column = c;
    int len = mib_rowlen(row);
    if (len < 0)
        return fail(error_out, MBF_ERR_BADVALUE);
    bool sgn = c->flags & MBF_LEAF_SIGNED;
    switch (c->type) {
    case MIB_T_INTEGER:
    case MIB_T_COUNTER:
    case MIB_T_GAUGE:
        out->type = c->type;
        out->val.i = sgn ? mbf_getbits_signed(row, len, c->byteoffs, c->bitoffs, c->bitlen)
                         : static_cast<int64_t>(
                               mbf_getbits(row, len, c->byteoffs, c->bitoffs, c->bitlen));
        out->len = 4;
        return 0;
    case MIB_T_OCTETSTRING: {
        if (c->disptype == MIB_T_BITS || c->bitlen != MBF_BITLEN_STRING) {
            int n = c->disptype == MIB_T_BITS ? c->bitlen / 8 : c->max;
            // A field that reaches past the row is cut to the bytes the row still has, or to none
            // if it starts beyond the end.
            if (n < 0 || c->byteoffs + n > len)
                n = len > c->byteoffs ? len - c->byteoffs : 0;
            if (!set_bytes(out, MIB_T_OCTETSTRING, static_cast<uint8_t *>(row) + c->byteoffs, n))
                return fail(error_out, MBF_ERR_BADVALUE);
            return 0;
        }
        uint8_t buf[256];
        int n = mib_getstr(row, row_strcount(c), c->byteoffs, buf, sizeof(buf));
        // A string that cannot be read is returned as an empty one and not as an error.
        if (!set_bytes(out, MIB_T_OCTETSTRING, buf, n < 0 ? 0 : n))
            return fail(error_out, MBF_ERR_BADVALUE);
        return 0;
    }
    case MIB_T_OID: {
        uint8_t buf[256];
        int n = mib_getstr(row, row_strcount(c), c->byteoffs, buf, sizeof(buf));
        // Fewer than 8 bytes, or a negative result, cannot hold two sub-identifiers and is
        // returned as 0.0.
        if (n < 8) {
            static const uint32_t zero[2] = {0, 0};
            return set_oid(out, zero, 2) ? 0 : fail(error_out, MBF_ERR_BADVALUE);
        }
        uint32_t ids[64];
        memcpy(ids, buf, static_cast<size_t>(n / 4) * 4);
        return set_oid(out, ids, n / 4) ? 0 : fail(error_out, MBF_ERR_BADVALUE);
    }
    case MIB_T_IPADDRESS: {
        uint8_t ip[4] = {0, 0, 0, 0};
        if (c->byteoffs + 4 <= len)
            memcpy(ip, static_cast<uint8_t *>(row) + c->byteoffs, 4);
        return set_bytes(out, MIB_T_IPADDRESS, ip, 4) ? 0 : fail(error_out, MBF_ERR_BADVALUE);
    }
    case MIB_T_TIMETICKS: {
        uint32_t point = static_cast<uint32_t>(
            mbf_getbits(row, len, c->byteoffs, c->bitoffs, c->bitlen));
        uint32_t now = ticks_now();
        uint32_t ms;
        // The row holds a moment or a plain count. With now at 5000, a stored 2000 gives an age of
        // 3000 ms, or 300 hundredths; for MIB_T_TICKS_LEFT a stored 9000 gives 400. The signed
        // test of the difference turns a moment already past into 0 and works across a wrap of the
        // clock.
        if (c->disptype == MIB_T_TICKS_POINT)
            ms = point;
        else if (c->disptype == MIB_T_TICKS_LEFT)
            ms = static_cast<int32_t>(point - now) > 0 ? point - now : 0;
        else
            ms = now - point;
        out->type = MIB_T_TIMETICKS;
        out->val.i = mbf_ms_to_cs(ms);
        out->len = 4;
        return 0;
    }
    case MIB_T_COUNTER64:
        out->type = MIB_T_COUNTER64;
        out->val.i = static_cast<int64_t>(mbf_getbits(row, len, c->byteoffs, c->bitoffs, 64));
        out->len = 8;
        return 0;
    default:
        if (_shlibmibpriv.debug & MBF_DEBUG_TYPES)
            printf("mbf_getval: illegal type 0x%x\n", c->type);
        return fail(error_out, MBF_ERR_BADVALUE);
    }
}

// Gives a column's zero value without needing a row. Numbers rely on snm_clearvar having set val
// to 0; strings become empty, and OIDs and addresses become zeros in a buffer of their own.
int mbf_getzeroval(const mbf_leaf_t *c, snm_var_t *out, int *error_out)
{
    if (!c || !out)
        return -1;
    snm_clearvar(out);
    out->column = c;
    static const uint32_t zero_oid[2] = {0, 0};
    static const uint8_t zero_ip[4] = {0, 0, 0, 0};
    switch (c->type) {
    case MIB_T_INTEGER:
    case MIB_T_COUNTER:
    case MIB_T_GAUGE:
    case MIB_T_TIMETICKS:
        out->type = c->type;
        out->len = 4;
        return 0;
    case MIB_T_OCTETSTRING:
        return set_bytes(out, MIB_T_OCTETSTRING, nullptr, 0) ? 0 : -1;
    case MIB_T_OID:
        return set_oid(out, zero_oid, 2) ? 0 : -1;
    case MIB_T_IPADDRESS:
        return set_bytes(out, MIB_T_IPADDRESS, zero_ip, 4) ? 0 : -1;
    case MIB_T_COUNTER64:
        out->type = MIB_T_COUNTER64;
        out->len = 8;
        return 0;
    default:
        if (_shlibmibpriv.debug & MBF_DEBUG_TYPES)
            printf("mbf_getzeroval: illegal type 0x%x\n", c->type);
        printf("lp: 0x%p\n", static_cast<const void *>(c));
        return fail(error_out, MBF_ERR_BADVALUE);
    }
}

// force lifts the access check alone; type and limits still apply. The variable's type must equal
// the column's, as nothing is converted. The mask is added to and not reset, so one mask can
// gather the changes of several calls.
int mbf_setval(const mbf_leaf_t *c, const snm_var_t *v, int *error_out, uint32_t *mask_inout,
               void *row, int, int force)
{
    const mbf_table_t *t = mbf_leaftable(c);
    int len = mib_rowlen(row);
    if (!t || !v || len < 0)
        return fail(error_out, MBF_ERR_BADVALUE);
    int access = MBF_LEAF_ACCESS(c->flags);
    if (!force && access != MBF_ACCESS_RW && access != MBF_ACCESS_RC)
        return fail(error_out, MBF_ERR_READONLY);
    if (v->type != c->type) {
        syslog(LOG_DEBUG, "illegal type value");
        return fail(error_out, MBF_ERR_BADVALUE);
    }
    auto *data = static_cast<uint8_t *>(row);
    bool changed = false;
    switch (c->type) {
    case MIB_T_INTEGER:
    case MIB_T_COUNTER:
    case MIB_T_GAUGE: {
        int64_t x = v->val.i;
        // For an enumerated column the listed values are the limit, and min and max are not
        // consulted.
        if (c->enumoffs) {
            if (!enum_has(c, x))
                return fail(error_out, MBF_ERR_BADVALUE);
        } else if (c->disptype == MIB_T_INTEGER) {
            if (x < c->min || x > c->max)
                return fail(error_out, MBF_ERR_BADVALUE);
        } else {
            // Limits are compared as unsigned here, so a max stored as -1 means 4294967295. A
            // negative x becomes a huge number and is refused.
            uint64_t u = static_cast<uint64_t>(x);
            if (u < static_cast<uint32_t>(c->min) || u > static_cast<uint32_t>(c->max))
                return fail(error_out, MBF_ERR_BADVALUE);
        }
        uint64_t old = mbf_getbits(row, len, c->byteoffs, c->bitoffs, c->bitlen);
        // The new value is cut to the field's width before the comparison: -1 for an 8-bit field
        // that holds 255 is no change. Width 64 has its own case because a shift by 64 is
        // undefined.
        uint64_t fieldmask = c->bitlen >= 64 ? ~0ull : ((1ull << c->bitlen) - 1);
        if (old != (static_cast<uint64_t>(x) & fieldmask)) {
            if (mbf_setbits(row, len, c->byteoffs, c->bitoffs, c->bitlen,
                            static_cast<uint64_t>(x)) != 0)
                return fail(error_out, MBF_ERR_BADVALUE);
            changed = true;
        }
        break;
    }
    case MIB_T_OCTETSTRING: {
        if (v->len < 0 || (v->len > 0 && !v->val.bytes))
            return fail(error_out, MBF_ERR_BADVALUE);
        if (c->disptype == MIB_T_BITS) {
            int n = c->bitlen / 8;
            // A bit set must be given in its full width; a shorter one is refused and not padded.
            if (v->len != n || c->byteoffs + n > len)
                return fail(error_out, MBF_ERR_BADVALUE);
            changed = memcmp(data + c->byteoffs, v->val.bytes, static_cast<size_t>(n)) != 0;
            memcpy(data + c->byteoffs, v->val.bytes, static_cast<size_t>(n));
            break;
        }
        if (v->len < c->min || v->len > c->max)
            return fail(error_out, MBF_ERR_BADVALUE);
        if (c->bitlen == MBF_BITLEN_STRING) {
            uint8_t old[256];
            int n = mib_getstr(row, row_strcount(c), c->byteoffs, old, sizeof(old));
            changed = n != v->len || (n > 0 && memcmp(old, v->val.bytes, static_cast<size_t>(n)));
            if (changed &&
                mib_setstr(row, row_strcount(c), c->byteoffs, v->val.bytes, v->len) != 0)
                return fail(error_out, MBF_ERR_BADVALUE);
        } else {
            int width = c->bitlen / 8;
            if (v->len > width || c->byteoffs + width > len)
                return fail(error_out, MBF_ERR_BADVALUE);
            // A shorter string is padded with zeros over the whole field, so no bytes of the old
            // value stay behind it: "ab" in a 4-byte field is stored as 61 62 00 00.
            uint8_t field[256] = {0};
            memcpy(field, v->val.bytes, static_cast<size_t>(v->len));
            changed = memcmp(data + c->byteoffs, field, static_cast<size_t>(width)) != 0;
            memcpy(data + c->byteoffs, field, static_cast<size_t>(width));
        }
        break;
    }
    case MIB_T_OID: {
        // 63 sub-identifiers take 252 bytes, which stays within the 256-byte buffer used for the
        // comparison.
        if (v->len < c->min || v->len > c->max || v->len > 63 || (v->len > 0 && !v->val.subids))
            return fail(error_out, MBF_ERR_BADVALUE);
        uint8_t old[256];
        int n = mib_getstr(row, row_strcount(c), c->byteoffs, old, sizeof(old));
        int bytes = v->len * 4;
        changed = n != bytes || (n > 0 && memcmp(old, v->val.subids, static_cast<size_t>(n)));
        if (changed && mib_setstr(row, row_strcount(c), c->byteoffs, v->val.subids, bytes) != 0)
            return fail(error_out, MBF_ERR_BADVALUE);
        break;
    }
    case MIB_T_IPADDRESS:
        if (v->len != 4 || !v->val.bytes || c->byteoffs + 4 > len)
            return fail(error_out, MBF_ERR_BADVALUE);
        changed = memcmp(data + c->byteoffs, v->val.bytes, 4) != 0;
        memcpy(data + c->byteoffs, v->val.bytes, 4);
        break;
    case MIB_T_TIMETICKS: {
        uint64_t u = static_cast<uint64_t>(v->val.i);
        if (u < static_cast<uint32_t>(c->min) || u > static_cast<uint32_t>(c->max))
            return fail(error_out, MBF_ERR_BADVALUE);
        // Stores the moment and not the age: 300 hundredths set at tick 5000 give 5000 - 3000 =
        // 2000. The moment moves with the clock, so setting the same age again later counts as a
        // change.
        uint32_t point = ticks_now() - mbf_cs_to_ms(static_cast<uint32_t>(u));
        changed = mbf_getbits(row, len, c->byteoffs, c->bitoffs, c->bitlen) != point;
        if (mbf_setbits(row, len, c->byteoffs, c->bitoffs, c->bitlen, point) != 0)
            return fail(error_out, MBF_ERR_BADVALUE);
        break;
    }
    case MIB_T_COUNTER64: {
        uint64_t u = static_cast<uint64_t>(v->val.i);
        changed = mbf_getbits(row, len, c->byteoffs, c->bitoffs, c->bitlen) != u;
        if (mbf_setbits(row, len, c->byteoffs, c->bitoffs, c->bitlen, u) != 0)
            return fail(error_out, MBF_ERR_BADVALUE);
        break;
    }
    default:
        syslog(LOG_DEBUG, "%s type %d\n", "illegal type value", c->type);
        return fail(error_out, MBF_ERR_BADVALUE);
    }
    // The event number picks the bit, so event 5 adds 32. Numbers from 32 up have no bit in the
    // mask and are passed over. Writing an equal value raises no event.
    if (changed && mask_inout && c->event < 32)
        *mask_inout |= 1u << c->event;
    return 0;
}

// Works both ways: a null name asks for the name of the value, and a given name asks for its
// value, compared in full length without regard to case. A name handed out points into the
// enumeration table without a terminator. On -1 the arguments stay as they were.
int mbf_enumvalue(const mbf_leaf_t *c, const char **name_inout, int *length_inout,
                  int *value_inout)
{
    if (!name_inout || !length_inout || !value_inout)
        return -1;
    if (!*name_inout) {
        int want = *value_inout;
        bool found = enum_walk(c, [&](const char *name, int n, int v) {
            if (v != want)
                return false;
            *name_inout = name;
            *length_inout = n;
            return true;
        });
        return found ? 0 : -1;
    }
    const char *want = *name_inout;
    int wantlen = *length_inout;
    bool found = enum_walk(c, [&](const char *name, int n, int v) {
        if (n != wantlen || strncasecmp(name, want, static_cast<size_t>(n)) != 0)
            return false;
        *value_inout = v;
        return true;
    });
    return found ? 0 : -1;
}

// Steps through a column's enumeration: the first call passes the column, and the following ones
// pass null with the cursor from the call before. A length of 0 marks the end.
void mbf_enumnext(const mbf_leaf_t *c, const uint8_t **cursor_inout, int *length_out,
                  int *value_out)
{
    if (!cursor_inout || !length_out || !value_out)
        return;
    *length_out = 0;
    const uint8_t *end = mbf_enumtable + mbf_enumtable_size;
    const uint8_t *p;
    if (c) {
        p = enum_list(c);
    } else {
        const uint8_t *cur = *cursor_inout;
        if (!cur || cur <= mbf_enumtable || cur >= end)
            return;
        // The cursor points at a name, with its length in the byte before. For an entry at offset
        // 10 with a 2-byte name the cursor is 11, and 11 + 2 + 2 = 15 is the next entry.
        p = cur + cur[-1] + 2;
    }
    if (!p || p >= end || !*p || p + 1 + *p + 2 > end)
        return;
    int n = *p;
    *cursor_inout = p + 1;
    *length_out = n;
    *value_out = static_cast<int16_t>((p[1 + n] << 8) | p[2 + n]);
}

} // extern "C"
