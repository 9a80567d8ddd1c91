// The gateway end to end against the stand-in configuration daemon. Runs
// isolated: the daemon listens on its fixed socket in a private /tmp.
#include "GlobalSettings.h"
#include "Logger.h"
#include "OstrelWrapper.h"

#include <cfgd_testing.h>

#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <sstream>
#include <unistd.h>

using kyt::OstrelWrapper;
using kyt::OstrelWrapperException;

namespace {

// extra follows the fixed options. args must be complete before argv is filled, since argv points
// into its strings.
void initSettings(std::vector<std::string> extra = {})
{
    std::vector<std::string> args = {"kyt-client", "-u", "https://srv", "-r", "ap", "--serial-number", "S",
                                     "--base-mac", "M"};
    args.insert(args.end(), extra.begin(), extra.end());
    std::vector<char*> argv;
    for (auto& a : args)
        argv.push_back(a.data());
    kyt::GlobalSettings::init(static_cast<int>(argv.size()), argv.data());
}

bool contains(const std::string& text, const std::string& line)
{
    // Matches whole lines: the line feed put in front lets the first line match, and "host-name
    // ap2" does not match "host-name ap22". A last line without a line feed is not found.
    return ("\n" + text).find("\n" + line + "\n") != std::string::npos;
}

template <typename F>
std::string fullMessageOf(F f)
{
    // Other exception types pass through and fail the test. The fallback text makes a missing
    // exception show up as a mismatch.
    try {
        f();
    } catch (const OstrelWrapperException& e) {
        return e.getFullMessage();
    }
    return "(no exception)";
}

// The daemon is a member, and gtest builds a new fixture object for each test, so each test starts
// with a daemon of its own. TearDown drops the shared session while that daemon is still alive;
// the next test then connects afresh instead of using a session to a daemon that is gone.
class OstrelWrapperTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        initSettings();
        kyt::Logger::getInstance().setLogMask(15);
    }
    void TearDown() override
    {
        OstrelWrapper::dropInstance();
        kyt::Logger::getInstance().setLogMask(15);
    }
    cfgd_testing::Daemon daemon_;
    // The shared session uses the bare process id as its id; private sessions add a "-" and a
    // suffix.
    const std::string pid_ = std::to_string(::getpid());
};

TEST_F(OstrelWrapperTest, Reads)
{
    daemon_.control("set monitor system info os version 1.2");
    daemon_.control("set config system host-name ap1");
    daemon_.control("set config system domain lan");
    OstrelWrapper* w = OstrelWrapper::getInstance();
    EXPECT_EQ(w->getMonVal("system info os version"), "1.2");
    // The tree returned is rooted at the last word of the path, so the paths given to getSubVal
    // start below "info".
    const auto tree = w->getMonTree("system info");
    EXPECT_EQ(tree->name, "info");
    EXPECT_EQ(OstrelWrapper::getSubVal(*tree, "os version"), "1.2");
    EXPECT_EQ(w->getCfgVal("system host-name"), "ap1");
    EXPECT_EQ(w->optCfgVal("system host-name"), "ap1");
    // The opt variants turn a miss into an empty value where the get variants throw.
    EXPECT_EQ(w->optMonVal("system info os missing"), "");
    EXPECT_EQ(w->optCfgVal("service kyt"), "");
    // The result holds the names of the child nodes, not their values.
    EXPECT_EQ(w->optCfgVals("system"), (std::vector<std::string>{"host-name", "domain"}));
    EXPECT_TRUE(w->optCfgVals("nothing here").empty());

    // getMonVal reads through getMonTree, so its failure carries that method's name.
    const struct {
        std::function<void()> call;
        std::string message;
    } failures[] = {
        {[&] { w->getMonTree("system nothing"); }, "OstrelWrapper::getMonTree(\"system nothing\"): Got NULL"},
        {[&] { w->getMonVal("system nothing"); }, "OstrelWrapper::getMonTree(\"system nothing\"): Got NULL"},
        {[&] { w->getCnfTree("system nothing"); }, "OstrelWrapper::getCnfTree(\"system nothing\"): Got NULL"},
    };
    for (const auto& f : failures)
        EXPECT_EQ(fullMessageOf(f.call), f.message);
    // Reads that miss keep the session.
    EXPECT_EQ(OstrelWrapper::getInstance(), w);
}

