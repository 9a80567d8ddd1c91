// What the session publishes in the monitoring tree and configuration
// control, end to end against the stand-in configuration daemon (isolated).
#include "Client.h"
#include "ClientGlobalVars.h"
#include "GlobalSettings.h"
#include "Logger.h"
#include "OstrelWrapper.h"

#include <cfgd_testing.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>

using kyt::Client;
using kyt::ClientGlobalVars;
using kyt::OstrelWrapper;

namespace {

// Each initSettings call rewrites this one file, so the settings in force are those of the last
// call.
const std::string cfgFile = "/tmp/kyt-client-test.cfg";

// Writes a configuration file with four fixed keys plus one monitor line per entry, then loads it
// through a made-up command line. Tests call it again midway to play a reload with a different
// interface list.
void initSettings(const std::vector<std::string>& monitors)
{
    // Opening truncates the file, so monitor lines from an earlier call do not linger.
    std::ofstream out(cfgFile);
    out << "url=https://srv\nrole=ap\nserial-number=S\nbase-mac=M\n";
    for (const auto& m : monitors)
        out << "monitor=" << m << "\n";
    // The buffered text must be on disk before GlobalSettings opens the same path; without the
    // close it could read an empty or partial file.
    out.close();
    std::vector<std::string> args = {"kyt-client", "-c", cfgFile};
    // The pointers refer into the strings of args, so args must not be resized or changed once
    // this vector is filled.
    std::vector<char*> argv;
    for (auto& a : args)
        argv.push_back(a.data());
    kyt::GlobalSettings::init(static_cast<int>(argv.size()), argv.data());
}

bool contains(const std::string& text, const std::string& line)
{
    // Matches whole lines only, so "total 5" is not found in "total 50". The line feed put in
    // front lets the first line match as well; the last line matches only if the text ends in a
    // line feed.
    return ("\n" + text).find("\n" + line + "\n") != std::string::npos;
}

// Each test gets its own daemon. As a member, daemon_ exists before SetUp runs and is destroyed
// after TearDown, so the shared wrapper is dropped while its daemon is still there.
class ClientStatusTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        initSettings({});
        ClientGlobalVars::init();
        // The ConfigControl test looks for "<7>" lines on stderr, which need this verbosity.
        kyt::Logger::getInstance().setLogVerbosity(7);
    }
    void TearDown() override
    {
        // The wrapper instance outlives a test but the daemon does not, so the next test must
        // start with a fresh one.
        OstrelWrapper::dropInstance();
        kyt::Logger::getInstance().setLogMask(15);
    }
    std::string monitor() { return daemon_.control("dump monitor"); }

    cfgd_testing::Daemon daemon_;
};

TEST_F(ClientStatusTest, ServiceValuesAndStatistics)
{
    Client client;
    // Nothing but the constructor has run yet, so construction itself publishes the state.
    EXPECT_TRUE(contains(monitor(), "service kyt state INIT")) << monitor();
    client.writeServiceValue("url", "https://srv/with space");
    EXPECT_EQ(OstrelWrapper::getInstance()->getMonVal("service kyt url"), "https://srv/with space");

    client.writeStatistics();
    // The counters are untouched since SetUp, and the lines below show that zeros are written out
    // rather than left away.
    const std::string zero = monitor();
    for (const char* line : {"service kyt stats load-conf total 0", "service kyt stats load-conf fail 0",
                             "service kyt stats purge-sec total 0", "service kyt stats confirm fail 0",
                             "service kyt stats errors reqs-errors 0", "service kyt stats errors last-error-time 0"})
        EXPECT_TRUE(contains(zero, line)) << line << "\n" << zero;
    // An empty last error is stored as a node with one child whose name is the empty string. The
    // two readers differ on it: getMonVal throws, optMonVal returns an empty string.
    const auto errors = OstrelWrapper::getInstance()->getMonTree("service kyt stats errors last-error");
    ASSERT_EQ(errors->children.size(), 1u);
    EXPECT_EQ(errors->children[0]->name, "");
    try {
        OstrelWrapper::getInstance()->getMonVal("service kyt stats errors last-error");
        ADD_FAILURE() << "no exception";
    } catch (const kyt::OstrelWrapperException& e) {
        EXPECT_EQ(e.getFullMessage(), "OstrelWrapper::getMonVal(\"service kyt stats errors last-error\"): Got empty value");
    }
    EXPECT_EQ(OstrelWrapper::getInstance()->optMonVal("service kyt stats errors last-error"), "");

    // A reference to the shared statistics, so the values set here are what the next
    // writeStatistics publishes.
    auto& s = ClientGlobalVars::getStatistics();
    s.loadConfTotal = 5;
    s.loadConfFail = 2;
    s.purgeSecTotal = 1;
    s.confirmTotal = 4;
    // The largest unsigned 32-bit value; formatted as signed it would come out as -1.
    s.reqsErrors = 4294967295u;
    s.authErrors = 3;
    s.regErrors = 6;
    s.lastErrorTime = 1700000000;
    s.lastError = "http response code: 503";
    client.writeStatistics();
    const std::string set = monitor();
    for (const char* line :
         {"service kyt stats load-conf total 5", "service kyt stats load-conf fail 2",
          "service kyt stats purge-sec total 1", "service kyt stats confirm total 4",
          "service kyt stats errors reqs-errors 4294967295", "service kyt stats errors auth-errors 3",
          "service kyt stats errors reg-errors 6", "service kyt stats errors last-error http response code: 503",
          "service kyt stats errors last-error-time 1700000000"})
        EXPECT_TRUE(contains(set, line)) << line << "\n" << set;
    EXPECT_EQ(Client::stateName(3), "UPDATE");
    EXPECT_EQ(Client::stateName(5), "UNKNOWN");

    // A refused status write ends the caller.
    daemon_.control("fault refuse");
    // The exception reaches the caller here, unlike in grabConfigControl and dropConfigControl,
    // which turn a refusal into a false result.
    EXPECT_THROW(client.writeServiceValue("state", "X"), kyt::OstrelWrapperException);
}

