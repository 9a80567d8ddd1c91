/*
 * snmsec.h - the SNMP secrets of the security group `korvansec`.
 *
 * Reads the group's communities from its row (its current values: the
 * factory defaults are replaced per installation through mibdefaults.h),
 * and keeps the SNMPv3 users "admin", "write" and "read" whose passwords
 * they are, with their keys localised to the agent's engine id (the
 * user-based security model with MD5). Key material is wiped before its
 * memory is freed, and nothing here logs or prints a secret.
 */
#ifndef PLOVER_SNMSEC_H
#define PLOVER_SNMSEC_H

#include <stdint.h>

#include "snmmsg.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Longest community the group's columns hold. */
#define SNM_SECRET_MAX 32
/* Shortest password a user key is derived from. */
#define SNM_USM_MINPASSWORD 8
#define SNM_USM_KEYLEN 16
#define SNM_USM_MAXNAME 32
#define SNM_USM_MINENGINEID 5
#define SNM_USM_MAXENGINEID 32

/* Copies the text column (full name) of the security row into buf
 * (SNM_SECRET_MAX + 1 bytes, terminated): its length, or -1 when secrow is
 * not a row of `korvansec` or the column is not one of its texts. */
int snm_secret(void *secrow, const char *column, uint8_t *buf);

/* The localised key of a password: MD5 over 1,048,576 bytes of the
 * repeated password, then MD5 over (that digest, engine id, that digest).
 * 0, or -1 for a password shorter than SNM_USM_MINPASSWORD, an engine id
 * outside SNM_USM_MINENGINEID..SNM_USM_MAXENGINEID bytes, or a digest
 * failure (key_out is then untouched). */
int snm_usm_localizekey(const uint8_t *password, int pwlen, const uint8_t *engineid,
                        int engineidlen, uint8_t key_out[SNM_USM_KEYLEN]);

typedef struct snm_usmuser {
    struct snm_usmuser *next;
    char name[SNM_USM_MAXNAME + 1];
    int namelen;
    int access;  /* SNM_AUTH_ADMIN, SNM_AUTH_WRITE or SNM_AUTH_READ */
    int privacy; /* whether privacy is offered (admin) */
    uint8_t authkey[SNM_USM_KEYLEN];
    uint8_t ipad[64]; /* HMAC pads of the authentication key */
    uint8_t opad[64];
    uint8_t privkey[SNM_USM_KEYLEN];
} snm_usmuser_t;

/* The user named by the length bytes of name (cut to SNM_USM_MAXNAME):
 * exactly "admin", "write" or "read", with the password of the admin, write
 * or read community of agent's security row. Found in *list or created at
 * its head, its keys derived anew from the current password. NULL for any
 * other name, a password shorter than SNM_USM_MINPASSWORD (an entry of the
 * name is then dropped from the list), or a failure. */
snm_usmuser_t *snm_usm_getuser(snm_usmuser_t **list, const char *name, int length,
                               const snm_agent_t *agent);
/* Wipes and frees every user of the list; *list becomes NULL. */
void snm_usm_freeusers(snm_usmuser_t **list);

#ifdef __cplusplus
}
#endif

#endif
