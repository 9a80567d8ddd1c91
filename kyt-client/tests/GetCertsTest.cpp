// The certificate request end to end: HMAC header, storing the credentials,
// then requests with the client certificate.
#include "ClientCredentials.h"
#include "ClientGlobalVars.h"
#include "Curl.h"
#include "GlobalSettings.h"
#include "MgmtTestSupport.h"
#include "RestAPI_GetCerts.h"
#include "RestAPI_GetTime.h"
#include "RestAPI_SendRemoteActionStatus.h"

#include <gtest/gtest.h>

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <sys/stat.h>

using kyt::ClientGlobalVars;
using kyt::Curl;
using kyt::GlobalSettings;
using kyt::RestAPI_GetCerts;
using kyt_test::MgmtTest;
using mgmtsrv::Script;

namespace {

const std::string certFile = "/config/auth/kyt-client-cert.pem";
const std::string keyFile = "/config/auth/kyt-client-privkey.pem";
const char* const certPath = "/api/server/certificate/";

using GetCertsTest = MgmtTest;

mode_t modeOf(const std::string& path)
{
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
}

std::string pemOf(int (*write)(BIO*, void*), void* object)
{
    BIO* bio = BIO_new(BIO_s_mem());
    write(bio, object);
    char* data = nullptr;
    const long n = BIO_get_mem_data(bio, &data);
    std::string text(data, static_cast<std::size_t>(n));
    BIO_free(bio);
    return text;
}

// A certificate for a new key, valid from now + notBefore to now + notAfter
// seconds, signed by the test CA (ca, caKey: PEM) or by itself.
struct Made {
    std::string cert;
    std::string key;
};
Made makeCertificate(const std::string& caPem, const std::string& caKeyPem, bool selfSigned,
                     bool isCa, long notBefore, long notAfter)
{
    static long serial = 1000;
    BIO* in = BIO_new_mem_buf(caPem.data(), static_cast<int>(caPem.size()));
    X509* ca = PEM_read_bio_X509(in, nullptr, nullptr, nullptr);
    BIO_free(in);
    in = BIO_new_mem_buf(caKeyPem.data(), static_cast<int>(caKeyPem.size()));
    EVP_PKEY* caKey = PEM_read_bio_PrivateKey(in, nullptr, nullptr, nullptr);
    BIO_free(in);
    EVP_PKEY* key = EVP_EC_gen("P-256");
    X509* x = X509_new();
    X509_set_version(x, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(x), ++serial);
    X509_gmtime_adj(X509_getm_notBefore(x), notBefore);
    X509_gmtime_adj(X509_getm_notAfter(x), notAfter);
    X509_set_pubkey(x, key);
    X509_NAME_add_entry_by_txt(X509_get_subject_name(x), "CN", MBSTRING_ASC,
                               reinterpret_cast<const unsigned char*>(kyt_test::serialNumber), -1, -1, 0);
    X509* issuer = selfSigned ? x : ca;
    X509_set_issuer_name(x, X509_get_subject_name(issuer));
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    X509V3_set_ctx(&ctx, issuer, x, nullptr, nullptr, 0);
    X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, NID_basic_constraints,
                                              isCa ? "critical,CA:TRUE" : "CA:FALSE");
    X509_add_ext(x, ext, -1);
    X509_EXTENSION_free(ext);
    X509_sign(x, selfSigned ? key : caKey, EVP_sha256());
    Made made{pemOf([](BIO* b, void* o) { return PEM_write_bio_X509(b, static_cast<X509*>(o)); }, x),
              pemOf([](BIO* b, void* o) {
                  return PEM_write_bio_PrivateKey(b, static_cast<EVP_PKEY*>(o), nullptr, nullptr, 0,
                                                  nullptr, nullptr);
              }, key)};
    X509_free(x);
    EVP_PKEY_free(key);
    EVP_PKEY_free(caKey);
    X509_free(ca);
    return made;
}

std::string envelopeWith(const std::string& cert, const std::string& key)
{
    return "<result><status>OK</status><data><deviceCertificate><certificate>" + cert
           + "</certificate><privateKey>" + key + "</privateKey></deviceCertificate></data></result>";
}

