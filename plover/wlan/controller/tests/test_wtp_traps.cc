/* The WTP's trap handlers through the real trap pipes, the event socket,
 * the database synchronisation and configuration control. */
#include "capwap_fixture.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>

#include "mibstatic.h"

namespace {

// Traps are only queued when a row is released with event bits, deleted or given to mib_trap; the
// handlers run later, inside mib_poll or capwap_os_poll. A case can therefore set up a row fully
// and choose the moment its handler sees it. The handlers act on the shared cglob and wtp, and the
// cases read the outcome there and in the tables.
class Traps : public WtpTest {
protected:
    void SetUp() override
    {
        WtpTest::SetUp();
        // Several cases steer the daemon through cfgd, so it is in place before the subscription
        // lets any handler run.
        use_cfgd();
        ASSERT_EQ(capwap_wtp_subscribe(cglob), 0);
    }

    void TearDown() override
    {
        // The subscriptions end while cglob still holds their descriptors, hence before the base
        // class takes its part down. Setting the count to zero keeps a later walk from ending the
        // same subscription twice.
        for (int i = 0; i < cglob->ntrap_fds; i++)
            mib_undeftrap(cglob->trap_fds[i]);
        cglob->ntrap_fds = 0;
        WtpTest::TearDown();
    }

    /* Hands each subscription's first queued trap to its handler. */
    void poll_once()
    {
        // One pass in subscription order: a trap that a handler raises on its own or an earlier
        // pipe stays queued, so a case can look at the effect of its own trap alone.
        for (int i = 0; i < cglob->ntrap_fds; i++)
            mib_poll(cglob->trap_fds[i]);
    }

    void drain()
    {
        // Each pipe is emptied before the next one is looked at, a return of 0 from mib_poll
        // meaning that a trap was taken. There is no second pass, so a trap raised by a later
        // handler on an earlier pipe waits for the next call.
        for (int i = 0; i < cglob->ntrap_fds; i++)
            while (mib_poll(cglob->trap_fds[i]) == 0) {
            }
    }

    /* A row with its defaults and the given columns, still held. */
    void *row_of(int table, std::initializer_list<std::pair<const char *, int64_t>> columns,
                 int *rowno = nullptr)
    {
        void *row = nullptr;
        int n = 0;
        EXPECT_EQ(mib_insert(table, rowno ? rowno : &n, &row, 0), 0);
        // The defaults go in before the named columns, as the other way round they would overwrite
        // the values a case asks for. The caller must release the row, and the event bits it
        // passes then decide whether a trap is raised: 0 for none, -1 for every bit.
        mib_setdefaults(table, row);
        for (auto &c : columns)
            EXPECT_EQ(capwap_row_setint(row, c.first, c.second, 1, nullptr), 0) << c.first;
        return row;
    }

