// Task poll, configuration load and synchronisation against the stand-in management server
// and configuration daemon, with the recording platform scripts on their
// fixed paths (reboots are recorded, never done). Isolated: the daemon, the
// scripts and /config live in a private namespace.
#include "ClientGlobalVars.h"
#include "Curl.h"
#include "GlobalSettings.h"
#include "Helpers.h"
#include "Logger.h"
#include "MgmtTestSupport.h"
#include "OstrelWrapper.h"
#include "RestAPI_SendWaitConfirm.h"
#include "SyncConfigHandler.h"
#include "TaskHandler.h"
#include "WlanMapHelper.h"
#include "XmlText.h"

#include <cfgd_testing.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sys/stat.h>
#include <unistd.h>

using kyt::ClientGlobalVars;
using kyt::TaskHandler;
using kyt_test::configurationReply;
using kyt_test::envelope;
using kyt_test::lines;
using kyt_test::loadTask;

namespace {

// Cases unlink this file before they run, so a line left by an earlier case cannot pass for a new
// reboot.
const char* const rebootRecord = "/tmp/platform-scripts/tolmar-reboot.log";
// Request bodies are compared byte for byte against this, so the CRLF at its end is part of the
// contract.
const std::string xmlHeader = "<?xml version=\"1.0\" encoding=\"utf-8\" standalone=\"yes\"?>\r\n";

// The result document of the load, as the server must receive it.
std::string resultBody(const std::string& status, const std::string& inner)
{
    // An empty inner text gives a self-closed message element, not an empty CDATA section. That is
    // the form expected for an OK result that has a difference to commit, while an unchanged
    // configuration fills the CDATA.
    return xmlHeader + "<result>\r\n<status>" + status + "</status>"
           + (inner.empty() ? "<message/>" : "<message><![CDATA[" + inner + "]]></message>") + "\r\n</result>\r\n";
}

// Joins the server side of the base fixture with a configuration daemon and the recorded platform
// scripts. Tests script the replies, run the code under test, then judge it by the requests the
// server saw, the daemon's dumps, the log and the reboot record. Most pick their role with
// configure().
class ConfigurationTest : public kyt_test::MgmtTest {
protected:
    void SetUp() override
    {
        MgmtTest::SetUp();
        // A fatal failure here leaves SetUp() before enrol() and the test body is skipped, so no
        // test runs without the recording scripts in place.
        ASSERT_EQ(std::system(PLATFORM_SCRIPTS_DIR "/install-platform-scripts"), 0);
        kyt::Logger::getInstance().setLogVerbosity(7);
        enrol();
    }
    void TearDown() override
    {
        // Both classes keep a process-wide instance that would outlive the test. They are dropped
        // here while daemon_ still exists, since members are destroyed only after TearDown(), and
        // the next test then starts with fresh ones.
        kyt::WlanMapHelper::dropInstanceForTest();
        kyt::OstrelWrapper::dropInstance();
        MgmtTest::TearDown();
    }

    // Reads the counter from the daemon's monitor dump, independently of what the client believes.
    // It is returned as text so that "absent", before any commit, differs from every number.
    std::string commitCounter()
    {
        for (const auto& line : lines(daemon_.control("dump monitor")))
            if (line.rfind("system config-management commit-counter ", 0) == 0)
                return line.substr(line.rfind(' ') + 1);
        return "absent";
    }
    // The server's "system" copy for the next fetch.
    void serverCopy(const std::string& text) { scriptReply("/api/configuration/system/", configurationReply(text)); }
    // The fetch of the server's copy and the report of the running configuration share one path,
    // so only the method tells them apart. Returns copies, in the order of arrival.
    std::vector<mgmtsrv::Request> configurationPosts()
    {
        std::vector<mgmtsrv::Request> out;
        for (auto& r : requestsTo("/api/configuration/system/"))
            if (r.method == "POST")
                out.push_back(r);
        return out;
    }
    // One entry per recorded call, holding its argument list. With the record unlinked and no
    // reboot done, the list is expected to be empty.
    static std::vector<std::string> reboots() { return lines(kyt_test::readAll(rebootRecord)); }
    // The access point's profile is checked against one radio's capabilities.
    void publishOneRadio()
    {
        // ASSERT_EQ leaves only this helper, not the calling test, and it needs the void return
        // type. The lines go to the daemon's monitor tree, so the configuration dump that tests
        // compare is not what they are meant to change.
        for (const char* line : {"add monitor controllers wlan radios wifi0 caps bands 2.4GHz",
                                 "add monitor controllers wlan radios wifi0 caps modes 802.11g",
                                 "add monitor controllers wlan radios wifi0 caps bandwidths 20MHz",
                                 "add monitor controllers wlan radios wifi0 caps spatial-streams 1",
                                 "add monitor controllers wlan radios wifi0 caps tx-power 20"})
            ASSERT_EQ(daemon_.control(line), "ok\n");
    }
    // Runs one handler (normal mode) to its end; its destructor may reboot.
    bool runHandler(bool cleanupMode = false)
    {
        // The handler is local, so it is destroyed before the caller sees the result. Any reboot
        // its destructor makes is therefore already on record when the checks start.
        TaskHandler handler(cleanupMode);
        return handler.run();
    }

