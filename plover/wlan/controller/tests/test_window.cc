/* The request window's rules, each driven as a controller would: which
 * answer acknowledges which request, which number a request goes out with
 * while every number is in use, and when a freed number is handed out
 * again. */
#include "capwap_fixture.h"

#include <linux/capability.h>
#include <sys/syscall.h>
#include <sys/wait.h>

#include <fstream>
#include <set>
#include <string>

namespace {

class Window : public LifeCycle {
protected:
    void SetUp() override
    {
        LifeCycle::SetUp();
        to_configure();
        wtp->state = CAPWAP_STATE_RUN;
        /* The Configuration Status Request stays unanswered here. */
        capwap_timer_clear(wtp);
        capwap_retranslist_clear(wtp);
        past_guard();
    }

    void TearDown() override
    {
        capwap_timer_clear(wtp);
        capwap_retranslist_clear(wtp);
        capwap_confmiblist_clear(wtp);
        LifeCycle::TearDown();
    }

    /* Sends a row text with retransmission; the number it went out with,
     * or -1 when it was held. */
    int send(const std::string &text)
    {
        EXPECT_EQ(capwap_wtp_send(wtp, CAPWAP_MSG_KORVAN_CONF_REQ, text.data(), static_cast<int>(text.size()), 1),
                  0);
        auto m = sent();
        EXPECT_LE(m.size(), 1u);
        return m.empty() ? -1 : m[0].seq;
    }

    /* A request and its retransmissions, one an interval (ms, a little
     * more than the retransmission interval): the numbers of its copies,
     * in order. */
    std::vector<int> send_copies(const std::string &text, int n, uint32_t every = 3100)
    {
        return copies_after(send(text), n, every);
    }

    /* The numbers of a request's copies, from its first one's (sent just
     * now) on: its retransmissions, one an interval. */
    std::vector<int> copies_after(int first, int n, uint32_t every = 3100)
    {
        std::vector<int> copies{first};
        while (static_cast<int>(copies.size()) < n) {
            advance(every);
            auto m = sent();
            if (m.size() != 1u)
                break;
            copies.push_back(m[0].seq);
        }
        return copies;
    }

    void answer(int seq, uint32_t type = CAPWAP_MSG_KORVAN_CONF_RSP)
    {
        deliver(frame(type, static_cast<uint8_t>(seq), {}, true));
    }

    /* The controller sets the retransmission interval (s), MaxRetransmit
     * staying 5, as it does in a Korvan Config Request. */
    void retransmit_every(uint32_t seconds)
    {
        std::vector<uint8_t> timers;
        for (uint32_t v : {0u, 0u, seconds, 5u})
            timers = cat(timers, be32(v));
        deliver(frame(CAPWAP_MSG_KORVAN_CONF_REQ, 9, vendor(SPEC_TIMER, timers), true));
        ASSERT_EQ(capwap_base_param("capwapBaseAcRetransmitInterval", 0), seconds);
        ASSERT_EQ(capwap_base_param("capwapBaseAcMaxRetransmit", 0), 5);
        sent();
    }

    /* What went out since the last look: row texts and numbers. */
    std::vector<std::pair<std::string, int>> went_out()
    {
        std::vector<std::pair<std::string, int>> out;
        for (auto &m : sent()) {
            auto e = m.elems();
            out.emplace_back(e.size() < 14 ? std::string() : std::string(e.begin() + 14, e.end()), m.seq);
        }
        return out;
    }

    /* 256 requests hold every number: the number of each, in order. */
    std::vector<int> hold_every_number()
    {
        std::vector<int> numbers;
        for (int i = 0; i < 256; i++)
            numbers.push_back(send("1." + std::to_string(i) + "#"));
        return numbers;
    }

    /* Requests hold every number but those a request's copies took. */
    void hold_the_others(size_t copies)
    {
        for (size_t i = copies; i < 256; i++)
            ASSERT_NE(send("1." + std::to_string(i) + "#"), -1);
    }

    static bool holds(const capwap_link_t *l, int n)
    {
        return (reinterpret_cast<const capwap_retrans_t *>(l)->held[n >> 3] >> (n & 7)) & 1;
    }

    /* Only the request that holds number n goes out again: the other
     * requests' timers are stopped, so that no retransmission of theirs
     * takes a number that frees. */
    void only_retransmitting(int n)
    {
        for (capwap_link_t *l = wtp->retranslist.head; l; l = l->next)
            if (!holds(l, n))
                capwap_timer_stop(wtp, RETRANS_INTVL, reinterpret_cast<capwap_retrans_t *>(l)->seqno);
    }

    /* Whether a request holds number n. */
    bool held(int n)
    {
        for (capwap_link_t *l = wtp->retranslist.head; l; l = l->next)
            if (holds(l, n))
                return true;
        return false;
    }

    /* Time passes up to clock reading at (ms). */
    void advance_to(uint32_t at)
    {
        advance(at - static_cast<uint32_t>(getlbolt()));
    }

