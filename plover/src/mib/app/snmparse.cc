/*
 * snmparse.cc - text into values, and values into rows.
 */
#include <arpa/inet.h>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "kiln.h"
#include "mbflookup.h"
#include "mibdrv.h"
#include "snmcodec.h"

namespace {

/* Copies a text that is read as an address or a number; false when it is
 * longer than such a text may be. */
bool short_text(const char *text, int length, char (&buf)[SNM_MAXNUMTEXT + 1])
{
    // The length must be checked before the copy, as buf holds SNM_MAXNUMTEXT characters and the
    // NUL. A null text is fine only with length 0.
    if (length < 0 || length > SNM_MAXNUMTEXT || (length > 0 && !text))
        return false;
    if (length > 0)
        memcpy(buf, text, static_cast<size_t>(length));
    buf[length] = '\0';
    // Refuses a NUL inside the text: "12", NUL, "x" has length 4 but strlen 2, and the parsers
    // would silently ignore the rest.
    return strlen(buf) == static_cast<size_t>(length);
}

/* Decimal, "0x" hexadecimal or 0-led octal, consumed whole. With allow_neg a
 * leading minus gives the two's complement. */
bool parse_number(const char *text, int length, bool allow_neg, uint64_t limit, int64_t *out)
{
    char buf[SNM_MAXNUMTEXT + 1];
    if (!short_text(text, length, buf))
        return false;
    // Empty text is the number 0, not an error.
    if (!buf[0]) {
        *out = 0;
        return true;
    }
    const char *p = buf;
    bool neg = false;
    if (*p == '-' && allow_neg) {
        neg = true;
        p++;
    }
    // strtoull() would itself skip blanks and take a sign, so the first character must be a digit.
    // This refuses " 5", "+5" and "--5", and "-5" when allow_neg is off.
    if (!isdigit(static_cast<unsigned char>(*p)))
        return false;
    // strtoull() sets errno on overflow but never clears it, so an old value would look like a
    // failure.
    errno = 0;
    char *end;
    unsigned long long v = strtoull(p, &end, 0);
    // Something left at end means the text was not all number. "010" is octal and gives 8, while
    // "08" stops at the 8 and is refused.
    if (errno || *end)
        return false;
    // With a limit of 4294967295 a negative number may go down to -2147483648 (limit / 2 + 1), and
    // a positive one up to the full limit.
    if (neg ? v > limit / 2 + 1 : v > limit)
        return false;
    *out = neg ? -static_cast<int64_t>(v) : static_cast<int64_t>(v);
    return true;
}

bool parse_ipv4(const char *text, int length, uint8_t out[4])
{
    char buf[SNM_MAXNUMTEXT + 1];
    if (!short_text(text, length, buf) || !buf[0])
        return false;
    // inet_aton() may accept an address followed by a blank and further text, so blanks are ruled
    // out first.
    for (const char *p = buf; *p; p++)
        if (isspace(static_cast<unsigned char>(*p)))
            return false;
    struct in_addr a;
    // inet_aton() also takes short forms: "10.1" becomes 10.0.0.1. The result is in network order,
    // so the copy gives the bytes as written.
    if (inet_aton(buf, &a) == 0)
        return false;
    memcpy(out, &a, 4);
    return true;
}

bool parse_ipv6(const char *text, int length, uint8_t out[16])
{
    char buf[SNM_MAXNUMTEXT + 1];
    return short_text(text, length, buf) && inet_pton(AF_INET6, buf, out) == 1;
}

bool parse_date(const char *text, int length, int64_t *out)
{
    char buf[SNM_MAXNUMTEXT + 1];
    if (!short_text(text, length, buf))
        return false;
    int mon, day, year, hour, min, sec, n = -1;
    // %n is not counted among the 6 fields. It sets n only once the seconds are read, so the -1 or
    // a smaller count refuses incomplete text and anything trailing.
    if (sscanf(buf, "%d/%d/%d %d:%d:%d%n", &mon, &day, &year, &hour, &min, &sec, &n) != 6 ||
        n != length)
        return false;
    if (mon < 1 || mon > 12 || day < 1 || day > 31 || year < 0 || hour < 0 || hour > 23 ||
        min < 0 || min > 59 || sec < 0 || sec > 59)
        return false;
    // Only the last two digits of the year count, giving 1970 to 2069: 1999 becomes 99, 2024
    // becomes 24 and then 124, and 70 stays 1970. tm_year counts from 1900.
    year %= 100;
    struct tm tm {};
    tm.tm_year = year < 70 ? year + 100 : year;
    tm.tm_mon = mon - 1;
    tm.tm_mday = day;
    tm.tm_hour = hour;
    tm.tm_min = min;
    tm.tm_sec = sec;
    // Leaves it to mktime() to find out whether daylight saving time applies on that local date.
    tm.tm_isdst = -1;
    time_t t = mktime(&tm);
    if (tm.tm_mday != day || tm.tm_mon != mon - 1) /* such as the 31st of April */
        return false;
    *out = t == static_cast<time_t>(-1) ? 0 : static_cast<int64_t>(t);
    return true;
}

// Overwrites v's value without freeing an old one, so v must be clear. The spare zero byte ends
// the text for printing and gives even an empty value a buffer. The type is set to octet string; a
// caller that needs another sets it afterwards.
bool take_bytes(snm_var_t *v, const void *src, int len)
{
    auto *b = static_cast<uint8_t *>(calloc(1, static_cast<size_t>(len) + 1));
    if (!b)
        return false;
    if (len > 0)
        memcpy(b, src, static_cast<size_t>(len));
    v->type = MIB_T_OCTETSTRING;
    v->val.bytes = b;
    v->len = len;
    return true;
}

// Answers 0 or 1. The display type decides first, so raw matters only for columns that are neither
// bits nor addresses.
int parse_octets(const mbf_leaf_t *c, const char *text, int length, int raw, snm_var_t *v)
{
    switch (c->disptype) {
    case MIB_T_BITS: {
        // A bits column always fills its maximum size, which must fit the 255-byte buffer below.
        int size = c->max;
        if (size <= 0 || size > 255)
            return 1;
        uint8_t buf[255];
        if (snm_parsebits(c, text, length, buf, size) == 0)
            return 1;
        return take_bytes(v, buf, size) ? 0 : 1;
    }
    case MIB_T_INETADDRESS: {
        uint8_t a[16];
        char tmp[SNM_MAXNUMTEXT + 1];
        // Only the check matters here, tmp is not used. Text that is too long is an error, while
        // short text that is no address ends up as the empty value below.
        if (!short_text(text, length, tmp))
            return 1;
        if (parse_ipv6(text, length, a))
            return take_bytes(v, a, 16) ? 0 : 1;
        if (parse_ipv4(text, length, a))
            return take_bytes(v, a, 4) ? 0 : 1;
        return take_bytes(v, nullptr, 0) ? 0 : 1;
    }
    case MIB_T_IPV4ADDRESS: {
        if (length == 0) /* the empty value, as it prints */
            return take_bytes(v, nullptr, 0) ? 0 : 1;
        uint8_t a[4];
        return parse_ipv4(text, length, a) && take_bytes(v, a, 4) ? 0 : 1;
    }
    case MIB_T_IPV6ADDRESS: {
        if (length == 0)
            return take_bytes(v, nullptr, 0) ? 0 : 1;
        uint8_t a[16];
        return parse_ipv6(text, length, a) && take_bytes(v, a, 16) ? 0 : 1;
    }
    default:
        break;
    }
    if (length < 0 || length > SNM_PRINTBUF || (length > 0 && !text))
        return 1;
    // Raw bytes are stored as they come, before any character or hex conversion.
    if (raw)
        return take_bytes(v, text, length) ? 0 : 1;
    if (c->disptype == MIB_T_DISPLAYSTRING) {
        /* a NUL would end the text wherever it is printed */
        if (length > 0 && memchr(text, '\0', static_cast<size_t>(length)))
            return 1;
        char utf8[255];
        // A Latin-1 character above 0x7F takes two bytes in UTF-8, so n can exceed length; n is
        // the length to store.
        int n = iso_8859_1_to_utf8(utf8, sizeof(utf8), text, length);
        if (n < 0)
            return 1;
        return take_bytes(v, utf8, n) ? 0 : 1;
    }
    char *copy = static_cast<char *>(calloc(1, static_cast<size_t>(length) + 1));
    if (!copy)
        return 1;
    if (length > 0)
        memcpy(copy, text, static_cast<size_t>(length));
    // strtooctet() converts in place, hence the copy. When it yields no bytes the text itself
    // becomes the value.
    int n = strtooctet(copy, length);
    bool ok = n > 0 ? take_bytes(v, copy, n) : take_bytes(v, text, length);
    free(copy);
    return ok ? 0 : 1;
}

const mbf_index_t *index_entry(const mbf_table_t *t, const mbf_leaf_t *c)
{
    int guard = 0;
    // The entries are chained by number and 0 ends the chain, so a missing table finds nothing.
    // The guard ends the walk after 64 steps should the chain loop.
    for (unsigned i = t ? t->index : 0; i && i <= mbf_nindices && guard < 64;
         i = mbf_indices[i].next, guard++)
        if (mbf_getleaf(mbf_indices[i].column) == c)
            return &mbf_indices[i];
    return nullptr;
}

} // namespace