    // A new daemon object per test, but one for all cases within a test: configuration and commit
    // counter carry over from case to case, which makes the order of some tables matter.
    cfgd_testing::Daemon daemon_;
};

// Follows a load through the whole exchange: poll, fetch of the document, trial in the daemon,
// result to the server, and commit only if the server accepts that result.
TEST_F(ConfigurationTest, RouterLoad)
{
    const std::string secret = "Tr0ub4dor-And-3";
    // Mixes a comment line and CRLF endings into the document on purpose; the load has to accept
    // both, as the server may send them.
    const std::string config = "# from the server\r\nset system host-name edge-2\r\n"
                               "set interfaces wlan wlan0 security wpa passphrase " + secret + "\r\n";
    // For an OK result the inner text must match in full; for an ERROR it only has to occur in the
    // body. Note that ok, committed and rebooted vary independently: an unchanged load succeeds
    // without a commit.
    struct Case {
        const char* name;
        std::string configText;   // the server's configuration document
        std::string fault;        // armed in the daemon before the load ("": none)
        int resultHttpStatus;     // the server's answer to the result
        bool ok;                  // run()'s result
        std::string resultStatus; // "" for no result sent
        std::string resultInner;  // the CDATA text, or a piece of it
        bool committed;
        bool rebooted;
        std::string mret = "";    // the daemon's message as logged ("": none)
    };
    const std::string failed = "TaskHandler: processing LOAD_CONFIGURATION failed: ";
    // Used twice: with the secret appended it is what the daemon is told to answer, and with
    // asterisks appended it is what the log may show.
    const std::string quoted = "bad value: set interfaces wlan wlan0 security wpa passphrase ";
    // The order of the first three cases matters, as they send the same document. The first must
    // leave nothing behind or the second would find no difference, and the third is unchanged only
    // because the second committed. The later cases are all refused, so they leave the daemon at
    // edge-2.
    const Case cases[] = {
        {"result refused: nothing committed", configurationReply(config), "", 500, false, "OK", "", false, false},
        {"applied", configurationReply(config), "", 200, true, "OK", "", true, false},
        {"unchanged", configurationReply(config), "", 200, true, "OK",
         "<success><command>configuration</command><message>SAME_CONFIG_UNCHANGE</message></success>", false,
         false},
        {"daemon failure 2", configurationReply("set system host-name edge-3\n"), "refuse 2 setPaths", 200, false,
         "ERROR", failed + "OstrelWrapper::setPaths(): Got failure\n[failure]: 2\n[message]: refused\n", false,
         false, "refused"},
        {"daemon failure 3 reboots", configurationReply("set system host-name edge-3\n"), "refuse 3 setPaths",
         200, false, "ERROR", "[failure]: 3\n", false, true, "refused"},
        // The daemon quotes the line it refused: its log lines are masked.
        {"daemon failure quoting a secret", configurationReply(config), "refuse 2 setPaths = " + quoted + secret,
         200, false, "ERROR", "[failure]: 2\n", false, false, quoted + "********"},
        {"not a set command", configurationReply("set system host-name edge-3\ndelete system\n"), "", 200,
         false, "ERROR", failed + "invalid command-line received ('delete system')", false, false},
        // The refusal quotes the line: its log line is masked.
        {"refused line with a community", configurationReply("community " + secret + "\n"), "", 200, false,
         "ERROR", failed + "invalid command-line received ('community ", false, false},
        {"refused line with a password", configurationReply("password " + secret + "\n"), "", 200, false, "ERROR",
         failed + "invalid command-line received ('password ", false, false},
        // Far larger than any device holds: refused unread, and said so.
        {"configuration over the reader's limits",
         configurationReply(std::string(static_cast<std::size_t>(kyt::XmlLimits().text), '#') + "\n"), "", 200,
         false, "ERROR", failed + "parsing xml response, more than 4194304 bytes of text", false, false},
        {"document without configuration", envelope("<other/>"), "", 200, false, "ERROR",
         failed + "parsing Arix config, No such node (result.data.configuration.configuration)", false, false},
    };
    // Level 7 is needed for the masking check below to mean something, as the difference is logged
    // at that level.
    configure({"--role", "router", "--log-verbosity", "7"});
    kyt::Curl::getInstance()->setClientCredentials(true);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Clears flags and statistics of the previous case. The checks below expect loadConfTotal
        // to be 1 in each round, not a running total.
        ClientGlobalVars::init();
        server().reset();
        ::unlink(rebootRecord);
        // The log checks at the end of the round look for lines that must be missing, so text from
        // an earlier case would spoil them.
        log_->clear();
        if (!c.fault.empty()) {
            ASSERT_EQ(daemon_.control("fault " + c.fault), "ok\n");
        }
        // Snapshots are taken after the fault is armed and before the load, because an earlier
        // case may already have committed. Only the change made by this load counts.
        const std::string counterBefore = commitCounter();
        const std::string configBefore = daemon_.control("dump config");
        // The second argument surfaces as getWaitConfirm() after the commit: "true" here sets it,
        // while the "false" in SecretsMaskedInTheDifferenceLog leaves it unset.
        scriptReply("/api/task/all/", loadTask("cfg-7", "true"));
        scriptReply("/api/configuration/cfg-7/", c.configText);
        // In the refused case both the HTTP status and the document say no. The client has to
        // treat that as a refusal and drop the changes it has tried.
        scriptReply("/api/configuration/result/cfg-7/",
                    c.resultHttpStatus == 200 ? envelope("") : std::string("<result><status>ERROR</status>"
                                                                          "<message>busy</message></result>"),
                    c.resultHttpStatus);
        EXPECT_EQ(runHandler(), c.ok);

        const auto results = requestsTo("/api/configuration/result/cfg-7/");
        // Exactly one result is sent, even when the server refuses it, so there is no second
        // attempt within the run. The assertion also guards the access to results[0].
        ASSERT_EQ(results.size(), 1u);
        const std::string& body = results[0].body;
        if (c.resultStatus == "ERROR") {
            // rfind() with position 0 is a prefix test. The fixed opening of the error document is
            // checked exactly, and the varying message after it only by the piece the case names.
            EXPECT_EQ(body.rfind(xmlHeader + "<result>\r\n<status>ERROR</status><message><![CDATA[<fail>"
                                     "<command>configuration</command><message>",
                                 0),
                      0u)
                << body;
            EXPECT_NE(body.find(c.resultInner), std::string::npos) << body;
        } else {
            EXPECT_EQ(body, resultBody(c.resultStatus, c.resultInner));
        }
        const auto statistics = ClientGlobalVars::getStatistics();
        // The failure count follows the result that was sent, not the return value of run(). When
        // the server refuses an OK result, run() returns false and loadConfFail still stays 0.
        EXPECT_EQ(statistics.loadConfFail, c.resultStatus == "ERROR" ? 1u : 0u);
        EXPECT_EQ(statistics.loadConfTotal, 1u);

        // Commit only after the accepted OK, in the load's own session.
        EXPECT_EQ(commitCounter() != counterBefore, c.committed);
        EXPECT_EQ(daemon_.control("dump config") != configBefore, c.committed);
        // These four values are set together, and only by a commit: they ask for a restart of the
        // state machine and keep the task id for the confirmation. An unchanged load returns true
        // but leaves them all unset.
        EXPECT_EQ(ClientGlobalVars::getRestartStateMachine(), c.committed);
        EXPECT_EQ(ClientGlobalVars::getConfigPendingConfirm(), c.committed);
        EXPECT_EQ(ClientGlobalVars::getWaitConfirm(), c.committed);
        EXPECT_EQ(ClientGlobalVars::getPendingTaskId(), c.committed ? "cfg-7" : "");
        if (c.committed) {
            EXPECT_NE(daemon_.control("dump config").find("system host-name edge-2"), std::string::npos);
            for (const auto& line : lines(daemon_.control("journal")))
                if (line.size() > 3 && line.compare(line.size() - 3, 3, " 11") == 0) {
                    EXPECT_NE(line.find('-'), std::string::npos) << "commit outside a private session: " << line;
                }
        }
        // Comparing the whole list also catches a second reboot. Of the daemon failures in the
        // table only number 3 leads to one; number 2 is reported and nothing more.
        EXPECT_EQ(reboots(), c.rebooted ? std::vector<std::string>{"[\"--action\", \"reboot\", \"--now\", "
                                                                   "\"--reason\", \"1\"]"}
                                        : std::vector<std::string>{});
        // The daemon's answer is logged line by line.
        EXPECT_EQ(log_->contains("<3>Ostrel mret: [message]: "), !c.mret.empty());
        // The earlier check uses only the common prefix, so it also proves that no daemon message
        // is logged when none is expected. This one checks the exact text, masked where the daemon
        // quoted a secret.
        if (!c.mret.empty()) {
            EXPECT_TRUE(log_->contains("<3>Ostrel mret: [message]: " + c.mret + "\n")) << log_->text();
        }
        // Level 7 shows the difference, never a secret in it.
        EXPECT_EQ(log_->text().find(secret), std::string::npos) << log_->text();
        // An armed fault would otherwise stay for the next case, whose own load would then be
        // refused.
        daemon_.control("fault clear");
    }
}

