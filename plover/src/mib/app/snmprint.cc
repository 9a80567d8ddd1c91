/*
 * snmprint.cc - values as text.
 */
#include <arpa/inet.h>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <syslog.h>

#include "mbflookup.h"
#include "mibdrv.h"
#include "snmcodec.h"

namespace {

/* A bounded text buffer: appends stop at its end. */
struct Text {
    char *buf;
    size_t cap;
    size_t len = 0;
    // Needs a capacity of at least 1, since the terminator is written at once.
    Text(char *b, size_t c) : buf(b), cap(c)
    {
        buf[0] = '\0';
    }
    void add(const char *fmt, ...) __attribute__((format(printf, 2, 3)))
    {
        // One byte stays reserved for the terminator; once len reaches cap - 1, further appends
        // are dropped.
        if (len + 1 >= cap)
            return;
        va_list ap;
        va_start(ap, fmt);
        int n = vsnprintf(buf + len, cap - len, fmt, ap);
        va_end(ap);
        // vsnprintf returns the length it wanted, not what it stored, so a cut append counts as
        // the room that was left. With cap 10, len 6 and a text of 8 characters, 3 are stored and
        // len becomes 9.
        if (n > 0)
            len += static_cast<size_t>(n) < cap - len ? static_cast<size_t>(n) : cap - len - 1;
    }
};

// OIDs are excluded because their len counts 32-bit sub-identifiers, not bytes. A null pointer
// passes when len is 0, so callers that loop up to len need no further check.
bool has_bytes(const snm_var_t *v)
{
    return snm_type_has_buffer(v->type) && v->type != MIB_T_OID && (v->len == 0 || v->val.bytes);
}

void hexbytes(Text &t, const snm_var_t *v)
{
    if (!has_bytes(v))
        return;
    for (int i = 0; i < v->len; i++)
        t.add(i ? ":%02x" : "%02x", v->val.bytes[i]);
}

void dotted(Text &t, const uint8_t *p, int n)
{
    for (int i = 0; i < n; i++)
        t.add(i ? ".%u" : "%u", p[i]);
}

// Returns false with t unchanged when the value has no name, so the caller can append the number
// instead.
bool enum_name(const mbf_leaf_t *c, int value, Text &t)
{
    const char *name = nullptr;
    int len = 0;
    if (!c || mbf_enumvalue(c, &name, &len, &value) != 0)
        return false;
    t.add("%.*s", len, name);
    return true;
}

void print_oid(Text &t, const snm_var_t *v, int noprefix, int width)
{
    if (v->type != MIB_T_OID || (v->len > 0 && !v->val.subids))
        return;
    // The name goes in front only in the bare form without a fixed width. The length comparison
    // drops a node whose OID is shorter or longer than the value, which then prints as numbers
    // alone.
    if (noprefix && width == 0 && v->len > 0) {
        const mbf_head_t *d = mbf_findoid(v->val.subids, v->len, 1);
        if (d && mbf_getoidlen(d) == v->len)
            t.add("(%s) ", mbf_getcolname(d));
    }
    for (int i = 0; i < v->len; i++)
        t.add(".%u", v->val.subids[i]);
}

void print_ticks(Text &t, uint32_t cs, int long_ticks)
{
    if (!long_ticks) {
        t.add("%u", cs);
        return;
    }
    // cs counts hundredths of a second: 8640000 to the day, 360000 to the hour, 6000 to the
    // minute. 9006150 prints as "1 01:01:01.50".
    t.add("%u %02u:%02u:%02u.%02u", cs / 8640000, cs / 360000 % 24, cs / 6000 % 60,
          cs / 100 % 60, cs % 100);
}

void print_date(Text &t, int64_t secs)
{
    time_t tt = static_cast<time_t>(secs);
    struct tm tm;
    if (!localtime_r(&tt, &tm))
        return;
    // tm_mon counts from 0 and tm_year from 1900, hence the + 1 and the % 100: tm_year 124 prints
    // as 24. The time is in the local zone.
    t.add("%02d/%02d/%02d %2d:%02d:%02d", tm.tm_mon + 1, tm.tm_mday, tm.tm_year % 100,
          tm.tm_hour, tm.tm_min, tm.tm_sec);
}

void print_bits(Text &t, const mbf_leaf_t *c, const snm_var_t *v, int enum_names)
{
    if (!has_bytes(v))
        return;
    bool any = false;
    // Bits are numbered from the lowest bit of the first byte, so the bytes 05 01 give "0|2|8"
    // without names.
    for (int bit = 0; bit < v->len * 8; bit++) {
        if (!((v->val.bytes[bit / 8] >> (bit % 8)) & 1))
            continue;
        if (any)
            t.add("|");
        any = true;
        if (!enum_names)
            t.add("%d", bit);
        else if (!enum_name(c, bit, t))
            t.add("(%d)", bit);
    }
    // A readable value with no bit set, or of length 0, gives "None"; one without usable bytes has
    // already returned and adds nothing.
    if (!any)
        t.add("None");
}

// p must point to 16 bytes; callers check the length first.
void print_v6(Text &t, const uint8_t *p)
{
    char s[INET6_ADDRSTRLEN];
    if (inet_ntop(AF_INET6, p, s, sizeof(s)))
        t.add("%s", s);
}

} // namespace

