/*
 * mbflookup.cc - names, the descriptor tree and object identifiers.
 */
#include "mbflookup.h"

#include <cstdio>
#include <cstring>
#include <strings.h>

#include "mbfvalue.h"
#include "mibdrv.h"

namespace {

// Finds dictionary descriptors by name, number or object identifier and turns a row's index values
// into an instance OID. Descriptors sit in arrays of columns, tables and nodes and refer to each
// other by a kind plus an index from 1, which link() turns into a pointer; the tree walks rest on
// it. Names come from packed tables that hold a length and no terminator. mbf_getrowoid and
// mbf_cmprowoid both run for_each_index over encode_index, so values that are present are built
// and compared in one encoding. mbf_gettablename and mbf_getcolname answer in shared buffers that
// their next call overwrites.
constexpr int MAX_DEPTH = MBF_MAXOID;

// The kind picks the array and idx the record in it; tables and scalar groups share mbf_tables.
// Index 0 means no link, and an unknown kind or an index past the array's end also gives null, so
// walkers treat a bad link as the end of the chain.
const mbf_head_t *link(int kind, unsigned idx)
{
    if (!idx)
        return nullptr;
    switch (kind) {
    case MBF_KIND_COLUMN:
        return idx <= mbf_nleafs ? &mbf_leafs[idx].head : nullptr;
    case MBF_KIND_TABLE:
    case MBF_KIND_SCALAR:
        return idx <= MBF_NTABLES ? &mbf_tables[idx].head : nullptr;
    case MBF_KIND_NODE:
        return idx <= mbf_nnodes ? &mbf_nodes[idx].head : nullptr;
    default:
        return nullptr;
    }
}

// The kind field packs four kinds: the record's own and those of its peer, child and parent. This
// takes out the record's own, which decides the type a head may be cast to.
int kind_of(const mbf_head_t *d)
{
    return MBF_KIND_SELF(d->kind);
}

/* Every record keeps its sub-identifier and name offset at bytes 8 and 12. */
uint32_t subid_of(const mbf_head_t *d)
{
    switch (kind_of(d)) {
    case MBF_KIND_COLUMN:
        return reinterpret_cast<const mbf_leaf_t *>(d)->colno;
    case MBF_KIND_TABLE:
    case MBF_KIND_SCALAR:
        return reinterpret_cast<const mbf_table_t *>(d)->subid;
    default:
        return reinterpret_cast<const mbf_node_t *>(d)->subid;
    }
}

uint32_t nameoff_of(const mbf_head_t *d)
{
    switch (kind_of(d)) {
    case MBF_KIND_COLUMN:
        return reinterpret_cast<const mbf_leaf_t *>(d)->name;
    case MBF_KIND_TABLE:
    case MBF_KIND_SCALAR:
        return reinterpret_cast<const mbf_table_t *>(d)->name;
    default:
        return reinterpret_cast<const mbf_node_t *>(d)->name;
    }
}

/* [len][bytes] entry at offset of a byte table; empty when out of range. */
void entry_at(const uint8_t *table, unsigned size, unsigned off, const char **text, int *len)
{
    static const char empty[] = "";
    *text = empty;
    *len = 0;
    // The offset is tested before table[off] is read, then the whole entry is tested. With size
    // 10, offset 7 and a length byte of 3, the entry would end at 11, so the text stays empty.
    if (off >= size || off + 1u + table[off] > size)
        return;
    *text = reinterpret_cast<const char *>(table + off + 1);
    *len = table[off];
}

// The text points into the string table and has no NUL, so it must be used together with len.
void name_of(const mbf_head_t *d, const char **text, int *len)
{
    entry_at(mbf_stringtable, mbf_stringtable_size, nameoff_of(d), text, len);
}

void prefix_of(const mbf_table_t *t, const char **text, int *len)
{
    entry_at(mbf_prefixtable, mbf_prefixtable_size, t ? t->prefix : 0, text, len);
}

// The lengths are compared first because strncasecmp alone would accept a longer name: with alen
// 2, "if" would otherwise match "ifIndex".
bool eq(const char *a, int alen, const char *b)
{
    return static_cast<int>(strlen(b)) == alen && strncasecmp(a, b, static_cast<size_t>(alen)) == 0;
}

/* Whether prefix + suffix spells name. */
bool eq2(const char *p, int plen, const char *s, int slen, const char *name)
{
    // The total length is checked before name + plen is formed, which keeps both comparisons
    // inside name. Prefix "if" (2) and suffix "Index" (5) match "IFINDEX" (7).
    int n = static_cast<int>(strlen(name));
    return n == plen + slen && strncasecmp(p, name, static_cast<size_t>(plen)) == 0 &&
           strncasecmp(s, name + plen, static_cast<size_t>(slen)) == 0;
}

// The full spelling, table prefix plus suffix, matches in either case. The bare suffix counts when
// own_name is set, which callers use to keep hidden columns from being found by the short form.
bool column_matches(const mbf_leaf_t *c, const char *name, bool own_name)
{
    const char *s, *p;
    int slen, plen;
    name_of(&c->head, &s, &slen);
    prefix_of(mbf_leaftable(c), &p, &plen);
    if (own_name && eq(s, slen, name))
        return true;
    return eq2(p, plen, s, slen, name);
}

/* Appends the encoding of one index column's value. Returns false when the
 * capacity is exceeded; *skipped tells that the value was left out. */
struct oidbuf {
    // Borrowed from the caller and not freed here. n is both the count so far and the next free
    // position, so it can start past an OID that is already in place.
    uint32_t *ids;
    int cap;
    int n;
    bool put(uint32_t v)
    {
        if (n >= cap)
            return false;
        ids[n++] = v;
        return true;
    }
};

// The two users treat these differently: mbf_getrowoid gives up on overflow alone, while
// mbf_cmprowoid passes over skipped and takes unreadable and overflow as a mismatch.
enum class enc { ok, skipped, unreadable, overflow };

// Numbers give one sub-identifier, addresses four, strings one per byte and OIDs one per 4-byte
// word. cmp_messages marks the comparing caller, for which a missing string is an error. On
// overflow, out may already hold part of the value.
enc encode_index(const mbf_leaf_t *c, void *row, oidbuf &out, bool cmp_messages)
{
    int len = mib_rowlen(row);
    const mbf_table_t *t = mbf_leaftable(c);
    if (len < 0 || !t)
        return enc::unreadable;
    switch (c->type) {
    case MIB_T_INTEGER:
    case MIB_T_COUNTER:
    case MIB_T_GAUGE:
    case MIB_T_TIMETICKS:
        return out.put(static_cast<uint32_t>(
                   mbf_getbits(row, len, c->byteoffs, c->bitoffs, c->bitlen)))
                   ? enc::ok
                   : enc::overflow;
    case MIB_T_IPADDRESS: {
        if (c->byteoffs + 4 > len)
            return enc::unreadable;
        const uint8_t *p = static_cast<uint8_t *>(row) + c->byteoffs;
        for (int i = 0; i < 4; i++)
            if (!out.put(p[i]))
                return enc::overflow;
        return enc::ok;
    }
    case MIB_T_OCTETSTRING:
    case MIB_T_OID: {
        uint8_t buf[256];
        int n;
        if (c->bitlen == MBF_BITLEN_STRING) {
            n = mib_getstr(row, t->nstrings, c->byteoffs, buf, sizeof(buf));
        } else {
            // A string stored in the row itself has a fixed width: bitlen / 8 for bit sets,
            // otherwise max. A width that would leave buf or the row is turned into -1 and handled
            // below like a missing string.
            n = c->disptype == MIB_T_BITS ? c->bitlen / 8 : c->max;
            if (n < 0 || n > 255 || c->byteoffs + n > len)
                n = -1;
            else
                memcpy(buf, static_cast<uint8_t *>(row) + c->byteoffs, static_cast<size_t>(n));
        }
        bool oid = c->type == MIB_T_OID;
        if (n < 0) {
            if (cmp_messages) {
                printf("string not in mib (%d)\n", n);
                return enc::unreadable;
            }
            // While an OID is being built, a missing string is encoded as its minimum number of
            // zeros, so the build can go on. With min 2 and max 8 this gives 2, 0, 0; with min and
            // max both 2 it gives 0, 0.
            int zeros = c->min > 0 ? c->min : 0;
            if (c->min != c->max && !oid && !out.put(static_cast<uint32_t>(zeros)))
                return enc::overflow;
            for (int i = 0; i < zeros; i++)
                if (!out.put(0))
                    return enc::overflow;
            return enc::ok;
        }
        // For an OID column n counts bytes, while min, max and the loop below count
        // sub-identifiers, so 12 bytes become 3.
        int count = oid ? n / 4 : n;
        if (count < c->min || count > c->max) {
            if (cmp_messages)
                printf(oid ? "illegal oid index len %d, should be between %d and %d\n"
                           : "illegal string index len %d, should be between %d and %d\n",
                       count, c->min, c->max);
            else
                printf("illegal str index len %d, should be %d .. %d\n", count, c->min, c->max);
            return enc::skipped;
        }
        // The length goes in front when the string can vary in size, since a reader could not tell
        // otherwise where it ends. "ab" gives 2, 97, 98 with limits 0 to 32, and 97, 98 when min
        // and max are both 2. OID values get no length here.
        if (!oid && c->min != c->max && !out.put(static_cast<uint32_t>(count)))
            return enc::overflow;
        for (int i = 0; i < count; i++) {
            uint32_t v = buf[i];
            // Sub-identifiers are stored in host byte order. memcpy is used because buf is a byte
            // array with no alignment promise for uint32_t.
            if (oid)
                memcpy(&v, buf + 4 * i, 4);
            if (!out.put(v))
                return enc::overflow;
        }
        return enc::ok;
    }
    default:
        return enc::skipped;
    }
}

/* Calls f(column, source row) for every index column of the table in
 * index-list order; a column owned by another table is read from the row
 * that this row references (skipped when the reference is missing). */
template <typename F>
bool for_each_index(const mbf_table_t *t, void *row, F &&f)
{
    // Ends the walk after 64 entries, so a chain that loops back on itself cannot run forever.
    int guard = 0;
    for (unsigned i = t->index; i && i <= mbf_nindices && guard < 64;
         i = mbf_indices[i].next, guard++) {
        const mbf_index_t &e = mbf_indices[i];
        const mbf_leaf_t *c = mbf_getleaf(e.column);
        if (!c)
            continue;
        // A refslot of 2 or more names a reference slot in its upper bits: 6 means slot 3. With 0
        // or 1 the column is read from the row itself.
        if (e.refslot >= 2) {
            void *other = nullptr;
            if (mib_getref(row, e.refslot >> 1, 0, &other, nullptr) != MIB_OK)
                continue;
            bool ok = f(c, other);
            // The reference is given back before the result is looked at, so an early stop does
            // not leave the other row held.
            mib_release(other, 0);
            if (!ok)
                return false;
        } else if (!f(c, row)) {
            return false;
        }
    }
    return true;
}

} // namespace

