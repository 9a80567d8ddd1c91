/* The configuration thread against the stand-in configuration daemon:
 * command lists, hand-over, the delete list, set, commit and refusals. */
#include "capwap_fixture.h"

#include <time.h>

#include <functional>
#include <memory>
#include <mutex>

#include "cfgd_testing.h"
#include "ostrel.h"

namespace {

/* The thread logs too: lines are collected under a lock. */
std::mutex log_lock;
// Shared between the test and the configuration thread, which logs at any moment while it runs, so
// the helpers below take log_lock for each access.
std::vector<std::string> thread_log;

// Runs on whichever thread logs. The level is ignored, so a test matches on text alone.
void locked_hook(int, const char *text)
{
    std::lock_guard<std::mutex> g(log_lock);
    thread_log.push_back(text);
}

// The needle has to lie within one logged line, since the lines are searched one by one and never
// joined.
bool logged(const std::string &needle)
{
    std::lock_guard<std::mutex> g(log_lock);
    for (const auto &l : thread_log)
        if (l.find(needle) != std::string::npos)
            return true;
    return false;
}

// Joins the lines into one string, both for failure output and for checks that a secret appears
// nowhere in the log.
std::string whole_log()
{
    std::lock_guard<std::mutex> g(log_lock);
    std::string all;
    for (const auto &l : thread_log)
        all += l + "\n";
    return all;
}

// Polls instead of blocking, because the configuration thread gives the test nothing to wait on.
// The limit is 20000 sleeps of 1,000,000 ns, so a condition that never holds costs at least 20
// seconds before the test fails.
bool wait_for(const std::function<bool()> &cond)
{
    for (int i = 0; i < 20000; i++) {
        if (cond())
            return true;
        struct timespec ts = {0, 1000000};
        nanosleep(&ts, nullptr);
    }
    // One more look, for a condition that came true during the last sleep.
    return cond();
}

// Builds a list the caller owns until it is handed over or freed. Each command passes through
// "%s", so a percent sign in it is not read as a format.
wtp_cmdlist_t *list_of(std::initializer_list<const char *> cmds)
{
    wtp_cmdlist_t *l = wtp_cmdlist_new();
    for (const char *c : cmds)
        EXPECT_EQ(wtp_cmdlist_add(l, "%s", c), 1);
    return l;
}

/* ---- command lists ------------------------------------------------------ */

TEST(CommandList, GrowsAndKeepsOrder)
{
    wtp_cmdlist_t *l = wtp_cmdlist_new();
    ASSERT_TRUE(l);
    EXPECT_EQ(l->capacity, 64);
    for (int i = 0; i < 130; i++)
        ASSERT_EQ(wtp_cmdlist_add(l, "controllers wlan radios wifi%d channel %d", i % 2, i), 1);
    EXPECT_EQ(wtp_cmdlist_count(l), 130);
    // 130 commands outgrow the first 64 places and would outgrow 128 too, so 256 fits a capacity
    // that doubled twice.
    EXPECT_EQ(l->capacity, 256);
    EXPECT_STREQ(wtp_cmdlist_get(l, 0), "controllers wlan radios wifi0 channel 0");
    EXPECT_STREQ(wtp_cmdlist_get(l, 129), "controllers wlan radios wifi1 channel 129");
    // Valid indexes are 0 to 129; one past the end and a negative index both give a null pointer.
    EXPECT_EQ(wtp_cmdlist_get(l, 130), nullptr);
    EXPECT_EQ(wtp_cmdlist_get(l, -1), nullptr);
    wtp_cmdlist_free(l);
}

// Installs the locking hook after the base SetUp, so that it is the hook in force whatever the
// base has set.
class Secrets : public WtpTest {
protected:
    void SetUp() override
    {
        WtpTest::SetUp();
        thread_log.clear();
        capwap_log_set_hook_ForTest(locked_hook);
    }
};

TEST_F(Secrets, NeverShownInLogsOrTexts)
{
    // Each secret with the form the daemon is sent: wrapped in double quotes, with a backslash
    // before each inner quote or backslash. So q"uo\te goes out as "q\"uo\\te".
    struct {
        const char *secret, *sent;
    } cases[] = {
        {"s3cret", "\"s3cret\""},
        {"two words", "\"two words\""},
        {"q\"uo\\te", "\"q\\\"uo\\\\te\""},
    };
    for (auto &c : cases) {
        thread_log.clear();
        wtp_cmdlist_t *l = wtp_cmdlist_new();
        ASSERT_EQ(wtp_cmdlist_add_secret(l, c.secret, "system wlan radius wtp%d auth secret", 1), 1);
        // wtp_cmdlist_get() returns the real command, secret included, because that is what has to
        // be sent; only wtp_cmdlist_show() masks it. Text meant for people must come from the
        // latter.
        EXPECT_EQ(std::string(wtp_cmdlist_get(l, 0)),
                  std::string("system wlan radius wtp1 auth secret ") + c.sent);
        char shown[128];
        EXPECT_STREQ(wtp_cmdlist_show(l, 0, shown, sizeof(shown)),
                     "system wlan radius wtp1 auth secret <hidden>");
        EXPECT_TRUE(logged("Command 'system wlan radius wtp1 auth secret <hidden>' added sucessfully"))
            << whole_log();
        EXPECT_EQ(whole_log().find(c.secret), std::string::npos) << whole_log();
        /* A daemon text that echoes the value, plain or quoted. */
        char text[256];
        snprintf(text, sizeof(text), "bad value '%s' in %s", c.secret, c.sent);
        wtp_cmdlist_scrub(l, text, sizeof(text));
        // The second <hidden> has no double quotes left around it, so the quoted form has to be
        // replaced as a whole. Replacing the plain s3cret first would leave "<hidden>" in quotes.
        EXPECT_STREQ(text, "bad value '<hidden>' in <hidden>");
        wtp_cmdlist_free(l);
    }
}

/* ---- the thread ---------------------------------------------------------- */

class ConfigThread : public WtpTest {
protected:
    // Null until start() runs and again once a test has stopped the thread itself; TearDown passes
    // it to wtp_config_stop() either way.
    zemo_config_t *c = nullptr;

