/*
 * mibdrv_internal.h - the row engine's private records, shared by its
 * source files (rows and trap delivery, iteration, string areas).
 */
#ifndef PLOVER_MIBDRV_INTERNAL_H
#define PLOVER_MIBDRV_INTERNAL_H

#include <cstddef>
#include <cstdint>

#include "mibdrv.h"

struct mib_traphandler {
    mib_traphandler *next;
    int mask;
    mib_trapcb_t cb;
    void *user;
    bool removed; /* unlinked once no delivery walks the list */
};

struct row_hdr;
struct mib_rowindex;

struct mib_slot {
    int nextrowno;
    row_hdr *first;
    row_hdr *last;
    mib_rowindex *index; /* live rows by number; made with the first row */
    int rowcount;
    int deleted;
    int unreleased;
    mib_traphandler *handlers;
    int minrowlen;
    int delivering; /* nesting depth of trap deliveries on this slot */
};

/* A reference to a row of another table, resolved on use. */
struct row_ref {
    bool set;
    int table;
    int rowno;
};

#define MIB_MAXREFS 4

/* String area: size of the block, number of string slots, then one length
 * byte per slot and the values in slot order. */
struct str_area {
    uint16_t size;
    uint8_t nstr;
    uint8_t bytes[1];
};

constexpr uint32_t ROW_MAGIC = 0x6d696272; /* "mibr" */

struct row_hdr {
    uint32_t magic;
    row_hdr *next;
    row_hdr **backlink;
    mib_slot *slot;
    int rowno;
    uint16_t refcnt;
    uint16_t datalen;
    uint16_t reserved;
    uint8_t flags;
    bool saturated; /* the count hit its maximum: never freed */
    uint8_t *strarea; /* see str_area; NULL until the first string */
    int nrefs;
    row_ref refs[MIB_MAXREFS];
};

constexpr size_t row_hdr_size()
{
    return (sizeof(row_hdr) + 15) & ~static_cast<size_t>(15);
}

inline unsigned char *row_data(row_hdr *h)
{
    return reinterpret_cast<unsigned char *>(h) + row_hdr_size();
}

inline row_ref *row_refs(row_hdr *h)
{
    return h->refs;
}

// Inline, as the row walks call them for every row.
extern mib_slot mib_slots[MIB_NSLOTS];
inline mib_slot *mib_slot_of(int table)
{
    if (table < 0 || table >= MIB_NSLOTS)
        return nullptr;
    return &mib_slots[table];
}
inline int slot_number(const mib_slot *s)
{
    return static_cast<int>(s - mib_slots);
}
/* The header of a live row, or NULL when the pointer is not one. */
inline row_hdr *row_hdr_of(const void *row)
{
    if (!row)
        return nullptr;
    auto *h = reinterpret_cast<row_hdr *>(
        const_cast<unsigned char *>(static_cast<const unsigned char *>(row)) - row_hdr_size());
    if (h->magic != ROW_MAGIC || row_data(h) != row)
        return nullptr;
    return h;
}
void mib_deliver_events(row_hdr *h, int events);
/* Takes a reference; what (a printf format and its arguments) names the
 * caller in the overflow message, and is formatted only for that. */
bool mib_ref_inc(row_hdr *h, const char *what, ...) __attribute__((format(printf, 2, 3)));
/* The common case of mib_ref_inc, for the walks: takes a reference unless
 * the count is at its maximum, when it changes nothing and the caller goes
 * through mib_ref_inc for the overflow. */
inline bool mib_ref_try(row_hdr *h)
{
    if (h->refcnt >= MIB_MAXREFCNT)
        return false;
    h->refcnt++;
    return true;
}
/* mib_release of a row already known to be live. */
int mib_release_hdr(row_hdr *h, int events);
/* The walks' common case of mib_release_hdr(h, 0), inline: another holder
 * stays, so nothing is freed and nothing is said.  False (nothing done)
 * otherwise. */
inline bool mib_release_try(row_hdr *h)
{
    if (h->refcnt <= 1 || h->saturated)
        return false;
    if (!(h->flags & (MIB_ROW_RELEASED | MIB_ROW_DELETED))) {
        h->flags |= MIB_ROW_RELEASED;
        h->slot->unreleased--;
    }
    h->refcnt--;
    return true;
}
int mib_find_internal(int table, int *rowno_out, void **row_inout, int *length_out,
                      bool match, int offset, uint32_t value, int events);

#endif
