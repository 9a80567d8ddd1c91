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

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <unistd.h>

using kyt::ClientGlobalVars;
using kyt::RestAPI_GetAPConfiguration;
using Tree = RestAPI_GetAPConfiguration::Tree;
using Lines = std::vector<std::string>;
using Set = RestAPI_GetAPConfiguration::StringSet;
using kyt_test::configurationReply;
using kyt_test::lines;
using kyt_test::loadTask;

namespace {

const std::string passPhrase = "abcdefghijkl"; // what writeProvisioning provisions
const std::string script = KYT_TEST_E2E "/ap_profile.py";

// Standard output of a command (arguments without shell meaning).
std::string run(const std::string& command)
{
    // The output is read to its end before pclose() waits for the command, so a command that
    // writes more than the pipe holds cannot block. Standard error is not captured.
    std::string out;
    FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr)
        throw std::runtime_error("cannot run " + command);
    char buffer[4096];
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;)
        out.append(buffer, n);
    // A command that fails throws here even when it printed something, so a test never goes on
    // with half an output. The exception text holds the whole command line.
    if (::pclose(pipe) != 0)
        throw std::runtime_error("failed: " + command);
    return out;
}

// Puts the text in single quotes, where the shell leaves double quotes, backslashes and blanks
// alone. A single quote cannot stand inside them, so it closes the quotes, adds an escaped one and
// opens them again: Bob's becomes 'Bob'\''s'.
std::string shellQuote(const std::string& text)
{
    std::string out = "'";
    for (const char c : text)
        out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

// Encrypted fields made by the openssl tool, in the order of values.
Lines encrypt(const Lines& values, const std::string& phrase = passPhrase)
{
    // One run of the script takes the phrase and then the values as separate words, and must print
    // one line per value. The callers pick results by position, so the line count is checked
    // before anything is returned.
    std::string command = "python3 " + script + " encrypt " + shellQuote(phrase);
    for (const auto& v : values)
        command += " " + shellQuote(v);
    const Lines out = lines(run(command));
    if (out.size() != values.size())
        throw std::runtime_error("encryption failed: " + command);
    return out;
}

// The single value goes through the list form, which throws unless it gets exactly one line back;
// front() therefore has an element.
std::string encrypt(const std::string& value, const std::string& phrase = passPhrase)
{
    return encrypt(Lines{value}, phrase).front();
}

// Parses without flags, so blanks around a value stay in it and comments become "<xmlcomment>"
// nodes. The readers and the mapper are thus tested with both. Malformed text throws a parser
// error.
Tree tree(const std::string& xml)
{
    Tree t;
    std::istringstream in(xml);
    boost::property_tree::read_xml(in, t);
    return t;
}

// Gives each test its own seeded daemon and an enrolled client. The tests either map a document
// directly, with map() or commands(), and look at the resulting commands, or send it through a
// task with load() and look at the reported result and the daemon's trees. The capability tables
// and the daemon wrapper are process-wide, so they are dropped between tests.
class APConfigurationTest : public kyt_test::MgmtTest {
protected:
    void SetUp() override
    {
        MgmtTest::SetUp();
        // A fatal failure here ends SetUp() and the test body is not run.
        ASSERT_EQ(std::system(PLATFORM_SCRIPTS_DIR "/install-platform-scripts"), 0);
        // At level 7 the log also has the "Mapping main-section" lines, which some tests look for,
        // and the checks that no secret is logged cover the most talkative setting.
        kyt::Logger::getInstance().setLogVerbosity(7);
        enrol();
        // The capability tables are otherwise kept for the life of the process. Without this the
        // mapper could use tables read from the daemon of an earlier test.
        kyt::WlanMapHelper::dropInstanceForTest();
    }
    void TearDown() override
    {
        // daemon_ is a member and is destroyed after TearDown(), so both singletons are dropped
        // while this test's daemon still exists. The next test then builds its own.
        kyt::WlanMapHelper::dropInstanceForTest();
        kyt::OstrelWrapper::dropInstance();
        MgmtTest::TearDown();
    }

    // The mapping of a document text, as the fetch would map it.
    std::unique_ptr<RestAPI_GetAPConfiguration> map(const std::string& document)
    {
        // mapDocument() gets the text directly and no request is made, so the id "t" needs no
        // scripted reply. What the mapper throws reaches the caller; the MAC filter test depends
        // on that.
        auto fetch = std::make_unique<RestAPI_GetAPConfiguration>("t");
        fetch->mapDocument(document);
        return fetch;
    }
    // Returns a copy on purpose: the mapping object is a temporary that dies at the end of this
    // statement, and a reference to its commands would be left dangling.
    Lines commands(const std::string& document) { return map(document)->getSetCommands(); }

    // Runs a load of document as configuration id; the result's body.
    std::string load(const std::string& document, const std::string& id, bool ok)
    {
        // Earlier requests must be gone before the load, since exactly one result request is
        // expected below. The test of unusable documents loads again and again under the one id
        // "bad".
        server().reset();
        // The task list names the configuration id, and the request for that id returns the
        // document. Both replies must be in place before the handler runs.
        scriptReply("/api/task/all/", loadTask(id, "false"));
        scriptReply("/api/configuration/" + id + "/", configurationReply(document));
        {
            // The handler lives in a block of its own, so it is destroyed before the requests are
            // examined. Its result is checked with EXPECT, not ASSERT, so that the body is still
            // returned and can explain a failure.
            kyt::TaskHandler handler(false);
            EXPECT_EQ(handler.run(), ok);
        }
        const auto results = requestsTo("/api/configuration/result/" + id + "/");
        // With no result or more than one, the returned text holds no status element. The caller's
        // search for "<status>" then fails and prints this text as the reason.
        return results.size() == 1 ? results[0].body : "no single result";
    }
    std::string commitCounter()
    {
        // The value is what follows the last blank: a line ending in "commit-counter 3" gives "3".
        // The daemon is new for each test, so "absent" means that nothing was committed in this
        // test so far. Callers compare the text and need no number.
        for (const auto& line : lines(daemon_.control("dump monitor")))
            if (line.rfind("system config-management commit-counter ", 0) == 0)
                return line.substr(line.rfind(' ') + 1);
        return "absent";
    }

    // Started by the fixture's constructor, hence before SetUp(), with the radios whose
    // capabilities the mapper reads.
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
    // The script encrypts the secret fields with the phrase it is given. It must be the
    // provisioned one, or the fields would fail their digest check and their commands would be
    // missing below.
    const std::string document = run("python3 " + script + " print " + passPhrase);
    Lines deletes;
    Lines expected;
    // One fixture file holds both lists. The prefixes "delete " (7 characters) and "set " (4) are
    // cut off, and lines with neither are passed over. The order within each list is kept, because
    // the lists are compared as wholes: a command that moves or appears twice fails the test.
    for (const auto& line : lines(kyt_test::readAll(KYT_TEST_FIXTURES "/ap-profile.expected"))) {
        if (line.rfind("delete ", 0) == 0)
            deletes.push_back(line.substr(7));
        else if (line.rfind("set ", 0) == 0)
            expected.push_back(line.substr(4));
    }

    // This fetch runs on its own, without a TaskHandler around it, so the client credentials are
    // set here.
    kyt::Curl::getInstance()->setClientCredentials(true);
    scriptReply("/api/configuration/g1/", configurationReply(document));
    RestAPI_GetAPConfiguration fetch("g1");
    ASSERT_TRUE(fetch.perform());
    // The delete paths are optional. Stopping here keeps the next line from dereferencing an empty
    // value.
    ASSERT_TRUE(fetch.getDeletePaths());
    EXPECT_EQ(*fetch.getDeletePaths(), deletes);
    // Joined only for the failure message, in the fixture's "set " form, so that a changed mapping
    // can be compared with the expected file.
    std::string all;
    for (const auto& c : fetch.getSetCommands())
        all += "set " + c + "\n";
    EXPECT_EQ(fetch.getSetCommands(), expected) << all;

    const std::string text = log_->text();
    // A piece that ends in a line feed must match to the end of its line; the one for shortgi
    // stays open because the cause follows. Network profile 3 is listed twice, with ref-idx 1 and
    // 2: a profile referenced by two radios is mapped once for each. Profile 1 has one reference
    // and gets no ref-idx.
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
    // The same document now goes the whole way through a task under a second id, with its own
    // scripted reply. The empty message element belongs to the expected success.
    const std::string body = load(document, "g2", true);
    EXPECT_NE(body.find("<status>OK</status><message/>"), std::string::npos) << body;
    const std::string config = daemon_.control("dump config");
    // The dump shows values without the quotes and escapes that the set commands carry, so these
    // pieces show that the daemon took the quoted texts apart again.
    for (const char* piece : {
             "interfaces wlan wlan0 type access-point ssid Staff \"A\" \\ 1\n",
             "interfaces wlan wlan0 type access-point security psk-passphrase Psk \"quoted\" \\ pass\n",
             "controllers wlan radios wifi1 bandwidth 80MHz\n",
             "interfaces wlan wlan18 bridge-group bridge br0\n",
             "system wlan radius kyt1 auth port 1812\n",
         })
        EXPECT_NE(config.find(piece), std::string::npos) << piece << "\n" << config;
    // br7 was put in before the load, so its absence shows that the delete paths were applied and
    // not just computed.
    EXPECT_EQ(config.find("br7"), std::string::npos) << config;
    // A network's number is its profile index less 1, plus 16 for the second radio: wlan18 is
    // profile 3 there, and wlan16 would be profile 1.
    EXPECT_EQ(config.find("wlan16"), std::string::npos) << config;
    EXPECT_TRUE(ClientGlobalVars::getConfigPendingConfirm());

    // No secret of the document, decrypted or as its hexadecimal form, and
    // no pass phrase in the log, also at level 7.
    const std::string log = log_->text();
    // The log was not cleared since the start, so this covers the fetch and the load. The text
    // starting with "0x" is the beginning of the hexadecimal form: the bytes 50, 73 and 6b are P,
    // s and k. It catches a log line written after decryption but before the key is turned back
    // into text.
    for (const std::string& secret : {std::string("Adm1n-Secret"), std::string("Psk \"quoted\""),
                                      std::string("0x50736b"), std::string("radius \"shared\""), passPhrase})
        EXPECT_EQ(log.find(secret), std::string::npos) << secret;
}

// -- readers -------------------------------------------------------------------

TEST_F(APConfigurationTest, Readers)
{
    // The readers get the element's own subtree, so the field names below have no "n." prefix.
    // node is a copy, since the tree it is taken from is a temporary. The blanks in b0 and iw
    // survive parsing and must be trimmed by the readers.
    const Tree node = tree("<n><b1>1</b1><b0> 0 </b0><bt>true</bt><bf>false</bf><by>yes</by>"
                           "<i>12</i><iw> 7 </iw><ix>1x</ix><ie></ie><ib>99999999999</ib>"
                           "<r>90000</r><lo>59</lo><edge>86400</edge>"
                           "<v4>192.0.2.1</v4><v6>::1</v6><v6s>fe80::1%eth0</v6s><short>1.2.3</short><big>256.1.1.1</big>"
                           "<set> a, b,, a </set><words>x y, z</words>"
                           "<l>1</l><l>2</l><l>2</l><l>x</l><s>b</s><s>a</s>"
                           "<e index=\"4\"/></n>")
                          .get_child("n");
    using Opt = boost::optional<std::string>;
    // The value column is text so that one table serves readers of different result types. The
    // fields r and lo appear under two kinds: as "range" 90000 and 59 are refused with a log line,
    // as "clamp" they become 86400 and 60 without one. The field edge shows that the limit itself
    // is inside.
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
        // Log and track are renewed for each case, so that the checks at the end of the loop see
        // this one read and nothing of the cases before.
        log_->clear();
        Tree track;
        Opt got;
        const std::string kind = c.kind;
        // Turns each reader's result into text, leaving got empty when the reader returned
        // nothing. The last branch takes every kind not named above it, so a new kind needs a
        // branch of its own or it would be read as an IPv4 address.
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
        // An empty expectation is a check too: the read must then leave the log empty. Otherwise a
        // piece of the line is enough, since conversion failures go on with a cause that is not
        // fixed here.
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
    // The property tree keeps attributes under "<xmlattr>", so an attribute is read with an
    // ordinary path.
    EXPECT_EQ(RestAPI_GetAPConfiguration::getIntField(node, track, "e.<xmlattr>.index", false), 4);
    // The track tree holds the path with an empty value: it records that a field was read, not
    // what it contained. A missing path would throw here and fail the test.
    EXPECT_EQ(track.get<std::string>("e.<xmlattr>.index"), "");

    // " a, b,, a " has four parts: the empty one is dropped without a word and the second "a" is
    // reported as a duplicate. value_or() turns a missing result into an empty set, so the
    // comparison fails cleanly.
    EXPECT_EQ(RestAPI_GetAPConfiguration::getStringSetField(node, track, "set", true).value_or(Set()),
              Set({"a", "b"}));
    EXPECT_EQ(log_->text(), "<4>set has duplicates\n");
    // Of the part "x y" the first word is kept and "y" is dropped.
    EXPECT_EQ(RestAPI_GetAPConfiguration::getStringSetField(node, track, "words", true).value_or(Set()),
              Set({"x", "z"}));
    log_->clear();
    // The elements are 1, 2, 2 and x. The second 2 and the x each cost one log line, in document
    // order, and the good values are still returned.
    EXPECT_EQ(RestAPI_GetAPConfiguration::getIntListField(node, track, "l"), RestAPI_GetAPConfiguration::IntSet({1, 2}));
    EXPECT_EQ(log_->text(), "<4>l has duplicates\n<4>Could not convert field: l : l\n");
    EXPECT_EQ(RestAPI_GetAPConfiguration::getStringListField(node, track, "s"),
              RestAPI_GetAPConfiguration::StringSet({"a", "b"}));
    // A list without any element is an empty set, not a missing value.
    EXPECT_TRUE(RestAPI_GetAPConfiguration::getIntListField(node, track, "none").empty());
}

// -- encrypted fields ------------------------------------------------------------

TEST_F(APConfigurationTest, EncryptedFields)
{
    const std::string longValue = "a pass phrase of some length";
    // Encrypted in one run and used by position below: 0 and 1 are plain values, 2, 7 and 8 hold
    // control characters, 3 to 6 are forms of the hex key. The literals are split after \x01 and
    // \x1b because the letters that follow are hexadecimal digits and would be taken into the
    // escape.
    const Lines made =
        encrypt({longValue, "Pa55", "ab\x01" "cd", "0x41422043", "0x41422", "41422043", "0xzz", "\x1b" "abc", "abc\x7f"});
    // Each base64 character carries six bits, so character 14 holds bits 84 to 89, in bytes 10 and
    // 11. Switching between A and B always changes the text and leaves it valid base64, so the
    // failure comes from the digest and not from the decoding.
    std::string tampered = made[0];
    // A byte of the first cipher block: the digest no longer matches.
    tampered[14] = tampered[14] == 'A' ? 'B' : 'A';
    // Forty characters decode to 30 bytes, less one for each "=": 28 here and 29 on the next line.
    // The pair pins the length check: 28 is refused for its length, 29 passes it and fails in the
    // decryption.
    const std::string tooShort = "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA=="; // 28 bytes
    const std::string justLonger = "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA="; // 29 bytes
    using Opt = boost::optional<std::string>;
    // hex selects the reader: plain fields are returned as decrypted, hex keys are decrypted and
    // then turned from "0x" and digit pairs into bytes. "0x41422043" becomes "AB C", since 41, 42,
    // 20 and 43 are A, B, blank and C. The number in brackets in a log line is the position of the
    // bad character, counted from 0.
    const struct {
        const char* name;
        std::string text;
        bool hex;
        Opt value;
        const char* log;
    } cases[] = {
        {"right phrase", made[0], false, Opt(longValue), ""},
        {"short value", made[1], false, Opt("Pa55"), ""},
        {"wrong phrase", encrypt(longValue, "abcdefghijkm"), false, boost::none, "<4>Digest-check failed for field: f\n"},
        {"tampered", tampered, false, boost::none, "<4>Digest-check failed for field: f\n"},
        {"28 bytes", tooShort, false, boost::none, "<4>base64-decoded data too short (28 bytes) for field: f\n"},
        {"29 bytes", justLonger, false, boost::none, "<4>decryption failed for field: f\n"},
        {"no base64", "!!!!", false, boost::none, "<4>base64-decoding failed for field: f\n"},
        {"control character", made[2], false, boost::none,
         "<4>Bad character in decrypted field: f[2]\n"},
        {"control character first", made[7], false, boost::none, "<4>Bad character in decrypted field: f[0]\n"},
        {"DEL last", made[8], false, boost::none, "<4>Bad character in decrypted field: f[3]\n"},
        {"hex key", made[3], true, Opt("AB C"), ""},
        {"hex key, odd digits", made[4], true, boost::none, "<4>No proper hex-dump: 'f'\n"},
        {"hex key, no 0x", made[5], true, boost::none, "<4>No proper hex-dump: 'f'\n"},
        {"hex key, no digits", made[6], true, boost::none, "<4>No proper hex-dump: 'f'\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        log_->clear();
        // The ciphertext goes in unescaped, because base64 uses no character with a meaning in XML
        // text.
        const Tree node = tree("<f>" + c.text + "</f>");
        Tree track;
        const Opt got = c.hex ? RestAPI_GetAPConfiguration::getEncryptedHexKeyField(node, track, "f", true)
                              : RestAPI_GetAPConfiguration::getEncryptedField(node, track, "f", true);
        EXPECT_EQ(got, c.value);
        // The whole log is compared, not a piece: a refused field must leave exactly one line and
        // a good one none. A line that gave away a decrypted value would show up here.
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
    // Comes last, because the decryptions above need the removed file. The ciphertext is the one
    // that was readable at the start, so the missing file is the sole cause of the failure.
    const Tree node = tree("<f>" + made[0] + "</f>");
    // An exception and not an absent field: unlike one bad field, which costs its own command, a
    // missing pass phrase must stop the whole load.
    EXPECT_THROW(RestAPI_GetAPConfiguration::getEncryptedField(node, track, "f", true), kyt::ProvisioningError);
    const std::string body =
        load("<WLAN><General><adminpwd>" + made[0] + "</adminpwd></General></WLAN>", "p1", false);
    EXPECT_NE(body.find("<status>ERROR</status>"), std::string::npos) << body;
    EXPECT_NE(body.find("cannot decrypt the profile's fields"), std::string::npos) << body;
    // Still "absent", so the failed load committed nothing.
    EXPECT_EQ(commitCounter(), "absent");
    EXPECT_EQ(log_->text().find(longValue), std::string::npos);
}

// -- references and sections ---------------------------------------------------

// A profile document: the general section, access-point setting 1 with
// setting (its radio sub-sections and references), and the further sections.
std::string profile(const std::string& setting, const std::string& sections,
                    const std::string& general = "<led-mode>normal</led-mode>")
{
    // Arguments are inserted as XML and not escaped, which lets a case pass elements, comments or
    // character references. The further sections follow the access-point settings that refer to
    // them.
    return "<WLAN><General>" + general + "</General><APSettings><APSetting index=\"1\">" + setting
           + "</APSetting></APSettings>" + sections + "</WLAN>";
}

std::string networks(const std::string& elements)
{
    return "<NetworkProfiles>" + elements + "</NetworkProfiles>";
}

std::string network(int index, const std::string& body)
{
    // The index is not checked, so that tests can build profiles outside 1 to 16, such as 0 and
    // 17.
    return "<NetworkProfile index=\"" + std::to_string(index) + "\">" + body + "</NetworkProfile>";
}

// radio1 with radio profile 1 and the given network references.
std::string radio1(const std::string& refs)
{
    // Radio profile 1 is referenced whether or not the document contains it; many cases leave it
    // out and look at the networks alone.
    return "<radio1><radio-profile>1</radio-profile>" + refs + "</radio1>";
}

// A network without security needs no key and no RADIUS server, so cases about other fields use
// it.
const std::string open = "<security>none</security>";

// A pre-shared key as the server sends it before encryption: "0x" and the
// hexadecimal bytes.
std::string hexForm(const std::string& value)
{
    static const char* digits = "0123456789abcdef";
    std::string hex = "0x";
    // The bytes are read as unsigned, or one above 127 would give a negative index into digits.
    // The high half comes first: "12" becomes "0x3132".
    for (const unsigned char c : value) {
        hex += digits[c >> 4];
        hex += digits[c & 15];
    }
    return hex;
}

bool holds(const Lines& commands, const std::string& command)
{
    // Compares whole commands, so the expected texts must include the quotes around values. A mere
    // prefix does not count.
    return std::find(commands.begin(), commands.end(), command) != commands.end();
}

// Maps one small document per table row and checks three things: commands that must be there,
// commands that must not, and pieces of the log. Most rows are about what a bad field costs: a
// default in its place, its own command, or the entire network. Nothing is loaded here; the
// mapper's output is compared directly.
TEST_F(APConfigurationTest, ReferencesAndSections)
{
    const std::string nref1 = "<network-profile>1</network-profile>";
    const std::string ssid = " type access-point ssid ";
    const std::string psk = "interfaces wlan wlan0 type access-point security psk-passphrase ";
    // The longest pass phrase, 63 characters. With one more k it has the length of a 64-digit key,
    // but k is no hexadecimal digit, so it must be refused. The key on the next line mixes capital
    // and small digits, and both must be taken.
    const std::string key63(63, 'k');
    const std::string hex64 = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789ABCDEF";
    // A server without a secret and with port 0, which is out of range: it is still usable, with
    // the default port 1812, so an enterprise network may refer to it.
    const std::string radius = "<RadiusProfiles><RadiusProfile index=\"1\"><ip>192.0.2.1</ip><port>0</port>"
                               "</RadiusProfile></RadiusProfiles>";
    // Complete except for a RADIUS server, so the result depends on whether the document also
    // references one.
    const std::string wpaNet = "<ssid>W</ssid><security>wpa</security><wpa-mode>wpa2</wpa-mode><cipher>aes</cipher>";
    // With empty keys the network has no pass phrase at all; extra is where a case sets the
    // default key number.
    const auto pskNet = [](const std::string& keys, const std::string& extra = "") {
        return "<ssid>P</ssid><security>wpa-psk</security><wpa-mode>wpa2</wpa-mode><cipher>aes</cipher>" + extra
               + keys;
    };
    // Pre-shared keys as the server sends them: "0x" and the hexadecimal
    // bytes, encrypted.
    const Lines keyValues = {"12345678", "1234567", key63, key63 + "k", hex64, "1234\t5678"};
    // All keys are encrypted in one run of the script, before the table is built. The results have
    // the order of keyValues, and the helper below relies on that.
    Lines hexForms;
    for (const auto& value : keyValues)
        hexForms.push_back(hexForm(value));
    const Lines encryptedKeys = encrypt(hexForms);
    // Builds the element key1, key2 and so on from the position of value in keyValues: "1234567"
    // is at 1 and gets the second ciphertext. A value not in the list gives the position past the
    // end, and at() throws.
    const auto key = [&](int i, const std::string& value) {
        const auto at = std::find(keyValues.begin(), keyValues.end(), value) - keyValues.begin();
        const std::string tag = "key" + std::to_string(i);
        return "<" + tag + ">" + encryptedKeys.at(static_cast<std::size_t>(at)) + "</" + tag + ">";
    };
    // Expected network names follow the profile index, not the position of the reference: index 16
    // on radio1 is wlan15, although it is the second reference there. Index 17 would give wlan16,
    // which belongs to the second radio, hence the refusal. Rows for limits come in pairs, one
    // value inside and one just outside, such as SSIDs of 31 and 32 bytes or keys of 8 and 7
    // characters.
    const struct {
        const char* name;
        std::string document;
        Lines present;  // commands written
        Lines absent;   // commands not written
        Lines logs;     // pieces of the log
    } cases[] = {
        {"two elements with one index: the later one",
         profile(radio1(nref1), networks(network(1, "<ssid>A</ssid>" + open) + network(1, "<ssid>B</ssid>" + open))),
         {"interfaces wlan wlan0" + ssid + "\"B\""}, {"interfaces wlan wlan0" + ssid + "\"A\""}, {}},
        {"referenced but missing", profile(radio1("<network-profile>5</network-profile>"), networks("")), {}, {},
         {"<4>Could not find referenced WLAN.NetworkProfiles.NetworkProfile[5]\n"}},
        {"no index attribute", profile(radio1(nref1), networks("<NetworkProfile><ssid>A</ssid></NetworkProfile>")),
         {}, {}, {"<4>Found no index-attribute for WLAN.NetworkProfiles.NetworkProfile\n"}},
        {"network references 16 kept, 0 and 17 refused",
         profile(radio1("<network-profile>0</network-profile><network-profile>16</network-profile>"
                        "<network-profile>17</network-profile>"),
                 networks(network(0, "<ssid>Z</ssid>" + open) + network(16, "<ssid>S</ssid>" + open)
                          + network(17, "<ssid>T</ssid>" + open))),
         {"interfaces wlan wlan15" + ssid + "\"S\""}, {"interfaces wlan wlan16" + ssid + "\"T\""},
         {"<4>Refused reference network-profile 0: not in [1..16]\n",
          "<4>Refused reference network-profile 17: not in [1..16]\n",
          "<4>Found no reference to WLAN.NetworkProfiles.NetworkProfile[17]\n"}},
        {"two radio profiles for one radio: both mapped",
         profile("<radio1><radio-profile>1</radio-profile><radio-profile>2</radio-profile>" + nref1 + "</radio1>",
                 "<RadioProfiles><RadioProfile index=\"1\"><beacon-period>50</beacon-period></RadioProfile>"
                 "<RadioProfile index=\"2\"><beacon-period>60</beacon-period></RadioProfile></RadioProfiles>"),
         {"controllers wlan radios wifi0 beacon-interval 50", "controllers wlan radios wifi0 beacon-interval 60"}, {},
         {"<4>radio-profile has too many (2) instances\n"}},
        {"radio1 missing is logged, radio2 not",
         profile("<radio2><radio-profile>1</radio-profile>" + nref1 + "</radio2>",
                 "<RadioProfiles><RadioProfile index=\"1\"><band>5GHz</band><mode802-11>an</mode802-11>"
                 "</RadioProfile></RadioProfiles>"),
         {"controllers wlan radios wifi1 band 5GHz", "controllers wlan radios wifi1 bandwidth 40MHz"}, {},
         {"<4>Missing needed field: radio1\n"}},
        {"radio profile defaults and disable",
         profile(radio1(""), "<RadioProfiles><RadioProfile index=\"1\"><operation>off</operation>"
                             "<mode802-11>ac</mode802-11><country>XXO</country></RadioProfile></RadioProfiles>"),
         {"controllers wlan radios wifi0 disable", "controllers wlan radios wifi0 band unknown",
          "controllers wlan radios wifi0 mode unknown", "controllers wlan radios wifi0 bandwidth 20MHz",
          "controllers wlan radios wifi0 spatial-streams 2", "controllers wlan country DE",
          "controllers wlan installation outdoor", "controllers wlan radios wifi0 channel \"auto\"",
          "controllers wlan radios wifi0 tx-power dbm 20", "controllers wlan radios wifi0 beacon-interval 100",
          "controllers wlan radios wifi0 short-gi false"},
         {"controllers wlan installation indoor"},
         {"<4>Bad enum: 'controllers wlan radios wifi0 mode': 'ac'\n",
          "<4>Bad enum: 'controllers wlan country': 'XX'\n", "<4>network-profile has too few (0) instances\n"}},
        {"led mode outside the table", profile(radio1(nref1), "", "<led-mode>blink</led-mode>"),
         {"system leds normal"}, {}, {"<4>Bad enum: 'system leds': 'blink'\n"}},
        {"RADIUS: port 0 is 1812, no secret, no ip skips",
         profile(radio1(nref1) + "<radius-profile>1</radius-profile><radius-profile>2</radius-profile>",
                 "<RadiusProfiles><RadiusProfile index=\"1\"><ip>192.0.2.1</ip><port>0</port></RadiusProfile>"
                 "<RadiusProfile index=\"2\"><port>1645</port></RadiusProfile></RadiusProfiles>"),
         {"system wlan radius kyt1 auth serverip 192.0.2.1", "system wlan radius kyt1 auth port 1812",
          "system wlan radius kyt1 description \"kyt1\""},
         {"system wlan radius kyt2 auth port 1645"},
         {"<4>Out of range: 'port': 0 not in [1..65535]\n", "<4>-> Skipping server with no valid IPv4-address\n"}},
        {"wpa without a RADIUS server: network left out", profile(radio1(nref1), networks(network(1, wpaNet))), {},
         {"interfaces wlan wlan0" + ssid + "\"W\"", "interfaces wlan wlan0 phy wifi0"},
         {"<4>Missing RADIUS-profile for 802.11x/enterprise-mode: interfaces wlan wlan0 type access-point security\n"}},
        {"wpa with a RADIUS server",
         profile(radio1(nref1) + "<radius-profile>1</radius-profile>", radius + networks(network(1, wpaNet))),
         {"interfaces wlan wlan0 type access-point security radius-profile kyt1",
          "interfaces wlan wlan0 type access-point security preauth-interfaces br0"},
         {}, {}},
        {"wpa-wpa2 without cipher2: left out",
         profile(radio1(nref1) + "<radius-profile>1</radius-profile>",
                 radius + networks(network(1, "<ssid>W</ssid><security>wpa</security><wpa-mode>wpa-wpa2</wpa-mode>"
                                              "<cipher>aes</cipher>"))),
         {}, {"interfaces wlan wlan0" + ssid + "\"W\""},
         {"<4>Bad enum: 'cipher2': '<not specified>'\n",
          "<4>Bad rsn-cipher-mode: interfaces wlan wlan0 type access-point security\n"}},
        {"bad security mode", profile(radio1(nref1), networks(network(1, "<ssid>X</ssid><security>open</security>"))),
         {}, {"interfaces wlan wlan0" + ssid + "\"X\""},
         {"<4>Bad security-mode: interfaces wlan wlan0 type access-point security: 'open'\n"}},
        {"psk: default key 2 missing",
         profile(radio1(nref1), networks(network(1, pskNet(key(1, "12345678"), "<key-default>2</key-default>")))), {},
         {psk + "\"12345678\""},
         {"<4>Missing pass-phrase[2] for pre-shared-key-mode: interfaces wlan wlan0 type access-point security\n"}},
        {"psk: default key 5", profile(radio1(nref1), networks(network(1, pskNet("", "<key-default>5</key-default>")))),
         {}, {}, {"<4>Got bad default-key-index 5: interfaces wlan wlan0 type access-point security\n"}},
        {"psk: 8 characters", profile(radio1(nref1), networks(network(1, pskNet(key(1, "12345678"))))),
         {psk + "\"12345678\"", "interfaces wlan wlan0 type access-point security akm psk"}, {}, {}},
        {"psk: 7 characters refused", profile(radio1(nref1), networks(network(1, pskNet(key(1, "1234567"))))), {},
         {"interfaces wlan wlan0" + ssid + "\"P\""},
         {"<4>Bad pass-phrase[1] (not 8 to 63 printable characters or 64 hex digits): interfaces wlan wlan0 type "
          "access-point security\n"}},
        {"psk: 63 characters", profile(radio1(nref1), networks(network(1, pskNet(key(1, key63))))),
         {psk + "\"" + key63 + "\""}, {}, {}},
        {"psk: 64 characters that are no hex digits refused",
         profile(radio1(nref1), networks(network(1, pskNet(key(1, key63 + "k"))))), {},
         {"interfaces wlan wlan0" + ssid + "\"P\""}, {"<4>Bad pass-phrase[1]"}},
        {"psk: 64 hex digits", profile(radio1(nref1), networks(network(1, pskNet(key(1, hex64))))),
         {psk + "\"" + hex64 + "\""}, {}, {}},
        {"psk: control character refused", profile(radio1(nref1), networks(network(1, pskNet(key(1, "1234\t5678"))))),
         {}, {"interfaces wlan wlan0" + ssid + "\"P\""}, {"<4>Bad pass-phrase[1]"}},
        {"SSID of 31 bytes", profile(radio1(nref1), networks(network(1, "<ssid>" + std::string(31, 's') + "</ssid>" + open))),
         {"interfaces wlan wlan0" + ssid + "\"" + std::string(31, 's') + "\""}, {}, {}},
        {"SSID of 32 bytes refused",
         profile(radio1(nref1), networks(network(1, "<ssid>" + std::string(32, 's') + "</ssid>" + open))), {},
         {"interfaces wlan wlan0 phy wifi0"},
         {"<4>Bad SSID (32 bytes, 1 to 31 without control characters) for: interfaces wlan wlan0\n"}},
        {"empty SSID refused", profile(radio1(nref1), networks(network(1, "<ssid></ssid>" + open))), {},
         {"interfaces wlan wlan0 phy wifi0"}, {"<4>Bad SSID (0 bytes"}},
        {"VLAN 4094 and 2 bridged, 4095 is none",
         profile(radio1("<network-profile>1</network-profile><network-profile>2</network-profile>"
                        "<network-profile>3</network-profile>"),
                 networks(network(1, "<ssid>A</ssid><vlan-id>4094</vlan-id>" + open)
                          + network(2, "<ssid>B</ssid><vlan-id>4095</vlan-id>" + open)
                          + network(3, "<ssid>C</ssid><vlan-id>2</vlan-id>" + open))),
         {"interfaces bridge br4094", "interfaces wlan wlan0 bridge-group bridge br4094",
          "interfaces wlan wlan1 bridge-group bridge br0", "interfaces bridge br2",
          "interfaces ethernet eth1 vif 2 bridge-group bridge br2"},
         {"interfaces bridge br4095"}, {"<4>Out of range: 'vlan-id': 4095 not in [0..4094]\n"}},
        {"a network left out leaves its bridge and steering entry to the next",
         profile(radio1("<network-profile>1</network-profile><network-profile>2</network-profile>"),
                 networks(network(1, "<ssid>S</ssid><vlan-id>30</vlan-id><band-steering>5GHz</band-steering>"
                                     "<security>wep</security>")
                          + network(2, "<ssid>S</ssid><vlan-id>30</vlan-id><band-steering>5GHz</band-steering>"
                                  + open))),
         {"interfaces bridge br30", "interfaces wlan wlan1 bridge-group bridge br30",
          "system wlan band-steering ssids \"S\""},
         {"interfaces wlan wlan0 bridge-group bridge br30"}, {}},
        {"control character in a value: that command left out",
         profile(radio1(nref1) + "<name>Lab&#10;set system x</name><location>Hall</location>", ""),
         {"system location \"Hall\""}, {},
         {"<4>Refused value with a control character for: system description\n"}},
        {"comments are no fields", profile(radio1(nref1) + "<!-- a note -->", "<!-- another -->"), {}, {}, {}},
        {"profiles the device does not use: accepted, nothing written",
         profile(radio1(nref1) + "<analytics-profile>1</analytics-profile><global-profile>1</global-profile>"
                     "<hotspot-profile>1</hotspot-profile><log-host-profile>1</log-host-profile>"
                     "<local-services-profile>1</local-services-profile>",
                 networks(network(1, "<ssid>A</ssid>" + open))
                     + "<GlobalProfiles><GlobalProfile index=\"1\"><ntp>pool</ntp></GlobalProfile></GlobalProfiles>"
                       "<AnalyticsProfiles><AnalyticsProfile index=\"1\"><url>u</url></AnalyticsProfile>"
                       "</AnalyticsProfiles>"
                       "<HotspotProfiles><HotspotProfile index=\"1\"><venue>v</venue></HotspotProfile>"
                       "</HotspotProfiles>"
                       "<LogHostProfiles><LogHostProfile index=\"1\"><host>h</host></LogHostProfile>"
                       "</LogHostProfiles>"
                       "<LocalServicesProfiles><LocalServicesProfile index=\"1\"><ssh>on</ssh>"
                       "</LocalServicesProfile></LocalServicesProfiles>"
                       "<DHCPProfiles><DHCPProfile index=\"1\"><pool>p</pool></DHCPProfile></DHCPProfiles>"
                       "<EAPOLProfiles><EAPOLProfile index=\"1\"><eap>e</eap></EAPOLProfile></EAPOLProfiles>"
                       "<ClientProfiles><ClientProfile index=\"1\"><acl>a</acl></ClientProfile></ClientProfiles>"),
         {"interfaces wlan wlan0" + ssid + "\"A\""}, {},
         // Referenced: accepted, its fields reported; never referenced: the
         // whole section reported.
         {"<7>Mapping main-section: WLAN.GlobalProfiles.GlobalProfile[1]\n",
          "<7>Mapping main-section: WLAN.AnalyticsProfiles.AnalyticsProfile[1]\n",
          "<7>Mapping main-section: WLAN.HotspotProfiles.HotspotProfile[1]\n",
          "<7>Mapping main-section: WLAN.LogHostProfiles.LogHostProfile[1]\n",
          "<7>Mapping main-section: WLAN.LocalServicesProfiles.LocalServicesProfile[1]\n",
          "<4>Unmapped field: WLAN.GlobalProfiles.GlobalProfile.ntp\n",
          "<4>Unmapped field: WLAN.LocalServicesProfiles.LocalServicesProfile.ssh\n",
          "<4>Unmapped fields: WLAN.DHCPProfiles.*\n", "<4>Unmapped fields: WLAN.EAPOLProfiles.*\n",
          "<4>Unmapped fields: WLAN.ClientProfiles.*\n"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Cleared before the mapping, because several rows expect the same log text and would
        // otherwise find the line of an earlier row.
        log_->clear();
        // Kept in a variable, since commands below is a reference that needs the mapping object
        // alive.
        const auto fetch = map(c.document);
        const Lines& commands = fetch->getSetCommands();
        std::string all;
        for (const auto& command : commands)
            all += command + "\n";
        // The start-up delay of the client's own service leads the list whatever the document
        // says, also when every network is refused.
        EXPECT_EQ(commands.front(), "service kyt startup-delay 0");
        for (const auto& command : c.present)
            EXPECT_TRUE(holds(commands, command)) << command << "\n" << all;
        // The match is exact, so a command misspelled in the absent column would pass unnoticed.
        // Write it exactly as the mapper would, with its quotes.
        for (const auto& command : c.absent)
            EXPECT_FALSE(holds(commands, command)) << command << "\n" << all;
        // Here a piece is enough, and some rows give just the start of a message.
        for (const auto& piece : c.logs)
            EXPECT_TRUE(log_->contains(piece)) << piece << "\n" << log_->text();
        EXPECT_FALSE(log_->contains("xmlcomment")) << log_->text();
        // Every document, whatever it holds, deletes the same paths first.
        ASSERT_TRUE(fetch->getDeletePaths());
        EXPECT_EQ(*fetch->getDeletePaths(), kyt::apConfigDeletePaths);
    }
    // A general section alone is a document: everything is deleted, the
    // device-wide defaults set.
    EXPECT_TRUE(holds(commands("<WLAN><General/></WLAN>"), "system leds normal"));
}

// An apostrophe, double quotes, a backslash and blanks in a value: the load
// is committed and the configuration tree holds the texts the server sent.
TEST_F(APConfigurationTest, QuotedValuesReachTheTreeAsSent)
{
    // Needs no escaping in XML element text. The accented letter takes two bytes in UTF-8, which
    // makes 18 bytes in all, within the 31 an SSID may have.
    const std::string text = "Bob's \"Café\" \\ 5G";
    const std::string phrase = "Bob's \"Cafe\" \\ 5G"; // a pass phrase is printable ASCII
    // The three values arrive in two ways: SSID and RADIUS secret as plain text, the pass phrase
    // in hexadecimal form and encrypted. All three must end up in quoted commands.
    const std::string document = profile(
        radio1("<network-profile>1</network-profile>") + "<radius-profile>1</radius-profile>",
        "<RadiusProfiles><RadiusProfile index=\"1\"><ip>192.0.2.1</ip><secret>" + text
            + "</secret></RadiusProfile></RadiusProfiles>"
            + networks(network(1, "<ssid>" + text + "</ssid><security>wpa-psk</security><wpa-mode>wpa2</wpa-mode>"
                                      "<cipher>aes</cipher><key1>" + encrypt(hexForm(phrase)) + "</key1>")));
    ClientGlobalVars::init();
    const std::string body = load(document, "q1", true);
    EXPECT_NE(body.find("<status>OK</status>"), std::string::npos) << body;
    // The values are read back one by one and compared as a whole. A search in the dump would miss
    // something added at the end of a value.
    kyt::OstrelWrapper& daemon = *kyt::OstrelWrapper::getInstance();
    const std::string ap = "interfaces wlan wlan0 type access-point ";
    EXPECT_EQ(daemon.getCfgVal(ap + "ssid"), text);
    EXPECT_EQ(daemon.getCfgVal(ap + "security psk-passphrase"), phrase);
    EXPECT_EQ(daemon.getCfgVal("system wlan radius kyt1 auth secret"), text);
}

// A RADIUS secret with a control character is refused, and with it the
// server: the 802.1X network that would name it is left out as for a
// missing server, and the load commits the rest.
TEST_F(APConfigurationTest, RefusedRadiusSecretLeavesTheServerOut)
{
    // The control characters are written as character references, so the document itself is
    // printable and they appear when it is parsed. NUL could not stand in a C string in any other
    // way. The last row is the counter-check: with a blank instead, the server must be kept.
    const struct {
        const char* name;
        const char* secret; // as written in the document
        bool refused;
    } cases[] = {
        {"tab", "s3c&#9;ret", true},
        {"line feed", "s3c&#10;set system x", true},
        {"NUL", "s3c&#0;ret", true},
        {"DEL", "s3c&#127;ret", true},
        {"printable", "s3c ret", false},
    };
    // The first network needs the RADIUS server and shares its fate. The second is open and must
    // come through in every row.
    const std::string ap0 = "interfaces wlan wlan0 type access-point ";
    const std::string ap1 = "interfaces wlan wlan1 type access-point ";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string document = profile(
            radio1("<network-profile>1</network-profile><network-profile>2</network-profile>")
                + "<radius-profile>1</radius-profile>",
            std::string("<RadiusProfiles><RadiusProfile index=\"1\"><ip>192.0.2.1</ip><secret>") + c.secret
                + "</secret></RadiusProfile></RadiusProfiles>"
                + networks(network(1, "<ssid>Staff</ssid><security>wpa</security><wpa-mode>wpa2</wpa-mode>"
                                      "<cipher>aes</cipher>")
                           + network(2, "<ssid>Guest</ssid>" + open)));
        ClientGlobalVars::init();
        // The log checks below work in both directions, so a line left over from the round before
        // would make the printable row fail.
        log_->clear();
        // Expected to succeed in every row: a refused secret costs the server and its network, not
        // the load.
        const std::string body = load(document, "r1", true);
        EXPECT_NE(body.find("<status>OK</status>"), std::string::npos) << body;
        const std::string tree = daemon_.control("dump config");
        // Comparing "not found" with refused checks both outcomes in one line: gone when the
        // secret is refused, present when it is not. The next search is a separate check, since
        // "radius-profile kyt1" does not contain "radius kyt1".
        EXPECT_EQ(tree.find("radius kyt1") == std::string::npos, c.refused) << tree;
        EXPECT_EQ(tree.find("radius-profile kyt1") == std::string::npos, c.refused) << tree;
        EXPECT_EQ(tree.find(ap0 + "ssid") == std::string::npos, c.refused) << tree;
        EXPECT_NE(tree.find(ap1 + "ssid Guest"), std::string::npos) << tree;
        EXPECT_EQ(log_->contains("<4>Refused value with a control character for: system wlan radius kyt1 auth "
                                 "secret\n"),
                  c.refused)
            << log_->text();
        EXPECT_EQ(log_->contains("<4>Missing RADIUS-profile for 802.11x/enterprise-mode: " + ap0 + "security\n"),
                  c.refused)
            << log_->text();
    }
}

// A channel outside the band's range, or not written as a plain number, becomes "auto" with a log
// line. The rows pin the limits: 1 to 14 at 2.4 GHz, 32 to 196 at 5 GHz, and 1 to 196 when the
// profile names no band. The range is all that counts at these limits, so 6 is fine at 2.4 GHz but
// refused at 5 GHz.
TEST_F(APConfigurationTest, ChannelIsCheckedAgainstTheBand)
{
    const struct {
        const char* band; // "" for none in the profile
        const char* channel;
        const char* written;
    } cases[] = {
        {"2_4GHz", "auto", "auto"}, {"2_4GHz", "1", "1"},     {"2_4GHz", "14", "14"},   {"2_4GHz", "0", "auto"},
        {"2_4GHz", "15", "auto"},   {"2_4GHz", "36", "auto"}, {"5GHz", "32", "32"},     {"5GHz", "196", "196"},
        {"5GHz", "31", "auto"},     {"5GHz", "197", "auto"},  {"5GHz", "6", "auto"},    {"", "1", "1"},
        {"", "196", "196"},         {"", "0", "auto"},        {"", "197", "auto"},      {"2_4GHz", "abc", "auto"},
        {"2_4GHz", "6abc", "auto"}, {"2_4GHz", " 6", "auto"}, {"2_4GHz", "+6", "auto"}, {"2_4GHz", "-1", "auto"},
        {"2_4GHz", "0006", "auto"}, {"2_4GHz", "AUTO", "auto"}, {"2_4GHz", "", "auto"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.band) + " channel '" + c.channel + "'");
        log_->clear();
        // A row without a band leaves the element out altogether; an empty element would be a
        // different case.
        const std::string band = *c.band ? std::string("<band>") + c.band + "</band>" : "";
        const Lines got = commands(profile("<radio1><radio-profile>1</radio-profile><channel>" + std::string(c.channel)
                                               + "</channel></radio1>",
                                           "<RadioProfiles><RadioProfile index=\"1\">" + band
                                               + "</RadioProfile></RadioProfiles>"));
        // Collects every channel command of the first radio. Comparing the whole list with one
        // entry shows that a refused channel is replaced and not written beside its replacement.
        const Lines channels = [&got] {
            Lines out;
            for (const auto& command : got)
                if (command.rfind("controllers wlan radios wifi0 channel ", 0) == 0)
                    out.push_back(command);
            return out;
        }();
        EXPECT_EQ(channels, Lines{"controllers wlan radios wifi0 channel \"" + std::string(c.written) + "\""});
        // A channel was refused exactly when something else was written. "auto" stays as it is and
        // logs nothing, while "AUTO" is written as "auto" and counts as refused.
        const bool refused = std::string(c.written) != c.channel;
        EXPECT_EQ(log_->contains("<4>Bad channel: 'controllers wlan radios wifi0 channel': '" + std::string(c.channel)
                                 + "'\n"),
                  refused)
            << log_->text();
    }
}

// n distinct allow-list entries for network 1, "02:00:00:00:xx:yy".
std::string macFilter(int n, bool on)
{
    // The switch and the entries are independent, so a full list can be sent with the filter off.
    std::string out = std::string("<media-access-control>") + (on ? "true" : "false") + "</media-access-control>";
    for (int i = 0; i < n; ++i) {
        char mac[48];
        // The last two bytes count up: entry 63 ends in 00:3f and entry 64 in 00:40. One element
        // takes 28 characters and the closing zero, well within the buffer.
        std::snprintf(mac, sizeof mac, "<acl>02:00:00:00:%02x:%02x</acl>", i / 256, i % 256);
        out += mac;
    }
    return out;
}

// The limit of 64 applies to different addresses and only while the filter is on. A longer list is
// an error for the whole document, not a network left out or a list cut short.
TEST_F(APConfigurationTest, MacFilterWithinWhatTheRadiosHold)
{
    const std::string nref1 = "<network-profile>1</network-profile>";
    const auto document = [&nref1](const std::string& acl) {
        return profile(radio1(nref1), networks(network(1, "<ssid>A</ssid>" + open + acl)));
    };
    const std::string allow = "interfaces wlan wlan0 type access-point mac-filter allow-mac ";
    // In the third row the extra entry repeats the last of the 64, which ends in 3f, in another
    // notation. It shows that addresses are brought to one form before they are counted.
    const struct {
        const char* name;
        std::string acl;
        int written; // allow-mac commands; -1: refused
    } cases[] = {
        {"64 entries", macFilter(64, true), 64},
        {"65 entries", macFilter(65, true), -1},
        // The same address with dashes and with colons is one entry.
        {"65 entries naming 64 addresses", macFilter(64, true) + "<acl>02-00-00-00-00-3f</acl>", 64},
        {"65 entries, filter off", macFilter(65, false), 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Written out instead of using EXPECT_THROW, because the message is compared too: it must
        // name the profile, the number found and the limit. An exception of another type is not
        // caught and fails the test.
        if (c.written < 0) {
            try {
                (void)commands(document(c.acl));
                ADD_FAILURE() << "accepted";
            } catch (const kyt::ConfigParseError& e) {
                EXPECT_STREQ(e.what(), "network profile 1 lists 65 MAC filter entries, the device holds 64 per "
                                       "network");
            }
            continue;
        }
        const Lines got = commands(document(c.acl));
        // The prefix ends in a blank after "allow-mac", so each match is one address. With the
        // filter off the count must be 0, even though the document lists 65.
        EXPECT_EQ(std::count_if(got.begin(), got.end(),
                                [&allow](const std::string& command) { return command.rfind(allow, 0) == 0; }),
                  c.written);
    }

    // Through a load: an ERROR result naming the bound, nothing committed.
    ClientGlobalVars::init();
    // The same exception, now thrown inside a task, must end as a reported error and not leave the
    // handler.
    const std::string body = load(document(macFilter(65, true)), "acl", false);
    EXPECT_NE(body.find("<status>ERROR</status>"), std::string::npos) << body;
    EXPECT_NE(body.find("the device holds 64 per network"), std::string::npos) << body;
    EXPECT_EQ(commitCounter(), "absent");
}

// -- documents that cannot be used ----------------------------------------------

TEST_F(APConfigurationTest, UnusableDocumentsAreErrorResults)
{
    std::string deep;
    for (int i = 0; i < 300; ++i)
        deep += "<d>";
    // The rows fail at different stages: text that does not parse, documents that parse but have
    // no WLAN.General, and an empty one that already fails as a load. The row with another root
    // element does have a General section, so the check has to be on the full path.
    const struct {
        const char* name;
        std::string document;
        const char* text; // in the ERROR result
    } cases[] = {
        {"malformed", "<WLAN><General></WLAN>", "parsing xml config, "},
        {"not XML", "set system host-name x\n", "parsing xml config, "},
        {"over the limits", "<WLAN>" + deep + "</WLAN>", "parsing xml config, "},
        // Mapped, these would delete every radio and network setting.
        {"another root element", "<Profile><General><led-mode>off</led-mode></General></Profile>",
         "profile document without WLAN.General, nothing changed"},
        {"no general section",
         "<WLAN xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\"><APSettings><APSetting index=\"1\">"
             + radio1("<network-profile>1</network-profile>") + "</APSetting></APSettings>"
             + networks(network(1, "<ssid>A</ssid>" + open)) + "</WLAN>",
         "profile document without WLAN.General"},
        {"empty WLAN", "<WLAN/>", "profile document without WLAN.General"},
        {"empty text", "", "LOAD_CONFIGURATION failed: "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Starts each round with fresh counters and no pending confirmation. The failure counter
        // can then be expected to be exactly 1 after each load.
        ClientGlobalVars::init();
        const std::string body = load(c.document, "bad", false);
        EXPECT_NE(body.find("<status>ERROR</status>"), std::string::npos) << body;
        EXPECT_NE(body.find(c.text), std::string::npos) << body;
        // Holds across all rounds on the one daemon: not one of these documents led to a commit.
        EXPECT_EQ(commitCounter(), "absent");
        EXPECT_FALSE(ClientGlobalVars::getConfigPendingConfirm());
        EXPECT_EQ(ClientGlobalVars::getStatistics().loadConfFail, 1u);
    }
    // The program goes on: the next load succeeds. A document without
    // networks removes those of the last one.
    ASSERT_EQ(daemon_.control("set config interfaces wlan wlan3 type access-point ssid Old"), "ok\n");
    ClientGlobalVars::init();
    // wlan3 was set straight in the daemon and is not in this document. That it is gone afterwards
    // shows that the deletion does not depend on what the document lists.
    EXPECT_NE(load(profile(radio1(""), ""), "good", true).find("<status>OK</status>"), std::string::npos);
    EXPECT_EQ(daemon_.control("dump config").find("wlan3"), std::string::npos);

    // The access point's start-up synchronisation compares only: the
    // server's minimal profile differs, but nothing is sent or committed.
    const std::string counter = commitCounter();
    // Leaves only the requests of the synchronisation, so the search for a POST does not meet the
    // result the load has just reported.
    server().reset();
    kyt::Curl::getInstance()->setClientCredentials(true);
    EXPECT_TRUE(SyncConfigHandler().syncOnStartup());
    for (const auto& r : server().requests())
        EXPECT_NE(r.method, "POST") << r.path;
    EXPECT_EQ(commitCounter(), counter);

    // Capabilities not published yet: a failed load and a failed start-up
    // synchronisation, not the end of the program.
    kyt::WlanMapHelper::dropInstanceForTest();
    // The tables were dropped first because they are kept once read: with the old instance in
    // place, the deleted capabilities would go unnoticed.
    kyt::OstrelWrapper::getInstance()->delMonitor("controllers wlan radios wifi1 caps");
    ClientGlobalVars::init();
    const std::string body = load(profile(radio1(""), ""), "caps", false);
    // The profile uses radio1 alone, yet the missing capabilities of wifi1 fail the load. The
    // tables are built for all radios or not at all.
    EXPECT_NE(body.find("WLAN-capabilities not ready: monitor-db has no bands for wifi1!"), std::string::npos)
        << body;
    server().reset();
    // The load's failed attempt left no instance behind, so the synchronisation tries to build the
    // tables itself and meets the same error. It must return false and log it at level 3, not let
    // the exception out.
    EXPECT_FALSE(SyncConfigHandler().syncOnStartup());
    EXPECT_TRUE(log_->contains("<3>SyncConfigHandler::syncOnStartup() failed: WLAN-capabilities not ready"));
    // Equal to the value taken after the one good load, so neither the synchronisations nor the
    // failed load committed anything.
    EXPECT_EQ(commitCounter(), counter);
}

} // namespace