// Covers three settings that hold secrets: a quoted value with a space in it, a passphrase and a
// plain password. The quoted one shows that the mask must reach past the first word.
TEST_F(ConfigurationTest, SecretsMaskedInTheDifferenceLog)
{
    configure({"--role", "router", "--log-verbosity", "7"});
    kyt::Curl::getInstance()->setClientCredentials(true);
    scriptReply("/api/task/all/", loadTask("9", "false"));
    scriptReply("/api/configuration/9/",
                configurationReply("set service radius server 10.0.0.1 key \"shared words\"\n"
                                   "set interfaces wlan wlan0 security wpa passphrase hunter2hunter2\n"
                                   "set system login user admin authentication plaintext-password Pa55\n"));
    // The load has to succeed, so that the difference comes from settings the daemon accepted and
    // not from a refusal message.
    EXPECT_TRUE(runHandler());
    const std::string text = log_->text();
    for (const char* secret : {"shared words", "hunter2hunter2", "Pa55"})
        EXPECT_EQ(text.find(secret), std::string::npos) << secret << "\n" << text;
    // Shows that the difference was logged at all. Without this line the absence checks above
    // would also pass on an empty log.
    EXPECT_NE(text.find("passphrase ********"), std::string::npos) << text;
    // A load that does not ask for a wait is still pending confirmation after its commit; only the
    // wait flag differs from the load in RouterLoad.
    EXPECT_FALSE(ClientGlobalVars::getWaitConfirm());
    EXPECT_TRUE(ClientGlobalVars::getConfigPendingConfirm());
}

