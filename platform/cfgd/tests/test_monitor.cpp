// Monitoring tree, traps and operational commands end to end.
#include "cfgd_testing.h"
#include "wire_client.h"

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/un.h>

using namespace cfgd_test;

namespace {

// The number goes out as decimal text on the second header line of a request, so each value here
// has to equal the one the daemon expects.
enum Kind : unsigned {
    GetMonitor = 29, SetMonitorData = 30, DeleteMonitor = 33, SendTrap = 34, RegisterTrap = 35,
    UnregisterTrap = 36, SetMonitor = 37, ExecOpCommand = 42,
};

// Builds a wire tree from "a b c" leaf paths under one root word.
class WireTree {
public:
    // arena_ is declared ahead of root_, so it already exists when the root is allocated; keep
    // that order. No node is deleted by this class itself.
    explicit WireTree(const std::string& rootName) : root_(new cfgd::TreeNode(rootName)) {}
    WireTree& leaf(const std::string& pathText)
    {
        // Each word reuses the first child of that name and adds one only when there is none.
        // After "wlan radios wifi0 channels 1", the path "wlan radios wifi0 channels 6" walks four
        // existing nodes and adds just "6" beside "1".
        cfgd::TreeNode* at = root_;
        for (const std::string& w : cfgd::splitPathText(pathText)) {
            cfgd::TreeNode* next = nullptr;
            for (cfgd::TreeNode* c : at->children)
                if (c->name == w && !next)
                    next = c;
            at = next ? next : at->addChild(w);
        }
        return *this;
    }
    const cfgd::TreeNode& root() const { return *root_; }

private:
    cfgd::NodeArena arena_;
    cfgd::TreeNode* root_;
};

class MonitorTest : public ::testing::Test {
protected:
    // The daemon has to be declared before the client, because members are built in order and the
    // client connects in its constructor. TearDown runs before either is destroyed, so the stop is
    // tested with a client still connected.
    cfgd_testing::Daemon daemon;

    void TearDown() override { EXPECT_EQ(daemon.stop(), 0) << "cfgd did not stop cleanly"; }
    WireClient client{"300"};

