/*
 * snmdump.cc - PDU and error names, message dumps, datagram wrappers.
 */
#include <arpa/inet.h>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <netinet/in.h>
#include <string>
#include <sys/socket.h>

#include "snmcodec.h"
#include "snmmsg.h"

namespace {

// Each arc gets a dot in front, the first included, so 1, 3, 6 reads ".1.3.6". The 12 bytes of
// part hold a dot, ten digits and the terminator. A null oid gives an empty text.
std::string dotted(const uint32_t *oid, int count)
{
    std::string s;
    char part[12];
    for (int i = 0; oid && i < count; i++) {
        snprintf(part, sizeof(part), ".%u", oid[i]);
        s += part;
    }
    return s;
}

// Leaves the line open; callers print the line break themselves.
void hexrow(const uint8_t *p, int n)
{
    for (int i = 0; i < n; i++)
        printf("%02x ", p[i]);
}

// Limits a length field of the message to the array it describes before it is used for reading. A
// negative count becomes 0.
int clamp(int n, int max)
{
    return n < 0 ? 0 : n > max ? max : n;
}

// The binary fields go through hexrow(). The two names are printed with a precision, so they need
// no terminator within their clamped length.
void dump_v3_header(const snm_msg_t *m)
{
    printf("msgid: %d, maxsize: %d, flags: 0x%02x, secmodel: %d\nengine id: ", m->msgid,
           m->msgmaxsize, static_cast<unsigned>(m->msgflags), m->secmodel);
    hexrow(m->engineid, clamp(m->engineidlen, sizeof(m->engineid)));
    printf("\nengine boots: %d, engine time: %d\nuser: %.*s\nauth params: ", m->engineboots,
           m->enginetime, clamp(m->usernamelen, 32), m->username);
    hexrow(m->authparams, clamp(m->authparamslen, sizeof(m->authparams)));
    printf("\npriv params: ");
    hexrow(m->privparams, clamp(m->privparamslen, sizeof(m->privparams)));
    printf("\ncontext engine id: ");
    hexrow(m->ctxengineid, clamp(m->ctxengineidlen, sizeof(m->ctxengineid)));
    printf("\ncontext name: %.*s\n", clamp(m->ctxnamelen, 32), m->ctxname);
}

void dump_var(const snm_msg_t *m, const snm_var_t *v, int position)
{
    // Positions count from 1 like the error index, so an index of 0 marks no variable. Traps are
    // left out because they carry no error index.
    bool named = m->pdu_type != SNM_PDU_TRAP && m->errindex == position;
    printf("%3d %s%-26s 0x%02x %3d ", v->oidlen, named ? "E>" : "  ",
           dotted(v->oid, v->oidlen).c_str(), static_cast<unsigned>(v->type) & 0xFF, v->len);
    // Mode 1 prints straight to standard output, so no destination buffer is passed.
    snm_printbytype(1, v->column, v, 1, 0, 0, 0, nullptr);
    printf("\n");
}

} // namespace