// The id comes from the server and is put into request paths. A slash in it must be
// percent-encoded, so that 7/x becomes 7%2Fx and cannot address another resource.
TEST_F(ConfigurationTest, TaskIdStaysOnePathSegment)
{
    configure({"--role", "router"});
    kyt::Curl::getInstance()->setClientCredentials(true);
    scriptReply("/api/task/all/", loadTask("7/x", "false"));
    scriptReply("/api/configuration/7%2Fx/", configurationReply("set system host-name edge-9\n"));
    EXPECT_TRUE(runHandler());
    // Comparing the full sequence checks the order as well as the encoding, and shows that no
    // other request was made.
    std::vector<std::string> paths;
    for (const auto& r : server().requests())
        paths.push_back(r.method + " " + r.path);
    EXPECT_EQ(paths, (std::vector<std::string>{"POST /api/task/all/", "GET /api/configuration/7%2Fx/",
                                               "POST /api/configuration/result/7%2Fx/"}));
    // The encoding belongs to the path alone. The id is kept as received, so whoever builds the
    // next path from it has to encode it once more.
    EXPECT_EQ(ClientGlobalVars::getPendingTaskId(), "7/x");
}

// Runs tasks that end in a status answer rather than a commit, plus a load cancelled in clean-up
// mode. It also pins down that an unreadable task list fails the poll without an exception.
TEST_F(ConfigurationTest, TasksOtherThanLoadsAreAnswered)
{
    // The field answers counts the requests after the poll and is used only when path is not
    // empty. With two answers, piece is looked for in the last one.
    struct Case {
        const char* name;
        std::string reply;
        bool cleanupMode;
        bool ok;
        std::string path;   // where the answer goes
        std::string piece;  // in the last answer's body
        unsigned answers = 1;
    };
    const std::string status = "/api/remoteaction/status/";
    // The return value depends on the answer: NOT_SUPPORTED still counts as a handled task and
    // gives true, whereas ERROR gives false. In clean-up mode a known command gets one answer
    // instead of two, because it is cancelled and not started.
    const Case cases[] = {
        {"no task", envelope(""), false, true, "", ""},
        {"remote command", envelope("<task><name>REMOTE_COMMAND</name><param>RESTART</param></task>"), false,
         true, status, "<state>OK</state>\r\n<percentage>100</percentage>\r\n<info>RESTART</info>", 2},
        {"extended remote command",
         envelope("<task><name>REMOTE_COMMAND_EX</name><remotecommand><command>LOAD_FILE</command><args>"
                  "<load_firmware><url>https://x/y</url></load_firmware></args></remotecommand></task>"),
         false, false, status,
         "<state>ERROR</state>\r\n<percentage>100</percentage>\r\n<info>LOAD_FILE</info>\r\n"
         "<info_extra><![CDATA[Application dictionary not configured]]></info_extra>",
         2},
        {"extended command without its command",
         envelope("<task><name>REMOTE_COMMAND_EX</name><remotecommand><args/></remotecommand></task>"), false, true,
         status, "<state>NOT_SUPPORTED</state>\r\n<percentage>100</percentage>\r\n<info/>"},
        {"unknown command", envelope("<task><name>REMOTE_COMMAND</name><param>SELF_DESTRUCT</param></task>"),
         false, true, status, "<info>SELF_DESTRUCT</info>"},
        {"unknown task kind", envelope("<task><name>LOAD_LICENSE</name></task>"), false, true, status,
         "<state>NOT_SUPPORTED</state>\r\n<percentage>100</percentage>\r\n<info>LOAD_LICENSE</info>"},
        {"remote command, clean-up", envelope("<task><name>REMOTE_COMMAND</name><param>RESTART</param></task>"),
         true, false, status, "<state>ERROR</state>\r\n<percentage>100</percentage>\r\n<info>RESTART</info>\r\n"
                              "<info_extra><![CDATA[task cancelled]]></info_extra>"},
        {"load, clean-up", loadTask("77", "true"), true, false, "/api/configuration/result/77/",
         "<status>ERROR</status><message><![CDATA[<fail><command>configuration</command><message>task "
         "cancelled</message></fail>]]></message>"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ClientGlobalVars::init();
        server().reset();
        scriptReply("/api/task/all/", c.reply);
        EXPECT_EQ(runHandler(c.cleanupMode), c.ok);
        const auto requests = server().requests();
        // The poll itself is one request. A RESTART command in normal mode thus gives 1 + 2 = 3,
        // the same command in clean-up mode 1 + 1 = 2, and an empty task list just 1.
        ASSERT_EQ(requests.size(), c.path.empty() ? 1u : 1u + c.answers);
        EXPECT_EQ(requests[0].path, "/api/task/all/");
        // The poll body is the same in both modes, with an empty device description.
        EXPECT_EQ(requests[0].body, xmlHeader + "<deviceInfo></deviceInfo>\r\n");
        if (!c.path.empty()) {
            EXPECT_EQ(requests.back().path, c.path);
            EXPECT_NE(requests.back().body.find(c.piece), std::string::npos) << requests.back().body;
        }
        // Even an answered RESTART command leaves this flag alone; in these tests it goes with a
        // committed configuration.
        EXPECT_FALSE(ClientGlobalVars::getRestartStateMachine());
    }
    // The log is not cleared inside the loop above, so the line from the unknown kind can still be
    // found here.
    EXPECT_NE(log_->text().find("<3>TaskHandler detected unknown task \"LOAD_LICENSE\""), std::string::npos);

    // A reply that is no task list fails the poll with one level-3 line, in
    // both modes; the server repeats it at every poll, so it must not end
    // the client.
    const struct {
        const char* reply;
        const char* line;
    } malformed[] = {
        {"<result><status>OK</status></result>", "<3>RestAPI_GetTasks: response has no <data>\n"},
        {"<result><status>OK</status><data><job/></data></result>",
         "<3>RestAPI_GetTasks: response expected <task> but found \"job\"\n"},
        {"<result><status>OK</status><data><task><param>RESTART</param></task></data></result>",
         "<3>RestAPI_GetTasks: response has a <task> without <name>\n"},
    };
    // Clean-up mode is tried too, since the poll is read before the mode decides what to do with a
    // task.
    for (const auto& m : malformed) {
        for (const bool cleanup : {false, true}) {
            SCOPED_TRACE(std::string(m.reply) + (cleanup ? ", clean-up" : ""));
            server().reset();
            log_->clear();
            scriptReply("/api/task/all/", m.reply);
            // Starts as true so that an exception, which would skip the assignment, fails the next
            // check as well.
            bool ok = true;
            EXPECT_NO_THROW(ok = runHandler(cleanup));
            EXPECT_FALSE(ok);
            EXPECT_NE(log_->text().find(m.line), std::string::npos) << log_->text();
            // Only the poll was sent: without a readable task there is no id or command to answer.
            EXPECT_EQ(server().requests().size(), 1u);
        }
    }
}

// There is no configure() call here, so the load runs with the role the fixture leaves in place.
TEST_F(ConfigurationTest, AccessPointLoadIsAnErrorResult)
{
    scriptReply("/api/task/all/", loadTask("5", "true"));
    // The envelope is OK but carries no configuration node. The load has to report that as an
    // ERROR result instead of ending silently.
    scriptReply("/api/configuration/5/", envelope("<profile/>"));
    EXPECT_FALSE(runHandler());
    const auto results = requestsTo("/api/configuration/result/5/");
    ASSERT_EQ(results.size(), 1u);
    EXPECT_NE(results[0].body.find("<status>ERROR</status>"), std::string::npos);
    // "absent" means that the daemon has never counted a commit in this test.
    EXPECT_EQ(commitCounter(), "absent");
    EXPECT_FALSE(ClientGlobalVars::getConfigPendingConfirm());
}

// Tests the two ways out when the server is lost after a commit. Rollback reboots, and the router
// alone leaves a marker so that it can report the rollback later; otherwise the running
// configuration is saved and nothing reboots.
TEST_F(ConfigurationTest, ConnectionLostDecision)
{
    struct Case {
        const char* role;
        bool rollback;
        bool marker;
        bool rebooted;
    };
    const Case cases[] = {
        {"router", true, true, true},
        {"ap", true, false, true},
        {"router", false, false, false},
        {"ap", false, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.role) + (c.rollback ? ", rollback" : ", save"));
        configure({"--role", c.role});
        ::unlink(TaskHandler::rollbackMarker);
        ::unlink(rebootRecord);
        log_->clear();
        // The daemon's request count only grows, so the check below looks at the difference made
        // by this case.
        const int saves = daemon_.requests(ostrel::CFGD_OP_SAVE);
        {
            // The inner scope ends the handler before the checks, as its destructor may be what
            // reboots.
            TaskHandler handler(false);
            handler.handleConnectionLost(c.rollback);
        }
        struct stat st;
        const bool present = ::stat(TaskHandler::rollbackMarker, &st) == 0;
        EXPECT_EQ(present, c.marker);
        // st is filled only when stat() succeeded. The marker is an empty file: its presence is
        // the whole message.
        if (present) {
            EXPECT_EQ(st.st_size, 0);
        }
        EXPECT_EQ(reboots(), c.rebooted ? std::vector<std::string>{"[\"--action\", \"reboot\", \"--now\", "
                                                                   "\"--reason\", \"1\"]"}
                                        : std::vector<std::string>{});
        // The daemon saw the save, not just the log.
        EXPECT_EQ(daemon_.requests(ostrel::CFGD_OP_SAVE), saves + (c.rollback ? 0 : 1));
        // Logged for either decision, whereas the reboot line below belongs to rollback alone.
        EXPECT_TRUE(log_->contains("<3>Taskhandler: seems connection to KYT server lost after commit"));
        if (c.rebooted) {
            EXPECT_TRUE(log_->contains("<1>Taskhandler: triggering system reboot due to ROLLBACK_RESTART..."));
        }
        EXPECT_FALSE(log_->contains("reboot failed")) << log_->text();
    }
    // A reboot that fails leaves the unconfirmed configuration running: a
    // line at level 3 says so, and the handler goes on.
    ASSERT_EQ(::chmod(TaskHandler::rebootScript, 0644), 0);
    // Drops the lines of the loop, so that the failure found below can only come from the attempt
    // with the script made non-executable.
    log_->clear();
    {
        TaskHandler handler(false);
        handler.handleConnectionLost(true);
    }
    // The script lies on a fixed path outside this object, so its execute bit is restored before
    // any check that could end the test early.
    ASSERT_EQ(::chmod(TaskHandler::rebootScript, 0755), 0);
    EXPECT_TRUE(log_->contains("<3>Taskhandler: system reboot failed (exited, status=1), ignoring it\n"))
        << log_->text();
    // Through sudo, with the script's fixed path.
    const auto sudo = lines(kyt_test::readAll("/tmp/platform-scripts/sudo.log"));
    // back() on an empty vector is undefined, hence the fatal check. The sudo log gathers calls
    // over the whole test, so only its last line is compared.
    ASSERT_FALSE(sudo.empty());
    EXPECT_EQ(sudo.back(), "[\"/opt/tolmar/bin/sudo-users/tolmar-reboot.pl\", \"--action\", \"reboot\", "
                           "\"--now\", \"--reason\", \"1\"]");
}

