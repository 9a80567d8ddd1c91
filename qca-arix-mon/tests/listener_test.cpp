// The event loop turned one pass at a time, on a hand-driven clock and real
// pipes: timeout order, cancellation, socket dispatch and table changes.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <syslog.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "arix_listener.h"
#include "arix_log.h"
#include "fake_time.h"
#include "log_capture.h"

namespace {

// Handlers append here in the order they run, and the tests compare it with the expected order.
// SetUp empties it; tests that check passes separately also clear it between passes.
std::vector<std::string> trace;
// Each array serves twice: its address identifies a registration when timeouts are matched, and
// its text is what the handlers put in the trace.
char a[] = "a", b[] = "b", c[] = "c", d[] = "d";

// The first pointer must be a C string because it is traced as text. The second is ignored, so
// tests can use it purely for matching.
void note(void *ctx, void *)
{
    trace.push_back(static_cast<const char *>(ctx));
}

// A second handler with its own address, to show that cancelling one handler leaves the other's
// timeouts alone.
void other(void *ctx, void *)
{
    trace.push_back(std::string("other:") + static_cast<const char *>(ctx));
}

// Owns both ends of a real pipe. An empty pipe is not readable but is writable, and after fill()
// it stays readable, since the handlers here do not take the byte out. Readiness is therefore
// fixed for as many passes as a test needs.
struct Pipe {
    int fds[2] = { -1, -1 };
    Pipe() { EXPECT_EQ(0, pipe2(fds, O_CLOEXEC | O_NONBLOCK)); }
    ~Pipe() { closeBoth(); }
    void closeBoth()
    {
        for (int &fd : fds) {
            if (fd >= 0)
                close(fd);
            // Marks the end as closed, so the destructor after an explicit closeBoth() does not
            // close a number that may have been reused meanwhile.
            fd = -1;
        }
    }
    int r() const { return fds[0]; }
    int w() const { return fds[1]; }
    void fill() { ASSERT_EQ(1, write(fds[1], "x", 1)); }
};

// Records the descriptor along with the context, so a handler called with the wrong socket fails
// the comparison. It leaves the data unread.
void onReadable(int sock, void *ctx, void *)
{
    trace.push_back(std::string("sock:") + static_cast<const char *>(ctx) + ":" +
                    std::to_string(sock));
}

// Starts each test with an empty listener at fake time 1000 s. The clock moves only when a test
// advances it, so time left can be compared exactly.
class ListenerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        trace.clear();
        clearLogs();
        fake_now = { 1000, 0 };
        fake_clock_broken = false;
        ASSERT_EQ(1, arix_listener_init());
    }
    void TearDown() override { arix_listener_deinit(); }
};

// With the clock at 1000, b, c and d expire at 1003 and a at 1005. They are registered out of
// order, so neither plain registration order nor expiry alone gives the expected result.
TEST_F(ListenerTest, DueTimeoutsRunByExpiryOnePerPassEqualExpiriesFirstInFirstOut)
{
    ASSERT_EQ(0, arix_register_timeout(5, 0, note, a, nullptr));
    ASSERT_EQ(0, arix_register_timeout(3, 0, note, b, nullptr));
    ASSERT_EQ(0, arix_register_timeout(3, 0, note, c, nullptr));
    // The nanoseconds make up a full second and must be carried: 2 s + 1000000000 ns is 3 s.
    // Without the carry this would sort as an expiry of its own.
    ASSERT_EQ(0, arix_register_timeout(2, 1000000000u, note, d, nullptr)); // same expiry as b, c
    fakeAdvance(5);

    std::vector<std::vector<std::string>> passes;
    // Stores the trace of each pass separately, which is what shows that one pass runs one timeout
    // although all four are due. The loop stops once no timeout is left, as no socket is
    // registered.
    while (arix_run_pass() == 1) {
        passes.push_back(trace);
        trace.clear();
    }
    std::vector<std::vector<std::string>> expected = { { "b" }, { "c" }, { "d" }, { "a" } };
    EXPECT_EQ(expected, passes);
}

