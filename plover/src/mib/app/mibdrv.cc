/*
 * mibdrv.cc - rows, reference counts, deletion and trap delivery.
 *
 * Row memory: [row_hdr][reference targets][data]. The data keeps the
 * dictionary's layout (a leading 4-byte string-area word when the table has
 * string columns, one 4-byte word per reference, then the columns), but the
 * real string-area pointer and the references live in the header, outside
 * anything a column write can reach. A reference is kept as (table, row
 * number) and resolved on use, so a reference to a row that has since been
 * deleted resolves to "not found" instead of a dangling pointer.
 */
#include "mibdrv.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <unordered_map>

#include "mibdrv_internal.h"
#include "mbfvalue.h"

mib_slot mib_slots[MIB_NSLOTS];

/* Counts references, saturating: a row whose count reached the maximum is
 * never freed again, because holders beyond the count could not be told
 * apart from the ones that are gone. */
bool mib_ref_inc(row_hdr *h, const char *what, ...)
{
    if (h->refcnt >= MIB_MAXREFCNT) {
        char text[96];
        va_list args;
        va_start(args, what);
        vsnprintf(text, sizeof(text), what, args);
        va_end(args);
        printf("MIB: [Table %d/Row %d] refcnt overflow (%s)\n", slot_number(h->slot), h->rowno,
               text);
        h->saturated = true;
        return false;
    }
    h->refcnt++;
    return true;
}

/* Live rows of a table by number.  Numbers are normally unique, but
 * mib_setrowno may give two rows one number; a lookup then finds the first
 * of them in list order, as a walk of the list would. */
struct mib_rowindex {
    struct entry {
        row_hdr *first;
        int count;
    };
    std::unordered_map<int, entry> rows;
};

namespace {

/* The first live row numbered rowno after (or from, when after is NULL)
 * a position in the list, skipping one row that is leaving. */
row_hdr *scan_for(mib_slot *s, int rowno, row_hdr *leaving)
{
    for (row_hdr *h = s->first; h; h = h->next)
        if (h != leaving && h->rowno == rowno)
            return h;
    return nullptr;
}

/* Records a row under its number: a row about to be appended, or a linked
 * row that takes a new number.  Returns false when out of memory. */
bool index_add(mib_slot *s, row_hdr *h, bool appending)
{
    try {
        if (!s->index)
            s->index = new mib_rowindex;
        mib_rowindex::entry &e = s->index->rows[h->rowno];
        if (e.count++ == 0)
            e.first = h;
        else if (!appending)
            e.first = scan_for(s, h->rowno, nullptr); /* which comes first in the list */
        return true;
    } catch (const std::bad_alloc &) {
        return false;
    }
}

/* Forgets a row under number rowno, before it leaves the list or once it
 * has another number. */
void index_remove(mib_slot *s, row_hdr *h, int rowno)
{
    if (!s->index)
        return;
    auto it = s->index->rows.find(rowno);
    if (it == s->index->rows.end())
        return;
    if (--it->second.count == 0)
        s->index->rows.erase(it);
    else if (it->second.first == h)
        it->second.first = scan_for(s, rowno, h);
}

row_hdr *index_find(mib_slot *s, int rowno)
{
    if (!s->index)
        return nullptr;
    auto it = s->index->rows.find(rowno);
    return it == s->index->rows.end() ? nullptr : it->second.first;
}

} // namespace