TEST_F(ClientStatusTest, ConfigControl)
{
    // The value under "system management platform" names the owner. An absent node or "kyt" can be
    // grabbed; with "wtp" the grab returns false and the foreign owner stays in place through both
    // the grab and the drop.
    const struct {
        const char* owner; // nullptr: node absent
        bool canGrab;
        bool grab;
        const char* afterGrab;
        const char* dropLog;
        const char* afterDrop;
    } cases[] = {
        {nullptr, true, true, "kyt", "<7>Dropped config-control\n", nullptr},
        {"kyt", true, true, "kyt", "<7>Dropped config-control\n", nullptr},
        {"wtp", false, false, "wtp", "<7>Ignoring drop-request for no longer owned config-control\n", "wtp"},
    };
    Client client;
    for (const auto& c : cases) {
        // Clears what the previous row left, so that a nullptr owner really starts without a node.
        OstrelWrapper::getInstance()->optDelMonitor("system management platform");
        if (c.owner)
            daemon_.control(std::string("set monitor system management platform ") + c.owner);
        EXPECT_EQ(client.canGrabConfigControl(), c.canGrab) << (c.owner ? c.owner : "-");
        EXPECT_EQ(client.grabConfigControl(), c.grab);
        EXPECT_EQ(OstrelWrapper::getInstance()->optMonVal("system management platform"), c.afterGrab);
        ::testing::internal::CaptureStderr();
        // A drop succeeds even when another owner holds the node; only the log line and the
        // surviving value tell the two outcomes apart.
        EXPECT_TRUE(client.dropConfigControl());
        const std::string log = ::testing::internal::GetCapturedStderr();
        EXPECT_NE(log.find(c.dropLog), std::string::npos) << log;
        EXPECT_EQ(OstrelWrapper::getInstance()->optMonVal("system management platform"),
                  c.afterDrop ? c.afterDrop : "");
    }

    // Absent node: a drop is a no-op that succeeds.
    OstrelWrapper::getInstance()->optDelMonitor("system management platform");
    ::testing::internal::CaptureStderr();
    EXPECT_TRUE(client.dropConfigControl());
    EXPECT_NE(::testing::internal::GetCapturedStderr().find(
                  "<7>Ignoring drop-request for no longer owned config-control\n"),
              std::string::npos);

    // A refused write or delete is a false result with a level-4 line.
    daemon_.control("fault refuse");
    ::testing::internal::CaptureStderr();
    EXPECT_FALSE(client.grabConfigControl());
    EXPECT_NE(::testing::internal::GetCapturedStderr().find(
                  "<4>Could not grab config-control: OstrelWrapper::setMonPath(\"system management platform kyt\"): "
                  "Could not set\n"),
              std::string::npos);
    // The fault spoiled a single request, so this grab works without a clear. It also makes kyt
    // the owner, which the next drop needs to get as far as the delete instead of being ignored.
    EXPECT_TRUE(client.grabConfigControl());
    daemon_.control("fault refuse");
    ::testing::internal::CaptureStderr();
    EXPECT_FALSE(client.dropConfigControl());
    EXPECT_NE(::testing::internal::GetCapturedStderr().find(
                  "<4>Could not drop config-control: OstrelWrapper::delMonitor(\"system management platform\"): "
                  "Could not delete\n"),
              std::string::npos);
}