TEST_F(GetCertsTest, FetchStoreAndUseClientCertificate)
{
    configure({"--log-verbosity", "7"});
    EXPECT_FALSE(GlobalSettings::getClientCredentials().exist(true));

    RestAPI_GetCerts action;
    ASSERT_TRUE(action.perform());

    const auto request = server().requests().at(0);
    EXPECT_EQ(request.path, certPath);
    EXPECT_EQ(request.hmac, "ok");
    EXPECT_FALSE(request.clientCert.has_value());
    const std::string prefix = "GET " + server().url() + certPath + "\n"
                               + std::to_string(action.getRequestTime()) + "\n1 ACCESS_POINT "
                               + kyt_test::serialNumber + "\n";
    const std::string mac = kyt_test::expectedAuth(kyt_test::hmacKeyHex, prefix);
    EXPECT_EQ(request.header("Quiren-Auth"), mac);
    EXPECT_EQ(mac.size(), 28u);

    EXPECT_TRUE(GlobalSettings::getClientCredentials().exist(true));
    EXPECT_EQ(modeOf(keyFile), 0600u);
    EXPECT_NE(kyt_test::readAll(keyFile).find("PRIVATE KEY"), std::string::npos);
    // Stored byte for byte as the server issued it.
    EXPECT_EQ(kyt_test::readAll(certFile),
              kyt_test::readAll(workDir() + "/server/issued/" + kyt_test::serialNumber + ".pem"));

    // Neither the key nor the authentication value reaches the log.
    const std::string t = log_->text();
    EXPECT_EQ(t.find("PRIVATE KEY"), std::string::npos);
    EXPECT_EQ(t.find(mac), std::string::npos);
    EXPECT_NE(t.find("<7>creating quiren auth header prefix: GET " + server().url()), std::string::npos);
    EXPECT_NE(t.find("<7>client certificate: -----BEGIN CERTIFICATE-----"), std::string::npos);

    // The session goes on with the certificate over one reused connection.
    Curl::reset();
    Curl::getInstance()->setClientCredentials(true);
    Curl::getInstance()->setConnectionReuse(true);
    server().clearLog();
    EXPECT_TRUE(kyt::RestAPI_GetTime().perform());
    EXPECT_TRUE(kyt::RestAPI_SendRemoteActionStatus(5, 0, "received", "").perform());
    const auto log = server().requests();
    ASSERT_EQ(log.size(), 2u);
    for (const auto& r : log) {
        ASSERT_TRUE(r.clientCert.has_value()) << r.path;
        EXPECT_NE(r.clientCert->find(std::string("CN=") + kyt_test::serialNumber), std::string::npos);
    }
    EXPECT_EQ(log[0].conn, log[1].conn);

    // Switched off again (INIT, DISCONNECTED): the server sees no certificate
    // and refuses everything but time and certificate.
    Curl::getInstance()->setConnectionReuse(false);
    Curl::getInstance()->setClientCredentials(false);
    server().clearLog();
    EXPECT_TRUE(kyt::RestAPI_GetTime().perform());
    EXPECT_FALSE(kyt::RestAPI_SendRemoteActionStatus(5, 0, "received", "").perform());
    for (const auto& r : server().requests())
        EXPECT_FALSE(r.clientCert.has_value());
}

