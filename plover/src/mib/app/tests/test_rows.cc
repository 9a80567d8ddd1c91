/* Row engine: insert limits, references, deletion while iterating, string
 * areas, defaults, row references and trap handlers. */
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "mibdefaults.h"
#include "mibtest.h"

namespace {

using Rows = MibTest;

// Exercises the row functions of the mib library through their return codes, printed output and
// counters. Rows are made with mib_insert or the helper insert_row, then looked up, walked,
// renumbered, deleted and released, while mib_rowrefcnt and mib_stat show who still holds them. A
// table keeps one reference to a row in it and a caller holds its own, so the order of delete and
// release decides how long a row pointer may be read. Several tests count on row numbers starting
// at 0, which is why the iteration test calls mib_reset_all between its rounds.
struct InsertCase {
    int table;
    // Length asked for. With 0, table 46 gives 12 bytes and table 177 gives 36. A larger request
    // is honoured, as 100 bytes in table 24, while 8 bytes in table 46 is raised to 12 with a
    // message.
    int length;
    int rc;
    // Compared only when rc is 0; the refused cases carry a plain 0 here.
    int rowlen;
    const char *message; /* expected in the output, "" for none */
};

// Table 150 takes rows up to 2047 bytes, and one byte more gives MIB_E2BIG. Bad table numbers fail
// in two ways: 303 and -1 give MIB_ENOENT silently, while 45 and 153 give MIB_EINVAL and a
// message.
TEST_F(Rows, InsertLimits)
{
    const InsertCase cases[] = {
        {46, 0, 0, 12, ""},
        {46, 8, 0, 12, "mib_insert() in table 46 with invalid rowlen 8 (12, "},
        {150, 2047, 0, 2047, ""},
        {150, 2048, MIB_E2BIG, 0, ""},
        {153, 0, MIB_EINVAL, 0, "mib_insert() with invalid table number 153 (len 0, "},
        {303, 0, MIB_ENOENT, 0, ""},
        {-1, 0, MIB_ENOENT, 0, ""},
        {45, 0, MIB_EINVAL, 0, "invalid table number 45"},
        {177, 0, 0, 36, ""},
        {24, 100, 0, 100, ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.table);
        // A non-null start value, so that the null check after a refused insert proves that
        // mib_insert cleared the pointer itself.
        void *row = reinterpret_cast<void *>(1);
        int rowno = -1;
        testing::internal::CaptureStdout();
        int rc = mib_insert(c.table, &rowno, &row, c.length);
        std::string out = testing::internal::GetCapturedStdout();
        EXPECT_EQ(rc, c.rc);
        // The message is searched for as a part of the output, but a case without one demands that
        // nothing at all was printed.
        if (*c.message)
            EXPECT_NE(out.find(c.message), std::string::npos) << out;
        else
            EXPECT_EQ(out, "");
        if (rc != 0) {
            EXPECT_EQ(row, nullptr);
            continue;
        }
        EXPECT_EQ(mib_rowlen(row), c.rowlen);
        std::vector<unsigned char> zero(static_cast<size_t>(c.rowlen), 0);
        EXPECT_EQ(memcmp(row, zero.data(), zero.size()), 0);
        // One reference belongs to the table and one to this caller, who gives his back below.
        EXPECT_EQ(mib_rowrefcnt(row), 2);
        mib_release(row, 0);
    }
}

// A number and the same number plus 153 share one descriptor: 177 yields entry 24 and 302 yields
// entry 149. Table 150 has no descriptor, although mib_insert accepts rows for it.
TEST_F(Rows, DescriptorsByNumber)
{
    EXPECT_EQ(mbf_gettable(1), &mbf_tables[1]);
    EXPECT_EQ(mbf_gettable(24 + 153), &mbf_tables[24]);
    EXPECT_EQ(mbf_gettable(149 + 153), &mbf_tables[149]);
    for (int n : {0, 45, 130, 150, 151, 152, 153, 303, -5})
        EXPECT_EQ(mbf_gettable(n), nullptr) << n;
}

// The caller may give back one reference per insert. A second release must be reported and must
// not take away the reference the table holds, or the table would be left with a freed row.
TEST_F(Rows, ReleaseOnceAndSupernumeraryRelease)
{
    void *row = nullptr;
    ASSERT_EQ(mib_insert(46, nullptr, &row, 0), 0);
    mib_stat_t st{};
    mib_stat(46, &st);
    EXPECT_EQ(st.unreleased, 1);

    testing::internal::CaptureStdout();
    mib_release(row, 0);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    // Reading the row after its release works here only because the table's own reference keeps it
    // alive.
    EXPECT_EQ(mib_rowrefcnt(row), 1);
    mib_stat(46, &st);
    EXPECT_EQ(st.unreleased, 0);
    EXPECT_EQ(st.rowcount, 1);

    testing::internal::CaptureStdout();
    mib_release(row, 0);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find(" @@@@@@@@@@ mib_release():530 @@@@@@@@@@\n"), std::string::npos);
    EXPECT_NE(out.find("MIB: [Table 46/Row 0] supernumerary release for non-deleted row\n"),
              std::string::npos);
    /* nothing changed: the row stays in its table with the table's reference */
    EXPECT_EQ(mib_rowrefcnt(row), 1);
    EXPECT_EQ(mib_rowcount(46), 1);
    void *again = nullptr;
    ASSERT_EQ(mib_get(46, 0, 0, &again, nullptr), 0);
    // The same pointer comes back, so the extra release neither replaced nor unlinked the row.
    EXPECT_EQ(again, row);
    mib_release(again, 0);
}

