/* The receive path as a controller, or someone using its address, drives
 * it: which state takes which message, which elements only a protected
 * message may carry, malformed and hostile datagrams, and request numbers
 * under load. */
#include "capwap_fixture.h"

#include <algorithm>
#include <functional>
#include <map>
#include <set>

namespace {

class Receive : public LifeCycle {
protected:
    /* In RUN with nothing outstanding (the Configuration Status Request
     * left unanswered), then 256 requests with data that hold every
     * number; the numbers they went out with. */
    void hold_every_number(std::set<int> *numbers)
    {
        to_configure();
        wtp->state = CAPWAP_STATE_RUN;
        capwap_timer_clear(wtp);
        capwap_retranslist_clear(wtp);
        past_guard();
        for (int i = 0; i < 256; i++)
            ASSERT_EQ(capwap_wtp_send(wtp, CAPWAP_MSG_KORVAN_CONF_REQ, "1.2#", 4, 1), 0);
        for (auto &m : sent())
            numbers->insert(m.seq);
    }
};

/* An element every message may carry and that says it was decoded. */
std::vector<uint8_t> probe_elem()
{
    return elem(28, {'p', 'r', 'o', 'b', 'e'});
}

bool decoded()
{
    return log_has("Location: probe");
}

int64_t info_state(capwap_wtp_t *wtp)
{
    int64_t v = 0;
    capwap_row_getint(wtp->mib_info, "wlcWTPInfoState", &v);
    return v;
}

TEST_F(Receive, EveryStateTakesOnlyItsMessagesFromTheController)
{
    to_configure();
    /* Per state START .. LOSTAC: T the message is taken, - refused. */
    const struct {
        uint32_t type;
        bool prot;
        const char *taken;
    } messages[] = {
        {CAPWAP_MSG_DISC_RSP, false, "--TT--------T"},
        {CAPWAP_MSG_KORVAN_INIT, false, "---T-TTTTTTTT"},
        {CAPWAP_MSG_DISC_REQ, false, "-------------"},
        {CAPWAP_MSG_JOIN_RSP, true, "-----T------T"},
        {CAPWAP_MSG_CONF_STAT_RSP, true, "------T-----T"},
        {CAPWAP_MSG_CONF_UPD_REQ, true, "------TTTT-TT"},
        {CAPWAP_MSG_WTP_EVT_RSP, true, "------TTTT-TT"},
        {CAPWAP_MSG_CHG_STATE_RSP, true, "--------TT--T"},
        {CAPWAP_MSG_ECHO_REQ, true, "---------T--T"},
        {CAPWAP_MSG_ECHO_RSP, true, "-------T-T--T"},
        {CAPWAP_MSG_IMAGE_DATA_REQ, true, "-------T----T"},
        {CAPWAP_MSG_IMAGE_DATA_RSP, true, "-------T----T"},
        {CAPWAP_MSG_RESET_REQ, true, "---TTTTTTTTTT"},
        {CAPWAP_MSG_CLEAR_CONF_REQ, true, "------TTTT-TT"},
        {CAPWAP_MSG_STA_CONF_REQ, true, "------TTTT-TT"},
        {CAPWAP_MSG_KORVAN_CONF_REQ, true, "------T-TT-TT"},
        {CAPWAP_MSG_KORVAN_CONF_RSP, true, "---------T--T"},
        {CAPWAP_MSG_KORVAN_STAT_UPD_REQ, true, "---------T--T"},
    };
    for (const auto &m : messages) {
        ASSERT_EQ(strlen(m.taken), static_cast<size_t>(__CAPWAP_STATE_MAX));
        for (int s = 0; s < __CAPWAP_STATE_MAX; s++) {
            SCOPED_TRACE("message " + std::to_string(m.type) + " in " + capwap_state_name(s));
            wtp->state = s;
            wtp->flags = 0;
            wtp->wtpw->flags = 0;
            int64_t info = info_state(wtp);
            captured_log().clear();
            deliver(frame(m.type, 9, probe_elem(), m.prot));
            bool taken = m.taken[s] == 'T';
            EXPECT_EQ(decoded(), taken);
            if (!taken) {
                EXPECT_EQ(wtp->state, s);
                EXPECT_EQ(info_state(wtp), info);
                EXPECT_TRUE(sent().empty());
            }
            sent();
            capwap_timer_clear(wtp);
            capwap_retranslist_clear(wtp);
        }
    }
}

/* ---- elements only a protected message may carry ---------------------------- */

void *plain_row(int table, const char *index_column, int64_t index)
{
    void *row = nullptr;
    int rowno, len;
    while (mib_getnext(table, &rowno, 0, &row, &len, 0) == 0 && row) {
        int64_t v = -1;
        if (capwap_row_getint(row, index_column, &v) == 0 && v == index)
            return row;
    }
    return nullptr;
}

int64_t plain_col(int table, const char *index_column, const char *column)
{
    void *row = plain_row(table, index_column, 1);
    int64_t v = -1;
    if (row) {
        capwap_row_getint(row, column, &v);
        mib_release(row, 0);
    }
    return v;
}

std::string info_str(capwap_wtp_t *wtp, const char *column)
{
    char buf[256];
    int n = capwap_row_getstr(wtp->mib_info, column, buf, sizeof(buf));
    return n < 0 ? "?" : std::string(buf, static_cast<size_t>(n));
}

std::vector<uint8_t> radio_v1(uint32_t hwid, const char *name)
{
    std::vector<uint8_t> r(SPEC_RADIO_LEN, 0);
    auto id = be32(hwid);
    std::copy(id.begin(), id.end(), r.begin());
    memcpy(&r[4], name, strlen(name));
    r[100] = r[101] = 1;
    return r;
}

std::vector<uint8_t> radio_v2(uint32_t hwid, const char *name, unsigned announced = SPEC_RADIO_V2_LEN)
{
    std::vector<uint8_t> r(SPEC_RADIO_V2_LEN, 0);
    r[1] = 2;
    r[2] = static_cast<uint8_t>(announced >> 8);
    r[3] = static_cast<uint8_t>(announced);
    auto id = be32(hwid);
    std::copy(id.begin(), id.end(), r.begin() + 4);
    memcpy(&r[12], name, strlen(name));
    r[108] = r[109] = 2;
    return r;
}

std::vector<uint8_t> row_text_elem(const std::string &text)
{
    return vendor(SPEC_MIB, cat(be32(static_cast<uint32_t>(text.size())),
                                std::vector<uint8_t>(text.begin(), text.end())));
}

TEST_F(Receive, ElementsThatChangeTheDeviceAreTakenOnlyFromProtectedMessages)
{
    to_configure();
    wtp->state = CAPWAP_STATE_RUN;
    /* What the elements below change. */
    void *row = nullptr;
    int rowno;
    ASSERT_EQ(mib_insert(103, &rowno, &row, 0), 0);
    capwap_row_setint(row, "wlcWlanIfIndex", 1, 1, nullptr);
    capwap_row_setint(row, "wlcWlanIfRadioIndexWTP", 7000000, 1, nullptr);
    mib_release(row, 0);
    ASSERT_EQ(mib_insert(111, &rowno, &row, 0), 0);
    capwap_row_setint(row, "wlcWlanIfStatIndex", 1, 1, nullptr);
    mib_release(row, 0);

    std::vector<uint8_t> desc(30, 0);
    desc[0] = 1;
    const std::vector<uint8_t> board = {0, 0, 1, 0x10, 0, 0, 0, 3, 'a', 'p', '1'};
    const std::vector<uint8_t> timers =
        cat(cat(be32(60), be32(20)), cat(be32(4), be32(7)));
    const std::vector<uint8_t> channel = cat(be32(7000000), {0, 6, 0, 2});
    const struct {
        const char *what;
        std::vector<uint8_t> element;
        std::function<std::string()> state;
    } cases[] = {
        {"AC timestamp", elem(6, be32(0x69123456)),
         [] { return std::to_string(clock_settings().size()); }},
        {"timers", elem(12, {0, 25}),
         [] { return std::to_string(capwap_base_param("capwapBaseAcEchoInterval", -1)); }},
        {"decryption error report period", elem(16, {1, 0, 99}),
         [this] { return std::to_string(wtp->wtpw->report_interval); }},
        {"radio administrative state", elem(31, {1, 2}),
         [] { return std::to_string(plain_col(103, "wlcWlanIfIndex", "wlcWlanIfType")); }},
        {"radio operational state", elem(32, {1, 1, 0}),
         [] { return std::to_string(plain_col(111, "wlcWlanIfStatIndex", "wlcWlanIfStatOperState")); }},
        {"board data", elem(38, board), [this] { return info_str(wtp, "wlcWTPInfoDevice"); }},
        {"WTP descriptor", elem(39, desc),
         [this] {
             int64_t v = -1;
             capwap_row_getint(wtp->mib_info, "wlcWTPInfoNoRadios", &v);
             return std::to_string(v);
         }},
        /* after the descriptor: one radio record is expected */
        {"radio records", vendor(SPEC_RADIO, radio_v1(9000000, "R1")),
         [] { return std::to_string(mib_rowcount(110)); }},
        {"radio records, version 2", vendor(SPEC_RADIO_V2, radio_v2(8000000, "R2")),
         [] { return std::to_string(mib_rowcount(110)); }},
        {"channel", vendor(SPEC_CHANNEL, channel),
         [] { return std::to_string(plain_col(103, "wlcWlanIfIndex", "wlcWlanIfAutoSelectedChannel")); }},
        {"timer values", vendor(SPEC_TIMER, timers),
         [] { return std::to_string(capwap_base_param("capwapBaseAcMaxRetransmit", -1)); }},
        {"row text", row_text_elem("1.3.6.1.4.1.272.4.11.8.1#AcEchoInterval=20;"),
         [] { return std::to_string(capwap_base_param("capwapBaseAcEchoInterval", -1)); }},
        {"configuration finished", vendor(SPEC_CONFIG_FINAL, {1}),
         [this] { return std::to_string(wtp->flags & WTP_CONFIG_FINISHED); }},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        std::string before = c.state();
        captured_log().clear();
        /* A Korvan Init is taken in RUN and its elements decoded. */
        deliver(frame(CAPWAP_MSG_KORVAN_INIT, 0, cat(c.element, probe_elem()), false));
        ASSERT_TRUE(decoded());
        EXPECT_EQ(c.state(), before) << "a clear message changed the device";
        EXPECT_EQ(wtp->state, CAPWAP_STATE_RUN);
        /* The same element protected does change it. */
        deliver(frame(CAPWAP_MSG_KORVAN_CONF_REQ, 3, c.element, true));
        EXPECT_NE(c.state(), before) << "the element changes nothing even when protected";
        sent();
    }
}

/* ---- before the session key ------------------------------------------------- */

TEST_F(Receive, ProtectedMessagesBeforeTheSessionKeyAreDropped)
{
    to_authorize();
    /* A Reset Request that would also write a table, in the null cipher
     * that a Korvan Init never chose. */
    const char *text = nullptr;
    int n = capwap_row_to_text(24 + MIB_SHADOW_OFFSET, 0, cglob->mib_ac, 0, &text);
    ASSERT_GT(n, 0);
    std::string row = std::string(text, static_cast<size_t>(n)) + "LedMode=off;";
    int64_t led = -1;
    capwap_row_getint(cglob->mib_ac, "wlcACLedMode", &led);
    captured_log().clear();
    deliver(frame(CAPWAP_MSG_RESET_REQ, 4, row_text_elem(row), true));
    EXPECT_EQ(wtp->state, CAPWAP_STATE_AUTHORIZE);
    int64_t after = -2;
    capwap_row_getint(cglob->mib_ac, "wlcACLedMode", &after);
    EXPECT_EQ(after, led);
    EXPECT_TRUE(sent().empty());
    EXPECT_TRUE(log_has("Dropping a protected message before the session key"));
    /* Nor does an AC Timestamp reach the clock. */
    deliver(frame(CAPWAP_MSG_CONF_UPD_REQ, 5, elem(6, be32(0x69123456)), true));
    EXPECT_TRUE(clock_settings().empty());
    /* Once the key is exchanged, the same request is taken. */
    deliver(frame(CAPWAP_MSG_KORVAN_INIT, 0, key_element(), false));
    ASSERT_EQ(wtp->state, CAPWAP_STATE_JOIN);
    sent();
    deliver(frame(CAPWAP_MSG_RESET_REQ, 6, row_text_elem(row), true));
    EXPECT_EQ(wtp->state, CAPWAP_STATE_RESET);
    capwap_row_getint(cglob->mib_ac, "wlcACLedMode", &after);
    EXPECT_NE(after, led);
}

/* ---- malformed messages ------------------------------------------------------- */

TEST_F(Receive, ATrailingElementHeaderClaimingMoreThanRemainsDropsTheMessage)
{
    to_configure();
    wtp->state = CAPWAP_STATE_RUN;
    for (bool prot : {true, false}) {
        SCOPED_TRACE(prot ? "protected" : "clear");
        uint32_t type = prot ? CAPWAP_MSG_RESET_REQ : CAPWAP_MSG_KORVAN_INIT;
        for (const std::vector<uint8_t> &tail : {std::vector<uint8_t>{0, 28, 0, 1},
                                                 std::vector<uint8_t>{0, 28}}) {
            captured_log().clear();
            wtp->broken_reported = 0; /* the pacing of the error line starts anew */
            deliver(frame(type, 7, cat(probe_elem(), tail), prot));
            EXPECT_FALSE(decoded()) << "an element of a malformed message was decoded";
            EXPECT_EQ(wtp->state, CAPWAP_STATE_RUN);
            EXPECT_TRUE(sent().empty());
            EXPECT_TRUE(log_has("Dropping a malformed message (type " + std::to_string(type) +
                                "): an element runs past its end"));
        }
        /* A last element of length 0 is no fault. */
        captured_log().clear();
        deliver(frame(CAPWAP_MSG_KORVAN_INIT, 7, cat(probe_elem(), elem(28, {})), false));
        EXPECT_TRUE(decoded());
        EXPECT_TRUE(std::count(captured_log().begin(), captured_log().end(), "Location: ") == 1);
    }
}

TEST_F(Receive, TheMessageElementLengthAtItsEdges)
{
    to_configure();
    wtp->state = CAPWAP_STATE_RUN;
    for (bool prot : {false, true}) {
        uint32_t type = prot ? CAPWAP_MSG_ECHO_REQ : CAPWAP_MSG_KORVAN_INIT;
        const struct {
            int delta; /* announced minus carried */
            bool carried;
            bool taken;
        } cases[] = {{1, true, false}, {0, true, true}, {0, false, true}};
        for (const auto &c : cases) {
            SCOPED_TRACE(std::string(prot ? "protected" : "clear") + " delta " +
                         std::to_string(c.delta) + (c.carried ? "" : " empty"));
            std::vector<uint8_t> elems = c.carried ? probe_elem() : std::vector<uint8_t>{};
            /* The null cipher keeps the length field where the frame put it. */
            wtp->cipher_type = 0;
            auto pkt = frame(type, 8, elems, prot);
            size_t at = (prot ? 8 : 0) + 15 + 5;
            unsigned announced = static_cast<unsigned>(elems.size()) + static_cast<unsigned>(c.delta);
            pkt[at] = static_cast<uint8_t>(announced >> 8);
            pkt[at + 1] = static_cast<uint8_t>(announced);
            captured_log().clear();
            wtp->broken_reported = 0; /* the pacing of the error line starts anew */
            deliver(pkt);
            EXPECT_EQ(log_has("Dropping a message whose elements run past the datagram"), !c.taken);
            EXPECT_EQ(decoded(), c.taken && c.carried);
            if (prot) {
                EXPECT_EQ(sent_types(), c.taken ? std::vector<uint32_t>{CAPWAP_MSG_ECHO_RSP}
                                                : std::vector<uint32_t>{});
            }
        }
    }
}

/* ---- request numbers under load ------------------------------------------------- */

TEST_F(Receive, SixHundredRequestsOverTimeAreAllAnsweredWithoutASpuriousReset)
{
    to_configure();
    wtp->state = CAPWAP_STATE_RUN;
    /* The Configuration Status Request stays unanswered here. */
    capwap_timer_clear(wtp);
    capwap_retranslist_clear(wtp);
    /* Thirty-five requests a second, each answered four seconds late: each
     * is retransmitted once under a new number first, and the numbers come
     * round several times. The controller answers the copy it saw last:
     * the first copy's number is held until the acknowledged request's
     * wait for its answer ends, so at times every number is held. */
    std::map<std::string, uint8_t> last_seq; /* request text -> number last seen */
    std::vector<std::pair<std::string, int>> outstanding; /* text, second sent */
    int second = 0, copies = 0;
    auto collect = [&] {
        for (auto &m : sent()) {
            if (m.type != CAPWAP_MSG_KORVAN_CONF_REQ)
                continue;
            copies++;
            auto e = m.elems();
            ASSERT_GE(e.size(), 14u);
            std::string text(e.begin() + 14, e.end());
            if (!last_seq.count(text))
                outstanding.emplace_back(text, second);
            last_seq[text] = m.seq;
        }
    };
    auto answer_oldest = [&] {
        std::string text = outstanding.front().first;
        outstanding.erase(outstanding.begin());
        deliver(frame(CAPWAP_MSG_KORVAN_CONF_RSP, last_seq[text], {}, true));
    };
    for (int i = 0; i < 600; second++) {
        for (int k = 0; k < 35 && i < 600; k++, i++) {
            std::string text = "1." + std::to_string(i) + "#";
            ASSERT_EQ(capwap_wtp_send(wtp, CAPWAP_MSG_KORVAN_CONF_REQ, text.data(),
                                      static_cast<int>(text.size()), 1), 0);
        }
        collect();
        advance(1000);
        collect();
        while (!outstanding.empty() && outstanding.front().second <= second - 4)
            answer_oldest();
        ASSERT_EQ(wtp->state, CAPWAP_STATE_RUN) << "reset in second " << second;
    }
    /* The rest, each answered once it went out (some still wait for a
     * number); then the waits for the first copies' answers end. */
    for (int round = 0; round < 20 && (!outstanding.empty() || wtp->waitlist.count); round++) {
        while (!outstanding.empty())
            answer_oldest();
        past_guard();
        collect();
    }
    advance(3100);
    advance(3100);
    EXPECT_EQ(wtp->state, CAPWAP_STATE_RUN);
    EXPECT_EQ(wtp->retranslist.count, 0);
    for (capwap_link_t *l = cglob->timerlist.head; l; l = l->next)
        EXPECT_NE(reinterpret_cast<capwap_timer_t *>(l)->type, RETRANS_INTVL);
    EXPECT_FALSE(log_has("already there!"));
    EXPECT_FALSE(log_has("No retrans object found"));
    EXPECT_GT(wtp->retranslist.max, 150);
    EXPECT_EQ(wtp->waitlist.count, 0);
    EXPECT_GT(copies, 2 * 256) << "the numbers did not come round often";
}

TEST_F(Receive, ARequestNumberStillOutstandingIsNeverTakenAgain)
{
    /* 256 outstanding requests hold every number: requests wait, in
     * order, for numbers to free, and each answer sends the oldest. */
    std::set<int> numbers;
    ASSERT_NO_FATAL_FAILURE(hold_every_number(&numbers));
    EXPECT_EQ(numbers.size(), 256u);
    for (const char *text : {"1.1#", "1.2#", "1.3#"})
        EXPECT_EQ(capwap_wtp_send(wtp, CAPWAP_MSG_KORVAN_CONF_REQ, text, 4, 1), 0);
    EXPECT_TRUE(sent().empty());
    EXPECT_EQ(wtp->waitlist.count, 3);
    std::vector<std::string> texts;
    auto *first = reinterpret_cast<capwap_retrans_t *>(wtp->retranslist.head);
    auto *second = reinterpret_cast<capwap_retrans_t *>(first->link.next);
    for (uint8_t seq : {first->seqno, second->seqno}) {
        deliver(frame(CAPWAP_MSG_KORVAN_CONF_RSP, seq, {}, true));
        past_guard();
        for (auto &m : sent()) {
            ASSERT_EQ(m.type, CAPWAP_MSG_KORVAN_CONF_REQ);
            auto e = m.elems();
            ASSERT_GE(e.size(), 14u);
            texts.emplace_back(e.begin() + 14, e.end());
        }
    }
    EXPECT_EQ(texts, (std::vector<std::string>{"1.1#", "1.2#"}));
    EXPECT_EQ(wtp->waitlist.count, 1);
    EXPECT_EQ(wtp->retranslist.count, 256);
    /* A new one queues behind what is held; the session's end drops both. */
    EXPECT_EQ(capwap_wtp_send(wtp, CAPWAP_MSG_KORVAN_CONF_REQ, "1.4#", 4, 1), 0);
    EXPECT_EQ(wtp->waitlist.count, 2);
    capwap_retranslist_clear(wtp);
    EXPECT_EQ(wtp->waitlist.count, 0);
}

TEST_F(Receive, AnAnswerToAnyCopyOfARequestAcknowledgesItOnce)
{
    /* A slow controller answers each copy of a changed row's request after
     * the next copy went out; the answer that comes first acknowledges the
     * request, whichever copy it answers, and the later ones nothing. */
    struct row {
        const char *name;
        int copies;   /* copies out before the first answer */
        int answered; /* the copy that answer is for */
        bool full;    /* the other numbers held, a request waiting */
    };
    const row rows[] = {
        {"the first copy, after the second went out", 2, 0, false},
        {"the first copy, after the third went out", 3, 0, false},
        {"the second copy, after the third went out", 3, 1, false},
        {"the newest copy", 2, 1, false},
        {"the first copy, with every other number held", 2, 0, true},
    };
    to_configure();
    wtp->state = CAPWAP_STATE_RUN;
    int table, rowno;
    void *mrow = interface_row(&table, &rowno);
    ASSERT_TRUE(mrow);
    for (const row &t : rows) {
        SCOPED_TRACE(t.name);
        empty_lists();
        past_guard();
        /* Two rows queued: the second goes out once the first is answered. */
        ASSERT_EQ(dll_confmiblist_insert_last(wtp, table, rowno, -1, 1, mrow), 0);
        ASSERT_EQ(dll_confmiblist_insert_last(wtp, table, rowno, 4, 1, mrow), 0);
        EXPECT_EQ(wtp_confmib_step(wtp), INT32_MAX);
        std::vector<uint8_t> copies;
        for (int i = 0; i < t.copies; i++) {
            if (i)
                advance(3100);
            auto m = sent();
            ASSERT_EQ(m.size(), 1u);
            copies.push_back(m[0].seq);
        }
        std::set<int> others;
        if (t.full) {
            for (int i = t.copies; i < 256; i++)
                ASSERT_EQ(capwap_wtp_send(wtp, CAPWAP_MSG_KORVAN_CONF_REQ, "1.2#", 4, 1), 0);
            for (auto &m : sent())
                others.insert(m.seq);
            ASSERT_EQ(others.size(), static_cast<size_t>(256 - t.copies));
            ASSERT_EQ(capwap_wtp_send(wtp, CAPWAP_MSG_KORVAN_CONF_REQ, "1.3#", 4, 1), 0);
            ASSERT_EQ(wtp->waitlist.count, 1);
        }
        deliver(frame(CAPWAP_MSG_KORVAN_CONF_RSP, copies[static_cast<size_t>(t.answered)], {}, true));
        past_guard();
        /* Every number of the request is free: the waiting one goes out
         * under one of them once its guard is over. */
        std::vector<uint8_t> freed;
        for (auto &m : sent())
            freed.push_back(m.seq);
        if (t.full) {
            ASSERT_EQ(freed.size(), 1u);
            EXPECT_NE(std::find(copies.begin(), copies.end(), freed[0]), copies.end());
            EXPECT_EQ(wtp->waitlist.count, 0);
        } else {
            EXPECT_TRUE(freed.empty());
        }
        int outstanding = static_cast<int>(others.size() + freed.size());
        /* Answered through any copy, the request waits for the answers to
         * its other copies, holding only their numbers. */
        bool waits = t.copies > 1;
        EXPECT_EQ(wtp->retranslist.count, outstanding + waits);
        if (t.full && waits) {
            EXPECT_EQ(freed[0], copies[static_cast<size_t>(t.answered)]);
        }
        if (!t.full) {
            /* The next row goes out; the first is never sent again. */
            EXPECT_EQ(wtp_confmib_step(wtp), INT32_MAX);
            auto next = sent();
            ASSERT_EQ(next.size(), 1u);
            EXPECT_EQ(std::find(copies.begin(), copies.end(), next[0].seq), copies.end());
            EXPECT_EQ(wtp->confmiblist.count, 1);
            outstanding++;
            /* The answers to the other copies acknowledge nothing. */
            for (size_t i = 0; i < copies.size(); i++)
                if (static_cast<int>(i) != t.answered)
                    deliver(frame(CAPWAP_MSG_KORVAN_CONF_RSP, copies[i], {}, true));
            EXPECT_EQ(wtp->retranslist.count, outstanding);
            EXPECT_EQ(reinterpret_cast<capwap_confmib_t *>(wtp->confmiblist.head)->state, 1);
            advance(3100);
            auto again = sent();
            ASSERT_EQ(again.size(), 1u);
            EXPECT_EQ(again[0].elems(), next[0].elems());
        }
        EXPECT_EQ(wtp->state, CAPWAP_STATE_RUN);
    }
    mib_release(mrow, 0);
    capwap_timer_clear(wtp);
    capwap_retranslist_clear(wtp);
    capwap_confmiblist_clear(wtp);
}

TEST_F(Receive, ALateAnswerToAnEarlierCopyAcknowledgesItsOwnRequestAndNoneThatCameSince)
{
    to_configure();
    wtp->state = CAPWAP_STATE_RUN;
    capwap_timer_clear(wtp);
    capwap_retranslist_clear(wtp);
    auto texts = [&](const std::vector<sent_msg> &msgs) {
        std::vector<std::string> out;
        for (auto &m : msgs) {
            auto e = m.elems();
            if (m.type == CAPWAP_MSG_KORVAN_CONF_REQ && e.size() >= 14)
                out.emplace_back(e.begin() + 14, e.end());
        }
        return out;
    };
    auto send = [&](const char *text) {
        EXPECT_EQ(capwap_wtp_send(wtp, CAPWAP_MSG_KORVAN_CONF_REQ, text, 4, 1), 0);
        auto m = sent();
        EXPECT_EQ(m.size(), 1u);
        return m.empty() ? -1 : m[0].seq;
    };
    /* A busy controller: the first copy of a request waits in its queue
     * while the second goes out under a new number. */
    int first = send("1.1#");
    advance(3100);
    auto again = sent();
    ASSERT_EQ(texts(again), std::vector<std::string>{"1.1#"});
    ASSERT_NE(again[0].seq, first);
    /* Requests answered at once take every other number ... */
    for (int i = 0; i < 254; i++) {
        int seq = send("1.2#");
        ASSERT_NE(seq, first) << "request " << i;
        deliver(frame(CAPWAP_MSG_KORVAN_CONF_RSP, static_cast<uint8_t>(seq), {}, true));
    }
    past_guard();
    /* ... and one the controller never sees comes after them. */
    int unseen = send("1.3#");
    EXPECT_NE(unseen, first);
    EXPECT_NE(unseen, again[0].seq);
    /* The answer to the first copy, late: it answers the request it was
     * for, not the one the controller never saw. */
    deliver(frame(CAPWAP_MSG_KORVAN_CONF_RSP, static_cast<uint8_t>(first), {}, true));
    /* "1.1#" waits only for the answer to its second copy. */
    EXPECT_EQ(wtp->retranslist.count, 2);
    advance(3100);
    EXPECT_EQ(texts(sent()), std::vector<std::string>{"1.3#"});
    EXPECT_EQ(wtp->state, CAPWAP_STATE_RUN);

    /* Once every copy is answered every number is free again. */
    for (int s = 0; s < CAPWAP_SEQNO_COUNT; s++)
        deliver(frame(CAPWAP_MSG_KORVAN_CONF_RSP, static_cast<uint8_t>(s), {}, true));
    ASSERT_EQ(wtp->retranslist.count, 0);
    past_guard();
    std::set<int> numbers;
    for (int i = 0; i < 256; i++)
        numbers.insert(send("1.4#"));
    EXPECT_EQ(numbers.size(), 256u);
    EXPECT_EQ(wtp->waitlist.count, 0);
    capwap_retranslist_clear(wtp);
}

TEST_F(Receive, TheLaterCopiesOfARequestAnsweredLateKeepTheirNumbersUntilAnswered)
{
    to_configure();
    wtp->state = CAPWAP_STATE_RUN;
    capwap_timer_clear(wtp);
    capwap_retranslist_clear(wtp);
    sent();
    auto send = [&](const char *text) {
        EXPECT_EQ(capwap_wtp_send(wtp, CAPWAP_MSG_KORVAN_CONF_REQ, text, 4, 1), 0);
        auto m = sent();
        EXPECT_EQ(m.size(), 1u);
        return m.empty() ? -1 : m[0].seq;
    };
    auto answer = [&](int seq) { deliver(frame(CAPWAP_MSG_KORVAN_CONF_RSP, static_cast<uint8_t>(seq), {}, true)); };
    /* The controller answers each copy a little after the next went out. */
    auto answered_late = [&](const char *text) {
        int first = send(text);
        advance(3100);
        auto again = sent();
        EXPECT_EQ(again.size(), 1u);
        answer(first);
        return again.empty() ? -1 : again[0].seq;
    };
    auto numbered_next = [&](int seq) { wtp->snd_seqno = static_cast<uint8_t>(seq - 1); };

    /* The numbers come round to the second copy's before its answer does:
     * a new request takes another, and that answer acknowledges nothing. */
    int second = answered_late("1.1#");
    numbered_next(second);
    int next = send("1.2#");
    EXPECT_NE(next, second);
    answer(second);
    EXPECT_EQ(wtp->retranslist.count, 1);
    advance(3100);
    auto copies = sent();
    ASSERT_EQ(copies.size(), 1u);
    auto elems = copies[0].elems();
    ASSERT_GE(elems.size(), 14u);
    EXPECT_EQ(std::string(elems.begin() + 14, elems.end()), "1.2#");
    answer(copies[0].seq);
    answer(next);
    EXPECT_EQ(wtp->retranslist.count, 0);

    /* An answer that never comes is waited for two intervals: then the
     * number is free, and nothing was sent again meanwhile. */
    second = answered_late("1.3#");
    advance(3100);
    EXPECT_EQ(wtp->retranslist.count, 1);
    advance(3100);
    EXPECT_EQ(wtp->retranslist.count, 0);
    EXPECT_TRUE(sent().empty());
    past_guard();
    std::set<int> numbers;
    for (int i = 0; i < 256; i++)
        numbers.insert(send("1.4#"));
    EXPECT_EQ(numbers.size(), 256u);
    EXPECT_EQ(wtp->state, CAPWAP_STATE_RUN);
    EXPECT_FALSE(log_has("Max retransmitions"));
    capwap_timer_clear(wtp);
    capwap_retranslist_clear(wtp);
}

TEST_F(Receive, WithEveryNumberHeldNoSecondCopyGoesOutUnderTheSameNumber)
{
    std::set<int> numbers;
    ASSERT_NO_FATAL_FAILURE(hold_every_number(&numbers));
    ASSERT_EQ(numbers.size(), 256u);
    /* Both answers of two copies under one number would come back; the
     * second would acknowledge the request that took the number after the
     * first. Nothing goes out until a number frees. */
    advance(3100);
    EXPECT_TRUE(sent().empty());
    EXPECT_EQ(wtp->retranslist.count, 256);
    auto *oldest = reinterpret_cast<capwap_retrans_t *>(wtp->retranslist.head);
    uint8_t answered = oldest->seqno;
    deliver(frame(CAPWAP_MSG_KORVAN_CONF_RSP, answered, {}, true));
    advance(3100);
    auto copies = sent();
    ASSERT_EQ(copies.size(), 1u);
    EXPECT_EQ(copies[0].seq, answered);
    /* A controller that answers nothing more still ends the session on
     * time: the sixth expiry of the requests sent first. */
    for (int i = 0; i < 3; i++) {
        advance(3100);
        ASSERT_EQ(wtp->state, CAPWAP_STATE_RUN) << "expiry " << i + 3;
        EXPECT_TRUE(sent().empty());
    }
    advance(3100);
    EXPECT_EQ(wtp->state, CAPWAP_STATE_RESET);
    EXPECT_TRUE(log_has("Max retransmitions"));
}

/* ---- datagrams of the wrong size, through the socket --------------------------- */

TEST_F(Receive, EmptyAndOverLongDatagramsLogAnErrorOnlyFromTheControllerAndOnlyOnceASecond)
{
    to_configure();
    int on = 1;
    ASSERT_EQ(setsockopt(wtp_fd, IPPROTO_IP, IP_PKTINFO, &on, sizeof(on)), 0);
    cglob->recv_cb = capwap_wtp_receive;
    sockaddr_in to{};
    socklen_t tolen = sizeof(to);
    getsockname(wtp_fd, reinterpret_cast<sockaddr *>(&to), &tolen);
    int stranger = udp_socket(nullptr);
    std::vector<uint8_t> big(CAPWAP_MSG_BUFSIZE + 200, 0);
    auto flood = [&](int from, int count) {
        for (int i = 0; i < count; i++) {
            size_t len = i % 2 ? big.size() : 0;
            ASSERT_EQ(sendto(from, big.data(), len, 0, reinterpret_cast<sockaddr *>(&to), sizeof(to)),
                      static_cast<ssize_t>(len));
            capwap_os_udp_recv(wtp_fd, cglob, 1);
        }
    };
    auto errors = [] {
        std::vector<std::string> out;
        for (auto &l : captured_log())
            if (l.find("Dropped") != std::string::npos || l.find("Failed") != std::string::npos)
                out.push_back(l);
        return out;
    };
    captured_log().clear();
    flood(stranger, 200);
    EXPECT_TRUE(errors().empty()) << errors()[0];
    EXPECT_TRUE(log_has("Ignoring a message of 0 bytes from"));
    EXPECT_TRUE(log_has("Ignoring a message of 1224 bytes from"));

    /* From the controller's address: one line a second, with the count. */
    captured_log().clear();
    flood(ac_fd, 100);
    advance(999);
    flood(ac_fd, 10);
    EXPECT_EQ(errors(), (std::vector<std::string>{
                            "Dropped 1 empty or over-long messages from the controller (the last 0 bytes)"}));
    advance(1);
    flood(ac_fd, 1);
    ASSERT_EQ(errors().size(), 2u);
    EXPECT_EQ(errors()[1], "Dropped 110 empty or over-long messages from the controller (the last 0 bytes)");
    cglob->recv_cb = nullptr;
    close(stranger);
}

/* Broken datagrams with the controller's address (anyone can send them):
 * each kind of drop logs an error at most once a second, with the count of
 * what was dropped meanwhile; the daemon stays in RUN. */
TEST_F(Receive, BrokenDatagramsFromTheControllerLogOnlyOnceASecond)
{
    to_configure();
    wtp->state = CAPWAP_STATE_RUN;
    capwap_timer_clear(wtp);
    sent();
    ASSERT_NE(wtp->cipher_type, 0);
    std::vector<uint8_t> undecipherable = frame(CAPWAP_MSG_ECHO_REQ, 3, probe_elem(), true);
    undecipherable.back() ^= 0x5a; /* the padding no longer checks */
    std::vector<uint8_t> wrong_version = frame(CAPWAP_MSG_ECHO_REQ, 3, probe_elem(), false);
    wrong_version[0] = 0x10;
    std::vector<uint8_t> not_secured = frame(CAPWAP_MSG_ECHO_REQ, 3, probe_elem(), false);
    std::vector<uint8_t> malformed = frame(CAPWAP_MSG_KORVAN_INIT, 3, cat(probe_elem(), {0, 28}), false);
    const struct {
        const char *what;
        const std::vector<uint8_t> &pkt;
        std::string line;
    } kinds[] = {
        {"undecipherable", undecipherable, "Decryption failed!"},
        {"wrong version", wrong_version, "packet with wrong version rcvd => discard"},
        {"not secured", not_secured, "packet is not secured and no discovery or korvan_init msg!"},
        {"malformed", malformed, "Dropping a malformed message (type 275): an element runs past its end"},
    };
    auto errors = [] {
        std::vector<std::string> out;
        for (auto &l : captured_log())
            if (l.find("broken messages dropped") != std::string::npos)
                out.push_back(l);
        return out;
    };
    for (const auto &k : kinds) {
        SCOPED_TRACE(k.what);
        advance(1000);
        captured_log().clear();
        for (int i = 0; i < 500; i++)
            deliver(k.pkt);
        advance(999);
        deliver(k.pkt);
        EXPECT_EQ(errors(), std::vector<std::string>{k.line + " (1 broken messages dropped)"});
        advance(1);
        deliver(k.pkt);
        ASSERT_EQ(errors().size(), 2u);
        EXPECT_EQ(errors()[1], k.line + " (501 broken messages dropped)");
        EXPECT_FALSE(decoded());
        EXPECT_EQ(wtp->state, CAPWAP_STATE_RUN);
        EXPECT_TRUE(sent().empty());
    }
}

/* ---- outside text in log lines ---------------------------------------------------- */

TEST_F(Receive, ARadioNameFromTheControllerIsLoggedEscaped)
{
    to_configure();
    wtp->state = CAPWAP_STATE_RUN;
    deliver(frame(CAPWAP_MSG_KORVAN_CONF_REQ, 3,
                  vendor(SPEC_RADIO_V2, radio_v2(8000000, "R\n<13>fake: x\x1b[2J")), true));
    EXPECT_TRUE(log_has("inserted new WlanHW Entry: R\\x0a<13>fake: x\\x1b[2J (0)"));
    for (auto &l : captured_log())
        EXPECT_EQ(l.find('\n'), std::string::npos) << l;
}

/* The traffic counters keep their columns from the first datagram on: once
 * the WTP's table is rebuilt (its rows deleted and a new one made, as a new
 * WTP makes it), they count on the new row and leave the old one alone. */
TEST_F(Receive, TrafficCountersFollowTheWtpRowAcrossATableRebuild)
{
    to_configure();
    wtp->state = CAPWAP_STATE_RUN;
    const std::vector<uint8_t> echo = frame(CAPWAP_MSG_ECHO_REQ, 5, {}, true);
    deliver(echo);
    ASSERT_EQ(sent().size(), 1u);

    void *old = wtp->mib_info;
    ASSERT_EQ(mib_lock(old), 0);
    const int table = 109 + MIB_SHADOW_OFFSET;
    ASSERT_EQ(capwap_mib_delete_rows(table), 0);
    mib_release(wtp->mib_info, 0);
    int rowno;
    ASSERT_EQ(mib_insert(table, &rowno, &wtp->mib_info, 0), 0);
    mib_setdefaults(table, wtp->mib_info);
    ASSERT_NE(wtp->mib_info, old);
    const char *const columns[] = {"wlcWTPInfoRxPackets", "wlcWTPInfoRxBytes", "wlcWTPInfoTxPackets",
                                   "wlcWTPInfoTxBytes", "wlcWTPInfoLastSeen"};
    std::map<std::string, int64_t> before;
    for (const char *c : columns)
        ASSERT_EQ(capwap_row_getint(old, c, &before[c]), 0) << c;

    kiln_lbolt_set(T0 + 7000);
    deliver(echo);
    auto answer = sent();
    ASSERT_EQ(answer.size(), 1u);
    const std::map<std::string, int64_t> expected = {
        {"wlcWTPInfoRxPackets", 1},
        {"wlcWTPInfoRxBytes", static_cast<int64_t>(echo.size())},
        {"wlcWTPInfoTxPackets", 1},
        {"wlcWTPInfoTxBytes", static_cast<int64_t>(answer[0].wire.size())},
        {"wlcWTPInfoLastSeen", capwap_uptime_in_millis() / 1000},
    };
    for (const char *c : columns) {
        SCOPED_TRACE(c);
        int64_t now = -1, kept = -1;
        EXPECT_EQ(capwap_row_getint(wtp->mib_info, c, &now), 0);
        EXPECT_EQ(now, expected.at(c));
        EXPECT_EQ(capwap_row_getint(old, c, &kept), 0);
        EXPECT_EQ(kept, before[c]) << "the old row still counts";
    }
    mib_release(old, 0);
}

} // namespace