// Sends the notice on its own, without a load before it, to fix its path, content type and body.
TEST_F(ConfigurationTest, WaitConfirmNotice)
{
    // The return value matters for this call only. The next one discards it, because just the path
    // it produces is under test.
    EXPECT_TRUE(kyt::RestAPI_SendWaitConfirm("42").perform());
    (void)kyt::RestAPI_SendWaitConfirm("../../task/all").perform();
    const auto requests = server().requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].path, "/api/configuration/confirm/42/");
    EXPECT_EQ(requests[0].header("Content-Type"), "application/xml");
    EXPECT_EQ(requests[0].body, xmlHeader + "<confirm>\r\n<status>WAIT_CONFIRM</status>\r\n</confirm>\r\n");
    // A server-given id stays one segment of the path.
    EXPECT_EQ(requests[1].path, "/api/configuration/confirm/..%2F..%2Ftask%2Fall/");
}

// Compares the running configuration with the server's copy at startup. If they differ, the router
// posts its whole configuration; the access point never does.
TEST_F(ConfigurationTest, StartupSynchronisation)
{
    // Set through the daemon's control channel and not by a commit, which is why the counter can
    // still be "absent" at the end of a round.
    ASSERT_EQ(daemon_.control("set config system host-name edge-1"), "ok\n");
    ASSERT_EQ(daemon_.control("set config interfaces ethernet eth0 address 192.0.2.1/24"), "ok\n");
    // The form in which the router reports: one set command per setting, each ended by CRLF, in
    // the order of the dump.
    const std::string running = "set system host-name edge-1\r\nset interfaces ethernet eth0 address 192.0.2.1/24\r\n";
    struct Case {
        const char* name;
        const char* role;
        std::string serverText;
        const char* fault;
        bool sent;
    };
    // The server's copy in the first case lacks the ethernet line and still counts as the same.
    // Its lines are tried on top of the running configuration, so only what they would change is a
    // difference.
    const Case cases[] = {
        {"router, same settings", "router", "set system host-name edge-1\n", nullptr, false},
        {"router, other settings", "router", "set system host-name edge-0\n", nullptr, true},
        // A comparison the daemon refuses counts as a difference.
        {"router, daemon refuses", "router", "set system host-name edge-1\n", "refuse setPaths", true},
        // The daemon's difference holds nothing but a comment: identical.
        {"router, comment-only difference", "router", "set system host-name edge-1\n", "comment", false},
        // The access point compares a profile document and never reports.
        {"ap, other settings", "ap", "<WLAN><General><led-mode>off</led-mode></General></WLAN>", nullptr, false},
    };
    // Needed before the access point case, whose profile is mapped against the radio's
    // capabilities.
    publishOneRadio();
    const std::string configBefore = daemon_.control("dump config");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        configure({"--role", c.role});
        kyt::Curl::getInstance()->setClientCredentials(true);
        server().reset();
        // A refusal armed without a number makes the daemon answer failure 1, as the log check
        // after the loop shows. In RouterLoad the number is given explicitly.
        if (c.fault) {
            ASSERT_EQ(daemon_.control(std::string("fault ") + c.fault), "ok\n");
        }
        serverCopy(c.serverText);
        // True in all these rounds, including the refused comparison: a difference that cannot be
        // worked out is handled by sending, not by failing the step.
        EXPECT_TRUE(SyncConfigHandler().syncOnStartup());
        const auto posts = configurationPosts();
        ASSERT_EQ(posts.size(), c.sent ? 1u : 0u);
        if (c.sent) {
            // The report is the full running configuration, not just the setting that differs.
            EXPECT_EQ(posts[0].body, running);
            EXPECT_EQ(posts[0].header("Content-Type"), "text/plain");
        }
        // Compared in a session of its own, never committed.
        EXPECT_EQ(daemon_.control("dump config"), configBefore);
        // Trying the server's lines in the daemon must not leave a commit behind, whatever the
        // outcome.
        EXPECT_EQ(commitCounter(), "absent");
        daemon_.control("fault clear");
    }
    // The log is kept over all rounds, so these checks come after the loop and do not tie a line
    // to its case.
    EXPECT_TRUE(log_->contains("<3>SyncConfigHandler::syncOnStartup() failed: OstrelWrapper::setPaths(): Got failure"));
    EXPECT_TRUE(log_->contains("<3>Ostrel mret: [failure]: 1"));
    EXPECT_TRUE(log_->contains("<5>SyncConfigHandler: active config different than config saved on KYT Server"));

    // A server copy that cannot be read counts as a difference: the
    // running configuration replaces it.
    configure({"--role", "router"});
    kyt::Curl::getInstance()->setClientCredentials(true);
    server().reset();
    serverCopy("set system host-name edge-1\nreboot now\n");
    EXPECT_TRUE(SyncConfigHandler().syncOnStartup());
    // The harmless line is quoted in full, closing quote included. Compare this with the masked
    // line further down.
    EXPECT_TRUE(log_->contains("<3>SyncConfigHandler::syncOnStartup() failed: invalid command-line received "
                               "('reboot now')"));
    ASSERT_EQ(configurationPosts().size(), 1u);
    EXPECT_EQ(configurationPosts()[0].body, running);

    // A refusal that quotes a secret is logged masked.
    const std::string passphrase = "S3CR-SYNC-PASS";
    // A later copy for the same path; the requests recorded so far are kept, so no count of posts
    // is checked after this one.
    serverCopy("set system host-name edge-1\npassphrase " + passphrase + "\n");
    EXPECT_TRUE(SyncConfigHandler().syncOnStartup());
    // The mask covers the rest of the line, so the closing quote and bracket seen in the unmasked
    // refusal above are gone too.
    EXPECT_TRUE(log_->contains("<3>SyncConfigHandler::syncOnStartup() failed: invalid command-line received "
                               "('passphrase ********\n"))
        << log_->text();
    EXPECT_EQ(log_->text().find(passphrase), std::string::npos) << log_->text();
}