    // A configuration run is visible here only as its running timer. Cases clear the timers before
    // a new check, or a timer left by an earlier trap would answer for the later one.
    bool scheduled() { return capwap_timer_running(wtp, ZEMO_SYNC_TIMER, 0); }
};

/* The rule of every subscribed table: which event bit together with which
 * value deletes the row, and what schedules a configuration run. */
TEST_F(Traps, HandlerRules)
{
    // This must stay an aggregate: initialising it with braces makes the arrays behind the columns
    // lists live as long as cases does. With a constructor taking the list they would be gone
    // before the loop reads them.
    struct trap_case {
        int table;
        int events; /* 0: the row is deleted */
        std::initializer_list<std::pair<const char *, int64_t>> columns;
        // Deletion and scheduling are separate outcomes. For table 247 a deleted row schedules a
        // run, for 258 it does not, and 260 with bit 12 and the value 32 does both at once.
        bool deleted;
        bool scheduled;
    } cases[] = {
        {247, 1 << 4, {{"wlcSecProfileAdminStatus", 32}}, true, false},
        {247, 1 << 3, {{"wlcSecProfileAdminStatus", 32}}, false, true},
        {247, 1 << 4, {{"wlcSecProfileAdminStatus", 2}}, false, true},
        {247, 0, {}, true, true},
        {249, 1 << 8, {{"wlcRadiusSrvProfileState", 32}}, true, false},
        {249, 1 << 7, {{"wlcRadiusSrvProfileState", 32}}, false, true},
        {250, 1 << 7, {{"wlcAuthEapolProfileAdminStatus", 32}}, true, false},
        {250, 1 << 8, {{"wlcAuthEapolProfileAdminStatus", 32}}, false, true},
        {251, 1 << 3, {{"wlcWTPGlobalProfileAdminStatus", 32}}, true, false},
        {251, 1 << 2, {{"wlcWTPGlobalProfileAdminStatus", 32}}, false, true},
        {253, 1 << 3, {{"wlcLogHostProfileLevel", 32}}, true, false},
        {253, 1 << 4, {{"wlcLogHostProfileLevel", 32}}, false, true},
        {255, 1 << 2, {{"wlcLocalServicesProfileAdminStatus", 32}}, true, false},
        {255, 1 << 3, {{"wlcLocalServicesProfileAdminStatus", 32}}, false, true},
        {257, 1 << 12, {{"wlcWlanIfProfileType", 32}}, true, false},
        {257, 1 << 11, {{"wlcWlanIfProfileType", 32}}, false, true},
        {257, 1 << 12, {{"wlcWlanIfProfileType", 3}}, false, false},
        {257, 1, {{"wlcWlanIfProfileBand", 4}, {"wlcWlanIfProfileMode", 13}}, false, false},
        {257, 1, {{"wlcWlanIfProfileBand", 4}, {"wlcWlanIfProfileMode", 12}}, false, true},
        {257, 1, {{"wlcWlanIfProfileBand", 2}, {"wlcWlanIfProfileMode", 13}}, false, true},
        {258, 1 << 5, {{"wlcClientProfileAdminStatus", 32}}, true, false},
        {258, 1 << 4, {{"wlcClientProfileAdminStatus", 32}}, false, false},
        {258, 0, {}, true, false},
        {259, 1 << 3, {{"wlcVSSAdminStatus", 32}}, true, false},
        {259, 1 << 2, {{"wlcVSSAdminStatus", 32}}, false, false},
        {260, 1 << 12, {{"wlcVSSProfileAdminStatus", 32}}, true, true},
        {260, 1 << 11, {{"wlcVSSProfileAdminStatus", 32}}, false, true},
        {281, 1, {}, false, true},
        {261, 1 << 2, {{"wlcACLProfileAdminStatus", 32}}, true, false},
        {261, 1 << 1, {{"wlcACLProfileAdminStatus", 32}}, false, true},
        {271, 1 << 2, {{"wlcStaticBlacklistProfileRowStatus", 6}}, true, false},
        {271, 1 << 3, {{"wlcStaticBlacklistProfileRowStatus", 6}}, false, true},
        {271, 1 << 2, {{"wlcStaticBlacklistProfileRowStatus", 5}}, false, true},
        {270, 1 << 7, {{"wlcVSSAuthProfileRowStatus", 6}}, true, false},
        {270, 1 << 6, {{"wlcVSSAuthProfileRowStatus", 6}}, false, true},
        {272, 1 << 4, {{"wlcDynamicBlacklistProfileRowStatus", 6}}, true, false},
        {272, 1 << 5, {{"wlcDynamicBlacklistProfileRowStatus", 6}}, false, true},
        {280, 1 << 5, {{"wlcRateControlRowStatus", 6}}, true, false},
        {280, 1 << 4, {{"wlcRateControlRowStatus", 6}}, false, true},
        {256, 1 << 11, {{"wlcWlanIfType", 32}}, true, false},
        {246, 1 << 2, {{"wlcWTPMaintenanceState", 32}}, true, false},
        {246, 1 << 1, {{"wlcWTPMaintenanceState", 32}}, false, false},
        /* Start with the command "state": no update. */
        {246, 1 << 2, {{"wlcWTPMaintenanceState", 2}, {"wlcWTPMaintenanceCommand", 1}}, false, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE("table " + std::to_string(c.table) + " events " + std::to_string(c.events));
        int rowno = 0;
        void *row = row_of(c.table, c.columns, &rowno);
        // A deletion raises its trap by itself, so the row is then released without event bits.
        if (c.events == 0) {
            mib_delete(row);
            mib_release(row, 0);
        } else {
            // For table 247 with the value 32, bit 4 makes the handler delete the row and leaves
            // the timer off, while bit 3 leaves the row and starts the timer. The value alone does
            // not delete, and neither does the bit alone.
            mib_release(row, c.events);
        }
        // Only the first trap may be handled before the checks. When the handler deletes a 247
        // row, the deletion can queue a trap of its own, which schedules a run; draining here
        // would turn the expected false into true.
        poll_once();
        void *now = nullptr;
        int len;
        // A non-zero return means the row is gone. If it is still there, mib_get has taken a hold
        // on it that must be given back before the clean-up deletes rows.
        bool gone = mib_get(c.table, rowno, 0, &now, &len) != 0;
        if (now)
            mib_release(now, 0);
        EXPECT_EQ(gone, c.deleted);
        EXPECT_EQ(scheduled(), c.scheduled);
        drain();
        capwap_timer_clear(wtp);
        // Removing the leftover rows can raise deletion traps, and those can start the timer
        // again. That is why the pipes are drained and the timers cleared a second time; otherwise
        // the next case would begin with traps and a timer that are not its own.
        capwap_mib_delete_rows(c.table);
        drain();
        capwap_timer_clear(wtp);
    }
    /* The controller's LED mode in the static wlcAC row. */
    mib_trap(cglob->mib_ac, 1 << 10);
    // The timer was cleared at the end of the loop, so the two checks show the rule for this row:
    // bit 10 schedules nothing, bit 11 does. The row stays held, since mib_trap raises a trap
    // without releasing it.
    poll_once();
    EXPECT_FALSE(scheduled());
    mib_trap(cglob->mib_ac, 1 << 11);
    poll_once();
    EXPECT_TRUE(scheduled());
}

/* The loop's wait watches the pipes as one: a trap of each of two tables
 * reaches its handler in one wait. */
TEST_F(Traps, WatchedPipesReachTheirHandlersThroughTheLoop)
{
    capwap_os_watch_traps(cglob);
    EXPECT_TRUE(capwap_os_traps_watched_ForTest(cglob));
    int first = 0, second = 0;
    // Both traps are queued before the single wait. Each row carries the bit and value that make
    // its handler delete it, so a missing row proves that the handler ran.
    mib_release(row_of(247, {{"wlcSecProfileAdminStatus", 32}}, &first), 1 << 4);
    mib_release(row_of(257, {{"wlcWlanIfProfileType", 32}}, &second), 1 << 12);
    // Gives back the hold that mib_get takes, so looking at a row leaves it as it was.
    auto present = [](int table, int rowno) {
        void *row = nullptr;
        int len;
        bool found = mib_get(table, rowno, 0, &row, &len) == 0;
        if (row)
            mib_release(row, 0);
        return found;
    };
    EXPECT_GT(capwap_os_poll(cglob, 1000), 0);
    EXPECT_FALSE(present(247, first));
    EXPECT_FALSE(present(257, second));
    drain();
    capwap_timer_clear(wtp);
    // With the subscriptions ended and the count at zero, the last call makes the watched set
    // empty, so it does not go on naming closed pipes. TearDown then finds nothing left to undo.
    for (int i = 0; i < cglob->ntrap_fds; i++)
        mib_undeftrap(cglob->trap_fds[i]);
    cglob->ntrap_fds = 0;
    capwap_os_watch_traps(cglob);
}

/* Subscribed anew, the pipes differ from the watched set: until they are
 * watched, the loop waits on each of them, and a trap on a new pipe
 * reaches its handler. */
TEST_F(Traps, NewPipesAreWaitedOnOneByOneUntilWatched)
{
    capwap_os_watch_traps(cglob);
    ASSERT_TRUE(capwap_os_traps_watched_ForTest(cglob));
    for (int i = 0; i < cglob->ntrap_fds; i++)
        mib_undeftrap(cglob->trap_fds[i]);
    /* The old pipes' numbers stay taken, so the new ones differ. */
    std::vector<int> taken;
    // open returns the lowest free number, so as many opens as there were pipes fill the gaps they
    // left. If the new pipes got the old numbers, the set could look unchanged and the case would
    // not test the wait on unwatched pipes.
    for (int i = 0; i < CAPWAP_NTRAPS; i++)
        taken.push_back(open("/dev/null", O_RDONLY | O_CLOEXEC));
    ASSERT_EQ(capwap_wtp_subscribe(cglob), 0);
    EXPECT_FALSE(capwap_os_traps_watched_ForTest(cglob));
    int rowno = 0;
    // Bit 4 with the value 32 has the handler delete the row, so the failing mib_get below is the
    // sign that the new pipe was served.
    mib_release(row_of(247, {{"wlcSecProfileAdminStatus", 32}}, &rowno), 1 << 4);
    EXPECT_GT(capwap_os_poll(cglob, 1000), 0);
    void *row = nullptr;
    int len = 0;
    EXPECT_NE(mib_get(247, rowno, 0, &row, &len), 0) << "the trap was not handled";
    if (row)
        mib_release(row, 0);
    capwap_os_watch_traps(cglob);
    EXPECT_TRUE(capwap_os_traps_watched_ForTest(cglob));
    drain();
    capwap_timer_clear(wtp);
    for (int fd : taken)
        close(fd);
}

// Holds the subscription to its limits: a table subscribed twice shows as two handlers, and a
// table whose row grows past 40 bytes fails here. A newly subscribed table has to be added to the
// list as well.
TEST_F(Traps, SubscribedRowsFitTheTrapPipes)
{
    const int tables[] = {177, 247, 249, 250, 251, 253, 255, 256, 257, 258,
                          259, 260, 281, 261, 246, 271, 270, 272, 280};
    EXPECT_EQ(cglob->ntrap_fds, CAPWAP_NTRAPS);
    for (int t : tables) {
        EXPECT_EQ(mib_counttraphandlers(t), 1) << t;
        // Stops the case before the next line would read through a null pointer.
        ASSERT_TRUE(mbf_gettable(t)) << t;
        EXPECT_LE(mbf_gettable(t)->rowlen, 40u) << t;
    }
}

TEST_F(Traps, RadioRelationsFollowTheHardwareIndex)
{
    cfgd->control("set monitor controllers wlan radios wifi1 mac-address 02:00:00:00:00:21");
    int first = 0;
    // The hardware index picks the radio: 8000000 leads to wifi1 here, and 7000000 leads to wifi0
    // in RadioChangesScanReallocateOrSchedule. The release with -1 sets every event bit, as if all
    // columns had changed.
    void *row = row_of(256, {{"wlcWlanIfIndex", 5}, {"wlcWlanIfRadioIndexWTP", 8000000}}, &first);
    mib_release(row, -1);
    row = row_of(256, {{"wlcWlanIfIndex", 6}, {"wlcWlanIfRadioIndexWTP", 8000000}}); /* taken */
    mib_release(row, -1);
    row = row_of(256, {{"wlcWlanIfIndex", 7}, {"wlcWlanIfRadioIndexWTP", 9000000}}); /* no radio */
    mib_release(row, -1);
    drain();
    EXPECT_TRUE(scheduled());
    // Of the three rows only the first gets a relation: the second names a radio already taken and
    // the third one that does not exist. All three still get a statistics row, hence the count of
    // 3 in table 264.
    ASSERT_EQ(wtp->zemorellist.count, 1);
    zemorel_t *rel = capwap_zemorel_find(wtp, 256, first);
    ASSERT_TRUE(rel);
    EXPECT_STREQ(rel->prefix, "wifi");
    EXPECT_EQ(rel->index, 1);
    EXPECT_EQ(mib_rowcount(264), 3);
    void *stat = capwap_mib_find_row(264, "wlcWlanIfStatIndex", 5, nullptr);
    ASSERT_TRUE(stat);
    int64_t type = 0;
    capwap_row_getint(stat, "wlcWlanIfStatType", &type);
    EXPECT_EQ(type, 2);
    char mac[8] = {};
    EXPECT_EQ(capwap_row_getstr(stat, "wlcWlanIfStatAddress", mac, sizeof(mac)), 6);
    // The address is compared as six bytes, because it contains zeros at which a string comparison
    // would stop.
    EXPECT_EQ(memcmp(mac, "\x02\x00\x00\x00\x00\x21", 6), 0);
    mib_release(stat, 0);

    // The rows above have started the timer. It is cleared so that the last check can only be met
    // by the deletion.
    capwap_timer_clear(wtp);
    void *victim = nullptr;
    int len;
    ASSERT_EQ(mib_get(256, first, 0, &victim, &len), 0);
    // The handler has to clear up what it made for the row: both the relation and the statistics
    // row are gone after the drain.
    mib_delete(victim);
    mib_release(victim, 0);
    drain();
    EXPECT_EQ(wtp->zemorellist.count, 0);
    EXPECT_EQ(capwap_mib_find_row(264, "wlcWlanIfStatIndex", 5, nullptr), nullptr);
    EXPECT_TRUE(scheduled());
}

TEST_F(Traps, InterfaceNumbersStayBelowTheCompanions)
{
    std::vector<int> rows;
    // Draining after every row hands out the numbers in order of insertion, so rows[i] gets number
    // i. The seventeenth row finds 0 to 15 taken and stays without a relation, though it still
    // gets its statistics row. In the Notices case wlan16 and wlan17 are ignored as owe open
    // interfaces.
    for (int i = 0; i < 17; i++) {
        int rowno = 0;
        void *row = row_of(259, {{"wlcVSSIndex", 100 + i}}, &rowno);
        mib_release(row, -1);
        rows.push_back(rowno);
        drain();
    }
    EXPECT_EQ(wtp->zemorellist.count, 16);
    EXPECT_EQ(capwap_zemorel_find(wtp, 259, rows[15])->index, 15);
    EXPECT_EQ(capwap_zemorel_find(wtp, 259, rows[16]), nullptr);
    EXPECT_EQ(mib_rowcount(265), 17);
    /* A freed number is taken again, not 16. */
    void *victim = nullptr;
    int len;
    // rows[3] has the index 103 and the number 3. Once it is deleted, 3 is the only free number
    // below 16, so the row with the index 200 must receive it.
    ASSERT_EQ(mib_get(259, rows[3], 0, &victim, &len), 0);
    mib_delete(victim);
    mib_release(victim, 0);
    drain();
    EXPECT_EQ(capwap_mib_find_row(265, "wlcVSSStatVSSIndex", 103, nullptr), nullptr);
    int rowno = 0;
    mib_release(row_of(259, {{"wlcVSSIndex", 200}}, &rowno), -1);
    drain();
    ASSERT_TRUE(capwap_zemorel_find(wtp, 259, rowno));
    EXPECT_EQ(capwap_zemorel_find(wtp, 259, rowno)->index, 3);
}

TEST_F(Traps, RadioChangesScanReallocateOrSchedule)
{
    // This is the channel in use, against which the channel column of each case is compared.
    cfgd->control("set monitor controllers wlan radios wifi0 channel 6");
    // The profile stays held to the end because every case changes its type. The radio row refers
    // to it by the profile index 1.
    void *profile = row_of(257, {{"wlcWlanIfProfileIndex", 1}, {"wlcWlanIfProfileType", 3}});
    int rowno = 0;
    void *row = row_of(256, {{"wlcWlanIfProfIndex", 1}, {"wlcWlanIfRadioIndexWTP", 7000000}}, &rowno);
    mib_release(row, -1);
    drain();
    ASSERT_TRUE(capwap_zemorel_find(wtp, 256, rowno));
    void *live = nullptr;
    int len;
    ASSERT_EQ(mib_get(256, rowno, 0, &live, &len), 0);

    // With profile type 2 and bit 4, channel 6 matches the one in use and nothing happens, while
    // 11 differs and schedules a run. Channel -1 asks for a reallocation unless an automatically
    // selected channel is set. Bit 5 alone does nothing, and bit 6 starts a scan for type 3 but
    // schedules a run for type 2.
    struct change_case {
        int profile_type;
        int events;
        int channel, auto_channel;
        const char *command; /* run, or nullptr */
        bool scheduled;
    } cases[] = {
        {3, 1 << 6, 6, 0, "controllers wlan wifi0 start-scan", false},
        {2, 1 << 4 | 1 << 5, -1, 0, "controllers wlan wifi0 channel-reallocation", false},
        {2, 1 << 4 | 1 << 5, -1, 1, nullptr, true}, /* channel 0 differs from 6 */
        {2, 1 << 4, 6, 0, nullptr, false},
        {2, 1 << 4, 11, 0, nullptr, true},
        {2, 1 << 5, 11, 0, nullptr, false},
        {2, 1 << 6, 6, 0, nullptr, true},
        {2, 1 << 11, 6, 0, nullptr, true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE("events " + std::to_string(c.events));
        capwap_timer_clear(wtp);
        // The list of calls carries on from case to case, so its earlier length marks where this
        // case's own calls begin.
        std::string before = cfgd->control("opcalls");
        capwap_row_setint(profile, "wlcWlanIfProfileType", c.profile_type, 1, nullptr);
        capwap_row_setint(live, "wlcWlanIfChannel", c.channel, 1, nullptr);
        capwap_row_setint(live, "wlcWlanIfAutoSelectedChannel", c.auto_channel, 1, nullptr);
        // All columns are set before the trap is raised, since the handler reads them as they
        // stand when the pipe is drained.
        mib_trap(live, c.events);
        drain();
        std::string after = cfgd->control("opcalls");
        EXPECT_EQ(after.substr(before.size()), c.command ? std::string(c.command) + "\n" : "");
        EXPECT_EQ(scheduled(), c.scheduled);
    }
    mib_release(live, 0);
    mib_release(profile, 0);
}

/* URLs that never reach the image script, and how the logs show them. */
TEST_F(Traps, RefusedUpdateUrls)
{
    // The logged text shows two rules at once: user information is cut out, and control characters
    // appear as hex, a tab as \x09. The literal with \x7f is split in two because the b after it
    // would otherwise be read as one more hex digit.
    struct url_case {
        const char *url;
        const char *logged;
    } cases[] = {
        {"", "The 'URL' is empty"},
        {"-rf", "Refusing the update URL '-rf'"},
        {"--force=tftp://h/i", "Refusing the update URL"},
        {"https://user:secret@h/a b", "Refusing the update URL 'https://h/a b'"},
        {"ftp://h/a\tb", "Refusing the update URL 'ftp://h/a\\x09b'"},
        {"ftp://h/a\x7f" "b", "Refusing the update URL"},
        /* User information without "//" is stripped too. */
        {"tftp:user:secret@h/a b", "Refusing the update URL 'tftp:h/a b'"},
        {"tftp:secret@h/a\tb", "Refusing the update URL 'tftp:h/a\\x09b'"},
        {"tftp:h/a b@x", "Refusing the update URL 'tftp:h/a b@x'"}, /* "@" in the path stays */
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.url);
        captured_log().clear();
        void *row = row_of(246, {{"wlcWTPMaintenanceCommand", 2}});
        ASSERT_EQ(capwap_row_setbytes(row, "wlcWTPMaintenanceURL", c.url, static_cast<int>(strlen(c.url)),
                                      1, nullptr),
                  0);
        // Called directly rather than through a trap, so that the return value can be checked
        // while the row is still held.
        EXPECT_EQ(wtp_firmware_update(row), -1);
        EXPECT_TRUE(log_has(c.logged));
        // Every line is searched, not just the refusal, so a password written by any other message
        // fails the case too.
        for (const auto &l : captured_log())
            EXPECT_EQ(l.find("secret"), std::string::npos) << l;
        // The refusal must come before the update is marked as running; a flag left behind would
        // make the next request look like a second update.
        EXPECT_EQ(wtp->wtpw->flags & WTPW_UPDATE_RUNNING, 0);
        EXPECT_EQ(wtp->wtpw->update_pid, 0);
        mib_release(row, 0);
    }
}

/* A software update asked for while one runs is left alone: no second
 * image script, and the row keeps the state it was given. */
TEST_F(Traps, ASecondUpdateWhileOneRunsIsLeftAlone)
{
    // The flag alone stands for the running update. No process is behind it, so update_pid must
    // still be 0 at the end, and any other value would mean that a script was started.
    wtp->wtpw->flags |= WTPW_UPDATE_RUNNING;
    captured_log().clear();
    int rowno = 0;
    void *row = row_of(246, {{"wlcWTPMaintenanceCommand", 2}, {"wlcWTPMaintenanceState", 2}}, &rowno);
    const char *url = "tftp://10.89.19.1/image";
    ASSERT_EQ(capwap_row_setbytes(row, "wlcWTPMaintenanceURL", url, static_cast<int>(strlen(url)), 1, nullptr), 0);
    // Bit 2 with the state 2 and the command 2 is a request to start. The same bit and state with
    // the command 1 start nothing, as the last entry of HandlerRules shows.
    mib_release(row, 1 << 2);
    drain();
    EXPECT_TRUE(log_has("Update already running"));
    EXPECT_FALSE(log_has("Update of system software started"));
    EXPECT_EQ(wtp->wtpw->update_pid, 0);
    void *now = nullptr;
    int len = 0;
    ASSERT_EQ(mib_get(246, rowno, 0, &now, &len), 0);
    int64_t state = 0;
    capwap_row_getint(now, "wlcWTPMaintenanceState", &state);
    EXPECT_EQ(state, 2);
    mib_release(now, 0);
    // Set by hand, the flag has no finishing process to clear it, so the case does so itself.
    wtp->wtpw->flags &= static_cast<uint8_t>(~WTPW_UPDATE_RUNNING);
}

/* ---- the event socket ------------------------------------------------------ */

class Queries : public Traps {
protected:
    void SetUp() override
    {
        Traps::SetUp();
        ASSERT_EQ(wtp_queries_open(cglob), 1);
    }

    void TearDown() override
    {
        // The socket is closed first, while cglob and the subscriptions are still in place.
        capwap_os_close_fds(cglob);
        Traps::TearDown();
    }

    /* Sends one message as root (or as uid) and lets the loop take it. */
    void send(const std::string &text, uid_t uid = 0)
    {
        // A child process sends the message because setuid cannot be taken back: the test itself
        // must remain root for the cases that follow. The child leaves with _exit so that it does
        // not run the exit handlers or flush the buffers it shares in copy with the test.
        pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            if (uid != 0 && setuid(uid) != 0)
                _exit(3);
            int fd = socket(AF_UNIX, SOCK_STREAM, 0);
            sockaddr_un sa{};
            sa.sun_family = AF_UNIX;
            strcpy(sa.sun_path, "/var/run/wtp-queries");
            if (connect(fd, reinterpret_cast<sockaddr *>(&sa), sizeof(sa)) != 0)
                _exit(2);
            _exit(write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size()) ? 0 : 1);
        }
        int status = 0;
        // The child has finished before the loop runs. The kernel keeps the connection and its
        // bytes queued on the listening socket, so the whole message is there when the loop
        // accepts it.
        waitpid(pid, &status, 0);
        last_status = WEXITSTATUS(status);
        // If nothing was sent there is nothing to take, and the loop would only wait.
        if (last_status == 0)
            capwap_os_poll(cglob, 5000);
    }
    // The child's exit status: 0 when the message was sent, 1 for a failed or short write, 2 when
    // the connection was refused and 3 when the user could not be changed.
    int last_status = 0;
};

