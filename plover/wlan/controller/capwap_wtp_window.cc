/*
 * capwap_wtp_window.cc - the WTP's request window: which sequence number a
 * request goes out with, the retransmission list with a new number for
 * each copy, the requests waiting for a number, and what an answer
 * acknowledges. Framing and the socket are capwap_wtp_msg's.
 *
 * The window's rules, the one statement of when a number is free and what
 * an answer acknowledges:
 *
 * 1. Held. A number is held from the moment a copy of a request goes out
 *    under it until that copy's answer comes or the request's wait for it
 *    ends; no other request gets a held number. A retransmission is a new
 *    copy under a new number, and the earlier copies keep theirs.
 * 2. The wait. Until the request is acknowledged, its newest copy goes out
 *    again every retransmission interval, MaxRetransmit times at most
 *    (then MAX_RETRANS). Once it is acknowledged, by whichever copy's
 *    answer, the number of each of its other copies stays held for that
 *    copy's answer until the copy's hold ends; each such answer frees only
 *    its own number. A hold, counted from when its copy went out, is
 *    twice the longest this controller lately took to answer a copy (in
 *    this period of (MaxRetransmit + 1) intervals or the one before), and
 *    at most (MaxRetransmit + 1) intervals: a request none of whose copies
 *    is answered within that ends the session, so no later answer is
 *    waited for. Every answer counts, of whatever type, even one that came
 *    after its copy's hold ended. An answer that acknowledges no request
 *    is timed from the sending of the copy whose hold ended last under its
 *    number, when it is of that copy's type and came within the bound of
 *    that sending, though the number may have gone out again since; else
 *    from the number's last sending, if it came after it. One that
 *    acknowledges the request now holding the number is that request's,
 *    and timed from its copy. Holds are judged anew as answers come.
 * 3. What an answer acknowledges. The request that holds the answer's
 *    number, once: only its own response type does, and only an answer
 *    that reached the socket no earlier than the copy under that number
 *    went out (one that came before answers an earlier holder of the
 *    number). Answers to its other copies acknowledge nothing more.
 * 4. The guard. A number freed by an answer or by the end of a wait is
 *    not handed out again within its guard (twice the smoothed answer
 *    time, 100 to 250 ms): it covers duplicates of that answer still on
 *    their way; those already in the socket fall under rule 3.
 * 5. The order. Numbers go out freed longest ago first; numbers never
 *    handed out go first, in order after the last one sent. A number
 *    handed to a request that asks no answer goes to the back at once,
 *    without a guard (no answer comes for it): two requests in a row never
 *    share a number while another is free.
 * 6. Waiting. No request is dropped for want of a number: it waits. Freed
 *    numbers go first to requests whose retransmission came due while
 *    none was free (one copy each), then to a waiting Echo Request (it
 *    tells whether the controller lives), then to the other waiting
 *    requests, oldest first. A request without data waits once: another
 *    of its type adds nothing while it waits.
 * 7. Counting. A retransmission due while no number is free counts
 *    towards MaxRetransmit only when no answer acknowledged anything since
 *    the request's last expiry, or at the limit: a full window is no sign
 *    of a lost controller, a silent one is.
 */
#include "capwap.h"
#include "capwap_wtp_window.h"

#include <stdlib.h>
#include <string.h>

static bool holds(const capwap_retrans_t *r, uint8_t s)
{
    return (r->held[s >> 3] >> (s & 7)) & 1;
}

static void set_held(capwap_retrans_t *r, uint8_t s, bool on)
{
    uint8_t bit = static_cast<uint8_t>(1u << (s & 7));
    r->held[s >> 3] = static_cast<uint8_t>(on ? r->held[s >> 3] | bit : r->held[s >> 3] & ~bit);
}

/* A number the request still holds, or -1 for none. */
static int any_held(const capwap_retrans_t *r)
{
    for (int s = 0; s < CAPWAP_SEQNO_COUNT; s++)
        if (holds(r, static_cast<uint8_t>(s)))
            return s;
    return -1;
}

/* The confirmation-queue head, when it went out and waits for the answer
 * to the request whose newest copy is numbered seq; else none. A head not
 * yet sent has number 0, the number of many a request. */
static capwap_confmib_t *head_sent_as(capwap_wtp_t *wtp, uint8_t seq)
{
    auto *head = reinterpret_cast<capwap_confmib_t *>(wtp->confmiblist.head);
    return head && head->state == 1 && head->seqno == seq ? head : nullptr;
}

/* The request that holds a number (rule 1), or none. */
static capwap_retrans_t *holder(capwap_wtp_t *wtp, uint8_t s)
{
    for (capwap_link_t *l = wtp->retranslist.head; l; l = l->next) {
        auto *r = reinterpret_cast<capwap_retrans_t *>(l);
        if (holds(r, s))
            return r;
    }
    return nullptr;
}