TEST_F(ListenerTest, TimeoutWaitsForItsExpiry)
{
    Pipe p;
    // The readable pipe makes select return at once, so the passes before the expiry do not wait
    // in real time.
    p.fill();
    ASSERT_EQ(0, arix_register_read_sock(p.r(), onReadable, a, nullptr));
    ASSERT_EQ(0, arix_register_timeout(1, 0, note, b, nullptr));

    ASSERT_EQ(1, arix_run_pass());
    EXPECT_EQ(std::vector<std::string>({ "sock:a:" + std::to_string(p.r()) }), trace);
    trace.clear();
    // One nanosecond short of the 1 s expiry, so only the socket may run.
    fakeAdvance(0, 999999999);
    ASSERT_EQ(1, arix_run_pass());
    EXPECT_EQ(std::vector<std::string>({ "sock:a:" + std::to_string(p.r()) }), trace);
    trace.clear();
    fakeAdvance(0, 1);
    // Now exactly at the expiry, which already counts as due. The timeout runs before the sockets
    // of the same pass.
    ASSERT_EQ(1, arix_run_pass());
    EXPECT_EQ(std::vector<std::string>({ "b", "sock:a:" + std::to_string(p.r()) }), trace);
}

// The four registrations vary handler, context and data one at a time, so each cancellation below
// can show which of the three it compared.
TEST_F(ListenerTest, CancelMatchesHandlerAndDataWithWildcards)
{
    char x[] = "x", y[] = "y";
    arix_register_timeout(1, 0, note, x, x);
    arix_register_timeout(1, 0, note, y, x);
    arix_register_timeout(1, 0, note, x, y);
    arix_register_timeout(1, 0, other, x, x);

    EXPECT_EQ(0, arix_cancel_timeout(note, y, y));
    // The wildcard covers the context only: (x, x) and (y, x) go, while (x, y) differs in its data
    // and stays.
    EXPECT_EQ(2, arix_cancel_timeout(note, ARIX_ALL_CTX, x));
    EXPECT_EQ(1, arix_is_timeout_registered(note, x, y));
    // Both wildcards still leave the handler to match, so the timeout of other survives.
    EXPECT_EQ(1, arix_cancel_timeout(note, ARIX_ALL_CTX, ARIX_ALL_CTX));
    EXPECT_EQ(0, arix_is_timeout_registered(note, x, y));
    EXPECT_EQ(1, arix_is_timeout_registered(other, x, x));
    // Outside arix_cancel_timeout the value -1 is an ordinary pointer.
    EXPECT_EQ(0, arix_is_timeout_registered(other, ARIX_ALL_CTX, x));
}

TEST_F(ListenerTest, CancelOneReportsTimeLeft)
{
    // Starts at a value no result here has, so a call that leaves it untouched is noticed.
    mon_time_t left = { 99, 99 };
    arix_register_timeout(10, 0, note, a, nullptr);
    arix_register_timeout(10, 0, note, a, nullptr);
    // Leaves 10 s - 4.000000250 s = 5.999999750 s, so the nanoseconds have to borrow from the
    // seconds.
    fakeAdvance(4, 250);

    EXPECT_EQ(1, arix_cancel_timeout_one(note, a, nullptr, &left));
    EXPECT_EQ(5, left.sec);
    EXPECT_EQ(999999750, left.nsec);
    EXPECT_EQ(1, arix_is_timeout_registered(note, a, nullptr)); // only one went

    // The clock is now more than 11 s past registration, beyond the 10 s expiry. The time left is
    // reported as zero, not as a negative value.
    fakeAdvance(7);
    EXPECT_EQ(1, arix_cancel_timeout_one(note, a, nullptr, &left));
    EXPECT_EQ(0, left.sec); // already due
    EXPECT_EQ(0, left.nsec);

    left = { 99, 99 };
    // Nothing matches any more: the result is 0 and the time left is still written, as zero.
    EXPECT_EQ(0, arix_cancel_timeout_one(note, a, nullptr, &left));
    EXPECT_EQ(0, left.sec);
    EXPECT_EQ(0, left.nsec);
}

