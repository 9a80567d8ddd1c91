/* Typed access: checks of mbf_setval, reads of mbf_getval, bit fields,
 * enumerations and TimeTicks on the settable uptime clock. */
#include <cstring>
#include <vector>

#include "kiln.h"
#include "mibtest.h"

namespace {

using Values = MibTest;

// Accepted values must read back unchanged. Refused ones return -1 with err 3 when the value does
// not fit the column, or err 4 when the column is read-only.
TEST_F(Values, IntegerChecks)
{
    void *ac = insert_row(24);
    void *admin = insert_row(9);
    void *wtp = insert_row(109);
    void *stat = insert_row(111);
    struct Case {
        const char *column;
        void *row;
        int64_t value;
        int force;
        int rc, err;
    };
    // The limits are tried on both sides: port 65535 passes and 65536 fails, and a 7-bit field
    // takes 127 but not 128. The same -1 is valid for the signed lifetime and refused for the
    // unsigned counter. The forced rows show that force lifts the write protection but not the
    // range check.
    const Case cases[] = {
        {"wlcACAdminStatus", ac, 4, 0, -1, 3},          /* not in the enumeration */
        {"wlcACAdminStatus", ac, 0, 0, -1, 3},
        {"wlcACAdminStatus", ac, 2, 0, 0, 0},
        {"ketuAdmHttpTcpPort", admin, 0, 0, -1, 3},      /* below minimum */
        {"ketuAdmHttpTcpPort", admin, 65536, 0, -1, 3},
        {"ketuAdmHttpTcpPort", admin, 65535, 0, 0, 0},
        {"wlcACLostACLifetime", ac, -1, 0, 0, 0},        /* signed limits */
        {"wlcACLostACLifetime", ac, -2, 0, -1, 3},
        {"wlcWTPInfoState", wtp, 8, 0, -1, 4},           /* read-only */
        {"wlcWTPInfoState", wtp, 8, 1, 0, 0},            /* ... unless forced */
        {"wlcWlanIfStatTxBytes", stat, 4294967295LL, 1, 0, 0}, /* counters: unsigned */
        {"wlcWlanIfStatTxBytes", stat, -1, 1, -1, 3},
        {"wlcWlanIfStatChannelUtil", stat, 127, 1, 0, 0},    /* 7-bit field */
        {"wlcWlanIfStatChannelUtil", stat, 128, 1, -1, 3},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.column);
        int err = 0;
        EXPECT_EQ(set_int(c.column, c.row, c.value, nullptr, c.force, &err), c.rc) << c.value;
        if (c.rc == 0)
            EXPECT_EQ(get_int(c.column, c.row), c.value);
        else
            EXPECT_EQ(err, c.err);
    }
    /* the wrong type is refused */
    snm_var_t v{};
    // The value 1 is in the enumeration and the write is forced, so only the type can be the cause
    // of the refusal.
    v.type = MIB_T_COUNTER;
    v.val.i = 1;
    int err = 0;
    uint32_t mask = 0;
    EXPECT_EQ(mbf_setval(leaf("wlcACAdminStatus"), &v, &err, &mask, ac, 0, 1), -1);
    EXPECT_EQ(err, 3);
}

TEST_F(Values, ChangesSetTheEventBit)
{
    void *ac = insert_row(24);
    // The event member of a leaf is a bit number: a change to the column sets bit 1 << event in
    // the caller's mask.
    const mbf_leaf_t *st = leaf("wlcACAdminStatus");
    uint32_t mask = 0;
    ASSERT_EQ(set_int("wlcACAdminStatus", ac, 2, &mask), 0);
    EXPECT_EQ(mask, 1u << st->event);
    // Cleared first, so any bit seen afterwards would have to come from the second write, which
    // stores the value already there.
    mask = 0;
    ASSERT_EQ(set_int("wlcACAdminStatus", ac, 2, &mask), 0); /* unchanged */
    EXPECT_EQ(mask, 0u);
    ASSERT_EQ(set_int("wlcACLedMode", ac, 3, &mask), 0);
    EXPECT_EQ(mask, 1u << 11);
    /* neighbours of the field are untouched */
    EXPECT_EQ(get_int("wlcACScanResultsMaxAge", ac), 3600);
}

