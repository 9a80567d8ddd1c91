// The class interface end to end against the stand-in daemon: every request
// family, both transports, session ids and the daemon's misbehaviour.
// Runs ISOLATED: the daemon lives on the fixed socket path.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <thread>
#include <dirent.h>
#include <fcntl.h>
#include <pthread.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <boost/archive/archive_exception.hpp>
#include <boost/archive/binary_iarchive.hpp>
#include <boost/archive/binary_oarchive.hpp>
#include <boost/archive/text_iarchive.hpp>
#include <boost/archive/text_oarchive.hpp>
#include <boost/asio/error.hpp>
#include <boost/serialization/map.hpp>
#include <boost/serialization/string.hpp>
#include <boost/serialization/vector.hpp>
#include <boost/system/system_error.hpp>

#include "cfgd_testing.h"
#include "ostrel.h"

using ostrel::Ostrel;
using ostrel::TreeNode;
using Map = Ostrel::ResultMap;

namespace {

class Session : public ::testing::Test {
protected:
    void SetUp() override { unsetenv("TOLMAR_TEMP_CONFIG_DIR"); }

    std::unique_ptr<cfgd_testing::Daemon> daemon_ = std::make_unique<cfgd_testing::Daemon>();
};

bool setOne(Ostrel& o, const std::string& path)
{
    Map out;
    return o.setPaths(Ostrel::Paths{{path}}, out);
}

bool commit(Ostrel& o)
{
    Map out;
    return o.commit(out, false);
}

// The running configuration's "system name", set by a session of its own.
void commitName(const std::string& name)
{
    Ostrel o;
    ASSERT_TRUE(setOne(o, "system name " + name));
    ASSERT_TRUE(commit(o));
}

std::string value(TreeNode* node)
{
    std::unique_ptr<TreeNode> owned(node);
    if (!node || node->children.empty())
        return "<none>";
    return node->children[0]->name;
}

} // namespace

TEST_F(Session, WriteCommitReadBack)
{
    Ostrel o;
    Map out;
    ASSERT_TRUE(o.setPaths(Ostrel::Paths{{"interfaces wlan wlan0 ssid home"},
                                         {"interfaces wlan wlan0 channel 6"}},
                           out));
    EXPECT_EQ(out["success"], "1");
    EXPECT_TRUE(o.existsW("interfaces wlan wlan0 ssid"));
    EXPECT_FALSE(o.exists("interfaces wlan wlan0 ssid")) << "not committed yet";
    EXPECT_TRUE(o.sessionChanged());
    EXPECT_EQ(value(o.getWorking("interfaces wlan wlan0 channel")), "6");
    EXPECT_EQ(o.getConfiguration("interfaces wlan wlan0"), nullptr);
    std::string diff;
    o.getShow(Ostrel::Path{}, diff, ostrel::CFGD_GET_SHOW_COMMANDS, ostrel::CFGD_GET_SHOW_DIFF);
    EXPECT_NE(diff.find("home"), std::string::npos) << diff;

    ASSERT_TRUE(commit(o));
    EXPECT_FALSE(o.sessionChanged());
    EXPECT_TRUE(o.exists(Ostrel::Path{"interfaces wlan wlan0 ssid"}));
    o.getShow(Ostrel::Path{}, diff, ostrel::CFGD_GET_SHOW_COMMANDS, ostrel::CFGD_GET_SHOW_DIFF);
    EXPECT_EQ(diff, "");

    std::unique_ptr<TreeNode> wlan0(o.getConfiguration("interfaces wlan wlan0"));
    ASSERT_TRUE(wlan0);
    EXPECT_EQ(wlan0->name, "wlan0");
    EXPECT_EQ(wlan0->parent, nullptr);
    EXPECT_EQ(wlan0->getPath("ssid")->children.at(0)->name, "home");
    EXPECT_EQ(o.getValue("interfaces wlan wlan0 ssid"), "home");

    std::vector<std::string> children;
    EXPECT_TRUE(o.getChildren(Ostrel::Path{"interfaces wlan wlan0"}, children));
    EXPECT_EQ(children, (std::vector<std::string>{"ssid", "channel"}));

    std::unique_ptr<TreeNode> whole(o.getConfiguration(""));
    ASSERT_TRUE(whole);
    EXPECT_NE(whole->getPath("interfaces wlan wlan0 ssid home"), nullptr);

    // A second session sees the committed value.
    Ostrel other("second");
    EXPECT_EQ(other.getSid(), "second") << "a literal is a session id";
    EXPECT_EQ(value(other.getConfiguration("interfaces wlan wlan0 ssid")), "home");
}