TEST_F(Rows, DeletedRowLivesUntilItsHolderReleases)
{
    void *row = nullptr;
    ASSERT_EQ(mib_insert(150, nullptr, &row, 16), 0);
    // Deleting takes the row out of the table, but the reference from mib_insert is still held.
    // That is why the second mib_delete and mib_isdeleted below may still be given the pointer.
    ASSERT_EQ(mib_delete(row), 0);
    EXPECT_EQ(mib_delete(row), MIB_ENOENT);
    EXPECT_EQ(mib_isdeleted(row), 1);
    mib_stat_t st{};
    mib_stat(150, &st);
    EXPECT_EQ(st.rowcount, 0);
    EXPECT_EQ(st.deleted, 1);
    // A held row that is deleted counts under deleted and no longer under unreleased.
    EXPECT_EQ(st.unreleased, 0);
    void *none = nullptr;
    EXPECT_EQ(mib_get(150, 0, 0, &none, nullptr), MIB_ENOENT);
    // This was the last reference. The deleted count drops to 0 and the pointer must not be used
    // from here on.
    mib_release(row, 0);
    mib_stat(150, &st);
    EXPECT_EQ(st.deleted, 0);
}

/* Deletes the rows with the given numbers through their own references. */
void delete_rows(int table, std::initializer_list<int> numbers)
{
    for (int n : numbers) {
        void *r = nullptr;
        // A failing ASSERT leaves only this helper, so the calling test goes on and fails at its
        // own checks.
        ASSERT_EQ(mib_get(table, n, 0, &r, nullptr), 0);
        ASSERT_EQ(mib_delete(r), 0);
        // The release comes after the delete, because r must stay valid while mib_delete works on
        // it.
        mib_release(r, 0);
    }
}

// mib_getnext continues from the row passed in, even if that row has been deleted meanwhile. With
// rows 0 and 1 deleted while row 0 is held, the walk goes on with 2 and 3.
TEST_F(Rows, IterationSurvivesDeletion)
{
    struct Case {
        std::initializer_list<int> deleted; /* while row 0 is held */
        std::vector<int> rest;              /* what iteration from row 0 sees */
    };
    const Case cases[] = {
        {{0}, {1, 2, 3}},
        {{1}, {2, 3}},
        {{0, 1}, {2, 3}},
        {{1, 2, 3}, {}},
        {{0, 1, 2}, {3}},
    };
    for (const auto &c : cases) {
        // Gives rows 0 to 3, since the reset at the end of each round makes the numbers start
        // over.
        for (int i = 0; i < 4; i++)
            insert_row(150);
        void *row = nullptr;
        int rowno = -1;
        ASSERT_EQ(mib_getnext(150, &rowno, 0, &row, nullptr, 0), 0);
        ASSERT_EQ(rowno, 0);
        delete_rows(150, c.deleted);
        std::vector<int> seen;
        // There is no release in the loop: each call takes over the row of the call before, and
        // the last one leaves a null pointer. A walk that stops early has to release its row
        // itself.
        while (mib_getnext(150, &rowno, 0, &row, nullptr, 0) == 0)
            seen.push_back(rowno);
        EXPECT_EQ(row, nullptr);
        EXPECT_EQ(seen, c.rest);
        mib_reset_all();
    }
}