TEST_F(ClientStatusTest, InterfaceCounters)
{
    // eth9 has no counters in the daemon. It still takes position 1 with (0, 0), so eth1 stays at
    // position 2 and indexes keep following the configured list.
    initSettings({"interface;eth0;WAN", "interface;eth9;X", "interface;eth1;LAN"});
    // Beyond 32 bits: cut to that width, 5000000123 would become 705032827.
    daemon_.control("set monitor system interfaces eth0 stats rx bytes 5000000123");
    daemon_.control("set monitor system interfaces eth0 stats tx bytes 77");
    daemon_.control("set monitor system interfaces eth1 stats rx bytes 1");
    daemon_.control("set monitor system interfaces eth1 stats tx bytes 18446744073709551615");
    // Repeated construction must replace the samples, not append to them: the count stays 3 on
    // every pass.
    for (int restart = 0; restart < 3; ++restart) {
        // Each start samples anew and takes its time as the counter time.
        ClientGlobalVars::setCounterTime(0);
        const time_t before = std::time(nullptr);
        Client client;
        // The clock counts whole seconds, so the construction may well fall in the same second as
        // before; hence not a strict comparison.
        EXPECT_GE(ClientGlobalVars::getCounterTime(), before);
        ASSERT_EQ(ClientGlobalVars::getInterfaceCounterCount(), 3u);
        // The whole 64 bits are kept.
        EXPECT_EQ(ClientGlobalVars::getInterfaceCounters(0), (ClientGlobalVars::CounterPair{5000000123ULL, 77}));
        EXPECT_EQ(ClientGlobalVars::getInterfaceCounters(1), (ClientGlobalVars::CounterPair{0, 0}));
        EXPECT_EQ(ClientGlobalVars::getInterfaceCounters(2),
                  (ClientGlobalVars::CounterPair{1, 18446744073709551615ULL}));
    }

    // A reload that changes the list samples the new positions.
    initSettings({"interface;eth1;LAN"});
    { Client client; }
    EXPECT_EQ(ClientGlobalVars::getInterfaceCounterCount(), 1u);
    EXPECT_EQ(ClientGlobalVars::getInterfaceCounters(0), (ClientGlobalVars::CounterPair{1, 18446744073709551615ULL}));

    // A counter that is no number would end the program at every start: the
    // interface starts from (0, 0) instead, with one line naming the path.
    kyt::Logger::getInstance().setLogVerbosity(4);
    // Each row spoils one leaf. 18446744073709551616 is one more than 64 bits hold, and "-1" and
    // "+5" are refused although strtoull would take both signs.
    const struct {
        const char* leaf;
        const char* value;
    } unusable[] = {
        {"rx", "abc"}, {"rx", "-1"}, {"rx", "18446744073709551616"}, {"tx", "1x2"}, {"tx", "+5"},
    };
    for (const auto& u : unusable) {
        SCOPED_TRACE(std::string(u.leaf) + " '" + u.value + "'");
        // Both leaves get good values first, so a row can fail only through the leaf it then
        // overwrites.
        daemon_.control("set monitor system interfaces eth1 stats rx bytes 1");
        daemon_.control("set monitor system interfaces eth1 stats tx bytes 2");
        daemon_.control(std::string("set monitor system interfaces eth1 stats ") + u.leaf + " bytes " + u.value);
        // A value that neither the daemon nor the fallback yields, so (0, 0) below proves that the
        // construction wrote it.
        ClientGlobalVars::replaceInterfaceCounters({{7, 7}});
        ::testing::internal::CaptureStderr();
        { Client client; }
        const std::string log = ::testing::internal::GetCapturedStderr();
        // One bad leaf discards the pair: with tx "1x2" the good rx value 1 is dropped too.
        EXPECT_EQ(ClientGlobalVars::getInterfaceCounters(0), (ClientGlobalVars::CounterPair{0, 0}));
        EXPECT_NE(log.find(std::string("<4>monitor-db 'system interfaces eth1 stats ") + u.leaf
                           + " bytes' holds no usable number ('"),
                  std::string::npos)
            << log;
    }
}

TEST_F(ClientStatusTest, MonitoredInterfacesWithoutTheirSubtree)
{
    initSettings({"interface;eth0;WAN", "interface;eth1;LAN"});
    kyt::Logger::getInstance().setLogVerbosity(4);
    ::testing::internal::CaptureStderr();
    {
        Client client;
    }
    const std::string log = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find("<4>monitor-db has no 'system interfaces': sampling (0, 0) for every interface\n"),
              std::string::npos)
        << log;
    // The list keeps its length even though the whole subtree is absent.
    EXPECT_EQ(ClientGlobalVars::getInterfaceCounterCount(), 2u);
    EXPECT_EQ(ClientGlobalVars::getInterfaceCounters(1), (ClientGlobalVars::CounterPair{0, 0}));
    // A failed request to the daemon (restarted, say) leaves it to the
    // session's turns: the construction goes on after a level-4 line.
    daemon_.control("fault close");
    ::testing::internal::CaptureStderr();
    EXPECT_NO_THROW(Client client);
    EXPECT_NE(::testing::internal::GetCapturedStderr().find("<4>Client::Client(): OstrelWrapper::getMonTree("),
              std::string::npos);
    daemon_.control("fault clear");
    // Drops the wrapper that went through the closed connection, so the rest runs on a new one.
    OstrelWrapper::dropInstance();
    // Without monitored interfaces nothing is fetched.
    initSettings({});
    ClientGlobalVars::init();
    // Taken right before the construction and compared for equality after it; only monitor reads
    // are counted, so status writes do not disturb the result.
    const int gets = daemon_.requests(ostrel::CFGD_OP_GET_MONITOR);
    Client client;
    EXPECT_EQ(ClientGlobalVars::getInterfaceCounterCount(), 0u);
    EXPECT_EQ(daemon_.requests(ostrel::CFGD_OP_GET_MONITOR), gets);
}

} // namespace
