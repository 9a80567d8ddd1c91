/*
 * snmsec.cc - communities of the security row, SNMPv3 users and keys.
 */
#include "snmsec.h"

#include <cstdlib>
#include <cstring>
#include <openssl/crypto.h>
#include <openssl/evp.h>

#include "mbflookup.h"
#include "mibdrv.h"

namespace {

constexpr int kSecurityTable = 27;
// Must stay a multiple of the 64-byte block, as digest_password feeds whole blocks: 1048576 / 64
// is 16384 rounds.
constexpr long kExpansion = 1048576; /* bytes of repeated password digested */

struct User {
    const char *name;
    const char *column;
    int access;
    int privacy;
};

constexpr User kUsers[] = {
    {"admin", "ketuAdmAdminCommunity", SNM_AUTH_ADMIN, 1},
    {"write", "ketuAdmWriteCommunity", SNM_AUTH_WRITE, 0},
    {"read", "ketuAdmReadCommunity", SNM_AUTH_READ, 0},
};

// Lengths are compared first, so neither "adm" nor "admins" matches "admin", and name needs no
// terminator.
const User *find_user(const char *name, int length)
{
    for (const User &u : kUsers)
        if (static_cast<size_t>(length) == strlen(u.name) && memcmp(name, u.name, length) == 0)
            return &u;
    return nullptr;
}

void wipe_free(snm_usmuser_t *u)
{
    // A plain memset just before free may be optimised away; OPENSSL_cleanse is not.
    OPENSSL_cleanse(u, sizeof(*u));
    free(u);
}

/* Unlinks and frees the entry of the name, if any. */
void drop_user(snm_usmuser_t **list, const char *name, int length)
{
    // pp points at the link rather than the entry, so the head is removed the same way as a later
    // entry.
    for (snm_usmuser_t **pp = list; *pp; pp = &(*pp)->next) {
        if ((*pp)->namelen == length && memcmp((*pp)->name, name, length) == 0) {
            snm_usmuser_t *u = *pp;
            *pp = u->next;
            wipe_free(u);
            return;
        }
    }
}

// pwlen is a divisor and must be above zero; snm_usm_localizekey ensures this with its minimum
// length.
bool digest_password(EVP_MD_CTX *ctx, const uint8_t *pw, int pwlen, uint8_t ku[16])
{
    uint8_t block[64];
    long index = 0;
    bool ok = EVP_DigestInit_ex(ctx, EVP_md5(), nullptr) == 1;
    for (long done = 0; ok && done < kExpansion; done += sizeof(block)) {
        // index runs on across blocks, so the repetition has no break: with a 10-byte password the
        // second block starts at pw[4].
        for (uint8_t &b : block)
            b = pw[index++ % pwlen];
        ok = EVP_DigestUpdate(ctx, block, sizeof(block)) == 1;
    }
    unsigned int n = 0;
    ok = ok && EVP_DigestFinal_ex(ctx, ku, &n) == 1 && n == 16;
    // The block holds password text, so it is wiped after a failed digest too.
    OPENSSL_cleanse(block, sizeof(block));
    return ok;
}

// Mixing in the engine id makes the same password give a different key for each engine. ctx can be
// reused because the init call starts a fresh digest.
bool localize(EVP_MD_CTX *ctx, const uint8_t ku[16], const uint8_t *engineid, int engineidlen,
              uint8_t kul[16])
{
    unsigned int n = 0;
    return EVP_DigestInit_ex(ctx, EVP_md5(), nullptr) == 1 &&
           EVP_DigestUpdate(ctx, ku, 16) == 1 &&
           EVP_DigestUpdate(ctx, engineid, static_cast<size_t>(engineidlen)) == 1 &&
           EVP_DigestUpdate(ctx, ku, 16) == 1 && EVP_DigestFinal_ex(ctx, kul, &n) == 1 &&
           n == 16;
}

} // namespace

