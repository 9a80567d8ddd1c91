/*
 * capwap_wtp_window.cc - the WTP's request window: which sequence number a
 * request goes out with (never one that an outstanding request holds), the
 * retransmission list with a new number for each copy, the requests with
 * data held while every number is outstanding, and what an answer
 * acknowledges. Framing and the socket are capwap_wtp_msg's.
 */
#include "capwap.h"
#include "capwap_wtp_window.h"

#include <stdlib.h>
#include <string.h>

static capwap_retrans_t *find_retrans(capwap_wtp_t *wtp, int seqno)
{
    for (capwap_link_t *l = wtp->retranslist.head; l; l = l->next) {
        auto *r = reinterpret_cast<capwap_retrans_t *>(l);
        if (r->seqno == static_cast<uint8_t>(seqno))
            return r;
    }
    return nullptr;
}

static bool vacated(const capwap_retrans_t *r, uint8_t s)
{
    return (r->vacated[s >> 3] >> (s & 7)) & 1;
}

static void set_vacated(capwap_retrans_t *r, uint8_t s, bool on)
{
    uint8_t bit = static_cast<uint8_t>(1u << (s & 7));
    r->vacated[s >> 3] = static_cast<uint8_t>(on ? r->vacated[s >> 3] | bit : r->vacated[s >> 3] & ~bit);
}

static bool any_vacated(const capwap_retrans_t *r)
{
    for (uint8_t bits : r->vacated)
        if (bits)
            return true;
    return false;
}

/* How many retransmission intervals an answered request waits for the
 * answer to one of its other copies: they come about an interval apart. */
#define ANSWERED_LINGER 2

/* The outstanding request that holds a number: the one its last copy went
 * out with, or one an earlier copy did. An answer to that earlier copy,
 * arriving late, answers that request and no other: no request can take
 * the number while it is held. */
static capwap_retrans_t *holder(capwap_wtp_t *wtp, uint8_t s)
{
    for (capwap_link_t *l = wtp->retranslist.head; l; l = l->next) {
        auto *r = reinterpret_cast<capwap_retrans_t *>(l);
        if (r->seqno == s || vacated(r, s))
            return r;
    }
    return nullptr;
}

/* The guard after a number's release, ms: a small multiple of the answer
 * times seen (a duplicate of an answer comes soon after it), at least
 * 100 ms, and far below the retransmission interval. The ceiling is low
 * because a controller busy for a moment (answers a second late) would
 * otherwise hold every freed number back long after it is prompt again:
 * while all numbers are in use, each millisecond of guard is a
 * millisecond the window stands still. */
#define GUARD_MIN_MS 100
#define GUARD_MAX_MS 250

static uint32_t guard_ms(const capwap_wtp_t *wtp)
{
    uint32_t g = 2 * wtp->answer_ms;
    return g < GUARD_MIN_MS ? GUARD_MIN_MS : g > GUARD_MAX_MS ? GUARD_MAX_MS : g;
}

/* A number no request holds any more. */
static void release(capwap_wtp_t *wtp, uint8_t s)
{
    wtp->seqno_freed_at[s] = capwap_uptime_in_millis();
    wtp->seqno_order[s] = ++wtp->seqno_releases;
    if (!wtp->seqno_order[s]) /* 0 means never handed out */
        wtp->seqno_order[s] = ++wtp->seqno_releases;
}

/* Every number a request holds, as it leaves the list. */
static void release_all(capwap_wtp_t *wtp, capwap_retrans_t *r)
{
    release(wtp, r->seqno);
    for (int s = 0; s < CAPWAP_SEQNO_COUNT; s++)
        if (vacated(r, static_cast<uint8_t>(s)) && s != r->seqno)
            release(wtp, static_cast<uint8_t>(s));
}

static void retry_held(void *data);

/* The number a request may go out with now: one no outstanding request
 * holds (so that an answer and a retransmission timer always find their
 * own request), never handed out or freed longest ago, and not within
 * its guard: a duplicate of the answer that freed it, or a late answer to
 * a copy given up on, would acknowledge the request that took it. -1 when
 * there is none; when only the guard keeps one back, the retry timeout
 * is armed for it. Numbers never handed out go in order after the last
 * one sent. */
