/*
 * capwap_wtp_sm.cc - the WTP state machine: for each (state, event) what is
 * sent, which timers change and which state follows. The dispatcher
 * (capwap_dispatch_event) applies and logs the result.
 *
 * Which events a state accepts is one table (accepted_events below); the
 * receive path asks it before it decodes a message, so a message that is
 * not expected in the state changes nothing at all.
 */
#include "capwap.h"

#include <unistd.h>


// Drives one WTP from discovery through join and configuration to RUN, as a function of the
// current state and one event. An event first passes the acceptance check, then the rules shared
// by the later states, and then the switch for its own state, so a shared rule wins over a state's
// own case. The handler sends messages and changes timers itself but never writes wtp->state; it
// returns the following state, -1 to stay, or -2 for an event the state does not accept. Event
// sets are 64-bit masks with one bit per event number.
#define EV(e) (1ull << (e))

/* Accepted in AUTHORIZE and above, and in JOIN and above. */
static const uint64_t general_from_authorize =
    EV(CAPWAP_EVT_RETRANS_TIMER) | EV(CAPWAP_EVT_RESET_REQ) | EV(CAPWAP_EVT_MAX_RETRANS);
// These come on top of a state's own row. AUTHORIZE lists the same two events in its row because
// there they mean something else: start the join, or fall back to IDLE.
static const uint64_t general_from_join =
    EV(CAPWAP_EVT_KORVAN_INIT_RCV) | EV(CAPWAP_EVT_LOST_ACADDRESS);

// Sets every bit below the end marker: with a marker of 3, (1 << 3) - 1 = 7, which is events 0, 1
// and 2. The marker itself must stay below 64 for the shift to be defined.
static const uint64_t all_events = EV(__CAPWAP_EVT_MAX) - 1;

// Rows are matched to states by position only, so a state added to or moved in the enum needs the
// same change here. An event added to a row also needs a look at that state's switch, where the
// default branch would otherwise take it for the event named in its comment.
static const uint64_t accepted_events[__CAPWAP_STATE_MAX] = {
    /* START */ 0,
    /* IDLE */
    EV(CAPWAP_EVT_MAX_DISC_INTVL) | EV(CAPWAP_EVT_LOST_ACADDRESS) |
        EV(CAPWAP_EVT_START_DISCOVERY),
    /* DISCOVERY */
    EV(CAPWAP_EVT_DISC_RSP) | EV(CAPWAP_EVT_LOST_ACADDRESS) | EV(CAPWAP_EVT_MAX_DISC_INTVL),
    /* AUTHORIZE */
    EV(CAPWAP_EVT_MAX_DISC_INTVL) | EV(CAPWAP_EVT_DISC_RSP) | EV(CAPWAP_EVT_KORVAN_INIT_RCV) |
        EV(CAPWAP_EVT_LOST_ACADDRESS),
    /* SULKING */
    EV(CAPWAP_EVT_SILENT_INTVL) | EV(CAPWAP_EVT_LOST_ACADDRESS),
    /* JOIN */
    EV(CAPWAP_EVT_JOIN_RSP),
    /* CONFIGURE */
    EV(CAPWAP_EVT_KORVAN_CONF_REQ) | EV(CAPWAP_EVT_KORVAN_CONF_TIMER) |
        EV(CAPWAP_EVT_CONFIG_STAT_RSP),
    /* IMAGE DATA */
    EV(CAPWAP_EVT_IMAGE_DATA_REQ) | EV(CAPWAP_EVT_IMAGE_DATA_RSP) |
        EV(CAPWAP_EVT_IMAGE_DATA_TIMER) | EV(CAPWAP_EVT_ECHO_INTVL) | EV(CAPWAP_EVT_ECHO_RSP),
    /* DATA CHECK */
    EV(CAPWAP_EVT_KORVAN_CONF_REQ) | EV(CAPWAP_EVT_CHG_EVT_RSP) |
        EV(CAPWAP_EVT_MIB_CONF_FINISHED) | EV(CAPWAP_EVT_DATA_CHK_TIMER) |
        EV(CAPWAP_EVT_ZEMO_SYNC_TIMER),
    /* RUN */
    EV(CAPWAP_EVT_ECHO_REQ) | EV(CAPWAP_EVT_KORVAN_CONF_RSP) | EV(CAPWAP_EVT_CHG_EVT_RSP) |
        EV(CAPWAP_EVT_ECHO_INTVL) | EV(CAPWAP_EVT_KORVAN_CONF_REQ) | EV(CAPWAP_EVT_ECHO_RSP) |
        EV(CAPWAP_EVT_MIB_CONF_FINISHED) | EV(CAPWAP_EVT_MIB_CHG) | EV(CAPWAP_EVT_STAT_TIMER) |
        EV(CAPWAP_EVT_KORVAN_STAT_UPD_REQ) | EV(CAPWAP_EVT_ZEMO_SYNC_TIMER),
    /* RESET: everything while a reset waits for a firmware update */ 0,
    /* KORVAN CONFIGURE */
    EV(CAPWAP_EVT_KORVAN_CONF_REQ) | EV(CAPWAP_EVT_KORVAN_CONF_TIMER),
    /* LOSTAC: every event; all but ECHO_INTVL end in a reset */ all_events,
};

