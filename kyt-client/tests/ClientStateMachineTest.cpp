// The client state machine in process, against the stand-in configuration
// daemon and (for the session cases) the stand-in management server. The
// waits are recorded instead of spent, so the back-off's 8 to 128 s run in
// no time; a reload request ends each run. Isolated: the daemon runs on its
// fixed paths.
#include "Client.h"
#include "ClientGlobalVars.h"
#include "GlobalSettings.h"
#include "Logger.h"
#include "MgmtTestSupport.h"
#include "OstrelWrapper.h"
#include "Signals.h"
#include "WlanMapHelper.h"

#include <cfgd_testing.h>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <netinet/in.h>
#include <regex>
#include <sys/socket.h>
#include <unistd.h>

using kyt::Client;
using kyt::ClientGlobalVars;

namespace {

// A loopback port nobody listens on: every transfer is refused at once.
int closedPort()
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0
        || ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0)
        throw std::runtime_error("no loopback port");
    ::close(fd);
    return ntohs(a.sin_port);
}

std::vector<std::string> matches(const std::string& text, const std::string& pattern)
{
    std::vector<std::string> out;
    const std::regex rx(pattern);
    // The first group that took part in each match.
    for (std::sregex_iterator it(text.begin(), text.end(), rx), end; it != end; ++it) {
        std::size_t group = 1;
        while (group + 1 < it->size() && !(*it)[group].matched)
            ++group;
        out.push_back((*it)[group].str());
    }
    return out;
}

// Records each wait; asks for a reload (which ends run()) at the wait that
// stop() picks.
class RecordedWaits {
public:
    explicit RecordedWaits(std::function<bool(const std::vector<long>&)> stop) : stop_(std::move(stop))
    {
        Client::setSleepHookForTest([this](long seconds) {
            waits.push_back(seconds);
            if (stop_(waits))
                kyt::onReloadSignal(SIGHUP);
        });
    }
    ~RecordedWaits()
    {
        Client::setSleepHookForTest(nullptr);
        kyt::clearReloadRequest();
    }
    std::vector<long> waits;

private:
    std::function<bool(const std::vector<long>&)> stop_;
};

void runClient()
{
    Client client;
    client.run(false);
}

// With nothing listening at the server address every turn of DISCONNECTED
// fails its time request.
class BackOffTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::vector<std::string> args = {"kyt-client", "--url",
                                         "https://127.0.0.1:" + std::to_string(closedPort()),
                                         "--role", "ap", "--serial-number", "S", "--base-mac", "M",
                                         "--poll-interval", "2", "--log-verbosity", "7"};
        std::vector<char*> argv;
        for (auto& a : args)
            argv.push_back(a.data());
        kyt::GlobalSettings::init(static_cast<int>(argv.size()), argv.data());
        ClientGlobalVars::init();
        // The rollback decision reboots: through the recording stand-ins.
        ASSERT_EQ(std::system(PLATFORM_SCRIPTS_DIR "/install-platform-scripts"), 0);
        log_ = std::make_unique<kyt_test::LogCapture>();
    }
    void TearDown() override
    {
        log_.reset();
        kyt::OstrelWrapper::dropInstance();
        kyt::Logger::getInstance().setLogMask(15);
    }

    cfgd_testing::Daemon daemon_;
    std::unique_ptr<kyt_test::LogCapture> log_;
};