extern "C" {

int snm_parseoid(const char *text, int length, uint32_t **buffer_inout, int capacity)
{
    if (!buffer_inout || length < 0 || (length > 0 && !text))
        return -1;
    int dots = 0;
    for (int i = 0; i < length; i++) {
        if (text[i] == '.')
            dots++;
        else if (!isdigit(static_cast<unsigned char>(text[i])))
            return -1;
    }
    // An upper limit taken from the dots: "1.3.6" has 2 and gives 3, ".1.3.6" has 3 and also gives
    // 3. A trailing dot counts one too many, but n returns the real number.
    int count = dots + (length > 0 && text[0] != '.' ? 1 : 0);
    uint32_t *out = *buffer_inout;
    bool allocated = false;
    if (!out) {
        // One element more than needed, so that empty text still gets a buffer. It passes to the
        // caller on success.
        out = static_cast<uint32_t *>(calloc(static_cast<size_t>(count) + 1, sizeof(uint32_t)));
        if (!out)
            return -1;
        allocated = true;
    } else if (capacity < count) {
        return -1;
    }
    int i = length > 0 && text[0] == '.' ? 1 : 0;
    int n = 0;
    while (i < length && n < count) {
        if (text[i] == '.')
            break; /* an empty component ends the OID */
        uint64_t v = 0;
        while (i < length && text[i] != '.') {
            v = v * 10 + static_cast<uint64_t>(text[i] - '0');
            // Tested after each digit, so v is below 2^32 before the next multiplication and the
            // 64-bit sum cannot overflow.
            if (v > UINT32_MAX) {
                // Only a buffer allocated here is freed; the caller's own stays with the caller.
                if (allocated)
                    free(out);
                return -1;
            }
            i++;
        }
        out[n++] = static_cast<uint32_t>(v);
        i++; /* past the dot */
    }
    *buffer_inout = out;
    return n;
}

// Answers size, or 0 on failure, when buffer may already hold some bits. Bits count from the low
// end of each byte: bit 10 sets 0x04 in byte 1.
int snm_parsebits(const mbf_leaf_t *c, const char *text, int length, uint8_t *buffer, int size)
{
    if (!buffer || size <= 0 || length < 0 || (length > 0 && !text))
        return 0;
    memset(buffer, 0, static_cast<size_t>(size));
    // Comparing only length characters accepts any beginning of the word: "", "N" and "None" all
    // leave the buffer zero.
    if (length <= 4 && strncmp(text ? text : "", "None", static_cast<size_t>(length)) == 0)
        return size;
    if (length <= 3 && strncmp(text, "All", static_cast<size_t>(length)) == 0) {
        const uint8_t *cur = nullptr;
        int n = 0, v = 0;
        // The first call names the column and later ones pass null to go on; a name length of 0
        // ends the list. Values beyond the buffer are skipped.
        for (mbf_enumnext(c, &cur, &n, &v); n; mbf_enumnext(nullptr, &cur, &n, &v))
            if (v >= 0 && v < 8 * size)
                buffer[v / 8] |= static_cast<uint8_t>(1u << (v % 8));
        return size;
    }
    int start = 0;
    // The test includes length itself, so that a trailing '|' yields an empty item and is refused.
    // After the last item start is length + 1 and the loop ends.
    while (start <= length) {
        int end = start;
        while (end < length && text[end] != '|')
            end++;
        if (_shlibmibpriv.debug & 0x80000000u)
            for (int i = start; i < end; i++)
                printf("c: %c, slen %d, xlen %d (strl %d)\n", text[i], length, end - start,
                       length - i);
        const char *item = text + start;
        int ilen = end - start;
        if (ilen == 0)
            return 0;
        int bit = -1;
        // mbf_enumvalue() gets copies it may change; item and ilen are still needed to read the
        // item as a number.
        const char *name = item;
        int nlen = ilen;
        if (mbf_enumvalue(c, &name, &nlen, &bit) != 0) {
            int64_t num;
            if (!parse_number(item, ilen, false, UINT32_MAX, &num))
                return 0;
            bit = num > INT_MAX ? -1 : static_cast<int>(num);
        }
        if (bit < 0 || bit >= 8 * size)
            return 0;
        buffer[bit / 8] |= static_cast<uint8_t>(1u << (bit % 8));
        start = end + 1;
    }
    return size;
}

int snm_parsebytype(const mbf_leaf_t *c, const char *text, int length, int raw,
                    snm_var_t *v)
{
    if (!c || !v || length < 0 || (length > 0 && !text))
        return 1;
    // v is cleared before use, so the caller must pass one that is initialised, such as the zeroed
    // one in snm_parsecolumn_ex().
    snm_clearvar(v);
    v->column = c;
    int rc = 1;
    switch (c->type) {
    case MIB_T_OCTETSTRING:
        rc = parse_octets(c, text, length, raw, v);
        break;
    case MIB_T_OID: {
        uint32_t *ids = nullptr;
        // With a null buffer snm_parseoid() allocates one, which then belongs to v.
        int n = snm_parseoid(text, length, &ids, 0);
        if (n < 0)
            break;
        v->type = MIB_T_OID;
        v->val.subids = ids;
        v->len = n;
        rc = 0;
        break;
    }
    case MIB_T_IPADDRESS: {
        uint8_t a[4];
        if (parse_ipv4(text, length, a) && take_bytes(v, a, 4)) {
            // take_bytes() has marked the value as an octet string, so the type is corrected
            // afterwards.
            v->type = MIB_T_IPADDRESS;
            rc = 0;
        }
        break;
    }
    case MIB_T_COUNTER64: {
        int64_t x;
        if (parse_number(text, length, false, UINT64_MAX, &x)) {
            v->type = MIB_T_COUNTER64;
            v->val.i = x;
            v->len = 8;
            rc = 0;
        }
        break;
    }
    default: {
        int64_t x = 0;
        bool ok;
        if (c->disptype == MIB_T_DATE) {
            ok = parse_date(text, length, &x);
        } else {
            const char *name = text;
            int nlen = length;
            int ev = 0;
            // An enumeration name goes before a number. Empty text skips the lookup, and
            // parse_number() then makes it 0.
            ok = length > 0 && mbf_enumvalue(c, &name, &nlen, &ev) == 0;
            if (ok)
                x = ev;
            else
                ok = parse_number(text, length, true, UINT32_MAX, &x);
        }
        if (ok) {
            v->type = c->type;
            v->val.i = x;
            v->len = 4;
            rc = 0;
        }
        break;
    }
    }
    if (rc != 0)
        snm_clearvar(v);
    return rc;
}

int snm_parsecolumn_ex(int table, const mbf_leaf_t *c, void *row, const char *text, int length,
                       int raw, int force, int create_table, int *stored, uint32_t *mask)
{
    // Set first, so that it is valid even when parsing fails. The return value tells only whether
    // the text could be parsed; whether the row took the value shows in stored alone.
    if (stored)
        *stored = 0;
    snm_var_t v{};
    if (snm_parsebytype(c, text, length, raw, &v) != 0)
        return 1;
    const mbf_table_t *own = mbf_leaftable(c);
    const mbf_table_t *t = mbf_gettable(table);
    int ok = 0;
    // A column of the table itself is written into the row. A column of another table by which
    // this one is indexed instead names a row there, and the row gets a reference to it.
    if (own == t) {
        int err = 0;
        uint32_t m = 0;
        ok = mbf_setval(c, &v, &err, &m, row, 0, force) == 0;
    } else if (const mbf_index_t *e = index_entry(t, c)) {
        // The lowest bit of refslot is not part of the reference number. If the rest is 0, no
        // reference is set below, but ok still tells whether the row was found.
        int r = e->refslot >> 1;
        void *found = nullptr;
        if (create_table) {
            void *fresh = nullptr;
            if (mib_insert(create_table, nullptr, &fresh, static_cast<int>(own->rowlen)) == 0) {
                int err = 0;
                uint32_t m = 0;
                mbf_setval(c, &v, &err, &m, fresh, 0, 1);
                found = fresh;
            }
        } else {
            // The key must be a variable of exactly klen bytes: the first 4 bytes of the 64-bit
            // value would be its upper half on a big-endian machine.
            uint32_t w32 = static_cast<uint32_t>(v.val.i);
            uint64_t w64 = static_cast<uint64_t>(v.val.i);
            const void *key;
            int klen;
            if (v.type == MIB_T_OID) {
                key = v.val.subids;
                // Key lengths are in bytes, and an OID counts sub-identifiers: 10 of them make 40.
                klen = v.len * 4;
            } else if (snm_type_has_buffer(v.type)) {
                key = v.val.bytes;
                klen = v.len;
            } else if (v.type == MIB_T_COUNTER64) {
                key = &w64;
                klen = 8;
            } else {
                key = &w32;
                klen = 4;
            }
            found = mbf_findrow(e->tableno, c, klen, key);
        }
        if (r) {
            // The old reference is dropped in any case, so a value that names no row leaves the
            // reference empty.
            mib_setref(row, r, nullptr);
            if (found)
                mib_setref(row, r, found);
        }
        ok = found != nullptr;
        // Released only after mib_setref() has used the row.
        if (found)
            mib_release(found, 0);
    }
    if (ok && stored)
        *stored = 1;
    // The mask has 32 bits and a shift by 32 or more is undefined, so higher event numbers are
    // left out.
    if (ok && mask && c->event < 32)
        *mask |= 1u << c->event;
    // Has to wait until here, because key may point into v.
    snm_clearvar(&v);
    return 0;
}

int snm_parsecolumn(int table, const mbf_leaf_t *c, void *row, const char *text, int length,
                    int raw, int force, int create_table)
{
    // With no stored pointer the caller learns only that the text parsed, not whether the row took
    // it.
    return snm_parsecolumn_ex(table, c, row, text, length, raw, force, create_table, nullptr,
                              nullptr);
}

} // extern "C"
