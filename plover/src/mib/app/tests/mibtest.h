/* Shared helpers of the table library's tests. */
#ifndef PLOVER_MIBTEST_H
#define PLOVER_MIBTEST_H

#include <gtest/gtest.h>

#include <string>

#include "mbflookup.h"
#include "mbfvalue.h"
#include "mibdrv.h"

/* The one table where a case may keep a row for good (the saturated
 * reference count). */
#define MIB_TEST_KEPT_TABLE 152

/* Every case starts from empty tables and must leave no row held. */
class MibTest : public ::testing::Test {
protected:
    void TearDown() override
    {
        mib_reset_all();
        for (int t = 0; t < MIB_NSLOTS; t++) {
            mib_stat_t st{};
            mib_stat(t, &st);
            EXPECT_EQ(st.rowcount, 0) << "table " << t;
            if (t != MIB_TEST_KEPT_TABLE) {
                EXPECT_EQ(st.deleted, 0) << "table " << t << ": a row is still held";
            }
        }
    }

    /* Inserts a row with defaults and releases the creator's reference;
     * the table keeps it. */
    static void *insert_row(int table, int *rowno = nullptr)
    {
        void *row = nullptr;
        const mbf_table_t *t = mbf_gettable(table);
        EXPECT_EQ(mib_insert(table, rowno, &row, t ? static_cast<int>(t->rowlen) : 16), 0);
        if (t)
            mib_setdefaults(table, row);
        mib_release(row, 0);
        return row;
    }
};

inline const mbf_leaf_t *leaf(const char *name)
{
    return mbf_asleaf(mbf_findbyname(name, 0));
}

inline int64_t get_int(const char *name, void *row)
{
    snm_var_t v{};
    int err = 0;
    EXPECT_EQ(mbf_getval(leaf(name), &v, row, 0, &err), 0) << name;
    int64_t x = v.val.i;
    snm_clearvar(&v);
    return x;
}

inline int set_int(const char *name, void *row, int64_t x, uint32_t *mask = nullptr,
                   int force = 0, int *err_out = nullptr)
{
    const mbf_leaf_t *c = leaf(name);
    snm_var_t v{};
    v.type = c->type;
    v.val.i = x;
    v.len = 4;
    int err = 0;
    uint32_t m = 0;
    int rc = mbf_setval(c, &v, &err, mask ? mask : &m, row, 0, force);
    if (err_out)
        *err_out = err;
    return rc;
}

inline std::string get_str(const char *name, void *row)
{
    snm_var_t v{};
    int err = 0;
    EXPECT_EQ(mbf_getval(leaf(name), &v, row, 0, &err), 0) << name;
    std::string s(reinterpret_cast<char *>(v.val.bytes), static_cast<size_t>(v.len));
    snm_clearvar(&v);
    return s;
}

#endif