    void SetUp() override
    {
        WtpTest::SetUp();
        thread_log.clear();
        capwap_log_set_hook_ForTest(locked_hook);
        cfgd = std::make_unique<cfgd_testing::Daemon>();
    }

    // The order matters: the thread is stopped while its daemon still exists, then the global
    // pointer to it is cleared, and only then do the daemon and the base fixture go.
    void TearDown() override
    {
        wtp_config_stop(c);
        cglob->config = nullptr;
        cfgd.reset();
        WtpTest::TearDown();
    }

    void start()
    {
        c = wtp_config_start();
        ASSERT_TRUE(c);
        // wtp_config_pending() takes no configuration argument, so the handle is published here as
        // well as kept in the fixture.
        cglob->config = c;
    }

    // Copies one field under the mutex the thread shares. For a pointer field such as task only
    // the pointer is copied, so the result is fit for comparing, not for following after the
    // unlock.
    template <class T> T locked(T zemo_config_t::*field)
    {
        pthread_mutex_lock(&c->mutex);
        T v = c->*field;
        pthread_mutex_unlock(&c->mutex);
        return v;
    }

    // Waits for the thread to mark its work done, then checks that no task is left over. Tests
    // that hand over several tasks in a row call wtp_config_check_done() in between, which takes
    // the finished one.
    void wait_done()
    {
        ASSERT_TRUE(wait_for([this] { return locked(&zemo_config_t::done) != 0; })) << whole_log();
        EXPECT_EQ(wtp_config_pending(), 0);
    }