TEST_F(OstrelWrapperTest, WritesAndResults)
{
    OstrelWrapper* w = OstrelWrapper::getInstance();
    // The quotes keep "room 1" together as one value. The change stays in the session until the
    // commit puts it into the active configuration, which "dump config" shows.
    w->setPaths({"system host-name ap2", "system location \"room 1\""});
    w->commit(false);
    const std::string active = daemon_.control("dump config");
    EXPECT_TRUE(contains(active, "system host-name ap2")) << active;

    const std::string show = w->getShow(ostrel::CFGD_GET_SHOW_COMMANDS, ostrel::CFGD_GET_SHOW_RUNNING);
    EXPECT_NE(show.find("host-name ap2"), std::string::npos) << show;
    // After the commit the session no longer differs from the active configuration, so the diff is
    // empty.
    EXPECT_TRUE(w->getShow(ostrel::CFGD_GET_SHOW_COMMANDS, ostrel::CFGD_GET_SHOW_DIFF).empty());

    // The absent second path must not stop the first from being deleted.
    w->delPaths(std::vector<std::string>{"system host-name", "system nothing"});
    w->commit(false);
    EXPECT_FALSE(contains(daemon_.control("dump config"), "system host-name ap2"));

    // Nothing to do sends nothing: no set (7), no delete (8).
    const int sets = daemon_.requests(7), deletes = daemon_.requests(8), exists = daemon_.requests(14);
    // An empty list, boost::none and an absent path are three ways of having nothing to do. The
    // first two need no request; the third costs one existence check (14), which finds nothing and
    // so prevents the delete.
    w->setPaths({});
    w->delPaths(boost::none);
    w->delPaths(std::vector<std::string>{"system nothing"});
    EXPECT_EQ(daemon_.requests(7), sets);
    EXPECT_EQ(daemon_.requests(8), deletes);
    EXPECT_EQ(daemon_.requests(14), exists + 1);

    // The last word of the second argument is the value and the words before it extend the path,
    // so "kyt" is read back under "system management platform".
    w->setMonPath("system", "management platform kyt");
    EXPECT_EQ(w->getMonVal("system management platform"), "kyt");
    const int monitorDeletes = daemon_.requests(ostrel::CFGD_OP_DELETE_MONITOR);
    w->delMonitor("system management platform");
    // The counter shows that a request went out, and the read after it that the node is gone.
    EXPECT_EQ(daemon_.requests(ostrel::CFGD_OP_DELETE_MONITOR), monitorDeletes + 1);
    EXPECT_EQ(w->optMonVal("system management platform"), "");

    // The daemon receives a backslash and an n here and turns them into a line feed in the
    // command's output.
    daemon_.control("opcmd system app-detect load-dictionary = line1\\nline2");
    std::string output;
    w->execOpCommand({"system", "app-detect", "load-dictionary"}, output);
    EXPECT_EQ(output, "line1\nline2");
    const int saves = daemon_.requests(ostrel::CFGD_OP_SAVE);
    w->save();
    // save() returns nothing to compare, so the daemon's request count is the evidence.
    EXPECT_EQ(daemon_.requests(ostrel::CFGD_OP_SAVE), saves + 1);
}

