/* BER primitives and buffer chains of the SNMP codec, as tables of
 * encodings and the codes their faults must give. */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "snmasn.h"
#include "snmptest.h"

namespace {

/* A cursor over a heap copy of exactly the input, so that the sanitizers
 * see any read past its end. */
struct Input {
    // Owned by this object and freed in the destructor.
    uint8_t *data;
    int len;
    // Points into data, so it must not be used after the Input is gone.
    asn_cursor_t c;
    explicit Input(const Bytes &b) : len(static_cast<int>(b.size()))
    {
        // malloc(0) may return null, so one byte is asked for; len stays 0 and the cursor still
        // covers nothing.
        data = static_cast<uint8_t *>(malloc(b.empty() ? 1 : b.size()));
        if (!b.empty())
            memcpy(data, b.data(), b.size());
        asn_cursor_init(&c, data, len);
    }
    ~Input() { free(data); }
    // A copy would free the same block twice.
    Input(const Input &) = delete;
    Input &operator=(const Input &) = delete;
};

/* What a builder wrote into a fresh link. */
template <typename F> Bytes built(F build, int *rc_out, int size = 64)
{
    snm_mbuf_t *m = snm_allocm(size);
    *rc_out = build(m);
    // Takes only the bytes between the read and write pointers, so the head room in front stays
    // out of the result.
    Bytes out(m->rptr, m->wptr);
    snm_freem(m);
    return out;
}

// A header is accepted only if its content is really there: 82 01 00 announces 256 bytes and fails
// with 255. Lengths above 65,535 are refused even when all bytes follow, and 80 is reported as
// indefinite whatever comes after it.
TEST(BerLength, Read)
{
    struct Case {
        const char *head;
        int content; /* bytes following the head */
        int code;
        int length;
    } cases[] = {
        {"04 00", 0, ASN_OK, 0},
        {"04 7f", 127, ASN_OK, 127},
        {"04 81 80", 128, ASN_OK, 128},
        {"04 81 05", 5, ASN_OK, 5}, /* long form where short would do */
        {"04 82 01 00", 256, ASN_OK, 256},
        {"04 82 01 00", 255, ASN_ENODATA, 0}, /* content one short */
        {"04 84 00 00 ff ff", 65535, ASN_OK, 65535},
        {"04 83 01 00 00", 65536, ASN_ENODATA, 0}, /* above 65,535 */
        {"04 85 00 00 00 00 01", 1, ASN_ENODATA, 0}, /* five length bytes */
        {"04 80", 0, ASN_EINDEFINITE, 0},
        {"04 80", 4, ASN_EINDEFINITE, 0},
        {"04 82 01", 0, ASN_ENODATA, 0}, /* length bytes run out */
        {"04", 0, ASN_ENODATA, 0},
        {"", 0, ASN_ENODATA, 0},
        {"1f 01 00", 0, ASN_ETYPE, 0}, /* multi-byte tag */
    };
    for (const auto &k : cases) {
        Bytes b = hex(k.head);
        // Appends filler as content; the parser must not look at it, only count it.
        b.resize(b.size() + k.content, 0xAA);
        Input in(b);
        int len = -1, type = -1;
        int rc = asn_parse_header(&in.c, &len, &type);
        EXPECT_EQ(rc, k.code) << k.head << " + " << k.content;
        if (rc == ASN_OK) {
            EXPECT_EQ(len, k.length) << k.head;
            EXPECT_EQ(type, b[0]);
            // In the accepted cases the input ends with the content, so what remains must be
            // exactly that many bytes.
            EXPECT_EQ(in.c.end - in.c.pos, k.content) << "cursor at the content";
        }
    }
}

// The writer picks the shortest form: 127 fits into one byte, 128 needs 81 80 and 256 needs 82 01
// 00. It also writes lengths above 65,535, which the reader refuses.
TEST(BerLength, Write)
{
    struct Case {
        int length;
        const char *bytes;
    } cases[] = {
        {0, "30 00"},
        {127, "30 7f"},
        {128, "30 81 80"},
        {255, "30 81 ff"},
        {256, "30 82 01 00"},
        {65535, "30 82 ff ff"},
        {65536, "30 83 01 00 00"},
        {0x01000000, "30 84 01 00 00 00"},
    };
    for (const auto &k : cases) {
        int rc = -1;
        Bytes b = built([&](snm_mbuf_t *m) { return asn_build_header(m, 0x30, k.length); }, &rc);
        EXPECT_EQ(rc, ASN_OK);
        EXPECT_EQ(b, hex(k.bytes)) << k.length;
    }
    int rc = -1;
    built([](snm_mbuf_t *m) { return asn_build_header(m, 0x30, -1); }, &rc);
    EXPECT_EQ(rc, ASN_EOVERFLOW);
}

TEST(BerLength, WritePastTheLinkEnd)
{
    /* a link of size 0 holds 32 bytes after its head room */
    for (int n : {30, 31}) {
        int rc = -1;
        Bytes s(static_cast<size_t>(n), 'x');
        // The header takes two bytes, so 30 characters fill the 32 exactly and 31 would need 33.
        Bytes b = built([&](snm_mbuf_t *m) { return asn_build_string(m, 4, s.data(), n); }, &rc,
                        0);
        EXPECT_EQ(rc, n == 30 ? ASN_OK : ASN_ENODATA) << n;
        EXPECT_EQ(b.size(), n == 30 ? 32u : 0u) << "a refused write leaves the link alone";
    }
}

// The tag decides the range. Content 00 80 00 00 00 is 2147483648, which is too wide for tag 2 but
// fine for tag 0x43. Six content bytes are refused even if the value is 1, and the unsigned tags
// refuse a first byte with its top bit set.
TEST(BerInteger, Read)
{
    struct Case {
        const char *bytes;
        // The tag the caller asks for; input with another tag gives ASN_ETYPE.
        int expected;
        int code;
        int64_t value;
    } cases[] = {
        {"02 01 00", 2, ASN_OK, 0},
        {"02 02 ff fe", 2, ASN_OK, -2},
        {"02 01 7f", 2, ASN_OK, 127},
        {"02 02 00 80", 2, ASN_OK, 128},
        {"02 01 80", 2, ASN_OK, -128},
        {"02 03 00 00 01", 2, ASN_OK, 1}, /* one leading zero skipped */
        {"02 04 7f ff ff ff", 2, ASN_OK, INT32_MAX},
        {"02 04 80 00 00 00", 2, ASN_OK, INT32_MIN},
        {"02 05 00 7f ff ff ff", 2, ASN_OK, INT32_MAX},
        {"02 05 00 80 00 00 00", 2, ASN_EINTEGER, 0}, /* wider than a signed 32-bit */
        {"02 05 01 00 00 00 00", 2, ASN_EINTEGER, 0}, /* five content bytes */
        {"02 06 00 00 00 00 00 01", 2, ASN_EINTEGER, 0},
        {"41 05 00 ff ff ff ff", 0x41, ASN_OK, 0xFFFFFFFFll},
        {"42 04 ff ff ff ff", 0x42, ASN_EINTEGER, 0}, /* negative where unsigned */
        {"43 01 80", 0x43, ASN_EINTEGER, 0},
        {"43 05 00 80 00 00 00", 0x43, ASN_OK, 0x80000000ll},
        {"41 05 01 00 00 00 00", 0x41, ASN_EINTEGER, 0},
        {"02 00", 2, ASN_EWRONGLEN, 0},
        {"02 01", 2, ASN_ENODATA, 0},
        {"02 04 00 00 00", 2, ASN_ENODATA, 0},
        {"41 01 05", 2, ASN_ETYPE, 0},
        {"02 01 05", 0x41, ASN_ETYPE, 0},
    };
    for (const auto &k : cases) {
        Input in(hex(k.bytes));
        // A value that no case yields, so that a write on the failure path would be noticed.
        int64_t v = 12345;
        EXPECT_EQ(asn_parse_int(&in.c, k.expected, &v), k.code) << k.bytes;
        if (k.code == ASN_OK) {
            EXPECT_EQ(v, k.value) << k.bytes;
            EXPECT_EQ(in.c.pos, in.c.end);
        } else {
            EXPECT_EQ(v, 12345) << "untouched on failure: " << k.bytes;
        }
    }
}

// Eight bytes with the top bit set would be negative. Values from 2^63 on therefore need a ninth
// byte, and that one must be 00.
TEST(BerInteger, ReadCounter64)
{
    struct Case {
        const char *bytes;
        int code;
        uint64_t value;
    } cases[] = {
        {"46 01 00", ASN_OK, 0},
        {"46 09 00 ff ff ff ff ff ff ff ff", ASN_OK, UINT64_MAX},
        {"46 08 7f ff ff ff ff ff ff ff", ASN_OK, INT64_MAX},
        {"46 09 01 00 00 00 00 00 00 00 00", ASN_EINTEGER, 0},
        {"46 08 80 00 00 00 00 00 00 00", ASN_EINTEGER, 0},
        {"46 01 ff", ASN_EINTEGER, 0},
        {"41 01 00", ASN_ETYPE, 0},
    };
    for (const auto &k : cases) {
        Input in(hex(k.bytes));
        uint64_t v = 0;
        EXPECT_EQ(asn_parse_counter64(&in.c, &v), k.code) << k.bytes;
        if (k.code == ASN_OK) {
            EXPECT_EQ(v, k.value) << k.bytes;
        }
    }
}

// Values are written with as few bytes as keep the sign: 128 becomes 00 80, because 80 alone would
// read as -128, and -129 becomes ff 7f.
TEST(BerInteger, WriteAndReadBack)
{
    struct Case {
        int tag;
        int64_t value;
        const char *bytes; /* NULL: refused with code */
        int code;
    } cases[] = {
        {2, 0, "02 01 00", 0},
        {2, -1, "02 01 ff", 0},
        {2, 127, "02 01 7f", 0},
        {2, 128, "02 02 00 80", 0},
        {2, -128, "02 01 80", 0},
        {2, -129, "02 02 ff 7f", 0},
        {2, 256, "02 02 01 00", 0},
        {2, INT32_MAX, "02 04 7f ff ff ff", 0},
        {2, INT32_MIN, "02 04 80 00 00 00", 0},
        {2, INT32_MAX + 1ll, nullptr, ASN_EINTEGER},
        {2, INT32_MIN - 1ll, nullptr, ASN_EINTEGER},
        {0x41, 0xFFFFFFFFll, "41 05 00 ff ff ff ff", 0},
        {0x42, 0x80, "42 02 00 80", 0},
        {0x43, 0, "43 01 00", 0},
        {0x41, 0x100000000ll, nullptr, ASN_EINTEGER},
        {0x42, -1, nullptr, ASN_EINTEGER},
    };
    for (const auto &k : cases) {
        int rc = -1;
        Bytes b = built([&](snm_mbuf_t *m) { return asn_build_int(m, k.tag, k.value); }, &rc);
        // A refused value must leave the link empty, not with a tag or length already in it.
        if (!k.bytes) {
            EXPECT_EQ(rc, k.code) << k.value;
            EXPECT_TRUE(b.empty());
            continue;
        }
        ASSERT_EQ(rc, ASN_OK) << k.value;
        EXPECT_EQ(b, hex(k.bytes)) << k.value;
        Input in(b);
        int64_t back = 0;
        EXPECT_EQ(asn_parse_int(&in.c, k.tag, &back), ASN_OK);
        EXPECT_EQ(back, k.value);
    }
    // The 64-bit counters have their own table, because values such as UINT64_MAX do not fit the
    // int64_t used above.
    struct C64 {
        uint64_t value;
        const char *bytes;
    } big[] = {
        {0, "46 01 00"},
        {UINT64_MAX, "46 09 00 ff ff ff ff ff ff ff ff"},
        {1ull << 63, "46 09 00 80 00 00 00 00 00 00 00"},
        {0x0102030405ull, "46 05 01 02 03 04 05"},
    };
    for (const auto &k : big) {
        int rc = -1;
        Bytes b = built([&](snm_mbuf_t *m) { return asn_build_counter64(m, k.value); }, &rc);
        EXPECT_EQ(b, hex(k.bytes));
        Input in(b);
        uint64_t back = 0;
        EXPECT_EQ(asn_parse_counter64(&in.c, &back), ASN_OK);
        EXPECT_EQ(back, k.value);
    }
}

// The first number packs two parts as 40 times the first plus the second: 2b is 43 and gives 1, 3.
// From 80 on the first part is 2, so 81 34, which is 128 + 52 = 180, gives 2, 100.
TEST(BerObjectId, Read)
{
    struct Case {
        const char *bytes;
        // Counted in sub-identifiers. The three content bytes 2b 06 01 need room for four, since
        // the first one yields two.
        int capacity;
        int code;
        Oid oid;
    } cases[] = {
        {"06 03 2b 06 01", 8, ASN_OK, {1, 3, 6, 1}},
        {"06 03 2b 06 01", 4, ASN_OK, {1, 3, 6, 1}},
        {"06 03 2b 06 01", 3, ASN_EOVERFLOW, {}}, /* one sub-identifier too many */
        {"06 05 2b ff ff ff 7f", 8, ASN_OK, {1, 3, 268435455}},
        {"06 08 2b 06 01 81 80 80 80 00", 8, ASN_OK, {1, 3, 6, 1, 268435456}},
        {"06 06 2b 8f ff ff ff 7f", 8, ASN_OK, {1, 3, 4294967295u}},
        {"06 06 2b 90 80 80 80 00", 8, ASN_ESUBID, {}},    /* 2^32 */
        {"06 07 2b 80 80 80 80 80 01", 8, ASN_ESUBID, {}}, /* six digits */
        {"06 01 00", 8, ASN_OK, {0, 0}},
        {"06 01 27", 8, ASN_OK, {0, 39}},
        {"06 01 4f", 8, ASN_OK, {1, 39}},
        {"06 01 50", 8, ASN_OK, {2, 0}},
        {"06 02 81 34", 8, ASN_OK, {2, 100}},
        {"06 05 90 80 80 80 4f", 8, ASN_OK, {2, 4294967295u}},
        {"06 05 90 80 80 80 50", 8, ASN_ESUBID, {}},
        {"06 02 2b 81", 8, ASN_ENOTOID, {}}, /* last digit asks for more */
        {"06 00", 8, ASN_ENOTOID, {}},
        {"04 01 2b", 8, ASN_ENOTOID, {}},
        {"06 04 2b 06", 8, ASN_ENODATA, {}},
        {"06 01 2b", 1, ASN_EOVERFLOW, {}},
    };
    for (const auto &k : cases) {
        Input in(hex(k.bytes));
        // Exactly as large as the capacity passed in, so that the sanitizers see a write beyond
        // it.
        std::vector<uint32_t> buf(static_cast<size_t>(k.capacity));
        int count = -1;
        EXPECT_EQ(asn_parse_objid(&in.c, buf.data(), k.capacity, &count), k.code) << k.bytes;
        if (k.code == ASN_OK) {
            EXPECT_EQ(Oid(buf.begin(), buf.begin() + count), k.oid) << k.bytes;
        }
    }
}

// The second part must stay below 40 when the first is 0 or 1: the pair 1, 40 would give 80, which
// already means 2, 0. Fewer than two parts cannot be packed at all.
TEST(BerObjectId, Write)
{
    struct Case {
        Oid oid;
        const char *bytes; /* NULL: not an object identifier */
    } cases[] = {
        {{1, 3, 6, 1}, "06 03 2b 06 01"},
        {{1, 3, 6, 1, 268435456}, "06 08 2b 06 01 81 80 80 80 00"},
        {{1, 3, 4294967295u}, "06 06 2b 8f ff ff ff 7f"},
        {{2, 100}, "06 02 81 34"},
        {{2, 4294967295u}, "06 05 90 80 80 80 4f"},
        {{0, 0}, "06 01 00"},
        {{1, 39}, "06 01 4f"},
        {{1, 40}, nullptr},
        {{3, 1}, nullptr},
        {{1}, nullptr},
        {{}, nullptr},
    };
    for (const auto &k : cases) {
        int rc = -1;
        Bytes b = built(
            [&](snm_mbuf_t *m) {
                // The empty identifier goes in as a null pointer with count 0 and must be refused
                // without being read.
                return asn_build_objid(m, k.oid.empty() ? nullptr : k.oid.data(),
                                       static_cast<int>(k.oid.size()));
            },
            &rc);
        if (!k.bytes) {
            EXPECT_EQ(rc, ASN_ENOTOID) << k.oid.size();
            continue;
        }
        EXPECT_EQ(rc, ASN_OK);
        EXPECT_EQ(b, hex(k.bytes));
    }
}

// Several string tags are accepted, and the one found is handed back through type. The constructed
// form 24 is refused even when it is empty.
TEST(BerString, ReadAndNull)
{
    struct Case {
        const char *bytes;
        int capacity;
        int code;
        int length;
    } cases[] = {
        {"04 00", 4, ASN_OK, 0},
        {"44 00", 0, ASN_OK, 0},
        {"04 03 61 62 63", 3, ASN_OK, 3},
        {"04 03 61 62 63", 2, ASN_EOVERFLOW, 0},
        {"40 04 0a 00 00 01", 4, ASN_OK, 4},
        {"24 00", 4, ASN_ETYPE, 0}, /* constructed */
        {"04 03 61 62", 4, ASN_ENODATA, 0},
    };
    for (const auto &k : cases) {
        Input in(hex(k.bytes));
        // Larger than the capacities in the table, so a refusal comes from the capacity argument
        // and not from the real size.
        uint8_t buf[8] = {};
        int len = -1, type = -1;
        EXPECT_EQ(asn_parse_string(&in.c, buf, k.capacity, &len, &type), k.code) << k.bytes;
        if (k.code == ASN_OK) {
            EXPECT_EQ(len, k.length);
        }
    }
    // A null has no content, so a length of 1 is an error of its own, separate from a wrong tag or
    // missing bytes.
    struct Null {
        const char *bytes;
        int code;
    } nulls[] = {{"05 00", ASN_OK}, {"05 01 00", ASN_ENULL}, {"02 00", ASN_ETYPE}, {"05", ASN_ENODATA}};
    for (const auto &k : nulls) {
        Input in(hex(k.bytes));
        EXPECT_EQ(asn_parse_null(&in.c), k.code) << k.bytes;
    }
}

TEST(Chains, HeadRoomJoinAndFlatten)
{
    snm_mbuf_t *m = snm_allocm(100);
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->rptr - m->data, SNM_HEADROOM);
    EXPECT_EQ(m->wptr, m->rptr);
    // 164 bytes are 32 of head room, the 100 asked for and 32 more; a link of size 0 has those
    // last 32 as well.
    EXPECT_EQ(m->edata - m->data, 164);
    EXPECT_EQ(snm_allocm(-1), nullptr);

