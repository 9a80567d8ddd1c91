// Remote commands and device actions against the stand-in management server
// and configuration daemon, with the recording platform scripts on their
// fixed paths (reboots, resets and installations are recorded, never done).
// Isolated: the daemon, the scripts and /config live in a private namespace.
#include "ClientGlobalVars.h"
#include "Curl.h"
#include "GlobalSettings.h"
#include "Helpers.h"
#include "Logger.h"
#include "MgmtTestSupport.h"
#include "OstrelWrapper.h"
#include "TaskHandler.h"

#include <cfgd_testing.h>
#include <ostrel.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <sys/mount.h>
#include <unistd.h>

using kyt::ClientGlobalVars;
using kyt::TaskHandler;
using kyt_test::dirEntries;
using kyt_test::lines;

namespace {

// The recording scripts keep their files here: NAME.log holds the calls, one per line, and
// NAME.answer what the script is to reply. prepare() empties the directory between cases.
const std::string recordDir = "/tmp/platform-scripts/";
const std::string dictionaryName = "apps.dict";
const std::string dictionaryPath = "/config/apps.dict";
// The length is given because the text holds a zero byte, at which a plain C string would end: 13
// characters, two control bytes and 4 more characters make 19. A comparison with it shows that the
// file is untouched byte for byte.
const std::string oldDictionary = std::string("dictionary v1\0\x01 end", 19);
const std::string imageScript = "/opt/tolmar/sbin/arix-file-operation.py";
const std::vector<std::string> slowPoll = {"--poll-interval", "120"};

// The data goes in as it is, so it must already be well-formed XML. With empty data this serves as
// the plain OK answer to a notice.
std::string envelope(const std::string& data)
{
    return "<?xml version=\"1.0\"?><result><status>OK</status><data>" + data + "</data></result>";
}

std::string command(const std::string& name)
{
    return envelope("<task><name>REMOTE_COMMAND</name><param>" + name + "</param></task>");
}

// The URL is not escaped: one with "&" or "<" would break the XML and test the parser instead of
// the command. The other special characters used in the tests are allowed in element text.
std::string commandEx(const std::string& name, const std::string& url)
{
    return envelope("<task><name>REMOTE_COMMAND_EX</name><remotecommand><command>" + name
                    + "</command><args><load_firmware><url>" + url
                    + "</url></load_firmware></args></remotecommand></task>");
}

// Here the whole args branch is absent, which differs from commandEx() with an empty URL, where
// the url node exists but has no text.
std::string commandExWithoutUrl(const std::string& name)
{
    return envelope("<task><name>REMOTE_COMMAND_EX</name><remotecommand><command>" + name
                    + "</command></remotecommand></task>");
}

// Gives the text from the first open to the next close after it. A missing open gives an empty
// string, so callers cannot tell it from an empty element. A missing close gives all the rest,
// because the huge count is cut at the end of the text.
std::string between(const std::string& text, const std::string& open, const std::string& close)
{
    const auto start = text.find(open);
    if (start == std::string::npos)
        return std::string();
    const auto end = text.find(close, start + open.size());
    return text.substr(start + open.size(), end - start - open.size());
}

// The JSON line the recorders write for an argument list (plain texts only).
std::string recorded(const std::vector<std::string>& args)
{
    std::string out = "[";
    // A size above 1 means that something follows the bracket, so a separator is due: {"a", "b"}
    // becomes ["a", "b"]. The arguments are not escaped, and one with a quote or backslash would
    // not match the recorder's line.
    for (const auto& a : args)
        out += (out.size() > 1 ? ", \"" : "\"") + a + "\"";
    return out + "]";
}

// The reason is the number behind the restart alert: 2 after a firmware installation, 3 after a
// remote RESTART.
std::string rebootRecord(int reason)
{
    return recorded({"--action", "reboot", "--now", "--reason", std::to_string(reason)});
}

// Quotes, backslashes and newlines are escaped, which is enough for the script outputs used here.
// Other control characters pass through unchanged and would make the JSON invalid.
std::string jsonText(const std::string& text)
{
    std::string out = "\"";
    for (const char c : text) {
        if (c == '"' || c == '\\')
            out += '\\';
        if (c == '\n')
            out += "\\n";
        else
            out += c;
    }
    return out + "\"";
}

// The order of the fields is that of the short lists in the case tables: {0, 1, 0, 0} is one
// failed purge that is not in the total.
struct Counters {
    unsigned purgeTotal, purgeFail, confirmTotal, confirmFail;
    bool operator==(const Counters& o) const
    {
        return purgeTotal == o.purgeTotal && purgeFail == o.purgeFail && confirmTotal == o.confirmTotal
               && confirmFail == o.confirmFail;
    }
};

// One task through the whole handler, and all it may have done.
struct CommandCase {
    // Also shown in the failure trace. The row called "debug mode" is recognised by this text in
    // runCases(), so renaming it changes what is checked.
    const char* name;
    std::string reply;
    int refused; // notice number the server refuses, 0 for none
    bool ok;
    // Every notice the server received, in order, including the one it refused: a refused notice
    // has still been sent.
    std::vector<std::string> notices;
    Counters counters;
    std::vector<std::string> reboots;
    bool reset;
    // Whether the image script was called, once; the reboot that may follow is listed in reboots.
    bool image;
    bool downloaded;
    // Separate from downloaded because fetching the file and having the daemon load it are two
    // steps, each seen at a different place.
    bool loaded;
    bool credentials; // still there afterwards
};

std::string received(const std::string& name)
{
    return "RECEIVED 0 " + name;
}

std::string ok(const std::string& name)
{
    return "OK 100 " + name;
}

// The same form as notices() builds for a notice with extra text, so the two can be compared as
// strings.
std::string error(const std::string& name, const std::string& text)
{
    return "ERROR 100 " + name + ": " + text;
}

const Counters none{0, 0, 0, 0};
const std::string notImplemented = "TASK NOT IMPLEMENTED!";

// A case runs in a fixed order: prepare() resets everything, task(), refuseNotice(), file() and
// answer() then set up what the server and the scripts reply, run() executes one task, and
// notices(), calls(), requestsTo() and the log show what happened. Anything set up before
// prepare() is lost, since it resets the server and deletes the answer files.
class RemoteCommandTest : public kyt_test::MgmtTest {
protected:
    void SetUp() override
    {
        MgmtTest::SetUp();
        // A fatal failure here makes the test framework skip the test body, so no command runs
        // without the recorders in place.
        ASSERT_EQ(std::system(PLATFORM_SCRIPTS_DIR "/install-platform-scripts"), 0);
        // Transfers may take half the poll interval: room for a slow
        // certificate issue and an emulated TLS stack on a busy machine.
        configure(slowPoll);
        enrol();
        const auto credentials = kyt::GlobalSettings::getClientCredentials();
        // Kept in memory because the purge tests delete the files. prepare() writes them back,
        // which saves an enrolment for each case.
        cert_ = kyt_test::readAll(credentials.getCertPath());
        key_ = kyt_test::readAll(credentials.getKeyPath());
    }
    void TearDown() override
    {
        // As long as daemon_ lives the wrapper can be dropped in an orderly way; members are
        // destroyed only after TearDown() returns.
        kyt::OstrelWrapper::dropInstance();
        MgmtTest::TearDown();
    }