extern "C" {

int snm_secret(void *secrow, const char *column, uint8_t *buf)
{
    if (!buf)
        return -1;
    buf[0] = '\0';
    int table = mib_rowtable(secrow);
    // A row of the shadow table, numbered MIB_SHADOW_OFFSET higher, is accepted too; the column
    // itself must still belong to the main table.
    if (table != kSecurityTable && table != kSecurityTable + MIB_SHADOW_OFFSET)
        return -1;
    const mbf_leaf_t *c = mbf_asleaf(mbf_findbyname(column, 0));
    const mbf_table_t *t = mbf_leaftable(c);
    if (!c || !t || t->tableno != kSecurityTable || c->type != MIB_T_OCTETSTRING)
        return -1;
    snm_var_t v{};
    int err = 0;
    int n = -1;
    // A value longer than SNM_SECRET_MAX is refused, not cut: n stays -1 and buf stays empty.
    if (mbf_getval(c, &v, secrow, 0, &err) == 0 && v.len <= SNM_SECRET_MAX &&
        (v.len == 0 || v.val.bytes)) {
        n = v.len;
        if (n)
            memcpy(buf, v.val.bytes, static_cast<size_t>(n));
        buf[n] = '\0';
    }
    // Must come before snm_clearvar, while v still leads to the bytes. It stands outside the
    // branch above so that a refused value is wiped as well.
    if (v.val.bytes && v.len > 0)
        OPENSSL_cleanse(v.val.bytes, static_cast<size_t>(v.len));
    snm_clearvar(&v);
    return n;
}

int snm_usm_localizekey(const uint8_t *password, int pwlen, const uint8_t *engineid,
                        int engineidlen, uint8_t key_out[SNM_USM_KEYLEN])
{
    if (!password || pwlen < SNM_USM_MINPASSWORD || !engineid ||
        engineidlen < SNM_USM_MINENGINEID || engineidlen > SNM_USM_MAXENGINEID || !key_out)
        return -1;
    EVP_MD_CTX *ctx = EVP_MD_CTX_new();
    if (!ctx)
        return -1;
    // The keys are built in locals and copied out on success, so a failure halfway cannot leave a
    // partial key in key_out.
    uint8_t ku[16], kul[16];
    bool ok = digest_password(ctx, password, pwlen, ku) &&
              localize(ctx, ku, engineid, engineidlen, kul);
    EVP_MD_CTX_free(ctx);
    if (ok)
        memcpy(key_out, kul, sizeof(kul));
    OPENSSL_cleanse(ku, sizeof(ku));
    OPENSSL_cleanse(kul, sizeof(kul));
    return ok ? 0 : -1;
}

snm_usmuser_t *snm_usm_getuser(snm_usmuser_t **list, const char *name, int length,
                               const snm_agent_t *agent)
{
    if (!list || !name || length <= 0 || !agent)
        return nullptr;
    // The cut also bounds the copy into u->name, whose spare byte stays zero from calloc and
    // terminates it.
    if (length > SNM_USM_MAXNAME)
        length = SNM_USM_MAXNAME;
    const User *known = find_user(name, length);
    if (!known)
        return nullptr;

    uint8_t password[SNM_SECRET_MAX + 1];
    int pwlen = snm_secret(agent->secrow, known->column, password);
    uint8_t key[SNM_USM_KEYLEN];
    // The -1 of a failed snm_secret is below the minimum as well, so a missing secret and a short
    // one take the same path.
    bool ok = pwlen >= SNM_USM_MINPASSWORD &&
              snm_usm_localizekey(password, pwlen, agent->engineid, SNM_ENGINEID_LEN, key) == 0;
    OPENSSL_cleanse(password, sizeof(password));
    if (!ok) {
        /* keys of a password that no longer qualifies must not linger */
        drop_user(list, name, length);
        return nullptr;
    }

    // An existing entry is updated in place, so a pointer returned earlier stays valid and sees
    // the new keys until the entry is dropped or the list freed.
    snm_usmuser_t *u = *list;
    while (u && !(u->namelen == length && memcmp(u->name, name, length) == 0))
        u = u->next;
    if (!u) {
        u = static_cast<snm_usmuser_t *>(calloc(1, sizeof(*u)));
        if (!u) {
            OPENSSL_cleanse(key, sizeof(key));
            return nullptr;
        }
        memcpy(u->name, name, static_cast<size_t>(length));
        u->namelen = length;
        u->next = *list;
        *list = u;
    }
    u->access = known->access;
    u->privacy = known->privacy;
    memcpy(u->authkey, key, sizeof(key));
    /* both keys come from the one password, so they are the same key */
    memcpy(u->privkey, key, sizeof(key));
    // The 16-byte key counts as padded with zeros to the 64-byte MD5 block, so bytes 16 to 63 keep
    // the plain constants. A key byte of 0x01 gives 0x37 in ipad and 0x5d in opad.
    memset(u->ipad, 0x36, sizeof(u->ipad));
    memset(u->opad, 0x5c, sizeof(u->opad));
    for (size_t i = 0; i < sizeof(key); i++) {
        u->ipad[i] ^= key[i];
        u->opad[i] ^= key[i];
    }
    OPENSSL_cleanse(key, sizeof(key));
    return u;
}

void snm_usm_freeusers(snm_usmuser_t **list)
{
    if (!list)
        return;
    // The list head moves on before the entry is wiped, since wiping also clears its next pointer.
    while (*list) {
        snm_usmuser_t *u = *list;
        *list = u->next;
        wipe_free(u);
    }
}

} // extern "C"