    ASSERT_EQ(asn_build_null(m), ASN_OK);
    snm_mbuf_t *n = snm_allocm(8);
    ASSERT_EQ(asn_build_int(n, 2, 5), ASN_OK);
    // Makes one chain of both links. The result replaces m, and the single snm_freem at the end
    // releases the whole chain.
    m = snm_joinm(m, n);
    EXPECT_EQ(snm_lenm(m), 5);
    uint8_t out[5];
    // A buffer one byte too small is refused instead of being filled with a part.
    EXPECT_EQ(snm_flattenm(m, out, 4), -1);
    ASSERT_EQ(snm_flattenm(m, out, 5), 5);
    EXPECT_EQ(Bytes(out, out + 5), hex("05 00 02 01 05"));
    snm_freem(m);
}

TEST(Chains, WrapUsesHeadRoomThenANewLink)
{
    snm_mbuf_t *m = snm_allocm(0);
    ASSERT_EQ(asn_build_null(m), ASN_OK);
    /* each wrap puts two bytes in front: 16 fit into the head room */
    for (int i = 0; i < 16; i++)
        ASSERT_EQ(asn_wrap(&m, 0x30), ASN_OK);
    EXPECT_EQ(m->next, nullptr);
    // The 16 headers of two bytes have used up the 32 bytes in front, so there is no room left for
    // another.
    EXPECT_EQ(m->rptr, m->data);
    // The next header needs a link of its own in front of the old one. That is why asn_wrap takes
    // the address of m: the head of the chain changes.
    ASSERT_EQ(asn_wrap(&m, 0x30), ASN_OK);
    ASSERT_NE(m->next, nullptr);
    Bytes flat(static_cast<size_t>(snm_lenm(m)));
    // 17 headers and the null take two bytes each, which makes 36.
    ASSERT_EQ(snm_flattenm(m, flat.data(), static_cast<int>(flat.size())), 36);
    /* read back: 17 nested sequences around a null */
    Input in(flat);
    asn_cursor_t c = in.c;
    for (int i = 0; i < 17; i++) {
        int len = 0, type = 0;
        ASSERT_EQ(asn_parse_header(&c, &len, &type), ASN_OK);
        EXPECT_EQ(type, 0x30);
        // Each level holds the headers inside it and the null: the outermost has 2 * 16 + 2 = 34
        // bytes, the innermost 2.
        EXPECT_EQ(len, 2 * (16 - i) + 2);
    }
    EXPECT_EQ(asn_parse_null(&c), ASN_OK);
    snm_freem(m);
}

// Codes from 11 up and negative ones share one text, so a caller can print any code without
// checking its range.
TEST(CodecTexts, EveryCode)
{
    EXPECT_STREQ(asn_errtext(0), "no error");
    EXPECT_STREQ(asn_errtext(1), "indefinite length not supported");
    EXPECT_STREQ(asn_errtext(5), "no more data in message");
    EXPECT_STREQ(asn_errtext(9), "wrong length in packet");
    EXPECT_STREQ(asn_errtext(10), "error in packet");
    EXPECT_STREQ(asn_errtext(11), "unknown error");
    EXPECT_STREQ(asn_errtext(12), "unknown error");
    EXPECT_STREQ(asn_errtext(-1), "unknown error");
}

} // namespace