    /* The longest the controller took to answer a copy: ms, ago ms before
     * now. */
    void answered_lately(uint32_t ms, uint32_t ago = 0)
    {
        wtp->answer_late_ms[0] = ms;
        wtp->answer_late_ms[1] = 0;
        wtp->answer_late_since = static_cast<uint32_t>(getlbolt()) - ago;
    }
};

/* The row text a Korvan Config Request carries. */
std::string text_of(const sent_msg &m)
{
    auto e = m.elems();
    return e.size() < 14 ? std::string() : std::string(e.begin() + 14, e.end());
}

/* A request that went out: its row text and number. */
using copy = std::pair<std::string, int>;

TEST_F(Window, OnlyTheResponseToARequestsOwnTypeAcknowledgesIt)
{
    struct row {
        const char *name;
        uint32_t type;
        bool acknowledges;
    };
    const row rows[] = {
        {"its own response", CAPWAP_MSG_KORVAN_CONF_RSP, true},
        {"an Echo Response", CAPWAP_MSG_ECHO_RSP, false},
        {"a Change State Event Response", CAPWAP_MSG_CHG_STATE_RSP, false},
        {"a WTP Event Response", CAPWAP_MSG_WTP_EVT_RSP, false},
        {"a Korvan Statistic Update Response", CAPWAP_MSG_KORVAN_STAT_UPD_RSP, false},
    };
    int table, rowno;
    void *mrow = interface_row(&table, &rowno);
    ASSERT_TRUE(mrow);
    for (const row &t : rows) {
        SCOPED_TRACE(t.name);
        empty_lists();
        ASSERT_EQ(dll_confmiblist_insert_last(wtp, table, rowno, -1, 1, mrow), 0);
        EXPECT_EQ(wtp_confmib_step(wtp), INT32_MAX);
        auto first = sent();
        ASSERT_EQ(first.size(), 1u);
        captured_log().clear();
        answer(first[0].seq, t.type);
        auto *head = reinterpret_cast<capwap_confmib_t *>(wtp->confmiblist.head);
        EXPECT_EQ(head->state, t.acknowledges ? 2 : 1);
        EXPECT_EQ(wtp->retranslist.count, t.acknowledges ? 0 : 1);
        EXPECT_EQ(log_has("answers no request of ours"), !t.acknowledges);
        /* Still held: it goes out again at its time. */
        advance(3100);
        auto again = sent();
        ASSERT_EQ(again.size(), t.acknowledges ? 0u : 1u);
        if (!t.acknowledges) {
            EXPECT_EQ(again[0].type, static_cast<uint32_t>(CAPWAP_MSG_KORVAN_CONF_REQ));
            EXPECT_EQ(again[0].elems(), first[0].elems());
        }
        EXPECT_EQ(wtp->state, CAPWAP_STATE_RUN);
    }
    mib_release(mrow, 0);
}

TEST_F(Window, ARetransmissionDueGoesOutUnderTheNextFreedNumberBeforeTheWaitingRequests)
{
    /* The first request's retransmission comes due while every number is
     * held and two requests wait for one. */
    int first = send("1.first#");
    advance(1500);
    std::vector<int> others;
    for (int i = 0; i < 255; i++)
        others.push_back(send("1." + std::to_string(i) + "#"));
    ASSERT_EQ(std::set<int>(others.begin(), others.end()).size(), 255u);
    EXPECT_EQ(send("2.1#"), -1);
    EXPECT_EQ(send("2.2#"), -1);
    advance(1600);
    EXPECT_TRUE(sent().empty());
    EXPECT_TRUE(log_has("Retransmission of request " + std::to_string(first) + " waits"));
    /* The first number that frees carries its copy, once its guard is
     * over; the next the oldest waiting request. */
    answer(others[0]);
    answer(others[1]);
    EXPECT_TRUE(sent().empty());
    past_guard();
    EXPECT_EQ(went_out(), (std::vector<copy>{{"1.first#", others[0]}, {"2.1#", others[1]}}));
    EXPECT_EQ(wtp->waitlist.count, 1);
    /* Its copy went out: the next freed number goes to the waiting
     * request, not to another copy. */
    answer(others[2]);
    past_guard();
    EXPECT_EQ(went_out(), (std::vector<copy>{{"2.2#", others[2]}}));
    EXPECT_EQ(wtp->state, CAPWAP_STATE_RUN);
}

TEST_F(Window, AnExpiryWithoutANumberCountsOnlyWhenNoAnswersCame)
{
    /* Every number held; at each expiry the first request finds none, and
     * the controller answers two others before the next (the first number
     * freed carries the first request's copy): the copies it sends count,
     * its expiries without a number do not. */
    hold_every_number();
    int copies = 1;
    for (int cycle = 0; cycle < 4; cycle++) {
        SCOPED_TRACE("cycle " + std::to_string(cycle));
        advance(3100);
        ASSERT_EQ(wtp->state, CAPWAP_STATE_RUN);
        for (auto &m : sent())
            copies += text_of(m) == "1.0#";
        ASSERT_EQ(copies, cycle + 1) << "a number was free at its expiry";
        /* The newest requests, answered through their only copy. */
        for (int k = 0; k < 2; k++)
            answer(reinterpret_cast<capwap_retrans_t *>(wtp->retranslist.tail)->seqno);
        past_guard();
        for (auto &m : sent())
            copies += text_of(m) == "1.0#";
        ASSERT_EQ(copies, cycle + 2);
    }
    /* The controller falls silent: the request ends the session on time. */
    advance(3100);
    EXPECT_EQ(wtp->state, CAPWAP_STATE_RESET);
    EXPECT_TRUE(log_has("Max retransmitions"));
}

TEST_F(Window, AFreedNumberWaitsOutItsGuardSoThatADuplicateAnswerAcknowledgesNothing)
{
    struct row {
        const char *name;
        uint32_t seen;         /* the answer time seen before, ms (0: none) */
        uint32_t answer_after; /* ms the controller takes to answer */
        uint32_t guard;        /* ms a freed number is kept back */
    };
    const row rows[] = {
        {"a prompt controller: the shortest guard", 0, 0, 100},
        {"twice the answer time", 0, 120, 240},
        {"a slow controller: the longest guard", 0, 1000, 250},
        {"the time seen weighs seven eighths, the new one an eighth", 80, 160, 180},
    };
    for (const row &t : rows) {
        SCOPED_TRACE(t.name);
        capwap_timer_clear(wtp);
        capwap_retranslist_clear(wtp);
        wtp->answer_ms = t.seen;
        past_guard();
        sent();
        std::vector<int> numbers = hold_every_number();
        EXPECT_EQ(send("2.1#"), -1);
        advance(t.answer_after);
        /* The answer to s, and its duplicate: the waiting request does
         * not go out under s meanwhile, and the duplicate acknowledges
         * nothing. */
        answer(numbers[0]);
        answer(numbers[0]);
        EXPECT_EQ(wtp->retranslist.count, 255);
        advance(t.guard - 1);
        EXPECT_TRUE(sent().empty());
        EXPECT_EQ(wtp->waitlist.count, 1);
        advance(1);
        auto out = sent();
        ASSERT_EQ(out.size(), 1u);
        EXPECT_EQ(text_of(out[0]), "2.1#");
        EXPECT_EQ(out[0].seq, numbers[0]);
        EXPECT_EQ(wtp->retranslist.count, 256);
        EXPECT_EQ(wtp->state, CAPWAP_STATE_RUN);
    }
}

TEST_F(Window, NumbersGoOutFreedLongestAgoFirst)
{
    std::vector<int> numbers = hold_every_number();
    EXPECT_EQ(send("2.1#"), -1);
    EXPECT_EQ(send("2.2#"), -1);
    answer(numbers[7]);
    advance(10);
    answer(numbers[3]);
    past_guard();
    EXPECT_EQ(went_out(), (std::vector<copy>{{"2.1#", numbers[7]}, {"2.2#", numbers[3]}}));
}

TEST_F(Window, AnsweredThroughAnEarlierCopyARequestKeepsItsLaterCopiesNumbersUntilTheirAnswers)
{
    /* Three copies out, every other number held, three requests waiting:
     * each answer frees only its own copy's number. */
    std::vector<int> copies = send_copies("1.r#", 3);
    ASSERT_EQ(copies.size(), 3u);
    for (int i = 0; i < 253; i++)
        ASSERT_NE(send("1." + std::to_string(i) + "#"), -1);
    for (const char *text : {"2.1#", "2.2#", "2.3#"})
        EXPECT_EQ(send(text), -1);
    for (size_t i = 0; i < copies.size(); i++) {
        SCOPED_TRACE("answer to copy " + std::to_string(i));
        answer(copies[i]);
        past_guard();
        auto out = sent();
        ASSERT_EQ(out.size(), 1u);
        EXPECT_EQ(out[0].seq, copies[i]);
        EXPECT_EQ(wtp->waitlist.count, 2 - i);
        EXPECT_EQ(wtp->retranslist.count, i == 0 ? 255 : 256);
    }
}

TEST_F(Window, AnAcknowledgedRequestsOtherCopyKeepsItsNumberTwiceAsLongAsAnswersTookLately)
{
    /* Copies under s and t, every other number held, two requests waiting;
     * one copy's answer acknowledges the request 100 ms after t went out.
     * The other copy's number stays held, counted from its sending, twice
     * the longest answer of the last period or the one before (a period:
     * the bound, (MaxRetransmit + 1) retransmission intervals), at most
     * the bound. */
    struct row {
        const char *name;
        uint32_t interval;    /* the retransmission interval, s (the bound: six of them) */
        uint32_t lately, ago; /* the longest answer seen before, and how long before the acknowledgement */
        size_t answered;      /* the copy whose answer acknowledges */
        uint32_t freed;       /* ms after the acknowledgement the other copy's number frees */
        bool its_answer;      /* it frees because its answer comes then */
    };
    const row rows[] = {
        {"a prompt controller, the first copy lost: it frees as the retransmission is answered", 3, 0, 0, 1, 0,
         false},
        {"answered through the first copy after 3.2 s: the second copy is held 6.4 s", 3, 0, 0, 0, 6300, false},
        {"a controller lately slow: the second copy's answer three intervals later finds its number held", 3,
         8000, 1000, 0, 9000, true},
        {"twice the longest answer past the bound: held for the bound", 3, 12000, 1000, 0, 18000 - 100, false},
        {"a slow answer two periods before is forgotten", 3, 12000, 2 * 18000, 0, 6300, false},
        {"a configured interval of 4 s: held for the bound of six of them", 4, 13000, 1000, 0, 24000 - 100,
         false},
    };
    for (const row &t : rows) {
        SCOPED_TRACE(t.name);
        retransmit_every(t.interval);
        capwap_timer_clear(wtp);
        capwap_retranslist_clear(wtp);
        past_guard();
        sent();
        std::vector<int> copies = send_copies("1.r#", 2, t.interval * 1000 + 100);
        ASSERT_EQ(copies.size(), 2u);
        int other = copies[1 - t.answered];
        hold_the_others(2);
        only_retransmitting(other);
        EXPECT_EQ(send("2.1#"), -1);
        EXPECT_EQ(send("2.2#"), -1);
        advance(100);
        answered_lately(t.lately, t.ago);
        answer(copies[t.answered]);
        uint32_t ack = static_cast<uint32_t>(getlbolt());
        EXPECT_EQ(held(other), t.freed > 0);
        advance(100);
        std::vector<copy> first{{"2.1#", copies[t.answered]}};
        if (!t.freed)
            first.push_back({"2.2#", other});
        EXPECT_EQ(went_out(), first);
        if (!t.freed)
            continue;
        only_retransmitting(other);
        advance_to(ack + t.freed - 1);
        EXPECT_TRUE(held(other));
        EXPECT_TRUE(sent().empty());
        advance(1);
        if (t.its_answer) {
            answer(other);
            EXPECT_EQ(wtp->retranslist.count, 255) << "the answer acknowledged another request";
        }
        EXPECT_FALSE(held(other));
        past_guard();
        EXPECT_EQ(went_out(), (std::vector<copy>{{"2.2#", other}}));
        EXPECT_EQ(wtp->state, CAPWAP_STATE_RUN);
    }
}

TEST_F(Window, AnsweredThroughItsNewestCopyARequestKeepsItsEarlierCopysNumberUntilItsAnswer)
{
    /* Copies under s and t, every other number held, two requests waiting,
     * a controller that lately took 4 s to answer. The answer to t frees t
     * alone; the late answer to s acknowledges nothing and frees s. */
    answered_lately(4000);
    std::vector<int> copies = send_copies("1.r#", 2);
    ASSERT_EQ(copies.size(), 2u);
    int s = copies[0], t = copies[1];
    hold_the_others(2);
    EXPECT_EQ(send("2.1#"), -1);
    EXPECT_EQ(send("2.2#"), -1);
    answer(t);
    past_guard();
    EXPECT_EQ(went_out(), (std::vector<copy>{{"2.1#", t}}));
    EXPECT_EQ(wtp->retranslist.count, 256);
    answer(s);
    EXPECT_EQ(wtp->retranslist.count, 255) << "the answer to s acknowledged another request";
    advance(99);
    EXPECT_TRUE(sent().empty());
    advance(1);
    EXPECT_EQ(went_out(), (std::vector<copy>{{"2.2#", s}}));
    EXPECT_EQ(wtp->state, CAPWAP_STATE_RUN);
}

TEST_F(Window, ASlowerAnswerToAnotherCopyLengthensTheHoldsOfTheRest)
{
    /* Copies at 0, 3.1 and 6.2 s; the first is answered at 6.3 s (holds of
     * 12.6 s), the second 9 s after it went out: the third, held 18 s from
     * its sending now, frees at 24.2 s, not at 18.8 s. */
    uint32_t start = static_cast<uint32_t>(getlbolt());
    std::vector<int> copies = send_copies("1.r#", 3);
    ASSERT_EQ(copies.size(), 3u);
    advance(100);
    answer(copies[0]);
    advance_to(start + 3100 + 9000);
    answer(copies[1]);
    advance_to(start + 24200 - 1);
    EXPECT_TRUE(held(copies[2]));
    advance(1);
    EXPECT_FALSE(held(copies[2]));
    EXPECT_EQ(wtp->retranslist.count, 0);
    EXPECT_TRUE(sent().empty());
    EXPECT_EQ(wtp->state, CAPWAP_STATE_RUN);
}

TEST_F(Window, ALateAnswerToACopyWhoseHoldEndedLengthensTheHolds)
{
    /* A prompt controller: request a's first copy seems lost, and its
     * number frees as the retransmission is answered. Its answer comes all
     * the same, 5 s after it went out, maybe 100 ms after the number went
     * out again for another request: it is timed from a's copy all the
     * same, and request b's first copy then keeps its number when b's
     * retransmission is answered. Not so for an answer of another type,
     * nor for one that comes past the bound (18 s): those are timed from
     * the number's last sending. Every number but a's two copies' is held
     * meanwhile (their timers stopped), so that the others go out again
     * first. */
    enum reuse { not_reused, asks_no_answer, answered_at_once };
    struct row {
        const char *name;
        bool echo;    /* a and b are Echo Requests, else row texts */
        reuse again;  /* what a's first copy's number went out for since */
        uint32_t at;  /* ms after a's first copy its answer comes */
        uint32_t rsp; /* the answer's type (0: a's response type) */
        bool held;    /* b's first copy keeps its number */
    };
    const row rows[] = {
        {"the number not handed out again", false, not_reused, 5000, 0, true},
        {"an Echo Response to an Echo Request's first copy", true, not_reused, 5000, 0, true},
        {"the number out again for a request that asks no answer", false, asks_no_answer, 5000, 0, true},
        {"the number out again for a request answered at once", false, answered_at_once, 5000, 0, true},
        {"at the bound", false, asks_no_answer, 18000, 0, true},
        {"past the bound", false, asks_no_answer, 18001, 0, false},
        {"an answer of another type", false, asks_no_answer, 5000, CAPWAP_MSG_ECHO_RSP, false},
    };
    for (const row &t : rows) {
        SCOPED_TRACE(t.name);
        empty_lists();
        past_guard();
        answered_lately(0);
        uint32_t rsp = t.echo ? CAPWAP_MSG_ECHO_RSP : CAPWAP_MSG_KORVAN_CONF_RSP;
        auto copies = [&](const std::string &text) {
            if (!t.echo)
                return send_copies(text, 2);
            EXPECT_EQ(capwap_wtp_send(wtp, CAPWAP_MSG_ECHO_REQ, nullptr, 0, 1), 0);
            auto first = sent();
            EXPECT_EQ(first.size(), 1u);
            return copies_after(first.empty() ? -1 : first[0].seq, 2);
        };
        uint32_t start = static_cast<uint32_t>(getlbolt());
        std::vector<int> a = copies("1.a#");
        ASSERT_EQ(a.size(), 2u);
        hold_the_others(2);
        only_retransmitting(a[1]);
        answer(a[1], rsp);
        EXPECT_FALSE(held(a[0]));
        advance_to(start + t.at - 100);
        for (int i = 0; t.again != not_reused && i < 2; i++) {
            std::string text = "3." + std::to_string(i) + "#";
            ASSERT_EQ(capwap_wtp_send(wtp, CAPWAP_MSG_KORVAN_CONF_REQ, text.data(),
                                      static_cast<int>(text.size()), t.again == answered_at_once),
                      0);
            auto out = went_out();
            ASSERT_EQ(out.size(), 1u);
            if (t.again == answered_at_once)
                answer(out[0].second);
            if (out[0].second == a[0])
                break;
            ASSERT_EQ(i, 0) << "a's first copy's number did not go out again";
        }
        advance(100);
        answer(a[0], t.rsp ? t.rsp : rsp);
        EXPECT_EQ(wtp->retranslist.count, 254);
        std::vector<int> b = copies("1.b#");
        ASSERT_EQ(b.size(), 2u);
        answer(b[1], rsp);
        EXPECT_EQ(held(b[0]), t.held);
    }
}

TEST_F(Window, EachCopyOfAnAcknowledgedRequestKeepsItsNumberUntilItsOwnHoldEnds)
{
    /* Copies at 0, 3.1 and 6.2 s; the first is answered at 6.3 s: holds of
     * 12.6 s, so that the second copy's number frees at 15.7 s and the
     * third's at 18.8 s, when the request leaves the list. */
    answered_lately(0);
    uint32_t start = static_cast<uint32_t>(getlbolt());
    std::vector<int> copies = send_copies("1.r#", 3);
    ASSERT_EQ(copies.size(), 3u);
    advance(100);
    answer(copies[0]);
    struct step {
        uint32_t at;
        bool second, third; /* held */
    };
    const step steps[] = {
        {15700 - 1, true, true}, {15700, false, true}, {18800 - 1, false, true}, {18800, false, false}};
    for (const step &p : steps) {
        SCOPED_TRACE(p.at);
        advance_to(start + p.at);
        EXPECT_EQ(held(copies[1]), p.second);
        EXPECT_EQ(held(copies[2]), p.third);
        EXPECT_EQ(wtp->retranslist.count, p.third ? 1 : 0);
    }
    EXPECT_TRUE(sent().empty());
}

TEST_F(Window, ARequestAnsweredWhileItsRetransmissionWaitsSendsNoFurtherCopy)
{
    /* Copies under s and t, every other number held: the next
     * retransmission finds no number. The answer to s acknowledges the
     * request; numbers that free then carry only what waits, never a copy
     * that might overwrite a newer text of the row at the controller. */
    answered_lately(8000);
    std::vector<int> copies = send_copies("1.r#", 2);
    ASSERT_EQ(copies.size(), 2u);
    hold_the_others(2);
    only_retransmitting(copies[1]);
    advance(3100);
    EXPECT_TRUE(log_has("Retransmission of request " + std::to_string(copies[1]) + " waits"));
    answer(copies[0]);
    EXPECT_EQ(send("2.1#"), -1);
    for (int i = 0; i < 3; i++) {
        answer(reinterpret_cast<capwap_retrans_t *>(wtp->retranslist.tail)->seqno);
        past_guard();
    }
    auto out = went_out();
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].first, "2.1#");
    EXPECT_TRUE(held(copies[1]));
}