// The three 8-byte rows hold 5, 7 and 5 in the word at offset 4, so a search for 5 there finds
// rows 0 and 2. A word at offset 6 would need bytes 6 to 9 and no longer fits.
TEST_F(Rows, FindByWord)
{
    for (uint32_t v : {5u, 7u, 5u}) {
        void *r = nullptr;
        ASSERT_EQ(mib_insert(150, nullptr, &r, 8), 0);
        memcpy(static_cast<char *>(r) + 4, &v, 4);
        mib_release(r, 0);
    }
    std::vector<int> hits;
    void *row = nullptr;
    int rowno;
    // The 4 is the byte offset and the 5 the value looked for. Like mib_getnext, the search goes
    // on from the row found last.
    while (mib_find(150, &rowno, 0, &row, nullptr, 4, 5, 0) == 0)
        hits.push_back(rowno);
    EXPECT_EQ(hits, (std::vector<int>{0, 2}));
    /* an offset beyond the row matches nothing */
    EXPECT_EQ(mib_find(150, &rowno, 0, &row, nullptr, 6, 5, 0), MIB_ENOENT);
}

TEST_F(Rows, StringSlotsGrowAndShrinkWithNeighboursIntact)
{
    void *row = insert_row(150);
    ASSERT_EQ(mib_setstr(row, 3, 0, "left", 4), 0);
    ASSERT_EQ(mib_setstr(row, 3, 2, "right", 5), 0);
    // The middle slot goes through lengths 10, 2, 0 and 1, so the strings behind it have to move
    // both ways.
    for (const char *value : {"0123456789", "ab", "", "x"}) {
        SCOPED_TRACE(value);
        ASSERT_EQ(mib_setstr(row, 3, 1, value, static_cast<int>(strlen(value))), 0);
        // Zeroed beforehand, so that the string comparison finds an end whether or not mib_getstr
        // writes one.
        char buf[32] = {0};
        EXPECT_EQ(mib_getstr(row, 3, 1, buf, sizeof(buf)), static_cast<int>(strlen(value)));
        EXPECT_STREQ(buf, value);
        char l[8] = {0}, r[8] = {0};
        EXPECT_EQ(mib_getstr(row, 3, 0, l, sizeof(l)), 4);
        EXPECT_EQ(mib_getstr(row, 3, 2, r, sizeof(r)), 5);
        EXPECT_STREQ(l, "left");
        EXPECT_STREQ(r, "right");
    }
    /* a shorter buffer gets a cut copy */
    char two[2];
    // The result is the number of bytes copied, 2, and not the stored length of 5. There is no
    // room for a terminator, hence memcmp below.
    EXPECT_EQ(mib_getstr(row, 3, 2, two, 2), 2);
    EXPECT_EQ(memcmp(two, "ri", 2), 0);
    EXPECT_NE(mib_rowflags(row) & MIB_ROW_STRAREA, 0);
}