// Combines the state's row with the shared sets and tests one bit. It only reads, so it can be
// asked before the message is decoded and again by the handler with the same answer.
extern "C" int capwap_wtp_event_accepted(const capwap_wtp_t *wtp, int event)
{
    int s = wtp->state;
    // Must come first: the state indexes the table and the event is a shift count, and either
    // would be undefined out of range.
    if (s < 0 || s >= __CAPWAP_STATE_MAX || event < 0 || event >= __CAPWAP_EVT_MAX)
        return 0;
    uint64_t set = accepted_events[s];
    // The comparisons rely on the numeric order of the states, so the later ones inherit these
    // sets without listing them.
    if (s >= CAPWAP_STATE_AUTHORIZE)
        set |= general_from_authorize;
    if (s >= CAPWAP_STATE_JOIN)
        set |= general_from_join;
    if (s == CAPWAP_STATE_RESET && (wtp->wtpw->flags & WTPW_DO_RESET))
        set = all_events;
    return (set & EV(event)) != 0;
}

// Callers return this result directly. The reason goes through "%s" so that a percent sign in it
// is never read as a format.
static int reset(capwap_wtp_t *wtp, int level, const char *why)
{
    capwap_log_reset(level, wtp, "%s", why);
    capwap_wtp_reset("7");
    return CAPWAP_STATE_RESET;
}

// The last argument is 0 here and for all responses, while the other requests in this state
// machine pass 1.
static void send_discovery(capwap_wtp_t *wtp)
{
    capwap_wtp_send(wtp, CAPWAP_MSG_DISC_REQ, nullptr, 0, 0);
}

// The reply is sent only if the second byte of the event data is 1, so non-null data must hold at
// least two bytes. Callers carry on in the same way whether or not a reply went out.
static void answer_if_asked(capwap_wtp_t *wtp, const void *data)
{
    if (data && static_cast<const uint8_t *>(data)[1] == 1)
        capwap_wtp_send(wtp, CAPWAP_MSG_KORVAN_CONF_RSP, nullptr, 0, 0);
}

// Stopping the configuration timer ends the limit on the configuration phase, and DATA_CHK_TIMER
// takes over as the limit for the next one: if it expires in DATA CHECK, the WTP resets.
static int finish_configuration(capwap_wtp_t *wtp)
{
    capwap_timer_stop(wtp, KORVAN_CONFIG_TIMER, 0);
    capwap_log(CAPWAP_LOG_INFO, wtp, "starting WTP configuration");
    wtp_config_schedule_sync(wtp);
    capwap_timer_restart_or_start(wtp, DATA_CHK_TIMER, 0);
    return CAPWAP_STATE_DATA_CHECK;
}

/* KORVAN_CONF_REQ in CONFIGURE and KORVAN CONFIGURE. */
static int korvan_config_request(capwap_wtp_t *wtp, const void *data)
{
    answer_if_asked(wtp, data);
    if (wtp->flags & WTP_CONFIG_FINISHED)
        return finish_configuration(wtp);
    // Each request that does not finish the configuration restarts the timer, so it limits the gap
    // between requests and not the whole phase.
    capwap_timer_restart_or_start(wtp, KORVAN_CONFIG_TIMER, 0);
    return CAPWAP_STATE_KORVAN_CONFIGURE;
}