TEST_F(BackOffTest, WaitsDependOnPendingConfiguration)
{
    const struct {
        bool pending;
        bool waitConfirm;
        std::vector<long> waits;
        // The connection-lost decisions taken, in order.
        std::vector<std::string> decisions;
    } cases[] = {
        // Only a committed configuration awaiting its fate backs off; then the
        // decision comes once, without a wait, and the poll interval again.
        // With confirmation asked for it is a rollback reboot, else a save.
        {true, true, {8, 16, 32, 64, 128, 2, 2}, {"reboot"}},
        {true, false, {8, 16, 32, 64, 128, 2, 2}, {"save"}},
        {false, true, {2, 2, 2, 2}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string("pending ") + (c.pending ? "yes" : "no") + ", waitConfirm "
                     + (c.waitConfirm ? "yes" : "no"));
        ClientGlobalVars::init();
        ClientGlobalVars::setConfigPendingConfirm(c.pending);
        ClientGlobalVars::setWaitConfirm(c.waitConfirm);
        log_->clear();
        const std::size_t count = c.waits.size();
        const int saves = daemon_.requests(ostrel::CFGD_OP_SAVE);
        {
            RecordedWaits recorded([count](const std::vector<long>& w) { return w.size() == count; });
            runClient();
            EXPECT_EQ(recorded.waits, c.waits);
        }
        const std::string text = log_->text();
        std::vector<std::string> logged;
        for (const auto& s : matches(text, "Sleeping for (\\d+)s"))
            logged.push_back(s);
        std::vector<std::string> expected;
        for (long w : c.waits)
            expected.push_back(std::to_string(w));
        EXPECT_EQ(logged, expected);
        // A save is one the daemon received.
        std::vector<std::string> decisions(matches(text, "(triggering system reboot due to ROLLBACK_RESTART)").size(),
                                           "reboot");
        decisions.insert(decisions.end(), daemon_.requests(ostrel::CFGD_OP_SAVE) - saves, "save");
        EXPECT_EQ(decisions, c.decisions);
        EXPECT_EQ(kyt_test::readAll("/tmp/platform-scripts/tolmar-reboot.log"),
                  c.decisions == std::vector<std::string>{"reboot"} ? "[\"--action\", \"reboot\", \"--now\", "
                                                                      "\"--reason\", \"1\"]\n"
                                                                    : "");
        ::unlink("/tmp/platform-scripts/tolmar-reboot.log");
        EXPECT_EQ(matches(text, "(seems connection to KYT server lost after commit)").size(), c.decisions.size());
        if (!c.decisions.empty()) {
            // Between the last back-off wait and the next poll-interval wait.
            const auto decision = text.find("seems connection to KYT server lost");
            EXPECT_LT(text.find("Sleeping for 128s"), decision);
            EXPECT_GT(text.find("Sleeping for 2s"), decision);
        }
        EXPECT_FALSE(ClientGlobalVars::getConfigPendingConfirm());
        EXPECT_EQ(ClientGlobalVars::getWaitConfirm(), c.waitConfirm);
        EXPECT_EQ(matches(text, "state changed from (\\w+ to \\w+)"),
                  std::vector<std::string>{"INIT to DISCONNECTED"});
        EXPECT_NE(text.find("received SIGHUP: do reload cfg file..."), std::string::npos);
    }
}

// Enrolled with the stand-in server: the road through UPDATE to one turn of
// CONNECTED. A long poll interval gives transfers (half of it) room on a
// loaded machine; its waits are recorded, not spent.
const std::vector<std::string> longPoll = {"--poll-interval", "60"};

class SessionTest : public kyt_test::MgmtTest {
protected:
    void SetUp() override
    {
        MgmtTest::SetUp();
        configure(longPoll);
        kyt::Logger::getInstance().setLogVerbosity(7);
        enrol();
    }
    void TearDown() override
    {
        kyt::OstrelWrapper::dropInstance();
        MgmtTest::TearDown();
    }
    // Runs until the first poll-interval wait (the end of a CONNECTED turn).
    std::string runOneConnectedTurn()
    {
        log_->clear();
        RecordedWaits recorded([](const std::vector<long>& w) { return w.back() == 60; });
        runClient();
        EXPECT_EQ(recorded.waits, (std::vector<long>{1, 1, 60}));
        return log_->text();
    }

    // Role ap reads the radios as the radio monitor publishes them.
    cfgd_testing::Daemon daemon_{{"--seed", KYT_TEST_FIXTURES "/wlan.seed"}};
};

