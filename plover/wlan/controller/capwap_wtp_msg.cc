/*
 * capwap_wtp_msg.cc - the WTP's CAPWAP control messages: framing (clear for
 * discovery and Korvan Init, protected for everything else), sending,
 * receiving and validating. Which number a request goes out with, its
 * retransmissions, the requests held for a number and what an answer
 * acknowledges are the request window's (capwap_wtp_window); the
 * confirmation queue that pushes changed rows to the controller is in
 * capwap_wtp_confmib.
 *
 * Received datagrams are taken only from the controller's address and
 * port (checked before anything else about them); protected ones only once
 * a Korvan Init has supplied the session key; a message is decoded only
 * when it is well formed and the state accepts its event, so an unexpected
 * message changes nothing.
 */
#include "capwap.h"
#include "capwap_bytes.h"
#include "capwap_wtp_window.h"

#include <errno.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "mibdrv.h"


static bool is_clear(uint32_t type)
{
    return type == CAPWAP_MSG_DISC_REQ || type == CAPWAP_MSG_DISC_RSP ||
           type == CAPWAP_MSG_KORVAN_INIT;
}

/* The WTP row's traffic columns, resolved once: every datagram in or out
 * counts, and the dictionary is the same for the daemon's whole life (the
 * row itself is the WTP's current one, made anew with each WTP). */
struct traffic_columns {
    const capwap_column_t *rx_packets, *rx_bytes, *last_seen, *tx_packets, *tx_bytes,
        *retransmissions;
};

static const traffic_columns &traffic()
{
    static const traffic_columns columns = {
        capwap_column("wlcWTPInfoRxPackets"), capwap_column("wlcWTPInfoRxBytes"),
        capwap_column("wlcWTPInfoLastSeen"),  capwap_column("wlcWTPInfoTxPackets"),
        capwap_column("wlcWTPInfoTxBytes"),   capwap_column("wlcWTPInfoRetransmissions"),
    };
    return columns;
}

static void count(capwap_wtp_t *wtp, const capwap_column_t *column, int64_t add)
{
    int64_t v = 0;
    if (!wtp->mib_info || capwap_col_getint(wtp->mib_info, column, &v) != 0)
        return;
    capwap_col_setint(wtp->mib_info, column, static_cast<uint32_t>(v + add), 1, nullptr);
}

/* ---- building ------------------------------------------------------------ */

struct msg_def {
    int type;
    const char *sending;
    const char *failed;
    uint8_t elems[8]; /* element types flagged 1, 0-terminated */
};

static const msg_def msg_defs[] = {
    {CAPWAP_MSG_DISC_REQ, "Sending Discovery Request", "couldn't send disc_req correctly",
     {20, 38, 39, 41, 44}},
    {CAPWAP_MSG_JOIN_REQ, "Sending Join Request", "couldn't send join request correctly",
     {28, 30, 35, 38, 39, 41, 44, 45}},
    {CAPWAP_MSG_CONF_STAT_REQ, "Sending Config Status Request", "couldn't send conf_stat_req correctly",
     {4, 32, 36, 48}},
    {CAPWAP_MSG_CONF_UPD_RSP, "Sending Config Update Response", "couldn't send conf_upd_rsp correctly",
     {33}},
    {CAPWAP_MSG_WTP_EVT_REQ, "Sending WTP Event Request", "couldn't send wtp_evt_req correctly", {47}},
    {CAPWAP_MSG_CHG_STATE_REQ, "Sending Change State Event Request",
     "couldn't send chg_state_req correctly", {32, 33}},
    {CAPWAP_MSG_ECHO_REQ, "Sending Echo Request", "couldn't send  echo request correctly", {0}},
    {CAPWAP_MSG_ECHO_RSP, "Sending Echo Response", "couldn't send echo_resp correctly", {0}},
    {CAPWAP_MSG_IMAGE_DATA_REQ, "Sending Image Data Request",
     "couldn't send image data request correctly", {0}},
    {CAPWAP_MSG_IMAGE_DATA_RSP, "Sending Image Data Response",
     "couldn't send image data response correctly", {33}},
    {CAPWAP_MSG_RESET_RSP, nullptr, "couldn't send reset_rsp correctly", {0}},
    {CAPWAP_MSG_CLEAR_CONF_RSP, nullptr, "couldn't send clear_conf_rsp correctly", {33}},
    {CAPWAP_MSG_STA_CONF_RSP, "Sending Station Config Response", "couldn't send sta_conf_rsp correctly",
     {33}},
    {CAPWAP_MSG_KORVAN_CONF_REQ, "Sending Korvan Config Request", "couldn't send korvan conf req correctly",
     {0}},
    {CAPWAP_MSG_KORVAN_CONF_RSP, "Sending Korvan Config Response",
     "couldn't send korvan conf resp correctly", {0}},
    {CAPWAP_MSG_KORVAN_STAT_UPD_RSP, "Sending Korvan Statistic Update Response",
     "couldn't send korvan stat upd resp correctly", {0}},
    {CAPWAP_MSG_WTP_INFO, "Sending WTP information message", "couldn't send wtp msg correctly", {0}},
};