// A slot must lie below the string count, a length between 0 and 255, and the count must agree
// with that of the row.
TEST_F(Rows, StringArgumentsAreChecked)
{
    void *plain = insert_row(150);
    void *sys = insert_row(1); /* system: 5 string columns */
    char big[256] = {0};
    struct Case {
        void *row;
        int strcount, slot, length, rc;
    };
    // The order matters: the 255-byte store gives plain an area of three strings, and only because
    // of that is the count of 4 refused after it.
    const Case cases[] = {
        {plain, 3, 3, 1, -22}, {plain, 3, -1, 1, -22}, {plain, 3, 0, 256, -22},
        {plain, 3, 0, -1, -22}, {plain, 0, 0, 1, -22}, {sys, 3, 0, 1, -22},
        {sys, 5, 4, 255, 0},    {plain, 3, 0, 255, 0}, {plain, 4, 0, 1, -22},
    };
    for (const auto &c : cases)
        EXPECT_EQ(mib_setstr(c.row, c.strcount, c.slot, big, c.length), c.rc)
            << c.strcount << "/" << c.slot << "/" << c.length;
    char buf[8];
    void *fresh = insert_row(150);
    // A row without a string area reads as an empty string, whereas a slot outside the count is an
    // error.
    EXPECT_EQ(mib_getstr(fresh, 3, 0, buf, sizeof(buf)), 0); /* no area yet */
    EXPECT_EQ(mib_getstr(plain, 3, 3, buf, sizeof(buf)), -22);
    EXPECT_EQ(mib_setstr(nullptr, 3, 0, "x", 1), -22);
}

TEST_F(Rows, DefaultsFromTheDictionary)
{
    void *ac = insert_row(24);
    const unsigned char *d = static_cast<const unsigned char *>(ac);
    // The bytes 10 0e 00 00 are 0x0e10, or 3600, with the lowest byte first. This checks the
    // stored form, and the next line reads a column by name.
    EXPECT_EQ(memcmp(d + 20, "\x10\x0e\x00\x00", 4), 0);
    EXPECT_EQ(get_int("wlcACScanResultsMaxAge", ac), 3600);
    EXPECT_EQ(get_int("wlcACAdminStatus", ac), 3);
    EXPECT_EQ(get_int("wlcACLostACLifetime", ac), 0);
    EXPECT_EQ(get_int("wlcACStatisticsTimer", ac), 30);

    void *admin = insert_row(9);
    EXPECT_EQ(get_int("ketuAdmHttpTcpPort", admin), 80);
    EXPECT_EQ(get_str("ketuAdmTimeZone", admin), "UTC");

    void *radius = insert_row(96);
    EXPECT_EQ(get_int("wlcRadiusSrvProfilePort", radius), 1812);

    void *cap = insert_row(8);
    EXPECT_EQ(get_int("capwapBaseAcEchoInterval", cap), 10);
    EXPECT_EQ(get_int("capwapBaseAcMaxRetransmit", cap), 5);

    void *sys = insert_row(1);
    EXPECT_EQ(get_str("sysDescr", sys), "plover access point");
    snm_var_t v{};
    int err;
    ASSERT_EQ(mbf_getval(leaf("sysObjectID"), &v, sys, 0, &err), 0);
    const uint32_t want[] = {1, 3, 6, 1, 4, 1, 272, 4};
    // The length counts sub-identifiers, not bytes: 8 of them make the 32 bytes compared below.
    ASSERT_EQ(v.len, 8);
    EXPECT_EQ(memcmp(v.val.subids, want, sizeof(want)), 0);
    // Cleared only after the comparison, which still reads through v.val.subids.
    snm_clearvar(&v);

    void *sec = insert_row(27);
    EXPECT_EQ(get_str("ketuAdmAdminCommunity", sec), "plomet");
    EXPECT_EQ(get_str("ketuAdmReadCommunity", sec), "tervox");

    /* Rows elsewhere get the numbers but not the strings. */
    void *other = nullptr;
    // Table 180 is 27 + 153 and shares its descriptor, so the defaults of table 27 can be applied
    // to a row that lives elsewhere.
    ASSERT_EQ(mib_insert(27 + 153, nullptr, &other, 0), 0);
    ASSERT_EQ(mib_setdefaults(27, other), 0);
    EXPECT_EQ(get_str("ketuAdmAdminCommunity", other), "");
    mib_release(other, 0);

    /* Defaults reset the columns but keep the string area. */
    set_int("wlcACScanResultsMaxAge", ac, 5);
    mib_setdefaults(24, ac);
    EXPECT_EQ(get_int("wlcACScanResultsMaxAge", ac), 3600);
    // For a string column byteoffs is used as the slot number in the string area, so it can be
    // passed on to mib_setstr.
    mib_setstr(sys, 5, leaf("sysDescr")->byteoffs, "changed", 7);
    mib_setdefaults(1, sys);
    EXPECT_EQ(get_str("sysDescr", sys), "plover access point");
}

