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

    void answer(int seq, uint32_t type = CAPWAP_MSG_KORVAN_CONF_RSP)
    {
        deliver(frame(type, static_cast<uint8_t>(seq), {}, true));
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

} // namespace