static const msg_def *find_def(int type)
{
    for (const msg_def &d : msg_defs)
        if (d.type == type)
            return &d;
    return nullptr;
}

/* Builds the elements of a message; false when one did not fit. */
static bool build_elements(capwap_wtp_t *wtp, const msg_def *d, uint8_t **cursor, unsigned *room,
                           const void *data, int length)
{
    uint8_t flags[CAPWAP_NO_MSG_ELEMS] = {0};
    for (uint8_t t : d->elems)
        if (t)
            flags[t] = 1;
    if (d->type == CAPWAP_MSG_WTP_EVT_REQ)
        flags[47] = 1;
    if (d->type == CAPWAP_MSG_DISC_REQ)
        flags[52] = 2; /* padding is never sent */
    if (d->type == CAPWAP_MSG_JOIN_REQ)
        flags[53] = 1;
    if (capwap_set_msg_elems(wtp, cursor, room, flags) != 0)
        return false;
    switch (d->type) {
    case CAPWAP_MSG_DISC_REQ:
        return capwap_set_vendor_elem(wtp, cursor, room, nullptr, 0, SPEC_RADIO) == 0 &&
               capwap_set_vendor_elem(wtp, cursor, room, nullptr, 0, SPEC_RADIO_V2) == 0;
    case CAPWAP_MSG_KORVAN_CONF_REQ:
        if (capwap_set_vendor_elem(wtp, cursor, room, data, length, SPEC_MIB) != 0) {
            capwap_log(CAPWAP_LOG_ERR, wtp, "couldn't send korvan conf req correctly (mib)");
            return true; /* logged with its own text */
        }
        if (wtp->flags & WTP_CONFIG_FINISHED)
            return capwap_set_vendor_elem(wtp, cursor, room, nullptr, 0, SPEC_CONFIG_FINAL) == 0;
        return true;
    case CAPWAP_MSG_KORVAN_CONF_RSP:
    case CAPWAP_MSG_KORVAN_STAT_UPD_RSP:
        return capwap_set_vendor_elem(wtp, cursor, room, nullptr, 0, SPEC_EMPTY) == 0;
    case CAPWAP_MSG_WTP_INFO:
        return capwap_set_raw_elem(wtp, cursor, room, data, length) == 0;
    default:
        return true;
    }
}

/* Sends a clear packet as its framing requires: protected packets are
 * enciphered behind the prefix and the CAPWAP header. */