TEST_F(Rows, ReferencesResolveOnUse)
{
    int ifno;
    void *iface = insert_row(31, &ifno);
    void *x = insert_row(36);
    void *out = nullptr;
    EXPECT_EQ(mib_getref(x, 1, 0, &out, nullptr), MIB_ENOENT); /* not set */
    EXPECT_EQ(mib_setref(x, 1, iface), 0);
    // A reference that is set has to be cleared with a null row first; even setting the same row
    // again is refused.
    EXPECT_EQ(mib_setref(x, 1, iface), MIB_ENOENT); /* already set */
    EXPECT_EQ(mib_setref(x, 2, iface), MIB_ENOENT); /* no such reference */
    EXPECT_EQ(mib_setref(iface, 1, x), MIB_ENOENT); /* ifTable has none */
    int len = 0;
    ASSERT_EQ(mib_getref(x, 1, 0, &out, &len), 0);
    EXPECT_EQ(out, iface);
    EXPECT_EQ(len, mib_rowlen(iface));
    // The table's reference and the one from mib_getref make 2, so mib_setref itself holds none
    // and does not keep its target alive.
    EXPECT_EQ(mib_rowrefcnt(iface), 2);
    mib_release(out, 0);

    /* A referenced row that is deleted is no longer found. */
    delete_rows(31, {ifno});
    // The reference in x is still set, but it is resolved at each call and its target has left the
    // table. The pointer iface must not be read any more.
    EXPECT_EQ(mib_getref(x, 1, 0, &out, nullptr), MIB_ENOENT);
    EXPECT_EQ(mib_setref(x, 1, nullptr), 0);
    EXPECT_EQ(mib_getref(x, 1, 0, &out, nullptr), MIB_ENOENT);
}

TEST_F(Rows, CopyRowDuplicatesTheStringArea)
{
    void *a = insert_row(1);
    void *b = insert_row(1);
    void *other = insert_row(24);
    int slot = leaf("sysName")->byteoffs;
    mib_setstr(a, 5, slot, "name", 4);
    // The target comes first. Renaming a afterwards must not show in b, which would happen if both
    // rows shared one string area.
    ASSERT_EQ(mib_copyrow(b, a), 0);
    mib_setstr(a, 5, slot, "renamed", 7);
    EXPECT_EQ(get_str("sysName", b), "name");
    // Source and target must be two different rows of the same table.
    EXPECT_EQ(mib_copyrow(other, a), -22);
    EXPECT_EQ(mib_copyrow(a, a), -22);
}

TEST_F(Rows, RowNumbersAndStatistics)
{
    int n;
    void *r = insert_row(150, &n);
    EXPECT_EQ(n, 0);
    // Renumbering a row also moves the table's next number past it, so the following insert gets
    // 11.
    EXPECT_EQ(mib_setrowno(150, r, 10), 0);
    insert_row(150, &n);
    EXPECT_EQ(n, 11);
    // Without a row only the next number is set, and it may go back below numbers in use.
    EXPECT_EQ(mib_setrowno(150, nullptr, 3), 0);
    insert_row(150, &n);
    EXPECT_EQ(n, 3);
    EXPECT_EQ(mib_setrowno(151, r, 1), MIB_ENOENT); /* row of another table */
    EXPECT_EQ(mib_setminrowlen(150, 40), 0);
    void *big = nullptr;
    ASSERT_EQ(mib_insert(150, nullptr, &big, 4), 0);
    EXPECT_EQ(mib_rowlen(big), 40);
    mib_release(big, 0);
    mib_stat_t st{};
    EXPECT_EQ(mib_stat(150, &st), 0);
    EXPECT_EQ(st.table, 150);
    EXPECT_EQ(st.rowcount, 4);
    // The four rows are numbered 10, 11, 3 and 4, so the next one would be 5.
    EXPECT_EQ(st.nextrowno, 5);
    EXPECT_EQ(mib_stat(303, &st), MIB_EINVAL);
    EXPECT_EQ(mib_rowcount(999), 0);
    EXPECT_EQ(mib_nslots(), 303);
}