    // A fresh world for one case: settings, credentials, server, counters,
    // records and the dictionary file.
    void prepare(std::vector<std::string> settings = {})
    {
        settings.insert(settings.end(), slowPoll.begin(), slowPoll.end());
        // Level 7 is needed by the tests that look for trace lines. Both additions are made before
        // the comparison below, so settings_ holds the full list.
        settings.insert(settings.end(), {"--log-verbosity", "7"});
        // A new transport costs a TLS handshake: only for new settings.
        if (settings != settings_) {
            // settings_ starts empty and the list here is not, so the first call in a test always
            // configures.
            configure(settings);
            settings_ = settings;
        }
        const auto credentials = kyt::GlobalSettings::getClientCredentials();
        // A purge in the case before may have removed both files, so they are rewritten even when
        // the settings are unchanged.
        kyt::writePrivateFile(credentials.getCertPath(), cert_);
        kyt::writePrivateFile(credentials.getKeyPath(), key_);
        // Must follow the two writes. It is called each time because the transport may be the one
        // from the last case, which a purge can have left without credentials.
        kyt::Curl::getInstance()->setClientCredentials(true);
        // Drops both the scripted replies and the recorded requests, so counts such as
        // requestsTo() cover one case.
        server().reset();
        // Puts the statistics back to zero, which lets runCases() compare absolute numbers instead
        // of differences.
        ClientGlobalVars::init();
        // This removes the .answer files as well as the logs. A script told to fail in one case
        // would otherwise fail in the next one too.
        for (const auto& name : dirEntries(recordDir))
            ::unlink((recordDir + name).c_str());
        kyt::writeFile(dictionaryPath, oldDictionary);
        // Comes last, so that lines written by the preparation itself cannot satisfy a check on
        // the log.
        log_->clear();
    }