static int transmit(capwap_wtp_t *wtp, const uint8_t *packet, int len, bool prot)
{
    uint8_t wire[CAPWAP_MSG_BUFSIZE + 32];
    const uint8_t *out = packet;
    int outlen = len;
    if (prot) {
        const int head = CAPWAP_PROT_PREFIX_LEN + CAPWAP_HDR_LEN;
        memcpy(wire, packet, head);
        int n = capwap_encrypt(wtp, packet + head, wire + head, len - head);
        if (n < 0)
            return -1;
        out = wire;
        outlen = head + n;
    }
    const capwap_addr_t *ac = &wtp->wtpw->ac_addr_v4;
    int sock = capwap_os_udp_socket();
    if (sock < 0 || !ac->ip) {
        capwap_log(CAPWAP_LOG_ERR, wtp, "Sending udp message failed because '%s'!",
                   sock < 0 ? "no socket" : "no controller address");
        return -1;
    }
    if (capwap_os_sendto(sock, ac, out, outlen) < 0) {
        capwap_log(CAPWAP_LOG_ERR, wtp, "Sending udp message failed because '%s'!", strerror(errno));
        return -1;
    }
    if (capwap_log_enabled(CAPWAP_LOG_DEBUG, wtp))
        capwap_log(CAPWAP_LOG_DEBUG, wtp, "Sending UDP message to %s with %d bytes",
                   capwap_addr_str(ac), outlen);
    count(wtp, traffic().tx_bytes, outlen);
    return 0;
}

extern "C" int capwap_wtp_send(capwap_wtp_t *wtp, int type, const void *data, int length,
                               int retransmit)
{
    if (!find_def(type)) {
        capwap_log(CAPWAP_LOG_ERR, wtp, "wrong message type (%d) to send for WTP", type);
        return -1;
    }
    /* A request with data never overtakes one held before it. */
    if ((type & 1) && data && length > 0 && wtp->waitlist.head)
        return capwap_window_hold(wtp, type, data, length, retransmit);
    return capwap_wtp_send_request(wtp, type, data, length, retransmit);
}

int capwap_wtp_send_request(capwap_wtp_t *wtp, int type, const void *data, int length, int retransmit)
{
    const msg_def *d = find_def(type);
    if (d->sending)
        capwap_log(CAPWAP_LOG_DEBUG, wtp, "%s", d->sending);
    uint8_t buf[CAPWAP_MSG_BUFSIZE];
    memset(buf, 0, sizeof(buf));
    bool prot = !is_clear(static_cast<uint32_t>(type));
    bool queued = retransmit == 1 && (type & 1);
    uint8_t *hdr = buf;
    if (prot) {
        buf[0] = 0x01;
        hdr = buf + CAPWAP_PROT_PREFIX_LEN;
    }
    hdr[0] = 0x00;
    hdr[1] = 0x78;
    hdr[2] = 0x03;
    hdr[3] = static_cast<uint8_t>(0x10 | (queued ? 0x08 : 0));
    hdr[8] = 6;
    memcpy(hdr + 9, wtp->mac, 6);
    int seq = (type & 1) ? capwap_window_seqno(wtp, queued) : wtp->rcv_seqno;
    if (seq < 0)
        return capwap_window_hold(wtp, type, data, length, retransmit);
    uint8_t *ctl = hdr + CAPWAP_HDR_LEN;
    put32(ctl, static_cast<uint32_t>(type));
    ctl[4] = static_cast<uint8_t>(seq);
    unsigned budget = prot ? CAPWAP_PROTECTED_BUDGET : CAPWAP_CLEAR_BUDGET;
    unsigned room = budget;
    uint8_t *cursor = ctl + CAPWAP_CTL_HDR_LEN;
    if (!build_elements(wtp, d, &cursor, &room, data, length))
        capwap_log(CAPWAP_LOG_ERR, wtp, "%s", d->failed);
    put16(ctl + 5, budget - room);
    int len = static_cast<int>(cursor - buf);
    count(wtp, traffic().tx_packets, 1);
    transmit(wtp, buf, len, prot);
    if (queued)
        capwap_window_track(wtp, static_cast<uint8_t>(seq), static_cast<uint32_t>(type), buf, len);
    return 0;
}

void capwap_wtp_resend(capwap_wtp_t *wtp, capwap_retrans_t *r, uint8_t seq)
{
    bool prot = !is_clear(r->type);
    int ctl = (prot ? CAPWAP_PROT_PREFIX_LEN : 0) + CAPWAP_HDR_LEN;
    r->packet[ctl + 4] = seq;
    count(wtp, traffic().tx_packets, 1);
    count(wtp, traffic().retransmissions, 1);
    transmit(wtp, r->packet, r->len, prot);
}

