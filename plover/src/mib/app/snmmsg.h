/*
 * snmmsg.h - SNMP messages of versions 1 and 2c.
 *
 * Owns the message record and its two directions: snm_makepacket() encodes
 * a message into its data buffer, snm_decodepack() decodes a received
 * datagram into it and checks its community against the current values of
 * the security group `korvansec`. Also the PDU and error-status names, the
 * diagnostic dumps (standard output), and the datagram send and receive
 * wrappers. Version-3 messages are neither encoded nor decoded; their user
 * keys are in snmsec.h.
 *
 * Results: the codec codes of snmasn.h; snm_decodepack() also answers -1
 * for a message that decoded but whose community matched nothing.
 * Debug flags (_shlibmibpriv.debug): 2 logs each failing step at syslog
 * debug level, 0x10000 traces the encoder on standard output, 0x100000
 * dumps each received message.
 */
#ifndef PLOVER_SNMMSG_H
#define PLOVER_SNMMSG_H

#include <stdint.h>

#include "mbfvalue.h"
#include "snmasn.h"

#ifdef __cplusplus
extern "C" {
#endif

struct sockaddr_in;

enum {
    SNM_PDU_GET = 0,
    SNM_PDU_GETNEXT = 1,
    SNM_PDU_RESPONSE = 2,
    SNM_PDU_SET = 3,
    SNM_PDU_TRAP = 4,
    SNM_PDU_GETBULK = 5,
    SNM_PDU_INFORM = 6,
    SNM_PDU_TRAP2 = 7,
    SNM_PDU_REPORT = 8,
};

enum { SNM_VERSION_1 = 0, SNM_VERSION_2C = 1, SNM_VERSION_3 = 3 };

/* Processing state of a message. */
enum { SNM_STATE_RECV = 0, SNM_STATE_WORK = 1, SNM_STATE_SEND = 2, SNM_STATE_SAVE = 3 };

/* Authentication result of the community check: the access level of the
 * community that matched, 0 when not checked, SNM_AUTH_FAILED when none. */
enum {
    SNM_AUTH_FAILED = -2,
    SNM_AUTH_NONE = 0,
    SNM_AUTH_READ = 2,
    SNM_AUTH_WRITE = 3,
    SNM_AUTH_ADMIN = 4,
};

#define SNM_MAXCOMMUNITY 67
#define SNM_MAXOID 128         /* sub-identifiers of a variable name or value */
#define SNM_MAXENTERPRISE 2048 /* sub-identifiers of a trap's enterprise */
#define SNM_ENGINEID_LEN 11
#define SNM_MSGSIZE 368        /* the record on the 32-bit device */

typedef struct snm_msg {
    uint8_t *buf; /* owned data buffer */
    int bmax;     /* its capacity */
    int blen;     /* bytes used */
    int nretry;
    int state;
    uint8_t ifaddr[16]; /* address of the interface the message came in on */
    int ifaddrlen;
    int version;
    int auth_state;
    int report_type;
    char community[SNM_MAXCOMMUNITY + 1];
    int communitylen;
    int index_adjust; /* +1, -1 (community suffix "+i", "-i") or 0 */
    /* version-3 header */
    int32_t msgid;
    int32_t msgmaxsize;
    int32_t msgflags;
    int32_t secmodel;
    uint8_t engineid[32];
    int engineidlen;
    int32_t engineboots;
    int32_t enginetime;
    char username[33];
    uint8_t authparams[12];
    uint8_t privparams[8];
    uint8_t usernamelen;
    uint8_t authparamslen;
    uint8_t privparamslen;
    uint8_t ctxengineid[32];
    int ctxengineidlen;
    char ctxname[33];
    uint8_t ctxnamelen;
    int pdu_type;
    /* PDU types other than SNM_PDU_TRAP */
    int32_t reqid;
    int32_t errstatus;
    int32_t errindex;
    /* SNM_PDU_TRAP */
    uint32_t *enterprise; /* owned */
    int enterpriselen;
    uint8_t agentaddr[4];
    int32_t generic;
    int32_t specific;
    uint32_t timestamp;
    snm_var_t *vars; /* owned list, each named by its own OID */
    uint32_t created; /* uptime in ms at creation, when asked for */
    uint8_t reserved[4];
} snm_msg_t;

#if UINTPTR_MAX == 0xFFFFFFFFu
#if defined(__cplusplus)
static_assert(sizeof(snm_msg_t) == SNM_MSGSIZE, "SNMP message record");
#else
_Static_assert(sizeof(snm_msg_t) == SNM_MSGSIZE, "SNMP message record");
#endif
#endif

/* What decoding needs of the agent: the row of `korvansec` (table 27) whose
 * communities admit a message, and the engine id its user keys are
 * localised to. */
typedef struct snm_agent {
    void *secrow;
    uint8_t engineid[SNM_ENGINEID_LEN];
} snm_agent_t;

/* A zeroed message with a data buffer of size bytes (1 .. 65,535) and, when
 * with_time, the creation time; NULL on failure. */
snm_msg_t *snm_newmsg(int size, int with_time);
/* Frees the message, its buffer, enterprise and variables; NULL allowed. */
void snm_freemsg(snm_msg_t *m);

/* Encodes m (version 1 or 2c) into m->buf and sets m->blen. 0, or
 * ASN_EINDEFINITE for version 3 (and any other version), ASN_ETYPE for an
 * unknown PDU or value type, ASN_ENOTOID for a name that is no OID,
 * ASN_EINTEGER for a number outside its type, ASN_EWRONGLEN for an address
 * that is not 4 bytes, ASN_ENODATA when the message does not fit below
 * m->bmax. */
int snm_makepacket(snm_msg_t *m);

/* Decodes length bytes of data into m (whose earlier contents are
 * replaced) and, for versions 1 and 2c, checks the community against
 * agent's security row. 0 when admitted (m->auth_state 2 to 4); -1 when
 * the message decoded but no community matched (m->auth_state -2, the
 * variables kept for diagnosis); ASN_EINDEFINITE for a version above 1,
 * which is not decoded (m->auth_state 0); another codec code for a
 * malformed message (no variables kept). */
int snm_decodepack(snm_msg_t *m, const uint8_t *data, int length, const snm_agent_t *agent);

/* The community check alone, on a decoded message: strips a "+i" or "-i"
 * suffix into m->index_adjust, then compares with the admin, write and read
 * communities of secrow in that order. An empty community matches nothing.
 * 0 (m->auth_state set to the level) or -1 (SNM_AUTH_FAILED). */
int snm_checkcommunity(snm_msg_t *m, void *secrow);

/* "GetRequest" ... "Report", else "unknownPDU". */
const char *snm_pduname(int type);
/* "noError" ... "inconsistentName", else "unknownErr". */
const char *snm_errname(int status);

/* Prints the message on standard output, with its raw buffer when detail.
 * The community is shown by its length only. */
void snm_dumpmsg(const snm_msg_t *m, int detail);
/* Prints a variable list on standard output. */
void snm_dumpvars(const snm_var_t *list);

/* Sends length bytes to the IPv4 address addr (its family is set). 0, or
 * the negative result of sendto(). */
int snm_sendto(int fd, const void *data, int length, int ignored, struct sockaddr_in *addr);
/* Receives one datagram into buf; the sender's IPv4 address goes to
 * addr_out when *addrlen_inout holds it. The bytes received, or -1. */
int snm_recvfrom(int fd, void *buf, int size, int ignored, struct sockaddr_in *addr_out,
                 int *addrlen_inout);
/* The dotted text of a host-order IPv4 address in buf (at least 16 bytes);
 * answers buf, or NULL when buf is too small. */
char *snm_inet_ntoa(uint32_t addr, char *buf, int size);

#ifdef __cplusplus
}
#endif

#endif