// A return of -1 is ambiguous: it can mean "handled, stay" or "no rule here". The caller must
// therefore look at *decided before it uses the result.
static int general_rules(capwap_wtp_t *wtp, int event, int arg, bool *decided)
{
    *decided = true;
    if (wtp->state >= CAPWAP_STATE_AUTHORIZE) {
        switch (event) {
        case CAPWAP_EVT_RETRANS_TIMER:
            capwap_wtp_retransmit(wtp, arg);
            return -1;
        case CAPWAP_EVT_RESET_REQ:
            // The response has to be handed over before reset(), because nothing later can be
            // relied on to send it.
            capwap_wtp_send(wtp, CAPWAP_MSG_RESET_RSP, nullptr, 0, 0);
            return reset(wtp, CAPWAP_LOG_DEBUG, "Do reset request on RESET_REQ");
        case CAPWAP_EVT_MAX_RETRANS: {
            // Three cases: 0 resets at once, -1 enters LOSTAC without a lifetime timer, and
            // another value, say 300, enters LOSTAC with LOSTACLIFE_TIMER running.
            int64_t lifetime = capwap_ac_param("wlcACLostACLifetime", 0);
            if (lifetime == 0)
                return reset(wtp, CAPWAP_LOG_DEBUG, "Max retransmitions");
            // The old timers and unanswered requests go first; clearing after the starts below
            // would take away the ECHO_INTVL timer that drives discovery in LOSTAC.
            capwap_timer_clear(wtp);
            capwap_retranslist_clear(wtp);
            capwap_timer_restart_or_start(wtp, ECHO_INTVL, 0);
            if (lifetime != -1)
                capwap_timer_start(wtp, LOSTACLIFE_TIMER, 0);
            return CAPWAP_STATE_LOSTAC;
        }
        default:
            break;
        }
    }
    if (wtp->state >= CAPWAP_STATE_JOIN) {
        switch (event) {
        // The join is already under way or done, so a repeated init must not start a second one.
        case CAPWAP_EVT_KORVAN_INIT_RCV:
            return -1;
        case CAPWAP_EVT_LOST_ACADDRESS:
            capwap_log_reset(CAPWAP_LOG_WARNING, wtp, "AC Address removed => reboot!");
            // Blocks the calling thread for 100000 microseconds, a tenth of a second, between the
            // log entry and the reset.
            usleep(100000);
            capwap_wtp_reset("7");
            return CAPWAP_STATE_RESET;
        default:
            break;
        }
    }
    *decided = false;
    return -1;
}