TEST_F(Session, DeleteDiscardAndQuotedWords)
{
    Ostrel o;
    ASSERT_TRUE(setOne(o, "system description " + ostrel::quoteWord("my \"best\" AP")));
    ASSERT_TRUE(setOne(o, "system location lab"));
    ASSERT_TRUE(commit(o));
    EXPECT_EQ(value(o.getConfiguration("system description")), "my \"best\" AP");

    ASSERT_TRUE(o.deletePaths("system location"));
    EXPECT_FALSE(o.existsW("system location"));
    EXPECT_TRUE(o.pathDeleted("system location"));
    Map out;
    EXPECT_TRUE(o.discard(out));
    EXPECT_TRUE(o.existsW("system location")) << "discard returns to the active tree";
    EXPECT_FALSE(o.sessionChanged());
}

TEST_F(Session, MonitoringTree)
{
    Ostrel o;
    TreeNode tree("controllers");
    tree.setPath("wlan radios wifi0 channel")->addChild("36");
    tree.setPath("wlan radios wifi0 txpower")->addChild("20");
    ASSERT_TRUE(o.setMonitor(tree));

    TreeNode refresh("controllers");
    refresh.setPath("wlan radios wifi0 channel")->addChild("40");
    ASSERT_TRUE(o.setMonitor(refresh));

    std::unique_ptr<TreeNode> wifi0(o.getMonitoring("controllers wlan radios wifi0"));
    ASSERT_TRUE(wifi0);
    EXPECT_EQ(wifi0->getPath("channel")->children.size(), 1u);
    EXPECT_EQ(wifi0->getPath("channel")->children[0]->name, "40");
    EXPECT_EQ(wifi0->getPath("txpower")->children[0]->name, "20");

    // The same answer read flat.
    ostrel::FlatTree flat;
    ASSERT_TRUE(o.getMonitoring({"controllers", "wlan", "radios", "wifi0"}, flat));
    EXPECT_EQ(flat.name(flat.root()), "wifi0");
    EXPECT_EQ(flat.value(flat.find(flat.root(), "channel")), "40");
    EXPECT_EQ(flat.value(flat.find(flat.root(), "txpower")), "20");
    EXPECT_FALSE(o.getMonitoring({"controllers", "wlan", "radios", "wifi9"}, flat));
    EXPECT_TRUE(flat.empty());
    // A name larger than the part of an answer held at a time.
    TreeNode large("controllers");
    large.setPath("wlan radios wifi0 note")->addChild(std::string(300000, 'v'));
    ASSERT_TRUE(o.setMonitor(large));
    ASSERT_TRUE(o.getMonitoring({"controllers wlan radios wifi0"}, flat));
    EXPECT_EQ(flat.value(flat.find(flat.root(), "note")), std::string(300000, 'v'));
    EXPECT_EQ(flat.value(flat.find(flat.root(), "channel")), "40");

    EXPECT_TRUE(o.deleteMonitor("controllers wlan radios wifi0 txpower"));
    EXPECT_EQ(value(o.getMonitoring("controllers wlan radios wifi0 txpower")), "<none>");

    const std::string before = value(o.getMonitoring("system config-management commit-counter"));
    ASSERT_TRUE(setOne(o, "system name ap1"));
    ASSERT_TRUE(commit(o));
    const std::string after = value(o.getMonitoring("system config-management commit-counter"));
    EXPECT_EQ(std::stoul(after), (before == "<none>" ? 0 : std::stoul(before)) + 1);
}

TEST_F(Session, Locks)
{
    Ostrel a(std::string("a"));
    Ostrel b(std::string("b"));
    EXPECT_TRUE(a.getConfigLock(true));
    EXPECT_TRUE(a.getConfigLock(true)) << "held by the same session";
    EXPECT_FALSE(b.getConfigLock(true));
    EXPECT_TRUE(a.releaseConfigLock());
    bool granted = false;
    EXPECT_TRUE(b.getConfigLock(true, granted));
    EXPECT_TRUE(granted);

    EXPECT_TRUE(b.getMonitorLock(true));
    EXPECT_FALSE(a.getMonitorLock(true));
    EXPECT_TRUE(b.releaseMonitorLock());
    EXPECT_TRUE(a.getMonitorLock(true));
}

