/*
 * A small SNMP agent on the codec, for the interoperability test: it
 * answers gets and sets on a loopback UDP port from a fixed set of values
 * and prints what it makes of every datagram (the decode result and the
 * message dump). The security row carries this installation's communities
 * "siteadmin1", "sitewrite1" and "siteread1".
 *   snmp_testagent      prints "port N", serves until its input closes
 */
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "mbflookup.h"
#include "mibdefaults.h"
#include "mibdrv.h"
#include "snmcodec.h"
#include "snmmsg.h"

namespace {

// Serves one UDP socket from a single loop: main decodes each datagram against the security row,
// prints the outcome and, for an admitted get or set, sends what respond builds. For a get,
// respond finds each name with find_value and adds the stored value with add_value; the other
// variables are copied from the request. A Value keeps its content in number, bytes or oid,
// depending on type. Sets change nothing in the table. The agent refers to the security row
// throughout, so the row is released only after the loop.
struct Value {
    std::vector<uint32_t> name;
    int type;
    int64_t number;
    std::string bytes; /* or the sub-identifiers below */
    std::vector<uint32_t> oid;
};

const std::vector<Value> &values()
{
    // Several entries sit at encoding limits: -1 as a 64-bit counter has all bits set, 268435456
    // is 2^28, the first sub-identifier to need five bytes, and 300 characters need a length in
    // the long form. Built once, so pointers from find_value stay valid.
    static const std::vector<Value> v = {
        {{1, 3, 6, 1, 2, 1, 1, 1, 0}, MIB_T_OCTETSTRING, 0, "plover access point", {}},
        {{1, 3, 6, 1, 2, 1, 1, 2, 0}, MIB_T_OID, 0, "", {1, 3, 6, 1, 4, 1, 272, 4}},
        {{1, 3, 6, 1, 2, 1, 1, 3, 0}, MIB_T_TIMETICKS, 123456, "", {}},
        {{1, 3, 6, 1, 4, 1, 272, 4, 99, 1, 0}, MIB_T_INTEGER, -2, "", {}},
        {{1, 3, 6, 1, 4, 1, 272, 4, 99, 2, 0}, MIB_T_COUNTER, 4294967295ll, "", {}},
        {{1, 3, 6, 1, 4, 1, 272, 4, 99, 3, 0}, MIB_T_GAUGE, 7, "", {}},
        {{1, 3, 6, 1, 4, 1, 272, 4, 99, 4, 0}, MIB_T_IPADDRESS, 0, "\x0a\x01\x02\x03", {}},
        {{1, 3, 6, 1, 4, 1, 272, 4, 99, 5, 0}, MIB_T_COUNTER64, -1, "", {}},
        {{1, 3, 6, 1, 4, 1, 272, 4, 99, 6, 0}, MIB_T_OID, 0, "", {1, 3, 268435456u, 4294967295u}},
        {{1, 3, 6, 1, 4, 1, 272, 4, 99, 7, 0}, MIB_T_INTEGER, INT32_MIN, "", {}},
        {{1, 3, 6, 1, 4, 1, 272, 4, 99, 8, 0}, MIB_T_OCTETSTRING, 0, std::string(300, 'x'), {}},
        {{1, 3, 6, 1, 4, 1, 272, 4, 99, 9, 0}, MIB_T_OCTETSTRING, 0, "", {}},
    };
    return v;
}

const Value *find_value(const snm_var_t *v)
{
    // Only an exact match counts, including the final 0 of the instance.
    for (const Value &x : values())
        if (mbf_cmpoid(x.name.data(), static_cast<int>(x.name.size()), v->oid, v->oidlen) == 0)
            return &x;
    return nullptr;
}

bool add_value(snm_msg_t *r, const snm_var_t *req, const Value &x)
{
    int count = static_cast<int>(req->oidlen);
    switch (x.type) {
    case MIB_T_OID:
        return snm_addvar(&r->vars, req->oid, count, x.type, x.oid.data(),
                          static_cast<int>(x.oid.size()));
    case MIB_T_OCTETSTRING:
    case MIB_T_IPADDRESS:
        return snm_addvar(&r->vars, req->oid, count, x.type, x.bytes.data(),
                          static_cast<int>(x.bytes.size()));
    // number is 64 bits wide for every type, so the length passed tells which width is meant.
    default:
        return snm_addvar(&r->vars, req->oid, count, x.type, &x.number,
                          x.type == MIB_T_COUNTER64 ? 8 : 4);
    }
}

/* The response: values for a get, the values themselves for a set. */
snm_msg_t *respond(const snm_msg_t *q)
{
    snm_msg_t *r = snm_newmsg(ASN_MAXLENGTH, 0);
    if (!r)
        return nullptr;
    // Version, request number and community are repeated so that the manager can match the answer
    // to its request.
    r->version = q->version;
    r->pdu_type = SNM_PDU_RESPONSE;
    r->reqid = q->reqid;
    memcpy(r->community, q->community, sizeof(r->community));
    r->communitylen = q->communitylen;
    // tail marks the link where the next variable goes. add_value appends through r->vars instead,
    // so the loop at the end of each round moves tail past whatever was added.
    snm_var_t **tail = &r->vars;
    int position = 1;
    for (const snm_var_t *v = q->vars; v; v = v->next, position++) {
        const Value *x = q->pdu_type == SNM_PDU_GET ? find_value(v) : nullptr;
        if (x) {
            if (!add_value(r, v, *x))
                break;
        } else {
            /* a set is answered with its own values, an unknown name with its null */
            *tail = snm_copyvar(v);
            // When a variable cannot be added, the answer goes out with those gathered so far.
            if (!*tail)
                break;
            // Only the first unknown name is reported, counted from 1: if the second and third of
            // three are unknown, the index is 2. The remaining names are still answered.
            if (q->pdu_type == SNM_PDU_GET && !r->errstatus) {
                r->errstatus = 2; /* noSuchName */
                r->errindex = position;
            }
        }
        while (*tail)
            tail = &(*tail)->next;
    }
    // Checked last, so it replaces any earlier status.
    if (q->pdu_type == SNM_PDU_SET && q->auth_state < SNM_AUTH_WRITE) {
        r->errstatus = 6; /* noAccess */
        r->errindex = 1;
    }
    return r;
}

} // namespace