namespace {

void row_free(row_hdr *h)
{
    h->magic = 0;
    free(h->strarea);
    free(h);
}

/* Drops one reference and frees the chain of deleted rows that reach 0. */
void freerow(row_hdr *h)
{
    while (h) {
        if (h->saturated)
            return;
        if (h->refcnt == 0)
            return;
        if (h->refcnt == 1 && !(h->flags & MIB_ROW_DELETED)) {
            printf("MIB: [Table %d/Row %d/0x%p] freerow() on not deleted row\n",
                   slot_number(h->slot), h->rowno, row_data(h));
            return;
        }
        if (--h->refcnt > 0)
            return;
        row_hdr *pinned = h->next;
        h->slot->deleted--;
        row_free(h);
        h = pinned;
    }
}

void mark_released(row_hdr *h)
{
    if (!(h->flags & (MIB_ROW_RELEASED | MIB_ROW_DELETED))) {
        h->flags |= MIB_ROW_RELEASED;
        h->slot->unreleased--;
    }
}

void sweep_handlers(mib_slot *s)
{
    if (s->delivering)
        return;
    mib_traphandler **pp = &s->handlers;
    while (*pp) {
        mib_traphandler *h = *pp;
        if (h->removed) {
            *pp = h->next;
            delete h;
        } else {
            pp = &h->next;
        }
    }
}

/* Handlers may delete the row, other rows or handlers while they run: a
 * removed handler is only unlinked once no delivery walks the list. */
void deliver(row_hdr *h, int events, bool deletion)
{
    mib_slot *s = h->slot;
    int table = slot_number(s);
    if (!deletion && (h->flags & MIB_ROW_DELETED))
        return;
    /* Held for the delivery, so a handler that deletes or releases the row
     * cannot free it under the loop. */
    bool held = mib_ref_inc(h, "deliver");
    s->delivering++;
    for (mib_traphandler *t = s->handlers; t; t = t->next) {
        if (t->removed)
            continue;
        if (!deletion && !(t->mask & events))
            continue;
        t->cb(t->user, table, h->rowno, deletion ? 0 : events, row_data(h));
        if (!deletion && (h->flags & MIB_ROW_DELETED))
            break;
    }
    s->delivering--;
    sweep_handlers(s);
    if (held)
        freerow(h);
}

int nrefs_of(int table)
{
    const mbf_table_t *t = mbf_gettable(table);
    if (!t)
        return 0;
    int n = 0;
    /* the generator keeps every table within MIB_MAXREFS references */
    for (unsigned i = t->index, guard = 0; i && i <= mbf_nindices && guard < 64;
         i = mbf_indices[i].next, guard++) {
        int r = mbf_indices[i].refslot >> 1;
        if (mbf_indices[i].refslot >= 2 && r > n)
            n = r;
    }
    return n < MIB_MAXREFS ? n : MIB_MAXREFS;
}

} // namespace

void mib_deliver_events(row_hdr *h, int events)
{
    deliver(h, events, false);
}

int mib_release_hdr(row_hdr *h, int events)
{
    if (events == 0 && mib_release_try(h))
        return MIB_OK;
    bool last_of_live = h->refcnt <= 1 && !(h->flags & MIB_ROW_DELETED) && !h->saturated;
    if (last_of_live && events == 0) {
        printf(" @@@@@@@@@@ %s():%d @@@@@@@@@@\n", "mib_release", 530);
        printf("MIB: [Table %d/Row %d] supernumerary release for non-deleted row\n",
               slot_number(h->slot), h->rowno);
        return MIB_OK;
    }
    mark_released(h);
    if (events != 0)
        deliver(h, events, false);
    freerow(h);
    return MIB_OK;
}