TEST_F(Session, TrapsAndCommands)
{
    Ostrel o;
    EXPECT_TRUE(o.sendTrap("TRAP_WLAN_UPDATE", "interface ath0 chg"));
    EXPECT_TRUE(o.sendTrap("TRAP_BARE", ""));
    EXPECT_EQ(daemon_->control("traps"), "TRAP_WLAN_UPDATE,interface ath0 chg\nTRAP_BARE\n");
    EXPECT_TRUE(o.registerTrap("TRAP_X", "/bin/echo a:b:c", false));
    EXPECT_TRUE(o.unregisterTrap("TRAP_X", "/bin/echo a:b:c", true));

    daemon_->control("opcmd show version = zemo 1.0");
    EXPECT_EQ(o.execOpCommand("show version"), "zemo 1.0");
}

TEST_F(Session, SessionIdFromEnvironment)
{
    {
        Ostrel o;
        EXPECT_EQ(o.getSid(), std::to_string(getpid()));
    }
    setenv("TOLMAR_TEMP_CONFIG_DIR", "/tmp/cfg/new_config_77", 1);
    {
        Ostrel o;
        EXPECT_EQ(o.getSid(), "77");
        o.exists("x");
    }
    setenv("TOLMAR_TEMP_CONFIG_DIR", "/tmp/short", 1);
    {
        Ostrel o;
        EXPECT_EQ(o.getSid(), std::to_string(getpid())) << "no session named: a new one";
    }
    EXPECT_NE(daemon_->control("journal").find("77 14\n"), std::string::npos);
    unsetenv("TOLMAR_TEMP_CONFIG_DIR");
}

TEST_F(Session, TcpTransport)
{
    daemon_.reset();
    daemon_ = std::make_unique<cfgd_testing::Daemon>(std::vector<std::string>{"--tcp", "0"});
    const unsigned port = daemon_->tcpPort();
    ASSERT_NE(port, 0u);
    Ostrel o("127.0.0.1", port);
    ASSERT_TRUE(setOne(o, "system name tcp-ap"));
    ASSERT_TRUE(commit(o));
    Ostrel named("tcp-session", "localhost", port);
    EXPECT_EQ(named.getValue("system name"), "tcp-ap");
    std::unique_ptr<TreeNode> tree(named.getConfiguration("system"));
    ASSERT_TRUE(tree);
    EXPECT_EQ(tree->getPath("name")->children[0]->name, "tcp-ap");
    ostrel::FlatTree flat; // from a text archive
    ASSERT_TRUE(named.getConfiguration({"system"}, flat));
    EXPECT_EQ(flat.value(flat.find(flat.root(), "name")), "tcp-ap");
}

TEST_F(Session, SocketsAreCloseOnExec)
{
    daemon_.reset();
    daemon_ = std::make_unique<cfgd_testing::Daemon>(std::vector<std::string>{"--tcp", "0"});
    Ostrel unixSession;
    Ostrel tcpSession("127.0.0.1", daemon_->tcpPort());
    int sockets = 0;
    DIR* dir = opendir("/proc/self/fd");
    ASSERT_NE(dir, nullptr);
    while (dirent* entry = readdir(dir)) {
        char target[64] = "";
        const std::string link = std::string("/proc/self/fd/") + entry->d_name;
        if (readlink(link.c_str(), target, sizeof target - 1) > 0 &&
            std::string(target).rfind("socket:", 0) == 0) {
            ++sockets;
            EXPECT_TRUE(fcntl(std::atoi(entry->d_name), F_GETFD) & FD_CLOEXEC) << entry->d_name;
        }
    }
    closedir(dir);
    EXPECT_GE(sockets, 2);
}

TEST_F(Session, ConnectFailures)
{
    daemon_.reset();
    EXPECT_THROW(Ostrel(std::string("x")), boost::system::system_error);
    EXPECT_THROW(Ostrel("127.0.0.1", 1), boost::system::system_error);
    Ostrel unconnected(reinterpret_cast<const void*>(this));
    EXPECT_THROW(unconnected.exists("x"), boost::system::system_error);
}

TEST_F(Session, RefusalsAndMissingSuccess)
{
    Ostrel o;
    daemon_->control("fault refuse");
    Map out;
    EXPECT_FALSE(o.setPaths(Ostrel::Paths{{"system name x"}}, out));
    EXPECT_EQ(out["failure"], "1");
    EXPECT_FALSE(out["message"].empty());

    daemon_->control("fault nosuccess");
    Map bare;
    EXPECT_FALSE(o.setPaths(Ostrel::Paths{{"system name x"}}, bare));
    ASSERT_EQ(bare.count("success"), 1u) << "the check leaves the key behind";
    EXPECT_EQ(bare["success"], "");
    EXPECT_TRUE(setOne(o, "system name y")) << "the session stays usable";
}

