/* The WTP state machine: the transition table, and the life cycle through
 * the receive path as a controller drives it. */
#include "capwap_fixture.h"

#include <sys/stat.h>

#include <functional>

namespace {

using StateMachine = WtpTest;

// Stands in for the next state in rows where the event must leave the state alone; the loop then
// compares with the row's own starting state.
constexpr int NO_CHANGE = -1;

// One case of the table: the state and event to start from, the event data, an optional
// preparation step, and what must come out of it. The same state and event may appear in several
// rows when data, flags or setup decide the outcome.
struct transition {
    int state;
    int event;
    int data0;     /* -1: no event data */
    // Second byte of the event data. It has no effect when data0 is -1, because the handler then
    // gets a null pointer.
    int kflag;
    // Runs after the loop has reset state, flags, discovery count and lifetime, so whatever it
    // sets is still there when the event is dispatched.
    std::function<void(capwap_wtp_t *)> setup;
    int next;      /* expected state or NO_CHANGE */
    // Message types in the order they must go out. The comparison is exact, so an empty list
    // demands that nothing is sent.
    std::vector<uint32_t> sends;
};

// Marks the configuration as complete, which decides where a Korvan configuration request leads:
// in CONFIGURE or KORVAN_CONFIGURE the next state is then DATA_CHECK.
void finished(capwap_wtp_t *w)
{
    w->flags |= WTP_CONFIG_FINISHED;
}

/* The controller's administrator password: without it every translation
 * run reports the missing row. */
void with_password(capwap_wtp_t *)
{
    void *row = nullptr;
    int rowno;
    // A failed ASSERT only leaves this helper, not the test that called it. The loop does not take
    // the row out again, so the ZEMO_SYNC_TIMER case that expects 279 has to stand before the one
    // using this setup.
    ASSERT_EQ(mib_insert(94 + MIB_SHADOW_OFFSET, &rowno, &row, 0), 0);
    // Defaults go in before the password so that they cannot overwrite it.
    mib_setdefaults(94 + MIB_SHADOW_OFFSET, row);
    ASSERT_EQ(capwap_row_setbytes(row, "wlcSecProfileAdminCommunity", "pw", 2, 1, nullptr), 0);
    mib_release(row, 0);
}

// Writes to the controller-wide row, not to the WTP, so the value stays until it is set again.
// When retransmissions run out in RUN, 0 leads to RESET, 120 to LOSTAC with an expiry timer, and
// -1 to LOSTAC without one.
void lifetime(int64_t v)
{
    capwap_row_setint(cglob->mib_ac, "wlcACLostACLifetime", v, 1, nullptr);
}

TEST_F(StateMachine, TransitionTable)
{
    use_cfgd(); /* configuration control is taken in AUTHORIZE */
    using S = capwap_state_t;
    // Rows don't build on each other's end state. For example, a Join Response with data0 0 moves
    // JOIN to CONFIGURE and sends 5, while the same event with data0 1 stays in JOIN and sends
    // nothing.
    const transition table[] = {
        {CAPWAP_STATE_IDLE, CAPWAP_EVT_START_DISCOVERY, -1, 0, nullptr, CAPWAP_STATE_DISCOVERY, {1}},
        {CAPWAP_STATE_IDLE, CAPWAP_EVT_MAX_DISC_INTVL, -1, 0, nullptr, NO_CHANGE, {}},
        {CAPWAP_STATE_IDLE, CAPWAP_EVT_LOST_ACADDRESS, -1, 0, nullptr, NO_CHANGE, {}},
        {CAPWAP_STATE_DISCOVERY, CAPWAP_EVT_DISC_RSP, 0, 0, nullptr, CAPWAP_STATE_AUTHORIZE, {}},
        {CAPWAP_STATE_DISCOVERY, CAPWAP_EVT_LOST_ACADDRESS, -1, 0, nullptr, CAPWAP_STATE_IDLE, {}},
        {CAPWAP_STATE_DISCOVERY, CAPWAP_EVT_MAX_DISC_INTVL, -1, 0, nullptr, NO_CHANGE, {1}},
        {CAPWAP_STATE_DISCOVERY, CAPWAP_EVT_MAX_DISC_INTVL, -1, 0,
         [](capwap_wtp_t *w) { w->wtpw->discovery_count = 10; }, CAPWAP_STATE_SULKING, {}},
        {CAPWAP_STATE_AUTHORIZE, CAPWAP_EVT_MAX_DISC_INTVL, -1, 0, nullptr, NO_CHANGE, {1}},
        {CAPWAP_STATE_AUTHORIZE, CAPWAP_EVT_DISC_RSP, 0, 0, nullptr, NO_CHANGE, {}},
        {CAPWAP_STATE_AUTHORIZE, CAPWAP_EVT_KORVAN_INIT_RCV, 0, 0, nullptr, CAPWAP_STATE_JOIN, {3}},
        {CAPWAP_STATE_AUTHORIZE, CAPWAP_EVT_LOST_ACADDRESS, -1, 0, nullptr, CAPWAP_STATE_IDLE, {}},
        {CAPWAP_STATE_AUTHORIZE, CAPWAP_EVT_RESET_REQ, 0, 0, nullptr, CAPWAP_STATE_RESET, {18}},
        {CAPWAP_STATE_SULKING, CAPWAP_EVT_SILENT_INTVL, -1, 0, nullptr, CAPWAP_STATE_DISCOVERY, {1}},
        {CAPWAP_STATE_SULKING, CAPWAP_EVT_LOST_ACADDRESS, -1, 0, nullptr, CAPWAP_STATE_IDLE, {}},
        {CAPWAP_STATE_JOIN, CAPWAP_EVT_JOIN_RSP, 0, 0, nullptr, CAPWAP_STATE_CONFIGURE, {5}},
        {CAPWAP_STATE_JOIN, CAPWAP_EVT_JOIN_RSP, 1, 0, nullptr, NO_CHANGE, {}},
        {CAPWAP_STATE_JOIN, CAPWAP_EVT_KORVAN_INIT_RCV, 0, 0, nullptr, NO_CHANGE, {}},
        {CAPWAP_STATE_JOIN, CAPWAP_EVT_LOST_ACADDRESS, -1, 0, nullptr, CAPWAP_STATE_RESET, {}},
        {CAPWAP_STATE_CONFIGURE, CAPWAP_EVT_KORVAN_CONF_REQ, 0, 1, nullptr,
         CAPWAP_STATE_KORVAN_CONFIGURE, {274}},
        {CAPWAP_STATE_CONFIGURE, CAPWAP_EVT_KORVAN_CONF_REQ, 0, 0, finished,
         CAPWAP_STATE_DATA_CHECK, {}},
        {CAPWAP_STATE_CONFIGURE, CAPWAP_EVT_KORVAN_CONF_TIMER, -1, 0, nullptr, CAPWAP_STATE_RESET, {}},
        {CAPWAP_STATE_CONFIGURE, CAPWAP_EVT_CONFIG_STAT_RSP, 0, 0, nullptr, NO_CHANGE, {}},
        {CAPWAP_STATE_IMAGE_DATA, CAPWAP_EVT_IMAGE_DATA_REQ, 0, 0, nullptr, NO_CHANGE, {16}},
        {CAPWAP_STATE_IMAGE_DATA, CAPWAP_EVT_ECHO_INTVL, -1, 0, nullptr, NO_CHANGE, {13}},
        {CAPWAP_STATE_IMAGE_DATA, CAPWAP_EVT_IMAGE_DATA_TIMER, -1, 0, nullptr, NO_CHANGE, {}},
        {CAPWAP_STATE_DATA_CHECK, CAPWAP_EVT_KORVAN_CONF_REQ, 0, 1, nullptr, NO_CHANGE, {274}},
        {CAPWAP_STATE_DATA_CHECK, CAPWAP_EVT_CHG_EVT_RSP, 0, 0, nullptr, CAPWAP_STATE_RUN, {13}},
        {CAPWAP_STATE_DATA_CHECK, CAPWAP_EVT_MIB_CONF_FINISHED, -1, 0, nullptr, NO_CHANGE, {11}},
        {CAPWAP_STATE_DATA_CHECK, CAPWAP_EVT_DATA_CHK_TIMER, -1, 0, nullptr, CAPWAP_STATE_RESET, {}},
        {CAPWAP_STATE_DATA_CHECK, CAPWAP_EVT_ZEMO_SYNC_TIMER, -1, 0, nullptr, NO_CHANGE, {279}},
        {CAPWAP_STATE_DATA_CHECK, CAPWAP_EVT_ZEMO_SYNC_TIMER, -1, 0, with_password, NO_CHANGE, {}},
        {CAPWAP_STATE_RUN, CAPWAP_EVT_ECHO_REQ, 0, 0, nullptr, NO_CHANGE, {14}},
        {CAPWAP_STATE_RUN, CAPWAP_EVT_ECHO_INTVL, -1, 0, nullptr, NO_CHANGE, {13}},
        {CAPWAP_STATE_RUN, CAPWAP_EVT_KORVAN_CONF_REQ, 0, 1, nullptr, NO_CHANGE, {274}},
        {CAPWAP_STATE_RUN, CAPWAP_EVT_KORVAN_CONF_REQ, 0, 0, nullptr, NO_CHANGE, {}},
        {CAPWAP_STATE_RUN, CAPWAP_EVT_ECHO_RSP, 0, 0, nullptr, NO_CHANGE, {}},
        {CAPWAP_STATE_RUN, CAPWAP_EVT_MIB_CONF_FINISHED, -1, 0, nullptr, NO_CHANGE, {11}},
        {CAPWAP_STATE_RUN, CAPWAP_EVT_MIB_CHG, -1, 0, nullptr, NO_CHANGE, {273}},
        {CAPWAP_STATE_RUN, CAPWAP_EVT_STAT_TIMER, -1, 0, nullptr, NO_CHANGE, {}},
        {CAPWAP_STATE_RUN, CAPWAP_EVT_KORVAN_STAT_UPD_REQ, 0, 0, nullptr, NO_CHANGE, {278}},
        {CAPWAP_STATE_RUN, CAPWAP_EVT_KORVAN_CONF_RSP, 0, 0, nullptr, NO_CHANGE, {}},
        {CAPWAP_STATE_RUN, CAPWAP_EVT_CHG_EVT_RSP, 0, 0, nullptr, NO_CHANGE, {}},
        {CAPWAP_STATE_RUN, CAPWAP_EVT_KORVAN_INIT_RCV, 0, 0, nullptr, NO_CHANGE, {}},
        {CAPWAP_STATE_RUN, CAPWAP_EVT_MAX_RETRANS, -1, 0, nullptr, CAPWAP_STATE_RESET, {}},
        {CAPWAP_STATE_RUN, CAPWAP_EVT_MAX_RETRANS, -1, 0,
         [](capwap_wtp_t *) { lifetime(120); }, CAPWAP_STATE_LOSTAC, {}},
        {CAPWAP_STATE_RESET, CAPWAP_EVT_ECHO_REQ, 0, 0,
         [](capwap_wtp_t *w) { w->wtpw->flags |= WTPW_DO_RESET; }, NO_CHANGE, {}},
        {CAPWAP_STATE_KORVAN_CONFIGURE, CAPWAP_EVT_KORVAN_CONF_REQ, 0, 0, nullptr, NO_CHANGE, {}},
        {CAPWAP_STATE_KORVAN_CONFIGURE, CAPWAP_EVT_KORVAN_CONF_REQ, 0, 1, finished,
         CAPWAP_STATE_DATA_CHECK, {274}},
        {CAPWAP_STATE_KORVAN_CONFIGURE, CAPWAP_EVT_KORVAN_CONF_TIMER, -1, 0, nullptr,
         CAPWAP_STATE_RESET, {}},
        {CAPWAP_STATE_LOSTAC, CAPWAP_EVT_ECHO_INTVL, -1, 0, nullptr, NO_CHANGE, {1}},
        {CAPWAP_STATE_LOSTAC, CAPWAP_EVT_LOSTACLIFE_TIMER, -1, 0, nullptr, CAPWAP_STATE_RESET, {}},
        {CAPWAP_STATE_LOSTAC, CAPWAP_EVT_ECHO_RSP, 0, 0, nullptr, CAPWAP_STATE_RESET, {}},
    };
    for (const auto &t : table) {
        // Adds the state and event names to each failure message, as the checks below are shared
        // by all rows.
        SCOPED_TRACE(std::string(capwap_state_name(t.state)) + " / " + capwap_event_name(t.event));
        // The state is assigned directly, so no entry actions have run and no timers were started
        // on the way here.
        wtp->state = t.state;
        wtp->flags = 0;
        wtp->wtpw->flags = 0;
        // With 0, an expired discovery interval in DISCOVERY sends another request; the row whose
        // setup puts 10 here goes to SULKING instead.
        wtp->wtpw->discovery_count = 0;
        // Undoes the 120 that a LOSTAC row's setup may have left in the shared controller row.
        lifetime(0);
        if (t.setup)
            t.setup(wtp);
        // A data0 of -1 would become 255 here, but the handler never sees it: the call below
        // passes a null pointer for negative values.
        uint8_t data[8] = {static_cast<uint8_t>(t.data0), static_cast<uint8_t>(t.kflag)};
        int r = capwap_dispatch_event(wtp, t.event, t.data0 < 0 ? nullptr : data, 0);
        EXPECT_EQ(r, 0);
        EXPECT_EQ(wtp->state, t.next == NO_CHANGE ? t.state : t.next);
        // Fetching also empties the record of sent messages, so each row sees only its own.
        EXPECT_EQ(sent_types(), t.sends);
        // Timers and unanswered requests started by this row would otherwise carry over into the
        // next one.
        capwap_timer_clear(wtp);
        capwap_retranslist_clear(wtp);
    }
    (void)sizeof(S);
}

TEST_F(StateMachine, TenMoreDiscoveriesThenSulkingThenDiscoveryAgain)
{
    EXPECT_EQ(capwap_dispatch_event(wtp, CAPWAP_EVT_START_DISCOVERY, nullptr, 0), 0);
    // Counts the request sent at once on entering DISCOVERY, before any timer has expired.
    int requests = static_cast<int>(sent_types().size());
    for (int i = 0; i < 10; i++) {
        advance(6000);
        requests += static_cast<int>(sent_types().size());
    }
    // One request at the start plus ten from the intervals. The state must still be DISCOVERY,
    // since only the next expiry gives up.
    EXPECT_EQ(requests, 11);
    EXPECT_EQ(wtp->state, CAPWAP_STATE_DISCOVERY);
    // The eleventh expiry sends nothing and moves to SULKING.
    advance(6000);
    EXPECT_EQ(wtp->state, CAPWAP_STATE_SULKING);
    EXPECT_TRUE(wtp->wtpw->flags & WTPW_BLOCKED);
    EXPECT_TRUE(sent_types().empty());
    // Long enough for the silent interval to end, yet too short for a second request: the count
    // restarts and stands at 1.
    advance(31000);
    EXPECT_EQ(wtp->state, CAPWAP_STATE_DISCOVERY);
    EXPECT_EQ(wtp->wtpw->discovery_count, 1);
    EXPECT_EQ(sent_types(), (std::vector<uint32_t>{1}));
    // Starts at 0 so that a failed read cannot pass for the expected 2.
    int64_t info = 0;
    capwap_row_getint(wtp->mib_info, "wlcWTPInfoState", &info);
    EXPECT_EQ(info, 2); /* discovery */
}

TEST_F(StateMachine, LostAcWithLifetimeThenItsExpiryResets)
{
    // Must be set before the event, because the lifetime decides between RESET and LOSTAC when the
    // event is handled.
    lifetime(120);
    wtp->state = CAPWAP_STATE_RUN;
    // Started by hand because assigning RUN starts no timers; without it the check that LOSTAC
    // stops this timer would prove nothing.
    capwap_timer_start(wtp, STATISTICS_TIMER, 0);
    capwap_dispatch_event(wtp, CAPWAP_EVT_MAX_RETRANS, nullptr, 0);
    EXPECT_EQ(wtp->state, CAPWAP_STATE_LOSTAC);
    EXPECT_FALSE(capwap_timer_running(wtp, STATISTICS_TIMER, 0));
    // The echo timer goes on in LOSTAC, where each expiry sends a message of type 1, as the
    // transition table shows.
    EXPECT_TRUE(capwap_timer_running(wtp, ECHO_INTVL, 0));
    EXPECT_TRUE(capwap_timer_running(wtp, LOSTACLIFE_TIMER, 0));
    // The lifetime is in seconds and the clock moves in milliseconds, so 121000 is one second past
    // the 120.
    advance(121000);
    EXPECT_EQ(wtp->state, CAPWAP_STATE_RESET);
    EXPECT_TRUE(log_has("AC reunion => reboot now!"));

    // A lifetime of -1 still enters LOSTAC, but no life timer is started that could end it.
    lifetime(-1);
    wtp->state = CAPWAP_STATE_RUN;
    // Removes what the first half left running, so the last check sees only timers started by this
    // second loss.
    capwap_timer_clear(wtp);
    capwap_dispatch_event(wtp, CAPWAP_EVT_MAX_RETRANS, nullptr, 0);
    EXPECT_EQ(wtp->state, CAPWAP_STATE_LOSTAC);
    EXPECT_FALSE(capwap_timer_running(wtp, LOSTACLIFE_TIMER, 0));
}

/* ---- through the receive path ------------------------------------------ */

TEST_F(LifeCycle, KorvanInitGivesTheKeyAndTheFirstJoinRequestCarriesSequenceOne)
{
    to_authorize();
    /* Discovery Requests advanced the counter. */
    EXPECT_GT(wtp->snd_seqno, 0);
    // The frame is sent in the clear, since it brings the key that later frames are protected
    // with.
    deliver(frame(CAPWAP_MSG_KORVAN_INIT, 0, key_element(), false));
    ASSERT_EQ(wtp->state, CAPWAP_STATE_JOIN);
    EXPECT_EQ(wtp->cipher_type, 1);
    EXPECT_EQ(memcmp(wtp->session_key, session_key, 16), 0);
    auto msgs = sent();
    ASSERT_EQ(msgs.size(), 1u);
    EXPECT_TRUE(msgs[0].prot);
    EXPECT_EQ(msgs[0].type, 3u);
    // The counter was above 0 before the key arrived, so taking the key into use restarts the
    // numbering.
    EXPECT_EQ(msgs[0].seq, 1);
    EXPECT_EQ(msgs[0].flags, 0x18); /* M and K */
    /* What goes on the wire after the header is enciphered, padded. */
    EXPECT_EQ((msgs[0].wire.size() - 23) % 16, 0u);
    /* Without the configuration daemon the board data cannot be read: the
     * message goes out with what was written before it. */
    EXPECT_EQ(elem_types(msgs[0].elems()), (std::vector<unsigned>{28, 30, 35}));
    // The failure is only logged: the shortened request counts as sent, and its response is
    // accepted below.
    EXPECT_TRUE(log_has("couldn't send join request correctly"));

    /* The Join Response echoes it and ends the retransmissions. */
    deliver(frame(CAPWAP_MSG_JOIN_RSP, 1, elem(33, {0, 0, 0, 0}), true));
    EXPECT_EQ(wtp->state, CAPWAP_STATE_CONFIGURE);
    EXPECT_EQ(wtp->retranslist.count, 1); /* the Configuration Status Request now */
    msgs = sent();
    ASSERT_EQ(msgs.size(), 1u);
    EXPECT_EQ(msgs[0].type, 5u);
    EXPECT_EQ(msgs[0].seq, 2);
    EXPECT_EQ(elem_types(msgs[0].elems()), (std::vector<unsigned>{4, 32, 36, 48}));
}

// Covers two cases, a message with no key element and one whose key element is damaged. Neither
// may change the state, set a cipher or cause a Join Request.
TEST_F(LifeCycle, KorvanInitWithoutAUsableKeyIsDropped)
{
    to_authorize();
    deliver(frame(CAPWAP_MSG_KORVAN_INIT, 0, {}, false));
    EXPECT_EQ(wtp->state, CAPWAP_STATE_AUTHORIZE);
    std::vector<uint8_t> bad = key_element();
    bad.back() ^= 1; /* padding no longer checks out */
    deliver(frame(CAPWAP_MSG_KORVAN_INIT, 0, bad, false));
    EXPECT_EQ(wtp->state, CAPWAP_STATE_AUTHORIZE);
    EXPECT_EQ(wtp->cipher_type, 0);
    EXPECT_TRUE(log_has("Key Decryption failed!"));
    EXPECT_TRUE(sent().empty());
}

TEST_F(LifeCycle, StrayMessagesChangeNothing)
{
    to_authorize();
    capwap_addr_t other = ac;
    // Same address, next port: the sender has to match in the port too.
    other.port++;
    deliver(frame(CAPWAP_MSG_KORVAN_INIT, 0, key_element(), false), &other);
    EXPECT_EQ(wtp->state, CAPWAP_STATE_AUTHORIZE);
    EXPECT_EQ(wtp->cipher_type, 0);
    /* From the controller, but a clear Korvan Init in JOIN keeps the key. */
    deliver(frame(CAPWAP_MSG_KORVAN_INIT, 0, key_element(), false));
    // The rest needs a key already in place, otherwise there would be nothing for the second
    // Korvan Init to replace.
    ASSERT_EQ(wtp->state, CAPWAP_STATE_JOIN);
    uint8_t other_key[16] = {9};
    uint8_t data[64];
    memcpy(wtp->session_key, session_key, 16);
    std::vector<uint8_t> k;
    {
        // The builder returns the number of bytes it wrote; just that part of the buffer goes into
        // the vendor element.
        int n = capwap_build_spec_key(1, other_key, data, sizeof(data));
        k = vendor(SPEC_KEY, std::vector<uint8_t>(data, data + n));
    }
    deliver(frame(CAPWAP_MSG_KORVAN_INIT, 0, k, false));
    EXPECT_EQ(memcmp(wtp->session_key, session_key, 16), 0);
    /* A Discovery Request from another WTP is ignored without a word. */
    captured_log().clear();
    deliver(frame(CAPWAP_MSG_DISC_REQ, 0, {}, false));
    EXPECT_TRUE(captured_log().empty());
}

TEST_F(LifeCycle, RetransmissionTakesANewSequenceNumberAndExhaustionRaisesMaxRetrans)
{
    to_authorize();
    deliver(frame(CAPWAP_MSG_KORVAN_INIT, 0, key_element(), false));
    auto first = sent();
    ASSERT_EQ(first.size(), 1u);
    // The original request goes out under 1, and each of the five copies below adds the next
    // number.
    std::vector<uint8_t> seqs = {first[0].seq};
    for (int i = 0; i < 5; i++) {
        // Each step lets one retransmission fall due, so exactly one copy must appear per round.
        advance(3001);
        auto again = sent();
        ASSERT_EQ(again.size(), 1u);
        EXPECT_EQ(again[0].type, 3u);
        seqs.push_back(again[0].seq);
    }
    EXPECT_EQ(seqs, (std::vector<uint8_t>{1, 2, 3, 4, 5, 6}));
    /* An answer under a number no copy went out with matches no entry. */
    deliver(frame(CAPWAP_MSG_ECHO_RSP, 7, {}, true));
    EXPECT_EQ(wtp->state, CAPWAP_STATE_JOIN);
    // The copies share one entry, so six transmissions still leave a count of 1.
    EXPECT_EQ(wtp->retranslist.count, 1);
    advance(3001); /* the sixth expiry */
    // The five resends are used up, so this expiry gives up on the controller instead of sending a
    // seventh time.
    EXPECT_EQ(wtp->state, CAPWAP_STATE_RESET);
    EXPECT_TRUE(log_has("Max retransmitions"));
}

TEST_F(LifeCycle, ConfigurationRowsAndTheFinishedFlagLeadToDataCheck)
{
    to_configure();
    std::string row = "1.3.6.1.4.1.272.4.11.8.1#AcEchoInterval=20;";
    // The fourth byte carries the row length, here 43. One byte is enough up to 255 characters.
    std::vector<uint8_t> mib = {0, 0, 0, static_cast<uint8_t>(row.size())};
    mib.insert(mib.end(), row.begin(), row.end());
    deliver(frame(CAPWAP_MSG_KORVAN_CONF_REQ, 7, vendor(SPEC_MIB, mib), true, true));
    EXPECT_EQ(wtp->state, CAPWAP_STATE_KORVAN_CONFIGURE);
    // The row names the variable without the prefix that the lookup uses, so this also proves the
    // mapping between the two.
    EXPECT_EQ(capwap_base_param("capwapBaseAcEchoInterval", 0), 20);
    auto answer = sent();
    ASSERT_EQ(answer.size(), 1u);
    EXPECT_EQ(answer[0].type, 274u);
    EXPECT_EQ(answer[0].seq, 7); /* the response echoes the request */
    // The final element sets the finished flag, so this request leads on to DATA_CHECK.
    deliver(frame(CAPWAP_MSG_KORVAN_CONF_REQ, 8, vendor(SPEC_CONFIG_FINAL, {1}), true, false));
    EXPECT_EQ(wtp->state, CAPWAP_STATE_DATA_CHECK);
    // This timer bounds the wait in DATA_CHECK: its expiry leads to RESET, as in the transition
    // table.
    EXPECT_TRUE(capwap_timer_running(wtp, DATA_CHK_TIMER, 0));
}

TEST_F(LifeCycle, ResponsesToTheConfirmationQueueHeadAcknowledgeIt)
{
    to_configure();
    wtp->state = CAPWAP_STATE_RUN;
    void *row = nullptr;
    int rowno;
    ASSERT_EQ(mib_insert(129 + MIB_SHADOW_OFFSET, &rowno, &row, 0), 0);
    ASSERT_EQ(dll_confmiblist_insert_last(wtp, 129 + MIB_SHADOW_OFFSET, rowno, -1, 1, row), 0);
    // Queueing the same table, row and -1 again returns 1 and adds nothing. The next call differs
    // only in passing 4 for -1 and counts as a new entry, so two are queued.
    EXPECT_EQ(dll_confmiblist_insert_last(wtp, 129 + MIB_SHADOW_OFFSET, rowno, -1, 1, row), 1);
    ASSERT_EQ(dll_confmiblist_insert_last(wtp, 129 + MIB_SHADOW_OFFSET, rowno, 4, 1, row), 0);
    mib_release(row, 0);
    // Sends the head of the queue. The return value is INT32_MAX in all three calls here, so the
    // sent messages and the count have to show the progress.
    EXPECT_EQ(wtp_confmib_step(wtp), INT32_MAX);
    auto msgs = sent();
    ASSERT_EQ(msgs.size(), 1u);
    EXPECT_EQ(msgs[0].type, 273u);
    EXPECT_EQ(wtp_confmib_step(wtp), INT32_MAX); /* waiting for its answer */
    EXPECT_TRUE(sent().empty());
    // Echoes the sequence number of the request that was sent, which ties the answer to the queue
    // head.
    deliver(frame(CAPWAP_MSG_KORVAN_CONF_RSP, msgs[0].seq, {}, true));
    EXPECT_EQ(wtp_confmib_step(wtp), INT32_MAX); /* frees it and sends the next */
    EXPECT_EQ(sent_types(), (std::vector<uint32_t>{273}));
    // Of the two queued entries the acknowledged one is gone; the one left has been sent and
    // awaits its own answer.
    EXPECT_EQ(wtp->confmiblist.count, 1);
}

TEST_F(LifeCycle, InformationMessagesAreCutTo254Characters)
{
    wtp->state = CAPWAP_STATE_CONFIGURE;
    std::string text(300, 'a');
    EXPECT_EQ(capwap_wtp_info_msg(3, "%s", text.c_str()), 0);
    auto msgs = sent();
    ASSERT_EQ(msgs.size(), 1u);
    auto e = msgs[0].elems();
    // Four bytes of element header, two bytes for level and length, then 254 characters: 260 in
    // all from a text of 300.
    ASSERT_EQ(e.size(), 4u + 2 + 254);
    EXPECT_EQ(e[1], 54);
    EXPECT_EQ(e[4], 3);
    // The length byte holds the cut length, not the original 300, which would not fit in one byte.
    EXPECT_EQ(e[5], 254);
    // In DISCOVERY the call refuses with -1 and logs the state number instead of sending.
    wtp->state = CAPWAP_STATE_DISCOVERY;
    EXPECT_EQ(capwap_wtp_info_msg(2, "early"), -1);
    EXPECT_TRUE(log_has("Cannot send message on wtp state '2'"));
}

} // namespace
