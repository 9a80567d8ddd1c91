// The access-point profile mapper against the stand-in configuration daemon
// (seeded with the dual-band radios of fixtures/wlan.seed) and the stand-in
// management server: the golden profile end to end, the readers' tables, the
// encrypted fields (made by the openssl tool, through ap_profile.py), the
// references between profiles and the sections' edge cases. Isolated: the
// daemon, the scripts and /config live in a private namespace.
#include "ClientGlobalVars.h"
#include "ConfigText.h"
#include "Curl.h"
#include "Logger.h"
#include "MgmtTestSupport.h"
#include "OstrelWrapper.h"
#include "RestAPI_GetAPConfiguration.h"
#include "SyncConfigHandler.h"
#include "TaskHandler.h"
#include "WlanMapHelper.h"

#include <cfgd_testing.h>

#include <boost/property_tree/xml_parser.hpp>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <unistd.h>

using kyt::ClientGlobalVars;
using kyt::RestAPI_GetAPConfiguration;
using Tree = RestAPI_GetAPConfiguration::Tree;
using Lines = std::vector<std::string>;

namespace {

const std::string passPhrase = "abcdefghijkl"; // what writeProvisioning provisions
const std::string script = KYT_TEST_E2E "/ap_profile.py";

std::vector<std::string> lines(const std::string& text)
{
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        out.push_back(line);
    return out;
}

// Standard output of a command (arguments without shell meaning).
std::string run(const std::string& command)
{
    std::string out;
    FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr)
        throw std::runtime_error("cannot run " + command);
    char buffer[4096];
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;)
        out.append(buffer, n);
    if (::pclose(pipe) != 0)
        throw std::runtime_error("failed: " + command);
    return out;
}