TEST_F(OstrelWrapperTest, RefusalsBecomeExceptions)
{
    OstrelWrapper* w = OstrelWrapper::getInstance();
    // "refuse" on a commit, save or set gives "Got failure", while "nosuccess" leaves no verdict
    // in the result and gives "Failed"; both carry details. The monitor calls report in their own
    // words and without details.
    const struct {
        const char* fault;
        std::function<void()> call;
        std::string message;
        bool hasDetails;
    } cases[] = {
        {"refuse", [&] { w->commit(false); }, "OstrelWrapper::commit(): Got failure", true},
        {"refuse", [&] { w->save(); }, "OstrelWrapper::save(): Got failure", true},
        {"refuse", [&] { w->setPaths({"system a b"}); }, "OstrelWrapper::setPaths(): Got failure", true},
        {"nosuccess", [&] { w->commit(true); }, "OstrelWrapper::commit(): Failed", true},
        {"nosuccess", [&] { w->setPaths({"system a b"}); }, "OstrelWrapper::setPaths(): Failed", true},
        {"refuse", [&] { w->setMonPath("system", "x y"); }, "OstrelWrapper::setMonPath(\"system x y\"): Could not set",
         false},
        {"refuse", [&] { w->delMonitor("system x"); }, "OstrelWrapper::delMonitor(\"system x\"): Could not delete",
         false},
    };
    for (const auto& c : cases) {
        // Each row arms its own fault. The assertion makes sure that the daemon accepted it before
        // the call relies on it.
        ASSERT_EQ(daemon_.control(std::string("fault ") + c.fault), "ok\n");
        try {
            c.call();
            ADD_FAILURE() << c.message << ": no exception";
        } catch (const OstrelWrapperException& e) {
            EXPECT_EQ(e.getFullMessage(), c.message);
            EXPECT_EQ(!e.getDetails().empty(), c.hasDetails) << c.message;
            // Just these rows have a failure number from the daemon: "[failure]: 1" becomes code
            // 1.
            if (std::string(e.what()) == "Got failure") {
                EXPECT_EQ(e.getCode(), 1);
                EXPECT_NE(e.getDetails().find("[failure]: 1\n"), std::string::npos) << e.getDetails();
            }
        }
        // A refusal is an answer: the session stays.
        EXPECT_EQ(OstrelWrapper::getInstance(), w);
    }
    // An optional delete of an absent node is still sent, and succeeds.
    const int deletes = daemon_.requests(ostrel::CFGD_OP_DELETE_MONITOR);
    // Unlike delPaths, which checks for existence first, this sends the delete in any case and
    // tolerates the missing node.
    w->optDelMonitor("system nothing at all");
    EXPECT_EQ(daemon_.requests(ostrel::CFGD_OP_DELETE_MONITOR), deletes + 1);
}

TEST_F(OstrelWrapperTest, LogsRequests)
{
    kyt::Logger::getInstance().setLogVerbosity(7);
    // Opened before the capture starts, so nothing logged while connecting can get into the
    // expected text.
    OstrelWrapper* w = OstrelWrapper::getInstance();
    ::testing::internal::CaptureStderr();
    w->commit(false);
    (void)w->optMonVal("system x");
    // gtest allows one stderr capture at a time, so this one has to be fetched before the next
    // begins.
    const std::string log = ::testing::internal::GetCapturedStderr();
    // The number in angle brackets is the message's level. The optional read is logged under
    // getMonTree, which does its work.
    EXPECT_EQ(log, "<5>OstrelWrapper::commit()\n<7>Leaving: OstrelWrapper::commit()\n"
                   "<7>OstrelWrapper::getMonTree(\"system x\")\n");

    // At verbosity 5 the level 7 "Leaving" line disappears and the level 5 entry stays.
    kyt::Logger::getInstance().setLogVerbosity(5);
    ::testing::internal::CaptureStderr();
    w->save();
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "<5>OstrelWrapper::save()\n");
}