TEST_F(Window, TwoRequestsInARowNeverShareANumber)
{
    /* Every number used and freed once; then requests that ask no answer
     * (statistics rows), and now and then one that does, answered at
     * once. */
    for (int n : hold_every_number())
        answer(n);
    past_guard();
    std::vector<int> numbers;
    for (int i = 0; i < 600; i++) {
        std::string text = "1." + std::to_string(i) + "#";
        bool asks = i % 7 == 0;
        ASSERT_EQ(capwap_wtp_send(wtp, CAPWAP_MSG_KORVAN_CONF_REQ, text.data(), static_cast<int>(text.size()),
                                  asks),
                  0);
        auto out = went_out();
        ASSERT_EQ(out.size(), 1u) << text;
        numbers.push_back(out[0].second);
        if (asks)
            answer(out[0].second);
        advance(1);
    }
    for (size_t i = 1; i < numbers.size(); i++)
        ASSERT_NE(numbers[i], numbers[i - 1]) << "requests " << i - 1 << " and " << i;
    /* Those that ask no answer go round every free number. */
    EXPECT_EQ(std::set<int>(numbers.begin(), numbers.begin() + 256).size(), 256u);
    /* No answer comes for them: their numbers need no guard, not even the
     * longest that a slow controller sets. With one number left, the next
     * two go out at once. */
    capwap_retranslist_clear(wtp);
    past_guard();
    wtp->answer_ms = 1000;
    hold_the_others(1);
    for (const char *text : {"3.1#", "3.2#"})
        ASSERT_EQ(capwap_wtp_send(wtp, CAPWAP_MSG_KORVAN_CONF_REQ, text, 4, 0), 0);
    EXPECT_EQ(went_out().size(), 2u);
}