// Mode 0 leaves the text in dst and returns its length; other modes print to stdout and return
// printf's result. Mode 0 with a null dst builds the text in the local buffer, so just the length
// comes back.
extern "C" int snm_printbytype(int mode, const mbf_leaf_t *c, const snm_var_t *v, int noprefix,
                               int long_ticks, int width, int enum_names, char *dst)
{
    char local[SNM_PRINTBUF];
    // The size of dst is not passed in, so the caller must supply SNM_PRINTBUF bytes. Text empties
    // the buffer first, which is why a null v yields an empty string.
    Text t(mode == 0 && dst ? dst : local, SNM_PRINTBUF);
    if (!v)
        return 0;
    // The column's display type chooses the format, but v->type says how the value is stored, and
    // the two may differ. The number and has_bytes checks below keep a number from being read as a
    // pointer and the reverse.
    int type = c ? c->disptype : v->type;
    if (!noprefix)
        t.add(" (%s) ", snm_typename(type));
    bool number = !snm_type_has_buffer(v->type);
    uint32_t u32 = static_cast<uint32_t>(v->val.i);
    switch (type) {
    case MIB_T_INTEGER:
        if (!number)
            break;
        if (!(enum_names && enum_name(c, static_cast<int>(v->val.i), t)))
            t.add("%d", static_cast<int>(v->val.i));
        break;
    case MIB_T_BITSTRING:
    case MIB_T_OCTETSTRING:
    case MIB_T_OPAQUE:
    case MIB_T_NETWORKADDRESS:
    case MIB_T_PHYSADDRESS:
    case MIB_T_MACADDRESS:
    case MIB_T_BRIDGEID:
        hexbytes(t, v);
        break;
    case MIB_T_NULL:
        t.add("(null)");
        break;
    case MIB_T_OID:
        print_oid(t, v, noprefix, width);
        break;
    case MIB_T_IPADDRESS:
    case MIB_T_IPV4ADDRESS:
        if (has_bytes(v))
            dotted(t, v->val.bytes, v->len);
        break;
    case MIB_T_TIMETICKS:
    case MIB_T_TICKS_POINT:
    case MIB_T_TICKS_LEFT:
        if (number)
            print_ticks(t, u32, long_ticks);
        break;
    case MIB_T_BOOLEAN:
    case MIB_T_COUNTER:
    case MIB_T_GAUGE:
    case MIB_T_TIMEOUT:
        if (number)
            t.add("%u", u32);
        break;
    case MIB_T_COUNTER64:
        if (number)
            t.add("%llu", static_cast<unsigned long long>(v->val.i));
        break;
    case MIB_T_DISPLAYSTRING:
        if (has_bytes(v) && v->len > 0) {
            char latin[256];
            // The result can be ignored because latin is terminated either way: a malformed
            // sequence leaves the text before it, and an overlong text is cut to 255 characters.
            utf8_to_iso_8859_1(latin, sizeof(latin), reinterpret_cast<const char *>(v->val.bytes),
                               v->len);
            t.add("\"%s\"", latin);
        }
        break;
    case MIB_T_DATE:
        if (number)
            print_date(t, v->val.i);
        break;
    case MIB_T_BITVALUE:
        if (number && v->val.i >= 0 && v->val.i <= 255) {
            t.add("0b");
            // Leading zeros are skipped: 5 has its top set bit at 2 and prints as "0b101".
            int top = 7;
            while (top >= 0 && !((v->val.i >> top) & 1))
                top--;
            for (int b = top; b >= 0; b--)
                t.add("%d", static_cast<int>((v->val.i >> b) & 1));
            break;
        }
        /* larger values print as HexValue */
        [[fallthrough]];
    case MIB_T_HEXVALUE:
        if (number)
            t.add("0x%llx", static_cast<unsigned long long>(v->val.i));
        break;
    case MIB_T_BITS:
        print_bits(t, c, v, enum_names);
        break;
    case MIB_T_INETADDRESS:
        if (!has_bytes(v) || v->len == 0)
            break;
        // The length picks the form: 4 bytes print dotted, 16 as IPv6, and other lengths as quoted
        // text.
        if (v->len == 4)
            dotted(t, v->val.bytes, 4);
        else if (v->len == 16)
            print_v6(t, v->val.bytes);
        else
            t.add("\"%.*s\"", v->len, reinterpret_cast<const char *>(v->val.bytes));
        break;
    case MIB_T_IPV6ADDRESS:
        if (!has_bytes(v))
            break;
        if (v->len < 16) {
            syslog(LOG_DEBUG, "snm_printbytype: invalid len %d\n", v->len);
            break;
        }
        print_v6(t, v->val.bytes);
        // With 20 bytes, the last 4 hold the prefix length in host byte order; memcpy avoids a
        // misaligned read.
        if (v->len == 20) {
            uint32_t plen;
            memcpy(&plen, v->val.bytes + 16, 4);
            t.add("/%u", plen);
        }
        break;
    default:
        break;
    }
    if (mode == 0)
        return static_cast<int>(t.len);
    // Width both pads and cuts: at 5, "ab" gains three spaces and "abcdefg" becomes "abcde".
    if (width)
        return printf("%-*.*s", width, width, t.buf);
    return printf("%s", t.buf);
}