TEST_F(OstrelWrapperTest, CommitCounter)
{
    // Level 6 is needed to see the message for a missing value; a bad value is logged at level 3.
    kyt::Logger::getInstance().setLogVerbosity(6);
    // Parsing follows stoi: "12abc" gives its leading 12, "abc" has no digits, and 99999999999
    // does not fit an int. The last two are logged and count as 0. The row without a value has to
    // come first, because later rows set the node and none removes it.
    const struct {
        const char* value;
        int expected;
        std::string log;
    } cases[] = {
        {nullptr, 0, "<6>getCommitCounter(): Could not fetch value\n"},
        {"17", 17, ""},
        {"12abc", 12, ""},
        {"abc", 0, "<3>getCommitCounter(): Bad value \"abc\": stoi\n"},
        {"99999999999", 0, "<3>getCommitCounter(): Bad value \"99999999999\": stoi\n"},
    };
    for (const auto& c : cases) {
        if (c.value)
            daemon_.control(std::string("set monitor system config-management commit-counter ") + c.value);
        ::testing::internal::CaptureStderr();
        // In the first row this also opens the session, so the expected log shows that connecting
        // writes nothing at this verbosity.
        EXPECT_EQ(OstrelWrapper::getInstance()->getCommitCounter(), c.expected);
        EXPECT_EQ(::testing::internal::GetCapturedStderr(), c.log);
    }
}

TEST_F(OstrelWrapperTest, LostConnectionDropsSharedInstance)
{
    daemon_.control("set monitor system info os version 1.2");
    // Opens a working session first, so the faults below hit an established connection.
    OstrelWrapper::getInstance()->getMonVal("system info os version");
    const std::string sessionsBefore = daemon_.control("journal");
    // An answer that cannot be understood is treated like a closed connection: both end the
    // session, whereas a refusal keeps it.
    for (const char* fault : {"close", "garbage"}) {
        ASSERT_EQ(daemon_.control(std::string("fault ") + fault), "ok\n");
        try {
            // The instance is fetched again for each use, since a pointer kept across a lost
            // connection would refer to a dropped object.
            OstrelWrapper::getInstance()->getMonTree("system info");
            ADD_FAILURE() << fault << ": no exception";
        } catch (const OstrelWrapperException& e) {
            EXPECT_EQ(e.getFunction(), "OstrelWrapper::getMonTree(\"system info\")");
            // No result came back from the daemon, so there is neither a failure number nor a
            // detail text.
            EXPECT_EQ(e.getCode(), 0);
            EXPECT_TRUE(e.getDetails().empty());
        }
        // The next use opens a new session that works.
        EXPECT_EQ(OstrelWrapper::getInstance()->getMonVal("system info os version"), "1.2") << fault;
    }
    // optMonVal swallows the failure and still drops the broken session.
    daemon_.control("fault close");
    // The first read uses up the fault and comes back empty; the second gets its value through a
    // new session.
    EXPECT_EQ(OstrelWrapper::getInstance()->optMonVal("system info os version"), "");
    EXPECT_EQ(OstrelWrapper::getInstance()->optMonVal("system info os version"), "1.2");
    daemon_.control("fault close");
    EXPECT_TRUE(OstrelWrapper::getInstance()->optCfgVals("system").empty());
    EXPECT_EQ(OstrelWrapper::getInstance()->optMonVal("system info os version"), "1.2");

    // A private wrapper is never dropped: it keeps failing, the shared one
    // is untouched.
    OstrelWrapper* shared = OstrelWrapper::getInstance();
    // The test owns this object, so the handling of a lost connection cannot replace it as it does
    // the shared one.
    OstrelWrapper own(OstrelWrapper::Session::Private);
    daemon_.control("fault close");
    // One fault, two throws: the second call meets a healthy daemon and still fails, because a
    // private wrapper does not reconnect.
    EXPECT_THROW(own.getMonTree("system info"), OstrelWrapperException);
    EXPECT_THROW(own.getMonTree("system info"), OstrelWrapperException);
    EXPECT_EQ(OstrelWrapper::getInstance(), shared);
}