    Map setMonitor(const WireTree& tree) { return client.call<Map>(SetMonitor, tree.root()); }
};

TEST_F(MonitorTest, SetMonitorMergesByNameAndReplacesValueSets)
{
    EXPECT_EQ(setMonitor(WireTree("system").leaf("info os version 1.2").leaf("status uptime 10"))["success"], "1");
    // A refresh replaces a value; siblings merge by name and stay.
    setMonitor(WireTree("system").leaf("info os version 1.3").leaf("info hardware serial-number S1"));
    // Several values written together all stay; the next write replaces the set.
    setMonitor(WireTree("controllers").leaf("wlan radios wifi0 channels 1").leaf("wlan radios wifi0 channels 6"));
    // The dump follows insertion order. Version 1.3 took the place of 1.2, hardware was appended
    // under info after os, and status kept its place although the second write did not mention it.
    EXPECT_EQ(daemon.control("dump monitor"),
              "system info os version 1.3\nsystem info hardware serial-number S1\nsystem status uptime 10\n"
              "controllers wlan radios wifi0 channels 1\ncontrollers wlan radios wifi0 channels 6\n");
    // Channel 36 replaces the whole set {1, 6}, while wifi1 is new and joins as a sibling. The
    // system tree is not part of this write and has to stay as it was.
    setMonitor(WireTree("controllers").leaf("wlan radios wifi0 channels 36").leaf("wlan radios wifi1 channels 11"));
    EXPECT_EQ(daemon.control("dump monitor"),
              "system info os version 1.3\nsystem info hardware serial-number S1\nsystem status uptime 10\n"
              "controllers wlan radios wifi0 channels 36\ncontrollers wlan radios wifi1 channels 11\n");

    // The answer's root has one child, named by the last word of the path, with the subtree below
    // it. A path that does not exist gives a root without children, not an error.
    cfgd::NodePtr t = client.tree(GetMonitor, {"system info"});
    ASSERT_EQ(t->children.size(), 1u);
    EXPECT_EQ(t->children[0]->name, "info");
    EXPECT_NE(t->children[0]->find({"os", "version", "1.3"}), nullptr);
    EXPECT_TRUE(client.tree(GetMonitor, {"system nothing"})->children.empty());

    // Deleting is repeatable: the second call finds nothing left and still reports success. Only
    // the call with no path at all is expected to fail.
    EXPECT_EQ(client.call<Map>(DeleteMonitor, Strings{"controllers wlan radios wifi0"})["success"], "1");
    EXPECT_EQ(client.call<Map>(DeleteMonitor, Strings{"controllers wlan radios wifi0"})["success"], "1");
    EXPECT_EQ(client.call<Map>(DeleteMonitor, Strings{})["failure"], "1");
    EXPECT_EQ(daemon.control("dump monitor"),
              "system info os version 1.3\nsystem info hardware serial-number S1\nsystem status uptime 10\n"
              "controllers wlan radios wifi1 channels 11\n");
}

TEST_F(MonitorTest, MonDataRecordMergesItsTree)
{
    WireTree tree("service");
    tree.leaf("kyt state connected");
    cfgd::MonData record;
    record.tree = const_cast<cfgd::TreeNode*>(&tree.root());
    record.paths = new cfgd::PathList; // owned by the tree's arena
    record.paths->items = {"service kyt"};
    EXPECT_EQ(client.call<Map>(SetMonitorData, record)["success"], "1");
    // Only the tree is cleared and the paths stay set, so the failure comes from the missing tree.
    // The dump then shows that the refused record left the first merge intact.
    record.tree = nullptr;
    EXPECT_EQ(client.call<Map>(SetMonitorData, record)["failure"], "1");
    EXPECT_EQ(daemon.control("dump monitor"), "service kyt state connected\n");
}

TEST_F(MonitorTest, TrapsAreRecordedAndRelayedButNeverRun)
{
    WireClient other("301");
    // Registering is answered with success, yet the command must not run: the last check of the
    // test expects /tmp/ran to be absent. A file of that name left by something else would fail it
    // too.
    EXPECT_EQ(client.call<Map>(RegisterTrap, std::string("TRAP_WLAN_UPDATE: /bin/touch /tmp/ran"))["success"], "1");
    EXPECT_EQ(client.call<Map>(UnregisterTrap, Strings{"TRAP_X", "runpy cmd"})["success"], "1");
    EXPECT_EQ(client.call<Map>(SendTrap, std::string("TRAP_WLAN_UPDATE,interface wlan0 chg"))["success"], "1");
    EXPECT_EQ(other.call<Map>(SendTrap, std::string("TRAP_BARE"))["success"], "1");
    EXPECT_EQ(client.call<Map>(SendTrap, std::string())["failure"], "1");
    // Traps from both sessions share one list in order of arrival, and the refused empty trap
    // leaves no line in it.
    EXPECT_EQ(daemon.control("traps"), "TRAP_WLAN_UPDATE,interface wlan0 chg\nTRAP_BARE\n");
    EXPECT_NE(access("/tmp/ran", F_OK), 0);
}

TEST(TrapRelay, EachTrapIsSentAsOneDatagram)
{
    const char* path = "/tmp/trap-relay";
    const int fd = socket(AF_UNIX, SOCK_DGRAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strcpy(addr.sun_path, path);
    // A socket file left from an earlier run would make bind fail, so it is removed first. The
    // socket is bound before the daemon starts, so the relay target exists from the beginning.
    unlink(path);
    ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    // Without this limit a trap that is not relayed would block recv forever; with it, recv
    // returns -1 after 10 seconds and the assertion on n fails.
    timeval tv{10, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);

    cfgd_testing::Daemon daemon({"--trap-relay", path});
    WireClient client("1");
    for (const std::string trap : {"TRAP_WLAN_UPDATE,wlan0 00:11:22:33:44:55 add", "TRAP_BARE"}) {
        client.call<Map>(SendTrap, trap);
        char buf[512];
        // One recv returns at most one datagram, so comparing the whole buffer with the trap shows
        // that it was neither split nor joined with another.
        const ssize_t n = recv(fd, buf, sizeof buf, 0);
        ASSERT_GT(n, 0);
        EXPECT_EQ(std::string(buf, static_cast<std::size_t>(n)), trap);
    }
    close(fd);
    EXPECT_EQ(daemon.stop(), 0);
}

TEST_F(MonitorTest, OperationalCommandsAnswerFromTheTable)
{
    // The doubled backslash sends a backslash and an n, which keeps the control command on one
    // line. The answers below hold a real newline in that place.
    EXPECT_EQ(daemon.control("opcmd system app-detect load-dictionary = loaded\\nok"), "ok\n");
    EXPECT_EQ(client.call<std::string>(ExecOpCommand, Strings{"system app-detect load-dictionary"}), "loaded\nok");
    EXPECT_EQ(client.call<std::string>(ExecOpCommand, Strings{"system", "app-detect", "load-dictionary"}),
              "loaded\nok");
    // A command without a table entry gives an empty string, not a failure.
    EXPECT_EQ(client.call<std::string>(ExecOpCommand, Strings{"reboot now"}), "");
    /* Every command run is listed, answered from the table or not. */
    EXPECT_EQ(daemon.control("opcalls"),
              "system app-detect load-dictionary\nsystem app-detect load-dictionary\nreboot now\n");
}

} // namespace
