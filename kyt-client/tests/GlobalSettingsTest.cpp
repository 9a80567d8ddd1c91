// Runs isolated: it creates the default configuration file
// "/etc/kyt-client_config" and credential files under /config.
#include "GlobalSettings.h"
#include "Logger.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>

namespace fs = std::filesystem;
using kyt::GlobalSettings;
using kyt::MonitorElement;

namespace {

// SetUp deletes and recreates this directory, so a file that one test writes here cannot reach the
// next test.
const std::string cfgDir = "/tmp/kyt-settings";
// Holds the four options without which checkSemantics() fails: url, role, serial number and base
// MAC. Cases add their own options behind it, so an error they see comes from the added part and
// not from a missing mandatory argument.
const std::vector<std::string> base = {"-u", "https://srv", "-r", "ap", "--serial-number", "SN1", "--base-mac",
                                       "00:11:22:33:44:55"};

// The unnamed stream truncates an existing file and closes at the end of the statement. The text
// is therefore flushed before the next init() or reinit() opens the same path.
void writeText(const std::string& path, const std::string& text)
{
    std::ofstream(path) << text;
}

// Builds an argument vector like the one main() receives. The list is taken by value because the
// program name is inserted into it and init() gets writable pointers to its strings.
void initWith(std::vector<std::string> args)
{
    args.insert(args.begin(), "kyt-client");
    std::vector<char*> argv;
    // The loop variable must be a reference, as the pointers have to refer to the strings in args
    // and not to a loop copy. The insertion above must come first too, since it moves the strings
    // and would leave earlier pointers dangling.
    for (auto& a : args)
        argv.push_back(a.data());
    // The closing null pointer is part of argv but not of the count, which is taken from args.
    // With the eight strings of base, argc is 9 and argv has 10 entries.
    argv.push_back(nullptr);
    GlobalSettings::init(static_cast<int>(args.size()), argv.data());
}

// Turns the outcome of init() into a string, so tables can compare whole messages. An init() that
// succeeds gives a text that no case expects, and so shows up as a mismatch.
std::string initError(const std::vector<std::string>& args)
{
    try {
        initWith(args);
    } catch (const std::exception& e) {
        return e.what();
    }
    return "(no exception)";
}

// The first list is a copy, which leaves the shared base unchanged for later cases.
std::vector<std::string> plus(std::vector<std::string> a, const std::vector<std::string>& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

class GlobalSettingsTest : public ::testing::Test {
protected:
    // Settings and log mask belong to the process and not to the fixture object, so each test has
    // to start from a known state. The default configuration file must go as well, because an
    // init() without "-c" reads it when it exists.
    void SetUp() override
    {
        fs::remove_all(cfgDir);
        fs::create_directories(cfgDir);
        fs::remove("/etc/kyt-client_config");
        // 15 is binary 1111, which enables levels 0 to 3.
        kyt::Logger::getInstance().setLogMask(15);
        kyt::Logger::getInstance().setPrintPrefix(true);
    }
    void TearDown() override
    {
        fs::remove_all(cfgDir);
        fs::remove("/etc/kyt-client_config");
        kyt::Logger::getInstance().setLogMask(15);
    }
};

// Every case must fail with exactly the given message, prefix included. Where several checks could
// fail, the expected text also fixes which one comes first.
TEST_F(GlobalSettingsTest, CommandLineErrors)
{
    const std::string cs = "GlobalSettings::checkSemantics(): ";
    // The first line is a known option, so the error has to come from the second line and name
    // 'foo'.
    writeText(cfgDir + "/unknown", "url=https://x\nfoo=1\n");
    const struct {
        std::vector<std::string> args;
        std::string error;
    } cases[] = {
        {{"-r", "ap", "--serial-number", "s", "--base-mac", "m"}, cs + "missing mandatory argument 'url'"},
        {{"-u", "u", "--serial-number", "s", "--base-mac", "m"}, cs + "missing mandatory argument 'role=[ap|router]'"},
        {{"-u", "u", "-r", "bridge", "--serial-number", "s", "--base-mac", "m"}, cs + "argument 'role' invalid value"},
        {{"-u", "u", "-r", "ap", "--base-mac", "m"}, cs + "missing mandatory argument 'serial-number'"},
        {{"-u", "u", "-r", "ap", "--serial-number", "s"}, cs + "missing mandatory argument 'base-mac'"},
        {plus(base, {"--poll-interval", "1"}), cs + "argument 'poll-interval' invalid value"},
        {plus(base, {"--poll-interval", "-5"}), cs + "argument 'poll-interval' invalid value"},
        // The role is checked before the poll interval.
        {{"-u", "u", "-r", "x", "--poll-interval", "0"}, cs + "argument 'role' invalid value"},
        {plus(base, {"--log-verbosity", "8"}), "setLogVerbosity() invalid argument"},
        {plus(base, {"--log-verbosity", "-1"}), "setLogVerbosity() invalid argument"},
        {plus(base, {"--bind-to-local-interface", "eth0", "--bind-to-local-address", "10.0.0.1"}),
         cs + "cannot use arguments 'bind-to-local-interface' and 'bind-to-local-address' simultaneously"},
        {plus(base, {"--bogus"}), "GlobalSettings::parseCmdline(): unrecognised option '--bogus'"},
        {plus(base, {"extra"}),
         "GlobalSettings::parseCmdline(): too many positional options have been specified on the command line"},
        {plus(base, {"--poll-interval", "abc"}),
         "GlobalSettings::parseCmdline(): the argument ('abc') for option '--poll-interval' is invalid"},
        {plus(base, {"-c", cfgDir + "/missing"}),
         "GlobalSettings::parseConfigFile(): config-file (" + cfgDir + "/missing) "
             "GlobalSettings::parseConfigFile(): config file not found"},
        {plus(base, {"-c", cfgDir + "/unknown"}),
         "GlobalSettings::parseConfigFile(): config-file (" + cfgDir + "/unknown) unrecognised option 'foo'"},
    };
    // The settings must not become available through any of these failures: when the tests share a
    // process and run in order, the next one still expects getInstance() to throw.
    for (const auto& c : cases)
        EXPECT_EQ(initError(c.args), c.error) << testing::PrintToString(c.args);
}

// Checks the state before the first init(), then the defaults, then a second init() that overrides
// them.
TEST_F(GlobalSettingsTest, DefaultsAndAccessors)
{
    // The inner handler checks the message and throws again, because EXPECT_THROW can only check
    // the type and needs the exception to leave the statement.
    EXPECT_THROW(
        try { GlobalSettings::getInstance(); } catch (const std::runtime_error& e) {
            EXPECT_STREQ(e.what(), "GlobalSettings::getInstance(): you need to call GlobalSettings::init() first!");
            throw;
        },
        std::runtime_error);
    // Only the mandatory options are given, so the values below that are not in base are defaults.
    initWith(base);
    EXPECT_EQ(GlobalSettings::getConfigFile(), "/etc/kyt-client_config");
    EXPECT_EQ(GlobalSettings::getUrl(), "https://srv");
    EXPECT_EQ(GlobalSettings::getRole(), "ap");
    EXPECT_EQ(GlobalSettings::getRoleName(), "ACCESS_POINT");
    EXPECT_EQ(GlobalSettings::getSerialNumber(), "SN1");
    EXPECT_EQ(GlobalSettings::getBaseMac(), "00:11:22:33:44:55");
    EXPECT_TRUE(GlobalSettings::getServerAuth());
    EXPECT_EQ(GlobalSettings::getPollInterval(), 30);
    // -1 is what both mark accessors return when their option is not given.
    EXPECT_EQ(GlobalSettings::getMark(), -1);
    EXPECT_EQ(GlobalSettings::getVrfMark(), -1);
    EXPECT_FALSE(GlobalSettings::hasRemoteTcpCfgd());
    EXPECT_EQ(GlobalSettings::getClientCredentials().getCertPath(), "/config/auth/kyt-client-cert.pem");
    EXPECT_EQ(GlobalSettings::getClientCredentials().getKeyPath(), "/config/auth/kyt-client-privkey.pem");
    EXPECT_EQ(kyt::Logger::getInstance().getLogMask(), 15);
    // This call throws even though init() has just succeeded.
    EXPECT_THROW(GlobalSettings::getInstance().parseEnvironment(), std::runtime_error);

    // A second init() in the same process must replace the earlier values. The poll interval of 2
    // lies directly above the 1 that CommandLineErrors expects to be refused.
    initWith({"-u", "u", "-r", "router", "--serial-number", "s", "--base-mac", "m", "--server-auth", "false",
              "--poll-interval", "2", "--mark", "7", "--vrf-mark", "3", "--remote-tcp-cfgd", "127.0.0.1:6000",
              "--log-verbosity", "0"});
    EXPECT_EQ(GlobalSettings::getRoleName(), "ROUTER");
    EXPECT_FALSE(GlobalSettings::getServerAuth());
    EXPECT_EQ(GlobalSettings::getPollInterval(), 2);
    EXPECT_EQ(GlobalSettings::getMark(), 7);
    EXPECT_EQ(GlobalSettings::getVrfMark(), 3);
    EXPECT_TRUE(GlobalSettings::hasRemoteTcpCfgd());
    EXPECT_EQ(GlobalSettings::getRemoteTcpCfgd(), "127.0.0.1:6000");
    // Verbosity 0 leaves only bit 0 set, so the mask is 1.
    EXPECT_EQ(kyt::Logger::getInstance().getLogMask(), 1);
}

// Covers three sources: a file named with "-c", the command line, and the default file. Single
// values from the command line win over the file, while options given only in the file still
// apply.
TEST_F(GlobalSettingsTest, ConfigFileAndPrecedence)
{
    const std::string file = cfgDir + "/cfg";
    writeText(file, "url=https://file\nrole=router\nserial-number=F1\nbase-mac=aa\npoll-interval=60\n"
                    "client-cert=/tmp/c.pem\nmonitor=alarm;a1;t1\nmonitor=interface;eth9;LAN\n");
    // Only the URL is given twice. The mandatory role, serial number and base MAC come from the
    // file alone, so the semantic check has to run on the merged options.
    initWith({"-c", file, "-u", "https://cmdline"});
    EXPECT_EQ(GlobalSettings::getUrl(), "https://cmdline");
    EXPECT_EQ(GlobalSettings::getRole(), "router");
    EXPECT_EQ(GlobalSettings::getPollInterval(), 60);
    EXPECT_EQ(GlobalSettings::getClientCredentials().getCertPath(), "/tmp/c.pem");
    // Monitors are grouped by kind, so the interface entry in the same file must not appear in
    // this list.
    EXPECT_EQ(GlobalSettings::getMonitors(kyt::MON_ALARM), (std::vector<MonitorElement>{{"alarm", "a1", "t1"}}));

    // "monitor" on the command line replaces the file's list as a whole.
    initWith({"-c", file, "--monitor", "tunnel;t0;x", "bgp;peer;y"});
    EXPECT_TRUE(GlobalSettings::getMonitors(kyt::MON_ALARM).empty());
    EXPECT_EQ(GlobalSettings::getMonitors(kyt::MON_TUNNEL), (std::vector<MonitorElement>{{"tunnel", "t0", "x"}}));
    EXPECT_EQ(GlobalSettings::getMonitors(kyt::MON_BGP), (std::vector<MonitorElement>{{"bgp", "peer", "y"}}));

    // Without any configuration file the command line's monitors stay unparsed.
    initWith(plus(base, {"--monitor", "interface;eth0;WAN"}));
    // Looking through all kinds shows that the entry was not filed under a different one.
    for (int k = 0; k < kyt::MON_TYPE_COUNT; ++k)
        EXPECT_TRUE(GlobalSettings::getMonitors(static_cast<kyt::monType>(k)).empty());

    // The default path is read when it exists.
    writeText("/etc/kyt-client_config", "poll-interval=45\n");
    // The arguments are the same as in the previous call. Only the default file is new, and with
    // it the monitor is parsed.
    initWith(plus(base, {"--monitor", "interface;eth0;WAN"}));
    EXPECT_EQ(GlobalSettings::getPollInterval(), 45);
    EXPECT_EQ(GlobalSettings::getMonitors(kyt::MON_INTERFACE),
              (std::vector<MonitorElement>{{"interface", "eth0", "WAN"}}));
}

// A monitor value must have exactly three fields, the first of them a known kind. Other values are
// dropped without an exception, so init() still succeeds.
TEST_F(GlobalSettingsTest, MonitorValues)
{
    // The file may be empty but has to be there, since command line monitors are parsed only when
    // a configuration file is read.
    writeText(cfgDir + "/empty", "");
    // Repeated separators count as one: "interface;;eth0;WAN" still gives three fields. In
    // "advisor;adv;;" nothing follows the last separators, which leaves two fields and therefore
    // no monitor.
    const struct {
        std::string value;
        kyt::monType kind;
        std::vector<MonitorElement> expected;
    } cases[] = {
        {"interface;eth0;WAN", kyt::MON_INTERFACE, {{"interface", "eth0", "WAN"}}},
        {"interface;;eth0;WAN", kyt::MON_INTERFACE, {{"interface", "eth0", "WAN"}}},
        {"interface;eth0", kyt::MON_INTERFACE, {}},
        {"interface;eth0;WAN;extra", kyt::MON_INTERFACE, {}},
        {"disk;sda;x", kyt::MON_INTERFACE, {}},
        {"operation;ospf;o", kyt::MON_OPERATION, {{"operation", "ospf", "o"}}},
        {"nhrp;n1;t", kyt::MON_NHRP, {{"nhrp", "n1", "t"}}},
        {"advisor;adv;;", kyt::MON_ADVISOR, {}},
    };
    for (const auto& c : cases) {
        initWith(plus(base, {"-c", cfgDir + "/empty", "--monitor", c.value}));
        EXPECT_EQ(GlobalSettings::getMonitors(c.kind), c.expected) << c.value;
        // The sum over all kinds catches an entry stored in the wrong list. For "disk;sda;x" the
        // interface list is empty in any case, and only the total of 0 shows that it was not
        // stored elsewhere.
        std::size_t total = 0;
        for (int k = 0; k < kyt::MON_TYPE_COUNT; ++k)
            total += GlobalSettings::getMonitors(static_cast<kyt::monType>(k)).size();
        EXPECT_EQ(total, c.expected.size()) << c.value;
    }
}

// Compares the complete output, so the order of the lines is fixed as well. Verbosity 6 is needed
// because the lines are logged at level 6, which the default mask of 15 hides.
TEST_F(GlobalSettingsTest, InfoLines)
{
    writeText(cfgDir + "/empty", "");
    ::testing::internal::CaptureStderr();
    // The two bind options exclude each other, so init() throws, but only after the lines about
    // them are written. The monitors given here leave no line, as the failure comes before they
    // are logged.
    EXPECT_ANY_THROW(initWith(plus(base, {"--log-verbosity", "6", "-c", cfgDir + "/empty", "--monitor",
                                          "interface;eth0;WAN", "alarm;al;t", "--bind-to-local-interface", "eth0",
                                          "--bind-to-local-address", "10.0.0.1"})));
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "<6>server url: https://srv\n<6>role of client: ap\n<6>serial number: SN1\n"
              "<6>base mac: 00:11:22:33:44:55\n<6>server authentication: on\n<6>poll interval: 30s\n"
              "<6>log-verbosity: 6\n<6>bind to local interface: eth0\n<6>bind to local address: 10.0.0.1\n");

    ::testing::internal::CaptureStderr();
    // "0" is accepted as a false value for the server authentication, like "false" in
    // DefaultsAndAccessors.
    initWith(plus(base, {"--log-verbosity", "6", "-c", cfgDir + "/empty", "--remote-tcp-cfgd", "10.1.1.1",
                         "--server-auth", "0", "--monitor", "interface;eth0;WAN", "alarm;al;t", "interface;eth1;LAN"}));
    // The index starts again at 0 for each kind, and the alarm comes first although it was given
    // between the two interfaces. The monitor messages end with a newline of their own, hence the
    // blank line after each.
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "<6>server url: https://srv\n<6>role of client: ap\n<6>serial number: SN1\n"
              "<6>base mac: 00:11:22:33:44:55\n<6>server authentication: off\n<6>poll interval: 30s\n"
              "<6>log-verbosity: 6\n<6>connect to cfgd via tcp: 10.1.1.1\n"
              "<6>index: 0 monitor: alarm al tag t\n\n"
              "<6>index: 0 monitor: interface eth0 tag WAN\n\n"
              "<6>index: 1 monitor: interface eth1 tag LAN\n\n");
}

