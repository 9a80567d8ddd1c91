// Configuration requests end to end: sessions, working and active trees,
// commit, discard, reads, show.
#include "cfgd_testing.h"
#include "wire_client.h"

#include <gtest/gtest.h>

using namespace cfgd_test;

namespace {

enum Kind : unsigned {
    GetChildren = 1, GetValues = 2, GetValue = 3, GetChildrenW = 4, GetValueW = 6,
    SetPaths = 7, DeletePaths = 8, Commit = 11, Discard = 12, Save = 13, Exists = 14,
    ExistsW = 15, ChildrenStatusW = 16, PathDeleted = 17, PathAdded = 18, PathChanged = 19,
    Teardown = 21, GetConfig = 27, GetConfigW = 28, GetMonitor = 29, GetShow = 48,
    SessionChanged = 51, IsUnsaved = 57,
};

PathList paths(std::initializer_list<std::string> texts)
{
    PathList out;
    for (const std::string& t : texts)
        out.push_back({t});
    return out;
}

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
};

TEST_F(ConfigTest, SetChangesOnlyTheWorkingTreeUntilCommit)
{
    WireClient a("100"), b("200");
    Map m = a.call<Map>(SetPaths, paths({"system host-name ap1", "interfaces wlan wlan0 ssid \"My Net\""}));
    EXPECT_EQ(m["success"], "1");
    EXPECT_EQ(a.call<std::string>(GetValueW, Strings{"system host-name"}), "ap1");
    EXPECT_EQ(a.call<std::string>(GetValue, Strings{"system host-name"}), "");
    EXPECT_TRUE(a.call<bool>(SessionChanged));
    EXPECT_FALSE(b.call<bool>(ExistsW, Strings{"system"}));
    EXPECT_EQ(daemon.control("dump working 100"),
              "system host-name ap1\ninterfaces wlan wlan0 ssid My Net\n");
    EXPECT_EQ(daemon.control("dump config"), "");

    EXPECT_EQ(a.call<Map>(Commit, true)["success"], "1");
    EXPECT_FALSE(a.call<bool>(SessionChanged));
    EXPECT_EQ(b.call<std::string>(GetValue, Strings{"system", "host-name"}), "ap1");
    EXPECT_EQ(daemon.control("dump config"), "system host-name ap1\ninterfaces wlan wlan0 ssid My Net\n");
    EXPECT_EQ(daemon.control("dump monitor"), "system config-management commit-counter 1\n");
    a.call<Map>(Commit, true);
    EXPECT_EQ(daemon.control("dump monitor"), "system config-management commit-counter 2\n");
    EXPECT_TRUE(a.call<bool>(IsUnsaved));
    EXPECT_EQ(a.call<Map>(Save, std::string())["success"], "1");
    EXPECT_FALSE(a.call<bool>(IsUnsaved));
}

TEST_F(ConfigTest, RefusalsAnswerAFailureMap)
{
    WireClient a("100");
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
    EXPECT_EQ(daemon.control("dump working 100"), "");
}

} // namespace