TEST_F(Values, StringsOidsAddressesAndBits)
{
    void *sys = insert_row(1);
    // Builds a variable that points at the caller's bytes without copying them, so the bytes must
    // outlive it. The length is explicit, which allows binary data as well as text.
    auto octets = [](const char *s, int len) {
        snm_var_t v{};
        v.type = MIB_T_OCTETSTRING;
        v.val.bytes = reinterpret_cast<uint8_t *>(const_cast<char *>(s));
        v.len = len;
        return v;
    };
    int err = 0;
    uint32_t mask = 0;
    snm_var_t v = octets("ap-7", 4);
    ASSERT_EQ(mbf_setval(leaf("sysName"), &v, &err, &mask, sys, 0, 0), 0);
    EXPECT_EQ(get_str("sysName", sys), "ap-7");
    EXPECT_EQ(mask, 1u << leaf("sysName")->event);
    // The neighbouring string of the same row must survive the change to sysName.
    EXPECT_EQ(get_str("sysDescr", sys), "plover access point");
    // One byte more than the 255 that the standard MIB allows for sysName.
    std::string tooLong(256, 'x');
    v = octets(tooLong.c_str(), 256);
    EXPECT_EQ(mbf_setval(leaf("sysName"), &v, &err, &mask, sys, 0, 0), -1);

    /* OIDs live in the string area, four bytes per sub-identifier */
    uint32_t ids[] = {1, 3, 6, 1, 4, 1, 272, 4, 9};
    snm_var_t o{};
    o.type = MIB_T_OID;
    o.val.subids = ids;
    // For an OID the length counts sub-identifiers, not bytes: 9 here, which take 36 bytes in the
    // row.
    o.len = 9;
    ASSERT_EQ(mbf_setval(leaf("sysObjectID"), &o, &err, &mask, sys, 0, 1), 0);
    snm_var_t back{};
    ASSERT_EQ(mbf_getval(leaf("sysObjectID"), &back, sys, 0, &err), 0);
    ASSERT_EQ(back.len, 9);
    EXPECT_EQ(memcmp(back.val.subids, ids, sizeof(ids)), 0);
    // Puts three raw bytes in place of the OID, going around the type checks. One sub-identifier
    // needs four bytes, so reading must fall back to 0.0 rather than use a partial one.
    mib_setstr(sys, 5, leaf("sysObjectID")->byteoffs, "abc", 3);
    ASSERT_EQ(mbf_getval(leaf("sysObjectID"), &back, sys, 0, &err), 0);
    EXPECT_EQ(back.len, 2); /* too short to be an OID: 0.0 */
    // The OR of both sub-identifiers is 0 only if each of them is 0.
    EXPECT_EQ(back.val.subids[0] | back.val.subids[1], 0u);
    snm_clearvar(&back);

    /* Bits columns need exactly their width */
    void *rc = insert_row(127);
    // Two bytes match the width of this column. The single byte tried further down is refused, not
    // padded.
    snm_var_t b = octets("\x05\x80", 2);
    ASSERT_EQ(mbf_setval(leaf("wlcRateControlSupported24Ghz"), &b, &err, &mask, rc, 0, 0), 0);
    snm_var_t got{};
    ASSERT_EQ(mbf_getval(leaf("wlcRateControlSupported24Ghz"), &got, rc, 0, &err), 0);
    ASSERT_EQ(got.len, 2);
    EXPECT_EQ(memcmp(got.val.bytes, "\x05\x80", 2), 0);
    snm_clearvar(&got);
    b = octets("\x05", 1);
    EXPECT_EQ(mbf_setval(leaf("wlcRateControlSupported24Ghz"), &b, &err, &mask, rc, 0, 0), -1);

    /* IP addresses: exactly four bytes */
    void *ad = insert_row(96);
    snm_var_t ip{};
    // One byte longer than an address, so the attempt with length 5 still points at valid memory
    // and fails for its length alone.
    uint8_t addr[5] = {10, 0, 0, 1, 0};
    ip.type = MIB_T_IPADDRESS;
    ip.val.bytes = addr;
    ip.len = 4;
    ASSERT_EQ(mbf_setval(leaf("wlcRadiusSrvProfileAddress"), &ip, &err, &mask, ad, 0, 0), 0);
    ASSERT_EQ(mbf_getval(leaf("wlcRadiusSrvProfileAddress"), &got, ad, 0, &err), 0);
    EXPECT_EQ(memcmp(got.val.bytes, addr, 4), 0);
    snm_clearvar(&got);
    ip.len = 5;
    EXPECT_EQ(mbf_setval(leaf("wlcRadiusSrvProfileAddress"), &ip, &err, &mask, ad, 0, 0), -1);
}

