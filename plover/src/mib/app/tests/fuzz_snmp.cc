/*
 * Fuzz target: the SNMP message decoder. The first byte chooses between
 *  - raw datagrams: whatever decodes must encode again and decode to the
 *    same message (round-trip oracle);
 *  - messages built from the input: they must encode, decode to what was
 *    built, and survive being cut and damaged at a place the input picks.
 */
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "fuzz_input.h"
#include "mibdrv.h"
#include "snmcodec.h"
#include "snmmsg.h"

namespace {

// An even first byte treats the rest as a datagram, an odd one as material from which build makes
// a message. Both ways then share one check: again encodes the message and decodes the bytes into
// a second one, and same_message compares the two. A built message is also decoded cut short and
// with one byte replaced. Decode results 0 and -1 both leave a complete message to compare, while
// positive ones are errors. Any broken expectation aborts through fail.
[[noreturn]] void fail(const char *what)
{
    fprintf(stderr, "snmp oracle: %s\n", what);
    abort();
}

const snm_agent_t &agent()
{
    // Made on the first call and kept for the whole process, so the inputs share one security row
    // and the tables are not reset between them.
    static snm_agent_t a = [] {
        snm_agent_t x{};
        if (mib_insert(27, nullptr, &x.secrow, 0) != 0 || mib_setdefaults(27, x.secrow) != 0)
            fail("no security row");
        return x;
    }();
    return a;
}

bool same_var(const snm_var_t *a, const snm_var_t *b)
{
    // Equal lengths are established first, so the comparisons that follow stay within both
    // variables.
    if (a->type != b->type || a->len != b->len || a->oidlen != b->oidlen ||
        memcmp(a->oid, b->oid, sizeof(uint32_t) * a->oidlen) != 0)
        return false;
    // For an OID len counts sub-identifiers, so it is scaled to bytes; for buffer types it is
    // already in bytes.
    if (a->type == MIB_T_OID)
        return memcmp(a->val.subids, b->val.subids, sizeof(uint32_t) * a->len) == 0;
    if (snm_type_has_buffer(a->type))
        return a->len == 0 || memcmp(a->val.bytes, b->val.bytes, a->len) == 0;
    return a->type == MIB_T_NULL || a->val.i == b->val.i;
}

void same_message(const snm_msg_t *a, const snm_msg_t *b)
{
    if (a->version != b->version || a->pdu_type != b->pdu_type)
        fail("version or PDU type");
    if (a->pdu_type == SNM_PDU_TRAP) {
        if (a->enterpriselen != b->enterpriselen ||
            memcmp(a->enterprise, b->enterprise, sizeof(uint32_t) * a->enterpriselen) != 0 ||
            memcmp(a->agentaddr, b->agentaddr, 4) != 0 || a->generic != b->generic ||
            a->specific != b->specific || a->timestamp != b->timestamp)
            fail("trap fields");
    } else if (a->reqid != b->reqid || a->errstatus != b->errstatus ||
               a->errindex != b->errindex) {
        fail("request fields");
    }
    const snm_var_t *x = a->vars, *y = b->vars;
    for (; x && y; x = x->next, y = y->next)
        if (!same_var(x, y))
            fail("variable");
    // The loop stops at the shorter list, so a variable left on either side means the counts
    // differ.
    if (x || y)
        fail("number of variables");
}

/* Encodes m and decodes the result into a new message (returned). */
snm_msg_t *again(snm_msg_t *m)
{
    if (snm_makepacket(m) != 0)
        fail("a decoded or well-built message does not encode");
    snm_msg_t *d = snm_newmsg(m->bmax, 0);
    int rc = snm_decodepack(d, m->buf, m->blen, &agent());
    // A random community is usually refused with -1, but the fields are filled in and can be
    // compared. The caller frees the message.
    if (rc != 0 && rc != -1)
        fail("an encoded message does not decode");
    return d;
}

/* An arc of 0 to 32 bits. */
uint32_t arc(FuzzInput &r)
{
    // The first byte gives the number of bytes that follow: 2, then 01 and 00, makes 256. Short
    // and long encodings thus both occur often.
    return r.word(r.byte() % 5);
}

void add_oid(FuzzInput &r, uint32_t *oid, int *count, int max)
{
    *count = 2 + r.byte() % (max - 1);
    // The encoding joins the first two arcs as 40 * first + second, so 1.3 becomes 43. The second
    // must therefore stay below 40 unless the first is 2.
    oid[0] = r.byte() % 3;
    oid[1] = oid[0] == 2 ? arc(r) : r.byte() % 40;
    for (int i = 2; i < *count; i++)
        oid[i] = arc(r);
}

snm_msg_t *build(FuzzInput &r)
{
    // Seven variables of at most about 116 encoded bytes each fit easily, so a failure to encode
    // is not for want of room.
    snm_msg_t *m = snm_newmsg(4096, 0);
    m->version = r.byte() & 1;
    m->pdu_type = r.byte() % 9;
    m->reqid = static_cast<int32_t>(r.word(4));
    m->errstatus = r.byte();
    m->errindex = r.byte();
    if (m->pdu_type == SNM_PDU_TRAP) {
        m->enterprise = static_cast<uint32_t *>(malloc(sizeof(uint32_t) * 8));
        add_oid(r, m->enterprise, &m->enterpriselen, 8);
        uint32_t a = r.word(4);
        memcpy(m->agentaddr, &a, 4);
        m->generic = r.byte();
        m->specific = static_cast<int32_t>(r.word(4));
        m->timestamp = r.word(4);
    }
    m->communitylen = r.byte() % 20;
    for (int i = 0; i < m->communitylen; i++)
        m->community[i] = static_cast<char>(r.byte());
    static const int types[] = {MIB_T_INTEGER, MIB_T_OCTETSTRING, MIB_T_NULL,     MIB_T_OID,
                                MIB_T_IPADDRESS, MIB_T_COUNTER,   MIB_T_GAUGE,    MIB_T_TIMETICKS,
                                MIB_T_OPAQUE,  MIB_T_COUNTER64};
    for (int nvars = r.byte() % 8; nvars > 0; nvars--) {
        uint32_t name[12], oid[12];
        int namelen = 0, oidlen = 0;
        add_oid(r, name, &namelen, 12);
        int type = types[r.byte() % 10];
        uint8_t bytes[40];
        int64_t x = 0;
        switch (type) {
        case MIB_T_OID:
            add_oid(r, oid, &oidlen, 12);
            snm_addvar(&m->vars, name, namelen, type, oid, oidlen);
            break;
        case MIB_T_OCTETSTRING:
        case MIB_T_OPAQUE:
        case MIB_T_IPADDRESS: {
            // An address has exactly 4 bytes; the other two types take 0 to 39, within bytes.
            int len = type == MIB_T_IPADDRESS ? 4 : r.byte() % 40;
            for (int i = 0; i < len; i++)
                bytes[i] = r.byte();
            snm_addvar(&m->vars, name, namelen, type, bytes, len);
            break;
        }
        case MIB_T_INTEGER:
            // The cast keeps the sign: four ff bytes give -1 here, but 4294967295 for the unsigned
            // types in the default case.
            x = static_cast<int32_t>(r.word(4));
            snm_addvar(&m->vars, name, namelen, type, &x, 4);
            break;
        case MIB_T_COUNTER64:
            x = static_cast<int64_t>((static_cast<uint64_t>(r.word(4)) << 32) | r.word(4));
            snm_addvar(&m->vars, name, namelen, type, &x, 8);
            break;
        case MIB_T_NULL:
            snm_addvar(&m->vars, name, namelen, type, nullptr, 0);
            break;
        default:
            x = r.word(4);
            snm_addvar(&m->vars, name, namelen, type, &x, 4);
            break;
        }
    }
    return m;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1 || size > ASN_MAXLENGTH)
        return 0;
    const uint8_t *body = data + 1;
    int len = static_cast<int>(size - 1);
    if (!(data[0] & 1)) {
        // The message is later encoded into its own buffer, which gets 64 bytes more than the
        // datagram.
        snm_msg_t *m = snm_newmsg(len + 64, 0);
        int rc = snm_decodepack(m, body, len, &agent());
        if (rc < -1 || rc > ASN_EUNKNOWN)
            fail("result out of range");
        if (rc == 0 || rc == -1) {
            snm_msg_t *d = again(m);
            same_message(m, d);
            snm_freemsg(d);
        }
        snm_freemsg(m);
        return 0;
    }
    FuzzInput r{body, static_cast<size_t>(len)};
    snm_msg_t *m = build(r);
    snm_msg_t *d = again(m);
    same_message(m, d);
    /* the encoded bytes cut and damaged where the input says */
    int cut = m->blen ? static_cast<int>(r.word(2)) % m->blen : 0;
    // Two bytes reduced to an offset: with 50 encoded bytes, 0x0123 = 291 gives 41. Once the input
    // is used up, both places are 0.
    int at = m->blen ? static_cast<int>(r.word(2)) % m->blen : 0;
    if (m->blen) {
        // A block of exactly the encoded size lets a memory checker notice a read past its end,
        // and m->buf stays intact.
        uint8_t *bad = static_cast<uint8_t *>(malloc(static_cast<size_t>(m->blen)));
        memcpy(bad, m->buf, static_cast<size_t>(m->blen));
        // cut is less than the full length, so the decoder must report an error. d has been
        // compared by now and can be reused.
        if (snm_decodepack(d, bad, cut, &agent()) <= 0)
            fail("a cut message decoded");
        // The new byte may equal the old or still make a valid message, so only the range of the
        // result is checked.
        bad[at] = r.byte();
        int rc = snm_decodepack(d, bad, m->blen, &agent());
        if (rc < -1 || rc > ASN_EUNKNOWN)
            fail("result out of range");
        free(bad);
    }
    snm_freemsg(d);
    snm_freemsg(m);
    return 0;
}