// Only what an OK result envelope carries is the server's copy. A reply
// that is no readable envelope, or a refusal, is a failed fetch: the
// comparison fails its step (the state machine backs off) and a load ends
// without a result. A copy in an OK envelope that cannot be mapped, or a
// reply over the reader's limits, counts as a difference: the router sends
// its running configuration, and a load of it is an ERROR result.
TEST_F(ConfigurationTest, FailedFetchIsNoUnusableCopy)
{
    ASSERT_EQ(daemon_.control("set config system host-name edge-1"), "ok\n");
    publishOneRadio();
    // A valid copy that would differ from the running host name. Cut in half below, it must not be
    // taken for a usable one.
    const std::string envelopeOf = configurationReply("set system host-name edge-0\n");
    std::string padding;
    // Adds as many elements as the reader allows nodes in all. Together with the elements of the
    // envelope around them the reply is then over the limit.
    for (long i = 0; i < kyt::XmlLimits().nodes; ++i)
        padding += "<p/>";
    // unusable means that the copy is treated as a difference; false means that the fetch itself
    // failed. Nearly all the checks below follow from this one flag.
    const struct {
        const char* name;
        std::string reply;
        bool unusable;
    } cases[] = {
        {"ERROR with a message",
         "<?xml version=\"1.0\"?><result><status>ERROR</status><code>7</code><message>no copy</message></result>",
         false},
        {"ERROR without a message", "<?xml version=\"1.0\"?><result><status>ERROR</status></result>", false},
        {"HTML page", "<!DOCTYPE html><html><head><title>Bad Gateway</title></head><body><h1>502</h1><br></body>"
                      "</html>",
         false},
        {"envelope cut short", envelopeOf.substr(0, envelopeOf.size() / 2), false},
        {"no configuration in an OK envelope", configurationReply("<WLAN></WLAN>"), true},
        // Refused unread as a copy far larger than any device holds would be
        // (4 MiB of text: rows of the router's load and of its session), at
        // a fraction of the cost.
        {"over the reader's limits", envelope("<configuration><configuration>set a b</configuration>" + padding
                                              + "</configuration>"),
         true},
    };
    for (const auto& c : cases) {
        for (const char* role : {"ap", "router"}) {
            SCOPED_TRACE(std::string(c.name) + ", role " + role);
            configure({"--role", role, "--log-verbosity", "7"});
            kyt::Curl::getInstance()->setClientCredentials(true);
            server().reset();
            log_->clear();
            scriptReply("/api/configuration/system/", c.reply);
            // A failed fetch returns false, so the caller can try again later. An unusable copy
            // returns true, as it has been dealt with.
            EXPECT_EQ(SyncConfigHandler().syncOnStartup(), c.unusable);
            EXPECT_EQ(log_->contains("<5>SyncConfigHandler: active config different"), c.unusable) << log_->text();
            EXPECT_EQ(log_->contains("<3>SyncConfigHandler::syncOnStartup() failed: "), c.unusable)
                << log_->text();
            // The reverse of the two checks above: this line belongs to the failed fetch and must
            // not appear for an unusable copy.
            EXPECT_EQ(log_->contains("Configuration finished with error"), !c.unusable) << log_->text();
            const auto posts = configurationPosts();
            // Both conditions are needed: the access point sends nothing even when the copy is
            // unusable, and the router sends nothing after a failed fetch.
            EXPECT_EQ(posts.size(), c.unusable && std::string(role) == "router" ? 1u : 0u);
            if (!posts.empty()) {
                EXPECT_EQ(posts[0].body, "set system host-name edge-1\r\n");
            }

            // The same reply to a load, which reads it in the same way for
            // either role.
            if (std::string(role) != "router")
                continue;
            // Discards the requests of the synchronisation, so that only those of the load are
            // counted.
            server().reset();
            scriptReply("/api/task/all/", loadTask("c1", "false"));
            scriptReply("/api/configuration/c1/", c.reply);
            // False in both situations. What differs is the result: one with ERROR for an unusable
            // copy, none at all after a failed fetch.
            EXPECT_FALSE(runHandler());
            const auto results = requestsTo("/api/configuration/result/c1/");
            EXPECT_EQ(results.size(), c.unusable ? 1u : 0u);
            // The count above is checked without ending the test, so the access to results[0]
            // needs its own guard.
            if (c.unusable && !results.empty()) {
                EXPECT_NE(results[0].body.find("<status>ERROR</status>"), std::string::npos) << results[0].body;
            }
        }
    }
}