TEST_F(Values, Counter64AndZeroValues)
{
    void *x = insert_row(36);
    snm_var_t v{};
    v.type = MIB_T_COUNTER64;
    // All eight bytes differ, so swapped halves or a lost upper word would show. The casts are
    // needed because val.i is signed.
    v.val.i = static_cast<int64_t>(0x1122334455667788ULL);
    int err;
    uint32_t mask = 0;
    ASSERT_EQ(mbf_setval(leaf("ifHCInOctets"), &v, &err, &mask, x, 0, 1), 0);
    snm_var_t got{};
    ASSERT_EQ(mbf_getval(leaf("ifHCInOctets"), &got, x, 0, &err), 0);
    EXPECT_EQ(static_cast<uint64_t>(got.val.i), 0x1122334455667788ULL);
    EXPECT_EQ(got.len, 8);

    struct Case {
        const char *column;
        int type, len;
    };
    // The length has a different unit per type: bytes for integers, counters, addresses and
    // strings, but sub-identifiers for an OID, whose zero value 0.0 has length 2. An empty string
    // has length 0.
    const Case cases[] = {
        {"ifIndex", MIB_T_INTEGER, 4},      {"ifDescr", MIB_T_OCTETSTRING, 0},
        {"sysObjectID", MIB_T_OID, 2},      {"ipAdEntAddr", MIB_T_IPADDRESS, 4},
        {"ifHCInOctets", MIB_T_COUNTER64, 8}, {"sysUpTime", MIB_T_TIMETICKS, 4},
    };
    for (const auto &c : cases) {
        ASSERT_EQ(mbf_getzeroval(leaf(c.column), &got, &err), 0) << c.column;
        EXPECT_EQ(got.type, c.type);
        EXPECT_EQ(got.len, c.len);
    }
    snm_clearvar(&got);
}

TEST_F(Values, TimeTicksFollowTheUptimeClock)
{
    // Fixes the clock at a known millisecond count, so the readings below are exact;
    // kiln_lbolt_release ends that.
    kiln_lbolt_set(1000000);
    void *sys = insert_row(1);
    snm_var_t v{};
    v.type = MIB_T_TIMETICKS;
    v.val.i = 100; /* one second */
    int err;
    uint32_t mask = 0;
    // Storing an uptime of 100 hundredths at clock 1000000 puts the starting point at 999000 ms.
    // At 1001000 the difference is 2000 ms, read as 200; at 1001234 it is 2234 ms, cut to 223.
    ASSERT_EQ(mbf_setval(leaf("sysUpTime"), &v, &err, &mask, sys, 0, 1), 0);
    kiln_lbolt_set(1001000);
    EXPECT_EQ(get_int("sysUpTime", sys), 200);
    kiln_lbolt_set(1001234);
    EXPECT_EQ(get_int("sysUpTime", sys), 223);

    /* display type "point in time": the stored point itself */
    void *ts = insert_row(4);
    v.val.i = 50;
    ASSERT_EQ(mbf_setval(leaf("ipIfStatsTableLastChange"), &v, &err, &mask, ts, 0, 1), 0);
    // 50 hundredths are 500 ms, so the stored point is 1001234 - 500 = 1000734 ms. This column
    // returns that point as 100073, not the time passed since then.
    EXPECT_EQ(get_int("ipIfStatsTableLastChange", ts), mbf_ms_to_cs(1001234 - 500));
    kiln_lbolt_release();

    struct Conv {
        uint32_t ms, cs;
    };
    // The conversion cuts and does not round: 9 ms give 0 and 1999 ms give 199. The last pair is
    // one day plus 1230 ms.
    for (const auto &c : {Conv{0, 0}, Conv{9, 0}, Conv{10, 1}, Conv{1999, 199},
                          Conv{86401230, 8640123}})
        EXPECT_EQ(mbf_ms_to_cs(c.ms), c.cs) << c.ms;
    EXPECT_EQ(mbf_cs_to_ms(8640123), 86401230u);
}

