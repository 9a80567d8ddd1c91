/* Timers on the kiln clock: the generic queue and the typed WTP timers. */
#include "capwap_fixture.h"

#include <cstdlib>

namespace {

using Timers = WtpTest;

// Order log shared by note() and the generic queue test. It lives at namespace scope and so
// outlasts a single test body, which is why the test clears it before it starts a timeout.
std::vector<int> fired;

// The data pointer carries a small number, not an address: the test passes 1, 2 or 3 cast to void
// *, and this casts it back through intptr_t. Nothing may dereference it.
void note(void *data)
{
    fired.push_back(static_cast<int>(reinterpret_cast<intptr_t>(data)));
}

TEST_F(Timers, GenericQueueRunsInExpiryOrderAcrossTheClockWrap)
{
    fired.clear();
    // From here the 32-bit expiries are 744 for a, 0xffffff64 for b and 244 for c. A plain
    // unsigned comparison would sort them c, a, b; the expected order b, c, a needs a comparison
    // that takes the wrap into account.
    kiln_lbolt_set(0xffffff00ul); /* 256 ms before the 32-bit wrap */
    capwap_timeout_t a, b, c;
    capwap_timeout_init(&a, note, reinterpret_cast<void *>(1));
    capwap_timeout_init(&b, note, reinterpret_cast<void *>(2));
    capwap_timeout_init(&c, note, reinterpret_cast<void *>(3));
    capwap_timeout_start(&a, 1000); /* after the wrap */
    capwap_timeout_start(&b, 100);  /* before it */
    capwap_timeout_start(&c, 500);  /* after it */
    // The result is the time to the next expiry, here 100 ms for b, and nothing has fired yet.
    // Once the queue is empty, the result is UINT32_MAX.
    EXPECT_EQ(capwap_timeout_run(), 100u);
    kiln_lbolt_set(0x00000300ul); /* 1024 ms later, across the wrap */
    EXPECT_EQ(capwap_timeout_run(), UINT32_MAX);
    EXPECT_EQ(fired, (std::vector<int>{2, 3, 1}));
    EXPECT_FALSE(capwap_timeout_running(&a));
    // Cancelling tells whether there was something to cancel: 0 for a timeout that has already
    // fired, 1 for one still waiting. The last run proves that the cancelled one has left the
    // queue.
    EXPECT_EQ(capwap_timeout_cancel(&a), 0);
    capwap_timeout_start(&a, 10);
    EXPECT_EQ(capwap_timeout_cancel(&a), 1);
    EXPECT_EQ(capwap_timeout_run(), UINT32_MAX);
}

TEST_F(Timers, TypedTimersKeepExpiryOrderAndLaterStartsGoFirstOnEqualExpiry)
{
    ASSERT_EQ(capwap_timer_start(wtp, RETRANS_INTVL, 7), 0);  /* 3 s */
    ASSERT_EQ(capwap_timer_start(wtp, ECHO_INTVL, 0), 0);     /* 10 s */
    ASSERT_EQ(capwap_timer_start(wtp, RETRANS_INTVL, 8), 0);  /* 3 s, later */
    // The list head points at the timer's link member, so this cast holds only while link is the
    // first member of capwap_timer_t.
    auto *first = reinterpret_cast<capwap_timer_t *>(cglob->timerlist.head);
    EXPECT_EQ(first->type, RETRANS_INTVL);
    EXPECT_EQ(first->index, 8);
    EXPECT_EQ(cglob->timerlist.count, 3);
    EXPECT_EQ(cglob->timerlist.max, 3);
    /* Stopping one that does not run: -1 and no log line. */
    captured_log().clear();
    EXPECT_EQ(capwap_timer_stop(wtp, RETRANS_INTVL, 9), -1);
    EXPECT_TRUE(captured_log().empty());
    // Restarting a timer that does not run fails and does not start it, as the next check shows.
    EXPECT_EQ(capwap_timer_restart(wtp, SILENT_INTVL, 0), -1);
    EXPECT_FALSE(capwap_timer_running(wtp, SILENT_INTVL, 0));
    /* Types without a duration cannot be started. */
    EXPECT_EQ(capwap_timer_start(wtp, WAIT_JOIN_TIMER, 0), -1);
    EXPECT_TRUE(log_has("can't set timer value for type 16"));
}

TEST_F(Timers, TypedTimersExpireAcrossTheClockWrap)
{
    // 4096 ms before the wrap, so the 30 s expiry lands at 25904. At clock 0x10 only 4112 ms have
    // passed, although the clock value is now far below the starting one.
    kiln_lbolt_set(0xfffff000ul);
    wtp->state = CAPWAP_STATE_DISCOVERY;
    ASSERT_EQ(capwap_timer_start(wtp, SILENT_INTVL, 0), 0); /* 30 s: expires after the wrap */
    kiln_lbolt_set(0x00000010ul);                            /* wrapped, only ~4 s later */
    capwap_timer_expire();
    EXPECT_TRUE(capwap_timer_running(wtp, SILENT_INTVL, 0)) << "expired early at the wrap";
    kiln_lbolt_set(0xfffff000ul + 30001u);
    capwap_timer_expire();
    EXPECT_FALSE(capwap_timer_running(wtp, SILENT_INTVL, 0));
    EXPECT_TRUE(log_has("timeout SILENT_INTVL (0)"));
}

TEST_F(Timers, DataCheckTimerScalesWithTheRadioRows)
{
    // No rows still give 30 s, and three rows give 3 * 30 = 90 s. The rows stay in the table
    // between rounds, so the case without rows has to come first.
    struct {
        int rows;
        uint32_t seconds;
    } cases[] = {{0, 30}, {3, 90}};
    for (auto &c : cases) {
        for (int i = 0; i < c.rows; i++) {
            void *row = nullptr;
            int rowno;
            ASSERT_EQ(mib_insert(103 + MIB_SHADOW_OFFSET, &rowno, &row, 0), 0);
            mib_release(row, 0);
        }
        wtp->state = CAPWAP_STATE_DATA_CHECK;
        kiln_lbolt_set(T0);
        ASSERT_EQ(capwap_timer_start(wtp, DATA_CHK_TIMER, 0), 0);
        advance(c.seconds * 1000 - 1);
        EXPECT_TRUE(capwap_timer_running(wtp, DATA_CHK_TIMER, 0)) << c.rows << " rows";
        advance(2);
        EXPECT_FALSE(capwap_timer_running(wtp, DATA_CHK_TIMER, 0)) << c.rows << " rows";
        /* Its expiry resets the WTP (no reboot script here: the device
         * stays up and the state shows the decision). */
        EXPECT_EQ(wtp->state, CAPWAP_STATE_RESET);
    }
}

TEST_F(Timers, MaximumDiscoveryIntervalAddsUpToTwoRandomSeconds)
{
    wtp->state = CAPWAP_STATE_AUTHORIZE;
    for (int i = 0; i < 20; i++) {
        kiln_lbolt_set(T0);
        ASSERT_EQ(capwap_timer_start(wtp, MAX_DISC_INTVL, 0), 0);
        // The head is the timer just started only because the stop at the end of each round
        // empties the list again.
        auto *t = reinterpret_cast<capwap_timer_t *>(cglob->timerlist.head);
        uint32_t d = t->expire - T0;
        EXPECT_TRUE(d == 3000 || d == 4000 || d == 5000) << d;
        capwap_timer_stop(wtp, MAX_DISC_INTVL, 0);
    }
}

TEST_F(Timers, ClearKeepsChannelTimers)
{
    // Built by hand and appended directly, so capwap_timer_start and its durations play no part.
    // The clear has to tell this entry from the two started timers by its type.
    capwap_timer_t *channel = static_cast<capwap_timer_t *>(calloc(1, sizeof(capwap_timer_t)));
    channel->type = CHANNEL_TIMER;
    channel->wtp = wtp;
    capwap_list_append(&cglob->timerlist, &channel->link);
    capwap_timer_start(wtp, ECHO_INTVL, 0);
    capwap_timer_start(wtp, RETRANS_INTVL, 1);
    capwap_timer_clear(wtp);
    EXPECT_EQ(cglob->timerlist.count, 1);
    EXPECT_EQ(cglob->timerlist.head, &channel->link);
}

TEST_F(Timers, LogWritesOnlyMappedLevelsWithAContext)
{
    wtp->log_level = 6;
    captured_log().clear();
    capwap_log(CAPWAP_LOG_INFO, wtp, "info line");
    capwap_log(CAPWAP_LOG_DEBUG, wtp, "debug line");
    // The bare numbers 6 and 7 match no mapped level and are dropped, although the threshold
    // itself is 6.
    capwap_log(6, wtp, "level six");
    capwap_log(7, wtp, "level seven");
    // Both the argument and the global context are null for this one call. The pointer goes back
    // before the checks because later calls and the fixture use it.
    cglob->wtp = nullptr;
    capwap_log(CAPWAP_LOG_ERR, nullptr, "no context");
    cglob->wtp = wtp;
    EXPECT_EQ(captured_log(), (std::vector<std::string>{"info line"}));
    captured_log().clear();
    std::string longer(400, 'x');
    capwap_log(CAPWAP_LOG_ERR, wtp, "%s", longer.c_str());
    ASSERT_EQ(captured_log().size(), 1u);
    EXPECT_EQ(captured_log()[0].size(), 255u);
}

} // namespace

namespace {

void noop_fd(int, void *, int) {}

TEST(ProgrammingErrors, EndTheProcessWithTheAssertionText)
{
    // Under user-mode emulation (the cross build's test run) the test program
    // cannot execute itself again, which the thread-safe style needs.
    GTEST_FLAG_SET(death_test_style, std::getenv("ZEMO_TEST_EMULATOR") ? "fast" : "threadsafe");
    // The loop makes one registration more than the table holds, and the last one trips the
    // assertion. The statement runs in a child process, so the parent's descriptor table stays as
    // it was.
    EXPECT_DEATH(
        {
            for (int i = 0; i <= CAPWAP_MAX_SOCKFD; i++)
                capwap_os_register_fd(cglob, 100 + i, nullptr, noop_fd);
        },
        "Assertion failed! cglob->fd_table.last < CAPWAP_MAX_SOCKFD:capwap_os_register_fd "
        "wlan/controller/capwap_os_linux:");
    EXPECT_DEATH(
        {
            capwap_timeout_t t;
            capwap_timeout_init(&t, nullptr, nullptr);
            capwap_timeout_start(&t, 10);
            capwap_timeout_start(&t, 10);
        },
        "Timeout already running!");
}

} // namespace