extern "C" int snm_printcolumn(int mode, int table, const mbf_leaf_t *c, void *row, int noprefix,
                               int long_ticks, int width, int enum_names, char *dst)
{
    // Cleared before the lookups, so an early return leaves an empty text rather than stale
    // content.
    if (mode == 0 && dst)
        dst[0] = '\0';
    const mbf_table_t *own = mbf_leaftable(c);
    const mbf_table_t *t = mbf_gettable(table);
    if (!own || mib_rowlen(row) < 0)
        return MIB_ENOENT;
    void *src = row;
    void *held = nullptr;
    // The column belongs to another table, so its value lies in a row that this one refers to. The
    // index chain of t is searched for the entry with column c, whose refslot without its lowest
    // bit is the reference number: 7 gives 3. Index 0 ends the chain, and guard stops a circular
    // one after 64 steps.
    if (own != t) {
        int r = 0;
        if (t) {
            int guard = 0;
            for (unsigned i = t->index; i && i <= mbf_nindices && guard < 64;
                 i = mbf_indices[i].next, guard++) {
                if (mbf_getleaf(mbf_indices[i].column) == c) {
                    r = mbf_indices[i].refslot >> 1;
                    break;
                }
            }
        }
        // From here on held must be released on each way out.
        if (r == 0 || mib_getref(row, r, 0, &held, nullptr) != MIB_OK)
            return MIB_ENOENT;
        src = held;
    }
    snm_var_t v{};
    int err = 0;
    if (c->type == MIB_T_OID) {
        uint8_t buf[256];
        const mbf_table_t *ot = mbf_leaftable(c);
        // The OID is stored as a string of 4-byte sub-identifiers, so 12 bytes make 3. A failed
        // read counts as 0, and the extra element in the allocation keeps its size above zero for
        // an empty OID.
        int n = mib_getstr(src, ot->nstrings, c->byteoffs, buf, sizeof(buf));
        int count = n > 0 ? n / 4 : 0;
        v.type = MIB_T_OID;
        v.val.subids = static_cast<uint32_t *>(calloc(static_cast<size_t>(count) + 1, 4));
        if (v.val.subids) {
            memcpy(v.val.subids, buf, static_cast<size_t>(count) * 4);
            v.len = count;
        }
    } else if (mbf_getval(c, &v, src, 0, &err) != 0) {
        /* a value that cannot be read prints as the empty text */
        snm_clearvar(&v);
        if (held)
            mib_release(held, 0);
        return 0;
    }
    int rc = 0;
    snm_printbytype(mode, c, &v, noprefix, long_ticks, width, enum_names, dst);
    snm_clearvar(&v);
    if (held)
        mib_release(held, 0);
    return rc;
}