// A reload either takes effect as a whole or changes nothing, and the log mask is part of that.
TEST_F(GlobalSettingsTest, FailedReloadKeepsSettings)
{
    const std::string file = cfgDir + "/cfg";
    writeText(file, "url=https://one\nrole=ap\nserial-number=S\nbase-mac=M\nlog-verbosity=4\n");
    initWith({"-c", file});
    // Verbosity 4 enables levels 0 to 4, which is 1 + 2 + 4 + 8 + 16 = 31.
    EXPECT_EQ(kyt::Logger::getInstance().getLogMask(), 31);

    // Verbosity is set before the later bind check fails.
    writeText(file, "url=https://two\nrole=ap\nserial-number=S\nbase-mac=M\nlog-verbosity=7\n"
                    "bind-to-local-interface=a\nbind-to-local-address=b\n");
    ::testing::internal::CaptureStderr();
    EXPECT_FALSE(GlobalSettings::reinit());
    const std::string log = ::testing::internal::GetCapturedStderr();
    // Searches for the message instead of comparing everything, because verbosity 7 is already
    // active during the attempt and other lines may be logged around it.
    EXPECT_NE(log.find("<3>GlobalSettings::reinit(): reload failed, keeping previous settings: "
                       "GlobalSettings::checkSemantics(): cannot use arguments"),
              std::string::npos)
        << log;
    EXPECT_EQ(GlobalSettings::getUrl(), "https://one");
    // Verbosity 7 had set the mask to 255, so 31 shows that the failed reload put the old mask
    // back.
    EXPECT_EQ(kyt::Logger::getInstance().getLogMask(), 31);

    // A file named with "-c" must exist, so its removal makes the reload fail too. reinit()
    // reports that by its return value and does not throw.
    fs::remove(file);
    EXPECT_FALSE(GlobalSettings::reinit());
    EXPECT_EQ(GlobalSettings::getUrl(), "https://one");

    writeText(file, "url=https://three\nrole=router\nserial-number=S\nbase-mac=M\n");
    EXPECT_TRUE(GlobalSettings::reinit());
    EXPECT_EQ(GlobalSettings::getUrl(), "https://three");
    EXPECT_EQ(GlobalSettings::getRoleName(), "ROUTER");
    // The new file no longer sets a verbosity, so the mask returns to the default 15 and does not
    // stay at 31.
    EXPECT_EQ(kyt::Logger::getInstance().getLogMask(), 15);
}