TEST_F(OstrelWrapperTest, PrivateSessionsStayApart)
{
    daemon_.control("set config system host-name ap1");
    OstrelWrapper* shared = OstrelWrapper::getInstance();
    // This read opens the shared session, so it exists before the private ones and appears in the
    // journal.
    EXPECT_EQ(shared->optCfgVal("system host-name"), "ap1");
    {
        OstrelWrapper load(OstrelWrapper::Session::Private);
        load.setPaths({"system host-name private"});
        // Each session sees just its own uncommitted changes. sync is opened after load made its
        // change and still starts out unchanged.
        EXPECT_TRUE(load.sessionChanged());
        EXPECT_FALSE(shared->sessionChanged());
        OstrelWrapper sync(OstrelWrapper::Session::Private);
        EXPECT_FALSE(sync.sessionChanged());

        // The private sessions carry ids of their own.
        std::istringstream journal(daemon_.control("journal"));
        // The journal repeats a session id for each request; the set reduces that to one entry per
        // session.
        std::set<std::string> sids;
        std::string sid;
        int kind;
        while (journal >> sid >> kind)
            sids.insert(sid);
        EXPECT_TRUE(sids.count(pid_));
        std::string privateSid;
        // load and sync both match the id prefix, so the working configuration decides which id
        // belongs to load.
        for (const auto& s : sids)
            if (s.rfind(pid_ + "-", 0) == 0 && contains(daemon_.control("dump working " + s), "system host-name private"))
                privateSid = s;
        EXPECT_FALSE(privateSid.empty());
        EXPECT_FALSE(contains(daemon_.control("dump working " + pid_), "system host-name private"));
        // Committing is what carries the change over to the others: the shared session, opened
        // long before, then reads "private".
        load.commit(false);
    }
    EXPECT_EQ(shared->optCfgVal("system host-name"), "private");
}

TEST(OstrelWrapperTcpTest, RemoteDaemonAddress)
{
    // Port 0 lets the system pick a free port, which is read back for the addresses below.
    cfgd_testing::Daemon daemon({"--tcp", "0"});
    daemon.control("set monitor system info os version 2.0");
    const std::string port = std::to_string(daemon.tcpPort());
    // The port must be a number and nothing else: "abc" fails in stoul, a trailing "x" is rejected
    // although the digits parse, and 70000 is above the highest port, 65535.
    const struct {
        std::string address;
        std::string error;
    } cases[] = {
        {"127.0.0.1:" + port, ""},
        {"localhost:" + port, ""},
        {"127.0.0.1:abc", "OstrelWrapper::OstrelWrapper(): stoul"},
        {"127.0.0.1:" + port + "x", "OstrelWrapper::OstrelWrapper(): invalid port '" + port + "x'"},
        {"127.0.0.1:70000", "OstrelWrapper::OstrelWrapper(): invalid port '70000'"},
    };
    for (const auto& c : cases) {
        initSettings({"--remote-tcp-cfgd", c.address});
        if (c.error.empty()) {
            // A wrapper of its own for each row makes a new connection with the address just set;
            // a shared instance would keep the first one.
            OstrelWrapper w;
            EXPECT_EQ(w.getMonVal("system info os version"), "2.0") << c.address;
        } else {
            EXPECT_EQ(fullMessageOf([] { OstrelWrapper w; }), c.error);
        }
    }
}

TEST(OstrelWrapperNoDaemonTest, ConnectFailure)
{
    // Settings are global to the process, so they are rebuilt here without a remote address from
    // an earlier test.
    initSettings();
    const std::string message = fullMessageOf([] { OstrelWrapper::getInstance(); });
    // rfind from position 0 tests for a prefix. The rest of the message is the connection error
    // and is not pinned down.
    EXPECT_EQ(message.rfind("OstrelWrapper::OstrelWrapper(): ", 0), 0u) << message;
}

} // namespace