TEST_F(Queries, SocketIsRootsOnly)
{
    struct stat st;
    ASSERT_EQ(stat("/var/run/wtp-queries", &st), 0);
    EXPECT_TRUE(S_ISSOCK(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    send("config startup-delay 99", 65534);
    EXPECT_EQ(last_status, 2); /* refused by the file's mode */
    /* With the mode opened up, the peer check still refuses. */
    chmod("/var/run/wtp-queries", 0666);
    // Now the child connects and writes everything, so its status is 0. Only the unchanged delay
    // and the log line show that the message was turned away.
    send("config startup-delay 99", 65534);
    EXPECT_EQ(last_status, 0);
    EXPECT_EQ(wtp->startup_delay, 0);
    EXPECT_TRUE(log_has("Refusing an event from a peer that is not root"));
    // The same command from root is accepted, which shows that the sender and not the wording was
    // refused. The value 30 instead of 99 tells the two messages apart.
    send("config startup-delay 30");
    EXPECT_EQ(wtp->startup_delay, 30);
    EXPECT_TRUE(log_has("Connection closed"));
}

TEST_F(Queries, Notices)
{
    // The entries mark the limits on both sides. A word of 31 characters is still read and
    // reported as an unknown level, while one of 32 is dropped as over-long. wlan15 is the last
    // number looked up as an ordinary interface, and wlan16 is already ignored.
    struct notice_case {
        const char *text;
        const char *logged; /* nullptr: nothing beyond the connection lines */
    } cases[] = {
        {"config log-level loud", "Unkwnown log level 'loud'"},
        {"interface wlan17 chg", "Ignoring owe open interface 'wlan17'"},
        {"interface wlan16 chg", "Ignoring owe open interface 'wlan16'"},
        {"interface wlan15 chg", "Cannot find confzemo for 'wlan15'"},
        {"interface wlan1 up", nullptr},
        {"station wlan0 00:11:22:33:44:55 add", "Cannot find confzemo for 'wlan0'"},
        {"station wlan0 00:11:22:33:44:55 gone", nullptr},
        {"config log-level warningwarningwarningwarningwarning", "Ignoring event with an over-long or bad word"},
        {"config log-level 0123456789012345678901234567890", "Unkwnown log level '0123456789012345678901234567890'"},
        {"config log-level 01234567890123456789012345678901", "Ignoring event with an over-long or bad word"},
        {"nonsense", nullptr},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        captured_log().clear();
        send(c.text);
        EXPECT_TRUE(log_has("Connection closed"));
        if (c.logged) {
            EXPECT_TRUE(log_has(c.logged));
        } else {
            // Silence cannot be checked by an empty log, since the connection and the reception
            // are logged anyway. Every line must therefore be one of those.
            for (const auto &l : captured_log())
                EXPECT_TRUE(l.find("connection") != std::string::npos ||
                            l.find("Connection") != std::string::npos ||
                            l.find("Event received") != std::string::npos ||
                            l.find("Processing trap") != std::string::npos)
                    << l;
        }
    }
    /* "warning" is level 4 (which hides the info line); the same level
     * again logs nothing. */
    send("config log-level warning");
    EXPECT_EQ(wtp->log_level, 4);
    send("config log-level debug");
    EXPECT_EQ(wtp->log_level, 7);
    // The level before this was 4, which hides the line, so seeing it shows that the new level is
    // in force before the message is written.
    EXPECT_TRUE(log_has("Log level is now 'debug'"));
    captured_log().clear();
    send("config log-level debug");
    EXPECT_FALSE(log_has("Log level is now"));
}

TEST_F(Queries, InterfaceNoticeRefreshesTheInterfaceAndItsRadio)
{
    cfgd->control("set monitor interfaces wlan wlan1 status up");
    cfgd->control("set monitor controllers wlan radios wifi0 status up");
    int radio_row = 0, vss_row = 0;
    // Released with 0, the rows raise no traps and no handler makes relations for them, so the
    // ones inserted below are exactly those the case wants. The common index 9 leads from the
    // interface to its radio, and so from wlan1 to wifi0.
    mib_release(row_of(256, {{"wlcWlanIfIndex", 9}}, &radio_row), 0);
    mib_release(row_of(259, {{"wlcVSSwlanIfIndex", 9}}, &vss_row), 0);
    capwap_zemorel_insert(wtp, 256, radio_row, "wifi", 0);
    capwap_zemorel_insert(wtp, 259, 7, "wlan", 0); /* another interface */
    capwap_zemorel_insert(wtp, 259, vss_row, "wlan", 1);
    /* the statistics rows the handlers make for them */
    mib_release(row_of(257, {{"wlcWlanIfProfileIndex", 0}}), 0);
    mib_release(row_of(264, {{"wlcWlanIfStatIndex", 9}}), 0);
    mib_release(row_of(265, {{"wlcVSSStatVSSIndex", 0}}), 0);
    send("interface wlan1 chg");
    EXPECT_TRUE(log_has("Updating statistics wlan1"));
    EXPECT_TRUE(log_has("Updating statistics wifi0"));
    int queued = 0;
    for (capwap_link_t *l = wtp->confmiblist.head; l; l = l->next) {
        // Table 264 counts as 1 and table 265 as 2, so 3 means that both have at least one entry
        // queued. Other tables and repeated entries make no difference.
        int table = reinterpret_cast<capwap_confmib_t *>(l)->table;
        queued |= table == 264 ? 1 : table == 265 ? 2 : 0;
    }
    EXPECT_EQ(queued, 3);
}

/* ---- database synchronisation and configuration control ------------------------ */

using Control = Traps;

TEST_F(Control, AllowedOnlyWithAddressAfterTheDelayAndWhenFree)
{
    wtp->wtpw->ac_addr_v4.ip = 0;
    EXPECT_EQ(wtp_control_allowed(wtp), 0);
    EXPECT_TRUE(log_has("Waiting for AC-address to be learned"));
    wtp->wtpw->ac_addr_v4.ip = 0x0100007f;
    // The delay of 30 seconds counts from this moment: after 29999 ms control is still refused,
    // and one more millisecond allows it.
    wtp->wtpw->ac_learned = capwap_uptime_in_millis();
    wtp->startup_delay = 30;
    advance(29999);
    EXPECT_EQ(wtp_control_allowed(wtp), 0);
    EXPECT_TRUE(log_has("Waiting for start-up-delay to run out"));
    advance(1);
    EXPECT_EQ(wtp_control_allowed(wtp), 1);
    // An entry under another name blocks both the check and the grab, while the entry wtp counts
    // as our own and does not.
    cfgd->control("set monitor system management platform kyt");
    EXPECT_EQ(wtp_control_allowed(wtp), 0);
    EXPECT_TRUE(log_has("Blocked by other service"));
    EXPECT_EQ(wtp_control_grab(wtp), 0);
    cfgd->control("set monitor system management platform wtp");
    EXPECT_EQ(wtp_control_allowed(wtp), 1);
}

/* The time since the address was learned spans the clock's whole width:
 * 25 days is past what a signed 32-bit difference holds, 50 days past the
 * clock's wrap (which brings the difference back to 0.3 days). */
TEST_F(Control, StartUpDelayRunsOutOnTheClocksWholeWidth)
{
    // In milliseconds, 25 days are 2160000000, above the signed limit of 2147483647, and would
    // read as a negative time that falls short even of a delay of 0. 50 days are 4320000000, which
    // wraps to 25032704, about seven hours and still well past 30 seconds.
    const unsigned long day = 86400000UL;
    for (int delay : {0, 30}) {
        for (unsigned long days : {25UL, 50UL}) {
            SCOPED_TRACE("delay " + std::to_string(delay) + " s, " + std::to_string(days) + " days");
            wtp->startup_delay = delay;
            // Taken anew in every round, because the clock keeps the days added by the rounds
            // before.
            wtp->wtpw->ac_learned = capwap_uptime_in_millis();
            kiln_lbolt_set(getlbolt() + days * day);
            EXPECT_EQ(wtp_control_allowed(wtp), 1);
        }
    }
}

TEST_F(Control, GrabNeedsTheDaemonsYesAndDropLeavesOthersAlone)
{
    for (const char *fault : {"fault refuse setMonitor", "fault nosuccess"}) {
        SCOPED_TRACE(fault);
        cfgd->control(fault);
        EXPECT_EQ(wtp_control_grab(wtp), 0);
        // Removes whatever the failed grab may have left with the daemon, so the next attempt does
        // not meet an old entry.
        cfgd->control("delete monitor system management");
    }
    EXPECT_EQ(wtp_control_grab(wtp), 1);
    EXPECT_NE(cfgd->control("dump monitor").find("system management platform wtp\n"), std::string::npos);
    wtp_control_drop(wtp);
    EXPECT_EQ(cfgd->control("dump monitor").find("platform"), std::string::npos);
    EXPECT_TRUE(log_has("Dropped config-control"));
    // Dropping must look at whose entry it is: one held by another service has to outlive the
    // call.
    cfgd->control("set monitor system management platform kyt");
    wtp_control_drop(wtp);
    EXPECT_NE(cfgd->control("dump monitor").find("system management platform kyt\n"), std::string::npos);
}

TEST_F(Control, DatabaseSyncLearnsTheAddressAndStartsDiscovery)
{
    // The synchronisation keeps state between calls, its pacing included. Without the reset, the
    // first call could be held back by what an earlier case did.
    wtp_database_sync_reset();
    wtp->wtpw->ac_addr_v4.ip = 0;
    cfgd->control("set config service wtp controller-address 127.0.0.3");
    wtp->startup_delay = 30;
    wtp_database_sync(wtp);
    // The address is kept in network byte order, so the expected value has to be converted.
    EXPECT_EQ(wtp->wtpw->ac_addr_v4.ip, htonl(0x7f000003));
    EXPECT_EQ(wtp->wtpw->ac_addr_v4.port, CAPWAP_PORT);
    /* No own address: logged, and discovery does not wait for it. */
    EXPECT_TRUE(log_has("Cannot get ip address"));
    EXPECT_EQ(wtp->state, CAPWAP_STATE_IDLE);
    // With the delay at 30 seconds, the calls at 0, 10 and 20 seconds leave the state idle. The
    // one at 29.999 comes too soon after the last to do anything, and the one at 30 seconds starts
    // discovery.
    for (int i = 0; i < 2; i++) {
        advance(10000);
        wtp_database_sync(wtp);
        EXPECT_EQ(wtp->state, CAPWAP_STATE_IDLE);
    }
    /* Paced: nothing before ten seconds have passed. */
    advance(9999);
    wtp_database_sync(wtp);
    EXPECT_EQ(wtp->state, CAPWAP_STATE_IDLE);
    advance(1);
    wtp_database_sync(wtp);
    EXPECT_EQ(wtp->state, CAPWAP_STATE_DISCOVERY);

    /* The address removed while the service stays: LOST_ACADDRESS. */
    cfgd->control("set monitor interfaces bridge br0 ipv4address 10.0.0.2/24");
    cfgd->control("delete config service wtp controller-address");
    // Ten seconds have to pass, or the pacing would skip this call and the removal would go
    // unnoticed.
    advance(10000);
    wtp_database_sync(wtp);
    EXPECT_EQ(wtp->wtpw->ac_addr_v4.ip, 0u);
    EXPECT_EQ(wtp->state, CAPWAP_STATE_IDLE);
    uint8_t own[8] = {};
    EXPECT_EQ(capwap_row_getstr(wtp->mib_info, "wlcWTPInfoInetAddress", reinterpret_cast<char *>(own),
                                sizeof(own)),
              4);
    EXPECT_EQ(memcmp(own, "\x0a\x00\x00\x02", 4), 0);
    capwap_timer_clear(wtp);
}

/* A restart of the configuration daemon: while it is away nothing is
 * forgotten (the controller's address, the join), and once it is back the
 * session is made anew and read from. */
TEST_F(Control, DatabaseSyncKeepsTheControllerThroughARestartOfTheDaemon)
{
    // Kept as a list because it is needed twice: the daemon made later starts without these
    // settings.
    const char *const seed[] = {"set config service wtp controller-address 127.0.0.3",
                                "set monitor interfaces bridge br0 ipv4address 10.0.0.2/24"};
    for (const char *line : seed)
        cfgd->control(line);
    wtp_database_sync_reset();
    // The state and address already agree with the daemon's settings, so the first call only sets
    // up the session and any later change comes from the stop or the restart.
    wtp->state = CAPWAP_STATE_RUN;
    wtp->wtpw->ac_addr_v4.ip = htonl(0x7f000003);
    wtp->wtpw->ac_addr_v4.port = CAPWAP_PORT;
    wtp_database_sync(wtp);
    for (int away = 0; away < 2; away++) {
        SCOPED_TRACE(away ? "restarted" : "stopped");
        captured_log().clear();
        if (away) {
            // The first pass has already ended the old daemon, so the two never run side by side.
            cfgd = std::make_unique<cfgd_testing::Daemon>();
            for (const char *line : seed)
                cfgd->control(line);
            // A different address from before proves that the value is read from the new daemon
            // and not merely remembered.
            cfgd->control("set config service wtp controller-address 127.0.0.4");
        } else {
            cfgd.reset();
        }
        // Each round lets the ten seconds of pacing pass, so all three really try the daemon. The
        // join must survive every one of them, including the change of address after the restart.
        for (int round = 0; round < 3; round++) {
            advance(10000);
            wtp_database_sync(wtp);
            EXPECT_EQ(wtp->state, CAPWAP_STATE_RUN);
        }
        EXPECT_EQ(wtp->wtpw->ac_addr_v4.ip, htonl(away ? 0x7f000004 : 0x7f000003));
        EXPECT_EQ(log_has("Session with the configuration daemon lost"), !away);
        EXPECT_EQ(log_has("Session with the configuration daemon renewed"), away == 1);
        EXPECT_FALSE(log_has("Cannot get ip address"));
    }
}

} // namespace
