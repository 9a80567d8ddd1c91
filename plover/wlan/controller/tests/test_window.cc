/* The request window's rules, each driven as a controller would: which
 * answer acknowledges which request, which number a request goes out with
 * while every number is in use, and when a freed number is handed out
 * again. */
#include "capwap_fixture.h"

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

    /* A request and its retransmissions, one an interval: the numbers of
     * its copies, in order. */
    std::vector<int> send_copies(const std::string &text, int n)
    {
        std::vector<int> copies{send(text)};
        while (static_cast<int>(copies.size()) < n) {
            advance(3100);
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
    int table = 129 + MIB_SHADOW_OFFSET, rowno = 0;
    void *mrow = nullptr;
    ASSERT_EQ(mib_insert(table, &rowno, &mrow, 0), 0);
    for (const row &t : rows) {
        SCOPED_TRACE(t.name);
        capwap_timer_clear(wtp);
        capwap_retranslist_clear(wtp);
        capwap_confmiblist_clear(wtp);
        sent();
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
        uint32_t answer_after; /* ms the controller takes to answer */
        uint32_t guard;        /* ms a freed number is kept back */
    };
    const row rows[] = {
        {"a prompt controller: the shortest guard", 0, 100},
        {"twice the answer time", 120, 240},
        {"a slow controller: the longest guard", 1000, 250},
    };
    for (const row &t : rows) {
        SCOPED_TRACE(t.name);
        capwap_timer_clear(wtp);
        capwap_retranslist_clear(wtp);
        wtp->answer_ms = 0; /* no answer times seen yet */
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

TEST_F(Window, TheNumbersOfAnAnsweredRequestWhoseWaitRunsOutGoToTheWaitingRequest)
{
    /* Answered through its first copy; its second copy's answer never
     * comes. */
    std::vector<int> copies = send_copies("1.r#", 2);
    ASSERT_EQ(copies.size(), 2u);
    answer(copies[0]);
    advance(3100); /* the first interval of the wait */
    advance(300);
    for (int i = 0; i < 255; i++)
        ASSERT_NE(send("1." + std::to_string(i) + "#"), -1);
    EXPECT_EQ(send("2.1#"), -1);
    /* The second interval ends: the number goes to the waiting request
     * once its guard (the shortest: every answer came at once) is over,
     * before any other request's timer runs. */
    advance(2800);
    EXPECT_EQ(wtp->retranslist.count, 255);
    EXPECT_TRUE(sent().empty());
    advance(100);
    auto out = sent();
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(text_of(out[0]), "2.1#");
    EXPECT_EQ(out[0].seq, copies[1]);
}

TEST_F(Window, AnAnswerToAnotherCopyRestartsTheWaitForTheLast)
{
    std::vector<int> copies = send_copies("1.r#", 3);
    ASSERT_EQ(copies.size(), 3u);
    answer(copies[0]);
    advance(3100);
    answer(copies[1]);
    /* Two intervals after the first answer, one after the second: the
     * answer to the last copy is still waited for. */
    advance(3100);
    EXPECT_EQ(wtp->retranslist.count, 1);
    advance(3100);
    EXPECT_EQ(wtp->retranslist.count, 0);
    EXPECT_TRUE(sent().empty());
    EXPECT_EQ(wtp->state, CAPWAP_STATE_RUN);
}

TEST_F(Window, TheControllerSocketHoldsAFullWindowOfTheLargestAnswers)
{
    /* A controller answers a full window of requests in one burst; none of
     * the answers is dropped while the daemon has not read any yet. */
    ASSERT_EQ(capwap_os_udp_open(cglob, 0), 0);
    int fd = capwap_os_udp_socket();
    sockaddr_in to{};
    socklen_t len = sizeof(to);
    ASSERT_EQ(getsockname(fd, reinterpret_cast<sockaddr *>(&to), &len), 0);
    inet_pton(AF_INET, "127.0.0.1", &to.sin_addr);
    int tx = udp_socket(nullptr);
    std::vector<uint8_t> answer(CAPWAP_MSG_BUFSIZE, 0x5a);
    for (int i = 0; i < CAPWAP_SEQNO_COUNT; i++)
        ASSERT_EQ(sendto(tx, answer.data(), answer.size(), 0, reinterpret_cast<sockaddr *>(&to), sizeof(to)),
                  static_cast<ssize_t>(answer.size()));
    int queued = 0;
    uint8_t buf[2048];
    while (recv(fd, buf, sizeof(buf), MSG_DONTWAIT) > 0)
        queued++;
    EXPECT_EQ(queued, CAPWAP_SEQNO_COUNT);
    close(tx);
    capwap_os_close_fds(cglob);
    capwap_os_set_udp_socket(wtp_fd);
}

} // namespace