    void task(const std::string& reply) { scriptReply("/api/task/all/", reply); }
    // Notice number n (from 1) is refused by the server; 0: none is.
    void refuseNotice(int n)
    {
        // The replies are used in the order they were added. For n = 2 one OK is queued for
        // RECEIVED and then the error for the final notice; for n = 0 nothing is queued and the
        // server's own answer applies.
        const std::string path = "/api/remoteaction/status/";
        for (int i = 1; i < n; ++i)
            scriptReply(path, envelope(""));
        if (n > 0)
            scriptReply(path, "<result><status>ERROR</status><message>busy</message></result>", 500);
    }
    void file(const std::string& path, int status, const std::string& body, int repeat = 1)
    {
        mgmtsrv::Script s(path, "reply", status, std::string("application/octet-stream"), body, 0, 1);
        // The body is sent this many times over, which makes large files possible without building
        // them in memory.
        s.repeat = repeat;
        server().script(s);
    }
    // The notices the server received: "STATE PERCENT INFO[: EXTRA]".
    std::vector<std::string> notices()
    {
        std::vector<std::string> out;
        // Other requests, such as the one that fetches the task, are skipped. An ERROR at 100 for
        // LOAD_FILE with an extra text X becomes "ERROR 100 LOAD_FILE: X".
        for (const auto& r : server().requests()) {
            if (r.path != "/api/remoteaction/status/")
                continue;
            std::string n = between(r.body, "<state>", "</state>") + " "
                            + between(r.body, "<percentage>", "</percentage>") + " "
                            + between(r.body, "<info>", "</info>");
            const std::string extra = between(r.body, "<info_extra><![CDATA[", "]]></info_extra>");
            // An absent CDATA section and an empty one look the same here: both give the short
            // form without a colon.
            out.push_back(extra.empty() ? n : n + ": " + extra);
        }
        return out;
    }
    int requestsTo(const std::string& path)
    {
        int n = 0;
        // The comparison is exact and counts attempts, whatever the server answered: a 404 counts
        // as well.
        for (const auto& r : server().requests())
            n += r.path == path;
        return n;
    }
    static std::vector<std::string> calls(const std::string& script)
    {
        // One line for each call, in call order. The sudo log therefore shows the sequence across
        // several scripts, while a script's own log shows just its own arguments.
        return lines(kyt_test::readAll(recordDir + script + ".log"));
    }
    // What the recording script answers from now on.
    static void answer(const std::string& script, int status, const std::string& output,
                       const std::string& error = std::string())
    {
        // Stays in force for all later calls until prepare() deletes it, so it has to be written
        // after prepare().
        kyt::writeFile(recordDir + script + ".answer", "{\"status\": " + std::to_string(status)
                                                           + ", \"output\": " + jsonText(output)
                                                           + ", \"error\": " + jsonText(error) + "}");
    }
    // Whether the log shows before ahead of after (both present).
    bool logged(const std::string& before, const std::string& after)
    {
        // Both searches use one copy of the log. An empty before is found at position 0, which
        // leaves just the presence of after to be checked.
        const std::string t = log_->text();
        const auto a = t.find(before);
        return a != std::string::npos && t.find(after, a) != std::string::npos;
    }
    void runCases(const std::vector<CommandCase>& cases)
    {
        // Set once for all cases: the daemon keeps the value, and prepare() does not touch it.
        ASSERT_EQ(daemon_.control("set config system conntrack app-detect dictionary " + dictionaryName), "ok\n");
        for (const auto& c : cases) {
            SCOPED_TRACE(c.name);
            prepare();
            task(c.reply);
            refuseNotice(c.refused);
            // Offered in every case, also where no download is expected. A count of 0 then means
            // that the client did not ask, not that the file was missing.
            file("/files/apps.dict", 200, "dictionary v2");
            // The daemon's counter runs on over all cases, so only the difference belongs to this
            // one.
            const int loadsBefore = loadRequests();

            EXPECT_EQ(run(), c.ok);
            EXPECT_EQ(notices(), c.notices);
            const auto s = ClientGlobalVars::getStatistics();
            EXPECT_TRUE((Counters{s.purgeSecTotal, s.purgeSecFail, s.confirmTotal, s.confirmFail} == c.counters));
            EXPECT_EQ(calls("tolmar-reboot"), c.reboots);
            EXPECT_EQ(calls("zemo-factory-reset"), c.reset ? std::vector<std::string>{recorded({"yes"})}
                                                            : std::vector<std::string>{});
            EXPECT_EQ(calls("arix-file-operation").size(), c.image ? 1u : 0u);
            // Either the complete new file or the complete old one must be there; a partly written
            // file matches neither.
            EXPECT_EQ(kyt_test::readAll(dictionaryPath), c.downloaded ? "dictionary v2" : oldDictionary);
            EXPECT_EQ(requestsTo("/files/apps.dict"), c.downloaded ? 1 : 0);
            EXPECT_EQ(loadRequests() - loadsBefore, c.loaded ? 1 : 0);
            EXPECT_EQ(credentialsPresent(), c.credentials);
            // No case may leave a restart pending, not even those that do reboot.
            EXPECT_FALSE(ClientGlobalVars::getRestartStateMachine());
            // The server hears OK before the device acts.
            const std::string okStarted =
                c.notices.empty() ? std::string() : "(OK 100% " + c.notices[0].substr(c.notices[0].rfind(' ') + 1) + ")";
            // okStarted takes the command from the last word of the first notice: "RECEIVED 0
            // RESTART" gives "(OK 100% RESTART)". This works because the first notice has no extra
            // text in the rows that use it.
            if (!c.reboots.empty()) {
                // Record 2 stands for LOAD_FIRMWARE_RESTART, any other is expected to be
                // REMOTE_CMD_RESTART. A command with a new reason needs a further branch here.
                EXPECT_TRUE(logged(okStarted, "<1>Taskhandler: triggering system reboot due to "
                                                  + std::string(c.reboots.front() == rebootRecord(2) ? "LOAD_FIRMWARE"
                                                                                                     : "REMOTE_CMD")
                                                  + "_RESTART..."))
                    << log_->text();
            }
            if (c.reset) {
                EXPECT_TRUE(logged(okStarted, "<1>Taskhandler: triggering factory reset ...")) << log_->text();
            }
            // Compares both ways: the line must appear for that one row and must be absent for all
            // the others.
            EXPECT_EQ(log_->contains("<4>TASK EXECUTION NOT YET IMPLEMENTED!"), std::string(c.name) == "debug mode");
            // The dictionary is loaded before the server hears the outcome.
            if (c.loaded) {
                EXPECT_TRUE(logged("OstrelWrapper::execOpCommand(\"system app-detect load-dictionary\")", okStarted))
                    << log_->text();
            }
        }
    }

    bool run()
    {
        // A new handler for each task, so no state passes from one run to the next. False selects
        // normal execution; CleanupCancelsBeforeLookup passes true.
        TaskHandler handler(false);
        return handler.run();
    }
    bool credentialsPresent() { return kyt::GlobalSettings::getClientCredentials().exist(false); }
    // Counts every operational command the daemon was sent, not dictionary loads alone, and is
    // therefore used as a difference.
    int loadRequests() { return daemon_.requests(ostrel::CFGD_OP_EXEC_OP_COMMAND); }

