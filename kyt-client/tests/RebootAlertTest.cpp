// The restart alert: the reason comes from the stand-in configuration
// daemon's monitoring tree, the alert goes to the stand-in management server.
#include "MgmtTestSupport.h"
#include "OstrelWrapper.h"
#include "RestAPI_SendRemoteActionAlert.h"
#include "RestartReason.h"

#include <cfgd_testing.h>

#include <gtest/gtest.h>

using kyt::RestAPI_SendRemoteActionAlert;
using kyt_test::MgmtTest;

namespace {

// Each test starts with an enrolled client. daemon_ is a member, so it runs before SetUp() and
// outlives TearDown().
class RebootAlertTest : public MgmtTest {
protected:
    void SetUp() override
    {
        MgmtTest::SetUp();
        enrol();
    }
    void TearDown() override
    {
        // The wrapper goes while daemon_ still runs, so that no instance is carried over to the
        // next test's daemon.
        kyt::OstrelWrapper::dropInstance();
        MgmtTest::TearDown();
    }
    cfgd_testing::Daemon daemon_;
};

// The whole body is compared, line ends included. Neither text is escaped, so info must be free of
// markup and extra of "]]>".
std::string alertBody(const std::string& info, const std::string& extra)
{
    return "<?xml version=\"1.0\" encoding=\"utf-8\" standalone=\"yes\"?>\r\n"
           "<notification>\r\n<info>" + info + "</info>\r\n<info_extra><![CDATA[" + extra
           + "]]></info_extra>\r\n</notification>\r\n";
}

TEST_F(RebootAlertTest, ReasonDecidesTheAlert)
{
    struct Case {
        const char* value; // null: the path is absent
        std::string info;
        std::string extra;
    };
    // The absent row must stay first: nothing removes the path again once a later row has set it.
    // In "3 and more" the leading 3 counts and the rest is ignored, a number without a name is put
    // into the text (7 gives UNKNOWN_RESTART_7), and 99999999999 does not fit a 32-bit int.
    const Case cases[] = {
        {nullptr, "UNCONTROLLED_RESTART", "UNEXPECTED_RESTART"},
        {"1", "CONTROLLED_RESTART", "ROLLBACK_RESTART"},
        {"\"3 and more\"", "CONTROLLED_RESTART", "REMOTE_CMD_RESTART"},
        {"5", "UNCONTROLLED_RESTART", "UNEXPECTED_RESTART"},
        {"0", "CONTROLLED_RESTART", "BY_USER_RESTART"},
        {"7", "CONTROLLED_RESTART", "UNKNOWN_RESTART_7"},
        {"reboot", "UNCONTROLLED_RESTART", "UNEXPECTED_RESTART"},
        {"99999999999", "UNCONTROLLED_RESTART", "UNEXPECTED_RESTART"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value ? c.value : "(absent)");
        if (c.value) {
            ASSERT_EQ(daemon_.control(std::string("set monitor system info reboot-reason id ") + c.value),
                      "ok\n");
        }
        // Without this the requests of earlier rows would add to the count of one below.
        server().reset();
        RestAPI_SendRemoteActionAlert alert;
        EXPECT_TRUE(alert.sendRebootAlert());
        const auto log = server().requests();
        ASSERT_EQ(log.size(), 1u);
        EXPECT_EQ(log[0].path, "/api/remoteaction/alert/");
        EXPECT_EQ(log[0].header("Content-Type"), "application/xml");
        EXPECT_EQ(log[0].body, alertBody(c.info, c.extra));
    }
    // The log is not cleared between rows, so the line from the "reboot" row is still there.
    EXPECT_TRUE(log_->contains("<4>reboot reason \"reboot\" is not a number, reporting it as UNEXPECTED_RESTART"));
}

TEST_F(RebootAlertTest, MinusOneNeedsNoAlert)
{
    ASSERT_EQ(daemon_.control("set monitor system info reboot-reason id -1"), "ok\n");
    RestAPI_SendRemoteActionAlert alert;
    EXPECT_TRUE(alert.sendRebootAlert());
    // No reset() comes first, so this also needs enrol() to leave the request list empty.
    EXPECT_TRUE(server().requests().empty());
}

TEST_F(RebootAlertTest, RefusedAlertFails)
{
    server().script({"/api/remoteaction/alert/", "reply", 503, std::string("application/xml"),
                     "<result><status>ERROR</status><message>busy</message></result>"});
    RestAPI_SendRemoteActionAlert alert;
    EXPECT_FALSE(alert.sendRebootAlert());
}

TEST(RestartReason, NamesByNumber)
{
    EXPECT_STREQ(kyt::restartReasonName(static_cast<int>(kyt::RestartReason::LOAD_FIRMWARE_RESTART)),
                 "LOAD_FIRMWARE_RESTART");
    EXPECT_STREQ(kyt::restartReasonName(4), "NOT_REPORTED_RESTART");
    // Numbers without a name give null, so callers must check before using the text.
    EXPECT_EQ(kyt::restartReasonName(6), nullptr);
    EXPECT_EQ(kyt::restartReasonName(-1), nullptr);
}

} // namespace