TEST_F(SessionTest, PendingConfigurationIsSavedAndConfirmed)
{
    ClientGlobalVars::setConfigPendingConfirm(true);
    ClientGlobalVars::setWaitConfirm(true);
    ClientGlobalVars::setPendingTaskId("task-7");
    const int saves = daemon_.requests(ostrel::CFGD_OP_SAVE);
    const std::string text = runOneConnectedTurn();

    EXPECT_EQ(daemon_.requests(ostrel::CFGD_OP_SAVE), saves + 1) << text;
    EXPECT_NE(text.find("RestAPI_SendWaitConfirm finished successfully"), std::string::npos) << text;
    // Neither the start-up synchronisation nor the restart alert in this
    // session; the alert waits for the next one.
    EXPECT_EQ(text.find("SyncConfigHandler"), std::string::npos);
    EXPECT_EQ(text.find("RestAPI_SendRemoteActionAlert"), std::string::npos);
    std::vector<std::string> paths;
    for (const auto& r : server().requests())
        paths.push_back(r.method + " " + r.path);
    EXPECT_EQ(paths, (std::vector<std::string>{"GET /api/server/time/", "POST /api/task/all/",
                                               "POST /api/configuration/confirm/task-7/",
                                               "POST /api/info/device/", "POST /api/info/channels/",
                                               "POST /api/info/clients/", "POST /api/info/neighbors/",
                                               "POST /api/monitor/system/events/", "POST /api/task/all/"}));
    EXPECT_TRUE(ClientGlobalVars::getSendRebootAlert());
    EXPECT_FALSE(ClientGlobalVars::getConfigPendingConfirm());
    EXPECT_TRUE(ClientGlobalVars::getWaitConfirm());
    EXPECT_EQ(ClientGlobalVars::getPendingTaskId(), "task-7");
    EXPECT_EQ(matches(text, "state changed from (\\w+ to \\w+)"),
              (std::vector<std::string>{"INIT to DISCONNECTED", "DISCONNECTED to UPDATE",
                                        "UPDATE to CONNECTED"}));
}