extern "C" int capwap_wtp_state_handler(capwap_wtp_t *wtp, int event, const void *data, int arg)
{
    // Tested apart from the acceptance check, which would also refuse such a state but without an
    // error in the log.
    if (wtp->state < 0 || wtp->state >= __CAPWAP_STATE_MAX) {
        capwap_log(CAPWAP_LOG_ERR, wtp, "WTP has unknown state %d", wtp->state);
        return -1;
    }
    // Nothing has been sent and no timer touched at this point, so a refused event leaves the WTP
    // as it was.
    if (!capwap_wtp_event_accepted(wtp, event))
        return -2;
    bool decided;
    int next = general_rules(wtp, event, arg, &decided);
    if (decided)
        return next;
    capwap_wtpw_t *w = wtp->wtpw;
    const uint8_t *ev = static_cast<const uint8_t *>(data);

    switch (wtp->state) {
    case CAPWAP_STATE_IDLE:
        if (event == CAPWAP_EVT_START_DISCOVERY) {
            // Stop and start give the first request a full interval even if the timer was still
            // running.
            capwap_timer_stop(wtp, MAX_DISC_INTVL, 0);
            capwap_timer_start(wtp, MAX_DISC_INTVL, 0);
            send_discovery(wtp);
            return CAPWAP_STATE_DISCOVERY;
        }
        return -1;

    case CAPWAP_STATE_DISCOVERY:
        switch (event) {
        case CAPWAP_EVT_DISC_RSP:
            // Set before the restart, so that a timer length taken from this field is already the
            // new one.
            w->max_discovery_interval = 30;
            capwap_timer_restart(wtp, MAX_DISC_INTVL, 0);
            return CAPWAP_STATE_AUTHORIZE;
        case CAPWAP_EVT_LOST_ACADDRESS:
            capwap_timer_stop(wtp, MAX_DISC_INTVL, 0);
            return CAPWAP_STATE_IDLE;
        default: /* MAX_DISC_INTVL */
            // The old count is compared and then raised. With max_discoveries 3 and a count of 0,
            // three timeouts send again and the fourth goes silent; with the request sent on
            // leaving IDLE that makes four. After SULKING the count starts at 1, which leaves two
            // repeats.
            if (w->discovery_count++ < w->max_discoveries) {
                capwap_timer_start(wtp, MAX_DISC_INTVL, 0);
                send_discovery(wtp);
                return -1;
            }
            w->discovery_count = 0;
            w->flags |= WTPW_BLOCKED;
            capwap_timer_start(wtp, SILENT_INTVL, 0);
            return CAPWAP_STATE_SULKING;
        }

    case CAPWAP_STATE_AUTHORIZE:
        switch (event) {
        case CAPWAP_EVT_MAX_DISC_INTVL:
            // Discovery goes on at each interval while the WTP waits for KORVAN_INIT_RCV.
            // discovery_count is not used here, so there is no limit on the repeats.
            capwap_timer_start(wtp, MAX_DISC_INTVL, 0);
            send_discovery(wtp);
            return -1;
        case CAPWAP_EVT_DISC_RSP:
            return -1;
        case CAPWAP_EVT_KORVAN_INIT_RCV:
            // Only the service that gets control may join. On failure the WTP goes to IDLE, where
            // it takes a new START_DISCOVERY to begin again.
            if (wtp_control_grab(wtp)) {
                /* The join starts a new exchange: its first request carries
                 * sequence number 1 whatever the discovery used. */
                capwap_wtp_seqno_restart(wtp);
                capwap_wtp_send(wtp, CAPWAP_MSG_JOIN_REQ, nullptr, 0, 1);
                return CAPWAP_STATE_JOIN;
            }
            capwap_log(CAPWAP_LOG_DEBUG, wtp, "Other service already took control -> Back to IDLE");
            capwap_timer_stop(wtp, MAX_DISC_INTVL, 0);
            return CAPWAP_STATE_IDLE;
        default: /* LOST_ACADDRESS */
            capwap_timer_stop(wtp, MAX_DISC_INTVL, 0);
            return CAPWAP_STATE_IDLE;
        }

    case CAPWAP_STATE_SULKING:
        if (event == CAPWAP_EVT_SILENT_INTVL) {
            send_discovery(wtp);
            capwap_timer_start(wtp, MAX_DISC_INTVL, 0);
            w->flags &= static_cast<uint8_t>(~WTPW_BLOCKED);
            // The request sent just above counts as the first of the new series, as the count was
            // zeroed on entry to SULKING.
            w->discovery_count++;
            return CAPWAP_STATE_DISCOVERY;
        }
        capwap_timer_stop(wtp, MAX_DISC_INTVL, 0);
        return CAPWAP_STATE_IDLE;

    case CAPWAP_STATE_JOIN: /* JOIN_RSP */
        // A first byte of 0 means the join was accepted. With another value or no data the WTP
        // stays in JOIN and the discovery timer is left alone.
        if (ev && ev[0] == 0) {
            capwap_timer_stop(wtp, MAX_DISC_INTVL, 0);
            capwap_wtp_send(wtp, CAPWAP_MSG_CONF_STAT_REQ, nullptr, 0, 1);
            return CAPWAP_STATE_CONFIGURE;
        }
        return -1;

    case CAPWAP_STATE_CONFIGURE:
        switch (event) {
        case CAPWAP_EVT_KORVAN_CONF_REQ:
            return korvan_config_request(wtp, data);
        case CAPWAP_EVT_KORVAN_CONF_TIMER:
            return reset(wtp, CAPWAP_LOG_DEBUG, "Korvan Config timer expired => reboot");
        default: /* CONFIG_STAT_RSP */
            // From here the controller must send its first KORVAN_CONF_REQ before the timer
            // expires, or the WTP resets.
            capwap_timer_start(wtp, KORVAN_CONFIG_TIMER, 0);
            return -1;
        }

    case CAPWAP_STATE_IMAGE_DATA:
        switch (event) {
        case CAPWAP_EVT_IMAGE_DATA_REQ:
            capwap_wtp_send(wtp, CAPWAP_MSG_IMAGE_DATA_RSP, nullptr, 0, 0);
            return -1;
        case CAPWAP_EVT_ECHO_INTVL:
            // The timer is not started again here but when the Echo Response arrives, unlike in
            // RUN.
            capwap_wtp_send(wtp, CAPWAP_MSG_ECHO_REQ, nullptr, 0, 1);
            return -1;
        case CAPWAP_EVT_ECHO_RSP:
            capwap_timer_restart_or_start(wtp, ECHO_INTVL, 0);
            return -1;
        default: /* IMAGE_DATA_RSP, IMAGE_DATA_TIMER */
            return -1;
        }

    case CAPWAP_STATE_DATA_CHECK:
        switch (event) {
        case CAPWAP_EVT_KORVAN_CONF_REQ:
            answer_if_asked(wtp, data);
            return -1;
        case CAPWAP_EVT_CHG_EVT_RSP:
            // Last step of the phase: MIB_CONF_FINISHED sends the change state request, and its
            // response arrives here. The check timer must stop, since its expiry means a reset.
            capwap_timer_stop(wtp, DATA_CHK_TIMER, 0);
            capwap_wtp_send(wtp, CAPWAP_MSG_ECHO_REQ, nullptr, 0, 1);
            capwap_timer_start(wtp, STATISTICS_TIMER, 0);
            // Runs before the handler returns, so wtp->state is still DATA CHECK during this first
            // round.
            wtp_stats_sync(wtp);
            return CAPWAP_STATE_RUN;
        case CAPWAP_EVT_MIB_CONF_FINISHED:
            capwap_wtp_send(wtp, CAPWAP_MSG_CHG_STATE_REQ, nullptr, 0, 1);
            return -1;
        case CAPWAP_EVT_DATA_CHK_TIMER:
            return reset(wtp, CAPWAP_LOG_DEBUG, "Data check timer expired");
        default: /* ZEMO_SYNC_TIMER */
            wtp_config_sync(wtp);
            return -1;
        }

    case CAPWAP_STATE_RUN:
        switch (event) {
        case CAPWAP_EVT_ECHO_REQ:
            // A request from the controller also shows that it is alive, so the WTP's own next
            // Echo Request is put off by a full interval.
            capwap_timer_restart_or_start(wtp, ECHO_INTVL, 0);
            capwap_wtp_send(wtp, CAPWAP_MSG_ECHO_RSP, nullptr, 0, 0);
            return -1;
        case CAPWAP_EVT_ECHO_INTVL:
            /* The keep-alive goes on whatever became of the last Echo
             * Request (it may still wait for a number). */
            capwap_timer_restart_or_start(wtp, ECHO_INTVL, 0);
            capwap_wtp_send(wtp, CAPWAP_MSG_ECHO_REQ, nullptr, 0, 1);
            return -1;
        case CAPWAP_EVT_KORVAN_CONF_REQ:
            answer_if_asked(wtp, data);
            return -1;
        case CAPWAP_EVT_ECHO_RSP:
            capwap_timer_restart_or_start(wtp, ECHO_INTVL, 0);
            return -1;
        case CAPWAP_EVT_MIB_CONF_FINISHED:
            capwap_wtp_send(wtp, CAPWAP_MSG_CHG_STATE_REQ, nullptr, 0, 1);
            return -1;
        case CAPWAP_EVT_MIB_CHG:
            capwap_wtp_send(wtp, CAPWAP_MSG_KORVAN_CONF_REQ, nullptr, 0, 1);
            return -1;
        case CAPWAP_EVT_STAT_TIMER:
            // The timer has just expired, so a plain start is enough. In the KORVAN_STAT_UPD_REQ
            // case below it may still be running and has to be restarted.
            capwap_timer_start(wtp, STATISTICS_TIMER, 0);
            wtp_stats_sync(wtp);
            return -1;
        case CAPWAP_EVT_KORVAN_STAT_UPD_REQ:
            capwap_wtp_send(wtp, CAPWAP_MSG_KORVAN_STAT_UPD_RSP, nullptr, 0, 0);
            capwap_timer_restart_or_start(wtp, STATISTICS_TIMER, 0);
            wtp_stats_sync(wtp);
            return -1;
        case CAPWAP_EVT_ZEMO_SYNC_TIMER:
            wtp_config_sync(wtp);
            return -1;
        default: /* KORVAN_CONF_RSP, CHG_EVT_RSP */
            return -1;
        }

    case CAPWAP_STATE_RESET:
        return -1;

    case CAPWAP_STATE_KORVAN_CONFIGURE:
        if (event == CAPWAP_EVT_KORVAN_CONF_REQ) {
            int r = korvan_config_request(wtp, data);
            // Staying in the same state is reported as -1, so the dispatcher sees no transition;
            // DATA CHECK is passed on.
            return r == CAPWAP_STATE_KORVAN_CONFIGURE ? -1 : r;
        }
        return reset(wtp, CAPWAP_LOG_DEBUG, "Korvan Config timer expired => reboot");

    case CAPWAP_STATE_LOSTAC:
        // The echo timer is reused as a discovery clock: each expiry sends one request and starts
        // the next interval. A discovery response then falls through to the reset below.
        if (event == CAPWAP_EVT_ECHO_INTVL) {
            send_discovery(wtp);
            capwap_timer_restart_or_start(wtp, ECHO_INTVL, 0);
            return -1;
        }
        return reset(wtp, CAPWAP_LOG_DEBUG, "AC reunion => reboot now!");

    default: /* START accepts nothing */
        return -2;
    }
}
