/*
 * capwap_cipher.cc - the session cipher (AES-128-CBC with a zero IV and
 * PKCS#7 padding, or the null cipher) and the protection key under which
 * the controller hands over the session key.
 *
 * The protection key is never compiled in: the installation keeps 16
 * stored bytes in a root-only file, and the key (each stored byte XOR a
 * fixed constant) is assembled for each use and wiped after it. Neither key
 * is ever logged or written anywhere.
 */
#include "capwap.h"

#include <errno.h>
#include <fcntl.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

static const uint8_t KEY_MASK = 0x5a;

extern "C" void capwap_wipe(void *p, size_t n)
{
    /* Stores the compiler must keep, a word at a time. */
    explicit_bzero(p, n);
}

static int hexval(int c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

extern "C" int capwap_protection_key_load(const char *path, uint8_t key[16], char *why, int size)
{
    int fd = open(path, O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        snprintf(why, static_cast<size_t>(size), "cannot open '%s': %s", path, strerror(errno));
        return -1;
    }
    struct stat st;
    char text[40];
    ssize_t n = -1;
    int result = -1;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        snprintf(why, static_cast<size_t>(size), "'%s' is not a regular file", path);
    } else if (st.st_uid != 0) {
        snprintf(why, static_cast<size_t>(size), "'%s' is not owned by root", path);
    } else if (st.st_mode & 077) {
        snprintf(why, static_cast<size_t>(size), "'%s' is open to group or others", path);
    } else {
        n = read(fd, text, sizeof(text));
        if (n == 33 && text[32] == '\n')
            n = 32;
        if (n != 32) {
            snprintf(why, static_cast<size_t>(size),
                     "'%s' does not hold 32 hexadecimal digits", path);
        } else {
            result = 0;
            for (int i = 0; i < 16; i++) {
                int hi = hexval(text[2 * i]), lo = hexval(text[2 * i + 1]);
                if (hi < 0 || lo < 0) {
                    snprintf(why, static_cast<size_t>(size),
                             "'%s' does not hold 32 hexadecimal digits", path);
                    result = -1;
                    break;
                }
                key[i] = static_cast<uint8_t>((hi << 4 | lo) ^ KEY_MASK);
            }
        }
    }
    close(fd);
    capwap_wipe(text, sizeof(text));
    if (result != 0)
        capwap_wipe(key, 16);
    return result;
}

extern "C" int capwap_protection_key_check(char *why, int size)
{
    uint8_t key[16];
    int r = capwap_protection_key_load(CAPWAP_PROTECTION_KEY_FILE, key, why, size);
    capwap_wipe(key, sizeof(key));
    return r;
}

static int aes(bool encrypt, const uint8_t key[16], const uint8_t *in, int len, uint8_t *out)
{
    if (len < 0 || (!encrypt && (len == 0 || len % 16 != 0)))
        return -1;
    static const uint8_t iv[16] = {0};
    EVP_CIPHER_CTX *ctx = EVP_CIPHER_CTX_new();
    if (!ctx)
        return -1;
    int n1 = 0, n2 = 0;
    int ok = EVP_CipherInit_ex(ctx, EVP_aes_128_cbc(), nullptr, key, iv, encrypt ? 1 : 0) == 1 &&
             EVP_CipherUpdate(ctx, out, &n1, in, len) == 1 &&
             EVP_CipherFinal_ex(ctx, out + n1, &n2) == 1;
    EVP_CIPHER_CTX_free(ctx);
    return ok ? n1 + n2 : -1;
}

extern "C" int capwap_aes_encrypt(const uint8_t key[16], const uint8_t *in, int len, uint8_t *out)
{
    return aes(true, key, in, len, out);
}

extern "C" int capwap_aes_decrypt(const uint8_t key[16], const uint8_t *in, int len, uint8_t *out)
{
    return aes(false, key, in, len, out);
}

namespace {

/* The session cipher of this thread, one context per direction, set up for
 * the key it was last used with: the key schedule is made once per session
 * key, not once per message.  The copy of the key only tells whether the
 * session key has changed; both are wiped when the thread ends. */
class SessionCipher {
public:
    SessionCipher() = default;
    SessionCipher(const SessionCipher &) = delete;
    SessionCipher &operator=(const SessionCipher &) = delete;
    ~SessionCipher()
    {
        EVP_CIPHER_CTX_free(ctx_); /* clears the key schedule */
        capwap_wipe(key_, sizeof(key_));
    }