// Follows the rollback marker over four synchronisations. It lasts until a report carrying the
// note has been accepted, and is then gone.
TEST_F(ConfigurationTest, RollbackReportedOnce)
{
    ASSERT_EQ(daemon_.control("set config system host-name edge-1"), "ok\n");
    configure({"--role", "router"});
    kyt::Curl::getInstance()->setClientCredentials(true);
    // An empty file, just as handleConnectionLost(true) leaves for a router.
    kyt::writeFile(TaskHandler::rollbackMarker, "");
    // Appended as the last line of the report, after the settings.
    const std::string note = "Rollback_Done = TRUE\r\n";
    struct Round {
        const char* name;
        const char* serverText;
        int reportStatus; // 0: nothing scripted for the report
        bool ok;
        bool sent;
        bool noted;
        bool markerAfter;
    };
    // The rounds build on each other, since the marker left by one is the starting point of the
    // next. The fourth sends the same copy as the third and differs only because the marker has
    // gone.
    const Round rounds[] = {
        {"identical: nothing sent, marker stays", "set system host-name edge-1\n", 0, true, false, false, true},
        {"report refused: marker stays", "set system host-name edge-0\n", 500, false, true, true, true},
        {"report accepted: marker gone", "set system host-name edge-0\n", 0, true, true, true, false},
        {"next report: no note", "set system host-name edge-0\n", 0, true, true, false, false},
    };
    for (const auto& r : rounds) {
        SCOPED_TRACE(r.name);
        server().reset();
        serverCopy(r.serverText);
        // Scripted after the server's copy for the same path: the first reply serves the fetch and
        // this one the report that follows it.
        if (r.reportStatus != 0)
            scriptReply("/api/configuration/system/", "<result><status>ERROR</status><message>x</message></result>",
                        r.reportStatus);
        // A refused report fails the step, unlike a comparison that could not be made.
        EXPECT_EQ(SyncConfigHandler().syncOnStartup(), r.ok);
        const auto posts = configurationPosts();
        ASSERT_EQ(posts.size(), r.sent ? 1u : 0u);
        if (r.sent) {
            EXPECT_EQ(posts[0].body, "set system host-name edge-1\r\n" + (r.noted ? note : std::string()));
        }
        // The marker goes only after an accepted report. Removing it when the report is sent would
        // lose the note in the second round.
        EXPECT_EQ(kyt::fileExists(TaskHandler::rollbackMarker, false), r.markerAfter);
    }
}