static int pick(capwap_wtp_t *wtp)
{
    uint8_t held[CAPWAP_SEQNO_COUNT / 8] = {0};
    for (capwap_link_t *l = wtp->retranslist.head; l; l = l->next) {
        auto *r = reinterpret_cast<capwap_retrans_t *>(l);
        held[r->seqno >> 3] = static_cast<uint8_t>(held[r->seqno >> 3] | 1u << (r->seqno & 7));
        for (int i = 0; i < CAPWAP_SEQNO_COUNT / 8; i++)
            held[i] |= r->vacated[i];
    }
    uint32_t now = capwap_uptime_in_millis(), guard = guard_ms(wtp);
    int best = -1;
    uint32_t soonest = UINT32_MAX;
    for (int i = 1; i <= CAPWAP_SEQNO_COUNT; i++) {
        uint8_t s = static_cast<uint8_t>(wtp->snd_seqno + i);
        if ((held[s >> 3] >> (s & 7)) & 1)
            continue;
        uint32_t order = wtp->seqno_order[s];
        uint32_t age = now - wtp->seqno_freed_at[s];
        if (order && age < guard) {
            soonest = guard - age < soonest ? guard - age : soonest;
            continue;
        }
        if (best < 0 || order < wtp->seqno_order[best])
            best = s;
        if (!order)
            break;
    }
    if (best < 0 && soonest != UINT32_MAX && !capwap_timeout_running(&wtp->window_retry)) {
        capwap_timeout_init(&wtp->window_retry, retry_held, wtp);
        capwap_timeout_start(&wtp->window_retry, soonest);
    }
    return best;
}

int capwap_window_seqno(capwap_wtp_t *wtp)
{
    int s = pick(wtp);
    if (s >= 0)
        wtp->snd_seqno = static_cast<uint8_t>(s);
    return s;
}

/* A request with data that found every sequence number outstanding: it
 * waits, in order, for a number to free instead of being lost (a dropped
 * row text would leave the controller holding a row for ever). */
struct waiting_request {
    capwap_link_t link;
    int type;
    int retransmit;
    int length;
    uint8_t *data;
};

extern "C" int capwap_wtp_seqno_free(capwap_wtp_t *wtp)
{
    return pick(wtp) >= 0;
}

static void waiting_free(capwap_wtp_t *wtp, waiting_request *w)
{
    capwap_list_unlink(&wtp->waitlist, &w->link);
    free(w->data);
    free(w);
}

int capwap_window_hold(capwap_wtp_t *wtp, int type, const void *data, int length, int retransmit)
{
    auto *w = static_cast<waiting_request *>(calloc(1, sizeof(waiting_request)));
    uint8_t *copy = static_cast<uint8_t *>(malloc(static_cast<size_t>(length)));
    if (!w || !copy) {
        free(w);
        free(copy);
        capwap_log(CAPWAP_LOG_ERR, wtp, "No mem to hold a request of type %d", type);
        return -1;
    }
    memcpy(copy, data, static_cast<size_t>(length));
    w->type = type;
    w->retransmit = retransmit;
    w->length = length;
    w->data = copy;
    capwap_list_append(&wtp->waitlist, &w->link);
    capwap_log(CAPWAP_LOG_DEBUG, wtp, "Holding a request of type %d until a sequence number frees (%d held)",
               type, static_cast<int>(wtp->waitlist.count));
    return 0;
}

/* Sends a copy of a kept request under a fresh number; the request's
 * earlier numbers stay held for the answers to its earlier copies. */
static void send_copy(capwap_wtp_t *wtp, capwap_retrans_t *r, uint8_t fresh)
{
    capwap_wtp_resend(wtp, r, fresh);
    uint8_t old = r->seqno;
    r->seqno = fresh;
    r->starved = 0;
    r->sent_at = capwap_uptime_in_millis();
    set_vacated(r, old, true);
    auto *head = reinterpret_cast<capwap_confmib_t *>(wtp->confmiblist.head);
    if (head && head->seqno == old)
        head->seqno = fresh;
    capwap_timer_start(wtp, RETRANS_INTVL, fresh);
}