int main()
{
    // Line buffering lets a test reading through a pipe see each line at once.
    setvbuf(stdout, nullptr, _IOLBF, 0);
    // Must come before mib_setdefaults, which fills the security row from these values.
    mib_set_installation_default("ketuAdmAdminCommunity", "siteadmin1");
    mib_set_installation_default("ketuAdmWriteCommunity", "sitewrite1");
    mib_set_installation_default("ketuAdmReadCommunity", "siteread1");
    void *row = nullptr;
    if (mib_insert(27, nullptr, &row, 0) != 0 || mib_setdefaults(27, row) != 0) {
        fprintf(stderr, "snmp_testagent: no security row\n");
        return 1;
    }
    snm_agent_t agent{};
    agent.secrow = row;

    int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    // The port stays 0, so the system picks a free one and getsockname reports it.
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t alen = sizeof(a);
    if (fd < 0 || bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof(a)) != 0 ||
        getsockname(fd, reinterpret_cast<sockaddr *>(&a), &alen) != 0) {
        perror("snmp_testagent: socket");
        return 1;
    }
    printf("port %d\n", ntohs(a.sin_port));

    // One byte above the limit, so an oversized datagram can be told from one of exactly the
    // greatest length.
    static uint8_t buf[ASN_MAXLENGTH + 1];
    for (;;) {
        pollfd p[2] = {{fd, POLLIN, 0}, {0, POLLIN, 0}};
        if (poll(p, 2, -1) < 0)
            break;
        // Tests for any event, because a closed pipe may report only a hang-up. Bytes that arrive
        // are dropped; end of input ends the loop.
        if (p[1].revents) {
            char c;
            if (read(0, &c, 1) <= 0)
                break;
        }
        if (!(p[0].revents & POLLIN))
            continue;
        sockaddr_in from{};
        int fromlen = sizeof(from);
        int n = snm_recvfrom(fd, buf, sizeof(buf), 0, &from, &fromlen);
        if (n < 0)
            continue;
        snm_msg_t *q = snm_newmsg(ASN_MAXLENGTH, 1);
        int rc = snm_decodepack(q, buf, n, &agent);
        printf("decoded %d (%s) auth %d\n", rc, rc > 0 ? asn_errtext(rc) : rc == 0 ? "admitted" : "refused",
               q->auth_state);
        // A refused message was decoded too, so it is dumped, but only an admitted one gets an
        // answer.
        if (rc <= 0)
            snm_dumpmsg(q, 0);
        if (rc == 0 && (q->pdu_type == SNM_PDU_GET || q->pdu_type == SNM_PDU_SET)) {
            snm_msg_t *r = respond(q);
            int made = r ? snm_makepacket(r) : -1;
            if (made == 0)
                snm_sendto(fd, r->buf, r->blen, 0, &from);
            printf("answered %d\n", made);
            snm_freemsg(r);
        }
        // Closes the output for one datagram, so a reader knows that nothing more follows for it.
        printf("done\n");
        snm_freemsg(q);
    }
    close(fd);
    mib_release(row, 0);
    mib_reset_all();
    mib_set_installation_default("ketuAdmAdminCommunity", nullptr);
    mib_set_installation_default("ketuAdmWriteCommunity", nullptr);
    mib_set_installation_default("ketuAdmReadCommunity", nullptr);
    return 0;
}