// Depleting only shortens a timeout and replenishing only lengthens it. The results are 1 when
// retimed, 0 when the current time left is kept, and -1 when nothing matches.
TEST_F(ListenerTest, DepleteAndReplenishRetimeOnlyInTheirDirection)
{
    // Each row runs against 10 s left. Depleting to 5 gives result 1 with 5 s left; replenishing
    // to 5 gives 0 and leaves 10. An equal request changes nothing either way.
    struct Case {
        int (*fn)(unsigned, unsigned, arix_timeout_handler_t, void *, void *);
        unsigned requested;
        int result;
        int64_t leftAfter;
    } cases[] = {
        { arix_deplete_timeout, 5, 1, 5 },     { arix_deplete_timeout, 10, 0, 10 },
        { arix_deplete_timeout, 20, 0, 10 },   { arix_replenish_timeout, 20, 1, 20 },
        { arix_replenish_timeout, 10, 0, 10 }, { arix_replenish_timeout, 5, 0, 10 },
    };
    for (const Case &tc : cases) {
        SCOPED_TRACE(tc.requested);
        // Registered twice on purpose, to tell a renewal, which leaves one timeout, from a
        // refusal, which leaves both.
        arix_register_timeout(10, 0, note, a, b);
        arix_register_timeout(10, 0, note, a, b);
        EXPECT_EQ(tc.result, tc.fn(tc.requested, 0, note, a, b));
        mon_time_t left;
        ASSERT_EQ(1, arix_cancel_timeout_one(note, a, b, &left));
        // After this single cancellation a renewed pair has nothing left and an unchanged pair has
        // one, so the cancel below returns 0 or 1 and empties the queue for the next row.
        EXPECT_EQ(tc.leftAfter, left.sec);
        // Renewal replaces every match by one timeout.
        EXPECT_EQ(tc.result == 1 ? 0 : 1, arix_cancel_timeout(note, a, b));
    }
    EXPECT_EQ(-1, arix_deplete_timeout(1, 0, note, a, b));
    EXPECT_EQ(-1, arix_replenish_timeout(1, 0, note, a, b));
}

// An expiry is computed from the current time, so without a clock the registration is refused and
// nothing may stay queued.
TEST_F(ListenerTest, RegistrationFailsWithoutClock)
{
    fake_clock_broken = true;
    EXPECT_EQ(-1, arix_register_timeout(1, 0, note, a, nullptr));
    fake_clock_broken = false;
    EXPECT_EQ(0, arix_is_timeout_registered(note, a, nullptr));
}

// The write socket is registered first yet runs last, because the read table goes first. Within
// the read table p2 precedes p1, following registration and not the order in which the pipes were
// opened.
TEST_F(ListenerTest, ReadyDescriptorsDispatchedReadThenWriteInTableOrder)
{
    Pipe p1, p2, p3;
    p1.fill();
    p2.fill();
    ASSERT_EQ(0, arix_register_sock(p3.w(), ARIX_SOCK_WRITE, onReadable, c, nullptr));
    ASSERT_EQ(0, arix_register_read_sock(p2.r(), onReadable, b, nullptr));
    ASSERT_EQ(0, arix_register_read_sock(p3.r(), onReadable, d, nullptr)); // never ready
    ASSERT_EQ(0, arix_register_read_sock(p1.r(), onReadable, a, nullptr));
    // Counts the sockets of both tables together: three read and one write.
    EXPECT_EQ(4, arix_mon.sock_count);

    ASSERT_EQ(1, arix_run_pass());
    std::vector<std::string> expected = { "sock:b:" + std::to_string(p2.r()),
                                          "sock:a:" + std::to_string(p1.r()),
                                          "sock:c:" + std::to_string(p3.w()) };
    EXPECT_EQ(expected, trace);
}