// Each case writes a field, reads it back unsigned and signed, and then checks the bits around it.
// Signed reading takes the top bit of the field as the sign.
TEST(BitFields, ReadAndWrite)
{
    struct Case {
        int byteoffs, bitoffs, bitlen;
        uint64_t value;
        uint64_t read_back;
        int64_t signed_back;
    };
    // For 0x5ff in 10 bits, only the low 10 bits are kept, giving 0x1ff; its top bit is clear, so
    // the signed value is the same. For 0x101 in 9 bits the top bit is set, so it reads as 257 -
    // 512 = -255. The 64-bit case fills bytes 4 to 11, right up to the length of 12.
    const Case cases[] = {
        {0, 0, 2, 3, 3, -1},
        {1, 0, 10, 0x3ff, 0x3ff, -1},
        {1, 0, 10, 0x5ff, 0x1ff, 0x1ff},           /* wider than the field: cut */
        {2, 3, 9, 0x101, 0x101, -255},
        {0, 0, 32, 0x80000000u, 0x80000000u, -2147483648LL},
        {4, 0, 64, ~0ull, ~0ull, -1},
        {7, 0, 4, 0x8, 0x8, -8},
    };
    for (const auto &c : cases) {
        // The buffer has four bytes more than the length of 12 passed to the calls, so the
        // comparison of all 16 bytes also catches a write past the data.
        uint8_t buf[16];
        memset(buf, 0xa5, sizeof(buf));
        uint8_t before[16];
        memcpy(before, buf, sizeof(buf));
        ASSERT_EQ(mbf_setbits(buf, 12, c.byteoffs, c.bitoffs, c.bitlen, c.value), 0);
        EXPECT_EQ(mbf_getbits(buf, 12, c.byteoffs, c.bitoffs, c.bitlen), c.read_back);
        EXPECT_EQ(mbf_getbits_signed(buf, 12, c.byteoffs, c.bitoffs, c.bitlen), c.signed_back);
        /* the bits around the field keep their values */
        uint8_t cleared[16];
        memcpy(cleared, buf, sizeof(buf));
        // Clearing the field in both copies makes the field itself equal, so any difference left
        // lies in the surrounding bits.
        mbf_setbits(cleared, 12, c.byteoffs, c.bitoffs, c.bitlen, 0);
        mbf_setbits(before, 12, c.byteoffs, c.bitoffs, c.bitlen, 0);
        EXPECT_EQ(memcmp(cleared, before, sizeof(buf)), 0);
    }
    uint8_t buf[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    // Fields that cannot be served read as 0, while writing them returns -1. Here 65 bits are more
    // than the 8 bytes hold, as are 64 bits starting at bit 1.
    EXPECT_EQ(mbf_getbits(buf, 8, 0, 0, 65), 0u);
    EXPECT_EQ(mbf_setbits(buf, 8, 0, 1, 64, 1), -1);
    EXPECT_EQ(mbf_getbits(buf, 8, 6, 0, 32), 0u);  /* past the data */
    EXPECT_EQ(mbf_setbits(buf, 8, 6, 0, 32, 1), -1);
    // The refused write must not have stored a part of the field: byte 6 still has its first
    // value.
    EXPECT_EQ(buf[6], 7);
    /* least significant bit first across bytes */
    EXPECT_EQ(mbf_getbits(buf, 8, 0, 0, 16), 0x0201u);
}

// mbf_enumvalue works both ways: a null name asks for the name of value, and a given name asks for
// its value.
TEST(Enumerations, NamesAndValues)
{
    const mbf_leaf_t *st = leaf("wlcACAdminStatus");
    const char *name = nullptr;
    int len = 0, value = 2;
    ASSERT_EQ(mbf_enumvalue(st, &name, &len, &value), 0);
    EXPECT_EQ(std::string(name, len), "slave");
    // Names match without regard to case, but only in full: "disable", one letter short, is
    // refused below.
    name = "DISABLED";
    len = 8;
    ASSERT_EQ(mbf_enumvalue(st, &name, &len, &value), 0);
    EXPECT_EQ(value, 3);
    name = "disable";
    len = 7;
    EXPECT_EQ(mbf_enumvalue(st, &name, &len, &value), -1);
    // A null name switches back to looking up by value; 9 is not in the enumeration.
    name = nullptr;
    value = 9;
    EXPECT_EQ(mbf_enumvalue(st, &name, &len, &value), -1);
    // This column has no enumeration at all, which gives the same -1.
    EXPECT_EQ(mbf_enumvalue(leaf("ifIndex"), &name, &len, &value), -1);

    std::vector<std::pair<std::string, int>> all;
    const uint8_t *cur = nullptr;
    int n = 0, v = 0;
    // The first call passes the leaf to start the walk; later calls pass null and go on from cur.
    // A name length of 0 marks the end, and the length is also what bounds each name when it is
    // copied.
    for (mbf_enumnext(st, &cur, &n, &v); n; mbf_enumnext(nullptr, &cur, &n, &v))
        all.emplace_back(std::string(reinterpret_cast<const char *>(cur), n), v);
    EXPECT_EQ(all, (std::vector<std::pair<std::string, int>>{
                       {"master", 1}, {"slave", 2}, {"disabled", 3}}));
}

} // namespace