TEST_F(Session, SlowAndSplitAnswersAreAssembled)
{
    Ostrel o;
    ASSERT_TRUE(setOne(o, "system name split"));
    ASSERT_TRUE(commit(o));
    // Many small writes; one held back; the length line alone, then the
    // payload (a flat read then starts with nothing to read).
    for (const char* fault : {"fault split", "fault delay 200", "fault lineapart"}) {
        ASSERT_EQ(daemon_->control(fault), "ok\n");
        std::unique_ptr<TreeNode> tree(o.getWorking("system"));
        ASSERT_TRUE(tree) << fault;
        EXPECT_EQ(tree->getPath("name")->children[0]->name, "split");
        ASSERT_EQ(daemon_->control(fault), "ok\n");
        // Read as it arrives: a read that failed part way would be asked
        // again and read whole, so only the count of requests shows it.
        const int asked = daemon_->requests(ostrel::CFGD_OP_GET_CONFIG);
        ostrel::FlatTree flat;
        ASSERT_TRUE(o.getConfiguration({"system"}, flat)) << fault;
        EXPECT_EQ(flat.value(flat.find(flat.root(), "name")), "split") << fault;
        EXPECT_EQ(daemon_->requests(ostrel::CFGD_OP_GET_CONFIG), asked + 1) << fault << ": asked again";
    }
}

TEST_F(Session, AnswerLengthLimit)
{
    {
        Ostrel o;
        daemon_->control("fault oversize 20971520");
        EXPECT_FALSE(o.exists("system")) << "an answer of exactly the limit is read";
        EXPECT_TRUE(setOne(o, "system name after"));
    }
    Ostrel o;
    daemon_->control("fault oversize 20971521");
    try {
        o.exists("system");
        ADD_FAILURE() << "oversize answer accepted";
    } catch (const boost::system::system_error& e) {
        EXPECT_EQ(e.code().value(), EMSGSIZE);
        EXPECT_NE(std::string(e.what()).find("Response too big"), std::string::npos);
    }
}

namespace {

// How a failed request surfaced: the kinds are disjoint, so a fault that
// raises the wrong one (an allocation failure from a forged length, a
// connection error where the answer was malformed) is told apart.
enum class Raised { Nothing, Protocol, Archive, System, Other };

const char* name(Raised r)
{
    switch (r) {
    case Raised::Nothing: return "nothing";
    case Raised::Protocol: return "ostrel::ProtocolError";
    case Raised::Archive: return "boost::archive::archive_exception";
    case Raised::System: return "boost::system::system_error";
    case Raised::Other: break;
    }
    return "another exception";
}

// The system error's code goes to *code.
template <typename F> Raised raisedBy(F&& request, boost::system::error_code* code)
{
    try {
        request();
    } catch (const ostrel::ProtocolError&) {
        return Raised::Protocol;
    } catch (const boost::archive::archive_exception&) {
        return Raised::Archive;
    } catch (const boost::system::system_error& e) {
        *code = e.code();
        return Raised::System;
    } catch (...) {
        return Raised::Other;
    }
    return Raised::Nothing;
}

// Whether a session whose answer was given up is closed: its next request
// raises "not connected" before it goes out. Any other failure would do
// for a session still connected, which would read the answer left over as
// the next one's.
::testing::AssertionResult closed(Ostrel& o)
{
    boost::system::error_code code;
    const Raised raised = raisedBy([&] { o.exists("system"); }, &code);
    if (raised == Raised::System && code == boost::asio::error::not_connected)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "the next request raised " << name(raised) << " (" << code.message()
                                         << ")";
}

} // namespace

