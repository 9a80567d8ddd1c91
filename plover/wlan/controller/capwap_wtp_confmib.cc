/*
 * capwap_wtp_confmib.cc - the confirmation queue: changed rows pushed to
 * the controller as row text, one at a time; an entry that asks for an
 * acknowledgement stays at the head until the answer to its request (or
 * the session's end) takes it out, so the controller sees the rows in the
 * order they changed. capwap_send_row sends one row's text at once,
 * outside the queue, while the WTP runs.
 */
#include "capwap.h"

#include <stdint.h>
#include <stdlib.h>

#include "mibdrv.h"

static void confmib_free(capwap_wtp_t *wtp, capwap_confmib_t *e)
{
    capwap_list_unlink(&wtp->confmiblist, &e->link);
    if (e->row)
        mib_release(e->row, 0);
    free(e);
}

extern "C" void capwap_confmiblist_clear(capwap_wtp_t *wtp)
{
    while (wtp->confmiblist.head)
        confmib_free(wtp, reinterpret_cast<capwap_confmib_t *>(wtp->confmiblist.head));
}

extern "C" int dll_confmiblist_insert_last(capwap_wtp_t *wtp, int table, int rowno, int mask,
                                           int ack, void *row)
{
    for (capwap_link_t *l = wtp->confmiblist.head; l; l = l->next) {
        auto *e = reinterpret_cast<capwap_confmib_t *>(l);
        if (e->table == table && e->rowno == rowno && e->mask == mask) {
            capwap_log(CAPWAP_LOG_DEBUG, wtp, "Confmib entry tableno=%d rowno=%d already exists",
                       table, rowno);
            return 1;
        }
    }
    auto *e = static_cast<capwap_confmib_t *>(calloc(1, sizeof(capwap_confmib_t)));
    if (!e) {
        capwap_log(CAPWAP_LOG_ERR, wtp, "No mem for confmib");
        return -1;
    }
    e->table = table;
    e->rowno = rowno;
    e->mask = mask;
    e->ack = ack;
    if (row && mib_lock(row) == 0)
        e->row = row;
    capwap_list_append(&wtp->confmiblist, &e->link);
    capwap_log(CAPWAP_LOG_DEBUG, wtp, "inserted Confmib entry for tblno=%d, rowno=%d", table, rowno);
    return 0;
}

extern "C" int wtp_confmib_step(capwap_wtp_t *wtp)
{
    auto *head = reinterpret_cast<capwap_confmib_t *>(wtp->confmiblist.head);
    if (!head || head->state == 1)
        return INT32_MAX;
    if (head->state == 2) {
        confmib_free(wtp, head);
        head = reinterpret_cast<capwap_confmib_t *>(wtp->confmiblist.head);
        if (!head)
            return INT32_MAX;
        if (head->state == 1 || head->state == 2) {
            capwap_log(CAPWAP_LOG_ERR, wtp, "ERROR in confmib - state:%d rowno:%d tableno:%d seqno:%d ack:%d",
                       head->state, head->rowno, head->table, head->seqno, head->ack);
            confmib_free(wtp, head);
            return 0;
        }
    }
    if (head->row && mib_isdeleted(head->row) == 1) {
        /* Its delete text has gone out already (a departed station or
         * neighbour): the row must not reappear after it. */
        capwap_log(CAPWAP_LOG_DEBUG, wtp, "Dropping Confmib entry tableno=%d rowno=%d of a deleted row",
                   head->table, head->rowno);
        confmib_free(wtp, head);
        return 0;
    }
    /* The head notes the number its request goes out with: it goes only
     * when one is free and nothing held is ahead of it. */
    if (!capwap_wtp_seqno_free(wtp) || wtp->waitlist.head)
        return 100;
    const char *text = nullptr;
    int n = capwap_row_to_text(head->table, head->rowno, head->row, head->mask, &text);
    if (n <= 0) {
        capwap_log(CAPWAP_LOG_ERR, wtp, "CONFMIB mib encoding failed for tableno:%d rowno:%d",
                   head->table, head->rowno);
        confmib_free(wtp, head);
        return 0;
    }
    capwap_wtp_send(wtp, CAPWAP_MSG_KORVAN_CONF_REQ, text, n, head->ack ? 1 : 0);
    head->seqno = wtp->snd_seqno;
    if (head->ack) {
        head->state = 1;
        return INT32_MAX;
    }
    head->state = 2;
    return rand() % 30;
}

extern "C" int capwap_send_row(capwap_wtp_t *wtp, int table, int rowno, int mask, int ack)
{
    int64_t state = 0;
    if (!wtp->mib_info || capwap_row_getint(wtp->mib_info, "wlcWTPInfoState", &state) != 0 ||
        state != 8)
        return -1;
    const char *text = nullptr;
    int n = capwap_row_to_text(table, rowno, nullptr, mask, &text);
    if (n <= 0)
        return -1;
    capwap_wtp_send(wtp, CAPWAP_MSG_KORVAN_CONF_REQ, text, n, ack ? 1 : 0);
    return 0;
}