/* The first row numbered n in list order, found by walking the table. */
void *first_by_walk(int table, int n)
{
    void *row = nullptr, *found = nullptr;
    int rowno;
    // The walk runs on after a match so that mib_getnext gives up its last row by itself. The
    // pointer returned therefore carries no reference and is good only while the row stays in its
    // table.
    while (mib_getnext(table, &rowno, 0, &row, nullptr, 0) == 0)
        if (!found && rowno == n)
            found = row;
    return found;
}

/* Lookup by number agrees with a walk of the table, whatever the deletes,
 * reused numbers and renumbering did. */
void expect_lookups_match_walk(int table, int upto)
{
    // Starts at -1 and ends beyond the numbers in use, so that failing lookups are compared as
    // well.
    for (int n = -1; n <= upto; n++) {
        SCOPED_TRACE(n);
        void *row = nullptr;
        void *walked = first_by_walk(table, n);
        const int rc = mib_get(table, n, 0, &row, nullptr);
        EXPECT_EQ(rc, walked ? 0 : MIB_ENOENT);
        EXPECT_EQ(row, walked);
        if (rc == 0)
            mib_release(row, 0);
    }
}

TEST_F(Rows, LookupByNumberAfterDeletesAndReusedNumbers)
{
    std::vector<void *> rows;
    for (int i = 0; i < 60; i++)
        rows.push_back(insert_row(150));
    // Removes 0, 3, 6 and so on up to 57. Those 20 entries of rows are stale afterwards and must
    // not be used again.
    for (int i = 0; i < 60; i += 3)
        mib_delete(rows[i]);
    expect_lookups_match_walk(150, 70);

    /* new rows take numbers that live rows still have, and freed ones */
    EXPECT_EQ(mib_setrowno(150, nullptr, 0), 0);
    // The ten new rows get 0 to 9. Of these 0, 3, 6 and 9 were free, while 1, 2, 4, 5, 7 and 8 now
    // exist twice.
    std::vector<void *> again;
    for (int i = 0; i < 10; i++)
        again.push_back(insert_row(150));
    expect_lookups_match_walk(150, 70);
    mib_delete(rows[1]); /* the older of the two rows numbered 1 */
    expect_lookups_match_walk(150, 70);
    void *one = nullptr;
    ASSERT_EQ(mib_get(150, 1, 0, &one, nullptr), 0);
    EXPECT_EQ(one, again[1]);
    mib_release(one, 0);

    /* renumbering, onto a taken number and back off it */
    EXPECT_EQ(mib_setrowno(150, again[4], 40), 0);
    expect_lookups_match_walk(150, 70);
    // Number 41 is now shared by rows[40] and rows[41], and 40 belongs to again[4] alone.
    EXPECT_EQ(mib_setrowno(150, rows[40], 41), 0);
    expect_lookups_match_walk(150, 70);
    EXPECT_EQ(mib_setrowno(150, again[4], 4), 0);
    EXPECT_EQ(mib_setrowno(150, again[5], 5), 0); /* its own number */
    expect_lookups_match_walk(150, 70);

    /* of two rows numbered 41, the one earlier in the list */
    void *target = nullptr;
    ASSERT_EQ(mib_get(150, 41, 0, &target, nullptr), 0);
    EXPECT_EQ(target, rows[40]);
    mib_release(target, 0);
}

/* The reference count saturates and the row is then kept for good. */
void *saturated_row; /* reachable, so the leak checker sees it held */