/* ---- receiving ---------------------------------------------------------------- */

/* Decodes a message's elements when its event is accepted and delivers the
 * event; answers the decoding result (or -1 when not delivered). */
static int deliver(capwap_wtp_t *wtp, int event, const uint8_t *elems, int len, int kflag,
                   bool prot, uint32_t type)
{
    if (!capwap_wtp_event_accepted(wtp, event)) {
        /* The dispatcher logs it and nothing else happens. */
        capwap_dispatch_event(wtp, event, nullptr, 0);
        return -1;
    }
    bool korvan_init = type == CAPWAP_MSG_KORVAN_INIT;
    wtp->rx_protected = prot;
    wtp->rx_key_allowed = korvan_init && wtp->state == CAPWAP_STATE_AUTHORIZE;
    wtp->rx_key_taken = 0;
    int r = capwap_decode_message_elems(wtp, elems, len);
    bool key_taken = wtp->rx_key_taken;
    bool key_allowed = wtp->rx_key_allowed;
    wtp->rx_protected = wtp->rx_key_allowed = wtp->rx_key_taken = 0;
    if (korvan_init && key_allowed && (!key_taken || r != 0)) {
        capwap_log(CAPWAP_LOG_WARNING, wtp, "Dropping a Korvan Init without a usable session key");
        return r ? r : -1;
    }
    if (korvan_init && key_allowed)
        wtp->session_keyed = 1;
    if (type == CAPWAP_MSG_KORVAN_CONF_REQ && r != 0)
        capwap_log(CAPWAP_LOG_DEBUG, wtp, "Problem on decoding korvan config message!");
    if (type == CAPWAP_MSG_KORVAN_STAT_UPD_REQ && r != 0)
        capwap_log(CAPWAP_LOG_WARNING, wtp, "Problem on decoding korvan stat upd message!");
    capwap_evdata_t ev{};
    ev.bytes[0] = static_cast<uint8_t>(r);
    ev.bytes[1] = static_cast<uint8_t>(kflag);
    capwap_dispatch_event(wtp, event, ev.bytes, 0);
    return r;
}

/* Messages that only carry elements; taken once the WTP has joined. */
static void decode_only(capwap_wtp_t *wtp, const uint8_t *elems, int len)
{
    if (wtp->state < CAPWAP_STATE_CONFIGURE || wtp->state == CAPWAP_STATE_RESET)
        return;
    wtp->rx_protected = 1;
    capwap_decode_message_elems(wtp, elems, len);
    wtp->rx_protected = 0;
}

static void seen(capwap_wtp_t *wtp, int len)
{
    count(wtp, traffic().rx_packets, 1);
    count(wtp, traffic().rx_bytes, len);
    if (wtp->mib_info)
        capwap_col_setint(wtp->mib_info, traffic().last_seen, capwap_uptime_in_millis() / 1000, 1,
                          nullptr);
}

/* A datagram from the controller's address dropped as broken: anyone who
 * can send with that address can make these, so an error line at most once
 * a second, counting what was dropped meanwhile. */
static void drop_broken(capwap_wtp_t *wtp, const char *fmt, ...) __attribute__((format(printf, 2, 3)));
static void drop_broken(capwap_wtp_t *wtp, const char *fmt, ...)
{
    wtp->broken_dropped++;
    uint32_t now = capwap_uptime_in_millis();
    if (wtp->broken_reported && now - wtp->broken_reported < 1000)
        return;
    char text[160];
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(text, sizeof(text), fmt, ap);
    va_end(ap);
    capwap_log(CAPWAP_LOG_ERR, wtp, "%s (%u broken messages dropped)", text, wtp->broken_dropped);
    wtp->broken_reported = now ? now : 1;
    wtp->broken_dropped = 0;
}

/* Whether an element list ends exactly where the message says it does; a
 * trailing header that claims more bytes than remain makes the whole
 * message malformed (it is dropped, nothing of it decoded). */
