/* Value text codec: printing and parsing by type, character sets, and a
 * round trip over every column of the dictionary. */
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <vector>

#include "kiln.h"
#include "mibtest.h"
#include "snmcodec.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Checks the conversion between stored values and their text, in both directions, against tables
// of expected results. Small builders make snm_var_t values by hand, print() runs them through
// snm_printbytype, and the parse tests feed text to snm_parsebytype or, through snm_parsecolumn,
// straight into table rows. Results depend on the column's dictionary entry, found with leaf(),
// and not just on the value's type. The Codec fixture pins the time zone, and tests that touch
// tick columns also set the kiln clock and release it at their end. The character set and name
// tests need no rows.
snm_var_t num(int type, int64_t x)
{
    snm_var_t v{};
    v.type = type;
    v.val.i = x;
    v.len = type == MIB_T_COUNTER64 ? 8 : 4;
    return v;
}

// Wraps a byte vector without copying it: v points into b, so b must outlive the value and keeps
// ownership of the storage. The const_cast is there only because the field is not const; the
// result is meant for printing.
snm_var_t bytes(int type, const Bytes &b)
{
    snm_var_t v{};
    v.type = type;
    v.val.bytes = const_cast<uint8_t *>(b.data());
    v.len = static_cast<int>(b.size());
    return v;
}

// Reorders the many flags of snm_printbytype so that a case names only those it changes. Comparing
// the return value with strlen also catches a terminator written too early or a length that counts
// more than the text.
std::string print(const mbf_leaf_t *c, const snm_var_t &v, int enum_names = 0,
                  int long_ticks = 0, int noprefix = 1, int width = 1)
{
    char buf[SNM_PRINTBUF];
    int n = snm_printbytype(0, c, &v, noprefix, long_ticks, width, enum_names, buf);
    EXPECT_EQ(n, static_cast<int>(strlen(buf)));
    return buf;
}

class Codec : public MibTest {
protected:
    void SetUp() override
    {
        // Date columns go through local time, so the expected texts hold only with a fixed zone.
        // tzset() makes the C library pick up the changed variable.
        setenv("TZ", "UTC", 1);
        tzset();
    }
};