TEST_F(Rows, ReferenceCountSaturates)
{
    // This row outlives the test, so it sits in a table kept for it, where it cannot disturb the
    // counts of other tests.
    ASSERT_EQ(mib_insert(MIB_TEST_KEPT_TABLE, nullptr, &saturated_row, 8), 0);
    for (int i = mib_rowrefcnt(saturated_row); i < MIB_MAXREFCNT; i++)
        mib_lock(saturated_row);
    EXPECT_EQ(mib_rowrefcnt(saturated_row), MIB_MAXREFCNT);
    testing::internal::CaptureStdout();
    mib_lock(saturated_row);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(out, "MIB: [Table 152/Row 0] refcnt overflow (lock)\n");
    /* the iteration's caller text, formatted only for this message */
    testing::internal::CaptureStdout();
    void *it = nullptr;
    ASSERT_EQ(mib_getnext(MIB_TEST_KEPT_TABLE, nullptr, 0, &it, nullptr, 0), 0);
    // The second call gives up the saturated row at the end of the table. The captured text has
    // one message only, so this step prints nothing.
    EXPECT_EQ(mib_getnext(MIB_TEST_KEPT_TABLE, nullptr, 0, &it, nullptr, 0), MIB_ENOENT);
    out = testing::internal::GetCapturedStdout();
    char expected[128];
    // The address differs from run to run, so the expected text has to be formatted here.
    snprintf(expected, sizeof(expected), "MIB: [Table 152/Row 0] refcnt overflow (getnext 1) (0x%p)\n",
             saturated_row);
    EXPECT_EQ(out, expected);
    mib_delete(saturated_row);
    for (int i = 0; i < 10; i++)
        mib_release(saturated_row, 0);
    // Ten releases leave a saturated count as it is. The true number of holders is no longer
    // known, and counting down could free a row in use.
    EXPECT_EQ(mib_rowrefcnt(saturated_row), MIB_MAXREFCNT);
    EXPECT_EQ(mib_isdeleted(saturated_row), 1);
    mib_stat_t st{};
    mib_stat(MIB_TEST_KEPT_TABLE, &st);
    EXPECT_EQ(st.deleted, 1);
    mib_reset_all();
    mib_stat(MIB_TEST_KEPT_TABLE, &st);
    EXPECT_EQ(st.deleted, 1);
}

} // namespace

namespace {

TEST_F(Rows, InstallationDefaultsReplaceTheFactoryTexts)
{
    // An array and not a pointer to a literal, because mkstemp writes the final name over the X
    // characters.
    char path[] = "/tmp/mibdefaults.XXXXXX";
    int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    const char text[] = "# site values\nketuAdmAdminCommunity=s3cret\n\nketuAdmHttpPassword=pw\n";
    ASSERT_EQ(write(fd, text, sizeof(text) - 1), static_cast<ssize_t>(sizeof(text) - 1));
    close(fd);
    // Returns the number of values taken over: the comment and the blank line do not count.
    EXPECT_EQ(mib_load_installation_defaults(path), 2);
    unlink(path);
    // The file is gone by now, so the values must have been kept in memory.
    void *sec = insert_row(27);
    EXPECT_EQ(get_str("ketuAdmAdminCommunity", sec), "s3cret");
    EXPECT_EQ(get_str("ketuAdmHttpPassword", sec), "pw");
    EXPECT_EQ(get_str("ketuAdmReadCommunity", sec), "tervox");

    EXPECT_EQ(mib_set_installation_default("ketuAdmHttpTcpPort", "1"), -1); /* not text */
    EXPECT_EQ(mib_set_installation_default("noSuchColumn", "1"), -1);
    EXPECT_EQ(mib_set_installation_default("ketuAdmReadCommunity",
                                           std::string(33, 'x').c_str()),
              -1); /* longer than the column allows */
    EXPECT_EQ(mib_load_installation_defaults("/nonexistent/mib"), -1);

    // A null value drops the override. The overrides belong to the library and not to a row, so
    // they would otherwise reach table 27 rows made later.
    EXPECT_EQ(mib_set_installation_default("ketuAdmAdminCommunity", nullptr), 0);
    EXPECT_EQ(mib_set_installation_default("ketuAdmHttpPassword", nullptr), 0);
    mib_setdefaults(27, sec);
    EXPECT_EQ(get_str("ketuAdmAdminCommunity", sec), "plomet");
}

} // namespace