static bool elements_well_formed(capwap_wtp_t *wtp, uint32_t type, const uint8_t *elems, int len)
{
    int pos = 0;
    while (pos < len) {
        if (len - pos < 4 || static_cast<int>(get16(elems + pos + 2)) > len - pos - 4) {
            drop_broken(wtp, "Dropping a malformed message (type %lu): an element runs past its end",
                        static_cast<unsigned long>(type));
            return false;
        }
        pos += 4 + static_cast<int>(get16(elems + pos + 2));
    }
    return true;
}

static void receive_clear(capwap_wtp_t *wtp, const uint8_t *buf, int len)
{
    int hlen = buf[1] >> 3;
    if (hlen < 4 || len < hlen + CAPWAP_CTL_HDR_LEN)
        return;
    if (!(buf[3] & 0x10)) {
        drop_broken(wtp, "No-DTLS: NO radio mac address in header!");
        return;
    }
    const uint8_t *ctl = buf + hlen;
    uint32_t type = get32(ctl);
    int elemlen = static_cast<int>(get16(ctl + 5));
    if (elemlen > len - hlen - CAPWAP_CTL_HDR_LEN) {
        drop_broken(wtp, "Dropping a message whose elements run past the datagram");
        return;
    }
    const uint8_t *elems = ctl + CAPWAP_CTL_HDR_LEN;
    if (type != CAPWAP_MSG_DISC_REQ && !elements_well_formed(wtp, type, elems, elemlen))
        return;
    if (type == CAPWAP_MSG_DISC_RSP) {
        capwap_log(CAPWAP_LOG_DEBUG, wtp, "Receiving Discovery response");
        deliver(wtp, CAPWAP_EVT_DISC_RSP, elems, elemlen, 0, false, type);
    } else if (type == CAPWAP_MSG_KORVAN_INIT) {
        capwap_log(CAPWAP_LOG_DEBUG, wtp, "Receiving Korvan Init");
        deliver(wtp, CAPWAP_EVT_KORVAN_INIT_RCV, elems, elemlen, 0, false, type);
    } else if (type == CAPWAP_MSG_DISC_REQ) {
        return;
    } else {
        drop_broken(wtp, "packet is not secured and no discovery or korvan_init msg!");
        return;
    }
    seen(wtp, len);
}