TEST_F(Window, TheKeepAliveWaitsForANumberAheadOfHeldRequestsAndGoesOn)
{
    std::vector<int> numbers = hold_every_number();
    EXPECT_EQ(send("2.1#"), -1);
    /* The echo interval ends while every number is held: the Echo Request
     * waits, and the interval runs again. */
    uint32_t fired = static_cast<uint32_t>(getlbolt());
    capwap_dispatch_event(wtp, CAPWAP_EVT_ECHO_INTVL, nullptr, 0);
    EXPECT_TRUE(sent().empty());
    EXPECT_EQ(wtp->waitlist.count, 2);
    EXPECT_TRUE(capwap_timer_running(wtp, ECHO_INTVL, 0));
    /* A second one while it waits adds nothing. */
    capwap_dispatch_event(wtp, CAPWAP_EVT_ECHO_INTVL, nullptr, 0);
    EXPECT_EQ(wtp->waitlist.count, 2);
    answer(numbers[0]);
    past_guard();
    auto out = sent();
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].type, static_cast<uint32_t>(CAPWAP_MSG_ECHO_REQ));
    EXPECT_EQ(out[0].seq, numbers[0]);
    /* The controller answers everything else, then falls silent: the Echo
     * Request alone ends the session, after its retransmissions. */
    for (size_t i = 1; i < numbers.size(); i++)
        answer(numbers[i]);
    past_guard();
    EXPECT_EQ(went_out().size(), 1u);
    answer(reinterpret_cast<capwap_retrans_t *>(wtp->retranslist.tail)->seqno);
    ASSERT_EQ(wtp->retranslist.count, 1);
    capwap_timer_stop(wtp, ECHO_INTVL, 0); /* no further Echo Request meanwhile */
    int copies = 1;
    while (wtp->state == CAPWAP_STATE_RUN && getlbolt() - fired < 60000) {
        advance(100);
        for (auto &m : sent()) {
            EXPECT_EQ(m.type, static_cast<uint32_t>(CAPWAP_MSG_ECHO_REQ));
            copies++;
        }
    }
    EXPECT_EQ(wtp->state, CAPWAP_STATE_RESET);
    EXPECT_TRUE(log_has("Max retransmitions"));
    EXPECT_EQ(copies, 6);
    /* Within the echo interval and the six intervals of its copies. */
    EXPECT_LE(getlbolt() - fired, 10000u + 6 * 3000u + 1000u);
}