// Each fault spoils the answer of one request; the error must be the one
// for that fault, and the next session must work.
TEST_F(Session, MalformedAnswersRaiseByKind)
{
    using boost::system::error_code;
    const error_code none, tooBig(EMSGSIZE, boost::system::system_category());
    const struct {
        const char* fault;
        Raised expected;
        error_code code; // of a system error
    } cases[] = {
        // A length line that is no number is refused before anything is read.
        {"fault badlength", Raised::Protocol, none},
        {"fault badlength negative", Raised::Protocol, none},
        {"fault badlength empty", Raised::Protocol, none},
        {"fault badlength trailing", Raised::Protocol, none},
        // Numbers beyond the answer limit (also those that would wrap when
        // narrowed) are drained and refused as too big.
        {"fault badlength huge", Raised::System, tooBig},
        {"fault badlength wrap", Raised::System, tooBig},
        // A length line longer than any number the daemon can send.
        {"fault badlength long", Raised::System, boost::asio::error::not_found},
        // The daemon goes away mid-answer: a transport error.
        {"fault close", Raised::System, boost::asio::error::eof},
        // Bytes that are no archive at all.
        {"fault garbage", Raised::Archive, none},
        // Hostile trees.
        {"fault tree-cycle", Raised::Protocol, none},
        {"fault tree-shared", Raised::Protocol, none},
        {"fault tree-null", Raised::Protocol, none},
        {"fault tree-deep 1025", Raised::Protocol, none},
        {"fault tree-deep 1100", Raised::Protocol, none},
    };
    for (const auto& c : cases) {
        for (int form = 0; form < 4; ++form) {
            const bool monitoring = form & 1, flat = form & 2;
            Ostrel o;
            ASSERT_EQ(daemon_->control(c.fault), "ok\n") << c.fault;
            error_code code;
            const Raised got = raisedBy(
                [&] {
                    if (flat) {
                        ostrel::FlatTree tree;
                        monitoring ? o.getMonitoring({"system"}, tree) : o.getConfiguration({"system"}, tree);
                        return;
                    }
                    std::unique_ptr<TreeNode> tree(monitoring ? o.getMonitoring("system")
                                                              : o.getConfiguration("system"));
                },
                &code);
            const std::string what = std::string(c.fault) + (monitoring ? " (monitoring" : " (configuration") +
                                     (flat ? ", flat)" : ")");
            // A flat read asks again for an answer it meets spoiled part way
            // (the daemon spoils one); below, two spoiled answers.
            const bool asksAgain = flat && std::string(c.fault).rfind("fault tree-", 0) == 0;
            const Raised expected = asksAgain ? Raised::Nothing : c.expected;
            EXPECT_EQ(got, expected) << what << ": raised " << name(got) << ", expected " << name(expected);
            EXPECT_EQ(code, c.code) << what << ": " << code.message();
        }
    }
    // A flat read that meets a spoiled tree part way asks once more and
    // reads that answer whole: one spoiled answer costs nothing, a second
    // one is refused as above.
    for (const char* fault : {"fault tree-cycle", "fault tree-shared", "fault tree-null"}) {
        Ostrel o;
        ASSERT_TRUE(setOne(o, "system name again"));
        ASSERT_TRUE(commit(o));
        ostrel::FlatTree tree;
        ASSERT_EQ(daemon_->control(fault), "ok\n");
        ASSERT_TRUE(o.getConfiguration({"system"}, tree)) << fault;
        EXPECT_EQ(tree.value(tree.find(tree.root(), "name")), "again") << fault;
        ASSERT_EQ(daemon_->control(std::string(fault) + " 2"), "ok\n");
        EXPECT_THROW(o.getConfiguration({"system"}, tree), ostrel::ProtocolError) << fault;
        EXPECT_EQ(tree.value(tree.find(tree.root(), "name")), "again") << fault << ": what it held stays";
    }
    // The sieve is told that the spoiled answer's nodes no longer count:
    // what it keeps at the end is the second answer's.
    {
        Ostrel o;
        ASSERT_TRUE(setOne(o, "system name again"));
        ASSERT_TRUE(commit(o));
        std::vector<std::string> kept;
        int restarts = 0;
        const ostrel::FlatTreeSieve sieve{2,
                                          [&](const ostrel::FlatTree& t, ostrel::FlatTree::Node n) {
                                              kept.emplace_back(t.name(n));
                                              return true;
                                          },
                                          [&] {
                                              ++restarts;
                                              kept.clear();
                                          }};
        ostrel::FlatTree tree;
        ASSERT_EQ(daemon_->control("fault tree-shared"), "ok\n");
        ASSERT_TRUE(o.getConfiguration({"system"}, tree, &sieve));
        EXPECT_EQ(restarts, 1);
        EXPECT_EQ(kept, std::vector<std::string>{"name"});
        EXPECT_EQ(tree.value(tree.find(tree.root(), "name")), "again");
    }
    Ostrel o;
    EXPECT_TRUE(setOne(o, "system name fine"));
    daemon_->control("fault tree-deep 1000");
    std::unique_ptr<TreeNode> deep(o.getMonitoring(""));
    EXPECT_TRUE(deep) << "1000 levels are within the limit";
}