extern "C" {

const mbf_table_t *mbf_gettable(int table)
{
    if (table >= 1 + MIB_SHADOW_OFFSET && table < MIB_NSLOTS)
        table -= MIB_SHADOW_OFFSET;
    if (table < 1 || table > MBF_NTABLES)
        return nullptr;
    const mbf_table_t *t = &mbf_tables[table];
    int kind = MBF_KIND_SELF(t->head.kind);
    if (kind != MBF_KIND_TABLE && kind != MBF_KIND_SCALAR)
        return nullptr;
    return t;
}

int mib_insert(int table, int *rowno_out, void **row_out, int length)
{
    if (!row_out)
        return MIB_EINVAL;
    *row_out = nullptr;
    if (length >= MIB_MAXROWLEN)
        return MIB_E2BIG;
    if (table < 0 || table >= MIB_NSLOTS)
        return MIB_ENOENT;
    if (length < 0)
        length = 0;
    mib_slot *s = &mib_slots[table];
    if (length < s->minrowlen)
        length = s->minrowlen;
    if (table < 150 || table > 152) {
        const mbf_table_t *t = mbf_gettable(table);
        if (!t) {
            printf("mib_insert() with invalid table number %d (len %d, 0x%p)\n", table, length,
                   __builtin_return_address(0));
            return MIB_EINVAL;
        }
        if (length < static_cast<int>(t->rowlen)) {
            if (length != 0)
                printf("mib_insert() in table %d with invalid rowlen %d (%d, 0x%p)\n", table,
                       length, static_cast<int>(t->rowlen), __builtin_return_address(0));
            length = static_cast<int>(t->rowlen);
        }
    }
    int nrefs = nrefs_of(table);
    size_t total = row_hdr_size() + static_cast<size_t>(length);
    auto *h = static_cast<row_hdr *>(calloc(1, total));
    if (!h)
        return MIB_ENOMEM;
    h->magic = ROW_MAGIC;
    h->slot = s;
    h->rowno = s->nextrowno;
    h->refcnt = 2;
    h->datalen = static_cast<uint16_t>(length);
    h->nrefs = nrefs;
    if (!index_add(s, h, true)) {
        free(h);
        return MIB_ENOMEM;
    }
    /* append */
    h->next = nullptr;
    if (s->last) {
        s->last->next = h;
        h->backlink = &s->last->next;
    } else {
        s->first = h;
        h->backlink = &s->first;
    }
    s->last = h;
    s->nextrowno++;
    s->rowcount++;
    s->unreleased++;
    if (rowno_out)
        *rowno_out = h->rowno;
    *row_out = row_data(h);
    return MIB_OK;
}

int mib_get(int table, int rowno, int, void **row_out, int *length_out)
{
    mib_slot *s = mib_slot_of(table);
    if (!s || !row_out)
        return MIB_ENOENT;
    row_hdr *h = index_find(s, rowno);
    if (!h)
        return MIB_ENOENT;
    if (!mib_ref_try(h))
        mib_ref_inc(h, "get");
    *row_out = row_data(h);
    if (length_out)
        *length_out = h->datalen;
    return MIB_OK;
}

int mib_delete(void *row)
{
    row_hdr *h = row_hdr_of(row);
    if (!h || (h->flags & MIB_ROW_DELETED))
        return MIB_ENOENT;
    mib_slot *s = h->slot;
    mark_released(h);
    index_remove(s, h, h->rowno);
    *h->backlink = h->next;
    if (h->next) {
        h->next->backlink = h->backlink;
        mib_ref_inc(h->next, "delete");
    } else if (h->backlink == &s->first) {
        s->last = nullptr;
    } else {
        s->last = reinterpret_cast<row_hdr *>(reinterpret_cast<char *>(h->backlink) -
                                              offsetof(row_hdr, next));
    }
    s->rowcount--;
    s->deleted++;
    h->flags |= MIB_ROW_DELETED;
    deliver(h, 0, true);
    freerow(h);
    return MIB_OK;
}

int mib_release(void *row, int events)
{
    row_hdr *h = row_hdr_of(row);
    if (!h)
        return MIB_ENOENT;
    return mib_release_hdr(h, events);
}

void mib_trap(void *row, int events)
{
    row_hdr *h = row_hdr_of(row);
    if (!h)
        return;
    mark_released(h);
    /* Events 0 mean a deletion to the handlers; only mib_delete may say so. */
    if (events != 0)
        deliver(h, events, false);
}

int mib_lock(void *row)
{
    row_hdr *h = row_hdr_of(row);
    if (!h)
        return MIB_ENOENT;
    mib_ref_inc(h, "lock");
    return MIB_OK;
}

int mib_rowcount(int table)
{
    mib_slot *s = mib_slot_of(table);
    return s ? s->rowcount : 0;
}

int mib_getref(void *row, int r, int, void **row_out, int *length_out)
{
    row_hdr *h = row_hdr_of(row);
    if (!h || !row_out || r < 1 || r > h->nrefs)
        return MIB_ENOENT;
    row_ref &ref = row_refs(h)[r - 1];
    if (!ref.set)
        return MIB_ENOENT;
    mib_slot *s = mib_slot_of(ref.table);
    if (!s)
        return MIB_ENOENT;
    row_hdr *t = index_find(s, ref.rowno);
    if (!t)
        return MIB_ENOENT;
    mib_ref_inc(t, "getref for Table %d/Row %d", slot_number(h->slot), h->rowno);
    *row_out = row_data(t);
    if (length_out)
        *length_out = t->datalen;
    return MIB_OK;
}

int mib_setref(void *row, int r, void *target)
{
    row_hdr *h = row_hdr_of(row);
    if (!h || r < 1 || r > h->nrefs)
        return MIB_ENOENT;
    row_ref &ref = row_refs(h)[r - 1];
    if (!target) {
        ref = row_ref{};
        return MIB_OK;
    }
    row_hdr *t = row_hdr_of(target);
    if (!t || (t->flags & MIB_ROW_DELETED) || ref.set)
        return MIB_ENOENT;
    ref.set = true;
    ref.table = slot_number(t->slot);
    ref.rowno = t->rowno;
    return MIB_OK;
}

int mib_addtraphandler(int table, int mask, mib_trapcb_t cb, void *user)
{
    mib_slot *s = mib_slot_of(table);
    if (!s || !cb)
        return MIB_ENOENT;
    for (mib_traphandler *t = s->handlers; t; t = t->next) {
        if (!t->removed && t->cb == cb && t->user == user) {
            t->mask |= mask;
            return MIB_OK;
        }
    }
    auto *t = new (std::nothrow) mib_traphandler{};
    if (!t)
        return MIB_ENOMEM;
    t->mask = mask;
    t->cb = cb;
    t->user = user;
    t->next = s->handlers;
    s->handlers = t;
    return MIB_OK;
}

int mib_deltraphandler(int table, int mask, mib_trapcb_t cb, void *user)
{
    mib_slot *s = mib_slot_of(table);
    if (!s)
        return 2;
    for (mib_traphandler *t = s->handlers; t; t = t->next) {
        if (t->removed || t->cb != cb || t->user != user)
            continue;
        t->mask &= ~mask;
        if (t->mask == 0) {
            t->removed = true;
            sweep_handlers(s);
        }
        return MIB_OK;
    }
    return 2;
}

int mib_counttraphandlers(int table)
{
    mib_slot *s = mib_slot_of(table);
    if (!s)
        return -MIB_ENOENT;
    int n = 0;
    for (mib_traphandler *t = s->handlers; t; t = t->next)
        if (!t->removed)
            n++;
    return n;
}

int mib_setrowno(int table, void *row, int rowno)
{
    mib_slot *s = mib_slot_of(table);
    if (!s)
        return MIB_ENOENT;
    if (!row) {
        s->nextrowno = rowno;
        return MIB_OK;
    }
    row_hdr *h = row_hdr_of(row);
    if (!h || h->slot != s || (h->flags & MIB_ROW_DELETED))
        return MIB_ENOENT;
    const int was = h->rowno;
    if (rowno != was) {
        /* under the new number first, so a failure leaves the old entry */
        h->rowno = rowno;
        if (!index_add(s, h, false)) {
            h->rowno = was;
            return MIB_ENOMEM;
        }
        index_remove(s, h, was);
    }
    if (s->nextrowno < rowno + 1)
        s->nextrowno = rowno + 1;
    return MIB_OK;
}

int mib_setminrowlen(int table, int length)
{
    mib_slot *s = mib_slot_of(table);
    if (!s || length >= MIB_MAXROWLEN)
        return MIB_ENOENT;
    if (length > s->minrowlen)
        s->minrowlen = length;
    return MIB_OK;
}

int mib_stat(int table, mib_stat_t *out)
{
    mib_slot *s = mib_slot_of(table);
    if (!s || !out)
        return MIB_EINVAL;
    out->table = table;
    out->deleted = s->deleted;
    out->unreleased = s->unreleased;
    out->rowcount = s->rowcount;
    out->nextrowno = s->nextrowno;
    return MIB_OK;
}

const mbf_table_t *mib_rowdesc(const void *row)
{
    row_hdr *h = row_hdr_of(row);
    return h ? mbf_gettable(slot_number(h->slot)) : nullptr;
}

int mib_rowtable(const void *row)
{
    row_hdr *h = row_hdr_of(row);
    return h ? slot_number(h->slot) : -1;
}

int mib_rowno(const void *row)
{
    row_hdr *h = row_hdr_of(row);
    return h ? h->rowno : -1;
}

int mib_isdeleted(const void *row)
{
    row_hdr *h = row_hdr_of(row);
    return h ? !!(h->flags & MIB_ROW_DELETED) : -1;
}

int mib_rowlen(const void *row)
{
    row_hdr *h = row_hdr_of(row);
    return h ? h->datalen : -1;
}

int mib_rowrefcnt(const void *row)
{
    row_hdr *h = row_hdr_of(row);
    return h ? h->refcnt : -1;
}

int mib_rowflags(const void *row)
{
    row_hdr *h = row_hdr_of(row);
    return h ? h->flags : -1;
}

int mib_nslots(void)
{
    return MIB_NSLOTS;
}

const mbf_leaf_t *mbf_getleaf(int index)
{
    if (index < 1 || index > static_cast<int>(mbf_nleafs))
        return nullptr;
    return &mbf_leafs[index];
}

void mib_reset_all(void)
{
    for (int table = 0; table < MIB_NSLOTS; table++) {
        mib_slot *s = &mib_slots[table];
        for (mib_traphandler *t = s->handlers; t; t = t->next)
            t->removed = true;
        sweep_handlers(s);
        while (s->first) {
            row_hdr *h = s->first;
            /* rows still held by a caller stay allocated until released */
            mib_delete(row_data(h));
        }
        s->nextrowno = 0;
        s->minrowlen = 0;
        delete s->index; /* empty: every linked row is gone */
        s->index = nullptr;
    }
}

} // extern "C"
