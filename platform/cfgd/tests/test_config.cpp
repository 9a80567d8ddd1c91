// Configuration requests end to end: sessions, working and active trees,
// commit, discard, reads, show.
#include "cfgd_testing.h"
#include "wire_client.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>

#include <sys/stat.h>
#include <unistd.h>

using namespace cfgd_test;

namespace {

// The numbers travel in the request header and come back in the journal, where SetPaths shows as
// 7. A W marks the variant that reads the session's working tree: after an uncommitted set,
// GetValueW finds the value and GetValue does not.
enum Kind : unsigned {
    GetChildren = 1, GetValues = 2, GetValue = 3, GetChildrenW = 4, GetValueW = 6,
    GetConfigLock = 38, ReleaseConfigLock = 39, GetMonitorLock = 45, ReleaseMonitorLock = 46,
    SetPaths = 7, DeletePaths = 8, Commit = 11, Discard = 12, Save = 13, Exists = 14,
    ExistsW = 15, ChildrenStatusW = 16, PathDeleted = 17, PathAdded = 18, PathChanged = 19,
    Teardown = 21, GetConfig = 27, GetConfigW = 28, GetMonitor = 29, GetShow = 48,
    SessionChanged = 51, IsUnsaved = 57,
};

// Turns each text into a path of one element and leaves it to the daemon to split it into words.
// Reads accept either form: {"system host-name"} and {"system", "host-name"} name the same node.
PathList paths(std::initializer_list<std::string> texts)
{
    PathList out;
    for (const std::string& t : texts)
        out.push_back({t});
    return out;
}

// Builds the GetShow payload. An empty path asks for the whole tree, a given one for the part
// below that node.
cfgd::CfgshowNode show(cfgd::cfgd_get_show_type_t type, cfgd::cfgd_get_show_conf_mode_t mode,
                       std::vector<std::string> path = {})
{
    cfgd::CfgshowNode s;
    s.path = std::move(path);
    s.showType = type;
    s.confMode = mode;
    return s;
}

class ConfigTest : public ::testing::Test {
protected:
    cfgd_testing::Daemon daemon;