// Tells unregisterOther which descriptor to drop from the read table. The descriptor itself stays
// open.
int closeOnRead = -1;

void unregisterOther(int sock, void *, void *)
{
    trace.push_back("first:" + std::to_string(sock));
    arix_unregister_read_sock(closeOnRead);
}

// Both read pipes are ready, but the first handler removes the second socket while its table is
// being walked. The walk must stop there, or it would go on through entries that have shifted; the
// write table is unchanged and still gets its turn.
TEST_F(ListenerTest, HandlerChangingItsTableStopsThatTablesDispatch)
{
    Pipe p1, p2, p3;
    p1.fill();
    p2.fill();
    closeOnRead = p2.r();
    ASSERT_EQ(0, arix_register_read_sock(p1.r(), unregisterOther, nullptr, nullptr));
    ASSERT_EQ(0, arix_register_read_sock(p2.r(), onReadable, b, nullptr));
    ASSERT_EQ(0, arix_register_sock(p3.w(), ARIX_SOCK_WRITE, onReadable, c, nullptr));

    ASSERT_EQ(1, arix_run_pass());
    std::vector<std::string> expected = { "first:" + std::to_string(p1.r()),
                                          "sock:c:" + std::to_string(p3.w()) };
    EXPECT_EQ(expected, trace);
    EXPECT_EQ(2, arix_mon.sock_count);
    EXPECT_EQ(1, arix_mon.read_table.count);
}

// The descriptor that registerLate adds from inside a timeout.
int lateSock = -1;

void registerLate(void *, void *)
{
    trace.push_back("timeout");
    arix_register_read_sock(lateSock, onReadable, a, nullptr);
}

// The timeout is due at once and changes the read table, so the sockets are left alone for that
// pass, even p1, which was registered and ready before. Nothing is lost: the next pass serves both
// in registration order.
TEST_F(ListenerTest, TimeoutChangingATableSkipsDispatch)
{
    Pipe p1, p2;
    p1.fill();
    p2.fill();
    lateSock = p2.r();
    ASSERT_EQ(0, arix_register_read_sock(p1.r(), onReadable, b, nullptr));
    ASSERT_EQ(0, arix_register_timeout(0, 0, registerLate, nullptr, nullptr));

    ASSERT_EQ(1, arix_run_pass());
    EXPECT_EQ(std::vector<std::string>({ "timeout" }), trace);
    trace.clear();
    ASSERT_EQ(1, arix_run_pass());
    std::vector<std::string> expected = { "sock:b:" + std::to_string(p1.r()),
                                          "sock:a:" + std::to_string(p2.r()) };
    EXPECT_EQ(expected, trace);
}

TEST_F(ListenerTest, LoopEndsWhenNothingIsLeftOrOnTerminate)
{
    arix_terminate();
    EXPECT_EQ(1, arix_terminated());
    // The pending terminate request is cleared on return even though the loop had nothing to do,
    // so it cannot stop a later run.
    arix_run(); // no socket, no timeout: returns at once
    EXPECT_EQ(0, arix_terminated());

    Pipe p;
    ASSERT_EQ(0, arix_register_read_sock(p.r(), onReadable, a, nullptr));
    arix_terminate();
    // The pipe is empty, so the pass would wait in select if the terminate request were not
    // honoured first. Returning 0 also clears the request.
    EXPECT_EQ(0, arix_run_pass());
    EXPECT_EQ(0, arix_mon.terminate);
    EXPECT_TRUE(trace.empty());
}

