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
#include "ClientCredentials.h"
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
using Set = RestAPI_GetAPConfiguration::StringSet;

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
std::string encrypt(const std::string& value, const std::string& phrase = passPhrase)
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

Tree tree(const std::string& xml)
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

// -- readers -------------------------------------------------------------------

TEST_F(APConfigurationTest, Readers)
{
    const Tree node = tree("<n><b1>1</b1><b0> 0 </b0><bt>true</bt><bf>false</bf><by>yes</by>"
                           "<i>12</i><iw> 7 </iw><ix>1x</ix><ie></ie><ib>99999999999</ib>"
                           "<r>90000</r><lo>59</lo><edge>86400</edge>"
                           "<v4>192.0.2.1</v4><v6>::1</v6><v6s>fe80::1%eth0</v6s><short>1.2.3</short><big>256.1.1.1</big>"
                           "<set> a, b,, a </set><words>x y, z</words>"
                           "<l>1</l><l>2</l><l>2</l><l>x</l><s>b</s><s>a</s>"
                           "<e index=\"4\"/></n>")
                          .get_child("n");
    using Opt = boost::optional<std::string>;
    const struct {
        const char* field;
        const char* kind; // bool, int, range, clamp, ipv4
        Opt value;        // as text; none for absent
        const char* log;  // a piece of the log, or ""
    } cases[] = {
        {"b1", "bool", Opt("true"), ""},
        {"b0", "bool", Opt("false"), ""},
        {"bt", "bool", Opt("true"), ""},
        {"bf", "bool", Opt("false"), ""},
        {"by", "bool", boost::none, "<4>Could not convert field: by : "},
        {"absent", "bool", boost::none, "<4>Missing needed field: absent\n"},
        {"i", "int", Opt("12"), ""},
        {"iw", "int", Opt("7"), ""},
        {"ix", "int", boost::none, "<4>Could not convert field: ix : "},
        {"ie", "int", boost::none, "<4>Could not convert field: ie : "},
        {"ib", "int", boost::none, "<4>Could not convert field: ib : "},
        {"r", "range", boost::none, "<4>Out of range: 'r': 90000 not in [60..86400]\n"},
        {"r", "clamp", Opt("86400"), ""},
        {"lo", "range", boost::none, "<4>Out of range: 'lo': 59 not in [60..86400]\n"},
        {"lo", "clamp", Opt("60"), ""},
        {"edge", "range", Opt("86400"), ""},
        {"v4", "ipv4", Opt("192.0.2.1"), ""},
        {"v6", "ipv4", boost::none, "<4>Bad IPv4-address: 'v6': '::1'\n"},
        {"v6s", "ipv4", boost::none, "<4>Bad IPv4-address: 'v6s': 'fe80::1%eth0'\n"},
        {"short", "ipv4", boost::none, "<4>Bad IPv4-address: 'short': '1.2.3'\n"},
        {"big", "ipv4", boost::none, "<4>Bad IPv4-address: 'big': '256.1.1.1'\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.kind) + " " + c.field);
        log_->clear();
        Tree track;
        Opt got;
        const std::string kind = c.kind;
        if (kind == "bool") {
            if (const auto v = RestAPI_GetAPConfiguration::getBoolField(node, track, c.field, true))
                got = *v ? "true" : "false";
        } else if (kind == "int") {
            if (const auto v = RestAPI_GetAPConfiguration::getIntField(node, track, c.field, true))
                got = std::to_string(*v);
        } else if (kind == "range" || kind == "clamp") {
            if (const auto v =
                    RestAPI_GetAPConfiguration::getIntRangeField(node, track, c.field, true, 60, 86400, kind == "clamp"))
                got = std::to_string(*v);
        } else {
            got = RestAPI_GetAPConfiguration::getIPv4Field(node, track, c.field, true);
        }
        EXPECT_EQ(got, c.value);
        if (*c.log) {
            EXPECT_TRUE(log_->contains(c.log)) << log_->text();
        } else {
            EXPECT_EQ(log_->text(), "");
        }
        // Whatever is there is recorded as read.
        EXPECT_EQ(track.count(c.field), std::string(c.field) == "absent" ? 0u : 1u);
    }

    // An optional field that is missing says nothing.
    log_->clear();
    Tree track;
    EXPECT_FALSE(RestAPI_GetAPConfiguration::getStringField(node, track, "absent", false));
    EXPECT_EQ(log_->text(), "");
    EXPECT_EQ(RestAPI_GetAPConfiguration::getIntField(node, track, "e.<xmlattr>.index", false), 4);
    EXPECT_EQ(track.get<std::string>("e.<xmlattr>.index"), "");

    EXPECT_EQ(RestAPI_GetAPConfiguration::getStringSetField(node, track, "set", true).value_or(Set()),
              Set({"a", "b"}));
    EXPECT_EQ(log_->text(), "<4>set has duplicates\n");
    EXPECT_EQ(RestAPI_GetAPConfiguration::getStringSetField(node, track, "words", true).value_or(Set()),
              Set({"x", "z"}));
    log_->clear();
    EXPECT_EQ(RestAPI_GetAPConfiguration::getIntListField(node, track, "l"), RestAPI_GetAPConfiguration::IntSet({1, 2}));
    EXPECT_EQ(log_->text(), "<4>l has duplicates\n<4>Could not convert field: l : l\n");
    EXPECT_EQ(RestAPI_GetAPConfiguration::getStringListField(node, track, "s"),
              RestAPI_GetAPConfiguration::StringSet({"a", "b"}));
    EXPECT_TRUE(RestAPI_GetAPConfiguration::getIntListField(node, track, "none").empty());
}

// -- encrypted fields ------------------------------------------------------------

TEST_F(APConfigurationTest, EncryptedFields)
{
    const std::string longValue = "a pass phrase of some length";
    std::string tampered = encrypt(longValue);
    // A byte of the first cipher block: the digest no longer matches.
    tampered[14] = tampered[14] == 'A' ? 'B' : 'A';
    const std::string tooShort = "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA=="; // 28 bytes
    const std::string justLonger = "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA="; // 29 bytes
    using Opt = boost::optional<std::string>;
    const struct {
        const char* name;
        std::string text;
        bool hex;
        Opt value;
        const char* log;
    } cases[] = {
        {"right phrase", encrypt(longValue), false, Opt(longValue), ""},
        {"short value", encrypt("Pa55"), false, Opt("Pa55"), ""},
        {"wrong phrase", encrypt(longValue, "abcdefghijkm"), false, boost::none, "<4>Digest-check failed for field: f\n"},
        {"tampered", tampered, false, boost::none, "<4>Digest-check failed for field: f\n"},
        {"28 bytes", tooShort, false, boost::none, "<4>base64-decoded data too short (28 bytes) for field: f\n"},
        {"29 bytes", justLonger, false, boost::none, "<4>decryption failed for field: f\n"},
        {"no base64", "!!!!", false, boost::none, "<4>base64-decoding failed for field: f\n"},
        {"control character", encrypt("ab\x01" "cd"), false, boost::none,
         "<4>Bad character in decrypted field: f[2]\n"},
        {"hex key", encrypt("0x41422043"), true, Opt("AB C"), ""},
        {"hex key, odd digits", encrypt("0x41422"), true, boost::none, "<4>No proper hex-dump: 'f'\n"},
        {"hex key, no 0x", encrypt("41422043"), true, boost::none, "<4>No proper hex-dump: 'f'\n"},
        {"hex key, no digits", encrypt("0xzz"), true, boost::none, "<4>No proper hex-dump: 'f'\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        log_->clear();
        const Tree node = tree("<f>" + c.text + "</f>");
        Tree track;
        const Opt got = c.hex ? RestAPI_GetAPConfiguration::getEncryptedHexKeyField(node, track, "f", true)
                              : RestAPI_GetAPConfiguration::getEncryptedField(node, track, "f", true);
        EXPECT_EQ(got, c.value);
        EXPECT_EQ(log_->text(), c.log);
    }
    // Empty: absent when optional, too short when required.
    const Tree empty = tree("<f></f>");
    Tree track;
    log_->clear();
    EXPECT_FALSE(RestAPI_GetAPConfiguration::getEncryptedField(empty, track, "f", false));
    EXPECT_EQ(log_->text(), "");
    EXPECT_FALSE(RestAPI_GetAPConfiguration::getEncryptedField(empty, track, "f", true));
    EXPECT_EQ(log_->text(), "<4>base64-decoded data too short (0 bytes) for field: f\n");

    // Without the provisioning file nothing can be decrypted: the load is
    // an ERROR result.
    ASSERT_EQ(::unlink("/config/auth/kyt-client-provision"), 0);
    const Tree node = tree("<f>" + encrypt(longValue) + "</f>");
    EXPECT_THROW(RestAPI_GetAPConfiguration::getEncryptedField(node, track, "f", true), kyt::ProvisioningError);
    const std::string body =
        load("<WLAN><General><adminpwd>" + encrypt(longValue) + "</adminpwd></General></WLAN>", "p1", false);
    EXPECT_NE(body.find("<status>ERROR</status>"), std::string::npos) << body;
    EXPECT_NE(body.find("cannot decrypt the profile's fields"), std::string::npos) << body;
    EXPECT_EQ(commitCounter(), "absent");
    EXPECT_EQ(log_->text().find(longValue), std::string::npos);
}

} // namespace
