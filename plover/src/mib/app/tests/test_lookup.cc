/* Dictionary facts, lookups by name, number and OID, and row OIDs. */
#include <cstring>
#include <vector>

#include "mibtest.h"

namespace {

using Oid = std::vector<uint32_t>;

// Checks the generated dictionary and the ways to find things in it: tables and columns by name,
// number or OID, the tree that links them, and the OIDs that identify single rows. oid_of() and
// name_of() turn lookup results into values that compare and print well, with an empty OID or
// "(none)" for a miss. The first tests read only the dictionary. The RowOids tests insert rows,
// fill in their index columns and then build, compare or search by row, so an index must be set
// before the OID that depends on it is asked for.
Oid oid_of(const mbf_head_t *d)
{
    uint32_t buf[MBF_MAXOID];
    int n = mbf_getoid(d, buf, MBF_MAXOID);
    return n < 0 ? Oid{} : Oid(buf, buf + n);
}

// Tells a miss apart from a name: mbf_getcolname itself answers a null pointer with "UNKNOWN".
std::string name_of(const mbf_head_t *d)
{
    return d ? mbf_getcolname(d) : "(none)";
}

TEST(Dictionary, TablesAndGroups)
{
    struct Case {
        int number;
        const char *name;
        int kind;
    };
    const Case cases[] = {
        {1, "system", MBF_KIND_SCALAR},       {8, "capwapBaseParameters", MBF_KIND_SCALAR},
        {24, "wlcAC", MBF_KIND_SCALAR},       {27, "korvansec", MBF_KIND_SCALAR},
        {28, "korvanlast", MBF_KIND_SCALAR},  {29, "ipSifAliasAddressTable", MBF_KIND_TABLE},
        {31, "ifTable", MBF_KIND_TABLE},      {103, "wlcWlanIfTable", MBF_KIND_TABLE},
        {109, "wlcWTPInfoTable", MBF_KIND_TABLE}, {129, "wlcWTPStatTable", MBF_KIND_TABLE},
        {131, "ketuAdmLoginTable", MBF_KIND_TABLE}, {149, "wlanScanResultsTable", MBF_KIND_TABLE},
    };
    for (const auto &c : cases) {
        const mbf_table_t *t = mbf_gettable(c.number);
        ASSERT_NE(t, nullptr) << c.number;
        EXPECT_STREQ(mbf_gettablename(c.number), c.name);
        // The number stored in the table must agree with the number it is found under, and the
        // lookup by name must lead back to the same entry.
        EXPECT_EQ(t->tableno, c.number);
        EXPECT_EQ(MBF_KIND_SELF(t->head.kind), c.kind);
        EXPECT_EQ(mbf_findtable(c.name), t);
    }
    int named = 0;
    for (int i = 1; i <= MBF_NTABLES; i++)
        named += mbf_gettable(i) != nullptr;
    EXPECT_EQ(named, 147); /* 45 and 130 are unused numbers */
    // A number out of range gets a printable name, so callers can put the result into messages
    // without a null check.
    EXPECT_STREQ(mbf_gettablename(151), "UNKNOWN");
    EXPECT_EQ(MBF_KIND_SELF(mbf_tables[150].head.kind), 0);
    EXPECT_STREQ(mbf_groups[0].name, "administration");
    EXPECT_STREQ(mbf_groups[10].name, "wlancontroller");
    // Group numbers start at 1 and the array at 0, so index 10 holds group 11.
    EXPECT_EQ(mbf_groups[10].number, 11u);
    EXPECT_STREQ(mbf_groups[11].name, "");
    // Row lengths follow from the columns' offsets and widths. A change to a table's layout shows
    // up here and has to be made on purpose.
    EXPECT_EQ(mbf_gettable(24)->rowlen, 36u);
    EXPECT_EQ(mbf_gettable(8)->rowlen, 24u);
    EXPECT_EQ(mbf_gettable(46)->rowlen, 12u);
}

TEST(Dictionary, StatedColumns)
{
    const mbf_leaf_t *s = leaf("wlcACAdminStatus");
    ASSERT_NE(s, nullptr);
    // Pins the position in the row: two bits at byte 29, enough for the values 0 to 3.
    EXPECT_EQ(s->byteoffs, 29);
    EXPECT_EQ(s->bitlen, 2);
    EXPECT_EQ(MBF_LEAF_ACCESS(s->flags), MBF_ACCESS_RW);
    EXPECT_EQ(mbf_leaftable(s), mbf_gettable(24));
    const mbf_leaf_t *d = leaf("sysDescr");
    EXPECT_EQ(d->bitlen, 255);
    EXPECT_EQ(d->byteoffs, 1);
    EXPECT_EQ(d->disptype, MIB_T_DISPLAYSTRING);
    const mbf_leaf_t *o = leaf("sysObjectID");
    // defval is an index into the table of default values, not the default itself, so it must be
    // non-zero before it is used to read an entry.
    ASSERT_NE(o->defval, 0);
    EXPECT_EQ(mbf_defvaltable_internal[o->defval], 32);
    // These columns belong to table 27, korvansec, although their names do not start with that
    // table's name; the owner cannot be derived from the prefix.
    for (const char *name : {"ketuAdmAdminCommunity", "ketuAdmReadCommunity",
                             "ketuAdmWriteCommunity", "ketuAdmHttpPassword"})
        EXPECT_EQ(mbf_leaftable(leaf(name)), mbf_gettable(27)) << name;
    // An event number is a bit position in the change mask: 4 stands for 1 << 4 = 0x10, and 13 for
    // 0x2000.
    EXPECT_EQ(leaf("ketuAdmTimeZone")->event, 4);
    EXPECT_EQ(leaf("wlcWlanIfChannel")->event, 4);
    EXPECT_EQ(leaf("wlcWlanIfAutoSecondaryChannel")->event, 13);
}

TEST(Lookup, ByName)
{
    struct Case {
        const char *name;
        int table;
        const char *found; /* full name, or "(none)" */
    };
    // Names match by their ending and without regard to case. With table 0, a table suffix must be
    // unique, so "ScanResultsTable" finds nothing, whereas for columns the first match wins. With
    // a table number the search stays in that table, and an empty name means the table itself.
    const Case cases[] = {
        {"system", 0, "system"},
        {"Table", 0, "(none)"},                      /* ends many table names */
        {"ScanResultsTable", 0, "(none)"},           /* ends two */
        {"StationHTStatsTable", 0, "wlanStationHTStatsTable"},
        {"WLCAC", 0, "wlcAC"},
        {"Descr", 1, "sysDescr"},
        {"descr", 1, "sysDescr"},
        {"sysdescr", 1, "sysDescr"},
        {"", 24, "wlcAC"},
        {"Descr", 0, "sysDescr"},                    /* first column with the suffix */
        {"ifDescr", 0, "ifDescr"},
        {"wlcScanResultswlanIfIndex", 0, "wlcScanResultswlanIfIndex"},
        {"AdminStatus", 24, "wlcACAdminStatus"},
        {"Descr", 150, "(none)"},
        {"Descr", 45, "(none)"},
        {"noSuchThing", 0, "(none)"},
        {"", 0, "(none)"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(name_of(mbf_findbyname(c.name, c.table)), c.found)
            << c.name << " in " << c.table;
    EXPECT_EQ(mbf_findtable("WLCWTPINFOTABLE"), mbf_gettable(109));
    // Unlike the suffix search, mbf_findtable wants the whole name; only case is ignored.
    EXPECT_EQ(mbf_findtable("wlcWTPInfo"), nullptr);
    const char *n, *p;
    int nl, pl;
    // The two parts come back as pointers with lengths, not as terminated strings, so the lengths
    // are needed to cut "wlcACLedMode" into "wlcAC" and "LedMode".
    ASSERT_EQ(mbf_getname(&leaf("wlcACLedMode")->head, &n, &nl, &p, &pl), 0);
    EXPECT_EQ(std::string(n, nl), "LedMode");
    EXPECT_EQ(std::string(p, pl), "wlcAC");
    EXPECT_STREQ(mbf_getcolname(nullptr), "UNKNOWN");
}

TEST(Lookup, OidsAndTheTree)
{
    EXPECT_EQ(oid_of(&leaf("sysDescr")->head), (Oid{1, 3, 6, 1, 2, 1, 1, 1}));
    EXPECT_EQ(oid_of(&leaf("ifIndex")->head), (Oid{1, 3, 6, 1, 2, 1, 2, 2, 1, 1}));
    EXPECT_EQ(oid_of(&leaf("ifName")->head), (Oid{1, 3, 6, 1, 2, 1, 31, 1, 1, 1, 1}));
    Oid ac = oid_of(&mbf_gettable(24)->head);
    EXPECT_EQ(Oid(ac.begin(), ac.begin() + 7), (Oid{1, 3, 6, 1, 4, 1, 272}));
    EXPECT_EQ(mbf_getoidlen(&leaf("sysDescr")->head), 8);
    uint32_t small[4];
    // The OID has eight sub-identifiers and the buffer four: the call fails and does not return a
    // shortened OID.
    EXPECT_EQ(mbf_getoid(&leaf("sysDescr")->head, small, 4), -1);

    struct Case {
        Oid oid;
        int exact;
        const char *found;
    };
    // An exact search accepts sub-identifiers after a column as the instance, and returns the
    // group when the OID stops there. Otherwise it returns the next leaf: column 12 of ifTable is
    // not in the dictionary, so the search moves on to ifOutOctets, and an OID past the last
    // column of system continues in the next group.
    const Case cases[] = {
        {{1, 3, 6, 1, 2, 1, 1, 1}, 1, "sysDescr"},
        {{1, 3, 6, 1, 2, 1, 1, 1, 0}, 1, "sysDescr"},           /* instance part */
        {{1, 3, 6, 1, 2, 1, 2, 2, 1, 2, 7}, 1, "ifDescr"},
        {{1, 3, 6, 1, 2, 1, 1, 99}, 1, "(none)"},
        {{1, 3, 6, 1, 2, 1, 1}, 1, "system"},                   /* runs out */
        {{1, 3, 6, 1, 2, 1, 1}, 0, "sysDescr"},                 /* get-next: first leaf */
        {{1, 3, 6, 1, 2, 1, 1, 99}, 0, "ifNumber"},             /* across a table boundary */
        {{1, 3, 6, 1, 2, 1, 2, 2, 1, 12}, 0, "ifOutOctets"},
        {{1, 3, 6, 1, 2, 1, 3}, 0, "ipForwarding"},
        {{2}, 1, "(none)"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(name_of(mbf_findoid(c.oid.data(), static_cast<int>(c.oid.size()), c.exact)),
                  c.found);

    /* the tree: scalar groups mix columns and tables among their children */
    const mbf_head_t *ip = &mbf_gettable(3)->head;
    EXPECT_EQ(name_of(mbf_firstchild(ip, MBF_KIND_COLUMN)), "ipForwarding");
    EXPECT_EQ(MBF_KIND_SELF(mbf_firstchild(ip, MBF_KIND_NODE)->kind), MBF_KIND_NODE);
    // Peers are filtered by kind, so the last column has no next column even though the group
    // still has a node among its children.
    EXPECT_EQ(mbf_nextpeer(&leaf("ipDefaultTTL")->head, MBF_KIND_COLUMN), nullptr);
    EXPECT_EQ(mbf_getparent(&leaf("sysDescr")->head), &mbf_gettable(1)->head);
    EXPECT_EQ(name_of(mbf_nextoid(&leaf("sysServices")->head)), "ifNumber");
    // The root has no parent, which ends a climb up the tree.
    EXPECT_EQ(mbf_getparent(&mbf_nodes[1].head), nullptr);
}

TEST(Lookup, CompareOids)
{
    struct Case {
        Oid a, b;
        int cmp;
    };
    // The first difference decides, whatever the lengths: 1.4 sorts after 1.3.9. If one OID is the
    // beginning of the other, the shorter sorts first, and an empty one sorts before everything
    // else.
    const Case cases[] = {
        {{1, 3}, {1, 3}, 0}, {{1, 3}, {1, 4}, -1}, {{1, 4}, {1, 3, 9}, 1},
        {{1, 3}, {1, 3, 0}, -1}, {{}, {}, 0}, {{7}, {}, 1},
    };
    for (const auto &c : cases)
        EXPECT_EQ(mbf_cmpoid(c.a.data(), static_cast<int>(c.a.size()), c.b.data(),
                             static_cast<int>(c.b.size())),
                  c.cmp);
}

using RowOids = MibTest;

// Failure is returned as the single sub-identifier 99999, which no expected row OID equals.
// capacity may be lowered to provoke an overflow but must not exceed the 64 entries of buf.
Oid rowoid(const char *column, void *row, int mode, uint32_t last = 0, int capacity = 64)
{
    uint32_t buf[64];
    int n = 0;
    if (mbf_getrowoid(leaf(column), row, mib_rowlen(row), buf, capacity, &n, last, mode) != 0)
        return Oid{99999};
    return Oid(buf, buf + n);
}

TEST_F(RowOids, IndexEncodings)
{
    void *iface = insert_row(31);
    set_int("ifIndex", iface, 5, nullptr, 1);
    // The row OID is the column's OID plus the index, here 5. Mode 1 appends last as well, while
    // mode 2 appends it only to rows without an index, so ifDescr ignores the 7 and sysDescr below
    // gets its instance 0.
    EXPECT_EQ(rowoid("ifDescr", iface, 0), (Oid{1, 3, 6, 1, 2, 1, 2, 2, 1, 2, 5}));
    EXPECT_EQ(rowoid("ifDescr", iface, 1, 7), (Oid{1, 3, 6, 1, 2, 1, 2, 2, 1, 2, 5, 7}));
    EXPECT_EQ(rowoid("ifDescr", iface, 2, 7), (Oid{1, 3, 6, 1, 2, 1, 2, 2, 1, 2, 5}));
    // Ten entries hold the column's OID but not the index behind it, eleven in all.
    EXPECT_EQ(rowoid("ifDescr", iface, 0, 0, 10), (Oid{99999})); /* capacity */

    void *sys = insert_row(1);
    EXPECT_EQ(rowoid("sysDescr", sys, 2, 0), (Oid{1, 3, 6, 1, 2, 1, 1, 1, 0}));

    /* a fixed-length string index: its bytes alone */
    void *fdb = insert_row(63);
    const mbf_leaf_t *addr = leaf("dot1dTpFdbAddress");
    // Each byte becomes one sub-identifier, with no length in front because the dictionary fixes
    // it at six.
    mib_setstr(fdb, 1, addr->byteoffs, "\x00\x11\x22\x33\x44\x55", 6);
    EXPECT_EQ(rowoid("dot1dTpFdbPort", fdb, 0),
              (Oid{1, 3, 6, 1, 2, 1, 17, 4, 3, 1, 2, 0, 0x11, 0x22, 0x33, 0x44, 0x55}));

    /* a variable-length one: its length first */
    void *trc = insert_row(52);
    const mbf_leaf_t *name = leaf("trcBufName");
    mib_setstr(trc, 1, name->byteoffs, "ab", 2);
    Oid got = rowoid("trcBufLevel", trc, 0);
    ASSERT_GE(got.size(), 3u);
    // "ab" is encoded as 2, 97, 98; without the leading length, a reader could not tell where the
    // index ends.
    EXPECT_EQ(Oid(got.end() - 3, got.end()), (Oid{2, 'a', 'b'}));

    /* a string outside its limits is left out, with a message */
    mib_setstr(trc, 1, name->byteoffs, "", 0);
    // The capture must start before the call that prints the message, and fetching the text ends
    // it.
    testing::internal::CaptureStdout();
    Oid bare = rowoid("trcBufLevel", trc, 0);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "illegal str index len 0, should be 1 .. 16\n");
    EXPECT_EQ(bare, oid_of(&leaf("trcBufLevel")->head));

    /* an index owned by another table comes through the reference */
    void *x = insert_row(36);
    Oid col = oid_of(&leaf("ifName")->head);
    EXPECT_EQ(rowoid("ifName", x, 0), col); /* no reference: skipped */
    // From here x leads to iface, whose ifIndex 5 is appended to the column's OID. Before that the
    // index was left out and the call still succeeded.
    ASSERT_EQ(mib_setref(x, 1, iface), 0);
    col.push_back(5);
    EXPECT_EQ(rowoid("ifName", x, 0), col);
    // The one reference left is the one held by x. A higher count would mean that building the OID
    // had kept one, and the row could not be freed.
    EXPECT_EQ(mib_rowrefcnt(iface), 1); /* the reference taken for reading is released */

    /* an IP address index: four sub-identifiers */
    void *ad = insert_row(32);
    snm_var_t v{};
    uint8_t ip[4] = {192, 168, 1, 9};
    v.type = MIB_T_IPADDRESS;
    v.val.bytes = ip;
    v.len = 4;
    int err;
    uint32_t mask = 0;
    ASSERT_EQ(mbf_setval(leaf("ipAdEntAddr"), &v, &err, &mask, ad, 0, 1), 0);
    Oid ipo = rowoid("ipAdEntNetMask", ad, 0);
    EXPECT_EQ(Oid(ipo.end() - 4, ipo.end()), (Oid{192, 168, 1, 9}));
}

TEST_F(RowOids, CompareWithRows)
{
    void *iface = insert_row(31);
    set_int("ifIndex", iface, 5, nullptr, 1);
    const mbf_leaf_t *descr = leaf("ifDescr");
    struct Case {
        Oid oid;
        // The extra sub-identifier expected after the index. With -1 none is required, yet a
        // single one of any value is accepted; a second makes the OID compare as greater.
        int last;
        int cmp;
    };
    const Case cases[] = {
        {{1, 3, 6, 1, 2, 1, 2, 2, 1, 2, 5}, -1, 0},
        {{1, 3, 6, 1, 2, 1, 2, 2, 1, 2, 6}, -1, 1},
        {{1, 3, 6, 1, 2, 1, 2, 2, 1, 2}, -1, 1},       /* no longer than the column */
        {{1, 3, 6, 1, 2, 1, 2, 2, 1, 3, 5}, -1, 1},    /* another column */
        {{1, 3, 6, 1, 2, 1, 2, 2, 1, 2, 5, 9}, 9, 0},
        {{1, 3, 6, 1, 2, 1, 2, 2, 1, 2, 5, 9}, 8, 1},
        {{1, 3, 6, 1, 2, 1, 2, 2, 1, 2, 5, 9}, -1, 0},
        {{1, 3, 6, 1, 2, 1, 2, 2, 1, 2, 5, 9, 9}, -1, 1},
    };
    for (const auto &c : cases)
        EXPECT_EQ(mbf_cmprowoid(descr, iface, mib_rowlen(iface), c.oid.data(),
                                static_cast<int>(c.oid.size()), c.last),
                  c.cmp);

    void *trc = insert_row(52);
    mib_setstr(trc, 1, leaf("trcBufName")->byteoffs, "abc", 3);
    Oid col = oid_of(&leaf("trcBufLevel")->head);
    Oid cut = col;
    // The length announces three characters but only one follows. Such an OID sorts before the
    // row, whereas one that stops at the column itself gives 1 in the table above.
    cut.insert(cut.end(), {3, 'a'});
    EXPECT_EQ(mbf_cmprowoid(leaf("trcBufLevel"), trc, 0, cut.data(),
                            static_cast<int>(cut.size()), -1),
              -1); /* ends inside the index */
}

TEST_F(RowOids, FindRowByColumn)
{
    for (int i : {3, 4, 5}) {
        void *r = insert_row(31);
        set_int("ifIndex", r, i, nullptr, 1);
        char name[8];
        snprintf(name, sizeof(name), "eth%d", i);
        mib_setstr(r, 2, leaf("ifDescr")->byteoffs, name, 4);
    }
    uint32_t four = 4;
    // The value is passed as raw bytes with their length, four for this integer in host order. A
    // row that is found comes with a reference, which the caller must release.
    void *r = mbf_findrow(31, leaf("ifIndex"), 4, &four);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(get_str("ifDescr", r), "eth4");
    mib_release(r, 0);
    r = mbf_findrow(31, leaf("ifDescr"), 4, "eth5");
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(get_int("ifIndex", r), 5);
    mib_release(r, 0);
    // The whole string has to match: "eth" begins all three names but equals none.
    EXPECT_EQ(mbf_findrow(31, leaf("ifDescr"), 3, "eth"), nullptr);
    uint32_t nine = 9;
    EXPECT_EQ(mbf_findrow(31, leaf("ifIndex"), 4, &nine), nullptr);
}

} // namespace
