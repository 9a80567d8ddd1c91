/* Trap handlers of the row engine and the trap pipes built on them. */
#include <fcntl.h>
#include <unistd.h>

#include <cstring>
#include <vector>

#include "mibstatic.h"
#include "mibtest.h"

namespace {

using Traps = MibTest;

// Holds only the numbers of one handler call. The row pointer is left out, so a record can still
// be checked after its row has been released or deleted.
struct Call {
    int table, rowno, events;
};

// Handler and user pointer in one. The tests register cb with the address of a Recorder and pass
// the same pair again to remove it, so a Recorder must stay in place while it is registered.
struct Recorder {
    std::vector<Call> calls;
    bool delete_row = false;
    int unregister_table = -1; /* deletes its own handler when set */
    static void cb(void *user, int table, int rowno, int events, void *row)
    {
        auto *r = static_cast<Recorder *>(user);
        // The call is recorded before anything else happens, so a nested call set off by the
        // deletion below lands after it in the list.
        r->calls.push_back({table, rowno, events});
        // Deleting the row calls this handler again with events 0. Without the check for 0, that
        // nested call would try to delete the same row once more.
        if (r->delete_row && events != 0)
            mib_delete(row);
        // Mask -1 takes away every event bit, so the whole registration goes while its own call is
        // still running.
        if (r->unregister_table >= 0)
            mib_deltraphandler(r->unregister_table, -1, cb, user);
    }
};

// Each round runs one mask against one event set, then deletes the row to show that a deletion
// passes the mask.
TEST_F(Traps, HandlerMasks)
{
    struct Case {
        int mask, events;
        bool called;
    };
    // A handler is called when mask and events share a bit: 0x4 with 0x3 gives 0 and no call, 0x4
    // with 0x6 gives 0x4 and a call. INT32_MIN has only the sign bit set, so the shared bits must
    // be compared with zero and not tested for being positive.
    const Case cases[] = {
        {0x4, 0x3, false}, {0x4, 0x6, true}, {0x4, -1, true},
        {0x1, 0x1, true},  {-1, INT32_MIN, true},
    };
    for (const auto &c : cases) {
        Recorder rec;
        ASSERT_EQ(mib_addtraphandler(150, c.mask, Recorder::cb, &rec), 0);
        int rowno;
        void *row = nullptr;
        ASSERT_EQ(mib_insert(150, &rowno, &row, 8), 0);
        mib_release(row, c.events);
        EXPECT_EQ(rec.calls.size(), c.called ? 1u : 0u) << c.mask << " " << c.events;
        // Emptied so that the count after the deletion covers that one call alone.
        rec.calls.clear();
        /* deletions reach every handler, whatever its mask */
        {
            void *r = nullptr;
            // The row was released above, so it is fetched again by its number before it is
            // deleted.
            ASSERT_EQ(mib_get(150, rowno, 0, &r, nullptr), 0);
            ASSERT_EQ(mib_delete(r), 0);
            mib_release(r, 0);
        }
        ASSERT_EQ(rec.calls.size(), 1u);
        EXPECT_EQ(rec.calls[0].events, 0);
        EXPECT_EQ(rec.calls[0].rowno, rowno);
        // The handler must go before the round ends, because rec is destroyed there and table 150
        // would keep a dangling user pointer.
        ASSERT_EQ(mib_deltraphandler(150, -1, Recorder::cb, &rec), 0);
    }
}

// The same callback and user pointer on one table form a single registration: masks 0x1 and 0x2
// merge into 0x3 and the count stays 1. Removal takes bits out of that mask, and the registration
// disappears with its last bit.
TEST_F(Traps, RegistrationMergesAndRemoves)
{
    Recorder a;
    EXPECT_EQ(mib_addtraphandler(150, 0x1, Recorder::cb, &a), 0);
    EXPECT_EQ(mib_addtraphandler(150, 0x2, Recorder::cb, &a), 0);
    EXPECT_EQ(mib_counttraphandlers(150), 1);
    EXPECT_EQ(mib_counttraphandlers(400), -6);
    EXPECT_EQ(mib_addtraphandler(400, 1, Recorder::cb, &a), MIB_ENOENT);
    void *row = nullptr;
    ASSERT_EQ(mib_insert(150, nullptr, &row, 8), 0);
    // The extra lock keeps the row usable after the release on the next line; the release at the
    // end of the test matches it.
    mib_lock(row);
    mib_release(row, 0x2);
    EXPECT_EQ(a.calls.size(), 1u);
    // Only bit 0x1 is left after this, so the trap with 0x2 adds no call and the one with 0x1
    // brings the count to 2.
    EXPECT_EQ(mib_deltraphandler(150, 0x2, Recorder::cb, &a), 0);
    mib_trap(row, 0x2);
    EXPECT_EQ(a.calls.size(), 1u);
    mib_trap(row, 0x1);
    EXPECT_EQ(a.calls.size(), 2u);
    EXPECT_EQ(mib_deltraphandler(150, 0x1, Recorder::cb, &a), 0);
    EXPECT_EQ(mib_counttraphandlers(150), 0);
    // Removing a handler that is not registered returns 2, and so does naming table 999.
    EXPECT_EQ(mib_deltraphandler(150, 0x1, Recorder::cb, &a), 2);
    EXPECT_EQ(mib_deltraphandler(999, 0x1, Recorder::cb, &a), 2);
    /* mib_trap with events 0 would tell handlers of a deletion: nothing */
    ASSERT_EQ(mib_addtraphandler(150, -1, Recorder::cb, &a), 0);
    mib_trap(row, 0);
    EXPECT_EQ(a.calls.size(), 2u);
    EXPECT_EQ(mib_isdeleted(row), 0);
    mib_release(row, 0);
}

// The deletion runs nested inside the delivery of 0x10: second records 0x10 and deletes the row,
// both handlers are told with events 0, and the outer delivery then ends without passing 0x10 to
// first.
TEST_F(Traps, DeliveryStopsWhenAHandlerDeletesTheRow)
{
    Recorder first, second;
    second.delete_row = true;
    /* handlers run newest first */
    ASSERT_EQ(mib_addtraphandler(150, -1, Recorder::cb, &first), 0);
    // Registered last and therefore run first. In the other order, first would have received 0x10
    // before the row was gone.
    ASSERT_EQ(mib_addtraphandler(150, -1, Recorder::cb, &second), 0);
    void *row = nullptr;
    ASSERT_EQ(mib_insert(150, nullptr, &row, 8), 0);
    mib_release(row, 0x10);
    /* second deleted the row while handling 0x10: first then saw only the
     * deletion */
    ASSERT_EQ(second.calls.size(), 2u);
    EXPECT_EQ(second.calls[0].events, 0x10);
    EXPECT_EQ(second.calls[1].events, 0);
    ASSERT_EQ(first.calls.size(), 1u);
    EXPECT_EQ(first.calls[0].events, 0);
    EXPECT_EQ(mib_rowcount(150), 0);
}

// b runs first and removes itself while the delivery is still going through the handlers. a must
// be reached all the same, so the engine may not lose its place when the current handler
// disappears.
TEST_F(Traps, HandlersMayRemoveThemselvesDuringDelivery)
{
    Recorder a, b;
    a.unregister_table = 150;
    b.unregister_table = 150;
    ASSERT_EQ(mib_addtraphandler(150, -1, Recorder::cb, &a), 0);
    ASSERT_EQ(mib_addtraphandler(150, -1, Recorder::cb, &b), 0);
    void *row = nullptr;
    ASSERT_EQ(mib_insert(150, nullptr, &row, 8), 0);
    mib_release(row, 1);
    EXPECT_EQ(a.calls.size(), 1u);
    EXPECT_EQ(b.calls.size(), 1u);
    EXPECT_EQ(mib_counttraphandlers(150), 0);
}

// Two effects of the built-in handlers are checked: a table kept to a configured number of rows,
// and a row removed because of its state.
TEST_F(Traps, BuiltinsTrimSyslogAndDropLogins)
{
    void *admin = insert_row(9);
    set_int("ketuAdmSyslogMaxEntries", admin, 2);
    ASSERT_EQ(mib_initbuiltins(), 0);
    for (int i = 0; i < 5; i++) {
        void *r = nullptr;
        ASSERT_EQ(mib_insert(38, nullptr, &r, 0), 0);
        mib_release(r, -1);
    }
    // With a limit of 2, five inserted rows numbered 0 to 4 leave the newest two, 3 and 4. That is
    // why the first row found below is 3.
    EXPECT_EQ(mib_rowcount(38), 2);
    void *first = nullptr;
    int rowno;
    ASSERT_EQ(mib_getnext(38, &rowno, 0, &first, nullptr, 0), 0);
    EXPECT_EQ(rowno, 3);
    mib_release(first, 0);

    void *login = insert_row(131);
    set_int("ketuAdmLoginState", login, 2);
    // The trap is what makes the handlers look at the state stored just before. The row is removed
    // during this call, so login must not be used after it.
    mib_trap(login, 0x1);
    EXPECT_EQ(mib_rowcount(131), 0);
    mib_reset_all();
}

/* ---- trap pipes ------------------------------------------------------ */

struct Delivered {
    int table, rowno, events;
    std::vector<unsigned char> row;
};

// Copies the row bytes at delivery, so later changes to the row cannot alter what a test compares.
// The callback reads len bytes without a check, so each delivered row must offer at least 8.
struct Sink {
    std::vector<Delivered> got;
    int len = 8;
    static void cb(void *user, int table, int rowno, int events, void *row)
    {
        auto *s = static_cast<Sink *>(user);
        auto *p = static_cast<unsigned char *>(row);
        s->got.push_back({table, rowno, events, std::vector<unsigned char>(p, p + s->len)});
    }
};

// Counts the wake-up bytes waiting in the pipe, up to 64, and consumes them. It relies on the
// descriptor being non-blocking: an empty pipe makes read fail at once, which counts as 0.
int pending(int fd)
{
    char buf[64];
    ssize_t n = read(fd, buf, sizeof(buf));
    return n < 0 ? 0 : static_cast<int>(n);
}

using Pipes = MibTest;

TEST_F(Pipes, TrapsArriveInOrderOneWakeUpEach)
{
    Sink sink;
    int fd = mib_deftrap(150, -1, Sink::cb, &sink);
    ASSERT_GE(fd, 0);
    EXPECT_NE(fcntl(fd, F_GETFD) & FD_CLOEXEC, 0);
    EXPECT_NE(fcntl(fd, F_GETFL) & O_NONBLOCK, 0);
    void *row = nullptr;
    int rowno;
    ASSERT_EQ(mib_insert(150, &rowno, &row, 8), 0);
    // Seven characters and the terminating NUL fill the 8 bytes of the row exactly.
    memcpy(row, "first!!", 8);
    mib_lock(row);
    mib_release(row, 0x1);
    memcpy(row, "second!", 8);
    mib_release(row, 0x2);
    // Releasing the row only queues the trap; the callback runs inside mib_poll. Each entry
    // carries the contents from the time of its trap, so "first!!" survives although the row
    // already holds "second!".
    EXPECT_EQ(sink.got.size(), 0u);

    ASSERT_EQ(mib_poll(fd), 0);
    ASSERT_EQ(mib_poll(fd), 0);
    EXPECT_EQ(pending(fd), 0); /* each poll read its own wake-up */
    ASSERT_EQ(sink.got.size(), 2u);
    EXPECT_EQ(sink.got[0].events, 0x1);
    EXPECT_EQ(memcmp(sink.got[0].row.data(), "first!!", 8), 0);
    EXPECT_EQ(sink.got[1].events, 0x2);
    EXPECT_EQ(memcmp(sink.got[1].row.data(), "second!", 8), 0);
    EXPECT_EQ(sink.got[1].table, 150);
    EXPECT_EQ(sink.got[1].rowno, rowno);

    testing::internal::CaptureStderr();
    // A poll without a waiting trap returns -1 and logs an error, which is captured here to
    // compare its exact text.
    EXPECT_EQ(mib_poll(fd), -1);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(err, "mib_poll:187 ERROR:Got mib_poll(" + std::to_string(fd) +
                       ") but no data available!!\n");

    /* a deletion arrives with events 0 and the row's last contents */
    memcpy(row, "lastone", 8);
    mib_delete(row);
    ASSERT_EQ(mib_poll(fd), 0);
    EXPECT_EQ(sink.got.back().events, 0);
    EXPECT_EQ(memcmp(sink.got.back().row.data(), "lastone", 8), 0);
    EXPECT_EQ(mib_undeftrap(fd), 0);
}

// The queue holds b, a, b when polling starts. Polling fa has to pass over the older entry of b to
// find its own, and both entries of b must still be there for fb afterwards.
TEST_F(Pipes, SubscriptionsShareOneQueue)
{
    Sink a, b;
    int fa = mib_deftrap(150, 0x1, Sink::cb, &a);
    int fb = mib_deftrap(151, 0x1, Sink::cb, &b);
    void *ra = insert_row(150);
    void *rb = insert_row(151);
    mib_trap(rb, 1);
    mib_trap(ra, 1);
    mib_trap(rb, 1);
    ASSERT_EQ(mib_poll(fa), 0);
    ASSERT_EQ(mib_poll(fb), 0);
    ASSERT_EQ(mib_poll(fb), 0);
    EXPECT_EQ(mib_poll(fb), -1);
    EXPECT_EQ(a.got.size(), 1u);
    EXPECT_EQ(b.got.size(), 2u);
    /* ending a subscription drops its queued traps and its handler */
    mib_trap(ra, 1);
    EXPECT_EQ(mib_undeftrap(fa), 0);
    // The descriptor no longer names a subscription, so ending it a second time returns -1.
    EXPECT_EQ(mib_undeftrap(fa), -1);
    EXPECT_EQ(mib_counttraphandlers(150), 0);
    mib_undeftrap(fb);
}

TEST_F(Pipes, UnqueueableTrapsAreDroppedWithoutBlocking)
{
    Sink sink;
    int fd = mib_deftrap(150, -1, Sink::cb, &sink);
    ASSERT_GE(fd, 0);
    /* too long a row */
    void *big = nullptr;
    // A row of 240 bytes does not fit a queue entry. The trap is dropped with a message, and no
    // wake-up byte is written for it.
    ASSERT_EQ(mib_insert(150, nullptr, &big, 240), 0);
    testing::internal::CaptureStderr();
    mib_release(big, 1);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("too long"), std::string::npos);
    EXPECT_EQ(pending(fd), 0);