TEST_F(Session, TeardownIsBoundedAndDestructorSilent)
{
    auto silent = std::make_unique<Ostrel>(std::string("silent"));
    daemon_->control("fault hang"); // the teardown request is never answered
    const auto start = std::chrono::steady_clock::now();
    EXPECT_NO_THROW(silent.reset());
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));

    auto o = std::make_unique<Ostrel>();
    EXPECT_TRUE(o->teardown());
    daemon_.reset();
    EXPECT_NO_THROW(o.reset()) << "daemon gone";
}

namespace {

// Counts SIGUSR1; installed without SA_RESTART, as a program's control
// signal handlers are.
std::atomic<int> usr1Count{0};
void onUsr1(int)
{
    ++usr1Count;
}

void onAlarm(int)
{
}

std::chrono::nanoseconds threadProcessorTime()
{
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return std::chrono::seconds(t.tv_sec) + std::chrono::nanoseconds(t.tv_nsec);
}

// What a request that stops half way through its answer raised.
boost::system::error_code stalledRead(Ostrel& o)
{
    try {
        ostrel::FlatTree tree;
        o.getConfiguration({"system"}, tree);
    } catch (const boost::system::system_error& e) {
        return e.code();
    }
    return {};
}

} // namespace

// An answer that stops part way: given up after the idle limit (which counts
// from the last byte, so a slow but flowing answer is whole), or at once
// when a signal the session lets through makes stop say so. Either way the
// session is closed without a teardown.
TEST_F(Session, StalledAnswersAreGivenUp)
{
    using std::chrono::milliseconds;
    ASSERT_NO_FATAL_FAILURE(commitName("slow"));
    const struct {
        const char* fault;
        milliseconds idle;
        int code; // 0: read whole
    } cases[] = {
        {"fault stall", milliseconds(300), ETIMEDOUT},
        {"fault delay 600", milliseconds(300), ETIMEDOUT},
        {"fault delay 100", milliseconds(2000), 0},
        {"fault split", milliseconds(2000), 0},
        {"fault lineapart", milliseconds(2000), 0},
    };
    for (const auto& c : cases) {
        auto o = std::make_unique<Ostrel>();
        Ostrel::WaitRules rules;
        rules.idle = c.idle;
        // Only so a limit that is not put back fails instead of hanging.
        const auto bound = std::chrono::steady_clock::now() + milliseconds(20000);
        rules.until = [bound] { return bound; };
        o->setWaitRules(rules);
        // Lifted for a long operation and put back, as a caller does with
        // what the lifting returned.
        const milliseconds before = o->setIdleLimit(milliseconds(0));
        EXPECT_EQ(before, c.idle) << c.fault;
        EXPECT_EQ(o->setIdleLimit(before), milliseconds(0)) << c.fault;
        ASSERT_EQ(daemon_->control(c.fault), "ok\n");
        const int teardowns = daemon_->requests(ostrel::CFGD_OP_TEARDOWN);
        EXPECT_EQ(stalledRead(*o).value(), c.code) << c.fault;
        if (c.code == 0)
            continue;
        EXPECT_TRUE(closed(*o)) << c.fault;
        o.reset();
        EXPECT_EQ(daemon_->requests(ostrel::CFGD_OP_TEARDOWN), teardowns) << c.fault << ": a teardown was tried";
    }

    // The signal is blocked outside the waits and comes through the mask of
    // the rules: the first one's stop says go on, the second's says stop.
    struct sigaction action {}, before {};
    action.sa_handler = onUsr1;
    ASSERT_EQ(sigaction(SIGUSR1, &action, &before), 0);
    sigset_t usr1, open;
    sigemptyset(&usr1);
    sigaddset(&usr1, SIGUSR1);
    ASSERT_EQ(pthread_sigmask(SIG_BLOCK, &usr1, &open), 0);
    usr1Count = 0;
    {
        Ostrel o;
        Ostrel::WaitRules rules;
        rules.signalMask = &open;
        rules.stop = [] { return usr1Count >= 2; };
        rules.idle = milliseconds(20000); // only so a broken mask fails instead of hanging
        o.setWaitRules(rules);
        ASSERT_EQ(daemon_->control("fault stall"), "ok\n");
        const int asked = daemon_->requests(ostrel::CFGD_OP_GET_CONFIG);
        const pthread_t reader = pthread_self();
        // Bounded by the reader's end: with the signal never let through
        // the read ends at its idle limit and this thread must end too.
        std::atomic<bool> readerDone{false};
        std::thread signaller([&] {
            while (daemon_->requests(ostrel::CFGD_OP_GET_CONFIG) == asked)
                std::this_thread::sleep_for(milliseconds(10));
            pthread_kill(reader, SIGUSR1);
            while (usr1Count < 1 && !readerDone)
                std::this_thread::sleep_for(milliseconds(10));
            if (!readerDone)
                pthread_kill(reader, SIGUSR1);
        });
        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(stalledRead(o).value(), ECANCELED);
        readerDone = true;
        signaller.join();
        EXPECT_EQ(usr1Count, 2);
        EXPECT_LT(std::chrono::steady_clock::now() - start, milliseconds(20000));
        EXPECT_TRUE(closed(o));
    }
    ASSERT_EQ(pthread_sigmask(SIG_SETMASK, &open, nullptr), 0);
    ASSERT_EQ(sigaction(SIGUSR1, &before, nullptr), 0);
}

