#include "CredentialCheck.h"

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <memory>

namespace kyt {

namespace {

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

} // namespace kyt