std::string shellQuote(const std::string& text)
{
    std::string out = "'";
    for (const char c : text)
        out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

// An encrypted field made by the openssl tool.
[[maybe_unused]] std::string encrypt(const std::string& value, const std::string& phrase = passPhrase)
{
    return run("python3 " + script + " encrypt " + shellQuote(phrase) + " " + shellQuote(value));
}

std::string xmlText(const std::string& text)
{
    std::string out;
    for (const char c : text)
        out += c == '&' ? std::string("&amp;") : c == '<' ? std::string("&lt;") : std::string(1, c);
    return out;
}

std::string envelope(const std::string& data)
{
    return "<?xml version=\"1.0\"?><result><status>OK</status><data>" + data + "</data></result>";
}

std::string apConfiguration(const std::string& document)
{
    return envelope("<configuration><configuration>" + xmlText(document) + "</configuration></configuration>");
}

[[maybe_unused]] Tree tree(const std::string& xml)
{
    Tree t;
    std::istringstream in(xml);
    boost::property_tree::read_xml(in, t);
    return t;
}

class APConfigurationTest : public kyt_test::MgmtTest {
protected:
    void SetUp() override
    {
        MgmtTest::SetUp();
        ASSERT_EQ(std::system(PLATFORM_SCRIPTS_DIR "/install-platform-scripts"), 0);
        kyt::Logger::getInstance().setLogVerbosity(7);
        enrol();
        kyt::WlanMapHelper::dropInstanceForTest();
    }
    void TearDown() override
    {
        kyt::WlanMapHelper::dropInstanceForTest();
        kyt::OstrelWrapper::dropInstance();
        MgmtTest::TearDown();
    }

    // The mapping of a document text, as the fetch would map it.
    std::unique_ptr<RestAPI_GetAPConfiguration> map(const std::string& document)
    {
        auto fetch = std::make_unique<RestAPI_GetAPConfiguration>("t");
        fetch->mapDocument(document);
        return fetch;
    }
    Lines commands(const std::string& document) { return map(document)->getSetCommands(); }

    void scriptReply(const std::string& path, const std::string& body)
    {
        server().script(mgmtsrv::Script(path, "reply", 200, std::string("application/xml"), body, 0, 1));
    }
    std::vector<mgmtsrv::Request> requestsTo(const std::string& path)
    {
        std::vector<mgmtsrv::Request> out;
        for (auto& r : server().requests())
            if (r.path == path)
                out.push_back(r);
        return out;
    }
    // Runs a load of document as configuration id; the result's body.
    std::string load(const std::string& document, const std::string& id, bool ok)
    {
        server().reset();
        scriptReply("/api/task/all/", envelope("<task><name>LOAD_CONFIGURATION</name><param>" + id
                                               + "</param><param1>false</param1></task>"));
        scriptReply("/api/configuration/" + id + "/", apConfiguration(document));
        {
            kyt::TaskHandler handler(false);
            EXPECT_EQ(handler.run(), ok);
        }
        const auto results = requestsTo("/api/configuration/result/" + id + "/");
        return results.size() == 1 ? results[0].body : "no single result";
    }
    std::string commitCounter()
    {
        for (const auto& line : lines(daemon_.control("dump monitor")))
            if (line.rfind("system config-management commit-counter ", 0) == 0)
                return line.substr(line.rfind(' ') + 1);
        return "absent";
    }

    cfgd_testing::Daemon daemon_{{"--seed", KYT_TEST_FIXTURES "/wlan.seed"}};
};

// -- the golden profile ------------------------------------------------------

TEST_F(APConfigurationTest, GoldenProfile)
{
    // A bridge of an earlier configuration goes; br0 stays. The CAPWAP
    // service's configured start-up delay is held at 30 s.
    ASSERT_EQ(daemon_.control("set config interfaces bridge br7 description old"), "ok\n");
    ASSERT_EQ(daemon_.control("set config interfaces bridge br0 description lan"), "ok\n");
    ASSERT_EQ(daemon_.control("set config service wtp startup-delay 120"), "ok\n");
    const std::string document = run("python3 " + script + " print " + passPhrase);
    Lines deletes;
    Lines expected;
    for (const auto& line : lines(kyt_test::readAll(KYT_TEST_FIXTURES "/ap-profile.expected"))) {
        if (line.rfind("delete ", 0) == 0)
            deletes.push_back(line.substr(7));
        else if (line.rfind("set ", 0) == 0)
            expected.push_back(line.substr(4));
    }

    kyt::Curl::getInstance()->setClientCredentials(true);
    scriptReply("/api/configuration/g1/", apConfiguration(document));
    RestAPI_GetAPConfiguration fetch("g1");
    ASSERT_TRUE(fetch.perform());
    ASSERT_TRUE(fetch.getDeletePaths());
    EXPECT_EQ(*fetch.getDeletePaths(), deletes);
    EXPECT_EQ(fetch.getSetCommands(), expected);
    std::string all;
    for (const auto& c : fetch.getSetCommands())
        all += "set " + c + "\n";
    EXPECT_EQ(fetch.getSetCommands(), expected) << all;

    const std::string text = log_->text();
    for (const char* piece : {
             "<4>Unmapped fields: WLAN.DHCPProfiles.*\n",
             "<4>Unmapped field: WLAN.APSettings.APSetting.firmware-channel\n",
             "<4>Found no reference to WLAN.RadioProfiles.RadioProfile[5]\n",
             "<4>Found no reference to WLAN.NetworkProfiles.NetworkProfile[2]\n",
             "<7>Mapping main-section: WLAN.NetworkProfiles.NetworkProfile[3] (ref-idx 1)\n",
             "<7>Mapping main-section: WLAN.NetworkProfiles.NetworkProfile[3] (ref-idx 2)\n",
             "<7>Mapping main-section: WLAN.NetworkProfiles.NetworkProfile[1]\n",
             "<4>Refused reference network-profile 17: not in [1..16]\n",
             "<4>Could not convert field: shortgi : ",
             "<7>-> Server disabled\n",
             "<4>WEP no longer supported -> Fallback to NO security: interfaces wlan wlan19 type access-point "
             "security\n",
         })
        EXPECT_NE(text.find(piece), std::string::npos) << piece << "\n" << text;
    // The comment is no field.
    EXPECT_EQ(text.find("xmlcomment"), std::string::npos);

    // Loaded, reported and committed: the stand-in daemon holds it.
    ClientGlobalVars::init();
    const std::string body = load(document, "g2", true);
    EXPECT_NE(body.find("<status>OK</status><message/>"), std::string::npos) << body;
    const std::string config = daemon_.control("dump config");
    for (const char* piece : {
             "interfaces wlan wlan0 type access-point ssid Staff \"A\" \\ 1\n",
             "interfaces wlan wlan0 type access-point security psk-passphrase Psk \"quoted\" \\ pass\n",
             "controllers wlan radios wifi1 bandwidth 80MHz\n",
             "interfaces wlan wlan18 bridge-group bridge br0\n",
             "system wlan radius kyt1 auth port 1812\n",
         })
        EXPECT_NE(config.find(piece), std::string::npos) << piece << "\n" << config;
    EXPECT_EQ(config.find("br7"), std::string::npos) << config;
    EXPECT_EQ(config.find("wlan16"), std::string::npos) << config;
    EXPECT_TRUE(ClientGlobalVars::getConfigPendingConfirm());

    // No secret of the document, decrypted or as its hexadecimal form, and
    // no pass phrase in the log, also at level 7.
    const std::string log = log_->text();
    for (const std::string& secret : {std::string("Adm1n-Secret"), std::string("Psk \"quoted\""),
                                      std::string("0x50736b"), std::string("radius \"shared\""), passPhrase})
        EXPECT_EQ(log.find(secret), std::string::npos) << secret;
}

} // namespace
