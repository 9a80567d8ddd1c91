/*
 * mibrows.cc - iteration, string areas, defaults and row copies of the row
 * engine, and its built-in trap handlers.
 */
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <arpa/inet.h>

#include "mbflookup.h"
#include "mbfvalue.h"
#include "mibdefaults.h"
#include "mibdrv.h"
#include "mibdrv_internal.h"

namespace {

// Walks a table's rows, keeps each row's strings in one packed block, fills rows with defaults,
// copies rows and answers traps on a few tables. The walk, string, default and copy functions turn
// the caller's data pointer back into its header through row_hdr_of and refuse one that is not a
// live row. A string write builds a new area, swaps it in and frees the old one, so no pointer
// into an area may be kept across a write. The handlers at the end use the same public calls as
// other callers, and do nothing until mib_initbuiltins has registered them.
str_area *area_of(row_hdr *h)
{
    return reinterpret_cast<str_area *>(h->strarea);
}

/* The string count a caller names must be the table's, and the one the
 * row's area was built with. */
bool strcount_ok(row_hdr *h, int strcount)
{
    // The count is stored in the single byte nstr, hence the limit of 255.
    if (strcount < 1 || strcount > 255)
        return false;
    // A run-time table has no descriptor, so there only an existing area can contradict the
    // caller's count.
    const mbf_table_t *t = mbf_gettable(slot_number(h->slot));
    if (t && strcount != t->nstrings)
        return false;
    str_area *a = area_of(h);
    return !a || a->nstr == strcount;
}

// Offset of a slot's value, counted from the first byte after the length bytes. With lengths 3, 0
// and 5, slot 2 starts at 3; an empty string takes no room.
size_t value_pos(const str_area *a, int slot)
{
    size_t pos = 0;
    for (int i = 0; i < slot; i++)
        pos += a->bytes[i];
    return pos;
}

// Whole block size: 3 header bytes, one length byte per slot, then the values. Four slots holding
// 10 bytes of text need 17.
size_t area_total(int nstr, size_t values)
{
    return offsetof(str_area, bytes) + static_cast<size_t>(nstr) + values;
}

bool word_matches(row_hdr *h, int offset, uint32_t value)
{
    // A word that does not fit wholly inside the row never matches: offset 6 in an 8-byte row
    // would need 10 bytes.
    if (offset < 0 || offset + 4 > h->datalen)
        return false;
    uint32_t w;
    // Copied out because the offset need not be aligned for a 32-bit read.
    memcpy(&w, row_data(h) + offset, sizeof(w));
    return w == value;
}

} // namespace

// The shared walk behind mib_getnext and mib_find. A bad table or a row of another table returns
// early, with the caller's row neither released nor cleared. Once the walk has run, the old row is
// released whether or not a next one was found, and at the end *row_inout becomes NULL.
int mib_find_internal(int table, int *rowno_out, void **row_inout, int *length_out,
                      bool match, int offset, uint32_t value, int events)
{
    mib_slot *s = mib_slot_of(table);
    if (!s || !row_inout)
        return MIB_ENOENT;
    row_hdr *old = nullptr;
    row_hdr *cur;
    if (*row_inout) {
        old = row_hdr_of(*row_inout);
        if (!old || old->slot != s)
            return MIB_ENOENT;
        /* a deleted row still points at its successor, which it pins */
        cur = old->next;
    } else {
        cur = s->first;
    }
    while (cur && ((cur->flags & MIB_ROW_DELETED) || (match && !word_matches(cur, offset, value))))
        cur = cur->next;
    // The new row is taken before the old one is released, because that release can free the old
    // row or run handlers that delete the new one.
    if (cur && !mib_ref_try(cur)) {
        if (match)
            mib_ref_inc(cur, "find");
        else
            mib_ref_inc(cur, "getnext %d) (0x%p", old ? 2 : 1, static_cast<void *>(row_data(cur)));
    }
    // The inline release delivers no events, so it is tried only when there are none; it also
    // declines when this is the last reference.
    if (old && !(events == 0 && mib_release_try(old)))
        mib_release_hdr(old, events);
    if (!cur) {
        *row_inout = nullptr;
        return MIB_ENOENT;
    }
    *row_inout = row_data(cur);
    if (rowno_out)
        *rowno_out = cur->rowno;
    if (length_out)
        *length_out = cur->datalen;
    return MIB_OK;
}