extern "C" {

// The type is the index into names, so the order must follow the SNM_PDU_ values up to
// SNM_PDU_REPORT.
const char *snm_pduname(int type)
{
    static const char *const names[] = {"GetRequest", "GetNextRequest", "GetResponse",
                                        "SetRequest", "Trap",           "GetBulk",
                                        "InformRequest", "Trap2",       "Report"};
    if (type < 0 || type > SNM_PDU_REPORT)
        return "unknownPDU";
    return names[type];
}

const char *snm_errname(int status)
{
    static const char *const names[] = {
        "noError",         "tooBig",           "noSuchName",      "badValue",
        "readOnly",        "genErr",           "noAccess",        "wrongType",
        "wrongLen",        "wrongEncoding",    "wrongValue",      "noCreation",
        "inconsistentValue", "resourceUnavail", "commitFailed",   "undoFailed",
        "authorizationError", "notWritable ",  "inconsistentName",
    };
    // The bound comes from the table's own size, so an added name at the end is accepted at once.
    // Status 2 gives "noSuchName" and 18 "inconsistentName".
    if (status < 0 || status >= static_cast<int>(sizeof(names) / sizeof(names[0])))
        return "unknownErr";
    return names[status];
}

// Prints the common fields, then the part that belongs to the version, the PDU fields and the
// variables. The raw buffer follows only when detail is set and a buffer is present.
void snm_dumpmsg(const snm_msg_t *m, int detail)
{
    static const char *const states[] = {"\nRECV ", "\nWORK ", "\nSEND ", "\nSAVE "};
    if (!m)
        return;
    printf("\nSNMP V.%d, pdu_type: %s (%d)\nif-addr: ", m->version, snm_pduname(m->pdu_type),
           m->pdu_type);
    hexrow(m->ifaddr, clamp(m->ifaddrlen, sizeof(m->ifaddr)));
    // The state is tested against the table before indexing; another value shows as "?".
    printf("%s", m->state >= 0 && m->state <= SNM_STATE_SAVE ? states[m->state] : "\n? ");
    printf("nretry %d bmax %d blen %d\n", m->nretry, m->bmax, m->blen);
    printf("auth_state: %d, report_type: %d\n", m->auth_state, m->report_type);
    if (m->version == SNM_VERSION_1 || m->version == SNM_VERSION_2C)
        /* the community is a password: its length tells enough */
        printf("community:%s (%d)\n", "<hidden>", m->communitylen);
    else if (m->version == SNM_VERSION_3)
        dump_v3_header(m);
    // This trap form has an enterprise, an agent address and a time stamp where the other PDU
    // types have a request id and error fields.
    if (m->pdu_type == SNM_PDU_TRAP) {
        printf("\nEnterprise: %s\nAgentAddr: %u.%u.%u.%u  Generic: %d  Specific: %d  "
               "TimeStamp: %u\n",
               dotted(m->enterprise, m->enterpriselen).c_str(), m->agentaddr[0],
               m->agentaddr[1], m->agentaddr[2], m->agentaddr[3], m->generic, m->specific,
               m->timestamp);
    } else {
        printf("\nRequestID: 0x%x  ErrorStatus: %d  ErrorIndex: %d\n",
               static_cast<unsigned>(m->reqid), m->errstatus, m->errindex);
    }
    if (!m->vars)
        printf("(no variables)\n");
    int position = 1;
    for (const snm_var_t *v = m->vars; v; v = v->next)
        dump_var(m, v, position++);
    if (detail && m->buf) {
        printf("BUFFER:\n");
        // Limits the dump to bmax even if blen claims more.
        int n = clamp(m->blen, m->bmax);
        /* The encoded community is the password too: its bytes show as "**". */
        int secret = -1, secretlen = clamp(m->communitylen, SNM_MAXCOMMUNITY);
        if ((m->version == SNM_VERSION_1 || m->version == SNM_VERSION_2C) && secretlen > 0) {
            // The loop condition keeps each comparison inside the n bytes being dumped. secret
            // stays -1 when nothing matches.
            for (int i = 0; i + secretlen <= n; i++)
                if (memcmp(m->buf + i, m->community, secretlen) == 0) {
                    secret = i;
                    break;
                }
        }
        for (int i = 0; i < n; i++) {
            if (i >= secret && i < secret + secretlen && secret >= 0)
                printf("** ");
            else
                printf("%02x ", m->buf[i]);
            // Ends a row after 16 bytes and also after the last byte, without a second break when
            // both fall together.
            if (i % 16 == 15 || i == n - 1)
                printf("\n");
        }
    }
    // Standard output may be buffered when it is not a terminal; flushing brings the dump out as a
    // whole now.
    fflush(stdout);
}

// Uses mode 0 to format each value into the local buffer, which has the SNM_PRINTBUF size that
// mode requires.
void snm_dumpvars(const snm_var_t *list)
{
    char value[SNM_PRINTBUF];
    for (const snm_var_t *v = list; v; v = v->next) {
        printf("vp %lx:\n%s\n", reinterpret_cast<unsigned long>(v),
               dotted(v->oid, v->oidlen).c_str());
        snm_printbytype(0, v->column, v, 1, 0, 0, 0, value);
        printf("  value: %s\n", value);
    }
    fflush(stdout);
}

// Answers 0 on success, not the byte count; -EINVAL for bad arguments and -1 when sendto() fails.
// The unnamed int is ignored, and the caller's addr is changed: its family is set to AF_INET.
int snm_sendto(int fd, const void *data, int length, int, struct sockaddr_in *addr)
{
    if (!data || length < 0 || !addr)
        return -EINVAL;
    addr->sin_family = AF_INET;
    ssize_t r = sendto(fd, data, static_cast<size_t>(length), MSG_NOSIGNAL,
                       reinterpret_cast<struct sockaddr *>(addr), sizeof(*addr));
    if (r < 0) {
        // errno is saved first because later library calls may overwrite it.
        int e = errno;
        fprintf(stderr, "%s():%d: sendto() returned %d (errno %d)\n", "snm_sendto", __LINE__,
                static_cast<int>(r), e);
        return static_cast<int>(r);
    }
    return 0;
}

// Answers the number of bytes received, where 0 can be an empty datagram, or -1 on failure. The
// unnamed int is ignored.
int snm_recvfrom(int fd, void *buf, int size, int, struct sockaddr_in *addr_out,
                 int *addrlen_inout)
{
    if (!buf || size < 0)
        return -1;
    struct sockaddr_in from;
    socklen_t fromlen = sizeof(from);
    // Cleared so that the caller gets zeros, not stack contents, for parts that recvfrom() does
    // not fill.
    memset(&from, 0, sizeof(from));
    ssize_t n = recvfrom(fd, buf, static_cast<size_t>(size), 0,
                         reinterpret_cast<struct sockaddr *>(&from), &fromlen);
    if (n < 0) {
        perror("recvfrom() failed");
        return -1;
    }
    // The sender is handed over only when both pointers are given and the stated size is large
    // enough. Otherwise the data is still returned and *addrlen_inout keeps its value.
    if (addr_out && addrlen_inout && *addrlen_inout >= static_cast<int>(sizeof(from))) {
        memcpy(addr_out, &from, sizeof(from));
        *addrlen_inout = sizeof(from);
    }
    return static_cast<int>(n);
}

// The top byte is printed first, so addr is expected in host byte order. The text lives in the
// caller's buffer, with no static storage shared between calls.
char *snm_inet_ntoa(uint32_t addr, char *buf, int size)
{
    // Four numbers of three digits, three dots and the terminator: 12 + 3 + 1 = 16 bytes.
    if (!buf || size < 16)
        return nullptr;
    snprintf(buf, static_cast<size_t>(size), "%u.%u.%u.%u", addr >> 24, (addr >> 16) & 0xFF,
             (addr >> 8) & 0xFF, addr & 0xFF);
    return buf;
}

} // extern "C"
