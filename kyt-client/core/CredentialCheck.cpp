/*
 * Decides whether a certificate and key can serve as client credentials, and when stored ones must
 * go. The pair check runs from parsing to validity, kind of certificate and matching key, stops at
 * the first fault and puts the reason in why. Separately, a counter that lives as long as the
 * process adds up refused turns and purges the stored pair at the limit.
 */
#include "CredentialCheck.h"

#include "ClientCredentials.h"
#include "GlobalSettings.h"
#include "Logger.h"

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <memory>
#include <string>

namespace kyt {

namespace {

// Deleters for unique_ptr: the many early returns below then free each OpenSSL object without code
// of their own.
struct BioFree {
    void operator()(BIO* b) const { BIO_free(b); }
};
struct X509Free {
    void operator()(X509* x) const { X509_free(x); }
};
struct KeyFree {
    void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};

// An encrypted key would make OpenSSL prompt on the terminal; refuse instead.
int noPassword(char*, int, int, void*)
{
    return 0;
}

std::unique_ptr<BIO, BioFree> memoryBio(const std::string& text)
{
    // The BIO reads the string's own memory without copying it, so the text must outlive the BIO.
    return std::unique_ptr<BIO, BioFree>(BIO_new_mem_buf(text.data(), static_cast<int>(text.size())));
}

} // namespace

bool checkCredentialPair(const std::string& certPem, const std::string& keyPem, std::string& why)
{
    ERR_clear_error();
    auto certBio = memoryBio(certPem);
    std::unique_ptr<X509, X509Free> cert(
        certBio ? PEM_read_bio_X509(certBio.get(), nullptr, noPassword, nullptr) : nullptr);
    if (!cert) {
        ERR_clear_error();
        why = "certificate does not parse";
        return false;
    }
    // What follows the device's certificate is its chain, sent along in the
    // handshake; a long one is no chain a server would need.
    std::size_t chain = 0;
    // The loop ends when no further certificate can be read, which at the end of the text is the
    // normal case and still leaves an error in OpenSSL's queue. The queue is per thread, so it is
    // emptied afterwards lest later TLS work take that error for its own.
    while (std::unique_ptr<X509, X509Free>(PEM_read_bio_X509(certBio.get(), nullptr, noPassword, nullptr))) {
        if (++chain > maxChainCertificates) {
            ERR_clear_error();
            why = "more than " + std::to_string(maxChainCertificates)
                  + " certificates follow the device certificate";
            return false;
        }
    }
    ERR_clear_error();
    // The comparison gives -1 for a past time, 1 for a future one and 0 for a time it cannot read.
    // Testing with >= 0 and <= 0 therefore rejects an unreadable date too.
    if (X509_cmp_current_time(X509_get0_notBefore(cert.get())) >= 0
        || X509_cmp_current_time(X509_get0_notAfter(cert.get())) <= 0) {
        ERR_clear_error();
        why = "certificate not valid now";
        return false;
    }
    if (X509_check_ca(cert.get()) != 0) {
        why = "certificate is a CA certificate";
        return false;
    }
    if (X509_check_issued(cert.get(), cert.get()) == X509_V_OK) {
        why = "certificate is self-signed";
        return false;
    }
    auto keyBio = memoryBio(keyPem);
    std::unique_ptr<EVP_PKEY, KeyFree> key(
        keyBio ? PEM_read_bio_PrivateKey(keyBio.get(), nullptr, noPassword, nullptr) : nullptr);
    if (!key) {
        ERR_clear_error();
        why = "private key does not parse";
        return false;
    }
    if (X509_check_private_key(cert.get(), key.get()) != 1) {
        ERR_clear_error();
        why = "private key does not match the certificate";
        return false;
    }
    return true;
}

bool noteClientCertTurn(bool refused, bool accepted)
{
    static int refusals = 0;
    if (accepted) {
        refusals = 0;
        return false;
    }
    // A turn with no verdict leaves the count alone: refused, no verdict, refused makes 2.
    if (!refused)
        return false;
    ++refusals;
    const std::string text = "client certificate refused by the server on "
                             + std::to_string(refusals) + " turn" + (refusals > 1 ? "s" : "")
                             + " in a row";
    if (refusals < clientCertRefusalsBeforePurge) {
        Logger::log(4, text);
        return false;
    }
    // Cleared before the purge, so if the purge fails the next attempt comes only after another
    // full run of refusals.
    refusals = 0;
    Logger::log(3, text + ": purging the stored credentials to enrol again");
    try {
        GlobalSettings::getClientCredentials().purge();
    } catch (const std::runtime_error& e) {
        Logger::log(3, std::string("purging the client credentials failed: ") + e.what());
    }
    return true;
}

} // namespace kyt