/* Numbers have freed. Requests that went out and whose retransmission
 * came due without a number take them first: were the freed numbers
 * handed to held requests, a long queue of those would keep a request
 * the controller lost from ever going out again while its expiries run
 * out. The held requests, oldest first, take what is left. */
static void use_freed(capwap_wtp_t *wtp)
{
    for (capwap_link_t *l = wtp->retranslist.head; l;) {
        auto *r = reinterpret_cast<capwap_retrans_t *>(l);
        l = l->next;
        if (!r->starved)
            continue;
        int next = capwap_window_seqno(wtp);
        if (next < 0)
            return;
        capwap_timer_stop(wtp, RETRANS_INTVL, r->seqno);
        r->count++;
        send_copy(wtp, r, static_cast<uint8_t>(next));
    }
    while (wtp->waitlist.head && capwap_wtp_seqno_free(wtp)) {
        auto *w = reinterpret_cast<waiting_request *>(wtp->waitlist.head);
        capwap_list_unlink(&wtp->waitlist, &w->link);
        capwap_wtp_send_request(wtp, w->type, w->data, w->length, w->retransmit);
        free(w->data);
        free(w);
    }
}

/* A guarded number has become free. */
static void retry_held(void *data)
{
    use_freed(static_cast<capwap_wtp_t *>(data));
}

/* A request done with: its numbers free, and handed on at once. */
static void retire(capwap_wtp_t *wtp, capwap_retrans_t *r)
{
    capwap_list_unlink(&wtp->retranslist, &r->link);
    release_all(wtp, r);
    free(r);
    use_freed(wtp);
}

void capwap_window_track(capwap_wtp_t *wtp, uint8_t seq, uint32_t type, const uint8_t *packet, int len)
{
    auto *r = static_cast<capwap_retrans_t *>(calloc(1, sizeof(capwap_retrans_t)));
    if (!r) {
        capwap_log(CAPWAP_LOG_ERR, wtp, "NO mem for retrans!");
        return;
    }
    r->seqno = seq;
    r->type = type;
    r->len = len;
    r->answers_seen = wtp->window_answers;
    r->sent_at = capwap_uptime_in_millis();
    memcpy(r->packet, packet, static_cast<size_t>(len));
    capwap_list_append(&wtp->retranslist, &r->link);
    capwap_timer_start(wtp, RETRANS_INTVL, seq);
}

extern "C" int capwap_wtp_retransmit(capwap_wtp_t *wtp, int seqno)
{
    capwap_retrans_t *r = find_retrans(wtp, seqno);
    if (!r) {
        capwap_log(CAPWAP_LOG_ERR, wtp, "No retrans object found for index=%d", seqno);
        return -1;
    }
    if (r->answered) {
        /* Nothing to send again: the answers still due are late or lost. */
        if (++r->count < ANSWERED_LINGER) {
            capwap_timer_start(wtp, RETRANS_INTVL, r->seqno);
            return 0;
        }
        retire(wtp, r);
        return 0;
    }
    int max = capwap_base_param("capwapBaseAcMaxRetransmit", 5);
    int next = capwap_window_seqno(wtp);
    bool answers_came = wtp->window_answers != r->answers_seen;
    r->answers_seen = wtp->window_answers;
    /* An expiry that finds every number held while the controller keeps
     * answering says nothing about this request: it does not count (the
     * copy counts once it goes out). With no answers it counts, so that
     * a controller that answers nothing still ends the session on time;
     * so does the last allowed one. */
    if (next >= 0 || !answers_came || r->count >= max)
        r->count++;
    if (r->count > max) {
        capwap_dispatch_event(wtp, CAPWAP_EVT_MAX_RETRANS, nullptr, 0);
        return -1;
    }
    if (next < 0) {
        /* Every number is held. A second copy under this number would draw
         * a second answer, and that one would acknowledge whichever request
         * takes the number once the first answer has freed it: the copy
         * waits for the next number that frees instead. */
        capwap_log(CAPWAP_LOG_DEBUG, wtp, "Retransmission of request %d waits for a free sequence number",
                   r->seqno);
        r->starved = 1;
        capwap_timer_start(wtp, RETRANS_INTVL, r->seqno);
        return 0;
    }
    send_copy(wtp, r, static_cast<uint8_t>(next));
    return 0;
}