TEST_F(Window, ARequestWithoutDataWaitsOnceForItsType)
{
    /* Beside a waiting row text, one without data of the same type says
     * something else: it waits too; a second one adds nothing. */
    hold_every_number();
    EXPECT_EQ(send("2.1#"), -1);
    for (int waiting : {2, 2}) {
        EXPECT_EQ(capwap_wtp_send(wtp, CAPWAP_MSG_KORVAN_CONF_REQ, nullptr, 0, 1), 0);
        EXPECT_EQ(wtp->waitlist.count, waiting);
    }
}

TEST_F(Window, AnAnswerAfterARetransmissionDoesNotTimeTheController)
{
    /* Which copy an answer is for is not known when it acknowledges: only
     * a request's only copy times the controller's answers (and the
     * guard). */
    struct row {
        const char *name;
        size_t answered;
    };
    const row rows[] = {{"through its first copy", 0}, {"through its newest copy", 1}};
    for (const row &t : rows) {
        SCOPED_TRACE(t.name);
        capwap_timer_clear(wtp);
        capwap_retranslist_clear(wtp);
        wtp->answer_ms = 80;
        answered_lately(0);
        std::vector<int> copies = send_copies("1.r#", 2);
        ASSERT_EQ(copies.size(), 2u);
        advance(160);
        answer(copies[t.answered]);
        EXPECT_EQ(wtp->retranslist.count, t.answered ? 0 : 1);
        EXPECT_EQ(wtp->answer_ms, 80u);
    }
}

