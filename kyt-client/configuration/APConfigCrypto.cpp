// Encrypted fields of the profile document. The server encrypts secrets
// (the administrator password, pre-shared keys) with the pass phrase it
// shares with the device: base64 of an 8-byte salt and the AES-256-CBC
// ciphertext of SHA-1(salt, pass phrase, value) followed by the value; key
// and IV from EVP_BytesToKey (SHA-1, one round). The pass phrase, key, IV
// and plaintext are wiped after use and no decrypted value is ever logged.
#include "RestAPI_GetAPConfiguration.h"

#include "ClientCredentials.h"
#include "GlobalSettings.h"
#include "Logger.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/sha.h>

#include <array>
#include <memory>
#include <vector>

namespace kyt {

using Tree = RestAPI_GetAPConfiguration::Tree;

namespace {

constexpr std::size_t saltLength = 8;
constexpr std::size_t digestLength = SHA_DIGEST_LENGTH;

// Wipes a buffer when it goes out of scope.
template <class Buffer>
class Wiped {
public:
    // Keeps only a reference, so declare the wiper after its buffer: destruction runs in reverse
    // order, and the bytes must be wiped before the buffer is gone. It covers size() bytes as they
    // stand at that moment, not spare capacity.
    explicit Wiped(Buffer& buffer) : buffer_(buffer) {}
    ~Wiped() { OPENSSL_cleanse(buffer_.data(), buffer_.size()); }
    Wiped(const Wiped&) = delete;
    Wiped& operator=(const Wiped&) = delete;

private:
    Buffer& buffer_;
};

// Lets a unique_ptr own the context, so each early return in decrypt frees it.
struct CipherContextFree {
    void operator()(EVP_CIPHER_CTX* ctx) const { EVP_CIPHER_CTX_free(ctx); }
};

// The decoded bytes, or absent when the text is no base64.
boost::optional<std::string> decodeBase64(const std::string& text)
{
    // A line feed ends the last line, as the decoder expects.
    const std::string input = text + "\n";
    // Four characters give three bytes, and the extra three cover a partial group. For 44
    // characters plus the line feed this is 45 / 4 * 3 + 3 = 36 bytes, where at most 33 are
    // decoded.
    std::string out(input.size() / 4 * 3 + 3, '\0');
    EVP_ENCODE_CTX* ctx = EVP_ENCODE_CTX_new();
    if (ctx == nullptr)
        return boost::none;
    EVP_DecodeInit(ctx);
    int length = 0;
    int tail = 0;
    // The update returns 0 when it has seen the end of the data and 1 when more could follow, so
    // only a negative result is an error. The final call must report 1, which catches an
    // incomplete last group.
    const bool ok =
        EVP_DecodeUpdate(ctx, reinterpret_cast<unsigned char*>(out.data()), &length,
                         reinterpret_cast<const unsigned char*>(input.data()), static_cast<int>(input.size()))
            >= 0
        && EVP_DecodeFinal(ctx, reinterpret_cast<unsigned char*>(out.data()) + length, &tail) == 1;
    // Freed before the result is looked at, so that both outcomes release the context.
    EVP_ENCODE_CTX_free(ctx);
    if (!ok)
        return boost::none;
    out.resize(static_cast<std::size_t>(length + tail));
    return out;
}

// Plaintext of the ciphertext after the salt; what the padding step could
// not vouch for is left to the digest check.
std::vector<unsigned char> decrypt(const std::string& data, const std::string& passPhrase)
{
    // The salt is the first 8 bytes and the ciphertext starts right after it. The caller must have
    // checked that data is longer than the salt, since the subtraction below is unsigned.
    const auto* salt = reinterpret_cast<const unsigned char*>(data.data());
    std::array<unsigned char, 32> key;
    std::array<unsigned char, 16> iv;
    Wiped<std::array<unsigned char, 32>> wipeKey(key);
    Wiped<std::array<unsigned char, 16>> wipeIv(iv);
    // One block more than the input, because a decrypt update may write up to a block beyond the
    // length it is given.
    std::vector<unsigned char> plain(data.size() + EVP_MAX_BLOCK_LENGTH);
    // The return value is the key length, 32 here; anything else means that the derivation failed.
    // Nothing has been decrypted yet, so the early return has only the key and IV to wipe.
    if (EVP_BytesToKey(EVP_aes_256_cbc(), EVP_sha1(), salt,
                       reinterpret_cast<const unsigned char*>(passPhrase.data()), static_cast<int>(passPhrase.size()),
                       1, key.data(), iv.data())
        != static_cast<int>(key.size()))
        return {};
    std::unique_ptr<EVP_CIPHER_CTX, CipherContextFree> ctx(EVP_CIPHER_CTX_new());
    int length = 0;
    int tail = 0;
    if (!ctx || EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_cbc(), nullptr, key.data(), iv.data()) != 1
        || EVP_DecryptUpdate(ctx.get(), plain.data(), &length, salt + saltLength,
                             static_cast<int>(data.size() - saltLength))
               != 1) {
        // The caller's wiper sees only the empty vector returned here, so partial plaintext has to
        // be erased now.
        OPENSSL_cleanse(plain.data(), plain.size());
        return {};
    }
    // The update holds back the last block until its padding is checked here. A 10-byte value
    // makes 20 + 10 = 30 bytes, padded to 32: the update writes 16 and this call 14. On failure
    // the held block is left out and the digest decides.
    if (EVP_DecryptFinal_ex(ctx.get(), plain.data() + length, &tail) != 1)
        tail = 0;
    // Erases the unused end before the resize; afterwards those bytes lie beyond size(), where the
    // caller's wiper does not reach.
    OPENSSL_cleanse(plain.data() + length + tail, plain.size() - static_cast<std::size_t>(length + tail));
    plain.resize(static_cast<std::size_t>(length + tail));
    return plain;
}

// Recomputes the hash over salt, pass phrase and value and compares it with the first 20 bytes of
// plain. Needs plain to be longer than the digest, as getEncryptedField checks first, or the
// unsigned subtraction would wrap.
bool digestMatches(const std::string& data, const std::string& passPhrase, const std::vector<unsigned char>& plain)
{
    std::array<unsigned char, EVP_MAX_MD_SIZE> digest;
    Wiped<std::array<unsigned char, EVP_MAX_MD_SIZE>> wipeDigest(digest);
    unsigned int length = 0;
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    const bool ok = ctx != nullptr && EVP_DigestInit_ex(ctx, EVP_sha1(), nullptr) == 1
                    && EVP_DigestUpdate(ctx, data.data(), saltLength) == 1
                    && EVP_DigestUpdate(ctx, passPhrase.data(), passPhrase.size()) == 1
                    && EVP_DigestUpdate(ctx, plain.data() + digestLength, plain.size() - digestLength) == 1
                    && EVP_DigestFinal_ex(ctx, digest.data(), &length) == 1 && length == digestLength;
    EVP_MD_CTX_free(ctx);
    // CRYPTO_memcmp takes the same time wherever the first difference lies, unlike memcmp.
    return ok && CRYPTO_memcmp(digest.data(), plain.data(), digestLength) == 0;
}

bool isHexDigit(char c)
{
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// Valid only for characters that isHexDigit accepts. Setting bit 0x20 turns upper case into lower
// case, so 'F' becomes 'f' and gives 5 + 10 = 15.
int hexValue(char c)
{
    return c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10;
}

} // namespace

boost::optional<std::string> RestAPI_GetAPConfiguration::getBase64Field(const Tree& node, Tree& track,
                                                                        const std::string& name, bool required)
{
    const auto text = getStringField(node, track, name, required);
    // An empty field is handed on as empty text rather than absent, so the caller can tell it from
    // a missing or undecodable one.
    if (!text || text->empty())
        return text;
    auto bytes = decodeBase64(*text);
    if (!bytes || bytes->empty()) {
        warn("base64-decoding failed for field: " + name);
        return boost::none;
    }
    return bytes;
}

boost::optional<std::string> RestAPI_GetAPConfiguration::getEncryptedField(const Tree& node, Tree& track,
                                                                           const std::string& name, bool required)
{
    const auto data = getBase64Field(node, track, name, required);
    // An optional field left empty counts as not given and passes without a warning. A required
    // one goes on to the length check, which reports it.
    if (!data || (data->empty() && !required))
        return boost::none;
    // Salt and digest take 8 + 20 = 28 bytes, so 29 is the least that goes on to decryption.
    if (data->size() <= saltLength + digestLength) {
        warn("base64-decoded data too short (" + std::to_string(data->size()) + " bytes) for field: " + name);
        return boost::none;
    }
    // A copy of its own, read from the provisioning file now.
    std::string passPhrase = GlobalSettings::getClientCredentials().getPassPhrase();
    Wiped<std::string> wipePassPhrase(passPhrase);
    std::vector<unsigned char> plain = decrypt(*data, passPhrase);
    Wiped<std::vector<unsigned char>> wipePlain(plain);
    // Catches both the empty vector that decrypt returns on failure and a plaintext of 20 bytes or
    // fewer, which leaves no room for a value.
    if (plain.size() <= digestLength) {
        warn("decryption failed for field: " + name);
        return boost::none;
    }
    if (!digestMatches(*data, passPhrase, plain)) {
        warn("Digest-check failed for field: " + name);
        return boost::none;
    }
    // Only printable ASCII is accepted. The warning gives the position within the value, not the
    // byte itself, so no decrypted content reaches the log.
    for (std::size_t i = digestLength; i < plain.size(); ++i) {
        if (plain[i] < 0x20 || plain[i] > 0x7e) {
            warn("Bad character in decrypted field: " + name + "[" + std::to_string(i - digestLength) + "]");
            return boost::none;
        }
    }
    return std::string(plain.begin() + digestLength, plain.end());
}

boost::optional<std::string> RestAPI_GetAPConfiguration::getEncryptedHexKeyField(const Tree& node, Tree& track,
                                                                                 const std::string& name,
                                                                                 bool required)
{
    auto value = getEncryptedField(node, track, name, required);
    if (!value || value->empty())
        return value;
    // Wipes the hex text on every way out from here. The result is built in a separate string and
    // is not affected.
    Wiped<std::string> wipeValue(*value);
    const std::string& hex = *value;
    // The prefix must be a lower-case "0x", and an even length means that the digits pair up. The
    // loop below stops at the first character that is no hex digit.
    bool ok = hex.size() >= 2 && hex[0] == '0' && hex[1] == 'x' && hex.size() % 2 == 0;
    for (std::size_t i = 2; ok && i < hex.size(); ++i)
        ok = isHexDigit(hex[i]);
    if (!ok) {
        warn("No proper hex-dump: '" + name + "'");
        return boost::none;
    }
    std::string bytes;
    // Two digits make one byte: "0x4a6F" gives 4 * 16 + 10 = 74 and 6 * 16 + 15 = 111, the text
    // "Jo".
    for (std::size_t i = 2; i < hex.size(); i += 2)
        bytes += static_cast<char>(hexValue(hex[i]) * 16 + hexValue(hex[i + 1]));
    return bytes;
}

} // namespace kyt