extern "C" void capwap_retranslist_clear(capwap_wtp_t *wtp)
{
    while (wtp->retranslist.head) {
        capwap_link_t *l = wtp->retranslist.head;
        capwap_list_unlink(&wtp->retranslist, l);
        release_all(wtp, reinterpret_cast<capwap_retrans_t *>(l));
        free(l);
    }
    capwap_timeout_cancel(&wtp->window_retry);
    /* What waited for their numbers belongs to the same session. */
    while (wtp->waitlist.head)
        waiting_free(wtp, reinterpret_cast<waiting_request *>(wtp->waitlist.head));
}

/* The answer to another copy of a request answered already: it
 * acknowledges nothing, and once none is due the numbers are free. */
static void answered_again(capwap_wtp_t *wtp, capwap_retrans_t *r, uint8_t seq)
{
    capwap_log(CAPWAP_LOG_DEBUG, wtp, "Answer %d to a copy of a request answered before", seq);
    set_vacated(r, seq, false);
    release(wtp, seq);
    if (any_vacated(r)) {
        /* The next copy's answer comes about an interval after this one. */
        r->count = 0;
        use_freed(wtp);
        return;
    }
    capwap_timer_stop(wtp, RETRANS_INTVL, r->seqno);
    capwap_list_unlink(&wtp->retranslist, &r->link);
    free(r);
    use_freed(wtp);
}

/* An answer to any copy of a request acknowledges it: a controller that
 * answers each copy a little after the next one went out would otherwise
 * never see a request acknowledged and the device would reset. The
 * request's timer and confirmation-queue entry go by its newest number.
 * Only the response to the request's own type answers it: another one
 * with its number (an Echo Response, say) says nothing about whether the
 * request arrived. */
void capwap_window_acknowledge(capwap_wtp_t *wtp, uint32_t type, uint8_t seq)
{
    capwap_retrans_t *r = holder(wtp, seq);
    uint32_t asked = r ? r->type : static_cast<uint32_t>(CAPWAP_MSG_KORVAN_CONF_REQ);
    if (type != asked + 1) {
        capwap_log(CAPWAP_LOG_DEBUG, wtp, "A response of type %lu with number %d answers no request of ours",
                   static_cast<unsigned long>(type), seq);
        return;
    }
    if (r)
        wtp->window_answers++;
    if (r && r->answered) {
        answered_again(wtp, r, seq);
        return;
    }
    uint8_t newest = r ? r->seqno : seq;
    auto *head = reinterpret_cast<capwap_confmib_t *>(wtp->confmiblist.head);
    if (r && seq != newest) {
        /* Such a controller answers the later copies too, a little later
         * each: their numbers stay held until then (or until they are
         * overdue), or each answer would acknowledge whichever request
         * took its number meanwhile, one that may never have arrived. The
         * retransmission timer now times that wait. */
        set_vacated(r, seq, false);
        release(wtp, seq);
        set_vacated(r, newest, true);
        r->answered = 1;
        r->starved = 0;
        r->count = 0;
        if (head && head->seqno == newest)
            head->state = 2;
        use_freed(wtp);
        return;
    }
    capwap_timer_stop(wtp, RETRANS_INTVL, newest);
    if (r) {
        if (!any_vacated(r)) {
            /* Answered through its only copy: how long answers take. */
            uint32_t took = capwap_uptime_in_millis() - r->sent_at;
            wtp->answer_ms = wtp->answer_ms ? (7 * wtp->answer_ms + took) / 8 : took;
        }
        retire(wtp, r);
    }
    if (head && head->seqno == newest)
        head->state = 2;
}
