// Runs isolated: the provisioning file has a fixed path under /config.
#include "ClientCredentials.h"
#include "Helpers.h"
#include "Logger.h"

#include <gtest/gtest.h>

#include <boost/program_options.hpp>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <sys/stat.h>

namespace fs = std::filesystem;
namespace po = boost::program_options;
using kyt::ClientCredentials;

namespace {

const std::string provision = ClientCredentials::provisionPath;
const std::string goodKey = "000102030405060708090a0b0c0d0e0f10111213";

ClientCredentials credentialsAt(const std::string& cert, const std::string& key)
{
    ClientCredentials c;
    po::options_description options;
    c.addOptions(options);
    const char* argv[] = {"x", "--client-cert", cert.c_str(), "--client-priv-key", key.c_str()};
    po::variables_map vm;
    po::store(po::parse_command_line(5, argv, options), vm);
    po::notify(vm);
    return c;
}

void writeProvision(const std::string& text, mode_t mode)
{
    fs::create_directories("/config/auth");
    fs::remove(provision);
    std::ofstream(provision) << text;
    ::chmod(provision.c_str(), mode);
}

class ClientCredentialsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        fs::remove_all("/config/auth");
        fs::create_directories("/config/auth");
        kyt::Logger::getInstance().setLogVerbosity(7);
    }
    void TearDown() override { kyt::Logger::getInstance().setLogMask(15); }
    std::string captureError(const std::function<void()>& f)
    {
        ::testing::internal::CaptureStderr();
        f();
        return ::testing::internal::GetCapturedStderr();
    }
};

TEST_F(ClientCredentialsTest, ProvisioningFile)
{
    const struct {
        const char* name;
        std::string text;
        mode_t mode;
        bool ok;
        std::string log;
    } cases[] = {
        {"valid", "hmac-key=" + goodKey + "\npass-phrase=Abc def 123!\n", 0600, true, ""},
        {"valid, other order, no final newline", "pass-phrase=Abc def 123!\nhmac-key=" + goodKey, 0400, true, ""},
        {"readable by others", "hmac-key=" + goodKey + "\npass-phrase=Abc def 123!\n", 0644, false,
         "is accessible by others"},
        {"short key", "hmac-key=0001\npass-phrase=Abc def 123!\n", 0600, false, "is malformed"},
        {"bad hex", "hmac-key=" + std::string(40, 'g') + "\npass-phrase=Abc def 123!\n", 0600, false, "is malformed"},
        {"long phrase", "hmac-key=" + goodKey + "\npass-phrase=Abc def 1234!\n", 0600, false, "is malformed"},
        {"control character", "hmac-key=" + goodKey + "\npass-phrase=Abc\tdef 123!\n", 0600, false, "is malformed"},
        {"missing phrase", "hmac-key=" + goodKey + "\n", 0600, false, "is malformed"},
        {"unknown line", "hmac-key=" + goodKey + "\npass-phrase=Abc def 123!\nx=y\n", 0600, false, "is malformed"},
    };
    const ClientCredentials c;
    for (const auto& t : cases) {
        writeProvision(t.text, t.mode);
        bool ok = false;
        const std::string log = captureError([&] { ok = c.hasProvisioned(); });
        EXPECT_EQ(ok, t.ok) << t.name;
        if (t.ok) {
            EXPECT_EQ(log, "") << t.name;
            const auto key = c.getHmacKey();
            for (std::size_t i = 0; i < key.size(); ++i)
                EXPECT_EQ(key[i], i);
            EXPECT_EQ(c.getPassPhrase(), "Abc def 123!");
        } else {
            EXPECT_EQ(log.rfind("<3>ClientCredentials: provisioning file " + provision + " ", 0), 0u) << log;
            EXPECT_NE(log.find(t.log), std::string::npos) << t.name << ": " << log;
            // The secret never reaches the log.
            EXPECT_EQ(log.find("Abc"), std::string::npos);
            EXPECT_EQ(log.find("0001"), std::string::npos);
            EXPECT_THROW(c.getHmacKey(), std::runtime_error) << t.name;
        }
    }
    fs::remove(provision);
    EXPECT_NE(captureError([&] { EXPECT_FALSE(c.hasProvisioned()); }).find("cannot be opened: No such file"),
              std::string::npos);
}

TEST_F(ClientCredentialsTest, ExistPurgeShowAndStore)
{
    const std::string cert = "/config/auth/c.pem";
    const std::string key = "/config/auth/k.pem";
    const auto c = credentialsAt(cert, key);
    EXPECT_EQ(c.getCertPath(), cert);

    EXPECT_EQ(captureError([&] { EXPECT_FALSE(c.exist(true)); }), "<4>cannot find or open file " + cert + "\n");
    kyt::writeFile(cert, "C");
    EXPECT_EQ(captureError([&] { EXPECT_FALSE(c.exist(true)); }),
              "<6>found file " + cert + "\n<4>cannot find or open file " + key + "\n");

    std::istringstream reply("<result><status>OK</status><data><deviceCertificate>"
                             "<certificate>-----BEGIN CERTIFICATE-----\nAAA\n-----END CERTIFICATE-----</certificate>"
                             "<privateKey>-----BEGIN PRIVATE KEY-----\nBBB\n-----END PRIVATE KEY-----\n</privateKey>"
                             "</deviceCertificate></data></result>");
    const std::string log = captureError([&] { c.loadFromXml(reply); });
    EXPECT_NE(log.find("<7>client certificate: AAA\n"), std::string::npos);
    EXPECT_EQ(log.find("BBB"), std::string::npos);
    EXPECT_TRUE(c.exist(false));
    EXPECT_EQ(c.readCert(), "-----BEGIN CERTIFICATE-----\nAAA\n-----END CERTIFICATE-----");
    EXPECT_EQ(c.readKey(), "-----BEGIN PRIVATE KEY-----\nBBB\n-----END PRIVATE KEY-----\n");
    struct stat st;
    ASSERT_EQ(::stat(key.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    std::istringstream partial("<result><data><deviceCertificate><certificate>X</certificate>"
                               "</deviceCertificate></data></result>");
    try {
        c.loadFromXml(partial);
        FAIL() << "no exception";
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(std::string(e.what()).rfind("parsing xml client security credentials, ", 0), 0u) << e.what();
    }
    EXPECT_EQ(c.readCert(), "-----BEGIN CERTIFICATE-----\nAAA\n-----END CERTIFICATE-----");

    c.purge();
    EXPECT_FALSE(c.exist(false));
    EXPECT_EQ(captureError([&] { c.purge(); }),
              "<5>cannot find or open file " + cert + "\n<5>cannot find or open file " + key + "\n");

    // Both deletions fail: one error with both texts.
    const auto dirs = credentialsAt("/config/auth/d1", "/config/auth/d2");
    fs::create_directory("/config/auth/d1");
    fs::create_directory("/config/auth/d2");
    try {
        dirs.purge();
        FAIL() << "no exception";
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(std::string(e.what()), "error deleting file /config/auth/d1: Is a directory, "
                                         "error deleting file /config/auth/d2: Is a directory");
    }
}

} // namespace