extern "C" {

// Beside the walk they share, so that it is inlined into each.
int mib_find(int table, int *rowno_out, int, void **row_inout, int *length_out, int offset,
             uint32_t value, int events)
{
    return mib_find_internal(table, rowno_out, row_inout, length_out, true, offset, value,
                             events);
}

int mib_getnext(int table, int *rowno_out, int, void **row_inout, int *length_out, int events)
{
    return mib_find_internal(table, rowno_out, row_inout, length_out, false, 0, 0, events);
}

int mib_getstr(void *row, int strcount, int slot, void *buffer, int length)
{
    row_hdr *h = row_hdr_of(row);
    if (!h || slot < 0 || slot >= strcount || !strcount_ok(h, strcount) || length < 0)
        return -MIB_EINVAL;
    str_area *a = area_of(h);
    if (!a)
        return 0;
    // A longer value is cut to the caller's length; the result is the number of bytes copied,
    // without a terminating NUL.
    int n = a->bytes[slot] < length ? a->bytes[slot] : length;
    if (n > 0 && buffer)
        memcpy(buffer, a->bytes + a->nstr + value_pos(a, slot), static_cast<size_t>(n));
    return buffer ? n : 0;
}

int mib_setstr(void *row, int strcount, int slot, const void *value, int length)
{
    row_hdr *h = row_hdr_of(row);
    if (!h || slot < 0 || slot >= strcount || length < 0 || length > 255 ||
        !strcount_ok(h, strcount) || (length > 0 && !value))
        return -MIB_EINVAL;
    str_area *a = area_of(h);
    size_t values = 0, pos = 0, oldlen = 0;
    if (a) {
        values = a->size - area_total(a->nstr, 0);
        pos = value_pos(a, slot);
        oldlen = a->bytes[slot];
    }
    // With lengths 3, 4 and 2, putting 6 bytes in slot 1 gives 9 - 4 + 6 = 11 value bytes; the 3
    // bytes before it stay in place and the 2 after it move from 7 to 9.
    size_t newvalues = values - oldlen + static_cast<size_t>(length);
    size_t size = area_total(strcount, newvalues);
    /* A fresh block each time: the neighbours move with their lengths, and
     * a failed allocation leaves the old area untouched. */
    auto *n = static_cast<str_area *>(calloc(1, size));
    if (!n)
        return MIB_ENOMEM;
    // Fits 16 bits even at the limits: 3 + 255 + 255 * 255 is 65,283.
    n->size = static_cast<uint16_t>(size);
    n->nstr = static_cast<uint8_t>(strcount);
    // Without an old area the zeroed length bytes already make the other slots empty.
    if (a) {
        memcpy(n->bytes, a->bytes, static_cast<size_t>(strcount));
        const uint8_t *src = a->bytes + strcount;
        uint8_t *dst = n->bytes + strcount;
        memcpy(dst, src, pos);
        memcpy(dst + pos + length, src + pos + oldlen, values - pos - oldlen);
    }
    n->bytes[slot] = static_cast<uint8_t>(length);
    if (length > 0)
        memcpy(n->bytes + strcount + pos, value, static_cast<size_t>(length));
    // Freed only after the new value is copied, since value may point into the old area.
    free(h->strarea);
    h->strarea = reinterpret_cast<uint8_t *>(n);
    h->flags |= MIB_ROW_STRAREA;
    return 0;
}

int mib_setdefaults(int table, void *row)
{
    const mbf_table_t *t = mbf_gettable(table);
    row_hdr *h = row_hdr_of(row);
    if (!t || !h)
        return MIB_ENOENT;
    unsigned char *data = row_data(h);
    // In a table with strings the first four bytes of the row are left as they are.
    int start = t->nstrings ? 4 : 0;
    int end = static_cast<int>(t->rowlen) < h->datalen ? static_cast<int>(t->rowlen) : h->datalen;
    if (end > start)
        memset(data + start, 0, static_cast<size_t>(end - start));
    // Strings are set only on a live row of this very table, as mib_setstr checks the count
    // against the table the row belongs to. Other rows still get their numeric and bit defaults.
    bool linked = h->slot == mib_slot_of(table) && !(h->flags & MIB_ROW_DELETED);
    for (const mbf_head_t *c = mbf_firstchild(&t->head, MBF_KIND_COLUMN); c;
         c = mbf_nextpeer(c, MBF_KIND_COLUMN)) {
        const mbf_leaf_t *leaf = mbf_asleaf(c);
        if (!leaf)
            continue;
        int olen = 0;
        const char *o = leaf->bitlen == MBF_BITLEN_STRING
                            ? mib_installation_default(mbf_leafindex(leaf), &olen)
                            : nullptr;
        // An installation default replaces the dictionary's. For string columns byteoffs is the
        // slot number, not a byte offset.
        if (o) {
            if (linked)
                mib_setstr(row, t->nstrings, leaf->byteoffs, o, olen);
            continue;
        }
        if (!leaf->defval || leaf->defval >= mbf_defvaltable_size)
            continue;
        // A default is a length byte followed by its bytes; one that would run past the end of the
        // table is skipped.
        const uint8_t *def = mbf_defvaltable_internal + leaf->defval;
        int n = def[0];
        if (leaf->defval + 1u + static_cast<unsigned>(n) > mbf_defvaltable_size)
            continue;
        if (leaf->bitlen == MBF_BITLEN_STRING) {
            if (linked)
                mib_setstr(row, t->nstrings, leaf->byteoffs, def + 1, n);
        } else if (leaf->disptype == MIB_T_BITS) {
            int width = leaf->bitlen / 8;
            if (n > width)
                n = width;
            if (leaf->byteoffs + n <= h->datalen)
                memcpy(data + leaf->byteoffs, def + 1, static_cast<size_t>(n));
        } else {
            // Least significant byte first, at most eight bytes: 0x10 0x27 gives 0x2710, or
            // 10,000.
            uint64_t v = 0;
            for (int i = n > 8 ? 7 : n - 1; i >= 0; i--)
                v = (v << 8) | def[1 + i];
            mbf_setbits(data, h->datalen, leaf->byteoffs, leaf->bitoffs, leaf->bitlen, v);
        }
    }
    return MIB_OK;
}

int mib_copyrow(void *dst, const void *src)
{
    row_hdr *d = row_hdr_of(dst);
    row_hdr *s = row_hdr_of(src);
    if (!d || !s || d == s || d->slot != s->slot || d->datalen != s->datalen)
        return -MIB_EINVAL;
    // The string area is duplicated before the target is touched, so running out of memory leaves
    // the target unchanged.
    uint8_t *copy = nullptr;
    if (s->strarea) {
        size_t size = area_of(s)->size;
        copy = static_cast<uint8_t *>(malloc(size));
        if (!copy)
            return -MIB_ENOMEM;
        memcpy(copy, s->strarea, size);
    }
    memcpy(row_data(d), row_data(s), d->datalen);
    free(d->strarea);
    d->strarea = copy;
    // Only the string flag follows the source; the deleted and released flags describe the
    // target's own life.
    d->flags = static_cast<uint8_t>((d->flags & ~MIB_ROW_STRAREA) | (copy ? MIB_ROW_STRAREA : 0));
    // References are table and row numbers resolved on use, so copying them takes no count on the
    // rows they name.
    for (int i = 0; i < MIB_MAXREFS; i++)
        d->refs[i] = s->refs[i];
    return 0;
}

int mib_getstr_typed(void *row, int strcount, int slot, int type, void *buffer, int size)
{
    // Stored strings have at most 255 bytes, so this buffer never cuts one.
    uint8_t tmp[256];
    int n = mib_getstr(row, strcount, slot, tmp, sizeof(tmp));
    if (n < 0 || !buffer)
        return -1;
    switch (type) {
    case MIB_STR_IPV6:
    case MIB_STR_IPV4: {
        int want = type == MIB_STR_IPV6 ? 16 : 4;
        // Addresses must have the exact length, so an unset slot, which reads as 0 bytes, fails
        // here, while as text it gives an empty string.
        if (n != want || size < want)
            return -1;
        memcpy(buffer, tmp, static_cast<size_t>(want));
        return 0;
    }
    case MIB_STR_TEXT:
        if (size < 1)
            return -1;
        // Text is cut to leave room for the NUL: 12 bytes into a buffer of 8 give 7 and the NUL.
        if (n > size - 1)
            n = size - 1;
        memcpy(buffer, tmp, static_cast<size_t>(n));
        static_cast<char *>(buffer)[n] = '\0';
        return 0;
    default:
        return -1;
    }
}

int mib_setstr_typed(void *row, int strcount, int slot, int type, const void *value)
{
    if (!value)
        return -1;
    int n;
    switch (type) {
    case MIB_STR_IPV6:
        n = 16;
        break;
    case MIB_STR_IPV4:
        n = 4;
        break;
    case MIB_STR_TEXT:
        // Looking at 256 bytes is enough: a result of 256 means too long, and mib_setstr refuses
        // it.
        n = static_cast<int>(strnlen(static_cast<const char *>(value), 256));
        break;
    default:
        return -1;
    }
    return mib_setstr(row, strcount, slot, value, n) == 0 ? 0 : -1;
}

} // extern "C"

