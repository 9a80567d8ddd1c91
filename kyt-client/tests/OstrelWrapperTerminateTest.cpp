// The gateway's waits for the daemon once a terminate request is pending,
// against the stand-in configuration daemon. A program of its own: a
// terminate request is never taken back, and the clean-up budget and the
// answer grace are each counted once for a process. Runs isolated: the
// daemon listens on its fixed socket in a private /tmp.
#include "GlobalSettings.h"
#include "OstrelWrapper.h"
#include "Signals.h"

#include <cfgd_testing.h>

#include <gtest/gtest.h>

#include <functional>
#include <signal.h>

using kyt::OstrelWrapper;

namespace {

bool endsWith(const std::string& text, const std::string& end)
{
    return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

// The rows run in order, each on the budget and the grace the rows before
// left. A soon answer comes within the clean-up budget; a late one after it
// and within the grace, as far from both as they allow.
TEST(OstrelWrapperTerminateTest, WaitsShareTheBudgetAndOnlyCommitAndSaveHaveTheGrace)
{
    std::vector<std::string> args = {"kyt-client", "-u", "https://srv", "-r", "ap", "--serial-number", "S",
                                     "--base-mac", "M"};
    std::vector<char*> argv;
    for (auto& a : args)
        argv.push_back(a.data());
    kyt::GlobalSettings::init(static_cast<int>(argv.size()), argv.data());
    cfgd_testing::Daemon daemon;
    daemon.control("set monitor system info os version 1.2");
    // As the program runs: the control signals come through only in the
    // waits.
    kyt::installSignalHandlers();
    kyt::blockControlSignals();

    using std::chrono::milliseconds;
    const auto delay = [](milliseconds answer) { return "fault delay " + std::to_string(answer.count()) + " at "; };
    const std::string soon = delay(OstrelWrapper::cleanUpBudget / 2);
    const std::string late = delay((OstrelWrapper::cleanUpBudget + OstrelWrapper::answerGrace) / 2);
    const std::string readPath = "system info os version";
    const auto read = [&] { (void)OstrelWrapper::getInstance()->getMonVal(readPath); };
    const struct {
        const char* what;
        std::string fault; // the daemon's, for the call; "" none
        bool signal;       // the terminate request arrives in the call's wait
        std::function<void()> call;
        bool done; // else cut short
    } rows[] = {
        {"a read the request arrives in ends at once, before its soon answer", soon + "getMonitor " + readPath, true,
         read, false},
        {"the next read ends at the budget, before its late answer", late + "getMonitor " + readPath, false, read,
         false},
        {"the budget spent, a read ends even on a healthy daemon", "", false, read, false},
        {"a commit the request arrives in takes its late answer", late + "commit", true,
         [] { OstrelWrapper::getInstance()->commit(false); }, true},
        {"a save within the grace takes its answer", "", false, [] { OstrelWrapper::getInstance()->save(); }, true},
    };
    for (const auto& r : rows) {
        if (!r.fault.empty()) {
            ASSERT_EQ(daemon.control(r.fault), "ok\n") << r.what;
        }
        if (r.signal) {
            ASSERT_EQ(raise(SIGTERM), 0);
        }
        std::string outcome; // "" when the call returned, else its failure
        try {
            r.call();
        } catch (const kyt::OstrelWrapperException& e) {
            outcome = e.getFullMessage();
        }
        if (r.done) {
            EXPECT_EQ(outcome, "") << r.what;
        } else {
            EXPECT_TRUE(endsWith(outcome, "Operation canceled")) << r.what << ": " << outcome;
        }
    }
    EXPECT_TRUE(kyt::isTerminateRequested());
    OstrelWrapper::dropInstance();
}

} // namespace