TEST_F(Window, TheConfirmationQueueHeadIsConfirmedOnlyByTheAnswerToTheRequestThatCarriedIt)
{
    /* Every number held or in its guard, and an interface row waiting at
     * the head of the queue, unsent (number 0 until it goes out): an
     * answer numbered 0 that is not to its request leaves it there, and it
     * goes out once a number frees. */
    struct row {
        const char *name;
        bool stray; /* no request holds 0 when the answer comes */
    };
    const row rows[] = {
        {"the answer to a station deletion sent under number 0", false},
        {"a response numbered 0 that no request holds", true},
    };
    int table, rowno;
    void *mrow = interface_row(&table, &rowno);
    ASSERT_TRUE(mrow);
    for (const row &t : rows) {
        SCOPED_TRACE(t.name);
        empty_lists();
        past_guard();
        hold_every_number();
        ASSERT_TRUE(held(0));
        if (t.stray)
            answer(0);
        ASSERT_EQ(dll_confmiblist_insert_last(wtp, table, rowno, -1, 1, mrow), 0);
        EXPECT_EQ(wtp_confmib_step(wtp), 100);
        answer(0);
        EXPECT_EQ(wtp->retranslist.count, 255);
        auto *head = reinterpret_cast<capwap_confmib_t *>(wtp->confmiblist.head);
        EXPECT_EQ(head->state, 0) << "confirmed unsent";
        EXPECT_EQ(wtp_confmib_step(wtp), 100);
        past_guard();
        EXPECT_EQ(wtp_confmib_step(wtp), INT32_MAX);
        auto out = sent();
        ASSERT_EQ(out.size(), 1u);
        EXPECT_EQ(out[0].seq, 0);
        EXPECT_EQ(head->state, 1);
        answer(0);
        EXPECT_EQ(head->state, 2);
    }
    mib_release(mrow, 0);
}