namespace {

constexpr int TABLE_ADMIN = 9;
constexpr int TABLE_SYSLOG = 38;
constexpr int TABLE_LOGIN = 131;
constexpr int EVENT_SYSLOG_MAX = 0x8000;

int column_int(const char *name, int table, void *row)
{
    const mbf_leaf_t *c = mbf_asleaf(mbf_findbyname(name, table));
    if (!c)
        return 0;
    int len = mib_rowlen(row);
    if (c->flags & MBF_LEAF_SIGNED)
        return static_cast<int>(mbf_getbits_signed(row, len, c->byteoffs, c->bitoffs, c->bitlen));
    return static_cast<int>(mbf_getbits(row, len, c->byteoffs, c->bitoffs, c->bitlen));
}

void syslog_trim(void *, int, int, int events, void *)
{
    if (!(events & EVENT_SYSLOG_MAX))
        return;
    /* Fetched anew each time: a kept reference would go on reading a row
     * that has been deleted and replaced. */
    void *admin_row = nullptr;
    if (mib_get(TABLE_ADMIN, 0, 0, &admin_row, nullptr) != MIB_OK)
        return;
    int max = column_int("ketuAdmSyslogMaxEntries", TABLE_ADMIN, admin_row);
    mib_release(admin_row, 0);
    // A negative maximum means no trimming.
    if (max < 0)
        return;
    while (mib_rowcount(TABLE_SYSLOG) > max) {
        void *oldest = nullptr;
        // Starts from NULL each time, so this is the first row not yet deleted, and it comes with
        // a reference that the release below gives back.
        if (mib_getnext(TABLE_SYSLOG, nullptr, 0, &oldest, nullptr, 0) != MIB_OK)
            break;
        mib_delete(oldest);
        mib_release(oldest, 0);
    }
}

void login_cleanup(void *, int, int, int events, void *row)
{
    if (events != 0 && column_int("ketuAdmLoginState", TABLE_LOGIN, row) == 2)
        mib_delete(row);
}

} // namespace

// Stops at the first registration that fails and returns its code; handlers added before it stay
// registered.
extern "C" int mib_initbuiltins(void)
{
    int rc = mib_addtraphandler(TABLE_ADMIN, 0x8008000, syslog_trim, nullptr);
    if (rc == 0)
        rc = mib_addtraphandler(TABLE_SYSLOG, -1, syslog_trim, nullptr);
    if (rc == 0)
        rc = mib_addtraphandler(TABLE_LOGIN, -1, login_cleanup, nullptr);
    return rc;
}