static void receive_protected(capwap_wtp_t *wtp, const uint8_t *buf, int len)
{
    /* Until a Korvan Init has supplied the session key, protected framing
     * proves nothing: anyone who can use the controller's address could
     * write tables or reset the device with the null cipher. */
    if (!wtp->session_keyed) {
        capwap_log(CAPWAP_LOG_DEBUG, wtp, "Dropping a protected message before the session key");
        return;
    }
    if (len < CAPWAP_PROT_PREFIX_LEN + 4)
        return;
    const uint8_t *hdr = buf + CAPWAP_PROT_PREFIX_LEN;
    int hlen = hdr[1] >> 3;
    if (hlen < 4 || len < CAPWAP_PROT_PREFIX_LEN + hlen)
        return;
    if (!(hdr[3] & 0x10)) {
        drop_broken(wtp, "DTLS: NO radio mac address in header!");
        return;
    }
    int kflag = (hdr[3] & 0x08) ? 1 : 0;
    seen(wtp, len);
    uint8_t plain[CAPWAP_MSG_BUFSIZE + 32];
    int clen = len - CAPWAP_PROT_PREFIX_LEN - hlen;
    memcpy(plain, hdr + hlen, static_cast<size_t>(clen));
    int plen = capwap_decrypt(wtp, plain, clen);
    if (plen < 0)
        drop_broken(wtp, "Decryption failed!");
    if (plen < CAPWAP_CTL_HDR_LEN) {
        capwap_wipe(plain, static_cast<size_t>(clen));
        return;
    }
    uint32_t type = get32(plain);
    uint8_t seq = plain[4];
    int elemlen = static_cast<int>(get16(plain + 5));
    if (elemlen > plen - CAPWAP_CTL_HDR_LEN) {
        capwap_wipe(plain, static_cast<size_t>(clen));
        drop_broken(wtp, "Dropping a message whose elements run past the datagram");
        return;
    }
    const uint8_t *elems = plain + CAPWAP_CTL_HDR_LEN;
    if (!elements_well_formed(wtp, type, elems, elemlen)) {
        capwap_wipe(plain, static_cast<size_t>(clen));
        return;
    }
    wtp->rcv_seqno = seq;
    if (!(type & 1) && wtp->state == CAPWAP_STATE_RESET) {
        /* Answers to the requests of the session that was reset: a reset
         * with a full window leaves hundreds of them on their way. */
        capwap_log(CAPWAP_LOG_DEBUG, wtp, "Dropping a response of type %lu with number %d after the reset",
                   static_cast<unsigned long>(type), seq);
        capwap_wipe(plain, static_cast<size_t>(clen));
        return;
    }
    if (!(type & 1) && type != CAPWAP_MSG_DISC_RSP)
        capwap_window_acknowledge(wtp, type, seq, capwap_os_rx_arrival());
    struct route {
        uint32_t type;
        int event; /* -1: decode only */
        const char *log;
    };
    static const route routes[] = {
        {CAPWAP_MSG_JOIN_RSP, CAPWAP_EVT_JOIN_RSP, "Receiving Join response"},
        {CAPWAP_MSG_CONF_STAT_RSP, CAPWAP_EVT_CONFIG_STAT_RSP, "Receiving Config Status response"},
        {CAPWAP_MSG_CONF_UPD_REQ, -1, nullptr},
        {CAPWAP_MSG_WTP_EVT_RSP, -1, "Receiving WTP Event response"},
        {CAPWAP_MSG_CHG_STATE_RSP, CAPWAP_EVT_CHG_EVT_RSP, "Receiving Change State Event response"},
        {CAPWAP_MSG_ECHO_REQ, CAPWAP_EVT_ECHO_REQ, "Receiving Echo request"},
        {CAPWAP_MSG_ECHO_RSP, CAPWAP_EVT_ECHO_RSP, "Receiving Echo response"},
        {CAPWAP_MSG_IMAGE_DATA_REQ, CAPWAP_EVT_IMAGE_DATA_REQ, "Receiving Image Data request"},
        {CAPWAP_MSG_IMAGE_DATA_RSP, CAPWAP_EVT_IMAGE_DATA_RSP, "Receiving Image Data response"},
        {CAPWAP_MSG_RESET_REQ, CAPWAP_EVT_RESET_REQ, "Receiving Reset request"},
        {CAPWAP_MSG_CLEAR_CONF_REQ, -1, "Receiving Clear Config request"},
        {CAPWAP_MSG_STA_CONF_REQ, -1, "Receiving Station Config request"},
        {CAPWAP_MSG_KORVAN_CONF_REQ, CAPWAP_EVT_KORVAN_CONF_REQ, "Receiving Korvan Config request"},
        {CAPWAP_MSG_KORVAN_CONF_RSP, CAPWAP_EVT_KORVAN_CONF_RSP, "Receiving Korvan Config response"},
        {CAPWAP_MSG_KORVAN_STAT_UPD_REQ, CAPWAP_EVT_KORVAN_STAT_UPD_REQ,
         "Receiving Korvan Statistic Update request"},
    };
    for (const route &r : routes) {
        if (r.type != type)
            continue;
        if (r.log)
            capwap_log(CAPWAP_LOG_DEBUG, wtp, "%s", r.log);
        if (r.event < 0)
            decode_only(wtp, elems, elemlen);
        else
            deliver(wtp, r.event, elems, elemlen,
                    type == CAPWAP_MSG_KORVAN_CONF_REQ ? kflag : 0, true, type);
        capwap_wipe(plain, static_cast<size_t>(clen));
        return;
    }
    capwap_wipe(plain, static_cast<size_t>(clen));
    drop_broken(wtp, "discarding unknown or unsupported msg type (%lu) in WTP mode",
                static_cast<unsigned long>(type));
}