TEST_F(Codec, PrintByType)
{
    static const Bytes mac{0x00, 0x11, 0x22, 0x33, 0x44, 0xff};
    static const Bytes bits{0x05, 0x80};
    static const Bytes none{0x00, 0x00};
    static const Bytes latin{0xC3, 0xA4};
    static const Bytes ip{10, 0, 0, 1};
    static Bytes v6(20, 0);
    // Sixteen address bytes followed by the prefix length as a 32-bit number in host byte order,
    // which is why 64 is copied in with memcpy and not written as single bytes.
    v6[0] = 0x20, v6[1] = 0x01, v6[2] = 0x0d, v6[3] = 0xb8, v6[15] = 1;
    uint32_t plen = 64;
    memcpy(&v6[16], &plen, 4);
    static const Bytes inet3{'a', 'b', 'c'};
    static const Bytes modes{0x09};
    static const Bytes empty{};
    static const Bytes short6(3, 0);
    struct Case {
        const char *column; /* nullptr: by the value's own type */
        snm_var_t value;
        int enum_names, long_ticks;
        const char *text;
    };
    // Bits count from the lowest bit of the first byte: 0x05 gives 0 and 2, and 0x80 in the second
    // byte gives 8 + 7 = 15. Time ticks are hundredths of a second, so 8640123 is one day
    // (8640000) plus 1.23 s. The date case is 365 days plus 3661 s after the epoch, 1:01:01 on 1
    // January 1971. A number without an enumeration name, such as 9, falls back to its digits, and
    // an address of the wrong length prints as nothing or as a quoted string.
    const Case cases[] = {
        {"wlcACAdminStatus", num(MIB_T_INTEGER, 2), 1, 0, "slave"},
        {"wlcACAdminStatus", num(MIB_T_INTEGER, 2), 0, 0, "2"},
        {"wlcACAdminStatus", num(MIB_T_INTEGER, 9), 1, 0, "9"},
        {"wlcACLostACLifetime", num(MIB_T_INTEGER, -1), 0, 0, "-1"},
        {"sysUpTime", num(MIB_T_TIMETICKS, 8640123), 0, 1, "1 00:00:01.23"},
        {"sysUpTime", num(MIB_T_TIMETICKS, 8640123), 0, 0, "8640123"},
        {"wlcRateControlSupported24Ghz", bytes(4, bits), 0, 0, "0|2|15"},
        {"wlcRateControlSupported24Ghz", bytes(4, bits), 1, 0, "(0)|(2)|(15)"},
        {"wlcRateControlSupported24Ghz", bytes(4, none), 0, 0, "None"},
        {"wlcWlanHWModes", bytes(4, modes), 1, 0, "m802_11a|m802_11n"},
        {"sysDescr", bytes(4, latin), 0, 0, "\"\xE4\""},
        {"sysDescr", bytes(4, empty), 0, 0, ""},
        {"wlcStationAddress", bytes(4, mac), 0, 0, "00:11:22:33:44:ff"},
        {"wlcACAddressIpv6Address", bytes(4, v6), 0, 0, "2001:db8::1/64"},
        {"wlcACAddressIpv6Address", bytes(4, short6), 0, 0, ""},
        {"wlcACAddressInetAddress", bytes(4, ip), 0, 0, "10.0.0.1"},
        {"wlcACAddressInetAddress", bytes(4, inet3), 0, 0, "\"abc\""},
        {"wlcACAddressInetAddress", bytes(4, empty), 0, 0, ""},
        {"korvanLastBootDate", num(MIB_T_INTEGER, 86400 * 365 + 3661), 0, 0, "01/01/71  1:01:01"},
        {"ifHCInOctets", num(MIB_T_COUNTER64, -1), 0, 0, "18446744073709551615"},
        {nullptr, num(MIB_T_COUNTER, 4294967295LL), 0, 0, "4294967295"},
        {nullptr, num(MIB_T_NULL, 0), 0, 0, "(null)"},
        {nullptr, bytes(MIB_T_IPADDRESS, ip), 0, 0, "10.0.0.1"},
        {nullptr, num(MIB_T_BITVALUE, 5), 0, 0, "0b101"},
        {nullptr, num(MIB_T_BITVALUE, 0), 0, 0, "0b"},
        {nullptr, num(MIB_T_BITVALUE, 300), 0, 0, "0x12c"},
        {nullptr, num(MIB_T_HEXVALUE, 255), 0, 0, "0xff"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(print(c.column ? leaf(c.column) : nullptr, c.value, c.enum_names,
                        c.long_ticks),
                  c.text)
            << (c.column ? c.column : snm_typename(c.value.type));

    /* the type prefix and OIDs by name */
    EXPECT_EQ(print(leaf("wlcACAddressIpv6Address"), bytes(4, v6), 0, 0, 0),
              " (IPv6Address) 2001:db8::1/64");
    // Eight sub-identifiers, so len counts those and not bytes. With width 0 the column's name
    // precedes the number; with width 1 the number stands alone.
    uint32_t descr[] = {1, 3, 6, 1, 2, 1, 1, 1};
    snm_var_t o{};
    o.type = MIB_T_OID;
    o.val.subids = descr;
    o.len = 8;
    EXPECT_EQ(print(nullptr, o, 0, 0, 1, 0), "(sysDescr) .1.3.6.1.2.1.1.1");
    EXPECT_EQ(print(nullptr, o, 0, 0, 1, 1), ".1.3.6.1.2.1.1.1");
}

// A case uses either number or bytes, depending on whether the parsed type owns a buffer. Neither
// is looked at when rc is non-zero, so refused texts leave both empty.
struct ParseCase {
    const char *column;
    const char *text;
    int rc;
    int64_t number;   /* for numbers */
    Bytes bytes;      /* for buffers (OIDs: sub-identifiers as bytes) */
};

TEST_F(Codec, ParseByType)
{
    // Numbers follow C notation: 0x10 is 16 and 010 is octal 8. The largest 64-bit counter appears
    // as -1 because val.i is signed and holds the same bits. Sub-identifiers are listed as four
    // bytes with the lowest first, which assumes a little-endian host. "1..3" succeeds but keeps
    // only the 1, as parsing stops at the empty part. Bit 16 is refused because the two-byte
    // column ends at bit 15, and "All" sets the six defined modes, 0x3f.
    const ParseCase cases[] = {
        {"wlcACAdminStatus", "Disabled", 0, 3, {}},
        {"wlcACAdminStatus", "4", 0, 4, {}},          /* parses; the store refuses it */
        {"wlcACAdminStatus", "x", 1, 0, {}},
        {"wlcACLostACLifetime", "-5", 0, -5, {}},
        {"wlcACLostACLifetime", "0x10", 0, 16, {}},
        {"wlcACLostACLifetime", "010", 0, 8, {}},
        {"wlcACLostACLifetime", "4294967296", 1, 0, {}}, /* overflows */
        {"wlcACLostACLifetime", "12abc", 1, 0, {}},
        {"wlcACLostACLifetime", " 12", 1, 0, {}},
        {"ifHCInOctets", "18446744073709551615", 0, -1, {}},
        {"ifHCInOctets", "18446744073709551616", 1, 0, {}},
        {"ifHCInOctets", "", 0, 0, {}},
        {"ifHCInOctets", "-1", 1, 0, {}},
        {"ipAdEntAddr", "10.0.0.1", 0, 0, {10, 0, 0, 1}},
        {"ipAdEntAddr", "10.1", 0, 0, {10, 0, 0, 1}},     /* classic shorthand */
        {"ipAdEntAddr", "255.255.255.255", 0, 0, {255, 255, 255, 255}},
        {"ipAdEntAddr", "no.address", 1, 0, {}},
        {"ipAdEntAddr", "1.2.3.4 x", 1, 0, {}},
        {"wlcACAddressInetAddress", "10.0.0.2", 0, 0, {10, 0, 0, 2}},
        {"wlcACAddressInetAddress", "word", 0, 0, {}},
        {"wlcACAddressInetAddress", "123456789012345678901234567890123456789012.4", 1, 0, {}},
        {"wlcRateControlSupported24Ghz", "None", 0, 0, {0, 0}},
        {"wlcRateControlSupported24Ghz", "", 0, 0, {0, 0}},
        {"wlcRateControlSupported24Ghz", "0|2|15", 0, 0, {0x05, 0x80}},
        {"wlcRateControlSupported24Ghz", "16", 1, 0, {}},
        {"wlcRateControlSupported24Ghz", "1||2", 1, 0, {}},
        {"wlcWlanHWModes", "All", 0, 0, {0x3f}},
        {"wlcWlanHWModes", "M802_11N|0", 0, 0, {0x09}},
        {"sysDescr", "\xE4", 0, 0, {0xC3, 0xA4}},
        {"wlcStationAddress", "00:11:22:33:44:ff", 0, 0, {0, 0x11, 0x22, 0x33, 0x44, 0xff}},
        {"wlcStationAddress", "hello", 0, 0, {'h', 'e', 'l', 'l', 'o'}},
        {"sysObjectID", ".1.3.6", 0, 0, {1, 0, 0, 0, 3, 0, 0, 0, 6, 0, 0, 0}},
        {"sysObjectID", "1.3.6", 0, 0, {1, 0, 0, 0, 3, 0, 0, 0, 6, 0, 0, 0}},
        {"sysObjectID", "1..3", 0, 0, {1, 0, 0, 0}},
        {"sysObjectID", "1.a", 1, 0, {}},
        {"sysObjectID", "1.4294967296", 1, 0, {}},
        {"korvanLastBootDate", "01/01/1971 01:01:01", 0, 86400 * 365 + 3661, {}},
        {"korvanLastBootDate", "01/01/71 01:01:01", 0, 86400 * 365 + 3661, {}},
        {"korvanLastBootDate", "01/01/2001 00:00:00", 0, 978307200, {}},
        {"korvanLastBootDate", "13/01/2001 00:00:00", 1, 0, {}},
        {"korvanLastBootDate", "04/31/2001 00:00:00", 1, 0, {}},
        {"korvanLastBootDate", "01/01/2001", 1, 0, {}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.column) + " <- " + c.text);
        // A fresh zeroed value for each case, so nothing from the previous text can make a later
        // comparison pass.
        snm_var_t v{};
        int rc = snm_parsebytype(leaf(c.column), c.text, static_cast<int>(strlen(c.text)), 0, &v);
        EXPECT_EQ(rc, c.rc);
        if (rc == 0) {
            if (snm_type_has_buffer(v.type)) {
                // For an OID, len counts sub-identifiers of four bytes: "1.3.6" has len 3 and is
                // compared over 12 bytes. Other buffers count bytes directly.
                size_t n = v.type == MIB_T_OID ? 4u * static_cast<size_t>(v.len)
                                               : static_cast<size_t>(v.len);
                EXPECT_EQ(Bytes(v.val.bytes, v.val.bytes + n), c.bytes);
            } else {
                EXPECT_EQ(v.val.i, c.number);
            }
            // The result carries the column's stored type, not its display type, so it can be
            // handed on to the column as it is.
            EXPECT_EQ(v.type, leaf(c.column)->type);
        }
        // Run after refused texts too, so a case needs no separate path for cleaning up.
        snm_clearvar(&v);
    }
    /* Latin-1 text that no longer fits once converted */
    std::string wide(200, '\xE4');
    // Each 0xE4 becomes two bytes in UTF-8, so 200 characters would need 400. The fourth argument
    // set to 1 skips the conversion, and the same text is then taken with its length of 200
    // unchanged.
    snm_var_t v{};
    EXPECT_EQ(snm_parsebytype(leaf("sysDescr"), wide.data(), 200, 0, &v), 1);
    EXPECT_EQ(snm_parsebytype(leaf("sysDescr"), wide.data(), 200, 1, &v), 0); /* raw */
    EXPECT_EQ(v.len, 200);
    snm_clearvar(&v);
}

TEST_F(Codec, ParseIntoRows)
{
    void *ac = insert_row(24);
    const mbf_leaf_t *st = leaf("wlcACAdminStatus");
    int stored = 0;
    uint32_t mask = 0;
    // The extended form reports two things the return code does not: whether the value was stored,
    // and the column's event as a bit in mask. The 5 is the length of "slave", whose number is 2.
    EXPECT_EQ(snm_parsecolumn_ex(24, st, ac, "slave", 5, 0, 1, 0, &stored, &mask), 0);
    EXPECT_EQ(stored, 1);
    EXPECT_EQ(mask, 1u << st->event);
    EXPECT_EQ(get_int("wlcACAdminStatus", ac), 2);
    /* refused by the column: unchanged, still 0 for the caller */
    mask = 0;
    // The text is a valid number, so parsing succeeds, but 4 needs three bits and the dictionary
    // gives this column two. Only stored and mask reveal the refusal.
    EXPECT_EQ(snm_parsecolumn_ex(24, st, ac, "4", 1, 0, 1, 0, &stored, &mask), 0);
    EXPECT_EQ(stored, 0);
    EXPECT_EQ(mask, 0u);
    // The short form has no such outputs: a refused value also returns 0, while a text that cannot
    // be parsed, like "bogus" below, returns 1.
    EXPECT_EQ(snm_parsecolumn(24, st, ac, "4", 1, 0, 1, 0), 0);
    EXPECT_EQ(get_int("wlcACAdminStatus", ac), 2);
    EXPECT_EQ(snm_parsecolumn(24, st, ac, "bogus", 5, 0, 1, 0), 1);

    /* an index owned by another table sets the reference */
    void *iface = insert_row(31);
    // Table 36 does not hold ifIndex itself; its rows reach it by a reference to a row of table
    // 31. Until that reference is set, printing gives MIB_ENOENT and an empty text.
    set_int("ifIndex", iface, 7, nullptr, 1);
    void *x = insert_row(36);
    const mbf_leaf_t *idx = leaf("ifIndex");
    char out[SNM_PRINTBUF];
    EXPECT_EQ(snm_printcolumn(0, 36, idx, x, 1, 0, 1, 1, out), MIB_ENOENT);
    EXPECT_STREQ(out, "");
    // Assigning the index looks up the interface row with ifIndex 7 and points x at it, so the
    // next print reads the 7 from that row.
    EXPECT_EQ(snm_parsecolumn(36, idx, x, "7", 1, 0, 1, 0), 0);
    EXPECT_EQ(snm_printcolumn(0, 36, idx, x, 1, 0, 1, 1, out), 0);
    EXPECT_STREQ(out, "7");
    EXPECT_EQ(snm_parsecolumn(36, idx, x, "8", 1, 0, 1, 0), 0); /* no such row: cleared */
    EXPECT_EQ(snm_printcolumn(0, 36, idx, x, 1, 0, 1, 1, out), MIB_ENOENT);
    // The last argument names the table in which a missing row may be created. With 0, as for "8"
    // above, nothing was added, so the count of 2 is made up of the rows for 7 and 9.
    EXPECT_EQ(snm_parsecolumn(36, idx, x, "9", 1, 0, 1, 31), 0); /* created */
    EXPECT_EQ(mib_rowcount(31), 2);
    EXPECT_EQ(snm_printcolumn(0, 36, idx, x, 1, 0, 1, 1, out), 0);
    EXPECT_STREQ(out, "9");
}

TEST_F(Codec, TimeTicksThroughText)
{
    // The column keeps a point in time and not the written value. The clock then advances by 1000
    // ms, which is 100 ticks, so the 100 that was written reads back as 200.
    kiln_lbolt_set(5000000);
    void *sys = insert_row(1);
    EXPECT_EQ(snm_parsecolumn(1, leaf("sysUpTime"), sys, "100", 3, 0, 1, 0), 0);
    kiln_lbolt_set(5001000);
    char out[SNM_PRINTBUF];
    snm_printcolumn(0, 1, leaf("sysUpTime"), sys, 1, 0, 1, 0, out);
    EXPECT_STREQ(out, "200");
    kiln_lbolt_release();
}

/* Every column of the dictionary prints to a text that parses back into
 * the same value. */
TEST_F(Codec, RoundTripOverTheDictionary)
{
    // The clock stands still during the whole walk, so a time column cannot change between the two
    // prints being compared.
    kiln_lbolt_set(7000000);
    for (int n = 1; n <= MBF_NTABLES; n++) {
        const mbf_table_t *t = mbf_gettable(n);
        if (!t)
            continue;
        void *src = insert_row(n);
        void *dst = nullptr;
        // The target row starts without the source's values, so equal texts show that the parse
        // carried them over. The row handed out here is given back with mib_release at the end of
        // the pass.
        ASSERT_EQ(mib_insert(n, nullptr, &dst, 0), 0);
        for (const mbf_head_t *h = mbf_firstchild(&t->head, MBF_KIND_COLUMN); h;
             h = mbf_nextpeer(h, MBF_KIND_COLUMN)) {
            const mbf_leaf_t *c = mbf_asleaf(h);
            /* a point in time is written as "now minus the value" but read
             * back as the point itself: no round trip by design */
            if (c->disptype == MIB_T_TICKS_POINT || c->disptype == MIB_T_TICKS_LEFT)
                continue;
            /* the row-text form (no names) must round-trip everywhere; with
             * names, the enumerations of numbers too ("(n)" for an unnamed
             * bit is a listing form only) */
            for (int names : {0, 1}) {
                if (names && (c->disptype == MIB_T_BITS || !c->enumoffs))
                    continue;
                char a[SNM_PRINTBUF], b[SNM_PRINTBUF];
                ASSERT_EQ(snm_printcolumn(0, n, c, src, 1, 0, 1, names, a), 0);
                /* texts travel without their quotes, as assignments do */
                std::string text = a;
                // An empty string prints without quotes, so the length test keeps substr from
                // being called with a start beyond the end. The quotes must go, or they would be
                // stored as part of the value.
                if (c->disptype == MIB_T_DISPLAYSTRING && text.size() >= 2)
                    text = text.substr(1, text.size() - 2);
                // The length is passed explicitly. A return of 0 does not prove that the column
                // took the value, which is why the target is printed and compared afterwards.
                ASSERT_EQ(snm_parsecolumn(n, c, dst, text.data(), static_cast<int>(text.size()),
                                          0, 1, 0),
                          0)
                    << mbf_getcolname(h) << " <- " << a;
                ASSERT_EQ(snm_printcolumn(0, n, c, dst, 1, 0, 1, names, b), 0);
                EXPECT_STREQ(a, b) << mbf_getcolname(h);
            }
        }
        mib_release(dst, 0);
    }
    kiln_lbolt_release();
}

TEST(Charsets, Edges)
{
    struct Case {
        std::string in;
        int rc;
        std::string out;
    };
    // rc is the number of characters written, or -22 when the input cannot be converted. A
    // four-byte sequence counts as one replaced character, so the third-last text yields 3.
    const Case to_latin[] = {
        {"plain", 5, "plain"},
        {"\xC3\xA4", 1, "\xE4"},
        {"\xC2\xA0", 1, "\xA0"},
        {"\xC3", -22, ""},                 /* truncated */
        {"\xC3\x41", -22, ""},             /* malformed */
        {"\xE2\x82\xAC", -22, ""},         /* three bytes: outside Latin-1 */
        {"a\xF1\x81\x81\x81z", 3, "a?z"},  /* four bytes: replaced */
        {"\xF1\x81\x81", -22, ""},
        {"\x80", -22, ""},
    };
    for (const auto &c : to_latin) {
        char buf[32];
        int n = utf8_to_iso_8859_1(buf, sizeof(buf), c.in.data(), static_cast<int>(c.in.size()));
        EXPECT_EQ(n, c.rc) << c.in;
        // The buffer is read only after success, since its content after a failure is not part of
        // what is checked.
        if (n >= 0) {
            EXPECT_EQ(std::string(buf), c.out);
        }
    }
    // Room for two characters and the terminator: a text that is too long is shortened here and
    // not refused, unlike in the other direction below.
    char small[3];
    EXPECT_EQ(utf8_to_iso_8859_1(small, sizeof(small), "abcd", 4), 2); /* cut at capacity */
    EXPECT_STREQ(small, "ab");

    char buf[8];
    EXPECT_EQ(iso_8859_1_to_utf8(buf, sizeof(buf), "\xE4\x7F\xBF", 3), 5);
    EXPECT_EQ(std::string(buf), "\xC3\xA4\x7F\xC2\xBF");
    // Three characters become six bytes plus the terminator, so a capacity of 7 is just enough and
    // 5 fails outright with no shortened result.
    EXPECT_EQ(iso_8859_1_to_utf8(buf, 5, "\xE4\xE4\xE4", 3), -22); /* no longer fits */
    EXPECT_EQ(iso_8859_1_to_utf8(buf, 7, "\xE4\xE4\xE4", 3), 6);
}

TEST_F(Codec, InterfaceNamesAndValueLists)
{
    void *r = insert_row(31);
    set_int("ifIndex", r, 3, nullptr, 1);
    mib_setstr(r, 2, leaf("ifDescr")->byteoffs, "eth0", 4);
    const uint32_t oid[] = {1, 3, 6, 1, 2, 1, 2, 2, 1, 1, 3};
    char name[3];
    // The index 3 selects the row with that ifIndex. "eth0" is cut to two characters because the
    // third byte holds the terminator. An OID that ends before the column number, or an index
    // without a row, yields 0.
    EXPECT_EQ(snm_ifname(oid, 11, 3, name, sizeof(name)), 2); /* cut to the buffer */
    EXPECT_STREQ(name, "et");
    EXPECT_EQ(snm_ifname(oid, 9, 3, name, sizeof(name)), 0);
    EXPECT_EQ(snm_ifname(oid, 11, 4, name, sizeof(name)), 0);

    snm_var_t *list = nullptr;
    int64_t five = 5;
    const uint8_t bytes3[] = {1, 2, 3};
    // snm_addvar fills in the head when the list is empty and appends otherwise, so the integer
    // stays first and the octet string follows as next.
    ASSERT_NE(snm_addvar(&list, oid, 11, MIB_T_INTEGER, &five, 4), nullptr);
    ASSERT_NE(snm_addvar(&list, oid, 3, MIB_T_OCTETSTRING, bytes3, 3), nullptr);
    ASSERT_NE(list->next, nullptr);
    EXPECT_EQ(list->val.i, 5);
    EXPECT_EQ(list->oidlen, 11);
    snm_var_t *copy = snm_copyvar(list->next);
    ASSERT_NE(copy, nullptr);
    // The copy must have a buffer of its own; with a shared one, freeing the copy would leave the
    // list pointing at released memory.
    EXPECT_NE(copy->val.bytes, list->next->val.bytes);
    EXPECT_EQ(memcmp(copy->val.bytes, bytes3, 3), 0);
    snm_freevar(copy);
    // Resetting keeps the entries linked but turns their values into MIB_T_NULL. Freeing the list
    // afterwards also clears the caller's head pointer.
    snm_resetvarlist(list);
    EXPECT_EQ(list->next->type, MIB_T_NULL);
    snm_freevarlist(&list);
    EXPECT_EQ(list, nullptr);
}

TEST(Names, TypesAndAccess)
{
    EXPECT_STREQ(snm_typename(207), "IPv6Address");
    EXPECT_STREQ(snm_typename(203), "unknown");
    EXPECT_STREQ(snm_accessname(3, 0), "rw");
    EXPECT_STREQ(snm_accessname(4, 1), "readcreate");
    EXPECT_STREQ(snm_accessname(9, 0), "??");
    EXPECT_STREQ(snm_accessname(-1, 1), "unknown");
}

} // namespace
