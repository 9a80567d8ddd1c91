/*
 * Signs the certificate request and judges what comes back. buildRequest() adds a single header,
 * whose HMAC covers requestTime as it stands at that moment, so the time has to be set before.
 * onResponse() works in a fixed order: envelope, then the match of certificate and key, then
 * storage, so a refused reply leaves before the store is touched.
 */
#include "RestAPI_GetCerts.h"

#include "ClientCredentials.h"
#include "CredentialCheck.h"
#include "GlobalSettings.h"
#include "Logger.h"

#include <openssl/bio.h>
#include <openssl/buffer.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <stdexcept>
#include <string.h>

namespace kyt {

namespace {

const char* const certificatePath = "/api/server/certificate/";

// Copies of the private key text are wiped before their memory goes back.
struct SecretText {
    std::string text;
    // explicit_bzero rather than memset, which the compiler may drop when the memory is about to
    // be freed.
    ~SecretText() { explicit_bzero(text.data(), text.size()); }
};

} // namespace

RestAPI_GetCerts::RestAPI_GetCerts() : RestAPIAction(certificatePath, GET)
{
}

RestAPI_GetCerts::~RestAPI_GetCerts() = default;

void RestAPI_GetCerts::buildRequest()
{
    headers.push_back(createAuthHeader());
}

std::string RestAPI_GetCerts::createAuthHeader() const
{
    std::string base = GlobalSettings::getUrl();
    const std::string port = ":443";
    if (base.size() >= port.size() && base.compare(base.size() - port.size(), port.size(), port) == 0)
        base.erase(base.size() - port.size());
    const std::string prefix = "GET " + base + certificatePath + "\n"
                               + std::to_string(static_cast<long long>(requestTime)) + "\n"
                               + deviceId() + "\n";
    Logger::logLines(7, "creating quiren auth header prefix: ", prefix);

    ClientCredentials::HmacKey key = GlobalSettings::getClientCredentials().getHmacKey();
    unsigned char mac[EVP_MAX_MD_SIZE];
    unsigned int macLength = 0;
    const unsigned char* done =
        HMAC(EVP_sha1(), key.data(), static_cast<int>(key.size()),
             reinterpret_cast<const unsigned char*>(prefix.data()), prefix.size(), mac, &macLength);
    // Wiped before the result is tested, so the throw below does not leave the key copy behind
    // either.
    explicit_bzero(key.data(), key.size());
    if (!done)
        throw std::runtime_error("RestAPI_GetCerts::createAuthHeader(): HMAC failed");
    // SHA-1 yields 20 bytes, which become 28 base64 characters, the last one '='.
    const std::string header = "Quiren-Auth: " + base64Encode(mac, macLength);
    explicit_bzero(mac, sizeof mac);
    return header;
}

bool RestAPI_GetCerts::onResponse()
{
    if (!parseResult())
        return false;
    const auto node = reply.get_child_optional("result.data.deviceCertificate");
    if (node) {
        const auto cert = node->get_child_optional("certificate");
        const auto key = node->get_child_optional("privateKey");
        if (cert && key) {
            SecretText keyText{key->data()};
            std::string why;
            if (!checkCredentialPair(cert->data(), keyText.text, why)) {
                Logger::log(3, "RestAPI_GetCerts: received client credentials rejected, " + why);
                // getResultText() carries the reason on to the caller.
                resultText += ", credentials rejected: " + why;
                return false;
            }
        }
    }
    // Missing elements throw "parsing xml client security credentials, ...".
    GlobalSettings::getClientCredentials().storeFromReply(reply);
    return true;
}

std::string base64Encode(const unsigned char* data, std::size_t length)
{
    BIO* b64 = BIO_new(BIO_f_base64());
    BIO* mem = BIO_new(BIO_s_mem());
    if (!b64 || !mem) {
        // BIO_free accepts null, so whichever of the two was created is released.
        BIO_free(b64);
        BIO_free(mem);
        throw std::runtime_error("base64Encode(): BIO_new failed");
    }
    // The filter sits in front: what is written to chain is encoded and lands in mem. From here on
    // BIO_free_all(chain) releases both.
    BIO* chain = BIO_push(b64, mem);
    const bool written = BIO_write(chain, data, static_cast<int>(length)) == static_cast<int>(length)
                         || length == 0;
    (void)BIO_flush(chain);
    // The flush makes the filter write its last, incomplete group with the '=' fill. The buffer
    // still belongs to mem, so the text is copied out before the chain is freed.
    BUF_MEM* buffer = nullptr;
    BIO_get_mem_ptr(chain, &buffer);
    std::string text;
    // The filter ends a line after 64 characters, that is 48 input bytes. Up to that size the only
    // line feed is the final one: 20 bytes give length 29, of which 28 are kept.
    if (written && buffer && buffer->length > 0)
        text.assign(buffer->data, buffer->length - 1); // the filter's final line feed
    BIO_free_all(chain);
    if (!written)
        throw std::runtime_error("base64Encode(): BIO_write failed");
    return text;
}

} // namespace kyt