// "-h" and "-s" end the process with code 0. EXPECT_EXIT therefore runs them in a child process
// and matches the pattern against what the child wrote to stderr.
TEST_F(GlobalSettingsTest, OneShotOptions)
{
    // Under user-mode emulation (the cross build's test run) the test program
    // cannot execute itself again, which the thread-safe style needs.
    GTEST_FLAG_SET(death_test_style, std::getenv("ZEMO_TEST_EMULATOR") ? "fast" : "threadsafe");
    writeText(cfgDir + "/bad", "nonsense=1\n");
    // Help comes before the configuration file, so a bad file does not stop it.
    EXPECT_EXIT(initWith({"-h", "-c", cfgDir + "/bad"}), ::testing::ExitedWithCode(0),
                "^Options:\n\nOptions only available on cmd-line:\n");

    // Starts with an empty directory, so that the certificate written below exists and the private
    // key does not.
    fs::remove_all("/config/auth");
    fs::create_directories("/config/auth");
    writeText("/config/auth/kyt-client-cert.pem", "CERT1\nCERT2\n");
    // Each line of the certificate is printed with its path in front. The missing key is only
    // reported, and the exit code stays 0.
    EXPECT_EXIT(initWith({"-s"}), ::testing::ExitedWithCode(0),
                "^file /config/auth/kyt-client-cert.pem: CERT1\nfile /config/auth/kyt-client-cert.pem: CERT2\n"
                "cannot open file /config/auth/kyt-client-privkey.pem\n$");
    // The credential display needs a readable file: its errors come first.
    EXPECT_EQ(initError({"-s", "-c", cfgDir + "/bad"}),
              "GlobalSettings::parseConfigFile(): config-file (" + cfgDir + "/bad) unrecognised option 'nonsense'");
}

} // namespace