    cfgd_testing::Daemon daemon_;
    std::vector<std::string> settings_;
    std::string cert_;
    std::string key_;
};

// Each command is tried with all notices accepted and, for most, with one refused. A refused
// RECEIVED must stop the command before it does anything, and a refused final notice must stop a
// reboot or reset that has yet to happen.
TEST_F(RemoteCommandTest, EveryCommand)
{
    // Purge differs from the rest: it is done before OK is sent, so a refused OK still leaves the
    // credentials gone and counts as {1, 0, 0, 0}. It also ends the run with false when all went
    // well. Confirm with a refused OK counts as a failure, {0, 0, 0, 1}. Commands that are not
    // implemented return true as long as their ERROR notice gets through.
    runCases({
        {"restart", command("RESTART"), 0, true, {received("RESTART"), ok("RESTART")}, none, {rebootRecord(3)},
         false, false, false, false, true},
        {"restart, RECEIVED refused", command("RESTART"), 1, false, {received("RESTART")}, none, {}, false, false,
         false, false, true},
        {"restart, OK refused", command("RESTART"), 2, false, {received("RESTART"), ok("RESTART")}, none, {},
         false, false, false, false, true},
        {"debug mode", command("DEBUG_MODE"), 0, true, {}, none, {}, false, false, false, false, true},
        {"purge", command("PURGE_SECURITY"), 0, false, {received("PURGE_SECURITY"), ok("PURGE_SECURITY")},
         {1, 0, 0, 0}, {}, false, false, false, false, false},
        {"purge, RECEIVED refused", command("PURGE_SECURITY"), 1, false, {received("PURGE_SECURITY")},
         {0, 1, 0, 0}, {}, false, false, false, false, true},
        {"purge, OK refused", command("PURGE_SECURITY"), 2, false,
         {received("PURGE_SECURITY"), ok("PURGE_SECURITY")}, {1, 0, 0, 0}, {}, false, false, false, false, false},
        {"confirm", command("CONFIRM_CONFIG"), 0, true, {received("CONFIRM_CONFIG"), ok("CONFIRM_CONFIG")},
         {0, 0, 1, 0}, {}, false, false, false, false, true},
        {"confirm, RECEIVED refused", command("CONFIRM_CONFIG"), 1, false, {received("CONFIRM_CONFIG")},
         {0, 0, 0, 1}, {}, false, false, false, false, true},
        {"confirm, OK refused", command("CONFIRM_CONFIG"), 2, false,
         {received("CONFIRM_CONFIG"), ok("CONFIRM_CONFIG")}, {0, 0, 0, 1}, {}, false, false, false, false, true},
        {"discard", command("DISCARD_CONFIG"), 0, true,
         {received("DISCARD_CONFIG"), error("DISCARD_CONFIG", notImplemented)}, none, {}, false, false, false,
         false, true},
        {"discard, RECEIVED refused", command("DISCARD_CONFIG"), 1, false, {received("DISCARD_CONFIG")}, none, {},
         false, false, false, false, true},
        {"discard, ERROR refused", command("DISCARD_CONFIG"), 2, false,
         {received("DISCARD_CONFIG"), error("DISCARD_CONFIG", notImplemented)}, none, {}, false, false, false,
         false, true},
        {"factory reset", command("FACTORY_RESET"), 0, true, {received("FACTORY_RESET"), ok("FACTORY_RESET")},
         none, {}, true, false, false, false, true},
        {"factory reset, OK refused", command("FACTORY_RESET"), 2, false,
         {received("FACTORY_RESET"), ok("FACTORY_RESET")}, none, {}, false, false, false, false, true},
        {"unknown", command("SELF_DESTRUCT"), 0, true, {"NOT_SUPPORTED 100 SELF_DESTRUCT"}, none, {}, false,
         false, false, false, true},
        {"unknown, refused", command("SELF_DESTRUCT"), 1, false, {"NOT_SUPPORTED 100 SELF_DESTRUCT"}, none, {},
         false, false, false, false, true},
        // Each table knows only its own names.
        {"extended name as a command", command("LOAD_FILE"), 0, true, {"NOT_SUPPORTED 100 LOAD_FILE"}, none, {},
         false, false, false, false, true},
    });
    // Through sudo, with the fixed paths.
    prepare();
    // runCases() reads the scripts' own logs, which hold the arguments but not the program path.
    // The sudo log adds the path.
    task(command("FACTORY_RESET"));
    EXPECT_TRUE(run());
    EXPECT_EQ(calls("sudo"), std::vector<std::string>{recorded({"/opt/tolmar/sbin/zemo-factory-reset", "yes"})});
}

// The same name can behave differently in the two forms: CONFIRM_CONFIG works as a plain command
// but is answered as not implemented here. A firmware whose OK is refused has been installed and
// is not booted, and a dictionary whose OK is refused is already loaded.
TEST_F(RemoteCommandTest, ExtendedCommands)
{
    const std::string firmwareUrl = server().url() + "/files/fw.bin";
    const std::string fileUrl = server().url() + "/files/apps.dict";
    runCases({
        {"setup agent", commandEx("SETUP_AGENT", ""), 0, true,
         {received("SETUP_AGENT"), error("SETUP_AGENT", notImplemented)}, none, {}, false, false, false, false,
         true},
        {"extended confirm", commandEx("CONFIRM_CONFIG", ""), 0, true,
         {received("CONFIRM_CONFIG"), error("CONFIRM_CONFIG", notImplemented)}, none, {}, false, false, false,
         false, true},
        {"firmware", commandEx("LOAD_FIRMWARE", firmwareUrl), 0, true,
         {received("LOAD_FIRMWARE"), ok("LOAD_FIRMWARE")}, none, {rebootRecord(2)}, false, true, false, false,
         true},
        {"firmware, RECEIVED refused", commandEx("LOAD_FIRMWARE", firmwareUrl), 1, false,
         {received("LOAD_FIRMWARE")}, none, {}, false, false, false, false, true},
        {"firmware, OK refused", commandEx("LOAD_FIRMWARE", firmwareUrl), 2, false,
         {received("LOAD_FIRMWARE"), ok("LOAD_FIRMWARE")}, none, {}, false, true, false, false, true},
        {"file", commandEx("LOAD_FILE", fileUrl), 0, true, {received("LOAD_FILE"), ok("LOAD_FILE")}, none, {},
         false, false, true, true, true},
        {"file, RECEIVED refused", commandEx("LOAD_FILE", fileUrl), 1, false, {received("LOAD_FILE")}, none, {},
         false, false, false, false, true},
        {"file, OK refused", commandEx("LOAD_FILE", fileUrl), 2, false, {received("LOAD_FILE"), ok("LOAD_FILE")},
         none, {}, false, false, true, true, true},
        {"command name as an extended one", commandEx("RESTART", ""), 0, true, {"NOT_SUPPORTED 100 RESTART"},
         none, {}, false, false, false, false, true},
    });
    // prepare() clears the log for every case, so this sees the last row alone. The RESTART row
    // has to stay at the end.
    EXPECT_TRUE(log_->contains("<3>TaskHandler detected unknown REMOTE_COMMAND_EX \"RESTART\""));
}

// In cleanup mode a task is answered with a single ERROR notice and run() returns false. The name
// is not looked up first, so an unknown command is cancelled like a known one instead of getting
// NOT_SUPPORTED.
TEST_F(RemoteCommandTest, CleanupCancelsBeforeLookup)
{
    ASSERT_EQ(daemon_.control("set config system conntrack app-detect dictionary " + dictionaryName), "ok\n");
    const std::string url = server().url() + "/files/apps.dict";
    struct Case {
        std::string reply;
        std::string name;
        const char* kind;
    };
    const Case cases[] = {
        {command("SELF_DESTRUCT"), "SELF_DESTRUCT", "REMOTE_COMMAND"},
        {command("FACTORY_RESET"), "FACTORY_RESET", "REMOTE_COMMAND"},
        {commandEx("LOAD_FIRMWARE", url), "LOAD_FIRMWARE", "REMOTE_COMMAND_EX"},
        {commandEx("LOAD_FILE", url), "LOAD_FILE", "REMOTE_COMMAND_EX"},
        {commandEx("BREW_COFFEE", url), "BREW_COFFEE", "REMOTE_COMMAND_EX"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        prepare();
        task(c.reply);
        // The file is on offer, so the zero requests below prove that the client did not try to
        // fetch it.
        file("/files/apps.dict", 200, "dictionary v2");
        TaskHandler handler(true);
        EXPECT_FALSE(handler.run());
        EXPECT_EQ(notices(), std::vector<std::string>{"ERROR 100 " + c.name + ": task cancelled"});
        EXPECT_TRUE(log_->contains(std::string("<5>TaskHandler successfully cleaned up old pending task ") + c.kind
                                   + " " + c.name));
        // This line would come from the lookup, and the two unknown names in the table would
        // trigger it.
        EXPECT_FALSE(log_->contains("detected unknown"));
        EXPECT_TRUE(calls("sudo").empty());
        EXPECT_EQ(requestsTo("/files/apps.dict"), 0);
    }
}

TEST_F(RemoteCommandTest, PurgeFailureIsReported)
{
    prepare();
    // A mount point cannot be unlinked: the key stays, the purge fails.
    const std::string key = kyt::GlobalSettings::getClientCredentials().getKeyPath();
    // The file is mounted onto itself, which keeps it readable for the TLS connection but makes
    // unlink fail with EBUSY. It is unmounted right after the run, before the path is used again.
    ASSERT_EQ(::mount(key.c_str(), key.c_str(), nullptr, MS_BIND, nullptr), 0);
    task(command("PURGE_SECURITY"));
    EXPECT_FALSE(run());
    ::umount(key.c_str());
    // The last part is the system's text for EBUSY. The same sentence must reach both the server
    // and the log.
    const std::string why = "error deleting file " + key + ": Device or resource busy";
    EXPECT_EQ(notices(), (std::vector<std::string>{"RECEIVED 0 PURGE_SECURITY", "ERROR 100 PURGE_SECURITY: " + why}));
    const auto s = ClientGlobalVars::getStatistics();
    // A purge that was started and failed counts in both numbers, unlike one whose RECEIVED was
    // refused, which counts as a failure alone.
    EXPECT_EQ(s.purgeSecTotal, 1u);
    EXPECT_EQ(s.purgeSecFail, 1u);
    EXPECT_TRUE(log_->contains("<4>" + why));
}

// The client's own binding and mark settings must reach the image script, since that script does
// the download. The full sudo log is compared, which fixes the arguments and the order of the
// steps.
TEST_F(RemoteCommandTest, FirmwareCommandLine)
{
    const std::string url = server().url() + "/files/fw.bin";
    struct Case {
        const char* role;
        std::vector<std::string> settings;
        std::vector<std::string> options; // between "--noshowprogress" and the URL
    };
    // One mark at most is passed. A mark of 0 counts as unset, so {0, 1} gives "--vrf-mark 1",
    // while {5, 7} gives "--mark 5" and the second is dropped. The local interface is independent
    // of this and can be combined with a mark.
    const Case cases[] = {
        {"ap", {}, {}},
        {"router", {}, {}},
        {"ap", {"--bind-to-local-interface", "lo"}, {"--local-interface", "lo"}},
        {"router", {"--bind-to-local-address", "127.0.0.1"}, {"--local-address", "127.0.0.1"}},
        {"ap", {"--mark", "1"}, {"--mark", "1"}},
        {"ap", {"--mark", "0", "--vrf-mark", "1"}, {"--vrf-mark", "1"}},
        {"ap", {"--mark", "5", "--vrf-mark", "7"}, {"--mark", "5"}},
        {"ap", {"--vrf-mark", "0"}, {}},
        {"ap", {"--bind-to-local-interface", "lo", "--vrf-mark", "9"}, {"--local-interface", "lo", "--vrf-mark", "9"}},
    };
    for (const auto& c : cases) {
        std::vector<std::string> settings = {"--role", c.role};
        settings.insert(settings.end(), c.settings.begin(), c.settings.end());
        SCOPED_TRACE(recorded(settings));
        // Every row has its own settings, so each one brings a new configuration and a new
        // transport.
        prepare(settings);
        task(commandEx("LOAD_FIRMWARE", url));
        EXPECT_TRUE(run());
        std::vector<std::string> argv = {imageScript, "add-image", "--noshowprogress"};
        argv.insert(argv.end(), c.options.begin(), c.options.end());
        argv.push_back(url);
        std::vector<std::string> expected = {recorded(argv)};
        const bool router = std::string(c.role) == "router";
        // A router has one more step: the image is installed to all partitions between the
        // download and the reboot.
        if (router)
            expected.push_back(recorded({"/opt/tolmar/sbin/arixinstall.py", "-d", "all", "-f"}));
        expected.push_back(recorded({"/opt/tolmar/bin/sudo-users/tolmar-reboot.pl", "--action", "reboot", "--now",
                                     "--reason", "2"}));
        EXPECT_EQ(calls("sudo"), expected);
        EXPECT_EQ(calls("arixinstall").size(), router ? 1u : 0u);
        EXPECT_EQ(notices(), (std::vector<std::string>{"RECEIVED 0 LOAD_FIRMWARE", "OK 100 LOAD_FIRMWARE"}));
    }
}

// A failing step must end the sequence: no later script runs, and above all there is no reboot.
// The server gets the command lines and their output as the reason.
TEST_F(RemoteCommandTest, FailingPlatformScripts)
{
    const std::string url = server().url() + "/files/fw.bin";
    // The text starts with the command line itself, including the redirection. Then come a
    // newline, the script's output and another newline, which is why an output of "no space
    // left\n" ends in two newlines.
    const std::string image = "sudo " + imageScript + " add-image --noshowprogress " + url + " 2>&1";
    const std::string install = "sudo /opt/tolmar/sbin/arixinstall.py -d all -f 2>&1";
    struct Case {
        const char* role;
        int imageStatus;
        int installStatus;
        std::string errorText;
        const char* failed; // the level-3 line
    };
    // In the last row the first script succeeds with "fetched" and the second exits with 4. The
    // notice then holds both command lines with both outputs, while the log line names the second
    // script.
    const Case cases[] = {
        {"ap", 3, 0, image + "\nno space left\n\n", "sudo /opt/tolmar/sbin/arix-file-operation.py"},
        {"router", 1, 0, image + "\nno space left\n\n", "sudo /opt/tolmar/sbin/arix-file-operation.py"},
        {"router", 0, 4, image + "\nfetched\n\n" + install + "\nbad partition\n\n",
         "sudo /opt/tolmar/sbin/arixinstall.py"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.role) + " " + std::to_string(c.imageStatus) + "/" + std::to_string(c.installStatus));
        prepare({"--role", c.role});
        answer("arix-file-operation", c.imageStatus, c.imageStatus ? "no space left\n" : "fetched\n");
        // Given in every case, but it shows up just where the image step succeeds on a router.
        answer("arixinstall", c.installStatus, "bad partition\n");
        task(commandEx("LOAD_FIRMWARE", url));
        // The failure notice got through: the turn goes on.
        EXPECT_TRUE(run());
        EXPECT_EQ(notices(), (std::vector<std::string>{"RECEIVED 0 LOAD_FIRMWARE",
                                                       "ERROR 100 LOAD_FIRMWARE: " + c.errorText}));
        EXPECT_TRUE(calls("tolmar-reboot").empty());
        EXPECT_EQ(calls("arixinstall").size(), c.imageStatus == 0 ? 1u : 0u);
        // The status of the first step that failed; the installer's counts only when the image
        // script ended with 0.
        const int status = c.imageStatus ? c.imageStatus : c.installStatus;
        EXPECT_TRUE(log_->contains(std::string("<3>TaskHandler: ") + c.failed));
        EXPECT_TRUE(log_->contains("failed (exited, status=" + std::to_string(status) + ")")) << log_->text();
    }
    // The command line holds the server's URL: its line is cut like any
    // other outside text.
    prepare();
    answer("arix-file-operation", 1, "");
    // With 4000 characters the command line is far above the limit of the log line, so the cut is
    // certain to happen.
    const std::string longUrl = server().url() + "/files/" + std::string(4000, 'a') + ".bin";
    task(commandEx("LOAD_FIRMWARE", longUrl));
    EXPECT_TRUE(run());
    const std::string text = log_->text();
    const auto failed = text.find("<3>TaskHandler: sudo " + imageScript);
    ASSERT_NE(failed, std::string::npos) << text;
    // Takes one line from its start to the newline. It must be short and marked as cut, yet still
    // end with the exit status, so the cut applies to the command and not to the whole line.
    const std::string line = text.substr(failed, text.find('\n', failed) - failed);
    EXPECT_LT(line.size(), 400u) << line;
    EXPECT_NE(line.find("... ("), std::string::npos) << line;
    EXPECT_NE(line.find(" failed (exited, status=1)"), std::string::npos) << line;
    // Standard error reaches the text too.
    prepare();
    // The output is empty here and the text is written to standard error. It arrives because the
    // command line ends in 2>&1.
    answer("arix-file-operation", 2, "", "E: not an image\n");
    task(commandEx("LOAD_FIRMWARE", url));
    EXPECT_TRUE(run());
    EXPECT_EQ(notices().back(), "ERROR 100 LOAD_FIRMWARE: " + image + "\nE: not an image\n\n");
}

TEST_F(RemoteCommandTest, UrlsAreCheckedAndPassedWhole)
{
    struct Case {
        std::string url;  // as in the task
        bool accepted;
        std::string used; // as the script gets it, or as the notice shows it
    };
    const std::string hostile = "https://h/x';id>pwned;'$(id)";
    // White space around the URL is removed and the scheme may be in capitals, but a host is
    // required, and blanks or control characters inside lead to refusal. Control characters are
    // shown as \x0a or \x7f. The literal with \x7f is split because the following b would be read
    // as another hex digit.
    const Case cases[] = {
        {hostile, true, hostile},
        {" \t https://h/fw.bin\r\n ", true, "https://h/fw.bin"},
        {"HTTP://h/fw.bin", true, "HTTP://h/fw.bin"},
        {"http://h", true, "http://h"},
        {"https://", false, "https://"},
        {"https://h/a b", false, "https://h/a b"},
        {"https://h/a\nb", false, "https://h/a\\x0ab"},
        {"https://h/a\x7f" "b", false, "https://h/a\\x7fb"},
        {"file:///etc/passwd", false, "file:///etc/passwd"},
        {"ftp://h/fw.bin", false, "ftp://h/fw.bin"},
        {"-oProxyCommand=id", false, "-oProxyCommand=id"},
        {"", false, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        prepare();
        task(commandEx("LOAD_FIRMWARE", c.url));
        // A refused URL also gives true: the ERROR notice was accepted, so the turn can go on.
        EXPECT_EQ(run(), true);
        if (c.accepted) {
            // Quotes, semicolons and $( ) must arrive as one unchanged argument, which shows that
            // no shell has interpreted them.
            EXPECT_EQ(calls("arix-file-operation"), std::vector<std::string>{recorded({"add-image", "--noshowprogress", c.used})});
            EXPECT_EQ(calls("sudo").size(), 2u); // the image script and the reboot
            EXPECT_EQ(notices().back(), "OK 100 LOAD_FIRMWARE");
        } else {
            EXPECT_TRUE(calls("sudo").empty());
            EXPECT_EQ(notices().back(), "ERROR 100 LOAD_FIRMWARE: Impossible to download firmware " + c.used);
            EXPECT_TRUE(log_->contains("<3>TaskHandler refused the URL of LOAD_FIRMWARE: \"" + c.used + "\""))
                << log_->text();
        }
    }
    // The first URL would create this file if a shell ran it. A relative path lands in the working
    // directory, so that is checked along with /tmp.
    EXPECT_EQ(::access("pwned", F_OK), -1);
    EXPECT_EQ(::access("/tmp/pwned", F_OK), -1);

    // Without its URL node the task is refused the same way.
    ASSERT_EQ(daemon_.control("set config system conntrack app-detect dictionary " + dictionaryName), "ok\n");
    for (const char* name : {"LOAD_FIRMWARE", "LOAD_FILE"}) {
        SCOPED_TRACE(name);
        prepare();
        task(commandExWithoutUrl(name));
        (void)run();
        EXPECT_TRUE(calls("sudo").empty());
        // The position 0 makes this a prefix test. The two commands differ in the words that
        // follow, "firmware" or "file".
        EXPECT_EQ(notices().back().rfind(std::string("ERROR 100 ") + name + ": Impossible to download", 0), 0u);
        EXPECT_TRUE(log_->contains(std::string("<3>TaskHandler refused the URL of ") + name + ": \"\""));
    }
}

// User name, password and query are masked in what is logged, while the program that fetches the
// file needs them. The rows cover a successful installation, a failed download and a refused URL,
// as each writes the URL from a different place.
TEST_F(RemoteCommandTest, UrlsLoggedWithoutCredentials)
{
    ASSERT_EQ(daemon_.control("set config system conntrack app-detect dictionary " + dictionaryName), "ok\n");
    // The scheme is cut off so that a user name and password can be put in front of the host and
    // port.
    const std::string host = server().url().substr(std::string("https://").size());
    const std::string firmware = "https://admin:S3cr-PW@" + host + "/files/fw.bin?token=T0K-1";
    const struct {
        const char* command;
        std::string url;
        std::string shown; // in the lines of levels 3 to 6
    } cases[] = {
        {"LOAD_FIRMWARE", firmware, "https://********@" + host + "/files/fw.bin?********"},
        // Not on the server: the download's failure line.
        {"LOAD_FILE", "https://admin:S3cr-PW@" + host + "/files/none.dict?token=T0K-2",
         "https://********@" + host + "/files/none.dict?********"},
        {"LOAD_FIRMWARE", "ftp://admin:S3cr-PW@h/fw.bin?token=T0K-3", "ftp://********@h/fw.bin?********"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        prepare();
        task(commandEx(c.command, c.url));
        (void)run();
        std::string shown;
        // Level 7 lines are left out here, and the part below looks at the full log with its own
        // checks.
        for (const auto& line : lines(log_->text()))
            if (line.rfind("<7>", 0) != 0)
                shown += line + "\n";
        EXPECT_EQ(shown.find("S3cr-PW"), std::string::npos) << shown;
        EXPECT_EQ(shown.find("T0K-"), std::string::npos) << shown;
        EXPECT_NE(shown.find(c.shown), std::string::npos) << shown;
        // At verbosity 7 the transfer's trace keeps the task's URL out too.
        const std::string all = log_->text();
        // Shows that the trace was really written. Without it, the search for the password that
        // follows would also succeed on a log without any level 7 lines.
        EXPECT_NE(all.find("<7>libcurl sent header: POST /api/task/all/ "), std::string::npos);
        EXPECT_EQ(all.find("S3cr-PW"), std::string::npos) << all;
        for (const auto& notice : notices())
            EXPECT_EQ(notice.find("S3cr-PW"), std::string::npos) << notice;
    }
    // The image script still gets the URL whole.
    prepare();
    task(commandEx("LOAD_FIRMWARE", firmware));
    EXPECT_TRUE(run());
    EXPECT_EQ(calls("arix-file-operation"),
              std::vector<std::string>{recorded({"add-image", "--noshowprogress", firmware})});
}

// The new file must replace the old one completely or not at all, and the daemon is told to load
// it only after a complete download.
TEST_F(RemoteCommandTest, Dictionary)
{
    const std::string url = server().url() + "/files/apps.dict";
    // The size limit has to be a multiple of the 16-byte block, as the "largest" row expects a
    // file of exactly this size.
    const std::size_t max = TaskHandler::maxDictionarySize;
    const std::string block = "0123456789abcdef";
    struct Case {
        const char* name;
        const char* dictionary; // configured name, nullptr: none
        std::string url;
        int status;             // of the file's answer
        int blocks;             // of 16 bytes, -1: "dictionary v2"
        const char* tail;       // after the blocks
        bool ok;
        std::string error;      // the ERROR notice's text; "" for OK
        std::string logLine;
    };
    const std::string notConfigured = "Application dictionary not configured";
    // The row without a name must stay first, since the daemon keeps the last name set. Names with
    // a slash and the two dot names are refused, so the file cannot leave /config. The tail "!"
    // makes max + 1 bytes, the smallest size that is too large.
    const Case cases[] = {
        {"not configured", nullptr, url, 200, -1, "", false, notConfigured, "<3>" + notConfigured},
        {"outside /config", "../auth/x", url, 200, -1, "", false, notConfigured,
         "<3>Application dictionary name \"../auth/x\" is not a plain file name"},
        {"a path", "sub/apps.dict", url, 200, -1, "", false, notConfigured, "is not a plain file name"},
        {"dot-dot", "..", url, 200, -1, "", false, notConfigured, "<3>Application dictionary name \"..\""},
        {"dot", ".", url, 200, -1, "", false, notConfigured, "<3>Application dictionary name \".\""},
        {"refused URL", dictionaryName.c_str(), "file:///etc/passwd", 200, -1, "", false,
         "Impossible to download file file:///etc/passwd", "<3>TaskHandler refused the URL of LOAD_FILE"},
        {"missing", dictionaryName.c_str(), url, 404, -1, "", false, "Impossible to download file " + url,
         "<4>Curl::downloadFile(): " + url},
        {"largest", dictionaryName.c_str(), url, 200, static_cast<int>(max / block.size()), "", true, "", ""},
        {"one byte too many", dictionaryName.c_str(), url, 200, static_cast<int>(max / block.size()), "!", false,
         "Impossible to download file " + url, "larger than " + std::to_string(max) + " bytes"},
        {"loaded", dictionaryName.c_str(), url, 200, -1, "", true, "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.dictionary) {
            ASSERT_EQ(daemon_.control(std::string("set config system conntrack app-detect dictionary ") + c.dictionary),
                      "ok\n");
        }
        prepare();
        task(commandEx("LOAD_FILE", c.url));
        mgmtsrv::Script s("/files/apps.dict", "reply", c.status, std::string("application/octet-stream"),
                          c.blocks < 0 ? "dictionary v2" : block, 0, 1);
        // Negative blocks mean the short text sent once; otherwise the block is repeated to reach
        // the limit.
        s.repeat = c.blocks < 0 ? 1 : c.blocks;
        s.tail = c.tail;
        server().script(s);
        // prepare() has already written the dictionary, so even a successful download must leave
        // the same names. Any extra entry would be a temporary file left behind.
        const auto configBefore = dirEntries("/config");
        const auto authBefore = dirEntries("/config/auth");
        const int loadsBefore = loadRequests();

        EXPECT_EQ(run(), c.ok);
        const bool fetched = c.ok || c.error.rfind("Impossible to download file http", 0) == 0;
        EXPECT_EQ(requestsTo("/files/apps.dict"), fetched ? 1 : 0);
        if (c.ok) {
            EXPECT_EQ(notices(), (std::vector<std::string>{"RECEIVED 0 LOAD_FILE", "OK 100 LOAD_FILE"}));
            const std::string got = kyt_test::readAll(dictionaryPath);
            EXPECT_EQ(got.size(), c.blocks < 0 ? 13u : max);
            // The first 13 characters are enough to tell the contents apart: they are the whole
            // short text, or the start of the first block.
            EXPECT_EQ(got.substr(0, 13), c.blocks < 0 ? "dictionary v2" : "0123456789abc");
            EXPECT_EQ(loadRequests() - loadsBefore, 1);
        } else {
            EXPECT_EQ(notices(), (std::vector<std::string>{"RECEIVED 0 LOAD_FILE", "ERROR 100 LOAD_FILE: " + c.error}));
            // The previous file stays as it was; nothing is left behind.
            EXPECT_EQ(kyt_test::readAll(dictionaryPath), oldDictionary);
            EXPECT_EQ(loadRequests(), loadsBefore);
            EXPECT_TRUE(log_->contains(c.logLine)) << log_->text();
        }
        EXPECT_EQ(dirEntries("/config"), configBefore);
        EXPECT_EQ(dirEntries("/config/auth"), authBefore);
    }
}

// Here the download succeeds and the daemon's answer to the load command is unusable. The new file
// stays in place although the task is reported as failed, unlike a failed download, which keeps
// the old one.
TEST_F(RemoteCommandTest, FailedLoadIsAnError)
{
    ASSERT_EQ(daemon_.control("set config system conntrack app-detect dictionary " + dictionaryName), "ok\n");
    prepare();
    task(commandEx("LOAD_FILE", server().url() + "/files/apps.dict"));
    file("/files/apps.dict", 200, "dictionary v3");
    // Armed after the configuration command and before the run, so the fault meets the load
    // request.
    ASSERT_EQ(daemon_.control("fault garbage execOpCommand"), "ok\n");
    EXPECT_FALSE(run());
    EXPECT_EQ(notices(), (std::vector<std::string>{"RECEIVED 0 LOAD_FILE",
                                                   "ERROR 100 LOAD_FILE: Impossible to load dictionary"}));
    EXPECT_EQ(kyt_test::readAll(dictionaryPath), "dictionary v3");
    // The failure is logged before the notice goes out, so the notice reports a result that is
    // already known.
    EXPECT_TRUE(logged("<3>Impossible to load dictionary", "(ERROR 100% LOAD_FILE")) << log_->text();
}

} // namespace