// The time the rules give: a wait that begins after it ends at once, also
// on a healthy daemon; one that begins before it ends there. Either way the
// connection is closed, as for a stalled answer, so the answer given up is
// never read as another's.
TEST_F(Session, WaitsEndAtTheRulesTime)
{
    using std::chrono::milliseconds;
    using Clock = std::chrono::steady_clock;
    ASSERT_NO_FATAL_FAILURE(commitName("late"));
    const struct {
        const char* fault; // nullptr: none
        milliseconds from; // the time, from now
        int code;
    } cases[] = {
        {nullptr, milliseconds(-1), ECANCELED},
        {"fault stall", milliseconds(300), ECANCELED},
        {nullptr, milliseconds(60000), 0},
    };
    for (const auto& c : cases) {
        Ostrel o;
        if (c.fault) {
            ASSERT_EQ(daemon_->control(c.fault), "ok\n");
        }
        Ostrel::WaitRules rules;
        const Clock::time_point end = Clock::now() + c.from;
        rules.until = [end] { return end; };
        rules.idle = milliseconds(20000); // only so a broken rule fails instead of hanging
        o.setWaitRules(rules);
        const std::string what = std::string(c.fault ? c.fault : "healthy") + " " + std::to_string(c.from.count());
        EXPECT_EQ(stalledRead(o).value(), c.code) << what;
        if (c.code == 0)
            continue;
        EXPECT_TRUE(closed(o)) << what;
        // The daemon still serves: a fresh connection reads its own answer.
        Ostrel next;
        EXPECT_EQ(value(next.getConfiguration("system name")), "late") << what;
    }
}

// An answer trickled under the idle limit: the whole-answer limit, counted
// from the request, ends it; without that limit, or for a read without the
// idle limit, it is read whole. The next session reads as usual.
TEST_F(Session, TrickledAnswersAreBoundedWhole)
{
    using std::chrono::milliseconds;
    ASSERT_NO_FATAL_FAILURE(commitName("trickled-answer-of-some-length"));
    const struct {
        milliseconds idle, whole;
        int code;
    } cases[] = {
        {milliseconds(2000), milliseconds(100), ETIMEDOUT},
        {milliseconds(2000), milliseconds(0), 0},
        {milliseconds(0), milliseconds(100), 0},
    };
    for (const auto& c : cases) {
        Ostrel o;
        Ostrel::WaitRules rules;
        rules.idle = c.idle;
        rules.whole = c.whole;
        o.setWaitRules(rules);
        // 2 ms a byte: the answer (some 200 bytes) takes far longer than
        // the whole-answer limit.
        ASSERT_EQ(daemon_->control("fault trickle 2"), "ok\n");
        EXPECT_EQ(stalledRead(o).value(), c.code) << c.idle.count() << " " << c.whole.count();
        if (c.code != 0) {
            EXPECT_TRUE(closed(o));
        }
        Ostrel next;
        EXPECT_EQ(value(next.getConfiguration("system name")), "trickled-answer-of-some-length");
    }
}