/* An empty or over-long datagram from the controller's address: an error,
 * but at most one line a second, counting what was dropped meanwhile, so
 * that a flood neither fills the log nor waits on a slow log reader. */
static void drop_bad_size(capwap_wtp_t *wtp, int len)
{
    wtp->bad_size_dropped++;
    uint32_t now = capwap_uptime_in_millis();
    if (wtp->bad_size_reported && now - wtp->bad_size_reported < 1000)
        return;
    capwap_log(CAPWAP_LOG_ERR, wtp,
               "Dropped %u empty or over-long messages from the controller (the last %d bytes)",
               wtp->bad_size_dropped, len);
    wtp->bad_size_reported = now ? now : 1;
    wtp->bad_size_dropped = 0;
}

extern "C" void capwap_wtp_receive(int, const capwap_addr_t *src, const capwap_addr_t *,
                                   uint8_t *buf, int len)
{
    capwap_wtp_t *wtp = cglob->wtp;
    if (!(cglob->flags & CAPWAP_GLOB_WTP_UP) || !wtp)
        return;
    if (wtp->wtpw->flags & WTPW_BLOCKED) {
        capwap_log(CAPWAP_LOG_DEBUG, wtp, "Ignoring received message cause WTP is blocked");
        return;
    }
    /* The sender first: whatever anyone else sends costs a debug line at
     * most. */
    const capwap_addr_t *ac = &wtp->wtpw->ac_addr_v4;
    if (!ac->ip || src->ip != ac->ip || src->port != ac->port) {
        if (capwap_log_enabled(CAPWAP_LOG_DEBUG, wtp))
            capwap_log(CAPWAP_LOG_DEBUG, wtp, "Ignoring a message of %d bytes from %s (not the controller)",
                       len, capwap_addr_str(src));
        return;
    }
    if (len < 1 || len > CAPWAP_MSG_BUFSIZE) {
        drop_bad_size(wtp, len);
        return;
    }
    if (buf[0] >> 4 != 0) {
        drop_broken(wtp, "packet with wrong version rcvd => discard");
        return;
    }
    switch (buf[0] & 0x0f) {
    case 0:
        receive_clear(wtp, buf, len);
        break;
    case 1:
        receive_protected(wtp, buf, len);
        break;
    default:
        break;
    }
}

/* ---- WTP information message -------------------------------------------------- */

extern "C" int capwap_wtp_info_msg(int level, const char *fmt, ...)
{
    capwap_wtp_t *wtp = cglob->wtp;
    if (!wtp)
        return -1;
    if (wtp->state < CAPWAP_STATE_CONFIGURE || wtp->state > CAPWAP_STATE_KORVAN_CONFIGURE) {
        capwap_log(CAPWAP_LOG_ERR, wtp, "Cannot send message on wtp state '%d'", wtp->state);
        return -1;
    }
    uint8_t payload[2 + 255];
    char *text = reinterpret_cast<char *>(payload + 2);
    va_list ap;
    va_start(ap, fmt);
    int n = vsnprintf(text, 255, fmt, ap);
    va_end(ap);
    if (n < 0) {
        capwap_log(CAPWAP_LOG_ERR, wtp, "Cannot format message");
        return -1;
    }
    if (n > 254) {
        n = 254;
        capwap_log(CAPWAP_LOG_DEBUG, wtp, "Message has been truncated because its too long");
    }
    payload[0] = static_cast<uint8_t>(level);
    payload[1] = static_cast<uint8_t>(n);
    return capwap_wtp_send(wtp, CAPWAP_MSG_WTP_INFO, payload, 2 + n, 0);
}

extern "C" void capwap_wtp_lists_clear(capwap_wtp_t *wtp)
{
    capwap_timer_clear(wtp);
    capwap_retranslist_clear(wtp);
    capwap_confmiblist_clear(wtp);
    while (wtp->zemorellist.head) {
        capwap_link_t *l = wtp->zemorellist.head;
        capwap_list_unlink(&wtp->zemorellist, l);
        free(l);
    }
}
