// Parts of the gateway and the session record that need no daemon.
#include "ClientGlobalVars.h"
#include "OstrelWrapper.h"

#include <gtest/gtest.h>

using kyt::ClientGlobalVars;
using kyt::OstrelWrapper;
using kyt::OstrelWrapperException;

namespace {

TEST(OstrelWrapperUnitTest, CheckRetval)
{
    // "success" 1 or "failure" 0 alone passes, but a non-zero "failure" wins over "success" 1. The
    // code is the failure number, 0 when there is none, and 1 when it is not a number, as with
    // "x". In the details, success and failure come first and the message last, with its "\r\n"
    // reduced to a line feed.
    const struct {
        OstrelWrapper::ResultMap map;
        bool throws;
        std::string message;
        std::string details;
        int code;
    } cases[] = {
        {{{"success", "1"}}, false, "", "", 0},
        {{{"failure", "0"}}, false, "", "", 0},
        {{{"success", "1"}, {"message", "x"}}, false, "", "", 0},
        {{{"success", "0"}}, true, "Got failure", "[success]: 0\n", 0},
        {{{"success", "1"}, {"failure", "2"}}, true, "Got failure", "[success]: 1\n[failure]: 2\n", 2},
        {{{"failure", "1"}, {"message", "bad path\r\n"}, {"a", "z"}},
         true, "Got failure", "[failure]: 1\n[a]: z\n[message]: bad path\n", 1},
        {{}, true, "Failed", "Bad retval map without [success] nor [failure]", 0},
        // What the library leaves behind when the daemon sent no "success".
        {{{"success", ""}}, true, "Failed", "Bad retval map without [success] nor [failure]", 0},
        {{{"failure", "x"}}, true, "Got failure", "[failure]: x\n", 1},
    };
    for (const auto& c : cases) {
        try {
            // The method name is passed without its class; the exception adds "OstrelWrapper::" in
            // front.
            OstrelWrapper::checkRetval(c.map, "commit()");
            // Reached just when checkRetval returned, so a row that should throw fails here.
            EXPECT_FALSE(c.throws) << testing::PrintToString(c.map);
        } catch (const OstrelWrapperException& e) {
            EXPECT_TRUE(c.throws) << testing::PrintToString(c.map);
            // what() is the bare message; getFullMessage() puts the function in front of it.
            EXPECT_EQ(e.what(), c.message);
            EXPECT_EQ(e.getDetails(), c.details) << testing::PrintToString(c.map);
            EXPECT_EQ(e.getCode(), c.code);
            EXPECT_EQ(e.getFunction(), "OstrelWrapper::commit()");
            EXPECT_EQ(e.getFullMessage(), "OstrelWrapper::commit(): " + c.message);
        }
    }
}

TEST(OstrelWrapperUnitTest, TreeHelpers)
{
    ostrel::TreeNode root("system");
    // setPath creates the missing nodes and returns the last one. A value is simply a child node,
    // so "1.2" hangs below "version".
    root.setPath("info os version")->addChild("1.2");
    root.setPath("info empty");
    EXPECT_EQ(OstrelWrapper::getSubVal(root, "info os version"), "1.2");
    // With no value below it, the last node's own name is the answer; a path that does not exist
    // throws instead.
    EXPECT_EQ(OstrelWrapper::getSubVal(root, "info empty"), "empty");
    try {
        OstrelWrapper::getSubVal(root, "info missing");
        FAIL() << "no exception";
    } catch (const OstrelWrapperException& e) {
        EXPECT_EQ(e.getFullMessage(), "OstrelWrapper::getSubVal(\"info missing\"): Got empty value");
    }
    // One line per node, indented by its depth and followed by its number of children: "info" has
    // two, "os" and "empty".
    EXPECT_EQ(OstrelWrapper::dumpTree(root),
              "system (1)\n info (2)\n  os (1)\n   version (1)\n    1.2 (0)\n  empty (0)\n");
}

TEST(ClientGlobalVarsTest, RecordAndCounters)
{
    // Has to run before the first init() in this process, as it needs the record to be absent. The
    // inner try checks the text, then rethrows so that EXPECT_THROW can check the type.
    EXPECT_THROW(
        try { ClientGlobalVars::getInstance(); } catch (const std::runtime_error& e) {
            EXPECT_STREQ(e.what(),
                         "ClientGlobalVars::getInstance(): you need to call ClientGlobalVars::init() first!");
            throw;
        },
        std::runtime_error);
    // Taken before init(), so the record's counter time cannot be earlier.
    const time_t before = std::time(nullptr);
    ClientGlobalVars::init();
    EXPECT_FALSE(ClientGlobalVars::getWaitConfirm());
    EXPECT_FALSE(ClientGlobalVars::getConfigPendingConfirm());
    EXPECT_FALSE(ClientGlobalVars::getRestartStateMachine());
    EXPECT_TRUE(ClientGlobalVars::getSendRebootAlert());
    EXPECT_EQ(ClientGlobalVars::getPendingTaskId(), "");
    EXPECT_GE(ClientGlobalVars::getCounterTime(), before);
    EXPECT_EQ(ClientGlobalVars::getStatistics().reqsErrors, 0u);

    // What the task id and the counters do is seen where they are used: the
    // counters in the "service kyt" statistics (ClientStatusTest), the task id
    // in the confirmation the state machine sends (ClientStateMachineTest).
    // Here: a new record forgets them.
    ClientGlobalVars::setPendingTaskId("t-1");
    ClientGlobalVars::getStatistics().authErrors += 2;

    ClientGlobalVars::replaceInterfaceCounters({{1, 2}, {3, 4}});
    // The setter takes tx before rx, while the stored pair is rx, tx: 20 and 10 for index 1 read
    // back as {10, 20}.
    ClientGlobalVars::setInterfaceCounters(20, 10, 1); // tx, rx
    EXPECT_EQ(ClientGlobalVars::getInterfaceCounters(1), (ClientGlobalVars::CounterPair{10, 20}));
    // An index past the end or below zero reads as zeros instead of failing.
    EXPECT_EQ(ClientGlobalVars::getInterfaceCounters(2), (ClientGlobalVars::CounterPair{0, 0}));
    EXPECT_EQ(ClientGlobalVars::getInterfaceCounters(-1), (ClientGlobalVars::CounterPair{0, 0}));
    // Two entries exist, so writing index 3 extends the list to four, with index 2 filling the
    // gap.
    ClientGlobalVars::setInterfaceCounters(6, 5, 3);
    EXPECT_EQ(ClientGlobalVars::getInterfaceCounterCount(), 4u);
    EXPECT_EQ(ClientGlobalVars::getInterfaceCounters(3), (ClientGlobalVars::CounterPair{5, 6}));

    // A second init() replaces the whole record, so the task id, the statistics and the interface
    // counters all start over.
    ClientGlobalVars::init();
    EXPECT_EQ(ClientGlobalVars::getPendingTaskId(), "");
    EXPECT_EQ(ClientGlobalVars::getStatistics().authErrors, 0u);
    EXPECT_EQ(ClientGlobalVars::getInterfaceCounterCount(), 0u);
}

} // namespace