    std::string config() { return cfgd->control("dump config"); }
};

TEST_F(ConfigThread, AppliesATaskAndCommitsOnce)
{
    start();
    EXPECT_TRUE(logged("Configuration thread started"));
    EXPECT_EQ(wtp_config_pending(), 0);
    // The list belongs to the configuration from here on; no test frees or reads one it has handed
    // over.
    wtp_config_handover(c, list_of({"service kyt disable", "system leds minimal"}));
    wait_done();
    EXPECT_NE(config().find("service kyt disable\n"), std::string::npos) << config();
    EXPECT_NE(config().find("system leds minimal\n"), std::string::npos);
    EXPECT_EQ(cfgd->requests(ostrel::CFGD_OP_COMMIT), 1);
    EXPECT_TRUE(logged("Commands successfully commited"));
}

TEST_F(ConfigThread, UnchangedSetIsNotCommitted)
{
    // Puts the value in place beforehand, so the task below asks for what is already configured.
    cfgd->control("set config service kyt disable");
    start();
    wtp_config_handover(c, list_of({"service kyt disable"}));
    wait_done();
    /* Deleted and set again: the working configuration did not change. */
    EXPECT_EQ(cfgd->requests(ostrel::CFGD_OP_DELETE_PATHS), 1);
    EXPECT_EQ(cfgd->requests(ostrel::CFGD_OP_COMMIT), 0);
    EXPECT_NE(config().find("service kyt disable\n"), std::string::npos);
}

TEST_F(ConfigThread, AQuickSecondTaskReplacesTheWaitingOne)
{
    start();
    /* The first task is slowed in the daemon, so the next two wait. */
    cfgd->control("fault delay 300");
    wtp_config_handover(c, list_of({"system leds off"}));
    // An empty task slot means the thread has picked up the first list. Without this wait the next
    // hand-over could replace the first list instead of queueing behind it.
    ASSERT_TRUE(wait_for([this] { return locked(&zemo_config_t::task) == nullptr; }));
    wtp_config_handover(c, list_of({"system leds minimal"}));
    EXPECT_EQ(wtp_config_pending(), 1);
    wtp_config_handover(c, list_of({"system leds normal"}));
    // Only one list can wait: the third hand-over discards "minimal" and takes its place.
    EXPECT_TRUE(logged("Deleting old configuration"));
    wait_done();
    EXPECT_NE(config().find("system leds normal\n"), std::string::npos) << config();
    EXPECT_EQ(config().find("minimal"), std::string::npos);
}

TEST_F(ConfigThread, StopWhileWaitingProcessesNothing)
{
    start();
    wtp_config_stop(c);
    // Keeps TearDown from stopping the same configuration a second time.
    c = nullptr;
    cglob->config = nullptr;
    EXPECT_TRUE(logged("Configuration thread ended"));
    EXPECT_TRUE(logged("Configuration task successfully stopped"));
    EXPECT_FALSE(logged("Processing configuration task"));
    EXPECT_EQ(cfgd->requests(ostrel::CFGD_OP_DELETE_PATHS), 0);
}

TEST_F(ConfigThread, DeletesManagedSubtreesButBridgeZero)
{
    // br0 is spared by name and bridge9 is no brN bridge. br2 exists, so it goes together with the
    // bridge group of vif 2; br3 is named only by vif 3 and has no bridge of its own, so that
    // group stays.
    for (const char *line : {"set config interfaces bridge br0 description lan",
                             "set config interfaces bridge br2 description vlan2",
                             "set config interfaces bridge bridge9 description other",
                             "set config interfaces ethernet eth0 vif 2 bridge-group bridge br2",
                             "set config interfaces ethernet eth0 vif 3 bridge-group bridge br3",
                             "set config service telnet port 23", "set config system leds off",
                             "set monitor interfaces ethernet eth0 status up",
                             "set monitor interfaces ethernet eth1 status up"})
        cfgd->control(line);
    start();
    wtp_config_handover(c, list_of({"service kyt disable"}));
    wait_done();
    std::string cfg = config();
    EXPECT_NE(cfg.find("interfaces bridge br0 description lan\n"), std::string::npos) << cfg;
    EXPECT_NE(cfg.find("interfaces bridge bridge9"), std::string::npos) << cfg;
    EXPECT_NE(cfg.find("eth0 vif 3 bridge-group bridge br3"), std::string::npos) << cfg;
    // Covers both places br2 was named: the bridge itself and the bridge group of vif 2.
    EXPECT_EQ(cfg.find("br2"), std::string::npos) << cfg;
    EXPECT_EQ(cfg.find("service telnet"), std::string::npos) << cfg;
    EXPECT_EQ(cfg.find("system leds"), std::string::npos) << cfg;
    EXPECT_NE(cfg.find("service kyt disable"), std::string::npos) << cfg;
    /* The absent paths (eth1's bridge group, ssh, ...) did not spoil it. */
    EXPECT_TRUE(logged("Configuration deleted successfully")) << whole_log();
}

TEST_F(ConfigThread, NoBridgeConfiguredIsNoFailure)
{
    start();
    wtp_config_handover(c, list_of({"service kyt disable"}));
    wait_done();
    EXPECT_FALSE(logged("Cannot populate configuration")) << whole_log();
    EXPECT_EQ(cfgd->requests(ostrel::CFGD_OP_COMMIT), 1);
}

TEST_F(ConfigThread, ARefusedSetIsDiscardedAndReportedOnce)
{
    start();
    // The finished event is raised only in this state; in RUN the report would be the only
    // message.
    wtp->state = CAPWAP_STATE_DATA_CHECK;
    // Armed before the hand-over, because the thread may start on the list at once.
    cfgd->control("fault refuse setPaths");
    wtp_config_handover(c, list_of({"system leds off"}));
    wait_done();
    EXPECT_EQ(cfgd->requests(ostrel::CFGD_OP_COMMIT), 0);
    // The discard drops what the refused task left in the working configuration, so a later commit
    // cannot carry it along.
    EXPECT_EQ(cfgd->requests(ostrel::CFGD_OP_DISCARD), 1);
    EXPECT_EQ(config().find("system leds"), std::string::npos);
    EXPECT_TRUE(logged("Cannot add paths because...")) << whole_log();
    EXPECT_TRUE(logged("...'message' -> refused")) << whole_log();

    /* The main thread reports it and raises the finished event, once. */
    wtp_config_check_done(wtp);
    std::vector<sent_msg> out = sent();
    // The failure report comes first, then the Change State request that the finished event brings
    // about.
    ASSERT_EQ(out.size(), 2u);
    EXPECT_EQ(out[0].type, static_cast<uint32_t>(CAPWAP_MSG_WTP_INFO));
    std::vector<uint8_t> e = out[0].elems();
    std::string text(e.begin(), e.end());
    EXPECT_NE(text.find("Cannot add paths because 'refused'"), std::string::npos) << text;
    EXPECT_EQ(out[1].type, static_cast<uint32_t>(CAPWAP_MSG_CHG_STATE_REQ));
    wtp_config_check_done(wtp);
    EXPECT_TRUE(sent().empty());
}

/* Every failure of a task reaches the controller as a level-3 information
 * message, not only a refused set: a delete list that cannot be built (a
 * VLAN bridge without "interfaces ethernet"), a refused delete, a refused
 * commit. */
TEST_F(ConfigThread, EveryFailureOfATaskIsReportedToTheController)
{
    // The commit flag counts requests that arrive, refused ones included. A refused delete still
    // lets the set and the commit go ahead, while a delete list that cannot be built ends the task
    // before any commit.
    struct failure_case {
        std::vector<std::string> setup;
        const char *fault;
        const char *reported; /* nullptr: nothing */
        bool commit;          /* a commit reached the daemon */
    } cases[] = {
        /* The library hands no map of a refused delete or commit. */
        {{"set config system leds off"}, "fault refuse deletePaths",
         "Cannot delete configuration: 'Operation failed'", true},
        {{}, "fault refuse commit", "Cannot commit paths because 'Operation failed'", true},
        {{"set config interfaces bridge br2 description vlan2"}, nullptr,
         "Cannot populate configuration", false},
        {{}, nullptr, nullptr, true},
    };
    start();
    for (const auto &k : cases) {
        SCOPED_TRACE(k.reported ? k.reported : "no failure");
        cfgd->control("delete config interfaces");
        // Without this, "service kyt disable" from the row before would still be there, the set
        // would change nothing and no commit would follow. Clearing the interfaces likewise keeps
        // br2 out of the last row.
        cfgd->control("delete config service");
        for (const auto &line : k.setup)
            cfgd->control(line);
        if (k.fault)
            cfgd->control(k.fault);
        // The daemon's counter runs on across the rows, so each row compares against its own
        // starting value.
        int commits = cfgd->requests(ostrel::CFGD_OP_COMMIT);
        // In RUN no finished event is raised, so a failure yields exactly one message and a
        // success none.
        wtp->state = CAPWAP_STATE_RUN;
        wtp_config_handover(c, list_of({"service kyt disable"}));
        wait_done();
        EXPECT_EQ(cfgd->requests(ostrel::CFGD_OP_COMMIT) > commits, k.commit);
        wtp_config_check_done(wtp);
        std::vector<sent_msg> out = sent();
        if (!k.reported) {
            EXPECT_TRUE(out.empty());
            continue;
        }
        ASSERT_EQ(out.size(), 1u);
        EXPECT_EQ(out[0].type, static_cast<uint32_t>(CAPWAP_MSG_WTP_INFO));
        std::vector<uint8_t> e = out[0].elems();
        std::string text(e.begin(), e.end());
        /* level 3, then the text's length and the text */
        std::string expected = std::string("\x03") + static_cast<char>(strlen(k.reported)) + k.reported;
        // For "Cannot populate configuration" the bytes sought are 3, 29 and then the 29
        // characters, wherever they stand among the message's elements.
        EXPECT_NE(text.find(expected), std::string::npos) << text;
    }
}

/* A refusal that echoes a secret of the task, in whatever form: escaped
 * without its quotes, longer than any buffer a text is cut to, or beside
 * the secret's path in a form no scrub can know (the whole value goes). */
TEST_F(ConfigThread, ARefusalNeverShowsASecretInAnyForm)
{
    const std::string long_secret(600, 'k');
    // The never field is a fragment that betrays a partial scrub. "uo with its leading quote
    // occurs in the raw and in the escaped form alike, and twenty k's would show up if the text
    // were cut before the long secret was replaced.
    struct secret_case {
        std::string secret, message, reported, never;
    } cases[] = {
        {"q\"uo\\te", "bad value q\\\"uo\\\\te", "bad value <hidden>", "\"uo"},
        {"s3cret", "system wlan radius wtp1 auth secret: S3CRET refused", "<hidden>", "S3CRET"},
        {long_secret, "bad " + long_secret, "bad <hidden>", std::string(20, 'k')},
    };
    start();
    for (const auto &k : cases) {
        SCOPED_TRACE(k.message.substr(0, 60));
        // Starts each row with an empty log, so that a match cannot come from the row before.
        thread_log.clear();
        wtp->state = CAPWAP_STATE_RUN;
        cfgd->control("fault refuse setPaths = " + k.message);
        wtp_cmdlist_t *l = list_of({"system leds off"});
        ASSERT_EQ(wtp_cmdlist_add_secret(l, k.secret.c_str(), "system wlan radius wtp%d auth secret", 1), 1);
        wtp_config_handover(c, l);
        wait_done();
        wtp_config_check_done(wtp);
        std::vector<sent_msg> out = sent();
        ASSERT_EQ(out.size(), 1u);
        std::vector<uint8_t> e = out[0].elems();
        std::string text(e.begin(), e.end());
        EXPECT_NE(text.find("Cannot add paths because '" + k.reported + "'"), std::string::npos) << text;
        EXPECT_EQ(text.find(k.never), std::string::npos) << text;
        EXPECT_TRUE(logged("...'message' -> " + k.reported)) << whole_log();
        // The log is checked as well as the message, since the refusal text takes both ways out.
        EXPECT_EQ(whole_log().find(k.never), std::string::npos) << whole_log();
    }
}

TEST_F(ConfigThread, FinishedEventOnlyInDataCheck)
{
    start();
    wtp->state = CAPWAP_STATE_RUN;
    wtp_config_handover(c, list_of({"service kyt disable"}));
    wait_done();
    wtp_config_check_done(wtp);
    // A success outside DATA CHECK is silent: no report, as nothing failed, and no finished event.
    EXPECT_TRUE(sent().empty());
    /* Taken: a later DATA CHECK does not see this task again. */
    wtp->state = CAPWAP_STATE_DATA_CHECK;
    wtp_config_check_done(wtp);
    EXPECT_TRUE(sent().empty());
}

} // namespace
