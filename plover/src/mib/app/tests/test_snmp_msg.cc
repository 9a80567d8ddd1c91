/* SNMP messages: encoding and decoding as a round trip and against
 * hand-made bytes, every refusal with its code, the community check against
 * the security row, SNMPv3 user keys, names, dumps and the datagram
 * wrappers. */
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>

#include "mibdefaults.h"
#include "mibtest.h"
#include "snmcodec.h"
#include "snmmsg.h"
#include "snmptest.h"
#include "snmsec.h"

namespace {

using MsgPtr = std::unique_ptr<snm_msg_t, void (*)(snm_msg_t *)>;

// The deleter is snm_freemsg, so a message is released even when a failed ASSERT leaves the test
// early. The size given here becomes the message's bmax.
MsgPtr new_msg(int size = 4096)
{
    return MsgPtr(snm_newmsg(size, 0), snm_freemsg);
}

// ASSERT_NE returns from this helper only, so a failure is recorded but the calling test runs on.
// The helpers that use ASSERT must therefore stay void.
void add_num(snm_msg_t *m, const Oid &name, int type, int64_t x)
{
    // The length is that of the value type, but the pointer is to the whole int64_t. The refusals
    // of INTEGER 2^31 and GAUGE -1 depend on the upper half reaching the encoder: cut to four
    // bytes, 2^31 would look like INT32_MIN.
    int len = type == MIB_T_COUNTER64 ? 8 : type == MIB_T_NULL ? 0 : 4;
    ASSERT_NE(snm_addvar(&m->vars, name.data(), static_cast<int>(name.size()), type, &x, len),
              nullptr);
}

void add_bytes(snm_msg_t *m, const Oid &name, int type, const Bytes &b)
{
    // An empty vector may give a null data pointer together with length 0, and every_type() adds
    // such a value on purpose.
    ASSERT_NE(snm_addvar(&m->vars, name.data(), static_cast<int>(name.size()), type, b.data(),
                         static_cast<int>(b.size())),
              nullptr);
}

void add_oid(snm_msg_t *m, const Oid &name, const Oid &value)
{
    // The length of an OID value counts arcs, not bytes, and describe() reads it back the same
    // way.
    ASSERT_NE(snm_addvar(&m->vars, name.data(), static_cast<int>(name.size()), MIB_T_OID,
                         value.data(), static_cast<int>(value.size())),
              nullptr);
}

void set_community(snm_msg_t *m, const std::string &c)
{
    // One byte of the array is kept for the terminating NUL, because the round trip test compares
    // communities as C strings. Tests of overlong communities go round this helper: they set
    // communitylen directly or build the bytes by hand.
    ASSERT_LE(c.size(), sizeof(m->community) - 1);
    memcpy(m->community, c.data(), c.size());
    m->community[c.size()] = '\0';
    m->communitylen = static_cast<int>(c.size());
}

MsgPtr new_msg(int version, int pdu, const std::string &community)
{
    MsgPtr m = new_msg();
    m->version = version;
    m->pdu_type = pdu;
    set_community(m.get(), community);
    return m;
}

// Turns a variable into text so that two lists can be compared by value. The structures themselves
// hold pointers, which differ between a message and its decoded copy, and text also gives a
// readable failure.
std::string describe(const snm_var_t *v)
{
    std::string s;
    for (int i = 0; i < v->oidlen; i++)
        s += "." + std::to_string(v->oid[i]);
    s += " type " + std::to_string(v->type) + " len " + std::to_string(v->len) + ": ";
    if (v->type == MIB_T_OID) {
        // For an OID len is the number of subids; for the buffer types below it is the number of
        // bytes.
        for (int i = 0; i < v->len; i++)
            s += "." + std::to_string(v->val.subids[i]);
    } else if (snm_type_has_buffer(v->type)) {
        for (int i = 0; i < v->len; i++)
            s += std::to_string(v->val.bytes[i]) + " ";
    } else {
        // NULL ends up here as well and prints val.i, so a NULL variable has to be added with the
        // value 0 to compare equal to a decoded one.
        s += std::to_string(v->val.i);
    }
    return s;
}

// Keeps the list order, so comparing two results also checks the number and the sequence of the
// variables.
std::vector<std::string> describe_all(const snm_var_t *list)
{
    std::vector<std::string> out;
    for (; list; list = list->next)
        out.push_back(describe(list));
    return out;
}

// The encoded message starts at buf and is blen bytes long. After a refused snm_makepacket blen is
// 0 and the result is empty.
Bytes packet(const snm_msg_t *m)
{
    return Bytes(m->buf, m->buf + m->blen);
}

/* Decodes a heap copy of exactly the bytes (so overreads are seen). */
int decode(snm_msg_t *m, const Bytes &b, const snm_agent_t *agent)
{
    // One byte is allocated for an empty packet because malloc(0) may return null, and the decoder
    // should see a usable pointer with length 0. The copy below is skipped then, as data() may be
    // null.
    auto *copy = static_cast<uint8_t *>(malloc(b.empty() ? 1 : b.size()));
    if (!b.empty())
        memcpy(copy, b.data(), b.size());
    int rc = snm_decodepack(m, copy, static_cast<int>(b.size()), agent);
    // The input is gone before the caller looks at the message, so whatever the decoder keeps has
    // to be its own copy. A pointer left into the packet would show up under a memory checker.
    free(copy);
    return rc;
}

// Writes a column of a row through mbf_setval, the library's own setter, so the tests need not
// know how the row stores its strings.
void set_text(const char *column, void *row, const std::string &value)
{
    snm_var_t v{};
    v.type = MIB_T_OCTETSTRING;
    // The const is cast away only because val.bytes is a pointer to non-const. The length set next
    // leaves out the NUL.
    v.val.bytes = reinterpret_cast<uint8_t *>(const_cast<char *>(value.data()));
    v.len = static_cast<int>(value.size());
    int err = 0;
    uint32_t mask = 0;
    ASSERT_EQ(mbf_setval(leaf(column), &v, &err, &mask, row, 0, 0), 0) << column;
}

const Oid kSysDescr{1, 3, 6, 1, 2, 1, 1, 1, 0};
// The expected keys in the localisation test and in the user test are derived from these bytes, so
// changing one of them means computing those keys anew.
const uint8_t kEngine[SNM_ENGINEID_LEN] = {0x80, 0x00, 0x1f, 0x88, 0x80, 0xa1,
                                           0xb2, 0xc3, 0xd4, 0xe5, 0xf6};

/* The security row with this installation's communities. */
class Snmp : public MibTest {
protected:
    void SetUp() override
    {
        // The defaults come before insert_row(27), so that the new row is filled with them and not
        // with the factory texts that SnmpFactory checks.
        ASSERT_EQ(mib_set_installation_default("ketuAdmAdminCommunity", "siteadmin1"), 0);
        ASSERT_EQ(mib_set_installation_default("ketuAdmWriteCommunity", "sitewrite1"), 0);
        ASSERT_EQ(mib_set_installation_default("ketuAdmReadCommunity", "siteread1"), 0);
        row = insert_row(27);
        agent.secrow = row;
        memcpy(agent.engineid, kEngine, sizeof(kEngine));
    }
    void TearDown() override
    {
        // A null value withdraws the installation default. Without this the SnmpFactory tests,
        // when run later in the same process, would find these communities in place of the factory
        // ones.
        for (const char *c :
             {"ketuAdmAdminCommunity", "ketuAdmWriteCommunity", "ketuAdmReadCommunity"})
            mib_set_installation_default(c, nullptr);
        MibTest::TearDown();
    }
    void *row = nullptr;
    snm_agent_t agent{};
};

/* A GetResponse carrying a value of every type the codec knows. */
MsgPtr every_type()
{
    MsgPtr m = new_msg(SNM_VERSION_2C, SNM_PDU_RESPONSE, "siteread1");
    // A negative request id shows that the field travels as a signed integer.
    m->reqid = -5;
    add_num(m.get(), {1, 3, 6, 1, 4, 1, 272, 1}, MIB_T_INTEGER, -2);
    add_num(m.get(), {1, 3, 6, 1, 4, 1, 272, 2}, MIB_T_INTEGER, INT32_MIN);
    add_bytes(m.get(), {1, 3, 6, 1, 4, 1, 272, 3}, MIB_T_OCTETSTRING, text("plover"));
    add_bytes(m.get(), {1, 3, 6, 1, 4, 1, 272, 4}, MIB_T_OCTETSTRING, {});
    add_num(m.get(), {1, 3, 6, 1, 4, 1, 272, 5}, MIB_T_NULL, 0);
    add_oid(m.get(), {1, 3, 6, 1, 4, 1, 272, 6}, {1, 3, 6, 1, 4, 1, 272, 4});
    // The arcs sit at the edges of the base-128 form. The first two are packed as 2*40+999 = 1079,
    // which already needs two bytes; 268435457 is 2^28+1 and so needs a fifth group of seven bits;
    // 4294967295 is the largest arc.
    add_oid(m.get(), {1, 3, 6, 1, 4, 1, 272, 7}, {2, 999, 268435457u, 4294967295u});
    add_bytes(m.get(), {1, 3, 6, 1, 4, 1, 272, 8}, MIB_T_IPADDRESS, {10, 0, 0, 1});
    // The largest 32-bit counter needs five content bytes in BER, since without a leading zero
    // byte its top bit would make it negative.
    add_num(m.get(), {1, 3, 6, 1, 4, 1, 272, 9}, MIB_T_COUNTER, 0xFFFFFFFFll);
    add_num(m.get(), {1, 3, 6, 1, 4, 1, 272, 10}, MIB_T_GAUGE, 7);
    add_num(m.get(), {1, 3, 6, 1, 4, 1, 272, 11}, MIB_T_TIMETICKS, 123456);
    add_bytes(m.get(), {1, 3, 6, 1, 4, 1, 272, 12}, MIB_T_OPAQUE, {0x9f, 0x78, 0x04});
    add_num(m.get(), {1, 3, 6, 1, 4, 1, 272, 13}, MIB_T_COUNTER64, -1); /* all 64 bits */
    // The value of 300 bytes has a length of 0x012c, written as 82 01 2c, and each sequence around
    // it is longer still. The last arc of the name is again the largest possible.
    add_bytes(m.get(), {1, 3, 6, 1, 4, 1, 272, 4294967295u}, MIB_T_OCTETSTRING,
              Bytes(300, 'x')); /* long-form lengths all the way out */
    return m;
}

TEST_F(Snmp, KnownEncodingOfAGetRequest)
{
    // Compares the encoder with fixed bytes, because a round trip alone would not notice a mistake
    // that encoder and decoder share.
    MsgPtr m = new_msg(SNM_VERSION_1, SNM_PDU_GET, "tervox");
    m->reqid = 0x1234;
    add_num(m.get(), kSysDescr, MIB_T_NULL, 0);
    ASSERT_EQ(snm_makepacket(m.get()), 0);
    // The lengths nest: 0x27 = 39 bytes follow the first two, made up of 3 for the version, 8 for
    // the community and 28 for the PDU with its header. The request id 0x1234 takes two content
    // bytes, the shortest form that holds it.
    EXPECT_EQ(packet(m.get()), hex("30 27 02 01 00 04 06 74 65 72 76 6f 78"
                                   " a0 1a 02 02 12 34 02 01 00 02 01 00"
                                   " 30 0e 30 0c 06 08 2b 06 01 02 01 01 01 00 05 00"));
    /* and the hand-made form of it decodes to the same */
    MsgPtr d = new_msg();
    // The community differs from the one encoded above because the agent's row accepts siteread1
    // but not tervox, and the decoder returns 0 only for an accepted community.
    EXPECT_EQ(decode(d.get(), ber_message(0, "siteread1", ber_request(0, ber_var(kSysDescr, hex("05 00")))),
                     &agent),
              0);
    EXPECT_EQ(describe_all(d->vars), describe_all(m->vars));
    // The request id written by ber_request is 7, so only the variables are compared with the
    // first message.
    EXPECT_EQ(d->reqid, 7);
}

TEST_F(Snmp, RoundTripOfEveryPduShape)
{
    // Each case is a function so that its message is built inside the loop, after SCOPED_TRACE. A
    // failed ASSERT in one of the helpers is then reported with the name of the case.
    struct Case {
        const char *what;
        std::function<MsgPtr()> make;
    } cases[] = {
        {"every value type", every_type},
        {"version-1 get",
         [] {
             MsgPtr m = new_msg(SNM_VERSION_1, SNM_PDU_GETNEXT, "sitewrite1");
             m->reqid = INT32_MAX;
             add_num(m.get(), kSysDescr, MIB_T_NULL, 0);
             add_num(m.get(), {1, 3, 6, 1, 2, 1, 1, 3, 0}, MIB_T_NULL, 0);
             return m;
         }},
        {"version-1 trap",
         [] {
             // The version stays at the 0 that snm_newmsg leaves, which is SNMPv1, the version
             // this form of trap belongs to.
             MsgPtr m = new_msg();
             m->pdu_type = SNM_PDU_TRAP;
             static uint32_t enterprise[] = {1, 3, 6, 1, 4, 1, 272, 4};
             // The message takes over the enterprise array, so it gets a malloc copy and not the
             // static array itself. enterpriselen counts arcs and has to match it.
             m->enterprise = static_cast<uint32_t *>(malloc(sizeof(enterprise)));
             memcpy(m->enterprise, enterprise, sizeof(enterprise));
             m->enterpriselen = 8;
             memcpy(m->agentaddr, "\x0a\x01\x02\x03", 4);
             m->generic = 6;
             m->specific = 17;
             // The largest unsigned timestamp would come back negative or be refused if it were
             // handled as a signed integer.
             m->timestamp = 0xFFFFFFFFu;
             set_community(m.get(), "siteadmin1");
             add_bytes(m.get(), kSysDescr, MIB_T_OCTETSTRING, text("trap"));
             return m;
         }},
        {"getbulk without variables",
         [] {
             MsgPtr m = new_msg(SNM_VERSION_2C, SNM_PDU_GETBULK, "siteread1");
             // In a GetBulk request the places of error status and error index carry non-repeaters
             // and max-repetitions, so this asks for 10 repetitions with the ordinary fields.
             m->errindex = 10;
             return m;
         }},
        {"error response",
         [] {
             MsgPtr m = new_msg(SNM_VERSION_2C, SNM_PDU_RESPONSE, "siteread1");
             m->errstatus = 17;
             m->errindex = 1;
             add_num(m.get(), kSysDescr, MIB_T_NULL, 0);
             return m;
         }},
    };
    for (auto &k : cases) {
        SCOPED_TRACE(k.what);
        MsgPtr m = k.make();
        ASSERT_EQ(snm_makepacket(m.get()), 0);
        MsgPtr d = new_msg();
        // The result is 0 only if the community is one of the three in the agent's row, so a new
        // case has to use one of those. Any other community decodes but returns -1.
        ASSERT_EQ(decode(d.get(), packet(m.get()), &agent), 0);
        EXPECT_EQ(d->version, m->version);
        EXPECT_EQ(d->pdu_type, m->pdu_type);
        EXPECT_EQ(std::string(d->community), std::string(m->community));
        EXPECT_EQ(describe_all(d->vars), describe_all(m->vars));
        // A trap has its own header fields in place of request id, error status and error index,
        // so each kind is compared by the fields it carries.
        if (m->pdu_type == SNM_PDU_TRAP) {
            // The arcs are copied into Oid values because the two messages hold separate arrays;
            // comparing the pointers would always fail.
            EXPECT_EQ(Oid(d->enterprise, d->enterprise + d->enterpriselen),
                      Oid(m->enterprise, m->enterprise + m->enterpriselen));
            EXPECT_EQ(memcmp(d->agentaddr, m->agentaddr, 4), 0);
            EXPECT_EQ(d->generic, m->generic);
            EXPECT_EQ(d->specific, m->specific);
            EXPECT_EQ(d->timestamp, m->timestamp);
        } else {
            EXPECT_EQ(d->reqid, m->reqid);
            EXPECT_EQ(d->errstatus, m->errstatus);
            EXPECT_EQ(d->errindex, m->errindex);
        }
    }
}

TEST_F(Snmp, IPv4AddressColumnsTravelAsIpAddress)
{
    // MIB_T_IPV4ADDRESS is a type of the library with no tag of its own on the wire. It is sent as
    // an IpAddress, and the receiver gets MIB_T_IPADDRESS back.
    MsgPtr m = new_msg(SNM_VERSION_2C, SNM_PDU_GET, "siteread1");
    add_bytes(m.get(), kSysDescr, MIB_T_IPV4ADDRESS, {192, 168, 1, 1});
    ASSERT_EQ(snm_makepacket(m.get()), 0);
    Bytes b = packet(m.get());
    // The value of the only variable ends the message, so the last six bytes are its tag 0x40, the
    // length 4 and the address.
    EXPECT_EQ(Bytes(b.end() - 6, b.end()), hex("40 04 c0 a8 01 01"));
    MsgPtr d = new_msg();
    ASSERT_EQ(decode(d.get(), b, &agent), 0);
    EXPECT_EQ(d->vars->type, MIB_T_IPADDRESS);
}

TEST_F(Snmp, EncoderRefusals)
{
    // Each case changes one thing in a message that would otherwise encode, so the code returned
    // can only come from that change. Several cases add a second, bad variable behind the good
    // one.
    struct Case {
        const char *what;
        std::function<void(snm_msg_t *)> spoil;
        int code;
    } cases[] = {
        {"version 3", [](snm_msg_t *m) { m->version = SNM_VERSION_3; }, ASN_EINDEFINITE},
        {"version 2", [](snm_msg_t *m) { m->version = 2; }, ASN_EINDEFINITE},
        {"pdu type 9", [](snm_msg_t *m) { m->pdu_type = 9; }, ASN_ETYPE},
        {"pdu type -1", [](snm_msg_t *m) { m->pdu_type = -1; }, ASN_ETYPE},
        {"bit string value", [](snm_msg_t *m) { add_bytes(m, kSysDescr, MIB_T_BITSTRING, {1}); },
         ASN_ETYPE},
        {"display type", [](snm_msg_t *m) { add_num(m, kSysDescr, MIB_T_DATE, 1); }, ASN_ETYPE},
        {"one-arc name", [](snm_msg_t *m) { add_num(m, {1}, MIB_T_NULL, 0); }, ASN_ENOTOID},
        {"name of 129 arcs", [](snm_msg_t *m) { add_num(m, Oid(129, 1), MIB_T_NULL, 0); },
         ASN_EOVERFLOW},
        {"3-byte address",
         [](snm_msg_t *m) { add_bytes(m, kSysDescr, MIB_T_IPADDRESS, {1, 2, 3}); }, ASN_EWRONGLEN},
        {"integer 2^31", [](snm_msg_t *m) { add_num(m, kSysDescr, MIB_T_INTEGER, 1ll << 31); },
         ASN_EINTEGER},
        {"gauge -1", [](snm_msg_t *m) { add_num(m, kSysDescr, MIB_T_GAUGE, -1); }, ASN_EINTEGER},
        {"community of 68", [](snm_msg_t *m) { m->communitylen = 68; }, ASN_EOVERFLOW},
        {"trap of one-arc enterprise",
         [](snm_msg_t *m) {
             m->pdu_type = SNM_PDU_TRAP;
             // The array holds a single arc, and an OID needs at least two because the first two
             // are packed together.
             m->enterprise = static_cast<uint32_t *>(calloc(1, sizeof(uint32_t)));
             m->enterpriselen = 1;
         },
         ASN_ENOTOID},
    };
    for (auto &k : cases) {
        MsgPtr m = new_msg();
        m->version = SNM_VERSION_2C;
        add_num(m.get(), kSysDescr, MIB_T_NULL, 0);
        k.spoil(m.get());
        EXPECT_EQ(snm_makepacket(m.get()), k.code) << k.what;
        // A refusal leaves blen at 0, so a caller that goes on regardless has no half-built packet
        // to send.
        EXPECT_EQ(m->blen, 0) << k.what;
    }
    /* and the limits themselves pass */
    MsgPtr m = new_msg();
    // These are the last accepted values, one below the refused community of 68, the name of 129
    // arcs and the integer 2^31.
    m->communitylen = 67;
    add_num(m.get(), Oid(128, 1), MIB_T_INTEGER, INT32_MAX);
    EXPECT_EQ(snm_makepacket(m.get()), 0);
}

TEST_F(Snmp, EncoderNeedsRoomBelowTheBufferSize)
{
    // The first encoding only measures the message. The same message is then tried with a buffer
    // of exactly n bytes and one of n+1: the encoder wants blen to stay below bmax, so n is
    // refused with ASN_ENODATA and n+1 passes.
    MsgPtr probe = every_type();
    ASSERT_EQ(snm_makepacket(probe.get()), 0);
    int n = probe->blen;
    for (int size : {n, n + 1}) {
        MsgPtr m = every_type();
        MsgPtr sized = new_msg(size);
        // Buffer and size are swapped together, so each message keeps a bmax that fits its own
        // buffer and still has exactly one buffer to free.
        std::swap(m->buf, sized->buf);
        std::swap(m->bmax, sized->bmax);
        EXPECT_EQ(snm_makepacket(m.get()), size == n ? ASN_ENODATA : 0) << size;
        EXPECT_EQ(m->blen, size == n ? 0 : n);
    }
}

TEST_F(Snmp, DecoderRefusals)
{
    const Bytes get = ber_request(0, ber_var(kSysDescr, hex("05 00")));
    // Wraps a single encoded variable in an otherwise valid SNMPv2c request, so a refusal is due
    // to the variable.
    auto with_var = [](const Bytes &var) { return ber_message(1, "siteread1", ber_request(0, var)); };
    // Builds a version 1 trap with PDU tag 0xA4. Only enterprise and agent address vary; the
    // generic and specific numbers, the time stamp and an empty variable list follow in their
    // fixed order.
    auto trap = [](const Bytes &enterprise, const Bytes &addr) {
        return ber_message(0, "siteread1",
                           tlv(0xA4, enterprise + addr + ber_int(2, 6) + ber_int(2, 1) +
                                         ber_int(0x43, 9) + tlv(0x30, {})));
    };
    // 129 arcs are one more than a variable's name may have; the name of 128 below is the longest
    // accepted. A trap's enterprise has its own, larger limit of 2048.
    Bytes long_name_var = ber_var(Oid(129, 1), hex("05 00"));
    Bytes max_name_var = ber_var(Oid(128, 1), hex("05 00"));
    // Many refusals stand beside an accepted neighbour, such as addresses of 3, 4 and 5 bytes, to
    // pin the exact limit. In the OID of 2^32 the group 0x90 carries 16, and 16 * 2^28 = 2^32, one
    // above the largest arc. Extra bytes inside any sequence are refused, but bytes behind the
    // whole message are ignored.
    struct Case {
        const char *what;
        Bytes msg;
        // A positive code means malformed, 0 means decoded and accepted, and -1 means well formed
        // but with a community the agent does not accept. The community of 67 characters gives -1:
        // its length passes, its text does not.
        int code;
    } cases[] = {
        {"not a sequence", hex("02 01 00"), ASN_EPACKET},
        {"outer length past the data", hex("30 05 02 01 00"), ASN_EWRONGLEN},
        {"indefinite outer length", hex("30 80 02 01 00 00 00"), ASN_EINDEFINITE},
        {"version 3", ber_message(3, "x", get), ASN_EINDEFINITE},
        {"version 2", ber_message(2, "x", get), ASN_EINDEFINITE},
        {"version -1", tlv(0x30, hex("02 01 ff")), ASN_EPACKET},
        {"version too wide", tlv(0x30, hex("02 05 01 00 00 00 00")), ASN_EINTEGER},
        {"community of 68", ber_message(1, std::string(68, 'c'), get), ASN_EOVERFLOW},
        {"community of 67", ber_message(1, std::string(67, 'c'), get), -1},
        {"community as address", tlv(0x30, ber_int(2, 1) + tlv(0x40, text("abcd")) + get), ASN_ETYPE},
        {"no pdu", tlv(0x30, ber_int(2, 1) + tlv(0x04, text("siteread1"))), ASN_ENODATA},
        {"pdu tag 0x30", ber_message(1, "siteread1", tlv(0x30, {})), ASN_ETYPE},
        {"pdu type 9", ber_message(1, "siteread1", tlv(0xA9, {})), ASN_ETYPE},
        {"pdu type 8", ber_message(1, "siteread1", ber_request(8, {})), 0},
        {"pdu tag 0xE0", ber_message(1, "siteread1", tlv(0xE0, {})), ASN_ETYPE},
        {"request id missing", ber_message(1, "siteread1", tlv(0xA0, {})), ASN_ENODATA},
        {"variable list not a sequence",
         ber_message(1, "siteread1",
                     tlv(0xA0, ber_int(2, 1) + ber_int(2, 0) + ber_int(2, 0) + tlv(0x31, {}))),
         ASN_ETYPE},
        {"byte left in a variable", with_var(tlv(0x30, ber_oid(kSysDescr) + hex("05 00 00"))),
         ASN_EWRONGLEN},
        {"value missing", with_var(tlv(0x30, ber_oid(kSysDescr))), ASN_ENODATA},
        {"name not an oid", with_var(tlv(0x30, hex("04 01 2b 05 00"))), ASN_ENOTOID},
        {"name of 129 arcs", with_var(long_name_var), ASN_EOVERFLOW},
        {"variable longer than its list",
         ber_message(1, "siteread1",
                     tlv(0xA0, ber_int(2, 1) + ber_int(2, 0) + ber_int(2, 0) +
                                   tlv(0x30, hex("30 20") + ber_oid(kSysDescr) + hex("05 00")))),
         ASN_ENODATA},
        {"noSuchObject", with_var(ber_var(kSysDescr, hex("80 00"))), ASN_ETYPE},
        {"boolean", with_var(ber_var(kSysDescr, hex("01 01 ff"))), ASN_ETYPE},
        {"3-byte address", with_var(ber_var(kSysDescr, hex("40 03 01 02 03"))), ASN_EWRONGLEN},
        {"4-byte address", with_var(ber_var(kSysDescr, hex("40 04 01 02 03 04"))), 0},
        {"5-byte address", with_var(ber_var(kSysDescr, hex("40 05 01 02 03 04 05"))),
         ASN_EWRONGLEN},
        {"counter of 2^32", with_var(ber_var(kSysDescr, hex("41 05 01 00 00 00 00"))),
         ASN_EINTEGER},
        {"malformed null", with_var(ber_var(kSysDescr, hex("05 01 00"))), ASN_ENULL},
        {"value oid of 2^32", with_var(ber_var(kSysDescr, hex("06 06 2b 90 80 80 80 00"))),
         ASN_ESUBID},
        {"byte after the variable list",
         ber_message(1, "siteread1",
                     tlv(0xA0, ber_int(2, 1) + ber_int(2, 0) + ber_int(2, 0) + tlv(0x30, {}) +
                                   hex("00"))),
         ASN_EWRONGLEN},
        {"byte after the pdu", tlv(0x30, ber_int(2, 1) + tlv(4, text("siteread1")) + get + hex("00")),
         ASN_EWRONGLEN},
        {"trap agent of 3 bytes", trap(ber_oid({1, 3, 6}), hex("40 03 01 02 03")), ASN_EWRONGLEN},
        {"trap agent as integer", trap(ber_oid({1, 3, 6}), hex("02 04 01 02 03 04")), ASN_ETYPE},
        {"trap enterprise of 2049 arcs", trap(ber_oid(Oid(2049, 1)), hex("40 04 01 02 03 04")),
         ASN_EOVERFLOW},
        {"trap enterprise of 2048 arcs", trap(ber_oid(Oid(2048, 1)), hex("40 04 01 02 03 04")), 0},
        {"name of 128 arcs", with_var(max_name_var), 0},
        {"bytes after the message", ber_message(1, "siteread1", get) + hex("00 00"), 0},
        {"empty datagram", {}, ASN_ENODATA},
    };
    for (auto &k : cases) {
        MsgPtr m = new_msg();
        add_num(m.get(), kSysDescr, MIB_T_NULL, 0); /* what an earlier decode left */
        int rc = decode(m.get(), k.msg, &agent);
        EXPECT_EQ(rc, k.code) << k.what;
        // The variables are checked only for malformed input. With 0 they are the result, and with
        // -1 they are kept on purpose, as CommunityCheck shows.
        if (rc > 0) {
            EXPECT_EQ(m->vars, nullptr) << k.what << ": nothing kept of a malformed message";
        }
    }
}

TEST_F(Snmp, VersionThreeIsNotDecodedAndSaysSo)
{
    MsgPtr m = new_msg();
    // A state left from earlier use. The decoder has to reset it even when it refuses the message,
    // or a reused message would keep access it was granted before.
    m->auth_state = 4;
    EXPECT_EQ(decode(m.get(), ber_message(3, "siteadmin1", hex("30 00")), &agent), ASN_EINDEFINITE);
    // The version is stored before the refusal, so the caller can tell an SNMPv3 message from
    // other undecodable input.
    EXPECT_EQ(m->version, 3);
    EXPECT_EQ(m->auth_state, SNM_AUTH_NONE);
}

TEST_F(Snmp, EveryDamagedByteIsRefusedOrDecodedWithinTheMessage)
{
    MsgPtr m = every_type();
    ASSERT_EQ(snm_makepacket(m.get()), 0);
    const Bytes good = packet(m.get());
    // One message serves all the decodes below, so the test also covers clearing the variables of
    // the previous decode each time.
    MsgPtr d = new_msg();
    // Every shortened packet, the empty one included, has to give a positive code, because the
    // outer length promises more bytes than are there.
    for (size_t cut = 0; cut < good.size(); cut++)
        EXPECT_GT(decode(d.get(), Bytes(good.begin(), good.begin() + cut), &agent), 0) << cut;
    for (size_t i = 0; i < good.size(); i++) {
        // The values are chosen for length bytes: 0x7f is the longest short form, 0x80 the
        // indefinite form, and 0x84 announces four further length bytes. 0x00 and 0xff are the
        // extremes.
        for (uint8_t x : {0x00, 0x7f, 0x80, 0x84, 0xff}) {
            Bytes bad = good;
            bad[i] = x;
            int rc = decode(d.get(), bad, &agent);
            // A changed byte may fall inside a value and leave a valid message, so only the range
            // of the result can be checked. Reads past the end are caught by the exact heap copy
            // in decode(), given a memory checker.
            EXPECT_TRUE(rc >= -1 && rc <= ASN_EUNKNOWN) << i;
        }
    }
}

TEST_F(Snmp, CommunityCheck)
{
    // A suffix +i or -i is taken off before the comparison and sets index_adjust to 1 or -1. Any
    // other ending stays part of the community and makes it fail. A bare "+i" is still recognised,
    // so adjust is 1 there although the empty rest is refused.
    struct Case {
        const char *community;
        int rc;
        int auth;
        int adjust;
    } cases[] = {
        {"siteadmin1", 0, SNM_AUTH_ADMIN, 0},
        {"sitewrite1", 0, SNM_AUTH_WRITE, 0},
        {"siteread1", 0, SNM_AUTH_READ, 0},
        {"siteread1+i", 0, SNM_AUTH_READ, 1},
        {"siteadmin1-i", 0, SNM_AUTH_ADMIN, -1},
        {"siteread1*i", -1, SNM_AUTH_FAILED, 0},
        {"siteread1+", -1, SNM_AUTH_FAILED, 0},
        {"siteread", -1, SNM_AUTH_FAILED, 0},   /* one short */
        {"siteread1x", -1, SNM_AUTH_FAILED, 0}, /* one long */
        {"SITEREAD1", -1, SNM_AUTH_FAILED, 0},
        {"plomet", -1, SNM_AUTH_FAILED, 0}, /* factory texts replaced */
        {"tervox", -1, SNM_AUTH_FAILED, 0},
        {"", -1, SNM_AUTH_FAILED, 0},
        {"+i", -1, SNM_AUTH_FAILED, 1},
    };
    for (const auto &k : cases) {
        MsgPtr m = new_msg(SNM_VERSION_2C, SNM_PDU_GET, k.community);
        add_num(m.get(), kSysDescr, MIB_T_NULL, 0);
        // The community goes through the encoder and back, so the check runs on what the decoder
        // extracted, with the length it found.
        ASSERT_EQ(snm_makepacket(m.get()), 0);
        MsgPtr d = new_msg();
        EXPECT_EQ(decode(d.get(), packet(m.get()), &agent), k.rc) << k.community;
        EXPECT_EQ(d->auth_state, k.auth) << k.community;
        EXPECT_EQ(d->index_adjust, k.adjust) << k.community;
        if (k.rc == -1) {
            EXPECT_NE(d->vars, nullptr) << "kept for diagnosis";
        }
    }
}

TEST_F(Snmp, NoBuiltInCommunityOpensTheInterfaceTable)
{
    /* the one-variable get of ifIndex with the old fixed text */
    MsgPtr m = new_msg();
    // This text is the factory admin community, as SnmpFactory shows, but the row here was filled
    // with the installation's own. The request is well formed, so it returns -1 and not a decoding
    // error.
    EXPECT_EQ(decode(m.get(),
                     ber_message(0, "plomet",
                                 ber_request(0, ber_var({1, 3, 6, 1, 2, 1, 2, 2, 1, 1}, hex("05 00")))),
                     &agent),
              -1);
    EXPECT_EQ(m->auth_state, SNM_AUTH_FAILED);
}

TEST_F(Snmp, CommunitiesAreTheRowsCurrentValues)
{
    // Calls the check directly, without encoding a packet, and reports the access it leaves in
    // auth_state.
    auto check = [&](const char *community) {
        MsgPtr m = new_msg();
        set_community(m.get(), community);
        snm_checkcommunity(m.get(), row);
        return m->auth_state;
    };
    // The row is changed after it was set up, and the very next check has to follow it: the new
    // text is accepted and the old one refused at once.
    set_text("ketuAdmAdminCommunity", row, "changed12");
    EXPECT_EQ(check("changed12"), SNM_AUTH_ADMIN);
    EXPECT_EQ(check("siteadmin1"), SNM_AUTH_FAILED);
    /* an empty configured community admits nobody, not even the empty one */
    set_text("ketuAdmReadCommunity", row, "");
    // A plain comparison would find the empty community equal to the empty column, so this case
    // needs its own refusal.
    EXPECT_EQ(check(""), SNM_AUTH_FAILED);
    /* without a security row, or with another table's row, nothing matches */
    MsgPtr m = new_msg();
    set_community(m.get(), "changed12");
    // changed12 is the valid admin community by now, so only the missing row can be the cause of
    // the refusal.
    EXPECT_EQ(snm_checkcommunity(m.get(), nullptr), -1);
    void *other = insert_row(24);
    EXPECT_EQ(snm_checkcommunity(m.get(), other), -1);
    // An agent without a security row and no agent at all both end in -1: the message is still
    // decoded, but there is nothing to match its community against.
    snm_agent_t none{};
    EXPECT_EQ(decode(m.get(), ber_message(1, "changed12", ber_request(0, {})), &none), -1);
    EXPECT_EQ(decode(m.get(), ber_message(1, "changed12", ber_request(0, {})), nullptr), -1);
}

/* The security row as the dictionary's factory texts fill it. */
class SnmpFactory : public MibTest {};

TEST_F(SnmpFactory, CommunitiesWithoutAnInstallationsOwn)
{
    void *factory = insert_row(27);
    struct Case {
        const char *community;
        int auth;
    } cases[] = {{"plomet", SNM_AUTH_ADMIN}, {"tervox", SNM_AUTH_WRITE}, {"plome", SNM_AUTH_FAILED}};
    // plome is plomet without its last letter, so it would pass if only the characters present
    // were compared.
    for (const auto &k : cases) {
        MsgPtr m = new_msg();
        set_community(m.get(), k.community);
        snm_checkcommunity(m.get(), factory);
        EXPECT_EQ(m->auth_state, k.auth) << k.community;
    }
}

TEST(SnmpKeys, Localisation)
{
    /* the published test vector (password "maplesyrup", 12-byte engine id) */
    const Bytes rfc_engine = hex("00 00 00 00 00 00 00 00 00 00 00 02");
    const Bytes pw = text("maplesyrup");
    uint8_t key[SNM_USM_KEYLEN] = {};
    // The key depends on the engine id as well as on the password: the same ten characters give a
    // different key for the agent's engine id below.
    ASSERT_EQ(snm_usm_localizekey(pw.data(), 10, rfc_engine.data(), 12, key), 0);
    EXPECT_EQ(Bytes(key, key + 16), hex("52 6f 5e ed 9f cc e2 6f 89 64 c2 93 07 87 d8 2b"));
    /* the agent's 11-byte engine id */
    ASSERT_EQ(snm_usm_localizekey(pw.data(), 10, kEngine, SNM_ENGINEID_LEN, key), 0);
    EXPECT_EQ(Bytes(key, key + 16), hex("1f 51 a7 be 0d fa 54 56 89 06 26 95 88 b3 27 68"));

    struct Case {
        // The cases bracket the accepted lengths: passwords from 8 characters, engine ids from 5
        // to 32 bytes. pwlen must not exceed 10, the size of pw, as the function is told to read
        // that many bytes.
        int pwlen;
        int engine;
        int rc;
    } cases[] = {
        {8, 11, 0}, {7, 11, -1}, {0, 11, -1}, {10, 5, 0}, {10, 4, -1}, {10, 32, 0}, {10, 33, -1},
    };
    // As long as the largest engine length in the table, so even the refused 33 stays within the
    // array.
    const Bytes long_engine(33, 1);
    for (const auto &k : cases) {
        // The marker in the first byte shows whether a refused call wrote to the output.
        uint8_t out[SNM_USM_KEYLEN] = {0xAA};
        int rc = snm_usm_localizekey(pw.data(), k.pwlen, long_engine.data(), k.engine, out);
        EXPECT_EQ(rc, k.rc) << k.pwlen << "/" << k.engine;
        if (rc != 0) {
            EXPECT_EQ(out[0], 0xAA) << "untouched";
        }
    }
    EXPECT_EQ(snm_usm_localizekey(nullptr, 10, kEngine, 11, key), -1);
}

TEST_F(Snmp, UsersMatchExactlyAndNeedLongPasswords)
{
    // With this password and the fixture's engine id the admin key has to equal the one in the
    // localisation test. The write user keeps sitewrite1 from SetUp, which is long enough.
    set_text("ketuAdmAdminCommunity", row, "maplesyrup");
    set_text("ketuAdmReadCommunity", row, "seven77"); /* one short of eight */
    // The head of the caller's user list. snm_usm_getuser adds the users it derives keys for, so
    // it starts empty and is given back with snm_usm_freeusers.
    snm_usmuser_t *users = nullptr;
    struct Case {
        std::string name;
        int access; /* 0: none */
        int privacy;
    } cases[] = {
        {"admin", SNM_AUTH_ADMIN, 1},
        {"write", SNM_AUTH_WRITE, 0},
        {"read", 0, 0},
        {"adm", 0, 0},
        {"", 0, 0},
        {"admin2", 0, 0},
        {"Admin", 0, 0},
        {std::string("admin\0", 6), 0, 0},
        {"rea", 0, 0},
        {"admin" + std::string(40, 'x'), 0, 0},
    };
    for (const auto &k : cases) {
        // The name is passed with its length, so a name with an embedded NUL is compared in full:
        // "admin" followed by a zero byte has six characters and does not match.
        snm_usmuser_t *u = snm_usm_getuser(&users, k.name.data(), static_cast<int>(k.name.size()),
                                           &agent);
        if (!k.access) {
            EXPECT_EQ(u, nullptr) << k.name;
            continue;
        }
        ASSERT_NE(u, nullptr) << k.name;
        EXPECT_EQ(std::string(u->name, u->namelen), k.name);
        EXPECT_EQ(u->access, k.access);
        EXPECT_EQ(u->privacy, k.privacy);
    }
    // A second lookup of a user that is already in the list; the count below shows that it added
    // no entry.
    snm_usmuser_t *admin = snm_usm_getuser(&users, "admin", 5, &agent);
    ASSERT_NE(admin, nullptr);
    const Bytes key = hex("1f 51 a7 be 0d fa 54 56 89 06 26 95 88 b3 27 68");
    EXPECT_EQ(Bytes(admin->authkey, admin->authkey + 16), key);
    // Both keys come from the one community text, so the privacy key equals the authentication
    // key.
    EXPECT_EQ(Bytes(admin->privkey, admin->privkey + 16), key);
    // The pads are the two 64-byte blocks of HMAC, prepared once per user. The first 16 bytes are
    // the key XORed with 0x36 or 0x5c, here 0x1f ^ 0x36 = 0x29, and the rest is the bare constant
    // because the key is padded with zeros.
    EXPECT_EQ(admin->ipad[0], 0x1f ^ 0x36);
    EXPECT_EQ(admin->opad[15], 0x68 ^ 0x5c);
    EXPECT_EQ(admin->ipad[16], 0x36);
    EXPECT_EQ(admin->opad[63], 0x5c);

    auto count = [&] {
        int n = 0;
        for (snm_usmuser_t *u = users; u; u = u->next)
            n++;
        return n;
    };
    EXPECT_EQ(count(), 2); /* admin and write, found again rather than added */
    set_text("ketuAdmAdminCommunity", row, "another-pass");
    // A changed password updates the entry in place: the pointer stays the same while the key
    // behind it is new.
    EXPECT_EQ(snm_usm_getuser(&users, "admin", 5, &agent), admin);
    EXPECT_NE(Bytes(admin->authkey, admin->authkey + 16), key);
    set_text("ketuAdmAdminCommunity", row, "short");
    // From here on admin must not be used, since its entry has left the list.
    EXPECT_EQ(snm_usm_getuser(&users, "admin", 5, &agent), nullptr);
    EXPECT_EQ(count(), 1) << "the entry of a password that no longer qualifies is dropped";
    snm_usm_freeusers(&users);
    EXPECT_EQ(users, nullptr);
}

TEST_F(SnmpFactory, PasswordsGiveNoUsers)
{
    /* six-letter factory texts are too short to derive a key from */
    void *factory = insert_row(27);
    // The engine id plays no part here, as the passwords are refused for their length before a key
    // could be made.
    snm_agent_t a{};
    a.secrow = factory;
    snm_usmuser_t *users = nullptr;
    for (const char *name : {"admin", "write", "read"})
        EXPECT_EQ(snm_usm_getuser(&users, name, static_cast<int>(strlen(name)), &a), nullptr);
    // A refused user leaves nothing behind in the list, so there is nothing to free.
    EXPECT_EQ(users, nullptr);
}

TEST(SnmpNames, PduAndErrorNames)
{
    // One number per row is looked up both as PDU type and as error status. The names of PDU types
    // end at 8 and those of errors at 18; -1, 9 and 19 check the values just outside.
    struct Case {
        int n;
        const char *pdu;
        const char *err;
    } cases[] = {
        {-1, "unknownPDU", "unknownErr"},
        {0, "GetRequest", "noError"},
        {2, "GetResponse", "noSuchName"},
        {4, "Trap", "readOnly"},
        {7, "Trap2", "wrongType"},
        {8, "Report", "wrongLen"},
        {9, "unknownPDU", "wrongEncoding"},
        {17, "unknownPDU", "notWritable "},
        {18, "unknownPDU", "inconsistentName"},
        {19, "unknownPDU", "unknownErr"},
    };
    for (const auto &k : cases) {
        EXPECT_STREQ(snm_pduname(k.n), k.pdu) << k.n;
        EXPECT_STREQ(snm_errname(k.n), k.err) << k.n;
    }
}

// Returns what f prints to standard output. Calls must not be nested, as googletest allows one
// capture of a stream at a time.
std::string captured(const std::function<void()> &f)
{
    testing::internal::CaptureStdout();
    f();
    // The library's output may still sit in the stdio buffer, so it is flushed before the capture
    // is read.
    fflush(stdout);
    return testing::internal::GetCapturedStdout();
}

TEST_F(Snmp, MessageDump)
{
    // The small buffer appears as bmax 64 in the expected text, and the 61-byte packet just fits.
    MsgPtr m = new_msg(64);
    m->version = SNM_VERSION_2C;
    m->pdu_type = SNM_PDU_RESPONSE;
    m->state = SNM_STATE_SEND;
    m->reqid = 42;
    m->errstatus = 5;
    // The error index counts from 1, so the dump marks the second variable with E>.
    m->errindex = 2;
    memcpy(m->ifaddr, "\x7f\x00\x00\x01", 4);
    m->ifaddrlen = 4;
    // The community has to be hidden twice: in its own line and inside the raw bytes. In the
    // expected dump its length 0a remains, followed by ten ** for the ten characters.
    set_community(m.get(), "secretword");
    add_num(m.get(), {1, 3, 6, 1, 2, 1, 1, 7, 0}, MIB_T_INTEGER, 72);
    add_bytes(m.get(), kSysDescr, MIB_T_OCTETSTRING, text("ab"));
    ASSERT_EQ(snm_makepacket(m.get()), 0);
    std::string out = captured([&] { snm_dumpmsg(m.get(), 1); });
    EXPECT_EQ(out,
              "\nSNMP V.1, pdu_type: GetResponse (2)\n"
              "if-addr: 7f 00 00 01 \nSEND nretry 0 bmax 64 blen 61\n"
              "auth_state: 0, report_type: 0\n"
              "community:<hidden> (10)\n"
              "\nRequestID: 0x2a  ErrorStatus: 5  ErrorIndex: 2\n"
              "  9   .1.3.6.1.2.1.1.7.0         0x02   4 72\n"
              "  9 E>.1.3.6.1.2.1.1.1.0         0x04   2 61:62\n"
              "BUFFER:\n"
              "30 3b 02 01 01 04 0a ** ** ** ** ** ** ** ** ** \n"
              "** a2 2a 02 01 2a 02 01 05 02 01 02 30 1f 30 0d \n"
              "06 08 2b 06 01 02 01 01 07 00 02 01 48 30 0e 06 \n"
              "08 2b 06 01 02 01 01 01 00 04 02 61 62 \n");
    EXPECT_EQ(out.find("secretword"), std::string::npos);
    // The hex form of the first six letters, in case the text line is masked but the buffer is
    // not.
    EXPECT_EQ(out.find("73 65 63 72 65 74"), std::string::npos);

    MsgPtr t = new_msg(64);
    t->pdu_type = SNM_PDU_TRAP;
    // A state without a name prints as "?". The trap also has no enterprise and no variables, so
    // this covers the empty form of each line.
    t->state = 9;
    EXPECT_EQ(captured([&] { snm_dumpmsg(t.get(), 0); }),
              "\nSNMP V.0, pdu_type: Trap (4)\nif-addr: \n? nretry 0 bmax 64 blen 0\n"
              "auth_state: 0, report_type: 0\ncommunity:<hidden> (0)\n"
              "\nEnterprise: \nAgentAddr: 0.0.0.0  Generic: 0  Specific: 0  TimeStamp: 0\n"
              "(no variables)\n");

    std::string vars = captured([&] { snm_dumpvars(m->vars); });
    EXPECT_NE(vars.find(":\n.1.3.6.1.2.1.1.7.0\n  value: 72\n"), std::string::npos) << vars;
    EXPECT_NE(vars.find("  value: 61:62\n"), std::string::npos) << vars;
    EXPECT_EQ(vars.rfind("vp ", 0), 0u);
}

TEST_F(Snmp, DebugFlagsTraceTheCodec)
{
    MsgPtr m = new_msg(SNM_VERSION_2C, SNM_PDU_GET, "siteread1");
    add_num(m.get(), kSysDescr, MIB_T_GAUGE, 1);
    // The trace flags are global to the library. This bit traces the encoder and the next one the
    // decoder; both are cleared before the checks, as a flag left set would add text to the
    // captures of later tests.
    _shlibmibpriv.debug = 0x10000;
    std::string enc = captured([&] { snm_makepacket(m.get()); });
    // The traced type 66 is 0x42, the tag of a gauge.
    EXPECT_EQ(enc, "snm_makepacket\nsnm_makepacket - type 66\n");
    _shlibmibpriv.debug = 0x100000;
    MsgPtr d = new_msg();
    std::string dec = captured([&] { snm_decodepack(d.get(), m->buf, m->blen, &agent); });
    _shlibmibpriv.debug = 0;
    EXPECT_EQ(dec.rfind("message:\nblock: wptr ", 0), 0u) << dec;
    EXPECT_NE(dec.find("\n30 2a 02 01 01 04 09 "), std::string::npos) << dec;
    // Tracing must not change the outcome: the message is still decoded and its community
    // accepted.
    EXPECT_EQ(d->auth_state, SNM_AUTH_READ);
}

TEST(SnmpSockets, SendReceiveAndAddressText)
{
    int rx = socket(AF_INET, SOCK_DGRAM, 0), tx = socket(AF_INET, SOCK_DGRAM, 0);
    ASSERT_GE(rx, 0);
    ASSERT_GE(tx, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t alen = sizeof(a);
    ASSERT_EQ(bind(rx, reinterpret_cast<sockaddr *>(&a), sizeof(a)), 0);
    // The address still has port 0 here, so the system picks a free port for this socket too.
    // getsockname comes after both binds because it fills in the port of rx, which the second bind
    // would find in use.
    ASSERT_EQ(bind(tx, reinterpret_cast<sockaddr *>(&a), sizeof(a)), 0);
    ASSERT_EQ(getsockname(rx, reinterpret_cast<sockaddr *>(&a), &alen), 0);
    sockaddr_in from_tx{};
    alen = sizeof(from_tx);
    ASSERT_EQ(getsockname(tx, reinterpret_cast<sockaddr *>(&from_tx), &alen), 0);

    sockaddr_in to = a;
    to.sin_family = 0; /* set by the wrapper */
    // Success is 0, not the number of bytes sent, whereas snm_recvfrom below returns the byte
    // count.
    EXPECT_EQ(snm_sendto(tx, "\x30\x00", 2, 0, &to), 0);
    EXPECT_EQ(to.sin_family, AF_INET);
    uint8_t buf[16];
    sockaddr_in from{};
    int fromlen = sizeof(from);
    ASSERT_EQ(snm_recvfrom(rx, buf, sizeof(buf), 0, &from, &fromlen), 2);
    // The sender's port is the one the system gave tx, which shows that the address was really
    // filled in.
    EXPECT_EQ(from.sin_port, from_tx.sin_port);
    EXPECT_EQ(fromlen, static_cast<int>(sizeof(from)));

    /* a caller's space too small for the address keeps it untouched */
    ASSERT_EQ(snm_sendto(tx, "\x30\x00", 2, 0, &to), 0);
    sockaddr_in untouched{};
    // One byte short of the address. The datagram is still delivered, but neither the address nor
    // the length variable is written.
    int small = sizeof(untouched) - 1;
    ASSERT_EQ(snm_recvfrom(rx, buf, sizeof(buf), 0, &untouched, &small), 2);
    EXPECT_EQ(untouched.sin_port, 0);
    EXPECT_EQ(small, static_cast<int>(sizeof(untouched)) - 1);

    testing::internal::CaptureStderr();
    // Descriptor -1 makes the system call fail with errno 9, EBADF on Linux, and the wrapper has
    // to report it on standard error as well as in its result.
    EXPECT_LT(snm_sendto(-1, "x", 1, 0, &to), 0);
    // The address arguments may be null when the caller does not want the sender.
    EXPECT_EQ(snm_recvfrom(-1, buf, sizeof(buf), 0, nullptr, nullptr), -1);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("snm_sendto():"), std::string::npos) << err;
    EXPECT_NE(err.find("sendto() returned -1 (errno 9)"), std::string::npos) << err;
    EXPECT_NE(err.find("recvfrom() failed"), std::string::npos) << err;
    close(rx);
    close(tx);

    char text16[16];
    // The address is a number in host order with the first octet on top: 0x0A000001 gives
    // 10.0.0.1.
    EXPECT_STREQ(snm_inet_ntoa(0x0A000001u, text16, sizeof(text16)), "10.0.0.1");
    EXPECT_STREQ(snm_inet_ntoa(0xFFFFFFFFu, text16, 16), "255.255.255.255");
    // The longest address has 15 characters and needs a sixteenth byte for the NUL, so 15 is
    // refused with a null result.
    EXPECT_EQ(snm_inet_ntoa(0xFFFFFFFFu, text16, 15), nullptr);
}

TEST(SnmpMessage, NewAndFree)
{
    // Sizes run from 1 to 65535; 0 and 65536 are refused with null, so a caller has to check the
    // result.
    EXPECT_EQ(snm_newmsg(0, 0), nullptr);
    EXPECT_EQ(snm_newmsg(65536, 0), nullptr);
    snm_msg_t *m = snm_newmsg(65535, 1);
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->bmax, 65535);
    EXPECT_EQ(m->blen, 0);
    EXPECT_EQ(m->vars, nullptr);
    snm_freemsg(m);
    // Freeing a null message is allowed, so clean-up code may pass on the result of a refused
    // snm_newmsg.
    snm_freemsg(nullptr);
}

} // namespace