TEST_F(ListenerTest, RegistrationLimitsAndRemoval)
{
    Pipe p;
    // An fd_set holds descriptors below FD_SETSIZE, so this is the first value that has to be
    // refused.
    EXPECT_EQ(-1, arix_register_read_sock(FD_SETSIZE, onReadable, a, nullptr));
    EXPECT_EQ(-1, arix_register_sock(p.r(), 3, onReadable, a, nullptr));
    EXPECT_EQ(0, arix_mon.sock_count);

    ASSERT_EQ(0, arix_register_read_sock(p.r(), onReadable, a, nullptr));
    // The same descriptor may be registered twice in one table, each entry with its own context.
    ASSERT_EQ(0, arix_register_read_sock(p.r(), onReadable, b, nullptr));
    arix_unregister_sock(p.r(), ARIX_SOCK_WRITE); // not in that table
    EXPECT_EQ(2, arix_mon.sock_count);
    arix_unregister_read_sock(p.r()); // the first of the two
    ASSERT_EQ(1, arix_mon.read_table.count);
    EXPECT_EQ(b, arix_mon.read_table.table[0].ctx);
    EXPECT_EQ(p.r(), arix_mon.largest_sock); // never lowered
}

TEST_F(ListenerTest, SelectFailureEndsTheLoopWithALogLine)
{
    Pipe p;
    ASSERT_EQ(0, arix_register_read_sock(p.r(), onReadable, a, nullptr));
    // The table keeps the number, so select gets a closed descriptor and fails with EBADF.
    p.closeBoth(); // the registered descriptor is no longer open

    EXPECT_EQ(-1, arix_run_pass());
    EXPECT_TRUE(logged("arix_mon: select: Bad file descriptor", LOG_ERR));
    arix_run(); // returns as well
    EXPECT_TRUE(trace.empty());
}

// Runs without the fixture, so it clears the captured lines itself. The log level is global and is
// put back at the end for the tests that follow.
TEST(ArixLog, DropsLinesAboveTheLevelAndCutsLongOnes)
{
    clearLogs();
    global_log_level = LOG_INFO;
    arix_log(LOG_DEBUG, "hidden %d", 1);
    arix_log(LOG_INFO, "shown %s", std::string(300, 'x').c_str());
    global_log_level = LOG_DEBUG;
    arix_log(LOG_DEBUG, "now %s", "shown");
    global_log_level = LOG_INFO;

    // The debug line sent at LOG_INFO was dropped. Of the long one, the 6 characters of the prefix
    // and 249 of the 300 x remain, 255 together.
    ASSERT_EQ(2u, capturedLogs().size());
    EXPECT_EQ(LOG_INFO, capturedLogs()[0].level);
    EXPECT_EQ("shown " + std::string(249, 'x'), capturedLogs()[0].text); // 255 characters
    EXPECT_EQ("now shown", capturedLogs()[1].text);
}

TEST_F(ListenerTest, NegativeDescriptorIsACallerBug)
{
    // Runs the call in a child process and looks for the condition's text in what it prints as it
    // dies, so the check must be compiled in for this test to pass.
    EXPECT_DEATH(arix_register_read_sock(-1, onReadable, nullptr, nullptr), "sock >= 0");
}

// After an early deinit the tables are empty, so removing or cancelling finds nothing and a pass
// reports that nothing is left.
TEST_F(ListenerTest, TeardownLeavesLaterCallsHarmless)
{
    Pipe p;
    ASSERT_EQ(0, arix_register_read_sock(p.r(), onReadable, a, nullptr));
    ASSERT_EQ(0, arix_register_timeout(1, 0, note, a, nullptr));
    arix_listener_deinit();

    arix_unregister_read_sock(p.r());
    EXPECT_EQ(0, arix_cancel_timeout(note, ARIX_ALL_CTX, ARIX_ALL_CTX));
    EXPECT_EQ(0, arix_mon.sock_count);
    EXPECT_EQ(0, arix_run_pass());
    ASSERT_EQ(1, arix_listener_init()); // for TearDown
}

} // namespace