TEST_F(SessionTest, ConnectedTurnCallsByRole)
{
    const struct {
        const char* role;
        std::vector<std::string> calls;
        std::vector<std::string> reports;
    } cases[] = {
        // The role "ap" watches no commit counter: its synchronisation
        // answers at once, without a line.
        {"ap",
         {"WlanMapHelper::readStatistics", "RestAPI_SendDeviceInfo", "RestAPI_SendChannelsInfo",
          "RestAPI_SendClientsInfo", "RestAPI_SendNeighborsInfo", "RestAPI_SendEventsEx", "RestAPI_GetTasks"},
         {"POST /api/info/device/", "POST /api/info/channels/", "POST /api/info/clients/",
          "POST /api/info/neighbors/", "POST /api/monitor/system/events/"}},
        {"router",
         {"RestAPI_SendDeviceInfo", "RestAPI_SendEventsEx", "SyncConfigHandler: no change detected",
          "RestAPI_GetTasks"},
         {"POST /api/info/device/", "POST /api/monitor/system/events/"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.role);
        // The reader says it runs at level 7.
        configure({"--role", c.role, "--log-verbosity", "7", longPoll[0], longPoll[1]});
        ClientGlobalVars::init();
        server().clearLog();
        const std::string text = runOneConnectedTurn();
        const auto connected = text.find("state changed from UPDATE to CONNECTED");
        ASSERT_NE(connected, std::string::npos) << text;
        const std::string turn = text.substr(connected);
        std::vector<std::string> calls;
        for (const auto& m : matches(turn, "(?:(RestAPI_Send\\w+|RestAPI_GetTasks) started|(SyncConfigHandler: no "
                                           "change detected)|(Reading latest WLAN-statistics from monitor-db))"))
            calls.push_back(m.rfind("Reading", 0) == 0 ? "WlanMapHelper::readStatistics" : m);
        EXPECT_EQ(calls, c.calls);
        // Every report is accepted.
        for (const auto& call : c.calls) {
            if (call.rfind("RestAPI_Send", 0) == 0) {
                EXPECT_NE(turn.find("<5>" + call + " finished successfully"), std::string::npos) << call;
            }
        }
        // The first session reports the last restart once.
        EXPECT_NE(text.find("RestAPI_SendRemoteActionAlert finished successfully"), std::string::npos);
        EXPECT_FALSE(ClientGlobalVars::getSendRebootAlert());
        // The server check without the client certificate; with it the
        // task poll in clean-up mode, the server's copy of the
        // configuration, the alert and the task poll of CONNECTED.
        const auto requests = server().requests();
        std::vector<std::string> paths;
        for (const auto& r : requests) {
            paths.push_back(r.method + " " + r.path);
            EXPECT_EQ(r.clientCert.has_value(), r.path != "/api/server/time/") << r.path;
        }
        std::vector<std::string> expected = {"GET /api/server/time/", "POST /api/task/all/",
                                             "GET /api/configuration/system/", "POST /api/remoteaction/alert/"};
        expected.insert(expected.end(), c.reports.begin(), c.reports.end());
        expected.push_back("POST /api/task/all/");
        EXPECT_EQ(paths, expected);
    }
}

// The access point's reports in a CONNECTED turn and what a refusal of each
// costs: the device or channels report ends the turn (nothing after it,
// DISCONNECTED); a refused clients report skips only the neighbours; a
// refused neighbours report changes nothing else.
TEST_F(SessionTest, AccessPointTurnFailurePaths)
{
    const std::vector<std::string> all = {"RestAPI_SendDeviceInfo", "RestAPI_SendChannelsInfo",
                                          "RestAPI_SendClientsInfo", "RestAPI_SendNeighborsInfo",
                                          "RestAPI_SendEventsEx", "RestAPI_GetTasks"};
    const struct {
        const char* refused;
        const char* action;
        std::vector<std::string> calls;
        bool connected;
    } cases[] = {
        {"/api/info/device/", "RestAPI_SendDeviceInfo", {"RestAPI_SendDeviceInfo"}, false},
        {"/api/info/channels/", "RestAPI_SendChannelsInfo", {"RestAPI_SendDeviceInfo", "RestAPI_SendChannelsInfo"},
         false},
        {"/api/info/clients/", "RestAPI_SendClientsInfo",
         {"RestAPI_SendDeviceInfo", "RestAPI_SendChannelsInfo", "RestAPI_SendClientsInfo", "RestAPI_SendEventsEx",
          "RestAPI_GetTasks"},
         true},
        {"/api/info/neighbors/", "RestAPI_SendNeighborsInfo", all, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.refused);
        ClientGlobalVars::init();
        ClientGlobalVars::setSendRebootAlert(false);
        server().reset();
        scriptReply(c.refused, "<?xml version=\"1.0\"?><result><status>ERROR</status><code>9</code>"
                               "<message>refused</message></result>");
        const std::string text = runOneConnectedTurn();
        const auto connected = text.find("state changed from UPDATE to CONNECTED");
        ASSERT_NE(connected, std::string::npos) << text;
        const std::string turn = text.substr(connected);
        EXPECT_EQ(matches(turn, "(RestAPI_Send\\w+|RestAPI_GetTasks) started"), c.calls);
        // Each exchange that went out succeeded but the refused one.
        for (const auto& call : c.calls) {
            const bool refused = call == c.action;
            EXPECT_NE(turn.find("<" + std::string(refused ? "4" : "5") + ">" + call + " finished "
                                + (refused ? "with error (XML result: ERROR  9 \"refused\")" : "successfully")),
                      std::string::npos)
                << call << "\n" << turn;
        }
        std::vector<std::string> states = {"INIT to DISCONNECTED", "DISCONNECTED to UPDATE", "UPDATE to CONNECTED"};
        if (!c.connected)
            states.push_back("CONNECTED to DISCONNECTED");
        EXPECT_EQ(matches(text, "state changed from (\\w+ to \\w+)"), states);
        EXPECT_EQ(requestsTo(c.refused).size(), 1u);
    }
}

// A server copy the device cannot read (a device the server has not
// configured yet, a text over the reader's limits) counts as a difference:
// the access point goes on to its session (reports, then the task poll,
// where a load of the same document is still refused); the router sends
// its running configuration in its place.
TEST_F(SessionTest, UnreadableServerCopyStillConnects)
{
    const std::string overLimit = "set system host-name " + std::string(4 * 1024 * 1024 + 1, 'x') + "\n";
    const struct {
        const char* name;
        const char* role;
        std::string copy;
        const char* line;
        std::vector<std::string> turn;
    } cases[] = {
        {"ap, no general section", "ap", "<WLAN></WLAN>", "profile document without WLAN.General",
         {"POST /api/info/device/", "POST /api/info/channels/", "POST /api/info/clients/",
          "POST /api/info/neighbors/", "POST /api/monitor/system/events/", "POST /api/task/all/",
          "GET /api/configuration/t1/", "POST /api/configuration/result/t1/"}},
        {"ap, empty text", "ap", "", "",
         {"POST /api/info/device/", "POST /api/info/channels/", "POST /api/info/clients/",
          "POST /api/info/neighbors/", "POST /api/monitor/system/events/", "POST /api/task/all/",
          "GET /api/configuration/t1/", "POST /api/configuration/result/t1/"}},
        {"router, over the reader's limit", "router", overLimit, "parsing xml response, ",
         {"POST /api/configuration/system/", "POST /api/info/device/", "POST /api/monitor/system/events/",
          "POST /api/task/all/", "GET /api/configuration/t1/", "POST /api/configuration/result/t1/"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        configure({"--role", c.role, "--log-verbosity", "7", longPoll[0], longPoll[1]});
        ClientGlobalVars::init();
        ClientGlobalVars::setSendRebootAlert(false);
        server().reset();
        scriptReply("/api/configuration/system/", kyt_test::configurationReply(c.copy));
        // The clean-up poll finds nothing; the session's poll a load of the
        // same document.
        scriptReply("/api/task/all/", kyt_test::envelope(""));
        scriptReply("/api/task/all/", kyt_test::loadTask("t1", "false"));
        scriptReply("/api/configuration/t1/", kyt_test::configurationReply(c.copy));
        const std::string text = runOneConnectedTurn();
        EXPECT_NE(text.find(std::string("<3>SyncConfigHandler::syncOnStartup() failed: ") + c.line), std::string::npos)
            << text;
        EXPECT_NE(text.find("<3>TaskHandler: processing LOAD_CONFIGURATION failed: "), std::string::npos) << text;
        EXPECT_EQ(matches(text, "state changed from (\\w+ to \\w+)"),
                  (std::vector<std::string>{"INIT to DISCONNECTED", "DISCONNECTED to UPDATE", "UPDATE to CONNECTED",
                                            "CONNECTED to DISCONNECTED"}));
        std::vector<std::string> paths;
        for (const auto& r : server().requests())
            paths.push_back(r.method + " " + r.path);
        std::vector<std::string> expected = {"GET /api/server/time/", "POST /api/task/all/",
                                             "GET /api/configuration/system/"};
        expected.insert(expected.end(), c.turn.begin(), c.turn.end());
        EXPECT_EQ(paths, expected);
        for (const auto& r : server().requests())
            if (r.method == "POST" && r.path == "/api/configuration/system/") {
                EXPECT_FALSE(r.body.empty());
                EXPECT_EQ(r.body.find("xxxx"), std::string::npos);
            }
    }
}

// A reply that is no readable result envelope is no copy at all: the
// start-up step fails and the client backs off, for either role, instead of
// going on (ap) or replacing the server's copy (router).
TEST_F(SessionTest, UnreadableConfigurationReplyBacksOff)
{
    for (const char* role : {"ap", "router"}) {
        SCOPED_TRACE(role);
        configure({"--role", role, "--log-verbosity", "7", longPoll[0], longPoll[1]});
        ClientGlobalVars::init();
        ClientGlobalVars::setSendRebootAlert(false);
        server().reset();
        scriptReply("/api/configuration/system/", "<?xml version=\"1.0\"?><result><status>ERROR</status></result>");
        log_->clear();
        {
            RecordedWaits recorded([](const std::vector<long>& w) { return w.size() == 2; });
            runClient();
            EXPECT_EQ(recorded.waits, (std::vector<long>{1, 60}));
        }
        const std::string text = log_->text();
        EXPECT_EQ(matches(text, "state changed from (\\w+ to \\w+)"),
                  (std::vector<std::string>{"INIT to DISCONNECTED", "DISCONNECTED to UPDATE",
                                            "UPDATE to DISCONNECTED"}))
            << text;
        EXPECT_EQ(text.find("SyncConfigHandler: active config different"), std::string::npos) << text;
        std::vector<std::string> paths;
        for (const auto& r : server().requests())
            paths.push_back(r.method + " " + r.path);
        EXPECT_EQ(paths, (std::vector<std::string>{"GET /api/server/time/", "POST /api/task/all/",
                                                   "GET /api/configuration/system/"}));
    }
}

// A snapshot read that fails as a whole (its answer damaged on the read and
// its re-ask, the connection closed half-way, an answer over the length
// limit) sends no report built from it: a missing network or radio would
// tell the server that its stations left. The next turn reads whole again
// and reports every station.
TEST_F(SessionTest, FailedSnapshotReadWithholdsItsReports)
{
    const std::vector<std::string> stations = {"f0:de:f1:00:00:01", "f0:de:f1:00:00:02", "f0:de:f1:00:00:03"};
    const struct {
        const char* name;
        const char* fault;
        const char* read;
        bool neighbors;
    } cases[] = {
        {"stations damaged twice", "tree-shared 2 at getMonitor interfaces wlan", "getMonTree(\"interfaces wlan\")",
         true},
        {"stations closed", "close at getMonitor interfaces wlan", "getMonTree(\"interfaces wlan\")", true},
        {"networks too big", "oversize 20971521 at getConfig interfaces wlan", "getCnfTree(\"interfaces wlan\")",
         true},
        {"radios closed", "close at getMonitor controllers wlan radios",
         "getMonTree(\"controllers wlan radios\")", false},
        {"radios' settings closed", "close at getConfig controllers wlan radios",
         "getCnfTree(\"controllers wlan radios\")", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ClientGlobalVars::init();
        ClientGlobalVars::setSendRebootAlert(false);
        server().reset();
        ASSERT_EQ(daemon_.control(std::string("fault ") + c.fault), "ok\n");
        std::string text = runOneConnectedTurn();
        // One line, naming the read and its failure.
        const auto lines = matches(text, "<4>WLAN snapshot: OstrelWrapper::([^\n]*)");
        ASSERT_EQ(lines.size(), 1u) << text;
        const std::string withheld =
            c.neighbors ? ": no clients report this turn" : ": no channels, clients or neighbours report this turn";
        EXPECT_EQ(lines[0].rfind(std::string(c.read) + ": ", 0), 0u) << lines[0];
        EXPECT_GT(lines[0].size(), std::strlen(c.read) + 2 + withheld.size()) << lines[0];
        EXPECT_EQ(lines[0].substr(lines[0].size() - withheld.size()), withheld);
        EXPECT_TRUE(requestsTo("/api/info/clients/").empty());
        EXPECT_EQ(requestsTo("/api/info/neighbors/").size(), c.neighbors ? 1u : 0u);
        EXPECT_EQ(requestsTo("/api/info/channels/").size(), c.neighbors ? 1u : 0u);
        EXPECT_EQ(requestsTo("/api/task/all/").size(), 2u);
        daemon_.control("fault clear");

        server().reset();
        text = runOneConnectedTurn();
        EXPECT_EQ(text.find("WLAN snapshot"), std::string::npos) << text;
        const auto clients = requestsTo("/api/info/clients/");
        ASSERT_EQ(clients.size(), 1u);
        for (const auto& mac : stations)
            EXPECT_NE(clients[0].body.find("<cmac>" + mac + "</cmac>"), std::string::npos) << mac;
        EXPECT_EQ(requestsTo("/api/info/neighbors/").size(), 1u);
        EXPECT_EQ(requestsTo("/api/info/channels/").size(), 1u);
    }
}

// A reply the client cannot read (here one over the XML reader's limits)
// fails its exchange and so the turn, like a transport error: the client
// goes on to its next turn instead of ending.
TEST_F(SessionTest, UnreadableReplyFailsTheTurn)
{
    std::string padded = "<?xml version=\"1.0\"?><result><status>OK</status><data>";
    for (int i = 0; i < 50001; ++i)
        padded += "<p/>";
    padded += "</data></result>";
    scriptReply("/api/info/device/", padded);
    const std::string text = runOneConnectedTurn();
    EXPECT_NE(text.find("<3>RestAPI_SendDeviceInfo: parsing xml response, more than 50000 elements\n"),
              std::string::npos)
        << text;
    EXPECT_EQ(matches(text, "state changed from (\\w+ to \\w+)"),
              (std::vector<std::string>{"INIT to DISCONNECTED", "DISCONNECTED to UPDATE", "UPDATE to CONNECTED",
                                        "CONNECTED to DISCONNECTED"}));
    EXPECT_EQ(text.find("RestAPI_SendChannelsInfo"), std::string::npos);
}

// A turn that throws what no exchange handles (an enrolment reply without
// the key throws std::runtime_error) fails that turn only: the client logs
// it, waits a poll interval and enrols on the next turn.
TEST_F(SessionTest, TurnThrowingAnyExceptionFailsOnlyThatTurn)
{
    kyt::GlobalSettings::getClientCredentials().purge();
    scriptReply("/api/server/certificate/", "<result><status>OK</status><data><deviceCertificate><certificate>x"
                                            "</certificate></deviceCertificate></data></result>");
    log_->clear();
    {
        RecordedWaits recorded([](const std::vector<long>& w) { return w.size() == 6; });
        runClient();
        EXPECT_EQ(recorded.waits, (std::vector<long>{1, 60, 1, 1, 1, 60}));
    }
    const std::string text = log_->text();
    EXPECT_EQ(matches(text, "<3>Client::run\\(\\): turn failed: (parsing xml client security credentials, [^\n]*)"),
              std::vector<std::string>{"parsing xml client security credentials, No such node (privateKey)"})
        << text;
    EXPECT_EQ(matches(text, "state changed from (\\w+ to \\w+)"),
              (std::vector<std::string>{"INIT to DISCONNECTED", "DISCONNECTED to AUTH", "AUTH to DISCONNECTED",
                                        "DISCONNECTED to AUTH", "AUTH to UPDATE", "UPDATE to CONNECTED"}));
    EXPECT_EQ(requestsTo("/api/server/certificate/").size(), 2u);
}

// The server refuses the stored certificate in the TLS handshake (as for one
// it revoked): each UPDATE turn's restart alert fails. After three such
// turns in a row the credentials are purged, and the next turn enrols once,
// then the count starts again.
TEST_F(SessionTest, CertificateRefusedOnThreeTurnsIsReplacedOnce)
{
    const std::string oldCert = kyt_test::readAll("/config/auth/kyt-client-cert.pem");
    server().refuseClientCertificates(true);
    ClientGlobalVars::setSendRebootAlert(true);
    log_->clear();
    const std::vector<long> expected = {1, 60, 1, 60, 1, 60, 1, 1, 60, 1, 60};
    {
        RecordedWaits recorded([&](const std::vector<long>& w) { return w.size() == expected.size(); });
        runClient();
        EXPECT_EQ(recorded.waits, expected);
    }
    const std::string text = log_->text();
    EXPECT_EQ(matches(text, "<3>client certificate refused by the server on (\\d+) turns in a row: "
                            "purging the stored credentials to enrol again"),
              std::vector<std::string>{"3"})
        << text;
    EXPECT_EQ(matches(text, "<4>client certificate refused by the server on (\\d+) turns? in a row\n"),
              (std::vector<std::string>{"1", "2", "1", "2"}));
    int enrolments = 0;
    for (const auto& r : server().requests())
        enrolments += r.path == "/api/server/certificate/";
    EXPECT_EQ(enrolments, 1);
    EXPECT_FALSE(server().tlsErrors().empty());
    const std::string newCert = kyt_test::readAll("/config/auth/kyt-client-cert.pem");
    EXPECT_FALSE(newCert.empty());
    EXPECT_NE(newCert, oldCert);
}

// Until the radio monitor has published the radios' capabilities the
// access point cannot compare its profile with the server's: the start-up
// synchronisation fails, so UPDATE backs off like any failed step, one poll
// interval. Once they are there, the next session reaches CONNECTED and its
// turn reads them.
TEST_F(SessionTest, ConnectedTurnWaitsForCapabilities)
{
    kyt::WlanMapHelper::dropInstanceForTest();
    kyt::OstrelWrapper::getInstance()->delMonitor("controllers wlan radios wifi1 caps");
    log_->clear();
    {
        RecordedWaits recorded([](const std::vector<long>& w) { return w.back() == 60; });
        runClient();
        EXPECT_EQ(recorded.waits, (std::vector<long>{1, 60}));
    }
    std::string text = log_->text();
    EXPECT_EQ(matches(text, "state changed from (\\w+ to \\w+)"),
              (std::vector<std::string>{"INIT to DISCONNECTED", "DISCONNECTED to UPDATE", "UPDATE to DISCONNECTED"}));
    EXPECT_NE(text.find("<3>SyncConfigHandler::syncOnStartup() failed: WLAN-capabilities not ready: monitor-db has "
                        "no bands for wifi1!\n"),
              std::string::npos)
        << text;
    EXPECT_EQ(text.find("RestAPI_SendDeviceInfo"), std::string::npos);

    for (const auto& line : {"add monitor controllers wlan radios wifi1 caps bands 5GHz",
                             "add monitor controllers wlan radios wifi1 caps modes 802.11a",
                             "add monitor controllers wlan radios wifi1 caps bandwidths 20MHz",
                             "add monitor controllers wlan radios wifi1 caps spatial-streams 1",
                             "add monitor controllers wlan radios wifi1 caps tx-power 5"})
        ASSERT_EQ(daemon_.control(line), "ok\n");
    text = runOneConnectedTurn();
    EXPECT_EQ(matches(text, "state changed from (\\w+ to \\w+)"),
              (std::vector<std::string>{"INIT to DISCONNECTED", "DISCONNECTED to UPDATE", "UPDATE to CONNECTED"}));
    EXPECT_NE(text.find("Reading latest WLAN-statistics from monitor-db"), std::string::npos);
    EXPECT_EQ(text.find("Skipping"), std::string::npos) << text;
    // Both radios went to the server; the snapshot is not kept after its turn.
    const auto channels = requestsTo("/api/info/channels/");
    ASSERT_FALSE(channels.empty());
    EXPECT_NE(channels.back().body.find("<radio>2</radio>"), std::string::npos) << channels.back().body;
    EXPECT_TRUE(kyt::WlanMapHelper::getInstance().getStatistics().radios.empty());
    EXPECT_EQ(kyt::WlanMapHelper::getInstance().getRadios().size(), 2u);
}

} // namespace
