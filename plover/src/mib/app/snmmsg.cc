/*
 * snmmsg.cc - encoding and decoding of SNMP messages, the community check.
 */
#include "snmmsg.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <openssl/crypto.h>
#include <syslog.h>

#include "kiln.h"
#include "snmcodec.h"
#include "snmsec.h"

namespace {

// Bits of _shlibmibpriv.debug. debug() tests one at a time, so they combine freely: 0x10002 traces
// the encoder and logs failing steps.
constexpr uint32_t kDebugSteps = 0x2;
constexpr uint32_t kDebugEncode = 0x10000;
constexpr uint32_t kDebugDump = 0x100000;

bool debug(uint32_t flag)
{
    return (_shlibmibpriv.debug & flag) != 0;
}

/* ---- encoding --------------------------------------------------------- */

int encode_value(snm_mbuf_t *m, const snm_var_t *v)
{
    switch (v->type) {
    case MIB_T_INTEGER:
    case MIB_T_COUNTER:
    case MIB_T_GAUGE:
    case MIB_T_TIMETICKS:
        // The variable's type is passed on as the BER tag, so these four MIB_T_ values must equal
        // their ASN_ tags. decode_value() relies on the same when it stores the received tag as
        // the type.
        return asn_build_int(m, v->type, v->val.i);
    case MIB_T_OCTETSTRING:
    case MIB_T_OPAQUE:
        return asn_build_string(m, v->type, v->val.bytes, v->len);
    case MIB_T_IPADDRESS:
    case MIB_T_IPV4ADDRESS:
        /* an IPv4Address column travels as the SNMP IpAddress it holds */
        if (v->len != 4)
            return ASN_EWRONGLEN;
        // Both address types go out under the one tag, so an IPv4Address decodes again as a plain
        // IpAddress.
        return asn_build_string(m, ASN_IPADDRESS, v->val.bytes, v->len);
    case MIB_T_NULL:
        return asn_build_null(m);
    case MIB_T_OID:
        return asn_build_objid(m, v->val.subids, v->len);
    case MIB_T_COUNTER64:
        // Counters from 2^63 up are held as negative numbers in val.i; the cast restores them, so
        // -1 goes out as 18446744073709551615.
        return asn_build_counter64(m, static_cast<uint64_t>(v->val.i));
    default:
        return ASN_ETYPE;
    }
}

/* One variable as SEQUENCE { name, value } in a chain of its own. */
int encode_var(const snm_var_t *v, snm_mbuf_t **out)
{
    // These limits come before the size is computed: with at most 128 name ids and a length of
    // 65,535 the sum below stays near 328,000 and cannot overflow an int.
    if (v->oidlen > SNM_MAXOID || v->len < 0 || v->len > ASN_MAXLENGTH)
        return ASN_EOVERFLOW;
    // For an OID len counts sub-identifiers, each up to 5 bytes in BER (32 bits at 7 bits a byte);
    // for other types it counts bytes. An OID value of 10 ids reserves 50 bytes, and the extra 32
    // below leave room for headers.
    int value = v->type == MIB_T_OID ? 5 * v->len : v->len;
    snm_mbuf_t *m = snm_allocm(5 * v->oidlen + value + 32);
    if (!m)
        return ASN_ENODATA;
    int rc = asn_build_objid(m, v->oid, v->oidlen);
    if (rc == ASN_OK)
        rc = encode_value(m, v);
    if (rc == ASN_OK)
        rc = asn_wrap(&m, ASN_SEQUENCE);
    if (rc != ASN_OK) {
        // The partial chain is freed here and *out is left alone, so the caller has nothing of
        // this variable to release.
        snm_freem(m);
        return rc;
    }
    *out = m;
    return ASN_OK;
}

int encode_pdu_fields(const snm_msg_t *msg, snm_mbuf_t *p)
{
    if (msg->pdu_type != SNM_PDU_TRAP) {
        // The order is that of the wire and must match the one in decode_request_fields(). In a
        // GetBulk the second and third field carry non-repeaters and max-repetitions.
        int rc = asn_build_int(p, ASN_INTEGER, msg->reqid);
        if (rc == ASN_OK)
            rc = asn_build_int(p, ASN_INTEGER, msg->errstatus);
        if (rc == ASN_OK)
            rc = asn_build_int(p, ASN_INTEGER, msg->errindex);
        return rc;
    }
    // The version-1 trap has a layout of its own, read back in this same order by
    // decode_trap_fields().
    int rc = asn_build_objid(p, msg->enterprise, msg->enterpriselen);
    if (rc == ASN_OK)
        rc = asn_build_string(p, ASN_IPADDRESS, msg->agentaddr, 4);
    if (rc == ASN_OK)
        rc = asn_build_int(p, ASN_INTEGER, msg->generic);
    if (rc == ASN_OK)
        rc = asn_build_int(p, ASN_INTEGER, msg->specific);
    if (rc == ASN_OK)
        rc = asn_build_int(p, ASN_TIMETICKS, msg->timestamp);
    return rc;
}

int encode(snm_msg_t *msg, snm_mbuf_t **chain)
{
    // The checks on the message itself come before the first allocation, so a message refused here
    // leaves *chain as the caller set it.
    if (msg->version != SNM_VERSION_1 && msg->version != SNM_VERSION_2C)
        return ASN_EINDEFINITE;
    // A type from 0 to 8 fits into the low five bits of the tag, where it is combined with ASN_PDU
    // further down.
    if (msg->pdu_type < SNM_PDU_GET || msg->pdu_type > SNM_PDU_REPORT)
        return ASN_ETYPE;
    if (msg->communitylen < 0 || msg->communitylen > SNM_MAXCOMMUNITY)
        return ASN_EOVERFLOW;
    if (msg->pdu_type == SNM_PDU_TRAP && msg->enterpriselen > SNM_MAXENTERPRISE)
        return ASN_EOVERFLOW;

    // The message is built from the inside out, because a BER header holds the length of its
    // content: first the variables, then the PDU around them, then version and community in front.
    snm_mbuf_t *vars = nullptr;
    for (const snm_var_t *v = msg->vars; v; v = v->next) {
        if (debug(kDebugEncode))
            printf("snm_makepacket - type %d\n", v->type);
        snm_mbuf_t *one = nullptr;
        int rc = encode_var(v, &one);
        if (rc != ASN_OK) {
            // encode_var() has already freed its own chain, so only the variables joined before
            // this one remain to be freed.
            snm_freem(vars);
            return rc;
        }
        // Joining at the end keeps the order of the list, on which errindex depends: it names a
        // variable by its position.
        vars = snm_joinm(vars, one);
    }
    // This runs for an empty list too, since the variable list must be present as a SEQUENCE even
    // with nothing in it; decode_varlist() insists on it.
    int rc = asn_wrap(&vars, ASN_SEQUENCE);
    *chain = vars;
    // The chain was handed to the caller before this test. From here on a failure simply returns,
    // and snm_makepacket() frees whatever *chain holds.
    if (rc != ASN_OK)
        return rc;

    int enterprise = msg->pdu_type == SNM_PDU_TRAP ? msg->enterpriselen : 0;
    // Only a trap sends its enterprise, so a length left in the record does not count for other
    // types. The largest trap, with 2048 ids, asks for 10,304 bytes.
    snm_mbuf_t *pdu = snm_allocm(5 * enterprise + 64);
    if (!pdu)
        return ASN_ENODATA;
    *chain = snm_joinm(pdu, vars);
    // pdu was joined in front of the variables while still empty. Filling it now puts the fields
    // before the list without copying anything.
    rc = encode_pdu_fields(msg, pdu);
    if (rc == ASN_OK)
        rc = asn_wrap(chain, ASN_PDU | msg->pdu_type);
    if (rc != ASN_OK)
        return rc;

    // Sized for the longest community, 67 bytes, plus the version and the headers; the length
    // check at the top makes this enough. It is joined empty and filled afterwards, as the PDU
    // buffer was.
    snm_mbuf_t *head = snm_allocm(SNM_MAXCOMMUNITY + 16);
    if (!head)
        return ASN_ENODATA;
    *chain = snm_joinm(head, *chain);
    rc = asn_build_int(head, ASN_INTEGER, msg->version);
    if (rc == ASN_OK)
        rc = asn_build_string(head, ASN_OCTETSTRING,
                              reinterpret_cast<const uint8_t *>(msg->community),
                              msg->communitylen);
    if (rc == ASN_OK)
        rc = asn_wrap(chain, ASN_SEQUENCE);
    return rc;
}

/* ---- decoding --------------------------------------------------------- */

/* What decoding was at when it failed, for the failure report. */
struct Decoding {
    const char *step = "";
    int offset = 0;
    // Passes rc through, so it can stand in a return statement, and notes the position only for an
    // error. step is set before each attempt, so on failure it names the one under way. Callers
    // further out return the code without calling fail() again, which keeps the innermost
    // position.
    int fail(int rc, const asn_cursor_t *at)
    {
        if (rc != ASN_OK)
            offset = asn_cursor_offset(at);
        return rc;
    }
};

/* Reads the header of a constructed element of the given tag and gives
 * its content as a cursor of its own; c moves past the element. */
int enter(asn_cursor_t *c, int tag, asn_cursor_t *content_out)
{
    int len = 0, type = 0;
    int rc = asn_parse_header(c, &len, &type);
    if (rc != ASN_OK)
        return rc;
    if (type != tag)
        return ASN_ETYPE;
    // The content gets its own end, so parsing inside the element cannot run on into whatever
    // follows it.
    asn_cursor_take(c, len, content_out);
    return ASN_OK;
}

// Looks at the tag without consuming it, because the parser chosen by it reads the header itself.
// A value that parses is added to the list at *tail_next under the given name.
int decode_value(asn_cursor_t *c, const uint32_t *name, int namelen, snm_var_t **tail_next)
{
    // The tag is read straight from pos, so there must be a byte left. A variable with a name and
    // no value ends here.
    if (c->pos >= c->end)
        return ASN_ENODATA;
    int tag = *c->pos;
    int64_t i = 0;
    const uint8_t *bytes = nullptr;
    int len = 0, type = 0, rc = ASN_OK;
    snm_var_t *v = nullptr;
    switch (tag) {
    case ASN_INTEGER:
    case ASN_COUNTER:
    case ASN_GAUGE:
    case ASN_TIMETICKS:
        rc = asn_parse_int(c, tag, &i);
        // The 4 is the size of the SNMP type, though i is 64 bits wide; snm_parsebytype() sets the
        // same length for such values.
        if (rc == ASN_OK)
            v = snm_addvar(tail_next, name, namelen, tag, &i, 4);
        break;
    case ASN_COUNTER64: {
        uint64_t u = 0;
        // Counter64 is parsed unsigned, as its upper half does not fit int64_t. The bits are kept
        // in i, and encode_value() casts them back.
        rc = asn_parse_counter64(c, &u);
        i = static_cast<int64_t>(u);
        if (rc == ASN_OK)
            v = snm_addvar(tail_next, name, namelen, MIB_T_COUNTER64, &i, 8);
        break;
    }
    case ASN_OCTETSTRING:
    case ASN_OPAQUE:
    case ASN_IPADDRESS:
        rc = asn_parse_bytes(c, &bytes, &len, &type);
        // The encoder has the same rule, so an address accepted here can also be sent.
        if (rc == ASN_OK && tag == ASN_IPADDRESS && len != 4)
            rc = ASN_EWRONGLEN;
        if (rc == ASN_OK)
            v = snm_addvar(tail_next, name, namelen, tag, bytes, len);
        break;
    case ASN_NULL:
        rc = asn_parse_null(c);
        if (rc == ASN_OK)
            v = snm_addvar(tail_next, name, namelen, MIB_T_NULL, nullptr, 0);
        break;
    case ASN_OBJID: {
        uint32_t oid[SNM_MAXOID];
        rc = asn_parse_objid(c, oid, SNM_MAXOID, &len);
        if (rc == ASN_OK)
            v = snm_addvar(tail_next, name, namelen, MIB_T_OID, oid, len);
        break;
    }
    default:
        // A tag outside the cases above fails the whole message, not just this variable, and skips
        // the log lines below.
        return ASN_ETYPE;
    }
    // Each case that gets here with ASN_OK has called snm_addvar(), so a null v can only mean that
    // the call failed.
    if (rc == ASN_OK && !v)
        return ASN_EUNKNOWN; /* out of memory */
    if (rc != ASN_OK && debug(kDebugSteps)) {
        if (tag == ASN_NULL)
            syslog(LOG_DEBUG, "asn_parse_null failed (%s:%d)", __FILE__, __LINE__);
        else
            syslog(LOG_DEBUG, "asn_parse_string failed for type %d (%s:%d)", tag, __FILE__,
                   __LINE__);
    }
    return rc;
}

// Expects m->vars to be empty, as reset_decoded() leaves it. On failure the variables read so far
// stay in m, and snm_decodepack() drops them.
int decode_varlist(snm_msg_t *m, asn_cursor_t *pdu, Decoding &d)
{
    d.step = "variable list";
    asn_cursor_t list;
    int rc = enter(pdu, ASN_SEQUENCE, &list);
    if (rc != ASN_OK)
        return d.fail(rc, pdu);
    // tail is the address of the pointer to fill next, so variables are appended in wire order
    // without walking the list.
    snm_var_t **tail = &m->vars;
    while (list.pos < list.end) {
        d.step = "variable";
        asn_cursor_t var;
        if ((rc = enter(&list, ASN_SEQUENCE, &var)) != ASN_OK)
            return d.fail(rc, &list);
        d.step = "variable name";
        uint32_t name[SNM_MAXOID];
        int namelen = 0;
        rc = asn_parse_objid(&var, name, SNM_MAXOID, &namelen);
        if (rc != ASN_OK)
            return d.fail(rc, &var);
        d.step = "variable value";
        rc = decode_value(&var, name, namelen, tail);
        // A variable is exactly one name and one value. Bytes after the value make it malformed,
        // although it has already been added to the list.
        if (rc == ASN_OK && var.pos != var.end)
            rc = ASN_EWRONGLEN;
        if (rc != ASN_OK)
            return d.fail(rc, &var);
        // Reached only after a successful add, so *tail is the new variable.
        tail = &(*tail)->next;
    }
    return ASN_OK;
}

int decode_trap_fields(snm_msg_t *m, asn_cursor_t *pdu, Decoding &d)
{
    d.step = "Trap: asn_parse_objid";
    // The scratch array takes 8192 bytes, so it lives on the heap, unlike the 512-byte names of
    // the variables. Only a copy cut to the real count stays in the message.
    auto *oid = static_cast<uint32_t *>(malloc(sizeof(uint32_t) * SNM_MAXENTERPRISE));
    if (!oid)
        return d.fail(ASN_EUNKNOWN, pdu);
    int count = 0;
    int rc = asn_parse_objid(pdu, oid, SNM_MAXENTERPRISE, &count);
    if (rc != ASN_OK) {
        free(oid);
        return d.fail(rc, pdu);
    }
    m->enterprise = static_cast<uint32_t *>(malloc(sizeof(uint32_t) * count));
    if (m->enterprise)
        memcpy(m->enterprise, oid, sizeof(uint32_t) * count);
    free(oid);
    if (!m->enterprise)
        return d.fail(ASN_EUNKNOWN, pdu);
    // Set only once the array exists, so the length never describes a missing enterprise.
    m->enterpriselen = count;

    d.step = "Trap: agent address";
    const uint8_t *addr = nullptr;
    int len = 0, tag = 0;
    rc = asn_parse_bytes(pdu, &addr, &len, &tag);
    // The agent address is accepted under either tag, while the encoder writes ASN_IPADDRESS.
    if (rc == ASN_OK && tag != ASN_OCTETSTRING && tag != ASN_IPADDRESS)
        rc = ASN_ETYPE;
    if (rc == ASN_OK && len != 4)
        rc = ASN_EWRONGLEN;
    if (rc != ASN_OK)
        return d.fail(rc, pdu);
    memcpy(m->agentaddr, addr, 4);

    // The rows stand in wire order. The values are stored in m only after all three have parsed.
    struct {
        const char *step;
        int tag;
        int64_t value;
    } numbers[] = {
        {"Trap: generic trap", ASN_INTEGER, 0},
        {"Trap: specific trap", ASN_INTEGER, 0},
        {"Trap: time stamp", ASN_TIMETICKS, 0},
    };
    for (auto &n : numbers) {
        d.step = n.step;
        if ((rc = asn_parse_int(pdu, n.tag, &n.value)) != ASN_OK)
            return d.fail(rc, pdu);
    }
    m->generic = static_cast<int32_t>(numbers[0].value);
    m->specific = static_cast<int32_t>(numbers[1].value);
    m->timestamp = static_cast<uint32_t>(numbers[2].value);
    return ASN_OK;
}

int decode_request_fields(snm_msg_t *m, asn_cursor_t *pdu, Decoding &d)
{
    int32_t *fields[] = {&m->reqid, &m->errstatus, &m->errindex};
    d.step = "asn_parse_int";
    for (int32_t *f : fields) {
        int64_t v = 0;
        int rc = asn_parse_int(pdu, ASN_INTEGER, &v);
        if (rc != ASN_OK)
            return d.fail(rc, pdu);
        *f = static_cast<int32_t>(v);
    }
    return ASN_OK;
}

/* snm_decode_smsg_pdu_v1: the PDU of a version-1 or 2c message. */
int decode_pdu(snm_msg_t *m, asn_cursor_t *msg, Decoding &d)
{
    d.step = "PDU";
    // Peeks at the tag, using 0 when nothing is left, which the class test then refuses. A
    // version-1 trap starts with 0xA4: the upper three bits mark a PDU and the lower five give 4,
    // SNM_PDU_TRAP.
    int tag = msg->pos < msg->end ? *msg->pos : 0;
    if ((tag & 0xE0) != ASN_PDU || (tag & 0x1F) > SNM_PDU_REPORT)
        tag = -1; /* asks enter() for a tag no element has: ASN_ETYPE */
    asn_cursor_t pdu;
    int rc = enter(msg, tag, &pdu);
    if (rc != ASN_OK)
        return d.fail(rc, msg);
    m->pdu_type = tag & 0x1F;
    // Only type 4 has the trap layout; SNM_PDU_TRAP2 is laid out like a request.
    rc = m->pdu_type == SNM_PDU_TRAP ? decode_trap_fields(m, &pdu, d)
                                     : decode_request_fields(m, &pdu, d);
    if (rc == ASN_OK)
        rc = decode_varlist(m, &pdu, d);
    if (rc == ASN_OK && pdu.pos != pdu.end) {
        d.step = "PDU length";
        rc = d.fail(ASN_EWRONGLEN, &pdu);
    }
    return rc;
}

// Works from the outside in, each level reading from a cursor limited to its own element. Bytes
// left over inside the outer SEQUENCE are an error; bytes after it are not looked at.
int decode(snm_msg_t *m, const uint8_t *data, int length, Decoding &d)
{
    asn_cursor_t all;
    asn_cursor_init(&all, data, length);
    d.step = "header";
    int len = 0, tag = 0;
    int rc = asn_parse_tl(&all, &len, &tag);
    if (rc == ASN_OK && tag != ASN_SEQUENCE)
        rc = ASN_EPACKET;
    // A datagram cut short ends here: its header promises more bytes than arrived.
    if (rc == ASN_OK && len > all.end - all.pos) {
        d.step = "header too long";
        rc = ASN_EWRONGLEN;
    }
    if (rc != ASN_OK)
        return d.fail(rc, &all);
    asn_cursor_t msg;
    asn_cursor_take(&all, len, &msg);

    d.step = "version";
    int64_t version = 0;
    if ((rc = asn_parse_int(&msg, ASN_INTEGER, &version)) != ASN_OK)
        return d.fail(rc, &msg);
    // Stored before it is judged, so that snm_decodepack() can still report the version of a
    // message it refuses.
    m->version = static_cast<int>(version);
    if (version < 0)
        return d.fail(ASN_EPACKET, &msg);
    // Version numbers 2 and 3 both end here, as 2c is number 1 on the wire.
    if (version > SNM_VERSION_2C) {
        /* not decoded: the caller learns so, it is no success */
        m->auth_state = SNM_AUTH_NONE;
        return d.fail(ASN_EINDEFINITE, &msg);
    }

    d.step = "community";
    int type = 0;
    // At most 67 bytes are copied into an array of 68, which leaves the place for the NUL written
    // below.
    rc = asn_parse_string(&msg, reinterpret_cast<uint8_t *>(m->community), SNM_MAXCOMMUNITY,
                          &m->communitylen, &type);
    if (rc == ASN_OK && type != ASN_OCTETSTRING)
        rc = ASN_ETYPE;
    if (rc != ASN_OK) {
        m->communitylen = 0;
        return d.fail(rc, &msg);
    }
    m->community[m->communitylen] = '\0';

    rc = decode_pdu(m, &msg, d);
    if (rc == ASN_OK && msg.pos != msg.end) {
        d.step = "message length";
        rc = d.fail(ASN_EWRONGLEN, &msg);
    }
    return rc;
}

/* Forgets what an earlier decode left in m. */
void reset_decoded(snm_msg_t *m)
{
    // Clears what decoding fills in, and nothing else: the data buffer with its sizes, the
    // creation time, the state and the interface address stay.
    snm_freevarlist(&m->vars);
    free(m->enterprise);
    // Must be null after the free, since the next reset and snm_freemsg() free it again.
    m->enterprise = nullptr;
    m->enterpriselen = 0;
    m->version = 0;
    m->auth_state = SNM_AUTH_NONE;
    memset(m->community, 0, sizeof(m->community));
    m->communitylen = 0;
    m->index_adjust = 0;
    m->pdu_type = 0;
    m->reqid = m->errstatus = m->errindex = 0;
    memset(m->agentaddr, 0, sizeof(m->agentaddr));
    m->generic = m->specific = 0;
    m->timestamp = 0;
}

// Copies the datagram into a chain because that is what snm_dumpm() prints. Without memory the
// dump is dropped and decoding goes on.
void dump_received(const uint8_t *data, int length)
{
    snm_mbuf_t *m = snm_allocm(length);
    if (!m)
        return;
    memcpy(m->wptr, data, static_cast<size_t>(length));
    m->wptr += length;
    snm_dumpm(m);
    snm_freem(m);
}

struct Community {
    const char *column;
    int level;
};

/* The order of the check: the most powerful community first. */
constexpr Community kCommunities[] = {
    {"ketuAdmAdminCommunity", SNM_AUTH_ADMIN},
    {"ketuAdmWriteCommunity", SNM_AUTH_WRITE},
    {"ketuAdmReadCommunity", SNM_AUTH_READ},
};

} // namespace