    /* The context, ready for a message under key (zero IV), or null. */
    EVP_CIPHER_CTX *start(const uint8_t key[16], bool encrypt)
    {
        static const uint8_t iv[16] = {0};
        if (!ctx_) {
            ctx_ = EVP_CIPHER_CTX_new();
            if (!ctx_)
                return nullptr;
        }
        if (keyed_ && CRYPTO_memcmp(key_, key, sizeof(key_)) == 0) {
            /* The same key: only the IV and the padding state start over. */
            if (EVP_CipherInit_ex(ctx_, nullptr, nullptr, nullptr, iv, encrypt ? 1 : 0) == 1)
                return ctx_;
        }
        keyed_ = false;
        if (EVP_CipherInit_ex(ctx_, EVP_aes_128_cbc(), nullptr, key, iv, encrypt ? 1 : 0) != 1)
            return nullptr;
        memcpy(key_, key, sizeof(key_));
        keyed_ = true;
        return ctx_;
    }

private:
    EVP_CIPHER_CTX *ctx_ = nullptr;
    uint8_t key_[16] = {0};
    bool keyed_ = false;
};

thread_local SessionCipher session_ciphers[2]; /* decrypt, encrypt */

int session_aes(bool encrypt, const uint8_t key[16], const uint8_t *in, int len, uint8_t *out)
{
    if (len < 0 || (!encrypt && (len == 0 || len % 16 != 0)))
        return -1;
    EVP_CIPHER_CTX *ctx = session_ciphers[encrypt ? 1 : 0].start(key, encrypt);
    if (!ctx)
        return -1;
    int n1 = 0, n2 = 0;
    int ok = EVP_CipherUpdate(ctx, out, &n1, in, len) == 1 &&
             EVP_CipherFinal_ex(ctx, out + n1, &n2) == 1;
    return ok ? n1 + n2 : -1;
}

} // namespace

extern "C" int capwap_encrypt(capwap_wtp_t *wtp, const uint8_t *in, uint8_t *out, int length)
{
    if (wtp->cipher_type == 0) {
        memmove(out, in, static_cast<size_t>(length));
        return length;
    }
    int n = session_aes(true, wtp->session_key, in, length, out);
    if (n < 0)
        capwap_log(CAPWAP_LOG_ERR, wtp, "Encryption failed!");
    return n;
}

extern "C" int capwap_decrypt(capwap_wtp_t *wtp, uint8_t *buffer, int length)
{
    if (wtp->cipher_type == 0)
        return length;
    uint8_t plain[CAPWAP_MSG_BUFSIZE + 32 + 16];
    /* The receive path reports a failure (paced: anyone can send such
     * datagrams from the controller's address). */
    if (length > CAPWAP_MSG_BUFSIZE + 32)
        return -1;
    int n = session_aes(false, wtp->session_key, buffer, length, plain);
    /* Deciphering never writes more than it reads: only those bytes can
     * hold anything of the message. */
    const size_t used = length > 0 ? static_cast<size_t>(length) : 0;
    if (n < 0) {
        capwap_wipe(plain, used);
        return -1;
    }
    memcpy(buffer, plain, static_cast<size_t>(n));
    capwap_wipe(plain, used);
    return n;
}

extern "C" int capwap_build_spec_key(int cipher_type, const uint8_t session_key[16], uint8_t *out,
                                     unsigned room)
{
    uint8_t key[16];
    char why[160];
    if (capwap_protection_key_load(CAPWAP_PROTECTION_KEY_FILE, key, why, sizeof(why)) != 0)
        return -1;
    uint8_t ct[32];
    int n = capwap_aes_encrypt(key, session_key, 16, ct);
    capwap_wipe(key, sizeof(key));
    if (n != 32 || room < 3u + 32u)
        return -1;
    out[0] = static_cast<uint8_t>(cipher_type);
    out[1] = 0;
    out[2] = 32;
    memcpy(out + 3, ct, 32);
    return 35;
}