TEST_F(GetCertsTest, AuthHeaderPrefixTakesTheUrlAsConfigured)
{
    struct Case {
        std::string url;
        std::string base;
    };
    const Case cases[] = {
        {"https://mgmt.example:443", "https://mgmt.example"},
        {"https://mgmt.example:8443", "https://mgmt.example:8443"},
        {"https://mgmt.example:443/", "https://mgmt.example:443/"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        configure({"--url", c.url});
        RestAPI_GetCerts action;
        const std::string prefix = "GET " + c.base + certPath + "\n0\n1 ACCESS_POINT "
                                   + kyt_test::serialNumber + "\n";
        EXPECT_EQ(action.createAuthHeader(),
                  "Quiren-Auth: " + kyt_test::expectedAuth(kyt_test::hmacKeyHex, prefix));
    }
}

TEST_F(GetCertsTest, WrongKeyIsRefusedAndNothingStored)
{
    kyt_test::writeProvisioning("ffffffffffffffffffffffffffffffffffffffff");
    RestAPI_GetCerts action;
    EXPECT_FALSE(action.perform());
    EXPECT_EQ(server().requests().at(0).hmac, "bad hmac");
    EXPECT_FALSE(GlobalSettings::getClientCredentials().exist(false));
    EXPECT_EQ(ClientGlobalVars::getStatistics().reqsErrors, 1u);
    EXPECT_TRUE(log_->contains("<4>RestAPI_GetCerts finished with error (XML result: ERROR  AUTH"));
}

TEST_F(GetCertsTest, UnusableCredentialsAreNotStored)
{
    // A good pair first, to see that a bad reply leaves it alone.
    ASSERT_TRUE(RestAPI_GetCerts().perform());
    const std::string goodCert = kyt_test::readAll(certFile);
    const std::string goodKey = kyt_test::readAll(keyFile);
    const std::string dir = workDir() + "/server/";
    const std::string otherCert = kyt_test::readAll(dir + "server.pem");
    const std::string otherKey = kyt_test::readAll(dir + "ca.key");

    struct Case {
        const char* name;
        std::string cert;
        std::string key;
    };
    const std::string caPem = kyt_test::readAll(dir + "ca.pem");
    const std::string caKey = kyt_test::readAll(dir + "ca.key");
    const long day = 86400;
    const Made selfSigned = makeCertificate(caPem, caKey, true, false, 0, day);
    const Made caCert = makeCertificate(caPem, caKey, false, true, 0, day);
    const Made expired = makeCertificate(caPem, caKey, false, false, -2 * day, -day);
    const Made early = makeCertificate(caPem, caKey, false, false, day, 2 * day);
    std::string copies = goodCert;
    for (int i = 0; i < 3000; ++i)
        copies += goodCert;
    std::string longChain = goodCert;
    for (int i = 0; i < 5; ++i)
        longChain += caPem;
    const Case cases[] = {
        {"self-signed", selfSigned.cert, selfSigned.key},
        {"the CA's own", caPem, caKey},
        {"a CA certificate", caCert.cert, caCert.key},
        {"expired", expired.cert, expired.key},
        {"not yet valid", early.cert, early.key},
        {"followed by 3000 copies of itself", copies, goodKey},
        {"followed by a chain of 5", longChain, goodKey},
        {"key of another certificate", otherCert, otherKey},
        {"certificate garbage", "not a certificate", otherKey},
        {"key garbage", otherCert, "-----BEGIN PRIVATE KEY-----\nAAAA\n-----END PRIVATE KEY-----\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        server().reset();
        server().script({certPath, "reply", 200, std::string("application/xml"),
                         envelopeWith(c.cert, c.key)});
        log_->clear();
        EXPECT_FALSE(RestAPI_GetCerts().perform());
        EXPECT_TRUE(log_->contains("<3>RestAPI_GetCerts: received client credentials rejected, "));
        EXPECT_EQ(kyt_test::readAll(certFile), goodCert);
        EXPECT_EQ(kyt_test::readAll(keyFile), goodKey);
    }

    // A short chain after the device's certificate is kept with it.
    server().reset();
    server().script({certPath, "reply", 200, std::string("application/xml"),
                     envelopeWith(goodCert + caPem, goodKey)});
    EXPECT_TRUE(RestAPI_GetCerts().perform());
    EXPECT_EQ(kyt_test::readAll(certFile), goodCert + caPem);

    server().reset();
    server().script({certPath, "reply", 200, std::string("application/xml"),
                     "<result><status>OK</status><data><deviceCertificate><certificate>x"
                     "</certificate></deviceCertificate></data></result>"});
    try {
        RestAPI_GetCerts().perform();
        ADD_FAILURE() << "no exception";
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(std::string(e.what()).rfind("parsing xml client security credentials, ", 0), 0u);
    }
    EXPECT_EQ(kyt_test::readAll(keyFile), goodKey);
}

TEST(Base64, StandardAlphabetWithFill)
{
    const unsigned char bytes[] = {0xfb, 0xff, 0x00, 'a', 'b'};
    EXPECT_EQ(kyt::base64Encode(bytes, 0), "");
    EXPECT_EQ(kyt::base64Encode(bytes, 1), "+w==");
    EXPECT_EQ(kyt::base64Encode(bytes, 2), "+/8=");
    EXPECT_EQ(kyt::base64Encode(bytes, 5), "+/8AYWI=");
}

} // namespace