/* The guard after a number's release, ms (rule 4). The ceiling is low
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

/* Puts a number at the back of the order (rule 5). */
static void to_back(capwap_wtp_t *wtp, uint8_t s)
{
    wtp->seqno_order[s] = ++wtp->seqno_releases;
    if (!wtp->seqno_order[s]) /* 0 means never handed out */
        wtp->seqno_order[s] = ++wtp->seqno_releases;
}

/* A number no request holds any more: free once its guard is over. */
static void release(capwap_wtp_t *wtp, uint8_t s)
{
    wtp->seqno_freed_at[s] = capwap_uptime_in_millis();
    to_back(wtp, s);
}

/* Every number a request holds, as it leaves the list. */
static void release_all(capwap_wtp_t *wtp, capwap_retrans_t *r)
{
    for (int s = 0; s < CAPWAP_SEQNO_COUNT; s++)
        if (holds(r, static_cast<uint8_t>(s)))
            release(wtp, static_cast<uint8_t>(s));
}

static void retry_held(void *data);

/* The number a request may go out with now (rules 1, 4 and 5), or -1
 * when there is none; when only guards keep numbers back, the retry
 * timeout is armed for the first of them. */
static int pick(capwap_wtp_t *wtp)
{
    uint8_t held[CAPWAP_SEQNO_COUNT / 8] = {0};
    for (capwap_link_t *l = wtp->retranslist.head; l; l = l->next) {
        auto *r = reinterpret_cast<capwap_retrans_t *>(l);
        for (int i = 0; i < CAPWAP_SEQNO_COUNT / 8; i++)
            held[i] |= r->held[i];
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

int capwap_window_seqno(capwap_wtp_t *wtp, bool answer_asked)
{
    int s = pick(wtp);
    if (s < 0)
        return s;
    auto n = static_cast<uint8_t>(s);
    wtp->snd_seqno = n;
    wtp->seqno_sent_at[n] = capwap_uptime_in_millis();
    if (!answer_asked) {
        /* Free at once, behind every other free number. */
        to_back(wtp, n);
        wtp->seqno_freed_at[n] = wtp->seqno_sent_at[n] - GUARD_MAX_MS;
    }
    return s;
}

static int64_t max_retransmit()
{
    static const capwap_column_t *column = capwap_column("capwapBaseAcMaxRetransmit");
    return capwap_base_value(column, 5);
}

/* The longest a live controller may take to answer a request, ms: its
 * copies go out an interval apart, and (MaxRetransmit + 1) intervals
 * after the first one MAX_RETRANS ends the session. */
static uint32_t answer_bound_ms(capwap_wtp_t *wtp)
{
    int64_t interval = capwap_timer_duration(wtp, RETRANS_INTVL), max = max_retransmit();
    int64_t bound = (max < 0 ? 1 : max + 1) * (interval > 0 ? interval : 3000);
    return bound < INT32_MAX ? static_cast<uint32_t>(bound) : INT32_MAX;
}

/* The longest time this controller took lately to answer a copy (rule 2):
 * the longest of this period and the one before, a period being the
 * bound. */
static uint32_t answer_late(capwap_wtp_t *wtp)
{
    uint32_t now = capwap_uptime_in_millis(), period = answer_bound_ms(wtp);
    uint32_t gone = now - wtp->answer_late_since;
    if (gone >= period) {
        wtp->answer_late_ms[1] = gone < 2 * period ? wtp->answer_late_ms[0] : 0;
        wtp->answer_late_ms[0] = 0;
        wtp->answer_late_since = now;
    }
    return wtp->answer_late_ms[0] > wtp->answer_late_ms[1] ? wtp->answer_late_ms[0] : wtp->answer_late_ms[1];
}

/* A copy that went out at sent was answered: the answer reached the
 * socket at arrived. */
static void note_answer_time(capwap_wtp_t *wtp, uint32_t sent, uint32_t arrived)
{
    answer_late(wtp);
    uint32_t took = arrived - sent;
    if (static_cast<int32_t>(took) > 0 && took > wtp->answer_late_ms[0])
        wtp->answer_late_ms[0] = took;
}

/* An answer of the given type numbered seq that acknowledges no request
 * (rule 2): the answer to the copy whose hold ended under seq, when it is
 * of that copy's type and came within the bound, timed from that copy's
 * sending however often the number went out since; else the answer to
 * the copy that went out under seq last, when it came after it. */
static void note_late_answer(capwap_wtp_t *wtp, uint32_t type, uint8_t seq, uint32_t arrived)
{
    uint32_t ended = wtp->seqno_ended_type[seq];
    if (ended && type == ended + 1) {
        wtp->seqno_ended_type[seq] = 0;
        uint32_t took = arrived - wtp->seqno_ended_sent_at[seq];
        if (static_cast<int32_t>(took) >= 0 && took <= answer_bound_ms(wtp)) {
            note_answer_time(wtp, wtp->seqno_ended_sent_at[seq], arrived);
            return;
        }
    }
    if (wtp->seqno_order[seq] && static_cast<int32_t>(arrived - wtp->seqno_sent_at[seq]) >= 0)
        note_answer_time(wtp, wtp->seqno_sent_at[seq], arrived);
}

/* How long an acknowledged request's other copies keep their numbers,
 * counted from each copy's sending (rule 2). An acknowledgement through
 * an earlier copy took an interval at least, so the newer copies are held
 * two intervals at least; the earlier copies of one acknowledged through
 * a newer copy are an interval old already, and free at once when the
 * controller has been prompt (they were lost). */
static uint32_t hold_ms(capwap_wtp_t *wtp)
{
    uint32_t late = answer_late(wtp), bound = answer_bound_ms(wtp);
    return late > bound / 2 ? bound : 2 * late;
}

extern "C" int capwap_wtp_seqno_free(capwap_wtp_t *wtp)
{
    return pick(wtp) >= 0;
}

extern "C" void capwap_wtp_seqno_restart(capwap_wtp_t *wtp)
{
    wtp->snd_seqno = 0;
    memset(wtp->seqno_order, 0, sizeof(wtp->seqno_order));
    wtp->seqno_releases = 0;
    memset(wtp->seqno_ended_type, 0, sizeof(wtp->seqno_ended_type));
}

/* A request that found no number free (rule 6). */
struct waiting_request {
    capwap_link_t link;
    int type;
    int retransmit;
    int length;
    uint8_t *data;
};

static void waiting_free(capwap_wtp_t *wtp, waiting_request *w)
{
    capwap_list_unlink(&wtp->waitlist, &w->link);
    free(w->data);
    free(w);
}

int capwap_window_hold(capwap_wtp_t *wtp, int type, const void *data, int length, int retransmit)
{
    if (!data || length < 0)
        length = 0;
    if (!length) {
        /* One without data says what another of its type says. */
        for (capwap_link_t *l = wtp->waitlist.head; l; l = l->next) {
            auto *w = reinterpret_cast<waiting_request *>(l);
            if (w->type == type && !w->length) {
                capwap_log(CAPWAP_LOG_DEBUG, wtp, "A request of type %d waits for a sequence number already",
                           type);
                return 0;
            }
        }
    }
    bool echo = type == CAPWAP_MSG_ECHO_REQ;
    auto *w = static_cast<waiting_request *>(calloc(1, sizeof(waiting_request)));
    uint8_t *copy = length ? static_cast<uint8_t *>(malloc(static_cast<size_t>(length))) : nullptr;
    if (!w || (length && !copy)) {
        free(w);
        free(copy);
        capwap_log(CAPWAP_LOG_ERR, wtp, "No mem to hold a request of type %d", type);
        return -1;
    }
    if (length)
        memcpy(copy, data, static_cast<size_t>(length));
    w->type = type;
    w->retransmit = retransmit;
    w->length = length;
    w->data = copy;
    if (echo)
        capwap_list_insert_before(&wtp->waitlist, wtp->waitlist.head, &w->link);
    else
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
    set_held(r, fresh, true);
    if (capwap_confmib_t *head = head_sent_as(wtp, old))
        head->seqno = fresh;
    capwap_timer_start(wtp, RETRANS_INTVL, fresh);
}

/* Numbers have freed: handed on in the order of rule 6. */
static void use_freed(capwap_wtp_t *wtp)
{
    for (capwap_link_t *l = wtp->retranslist.head; l;) {
        auto *r = reinterpret_cast<capwap_retrans_t *>(l);
        l = l->next;
        if (!r->starved)
            continue;
        int next = capwap_window_seqno(wtp, true);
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

static void holds_end(void *data);

/* Frees the numbers of acknowledged requests' copies whose holds have
 * ended (rule 2), each request that holds none any more with them, and
 * arms the timeout for the next hold to end; whether a number freed. The
 * holds are judged anew each time: a controller that answered more slowly
 * meanwhile lengthened them. */
static bool end_holds(capwap_wtp_t *wtp)
{
    uint32_t now = capwap_uptime_in_millis(), hold = hold_ms(wtp), soonest = UINT32_MAX;
    bool freed = false;
    for (capwap_link_t *l = wtp->retranslist.head; l;) {
        auto *r = reinterpret_cast<capwap_retrans_t *>(l);
        l = l->next;
        if (!r->answered)
            continue;
        for (int i = 0; i < CAPWAP_SEQNO_COUNT; i++) {
            auto s = static_cast<uint8_t>(i);
            if (!holds(r, s))
                continue;
            uint32_t age = now - wtp->seqno_sent_at[s];
            if (age < hold) {
                soonest = hold - age < soonest ? hold - age : soonest;
                continue;
            }
            capwap_log(CAPWAP_LOG_DEBUG, wtp, "No answer to copy %d of a request answered before came "
                       "within %lu ms: the number is free", s, static_cast<unsigned long>(hold));
            set_held(r, s, false);
            release(wtp, s);
            wtp->seqno_ended_sent_at[s] = wtp->seqno_sent_at[s];
            wtp->seqno_ended_type[s] = r->type;
            freed = true;
        }
        if (any_held(r) < 0) {
            capwap_list_unlink(&wtp->retranslist, &r->link);
            free(r);
        }
    }
    capwap_timeout_cancel(&wtp->window_hold);
    if (soonest != UINT32_MAX) {
        capwap_timeout_init(&wtp->window_hold, holds_end, wtp);
        capwap_timeout_start(&wtp->window_hold, soonest);
    }
    return freed;
}

static void holds_end(void *data)
{
    auto *wtp = static_cast<capwap_wtp_t *>(data);
    if (end_holds(wtp))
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
    set_held(r, seq, true);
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
    capwap_retrans_t *r = holder(wtp, static_cast<uint8_t>(seqno));
    if (!r || r->seqno != static_cast<uint8_t>(seqno)) {
        capwap_log(CAPWAP_LOG_ERR, wtp, "No retrans object found for index=%d", seqno);
        return -1;
    }
    int64_t max = max_retransmit();
    int next = capwap_window_seqno(wtp, true);
    bool answers_came = wtp->window_answers != r->answers_seen;
    r->answers_seen = wtp->window_answers;
    if (next >= 0 || !answers_came || r->count >= max) /* rule 7 */
        r->count++;
    if (r->count > max) {
        capwap_dispatch_event(wtp, CAPWAP_EVT_MAX_RETRANS, nullptr, 0);
        return -1;
    }
    if (next < 0) {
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
    capwap_timeout_cancel(&wtp->window_hold);
    /* What waited for their numbers belongs to the same session. */
    while (wtp->waitlist.head)
        waiting_free(wtp, reinterpret_cast<waiting_request *>(wtp->waitlist.head));
}

/* The first answer to a request: the smoothed answer time and the
 * confirmation-queue entry that went out with it. */
static void acknowledged(capwap_wtp_t *wtp, capwap_retrans_t *r)
{
    int copies = 0;
    for (uint8_t bits : r->held)
        copies += __builtin_popcount(bits);
    if (copies == 1) {
        /* Answered through its only copy: how long answers take. */
        uint32_t took = capwap_uptime_in_millis() - r->sent_at;
        wtp->answer_ms = wtp->answer_ms ? (7 * wtp->answer_ms + took) / 8 : took;
    }
    if (capwap_confmib_t *head = head_sent_as(wtp, r->seqno))
        head->state = 2;
    r->answered = 1;
    r->starved = 0;
}

/* A response of the given type with number seq reached the socket at
 * arrived (rule 3). */
void capwap_window_acknowledge(capwap_wtp_t *wtp, uint32_t type, uint8_t seq, uint32_t arrived)
{
    capwap_retrans_t *r = holder(wtp, seq);
    bool after_sent = static_cast<int32_t>(arrived - wtp->seqno_sent_at[seq]) >= 0;
    if (!r || type != r->type + 1) {
        capwap_log(CAPWAP_LOG_DEBUG, wtp, "A response of type %lu with number %d answers no request of ours",
                   static_cast<unsigned long>(type), seq);
        note_late_answer(wtp, type, seq, arrived);
        return;
    }
    if (!after_sent) {
        capwap_log(CAPWAP_LOG_DEBUG, wtp, "Answer %d came before its number went out: it acknowledges nothing",
                   seq);
        note_late_answer(wtp, type, seq, arrived);
        return;
    }
    note_answer_time(wtp, wtp->seqno_sent_at[seq], arrived);
    wtp->window_answers++;
    bool first = !r->answered;
    if (first) {
        capwap_timer_stop(wtp, RETRANS_INTVL, r->seqno);
        acknowledged(wtp, r);
    } else {
        capwap_log(CAPWAP_LOG_DEBUG, wtp, "Answer %d to a copy of a request answered before", seq);
    }
    set_held(r, seq, false);
    release(wtp, seq);
    if (any_held(r) < 0) {
        capwap_list_unlink(&wtp->retranslist, &r->link);
        free(r);
    } else if (first) {
        /* Its other copies keep their numbers for their answers, each until
         * its hold ends (rule 2). */
        end_holds(wtp);
    }
    use_freed(wtp);
}
