/*
 * capwap_mib.cc - the daemon's access to columns of its table rows by
 * column name or by a column resolved once, through the dictionary's
 * checks.
 */
#include "capwap.h"

#include <string.h>

#include "mbflookup.h"
#include "mbfvalue.h"
#include "mibdrv.h"

// Reads and writes single columns of table rows by way of the dictionary's typed get and set
// calls. The functions taking a name look the column up and pass it to their counterpart that
// takes a resolved column, so an unknown name ends as a null column and a plain -1 or default.
// Rows are borrowed from the caller throughout; only the table walks at the end obtain or release
// them.
extern "C" const capwap_column_t *capwap_column(const char *name)
{
    return mbf_asleaf(mbf_findbyname(name, 0));
}

extern "C" int capwap_col_getint(void *row, const capwap_column_t *c, int64_t *out)
{
    if (!c || !row)
        return -1;
    snm_var_t v{};
    int err = 0;
    // A buffer type is refused because val.i would not hold a number. The variable is cleared on
    // both paths, and out is left untouched on failure.
    if (mbf_getval(c, &v, row, 0, &err) != 0 || snm_type_has_buffer(v.type)) {
        snm_clearvar(&v);
        return -1;
    }
    *out = v.val.i;
    snm_clearvar(&v);
    return 0;
}

extern "C" int capwap_row_getint(void *row, const char *column, int64_t *out)
{
    return capwap_col_getint(row, capwap_column(column), out);
}

extern "C" int capwap_col_setint(void *row, const capwap_column_t *c, int64_t value, int force,
                                 uint32_t *mask)
{
    if (!c || !row)
        return -1;
    snm_var_t v{};
    v.column = c;
    v.type = c->type;
    v.val.i = value;
    int err = 0;
    uint32_t m = 0;
    if (mbf_setval(c, &v, &err, &m, row, 0, force) != 0)
        return -1;
    // The bit is added to the mask, so several writes can share one mask before the row is
    // released. Events from 32 up are left out, since the shift would exceed the 32-bit mask.
    if (mask && c->event < 32)
        *mask |= 1u << c->event;
    return 0;
}

extern "C" int capwap_row_setint(void *row, const char *column, int64_t value, int force,
                                 uint32_t *mask)
{
    return capwap_col_setint(row, capwap_column(column), value, force, mask);
}

extern "C" int capwap_row_getstr(void *row, const char *column, char *buf, int size)
{
    return capwap_col_getstr(row, capwap_column(column), buf, size);
}

extern "C" int capwap_col_getstr(void *row, const capwap_column_t *c, char *buf, int size)
{
    if (!c || !row || size <= 0)
        return -1;
    snm_var_t v{};
    int err = 0;
    if (mbf_getval(c, &v, row, 0, &err) != 0 || !snm_type_has_buffer(v.type)) {
        snm_clearvar(&v);
        return -1;
    }
    int n = v.len;
    // A value that doesn't fit is refused, not cut: 5 bytes need a size of at least 6 for the
    // terminating zero. The returned count is the true length if the value itself contains zeros.
    if (n >= size) {
        snm_clearvar(&v);
        return -1;
    }
    if (n > 0)
        memcpy(buf, v.val.bytes, static_cast<size_t>(n));
    buf[n] = '\0';
    snm_clearvar(&v);
    return n;
}

extern "C" int capwap_row_setbytes(void *row, const char *column, const void *value, int len,
                                   int force, uint32_t *mask)
{
    return capwap_col_setbytes(row, capwap_column(column), value, len, force, mask);
}

extern "C" int capwap_col_setbytes(void *row, const capwap_column_t *c, const void *value, int len,
                                   int force, uint32_t *mask)
{
    if (!c || !row || len < 0)
        return -1;
    snm_var_t v{};
    v.column = c;
    v.type = c->type;
    // The cast is there only because the variable's pointer type is not const.
    v.val.bytes = static_cast<uint8_t *>(const_cast<void *>(value));
    v.len = len;
    int err = 0;
    uint32_t m = 0;
    if (mbf_setval(c, &v, &err, &m, row, 0, force) != 0)
        return -1;
    if (mask && c->event < 32)
        *mask |= 1u << c->event;
    return 0;
}

static int64_t param(void *row, const capwap_column_t *column, int64_t def)
{
    int64_t v;
    // A missing row, an unknown column and a failed read all give the default, so callers can't
    // tell them apart.
    if (!row || capwap_col_getint(row, column, &v) != 0)
        return def;
    return v;
}

extern "C" int64_t capwap_base_value(const capwap_column_t *column, int64_t def)
{
    return param(cglob ? cglob->mib_base : nullptr, column, def);
}

extern "C" int64_t capwap_ac_value(const capwap_column_t *column, int64_t def)
{
    return param(cglob ? cglob->mib_ac : nullptr, column, def);
}

extern "C" int64_t capwap_base_param(const char *column, int64_t def)
{
    return capwap_base_value(capwap_column(column), def);
}

extern "C" int64_t capwap_ac_param(const char *column, int64_t def)
{
    return capwap_ac_value(capwap_column(column), def);
}

extern "C" int capwap_mib_delete_rows(int table)
{
    if (!mbf_gettable(table))
        return -1;
    void *row = nullptr;
    int rowno, len;
    while (mib_getnext(table, &rowno, 0, &row, &len, 0) == 0 && row) {
        void *victim = row;
        // Cleared so that the next mib_getnext is not handed the row just deleted; victim keeps
        // the pointer for the delete and the release after it.
        row = nullptr;
        mib_delete(victim);
        mib_release(victim, 0);
    }
    return 0;
}

extern "C" void *capwap_mib_find_row(int table, const char *column, int64_t value, int *rowno_out)
{
    void *row = nullptr;
    int rowno, len;
    while (mib_getnext(table, &rowno, 0, &row, &len, 0) == 0 && row) {
        int64_t v;
        if (capwap_row_getint(row, column, &v) == 0 && v == value) {
            // The row goes back still held, and the caller must release it. On no match, rowno_out
            // is not written.
            if (rowno_out)
                *rowno_out = rowno;
            return row;
        }
    }
    return nullptr;
}

extern "C" void *capwap_mib_insert_row(int table, int *rowno)
{
    const mbf_table_t *t = mbf_gettable(table);
    void *row = nullptr;
    int n = 0;
    // A caller that passes no rowno gets a local one that starts at 0.
    if (!t || mib_insert(table, rowno ? rowno : &n, &row, static_cast<int>(t->rowlen)) != 0 || !row)
        return nullptr;
    // Defaults go in before the caller sees the row, so its own values must be written afterwards.
    mib_setdefaults(table, row);
    return row;
}