extern "C" {

snm_msg_t *snm_newmsg(int size, int with_time)
{
    if (size < 1 || size > ASN_MAXLENGTH)
        return nullptr;
    // Zeroed memory gives null variables and enterprise, so a new message can be freed or decoded
    // into at once.
    auto *m = static_cast<snm_msg_t *>(calloc(1, sizeof(snm_msg_t)));
    if (!m)
        return nullptr;
    m->buf = static_cast<uint8_t *>(calloc(1, static_cast<size_t>(size)));
    if (!m->buf) {
        free(m);
        return nullptr;
    }
    m->bmax = size;
    // The uptime is cut to 32 bits, so in milliseconds it wraps after about 49.7 days. Without
    // with_time it stays 0.
    if (with_time)
        m->created = static_cast<uint32_t>(getlbolt());
    return m;
}

void snm_freemsg(snm_msg_t *m)
{
    if (!m)
        return;
    snm_freevarlist(&m->vars);
    free(m->enterprise);
    free(m->buf);
    free(m);
}

int snm_makepacket(snm_msg_t *m)
{
    if (!m)
        return ASN_ENODATA;
    if (debug(kDebugEncode))
        printf("snm_makepacket\n");
    snm_mbuf_t *chain = nullptr;
    int rc = encode(m, &chain);
    if (rc == ASN_OK) {
        int total = snm_lenm(chain);
        // The comparison is strict: with bmax 1500 the longest message that fits has 1499 bytes.
        // blen changes only on success.
        if (m->buf && total < m->bmax) {
            m->blen = snm_flattenm(chain, m->buf, m->bmax);
        } else {
            syslog(LOG_DEBUG, "makepacket: buffer too short (buf 0x%lx, bmax %d)",
                   reinterpret_cast<unsigned long>(m->buf), m->bmax);
            rc = ASN_ENODATA;
        }
    }
    // Freed on both paths: after a failure it may be partly built, or still null when encode()
    // refused the message at once.
    snm_freem(chain);
    if (rc != ASN_OK && debug(kDebugSteps))
        syslog(LOG_DEBUG, "failed");
    return rc;
}

int snm_decodepack(snm_msg_t *m, const uint8_t *data, int length, const snm_agent_t *agent)
{
    if (!m)
        return ASN_ENODATA;
    // Done before the arguments are checked, so even an empty datagram leaves nothing of the
    // previous message behind.
    reset_decoded(m);
    if (!data || length <= 0)
        return ASN_ENODATA;
    // Dumped before decoding, so that malformed messages show up as well.
    if (debug(kDebugDump))
        dump_received(data, length);
    Decoding d;
    int rc = decode(m, data, length, d);
    if (rc != ASN_OK) {
        if (debug(kDebugSteps)) {
            syslog(LOG_DEBUG, "%s failed", d.step);
            syslog(LOG_DEBUG, "decode message failed: %s, Byte %d", asn_errtext(rc), d.offset);
        }
        // These two survive the second reset, so the caller can tell a refused version from a
        // malformed message. A half-read community, PDU or variable list is dropped.
        int version = m->version, auth = m->auth_state;
        reset_decoded(m);
        m->version = version;
        m->auth_state = auth;
        return rc;
    }
    // The community is checked only after the whole message has decoded, so a malformed message
    // gives its codec code, not -1.
    return snm_checkcommunity(m, agent ? agent->secrow : nullptr);
}

int snm_checkcommunity(snm_msg_t *m, void *secrow)
{
    if (!m)
        return -1;
    // A length out of range counts as empty, which matches nothing.
    int len = m->communitylen;
    if (len < 0 || len > SNM_MAXCOMMUNITY)
        len = 0;
    // With "public+i" len is 8; the last two characters set index_adjust to 1 and leave "public"
    // with length 6. A bare "+i" leaves an empty community. Without a suffix index_adjust keeps
    // its value.
    if (len >= 2 && m->community[len - 1] == 'i' &&
        (m->community[len - 2] == '+' || m->community[len - 2] == '-')) {
        m->index_adjust = m->community[len - 2] == '+' ? 1 : -1;
        len -= 2;
        m->community[len] = '\0';
        m->communitylen = len;
    }
    for (const Community &c : kCommunities) {
        uint8_t secret[SNM_SECRET_MAX + 1];
        int n = snm_secret(secrow, c.column, secret);
        /* an empty community, configured or given, admits nobody */
        bool match = n > 0 && n == len && CRYPTO_memcmp(secret, m->community, n) == 0;
        // Wiped before the result is acted on, so the return below cannot skip it. A plain memset
        // could be optimised away, as the array is not read again.
        OPENSSL_cleanse(secret, sizeof(secret));
        // The first match wins: a community configured for both write and read gives
        // SNM_AUTH_WRITE.
        if (match) {
            m->auth_state = c.level;
            return 0;
        }
    }
    m->auth_state = SNM_AUTH_FAILED;
    return -1;
}

} // extern "C"
