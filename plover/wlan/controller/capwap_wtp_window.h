/*
 * capwap_wtp_window.h - what the request window (capwap_wtp_window) and the
 * message framing (capwap_wtp_msg) ask of each other; the daemon's other
 * modules use capwap.h's capwap_wtp_send, capwap_wtp_retransmit and
 * capwap_wtp_seqno_free.
 */
#ifndef CAPWAP_WTP_WINDOW_H
#define CAPWAP_WTP_WINDOW_H

#include "capwap.h"

/* ---- the window (capwap_wtp_window) ---------------------------------------- */

/* The number the next request goes out with, or -1 while none is free;
 * answer_asked tells whether the request waits for an answer under it. */
int capwap_window_seqno(capwap_wtp_t *wtp, bool answer_asked);
/* Holds a request until a number frees: 0, or -1 without memory (logged). */
int capwap_window_hold(capwap_wtp_t *wtp, int type, const void *data, int length, int retransmit);
/* Keeps a request sent under seq for retransmission and starts its timer. */
void capwap_window_track(capwap_wtp_t *wtp, uint8_t seq, uint32_t type, const uint8_t *packet, int len);
/* A response of the given type with number seq reached the socket at
 * arrived (clock ms): it acknowledges the request it answers, if any. */
void capwap_window_acknowledge(capwap_wtp_t *wtp, uint32_t type, uint8_t seq, uint32_t arrived);

/* ---- framing (capwap_wtp_msg) ------------------------------------------------ */

/* Builds and sends a message now (a request takes the next free number, or
 * is held until one frees); as capwap_wtp_send. */
int capwap_wtp_send_request(capwap_wtp_t *wtp, int type, const void *data, int length, int retransmit);
/* Sends a kept request again under number seq, counted as a retransmission. */
void capwap_wtp_resend(capwap_wtp_t *wtp, capwap_retrans_t *r, uint8_t seq);

#endif