// Checks how a change of the commit counter turns into a report. The value last seen is shared
// between SyncConfigHandler objects, as each step here uses a new one.
TEST_F(ConfigurationTest, CommitCounterWatch)
{
    configure({"--role", "router", "--log-verbosity", "7"});
    kyt::Curl::getInstance()->setClientCredentials(true);
    // Makes one commit in a private session of its own, which raises the daemon's counter by one.
    // The setting is passed without the leading "set".
    const auto commit = [](const std::string& setting) {
        kyt::OstrelWrapper session(kyt::OstrelWrapper::Session::Private);
        session.setPaths({setting});
        session.commit(true);
    };
    // Must come first: it records the starting value, 0, that the later calls compare with.
    ASSERT_TRUE(SyncConfigHandler().syncOnStartup());
    EXPECT_TRUE(log_->contains("<5>SyncConfigHandler: initial value of commit counter 0"));
    // Forgets whatever the startup step sent, so that the counts below start from nothing.
    server().clearLog();
    log_->clear();
    EXPECT_TRUE(SyncConfigHandler().syncIfChanged());
    EXPECT_TRUE(log_->contains("<5>SyncConfigHandler: no change detected, nothing to do"));

    // The client's own commit is expected; the next turn sends nothing.
    commit("system host-name mine");
    // Has to follow the client's own commit before the next syncIfChanged(). It moves the
    // remembered value from 0 to 1, so the change is not taken for someone else's.
    SyncConfigHandler::noteOwnCommit();
    EXPECT_TRUE(log_->contains("<7>SyncConfigHandler: detected commit-counter change (from 0 to 1) (expected, "
                               "because kyt-client just triggered a commit)"));
    EXPECT_TRUE(SyncConfigHandler().syncIfChanged());
    EXPECT_TRUE(configurationPosts().empty());

    // Someone else's commit is reported once.
    commit("system domain-name example.net");
    // The counter is now 2 while 1 is remembered, and nobody announced the commit, so the router
    // reports.
    EXPECT_TRUE(SyncConfigHandler().syncIfChanged());
    EXPECT_TRUE(log_->contains("<5>SyncConfigHandler: detected commit-counter change (from 1 to 2) (informing "
                               "kyt server...)"));
    auto posts = configurationPosts();
    ASSERT_EQ(posts.size(), 1u);
    EXPECT_NE(posts[0].body.find("set system domain-name example.net\r\n"), std::string::npos);
    // The remembered value moved to 2 with the report, so a second look finds nothing new and the
    // number of posts stays at 1.
    EXPECT_TRUE(SyncConfigHandler().syncIfChanged());
    EXPECT_EQ(configurationPosts().size(), 1u);

    // The access point never reports its configuration.
    configure({"--role", "ap"});
    kyt::Curl::getInstance()->setClientCredentials(true);
    // A third commit nobody announced, which would make a router report again.
    commit("system domain-name example.org");
    EXPECT_TRUE(SyncConfigHandler().syncIfChanged());
    // Still the one post from the router's turn; the access point added none.
    EXPECT_EQ(configurationPosts().size(), 1u);
}

} // namespace