    // Runs after the test body, so clients local to the test have already disconnected. The
    // daemon's destructor calls stop() once more, which then just returns the stored status.
    void TearDown() override { EXPECT_EQ(daemon.stop(), 0) << "cfgd did not stop cleanly"; }
};

TEST_F(ConfigTest, SetChangesOnlyTheWorkingTreeUntilCommit)
{
    WireClient a("100"), b("200");
    // Both paths go in one request. The quotes keep "My Net" together as one value, and the dump
    // further down prints it without them.
    Map m = a.call<Map>(SetPaths, paths({"system host-name ap1", "interfaces wlan wlan0 ssid \"My Net\""}));
    EXPECT_EQ(m["success"], "1");
    EXPECT_EQ(a.call<std::string>(GetValueW, Strings{"system host-name"}), "ap1");
    EXPECT_EQ(a.call<std::string>(GetValue, Strings{"system host-name"}), "");
    EXPECT_TRUE(a.call<bool>(SessionChanged));
    // Session 200 has a working tree of its own, so it sees nothing of what session 100 has set.
    EXPECT_FALSE(b.call<bool>(ExistsW, Strings{"system"}));
    EXPECT_EQ(daemon.control("dump working 100"),
              "system host-name ap1\ninterfaces wlan wlan0 ssid My Net\n");
    EXPECT_EQ(daemon.control("dump config"), "");

    EXPECT_EQ(a.call<Map>(Commit, true)["success"], "1");
    EXPECT_FALSE(a.call<bool>(SessionChanged));
    EXPECT_EQ(b.call<std::string>(GetValue, Strings{"system", "host-name"}), "ap1");
    EXPECT_EQ(daemon.control("dump config"), "system host-name ap1\ninterfaces wlan wlan0 ssid My Net\n");
    EXPECT_EQ(daemon.control("dump monitor"), "system config-management commit-counter 1\n");
    // Nothing was set since the last commit, yet this commit succeeds in raising the counter from
    // 1 to 2. The counter lives in the monitor tree, so the dump of the configuration stays free
    // of it.
    a.call<Map>(Commit, true);
    EXPECT_EQ(daemon.control("dump monitor"), "system config-management commit-counter 2\n");
    // Commit and save are separate steps: committing makes the configuration active but leaves it
    // marked unsaved until Save is called.
    EXPECT_TRUE(a.call<bool>(IsUnsaved));
    EXPECT_EQ(a.call<Map>(Save, std::string())["success"], "1");
    EXPECT_FALSE(a.call<bool>(IsUnsaved));
}

// The committed configuration outlives a restart: values with blanks,
// quotes and several values a node come back as they were; a working tree
// never reaches the file, and an unwritable file refuses the commit.
TEST(StateFileTest, CommittedConfigurationOutlivesARestart)
{
    const std::string state = "/tmp/cfgd-state-test";
    // A file left by an earlier run would be loaded at start and show up in the dumps.
    std::remove(state.c_str());
    {
        cfgd_testing::Daemon daemon({"--state", state});
        WireClient a("100");
        // The ssid is sent as a quoted word with escaped quotes inside, and its value is My "Net".
        // Both ntp servers must be in the same request, because a later set of the same node would
        // replace the first server.
        ASSERT_EQ(a.call<Map>(SetPaths, paths({"interfaces wlan wlan0 ssid \"My \\\"Net\\\"\"",
                                               "system ntp server a", "system ntp server b"}))["success"],
                  "1");
        ASSERT_EQ(a.call<Map>(Commit, true)["success"], "1");
        // Left uncommitted on purpose: host-name must be absent from the dump after the restart.
        ASSERT_EQ(a.call<Map>(SetPaths, paths({"system host-name uncommitted"}))["success"], "1");
        EXPECT_EQ(daemon.stop(), 0);
    }
    cfgd_testing::Daemon again({"--state", state});
    EXPECT_EQ(again.control("dump config"),
              "interfaces wlan wlan0 ssid My \"Net\"\nsystem ntp server a\nsystem ntp server b\n");
    // The earlier commit had raised the counter in the monitor tree. It is gone here, so that tree
    // is not part of what the state file brings back.
    EXPECT_EQ(again.control("dump monitor"), "");

    WireClient b("200");
    // The file has to go first, since mkdir fails on a name that exists.
    std::remove(state.c_str());
    ASSERT_EQ(0, mkdir(state.c_str(), 0700)); // the file cannot be replaced now
    ASSERT_EQ(b.call<Map>(SetPaths, paths({"system host-name lost"}))["success"], "1");
    EXPECT_EQ(b.call<Map>(Commit, true)["failure"], "1");
    // The refused commit must leave the active tree as it was, without host-name, and not just
    // report the failure.
    EXPECT_EQ(again.control("dump config"),
              "interfaces wlan wlan0 ssid My \"Net\"\nsystem ntp server a\nsystem ntp server b\n");
    EXPECT_EQ(again.stop(), 0);
    rmdir(state.c_str());
}

TEST_F(ConfigTest, RefusalsAnswerAFailureMap)
{
    WireClient a("100");
    // Each case is a request that is well formed on the wire but has paths the daemon cannot
    // apply, so the answer is a map and the same connection serves all of them.
    struct Case {
        unsigned kind;
        PathList paths;
    } cases[] = {
        {SetPaths, paths({"system"})},                    // no value word
        {SetPaths, paths({""})},                          // empty path
        {SetPaths, paths({"system bad\\q escape"})},      // bad escape
        {DeletePaths, paths({"system host-name"})},       // missing path
    };
    for (const Case& c : cases) {
        Map m = a.call<Map>(c.kind, c.paths);
        EXPECT_EQ(m["failure"], "1") << c.kind;
        EXPECT_FALSE(m["message"].empty()) << c.kind;
        EXPECT_EQ(m.count("success"), 0u) << c.kind;
    }
    // No refused request may leave a partial change behind, such as a bare "system" node from the
    // first case.
    EXPECT_EQ(daemon.control("dump working 100"), "");
}

TEST_F(ConfigTest, ValuesReplaceOnLaterSetAndAccumulateWithinOneSet)
{
    WireClient a("100");
    // Two requests for host-name leave just ap2, the later one. The two dns values arrive in a
    // single request and are both kept.
    a.call<Map>(SetPaths, paths({"system host-name ap1"}));
    a.call<Map>(SetPaths, paths({"system host-name ap2"}));
    a.call<Map>(SetPaths, paths({"system dns 1.1.1.1", "system dns 8.8.8.8"}));
    EXPECT_EQ(a.call<Strings>(GetChildrenW, Strings{"system"}), (Strings{"host-name", "dns"}));
    EXPECT_EQ(daemon.control("dump working 100"),
              "system host-name ap2\nsystem dns 1.1.1.1\nsystem dns 8.8.8.8\n");
    a.call<Map>(Commit, true);
    EXPECT_EQ(a.call<Strings>(GetValues, Strings{"system dns"}), (Strings{"1.1.1.1", "8.8.8.8"}));
    EXPECT_EQ(a.call<Strings>(GetChildren, Strings{"nowhere"}), Strings{});
    // A value counts as the last word of a path, so Exists can ask for one particular value of a
    // node with several.
    EXPECT_TRUE(a.call<bool>(Exists, Strings{"system", "dns", "8.8.8.8"}));
}

TEST_F(ConfigTest, ReadsAnswerARootWhoseFirstChildIsTheNode)
{
    // "set config" on the control socket writes the active tree directly, without a session or a
    // commit.
    daemon.control("set config interfaces wlan wlan0 ssid lab");
    daemon.control("set config system host-name ap1");
    WireClient a("100");
    // The answer's root is a nameless holder as far as the caller is concerned: the requested
    // node, wlan, hangs directly below it and its parent "interfaces" is left out. A path that
    // does not exist gives a root without children, not an error.
    cfgd::NodePtr t = a.tree(GetConfig, {"interfaces wlan"});
    ASSERT_EQ(t->children.size(), 1u);
    EXPECT_EQ(t->children[0]->name, "wlan");
    EXPECT_NE(t->children[0]->find({"wlan0", "ssid", "lab"}), nullptr);
    EXPECT_TRUE(a.tree(GetConfig, {"interfaces ethernet"})->children.empty());
    // An empty path answers the whole tree.
    t = a.tree(GetConfig, {});
    ASSERT_EQ(t->children.size(), 2u);
    EXPECT_EQ(t->children[1]->name, "system");
    // The working tree starts as a copy of the active one.
    a.call<Map>(DeletePaths, paths({"system"}));
    EXPECT_TRUE(a.tree(GetConfigW, {"system"})->children.empty());
    EXPECT_EQ(a.tree(GetConfig, {"system"})->children.size(), 1u);
}

TEST_F(ConfigTest, SessionsShareByIdAndEndWithTheirLastConnection)
{
    auto a1 = std::make_unique<WireClient>("100");
    auto a2 = std::make_unique<WireClient>("100");
    a1->call<Map>(SetPaths, paths({"system host-name ap1"}));
    EXPECT_EQ(a2->call<std::string>(GetValueW, Strings{"system host-name"}), "ap1");
    // Session 100 still has a2, so its working tree must survive the loss of the connection that
    // filled it.
    a1.reset();
    EXPECT_EQ(a2->call<std::string>(GetValueW, Strings{"system host-name"}), "ap1");
    a2.reset();
    // The daemon notices the close asynchronously.
    for (int i = 0; i < 200 && daemon.control("dump working 100").rfind("error", 0) != 0; ++i)
        usleep(10000);
    EXPECT_EQ(daemon.control("dump working 100"), "error: no working tree for session 100\n");
    WireClient again("100");
    EXPECT_EQ(again.call<std::string>(GetValueW, Strings{"system host-name"}), "");

    // An explicit teardown drops the working tree but not the connection.
    again.call<Map>(SetPaths, paths({"system host-name ap1"}));
    Map m = again.call<Map>(Teardown);
    EXPECT_EQ(m.count("teardown"), 1u);
    EXPECT_EQ(m["success"], "1");
    EXPECT_EQ(again.call<std::string>(GetValueW, Strings{"system host-name"}), "");
    // The seven lines follow the calls above in order: set, two reads by a2, the first read after
    // reconnecting, set, teardown, read. Control commands leave no line here.
    EXPECT_EQ(daemon.control("journal"),
              "100 7\n100 6\n100 6\n100 6\n100 7\n100 21\n100 6\n");
}

TEST_F(ConfigTest, LocksAreGrantedWhenFreeOrHeldBySameSessionAndNeverBlock)
{
    auto a = std::make_unique<WireClient>("100");
    WireClient b("200");
    for (auto [take, release] : {std::pair{GetConfigLock, ReleaseConfigLock},
                                 std::pair{GetMonitorLock, ReleaseMonitorLock}}) {
        EXPECT_TRUE(a->call<bool>(take, true));
        // Taking a lock twice does not count up: the single release below is enough for session
        // 200 to get it.
        EXPECT_TRUE(a->call<bool>(take, true));
        EXPECT_FALSE(b.call<bool>(take, true));
        // A release by a session that does not hold the lock answers false and leaves the holder's
        // lock in place.
        EXPECT_FALSE(b.call<bool>(release));
        EXPECT_TRUE(a->call<bool>(release));
        EXPECT_TRUE(b.call<bool>(take, true));
        EXPECT_FALSE(a->call<bool>(take, true));
        // Both locks end the round free, which the teardown checks after the loop rely on.
        EXPECT_TRUE(b.call<bool>(release));
    }
    // Teardown and the last close both release.
    EXPECT_TRUE(a->call<bool>(GetConfigLock, true));
    a->call<Map>(Teardown);
    EXPECT_TRUE(b.call<bool>(GetConfigLock, true));
    EXPECT_TRUE(b.call<bool>(ReleaseConfigLock));
    EXPECT_TRUE(a->call<bool>(GetMonitorLock, true));
    a.reset();
    bool granted = false;
    // The daemon may notice the closed connection a little later. A refused request returns at
    // once, so the waiting is done here, at most about two seconds.
    for (int i = 0; i < 200 && !granted; ++i) {
        granted = b.call<bool>(GetMonitorLock, true);
        if (!granted)
            usleep(10000);
    }
    EXPECT_TRUE(granted);
}

TEST_F(ConfigTest, ShowRendersCommandsAndADiffThatIsEmptyExactlyWhenNothingChanged)
{
    daemon.control("set config system host-name ap1");
    daemon.control("set config interfaces wlan wlan0 ssid lab");
    WireClient a("100");
    using namespace cfgd;
    // Compares the working tree of session 100 with the active one, asking the daemon anew on
    // every call.
    const auto diff = [&] { return a.call<std::string>(GetShow, show(CFGD_GET_SHOW_COMMANDS, CFGD_GET_SHOW_DIFF)); };
    EXPECT_EQ(a.call<std::string>(GetShow, show(CFGD_GET_SHOW_COMMANDS, CFGD_GET_SHOW_RUNNING)),
              "set system host-name ap1\nset interfaces wlan wlan0 ssid lab\n");
    // ALL with a path prints the contents below the node, without "set" and without the path
    // itself; COMMANDS below prints full commands.
    EXPECT_EQ(a.call<std::string>(GetShow, show(CFGD_GET_SHOW_ALL, CFGD_GET_SHOW_RUNNING, {"system"})),
              "host-name ap1\n");
    EXPECT_EQ(diff(), "");
    // Setting what is already there changes nothing.
    a.call<Map>(SetPaths, paths({"system host-name ap1"}));
    EXPECT_EQ(diff(), "");
    EXPECT_FALSE(a.call<bool>(SessionChanged));

    a.call<Map>(SetPaths, paths({"system host-name ap2", "interfaces wlan wlan0 ssid \"two words\""}));
    // A changed value appears as a delete of the old one and a set of the new one, with all
    // deletes first. Values with blanks are quoted here, so the output can be used as commands,
    // unlike the plain dump.
    EXPECT_EQ(diff(), "delete system host-name ap1\ndelete interfaces wlan wlan0 ssid lab\n"
                      "set system host-name ap2\nset interfaces wlan wlan0 ssid \"two words\"\n");
    EXPECT_EQ(a.call<std::string>(GetShow, show(CFGD_GET_SHOW_COMMANDS, CFGD_GET_SHOW_WORKING, {"system"})),
              "set system host-name ap2\n");
    Map status = a.call<Map>(ChildrenStatusW, Strings{"system"});
    EXPECT_EQ(status["host-name"], "changed");
    // The node counts as changed because something below it differs. With the value included, the
    // path ending in ap2 is an added one and the path ending in ap1 a deleted one.
    EXPECT_TRUE(a.call<bool>(PathChanged, Strings{"system"}));
    EXPECT_TRUE(a.call<bool>(PathAdded, Strings{"system host-name ap2"}));
    EXPECT_TRUE(a.call<bool>(PathDeleted, Strings{"system host-name ap1"}));

    // Going back by hand is "nothing changed" again; so is discard.
    a.call<Map>(SetPaths, paths({"system host-name ap1"}));
    a.call<Map>(SetPaths, paths({"interfaces wlan wlan0 ssid lab"}));
    EXPECT_EQ(diff(), "");
    a.call<Map>(SetPaths, paths({"system location lab"}));
    EXPECT_EQ(diff(), "set system location lab\n");
    EXPECT_EQ(a.call<Map>(Discard)["success"], "1");
    EXPECT_EQ(diff(), "");
    // The same edit as before, now committed: the active tree catches up with the working tree, so
    // the diff is empty without a discard.
    a.call<Map>(SetPaths, paths({"system location lab"}));
    a.call<Map>(Commit, true);
    EXPECT_EQ(diff(), "");
}

} // namespace