extern "C" {

// Checks the address as well as the kind: the head must lie within mbf_leafs from record 1 on, so
// a copy of a record kept elsewhere is refused. mbf_leafindex needs this for its pointer
// subtraction.
const mbf_leaf_t *mbf_asleaf(const mbf_head_t *d)
{
    if (!d || kind_of(d) != MBF_KIND_COLUMN)
        return nullptr;
    auto *c = reinterpret_cast<const mbf_leaf_t *>(d);
    if (c < &mbf_leafs[1] || c > &mbf_leafs[mbf_nleafs])
        return nullptr;
    return c;
}

// Accepts tables and scalar groups, which share one record type, and like mbf_asleaf requires the
// record to lie in the dictionary's own array.
const mbf_table_t *mbf_astable(const mbf_head_t *d)
{
    if (!d || (kind_of(d) != MBF_KIND_TABLE && kind_of(d) != MBF_KIND_SCALAR))
        return nullptr;
    auto *t = reinterpret_cast<const mbf_table_t *>(d);
    if (t < &mbf_tables[1] || t > &mbf_tables[MBF_NTABLES])
        return nullptr;
    return t;
}

// Null for a null or foreign column and for one whose parent is neither a table nor a scalar
// group. Callers lean on this as their check of the column argument.
const mbf_table_t *mbf_leaftable(const mbf_leaf_t *c)
{
    if (!mbf_asleaf(c ? &c->head : nullptr))
        return nullptr;
    int pk = MBF_KIND_PARENT(c->head.kind);
    if (pk != MBF_KIND_TABLE && pk != MBF_KIND_SCALAR)
        return nullptr;
    return mbf_astable(link(pk, c->head.parent));
}

int mbf_leafindex(const mbf_leaf_t *c)
{
    return mbf_asleaf(c ? &c->head : nullptr) ? static_cast<int>(c - mbf_leafs) : 0;
}

// Copies the name because the table entry has no terminator. A caller that needs two names at once
// must save the first, as the second call writes over it. A record with name offset 0 gives an
// empty string.
const char *mbf_gettablename(int index)
{
    if (index < 0 || index > MBF_NTABLES + 1)
        return "UNKNOWN";
    const char *s;
    int n;
    name_of(&mbf_tables[index].head, &s, &n);
    if (!mbf_tables[index].name)
        n = 0;
    memcpy(_shlibmibpriv.tablename, s, static_cast<size_t>(n));
    _shlibmibpriv.tablename[n] = '\0';
    return _shlibmibpriv.tablename;
}

const mbf_table_t *mbf_findtable(const char *name)
{
    if (!name)
        return nullptr;
    for (int i = 1; i <= MBF_NTABLES; i++) {
        const mbf_table_t *t = mbf_gettable(i);
        if (!t)
            continue;
        const char *s;
        int n;
        name_of(&t->head, &s, &n);
        if (eq(s, n, name))
            return t;
    }
    return nullptr;
}

// The search narrows first and then widens. With a table number, an empty name means the table
// itself and other names are tried on its columns; if none fits, the search goes on over the whole
// dictionary, where tables come before columns.
const mbf_head_t *mbf_findbyname(const char *name, int table)
{
    if (table != 0) {
        if (table < 1 || table > MBF_NTABLES)
            return nullptr;
        const mbf_table_t *t = mbf_gettable(table);
        if (!t)
            return nullptr;
        if (!name || !*name)
            return &t->head;
        for (const mbf_head_t *c = mbf_firstchild(&t->head, MBF_KIND_COLUMN); c;
             c = mbf_nextpeer(c, MBF_KIND_COLUMN)) {
            const mbf_leaf_t *leaf = mbf_asleaf(c);
            // Within a given table a hidden column can still be found, but by prefix plus suffix
            // and not by its suffix alone.
            if (leaf && column_matches(leaf, name, !(leaf->flags & MBF_LEAF_HIDDEN)))
                return c;
        }
    }
    if (!name || !*name)
        return nullptr;
    const mbf_table_t *candidate = nullptr;
    int candidates = 0;
    size_t nlen = strlen(name);
    for (int i = 1; i <= MBF_NTABLES; i++) {
        const mbf_table_t *t = mbf_gettable(i);
        if (!t)
            continue;
        const char *s;
        int n;
        name_of(&t->head, &s, &n);
        if (eq(s, n, name))
            return &t->head;
        // Also accepts the tail of a longer table name: "table" (5) is compared with "ifTable" (7)
        // from offset 2. The loop keeps going after such a hit because a later table may match in
        // full, and that wins.
        if (static_cast<size_t>(n) > nlen &&
            strncasecmp(s + n - nlen, name, nlen) == 0) {
            candidate = t;
            candidates++;
        }
    }
    if (candidates == 1)
        return &candidate->head;
    // A tail shared by several tables is ambiguous and ends the search with nothing, without
    // trying the columns.
    if (candidates > 1)
        return nullptr;
    for (unsigned i = 1; i <= mbf_nleafs; i++) {
        const mbf_leaf_t *c = &mbf_leafs[i];
        if (c->flags & MBF_LEAF_HIDDEN)
            continue;
        if (column_matches(c, name, true))
            return &c->head;
    }
    return nullptr;
}

// Joins prefix and suffix with explicit lengths, since neither is terminated. snprintf cuts a name
// that is too long for the buffer. Nodes and tables are printed without a prefix.
const char *mbf_getcolname(const mbf_head_t *d)
{
    char *buf = _shlibmibpriv.colname;
    if (!d) {
        snprintf(buf, sizeof(_shlibmibpriv.colname), "UNKNOWN");
        return buf;
    }
    const char *s, *p;
    int slen, plen = 0;
    name_of(d, &s, &slen);
    p = "";
    if (const mbf_leaf_t *c = mbf_asleaf(d))
        prefix_of(mbf_leaftable(c), &p, &plen);
    snprintf(buf, sizeof(_shlibmibpriv.colname), "%.*s%.*s", plen, p, slen, s);
    return buf;
}

// Hands out pointers into the dictionary's string tables, so there is nothing to free and the
// lengths must be used. The prefix is filled in when both of its outputs are given, and is empty
// for anything but a column.
int mbf_getname(const mbf_head_t *d, const char **name, int *namelen, const char **prefix,
                int *prefixlen)
{
    if (!d || !name || !namelen)
        return -1;
    name_of(d, name, namelen);
    if (prefix && prefixlen) {
        *prefix = "";
        *prefixlen = 0;
        if (const mbf_leaf_t *c = mbf_asleaf(d))
            prefix_of(mbf_leaftable(c), prefix, prefixlen);
    }
    return 0;
}

// Takes the child link, then follows peers until one has the wanted kind. Each record's own kind
// field says which array its peer index refers to, so the link is decoded again at each step.
const mbf_head_t *mbf_firstchild(const mbf_head_t *d, int kind)
{
    if (!d)
        return nullptr;
    const mbf_head_t *c = link(MBF_KIND_CHILD(d->kind), d->child);
    while (c && kind && kind_of(c) != kind)
        c = link(MBF_KIND_PEER(c->kind), c->peer);
    return c;
}

const mbf_head_t *mbf_nextpeer(const mbf_head_t *d, int kind)
{
    if (!d)
        return nullptr;
    const mbf_head_t *c = link(MBF_KIND_PEER(d->kind), d->peer);
    while (c && kind && kind_of(c) != kind)
        c = link(MBF_KIND_PEER(c->kind), c->peer);
    return c;
}

// Null at the root, whose parent index is 0. A parent index with a kind outside 1 to 4 is reported
// on stdout and also ends in null.
const mbf_head_t *mbf_getparent(const mbf_head_t *d)
{
    if (!d || !d->parent)
        return nullptr;
    int pk = MBF_KIND_PARENT(d->kind);
    if (pk < 1 || pk > 4) {
        printf("mbf_getparent: parenttype %d\n", pk);
        return nullptr;
    }
    return link(pk, d->parent);
}

// Counts the records from d up to the root, both included, as each supplies one sub-identifier.
// Null, a broken link or a chain deeper than MAX_DEPTH gives 0, which mbf_getoid turns into -1.
int mbf_getoidlen(const mbf_head_t *d)
{
    if (!d)
        return 0;
    int n = 1;
    while (d->parent && n <= MAX_DEPTH) {
        int pk = MBF_KIND_PARENT(d->kind);
        if (pk < 1 || pk > 4) {
            printf("mbf_getoidlen: parenttype %d\n", pk);
            return 0;
        }
        d = link(pk, d->parent);
        if (!d)
            return 0;
        n++;
    }
    return n > MAX_DEPTH ? 0 : n;
}

int mbf_getoid(const mbf_head_t *d, uint32_t *out, int capacity)
{
    int n = mbf_getoidlen(d);
    if (n <= 0 || !out || n > capacity)
        return -1;
    // Filled from the back because the walk climbs from d to the root: at length 3, d's own number
    // goes to out[2] and the root's to out[0].
    for (int i = n - 1; i >= 0 && d; i--) {
        out[i] = subid_of(d);
        d = mbf_getparent(d);
    }
    return n;
}

// Gives the next childless descriptor in tree order after d and everything below d. It takes d's
// peer and goes down its first children; without a peer it climbs to the parent and tries there,
// until the root has none left.
const mbf_head_t *mbf_nextoid(const mbf_head_t *d)
{
    for (int depth = 0; d && depth <= MAX_DEPTH; depth++) {
        int pk = MBF_KIND_PEER(d->kind);
        if (d->peer && (pk < 1 || pk > 4)) {
            printf("peertype %d\n", pk);
            return nullptr;
        }
        const mbf_head_t *p = link(pk, d->peer);
        if (p) {
            // Goes down first children to a descriptor without any, giving up after MAX_DEPTH + 1
            // steps in case the links form a loop.
            for (int i = 0; i <= MAX_DEPTH; i++) {
                const mbf_head_t *c = mbf_firstchild(p, 0);
                if (!c)
                    return p;
                p = c;
            }
            return nullptr;
        }
        if (!d->parent)
            return nullptr;
        int k = MBF_KIND_PARENT(d->kind);
        if (k < 1 || k > 4) {
            printf("mbf_nextoid: parenttype %d\n", k);
            return nullptr;
        }
        d = link(k, d->parent);
    }
    return nullptr;
}

// Matches one sub-identifier per tree level. With exact set, the path must exist; otherwise the
// answer is the first childless descriptor at or after the given OID, as a get-next walk needs.
const mbf_head_t *mbf_findoid(const uint32_t *oid, int length, int exact)
{
    if (!oid || length <= 0 || mbf_nnodes < 1)
        return nullptr;
    const mbf_head_t *level = &mbf_nodes[1].head;
    for (int i = 0; i < length; i++) {
        const mbf_head_t *cur = level, *last = nullptr;
        while (cur && subid_of(cur) != oid[i]) {
            // Relies on peers being linked in ascending order: the first one above the wanted
            // number starts the next subtree. Among peers 1, 3 and 5, a search for 2 stops at 3
            // and goes down to its first childless descriptor.
            if (!exact && subid_of(cur) > oid[i]) {
                for (int k = 0; k <= MAX_DEPTH; k++) {
                    const mbf_head_t *c = mbf_firstchild(cur, 0);
                    if (!c)
                        return cur;
                    cur = c;
                }
                return nullptr;
            }
            last = cur;
            cur = mbf_nextpeer(cur, 0);
        }
        // No peer was large enough, so the successor lies outside this level. Searching for 7
        // among 1, 3 and 5 leaves last at 5, from where mbf_nextoid climbs.
        if (!cur)
            return exact || !last ? nullptr : mbf_nextoid(last);
        const mbf_head_t *child = mbf_firstchild(cur, 0);
        // A childless descriptor ends the match even if sub-identifiers remain; those belong to
        // the row's index and are left to mbf_cmprowoid.
        if (!child)
            return cur;
        if (i + 1 == length) {
            if (exact)
                return cur;
            for (int k = 0; child && k <= MAX_DEPTH; k++) {
                cur = child;
                child = mbf_firstchild(cur, 0);
            }
            return cur;
        }
        level = child;
    }
    return nullptr;
}

// Writes the column's OID, then the index values, then last if mode asks for it. The unnamed row
// length is ignored in favour of mib_rowlen. After a failure out may be partly written, while
// count_out is set on success alone.
int mbf_getrowoid(const mbf_leaf_t *column, void *row, int, uint32_t *out, int capacity,
                  int *count_out, uint32_t last, int mode)
{
    const mbf_table_t *t = mbf_leaftable(column);
    if (!t || !out || mib_rowlen(row) < 0)
        return -1;
    oidbuf buf{out, capacity, 0};
    int n = mbf_getoid(&column->head, out, capacity);
    if (n < 0)
        return -1;
    buf.n = n;
    bool overflow = false;
    for_each_index(t, row, [&](const mbf_leaf_t *c, void *src) {
        if (encode_index(c, src, buf, false) == enc::overflow) {
            overflow = true;
            return false;
        }
        return true;
    });
    if (overflow)
        return -1;
    bool with_last = false;
    // In mode 2, last is left off just when the table has MBF_TABLE_NO_LAST without
    // MBF_TABLE_LAST; a table with neither flag gets it.
    if (mode == 2)
        with_last = (t->flags & MBF_TABLE_LAST) || !(t->flags & MBF_TABLE_NO_LAST);
    else if (mode != 0)
        with_last = true;
    if (with_last && !buf.put(last))
        return -1;
    if (count_out)
        *count_out = buf.n;
    return 0;
}

// Answers 0 for a match, -1 when oid ends inside the row's index values and 1 for any other
// difference. The sign does not give an order between two rows.
int mbf_cmprowoid(const mbf_leaf_t *column, void *row, int, const uint32_t *oid, int length,
                  int last)
{
    const mbf_table_t *t = mbf_leaftable(column);
    uint32_t own[MBF_MAXOID];
    int n = mbf_getoid(column ? &column->head : nullptr, own, MBF_MAXOID);
    // An OID no longer than the column's own carries no index and so names no row.
    if (!t || n < 0 || !oid || length <= n || mbf_cmpoid(own, n, oid, n) != 0)
        return 1;
    int pos = n;
    int result = 0;
    for_each_index(t, row, [&](const mbf_leaf_t *c, void *src) {
        uint32_t tmp[MBF_MAXOID + 256];
        oidbuf buf{tmp, static_cast<int>(sizeof(tmp) / sizeof(tmp[0])), 0};
        enc e = encode_index(c, src, buf, true);
        if (e == enc::skipped)
            return true;
        if (e != enc::ok) {
            result = 1;
            return false;
        }
        for (int i = 0; i < buf.n; i++) {
            // The end of oid is tested before the element is read. Index values 2, 97, 98 against
            // a remainder of 2, 97 give -1; against 2, 98 they give 1 at the second element.
            if (pos + i >= length) {
                result = -1;
                return false;
            }
            if (oid[pos + i] != tmp[i]) {
                result = 1;
                return false;
            }
        }
        pos += buf.n;
        return true;
    });
    if (result != 0)
        return result;
    // One sub-identifier may remain after the index values. It must equal last, unless last is -1,
    // which accepts any value; two or more left over are a mismatch.
    int left = length - pos;
    if (left == 0)
        return 0;
    if (left == 1)
        return last == -1 || oid[pos] == static_cast<uint32_t>(last) ? 0 : 1;
    return 1;
}

// Orders OIDs element by element, and a prefix sorts before its extensions: 1.3, then 1.3.0, then
// 1.4. The unsigned values are compared rather than subtracted, as a difference could wrap.
int mbf_cmpoid(const uint32_t *a, int alen, const uint32_t *b, int blen)
{
    int n = alen < blen ? alen : blen;
    for (int i = 0; i < n; i++) {
        if (a[i] != b[i])
            return a[i] < b[i] ? -1 : 1;
    }
    if (alen == blen)
        return 0;
    return alen < blen ? -1 : 1;
}

// Scans the rows one by one with mib_getnext. table must be the one that owns c, because c's
// offsets are applied to its rows.
void *mbf_findrow(int table, const mbf_leaf_t *c, int length, const void *value)
{
    const mbf_table_t *t = mbf_leaftable(c);
    if (!t || length < 0 || (length > 0 && !value))
        return nullptr;
    bool bytes = c->bitlen == MBF_BITLEN_STRING || c->disptype == MIB_T_BITS ||
                 c->type == MIB_T_OCTETSTRING;
    uint64_t want = 0;
    if (!bytes) {
        // Numeric values come in as 4 or 8 bytes in host order; a 4-byte value is widened with
        // zeros. They are compared with raw field bits, so -1 in an 8-bit field is found by
        // passing 255.
        if (length == 8) {
            memcpy(&want, value, 8);
        } else if (length == 4) {
            uint32_t w;
            memcpy(&w, value, 4);
            want = w;
        } else {
            return nullptr;
        }
    }
    void *row = nullptr;
    while (mib_getnext(table, nullptr, 0, &row, nullptr, 0) == MIB_OK) {
        int len = mib_rowlen(row);
        if (bytes) {
            uint8_t buf[256];
            int n;
            if (c->bitlen == MBF_BITLEN_STRING) {
                n = mib_getstr(row, t->nstrings, c->byteoffs, buf, sizeof(buf));
            } else {
                n = c->disptype == MIB_T_BITS ? c->bitlen / 8 : c->max;
                if (n < 0 || n > 255 || c->byteoffs + n > len)
                    n = -1;
                else
                    memcpy(buf, static_cast<uint8_t *>(row) + c->byteoffs,
                           static_cast<size_t>(n));
            }
            // The lengths must be equal, so a stored string that merely starts with value does not
            // match, and an unreadable one (n negative) never does.
            if (n == length && (n == 0 || memcmp(buf, value, static_cast<size_t>(n)) == 0))
                return row;
        } else if (mbf_getbits(row, len, c->byteoffs, c->bitoffs, c->bitlen) == want) {
            return row;
        }
    }
    return nullptr;
}

} // extern "C"