TEST_F(Window, AnotherRequestsRetransmissionOrAnswerLeavesTheQueueHeadWaitingUnderItsNumber)
{
    /* The head of the confirmation queue goes out, then a row text, which
     * goes out again: neither that copy nor its answer moves the head on;
     * the head's own answer confirms it. */
    int table, rowno;
    void *mrow = interface_row(&table, &rowno);
    ASSERT_TRUE(mrow);
    ASSERT_EQ(dll_confmiblist_insert_last(wtp, table, rowno, -1, 1, mrow), 0);
    EXPECT_EQ(wtp_confmib_step(wtp), INT32_MAX);
    auto out = sent();
    ASSERT_EQ(out.size(), 1u);
    int h = out[0].seq;
    auto *head = reinterpret_cast<capwap_confmib_t *>(wtp->confmiblist.head);
    int other = send("1.other#");
    ASSERT_NE(other, -1);
    only_retransmitting(other);
    advance(3100);
    auto again = went_out();
    ASSERT_EQ(again.size(), 1u);
    EXPECT_EQ(head->seqno, h) << "moved along with another request's copy";
    answer(again[0].second);
    EXPECT_EQ(wtp->retranslist.count, 1); /* the head's request */
    EXPECT_EQ(head->state, 1) << "confirmed by another request's answer";
    EXPECT_EQ(head->seqno, h);
    answer(h);
    EXPECT_EQ(head->state, 2);
    mib_release(mrow, 0);
}

TEST_F(Window, AnswersThatComeAfterTheResetAreDroppedQuietly)
{
    /* The session ends with every number held (the controller went
     * silent); then its answers come. */
    std::vector<int> numbers = hold_every_number();
    capwap_dispatch_event(wtp, CAPWAP_EVT_MAX_RETRANS, nullptr, 0);
    ASSERT_EQ(wtp->state, CAPWAP_STATE_RESET);
    captured_log().clear();
    for (int n : numbers)
        answer(n);
    EXPECT_FALSE(log_has("Illegal event"));
    EXPECT_TRUE(log_has("Dropping a response of type 274 with number " + std::to_string(numbers[0]) +
                        " after the reset"));
    EXPECT_EQ(wtp->state, CAPWAP_STATE_RESET);
}

/* Whether the kernel stamps datagrams as they arrive (it starts a moment
 * after the first socket asks for stamps): a datagram read 10 ms after it
 * was sent shows its age. */
bool stamped_on_arrival()
{
    int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    int on = 1;
    setsockopt(fd, SOL_SOCKET, SO_TIMESTAMP, &on, sizeof(on));
    sockaddr_in self{};
    self.sin_family = AF_INET;
    inet_pton(AF_INET, "127.0.0.1", &self.sin_addr);
    bind(fd, reinterpret_cast<sockaddr *>(&self), sizeof(self));
    socklen_t len = sizeof(self);
    getsockname(fd, reinterpret_cast<sockaddr *>(&self), &len);
    bool stamped = false;
    for (int attempt = 0; attempt < 100 && !stamped; attempt++) {
        sendto(fd, "x", 1, 0, reinterpret_cast<sockaddr *>(&self), sizeof(self));
        usleep(10000);
        char byte;
        union {
            uint8_t bytes[64];
            cmsghdr align;
        } control;
        iovec iov = {&byte, 1};
        msghdr msg{};
        msg.msg_iov = &iov;
        msg.msg_iovlen = 1;
        msg.msg_control = control.bytes;
        msg.msg_controllen = sizeof(control.bytes);
        if (recvmsg(fd, &msg, MSG_DONTWAIT) != 1)
            continue;
        timeval now{}, at{};
        gettimeofday(&now, nullptr);
        for (cmsghdr *c = CMSG_FIRSTHDR(&msg); c; c = CMSG_NXTHDR(&msg, c))
            if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_TIMESTAMP)
                memcpy(&at, CMSG_DATA(c), sizeof(at));
        stamped = (now.tv_sec - at.tv_sec) * 1000000 + (now.tv_usec - at.tv_usec) >= 5000;
    }
    close(fd);
    return stamped;
}