    /* a full pipe: the trap goes, and so does its queue entry */
    ASSERT_GT(fcntl(fd, F_SETPIPE_SZ, 4096), 0);
    void *row = insert_row(150);
    testing::internal::CaptureStderr();
    int sent = 0;
    // Far more traps than the pipe can signal. The loop finishes only because a full pipe makes
    // mib_trap give up instead of waiting.
    for (; sent < 5000; sent++)
        mib_trap(row, 1);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("Cannot signal trap on table 150"), std::string::npos);
    int polled = 0;
    testing::internal::CaptureStderr();
    while (mib_poll(fd) == 0)
        polled++;
    testing::internal::GetCapturedStderr();
    // Each wake-up takes two bytes, so 4096 bytes signal 2048 of the 5000 traps, and each of those
    // can be polled.
    EXPECT_EQ(polled, 4096 / 2);
    EXPECT_EQ(mib_undeftrap(fd), 0);
}

// Table 400 is refused by the engine, so mib_deftrap logs that and returns -1 in place of a
// descriptor.
TEST_F(Pipes, RefusedRegistrationLeavesNothingBehind)
{
    Sink sink;
    testing::internal::CaptureStderr();
    EXPECT_EQ(mib_deftrap(400, -1, Sink::cb, &sink), -1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "mib_deftrap:154 ERROR:Cannot register traphandler in mibdrv!\n");
}

} // namespace