// A daemon that takes no connection (frozen, its listen queue full): a
// session made with rules gives up connecting at its idle limit or at the
// rules' time; once the daemon takes connections again it connects soon.
TEST_F(Session, ConnectingWaitsUnderTheRules)
{
    using std::chrono::milliseconds;
    using Clock = std::chrono::steady_clock;
    daemon_->freeze(true);
    std::vector<int> queued;
    const auto closeQueued = [&] {
        for (int fd : queued)
            close(fd);
        queued.clear();
    };
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strcpy(address.sun_path, Ostrel::socketPath);
    bool full = false;
    while (!full && queued.size() < 4096) {
        const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        ASSERT_GE(fd, 0);
        if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
            queued.push_back(fd);
            continue;
        }
        const int error = errno;
        close(fd);
        ASSERT_EQ(error, EAGAIN) << std::strerror(error);
        full = true;
    }
    ASSERT_TRUE(full) << "the listen queue never filled";

    const struct {
        milliseconds idle;
        milliseconds until; // from now; 0: none of its own
        int code;
    } cases[] = {
        {milliseconds(300), milliseconds(0), ETIMEDOUT},
        {milliseconds(0), milliseconds(300), ECANCELED},
        {milliseconds(20000), milliseconds(-1), ECANCELED},
    };
    // A connect that blocks regardless of the rules is cut by an alarm
    // (EINTR), so it fails at the check instead of hanging.
    struct sigaction action {}, before {};
    action.sa_handler = onAlarm;
    ASSERT_EQ(sigaction(SIGALRM, &action, &before), 0);
    for (const auto& c : cases) {
        Ostrel::WaitRules rules;
        rules.idle = c.idle;
        // A row without a time of its own gets a far one, only so that a
        // connect that does not heed its idle limit fails at the check
        // instead of asking again for ever (the alarm cuts only a connect
        // that blocks).
        const Clock::time_point end = Clock::now() + (c.until.count() != 0 ? c.until : milliseconds(10000));
        rules.until = [end] { return end; };
        int code = 0;
        alarm(20);
        try {
            Ostrel o(std::string(), rules);
        } catch (const boost::system::system_error& e) {
            code = e.code().value();
        }
        alarm(0);
        EXPECT_EQ(code, c.code) << c.idle.count() << " " << c.until.count();
    }
    ASSERT_EQ(sigaction(SIGALRM, &before, nullptr), 0);

    // Room comes once the daemon takes connections again, here 1.4 s into
    // the connect, when pauses between the tries that grew to a second
    // would be at their longest: asked again at most 100 ms apart, the
    // session is connected within a few tenths of a second of it, and its
    // pauses cost next to no processor time.
    Clock::time_point room;
    std::thread opener([&] {
        std::this_thread::sleep_for(milliseconds(1400));
        room = Clock::now();
        closeQueued();
        daemon_->freeze(false);
    });
    Ostrel::WaitRules rules;
    rules.idle = milliseconds(20000);
    const Clock::time_point start = Clock::now();
    const std::chrono::nanoseconds processorBefore = threadProcessorTime();
    std::unique_ptr<Ostrel> o;
    try {
        o = std::make_unique<Ostrel>(std::string(), rules);
    } catch (const std::exception& e) {
        ADD_FAILURE() << e.what();
    }
    const Clock::time_point connected = Clock::now();
    const std::chrono::nanoseconds processor = threadProcessorTime() - processorBefore;
    opener.join();
    ASSERT_TRUE(o);
    using std::chrono::duration_cast;
    const long long late = duration_cast<milliseconds>(connected - room).count();
    const long long waited = duration_cast<milliseconds>(connected - start).count();
    const long long busy = duration_cast<milliseconds>(processor).count();
    EXPECT_LT(late, 500) << "ms from room to connected";
    EXPECT_LT(busy, waited / 10) << "ms of processor time in " << waited << " ms";
    EXPECT_TRUE(setOne(*o, "system name connected"));
}

namespace {

// The program's own archives of the types the library also archives.
template <class OArchive, class IArchive, class T> T ownRoundTrip(const T& value)
{
    std::stringstream bytes;
    {
        OArchive oa(bytes);
        oa << value;
    }
    T back;
    IArchive ia(bytes);
    ia >> back;
    return back;
}

} // namespace

TEST_F(Session, ProgramWithItsOwnBoostArchives)
{
    // The library keeps its Boost instances to itself; a program that
    // archives the same types with Boost's own library uses Boost's
    // registries, the library's requests are unaffected, and both go down
    // cleanly at exit.
    const Map map{{"a", "1"}, {"b", "2"}};
    const Ostrel::Path path{"x", "y z"};
    using namespace boost::archive;
    EXPECT_EQ((ownRoundTrip<binary_oarchive, binary_iarchive>(map)), map);
    EXPECT_EQ((ownRoundTrip<text_oarchive, text_iarchive>(path)), path);
    {
        Ostrel o;
        ASSERT_TRUE(setOne(o, "system host-name ap-1"));
        std::string host;
        ASSERT_TRUE(o.getValueW(Ostrel::Path{"system", "host-name"}, host));
        EXPECT_EQ(host, "ap-1");
    }
    EXPECT_EQ((ownRoundTrip<binary_oarchive, binary_iarchive>(path)), path);
    EXPECT_EQ((ownRoundTrip<text_oarchive, text_iarchive>(map)), map);
}