TEST_F(Window, AnAnswerThatReachedTheSocketBeforeItsNumberWentOutAcknowledgesNothing)
{
    /* Through the daemon's own socket: a duplicate of the answer to s
     * reaches it at once, but a busy device reads it only after the guard,
     * once s went out again. The daemon dates a datagram by its age on
     * the wall clock: so while a datagram waits in the socket, the
     * device's clock runs on with real time (the guard too passes in real
     * time), however late the read comes. A wait of more than a second
     * crosses a second of the wall clock (the kernel's stamp counts
     * seconds and microseconds). */
    struct row {
        const char *name;
        uint32_t wait; /* ms from the duplicate's arrival to its reading, at least the guard */
    };
    const row rows[] = {
        {"read as soon as its number went out again", 0},
        {"read 1.3 s after it came", 1300},
    };
    ASSERT_EQ(capwap_os_udp_open(cglob, 0), 0);
    int fd = capwap_os_udp_socket();
    cglob->recv_cb = capwap_wtp_receive;
    sockaddr_in to{};
    socklen_t len = sizeof(to);
    ASSERT_EQ(getsockname(fd, reinterpret_cast<sockaddr *>(&to), &len), 0);
    inet_pton(AF_INET, "127.0.0.1", &to.sin_addr);
    ASSERT_TRUE(stamped_on_arrival());
    for (const row &t : rows) {
        SCOPED_TRACE(t.name);
        capwap_timer_clear(wtp);
        capwap_retranslist_clear(wtp);
        wtp->answer_ms = 0; /* the shortest guard, 100 ms */
        past_guard();
        sent();
        std::vector<int> numbers = hold_every_number();
        EXPECT_EQ(send("2.1#"), -1);
        std::vector<uint8_t> dup = frame(CAPWAP_MSG_KORVAN_CONF_RSP, static_cast<uint8_t>(numbers[0]), {}, true);
        answer(numbers[0]);
        kiln_lbolt_run(1);
        ASSERT_EQ(sendto(ac_fd, dup.data(), dup.size(), 0, reinterpret_cast<sockaddr *>(&to), sizeof(to)),
                  static_cast<ssize_t>(dup.size()));
        timespec came{};
        clock_gettime(CLOCK_MONOTONIC, &came);
        /* The guard passes: s goes out again. */
        std::vector<copy> out;
        for (int tries = 0; out.empty() && tries < 5000; tries++) {
            usleep(1000);
            advance(0);
            out = went_out();
        }
        EXPECT_EQ(out, (std::vector<copy>{{"2.1#", numbers[0]}}));
        /* It has waited in the socket. */
        timespec until = came;
        until.tv_sec += t.wait / 1000;
        until.tv_nsec += (t.wait % 1000) * 1000000L;
        if (until.tv_nsec >= 1000000000L) {
            until.tv_sec++;
            until.tv_nsec -= 1000000000L;
        }
        while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &until, nullptr) == EINTR) {
        }
        captured_log().clear();
        capwap_os_udp_recv(fd, cglob, 1);
        EXPECT_TRUE(log_has("Answer " + std::to_string(numbers[0]) + " came before its number went out"));
        EXPECT_EQ(wtp->retranslist.count, 256);
        /* The answer to the copy that went out acknowledges it. */
        ASSERT_EQ(sendto(ac_fd, dup.data(), dup.size(), 0, reinterpret_cast<sockaddr *>(&to), sizeof(to)),
                  static_cast<ssize_t>(dup.size()));
        capwap_os_udp_recv(fd, cglob, 1);
        EXPECT_EQ(wtp->retranslist.count, 255);
        kiln_lbolt_run(0);
    }
    cglob->recv_cb = nullptr;
    capwap_os_close_fds(cglob);
    capwap_os_set_udp_socket(wtp_fd);
}

/* Drops CAP_NET_ADMIN from the process's effective capabilities. */
bool drop_net_admin()
{
    __user_cap_header_struct head{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[2]{};
    if (syscall(SYS_capget, &head, data) != 0)
        return false;
    data[CAP_NET_ADMIN / 32].effective &= ~(1u << (CAP_NET_ADMIN % 32));
    return syscall(SYS_capset, &head, data) == 0;
}

/* The receive buffer the system lets a socket have without CAP_NET_ADMIN
 * (the kernel doubles what it is asked for). */
int receive_buffer_cap()
{
    int max = 0;
    std::ifstream("/proc/sys/net/core/rmem_max") >> max;
    return 2 * max;
}

TEST_F(Window, TheControllerSocketHoldsAFullWindowOfTheLargestAnswers)
{
    /* A controller answers a full window of requests in one burst; none of
     * the answers is dropped while the daemon has not read any yet. Without
     * the right to pass the system's cap, the socket gets what the cap
     * allows, without a warning. */
    const int window = CAPWAP_SEQNO_COUNT * (2048 + 256);
    struct row {
        const char *name;
        bool net_admin;
    };
    const row rows[] = {{"with CAP_NET_ADMIN", true}, {"without CAP_NET_ADMIN", false}};
    for (const row &t : rows) {
        SCOPED_TRACE(t.name);
        int report[2];
        ASSERT_EQ(pipe(report), 0);
        pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            /* The figures: datagrams queued, buffer size, warning logged. */
            int out[3] = {-1, -1, -1};
            captured_log().clear();
            if ((t.net_admin || drop_net_admin()) && capwap_os_udp_open(cglob, 0) == 0) {
                int fd = capwap_os_udp_socket();
                socklen_t len = sizeof(out[1]);
                getsockopt(fd, SOL_SOCKET, SO_RCVBUF, &out[1], &len);
                out[2] = log_has("Cannot size the CAPWAP receive buffer");
                sockaddr_in to{};
                len = sizeof(to);
                getsockname(fd, reinterpret_cast<sockaddr *>(&to), &len);
                inet_pton(AF_INET, "127.0.0.1", &to.sin_addr);
                int tx = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
                std::vector<uint8_t> answer(CAPWAP_MSG_BUFSIZE, 0x5a);
                for (int i = 0; i < CAPWAP_SEQNO_COUNT; i++)
                    sendto(tx, answer.data(), answer.size(), 0, reinterpret_cast<sockaddr *>(&to), sizeof(to));
                uint8_t buf[2048];
                out[0] = 0;
                while (recv(fd, buf, sizeof(buf), MSG_DONTWAIT) > 0)
                    out[0]++;
            }
            _exit(write(report[1], out, sizeof(out)) == sizeof(out) ? 0 : 1);
        }
        close(report[1]);
        int got[3] = {-1, -1, -1};
        EXPECT_EQ(read(report[0], got, sizeof(got)), static_cast<ssize_t>(sizeof(got)));
        close(report[0]);
        int status = 0;
        waitpid(child, &status, 0);
        EXPECT_EQ(got[2], 0) << "a warning was logged";
        EXPECT_GE(got[1], t.net_admin && geteuid() == 0 ? window : std::min(window, receive_buffer_cap()));
        if (got[1] >= window) {
            EXPECT_EQ(got[0], CAPWAP_SEQNO_COUNT);
        }
    }
}

} // namespace
