/*
 * The driver's and the kernel's events: link messages about the VAPs from
 * an rtnetlink socket, and the wireless events carried inside them (end of
 * an active scan, the driver's custom events).  Each event updates the
 * inventory, the tree and the neighbour table.
 *
 * Every walk checks lengths before it reads: a message, attribute or event
 * that does not fit stops the walk of its message with a log line.
 * Results: 1 on success, 0 on failure.
 */
#ifndef ARIX_NETLINK_H
#define ARIX_NETLINK_H

#include <stddef.h>
#include <stdint.h>

#include "mon_context.h"

#define ARIX_NETLINK_READS 10     /* reads per readiness */
#define ARIX_NETLINK_BUFFER 8192
#define ARIX_SCAN_COMPLETE_DELAY 10 /* seconds */
#define ARIX_SCAN_RECOVERY_DELAY 30

/* Reasons of interface_change_state. */
enum {
    ARIX_CHG_LINK_UP = 0,
    ARIX_CHG_LINK_DOWN = 1,
    ARIX_CHG_RADIO_DOWN = 2, /* the radio's own events */
    ARIX_CHG_RADIO_UP = 3,
    ARIX_CHG_REPORT = 4,     /* trap even without a change */
};

int arix_netlink_init(mon_context_t *context);
void arix_netlink_deinit(mon_context_t *context);

/* Walks the netlink messages of one read. */
void arix_netlink_process(mon_context_t *context, const uint8_t *data, size_t size);
/* Walks the wireless events of an IFLA_WIRELESS payload; name is the
 * interface of the message (may be empty). */
void netlink_process_wireless(mon_context_t *context, const char *name, const uint8_t *data,
                              size_t size);

/* Reads the VAP's state from the driver; on a change records it and
 * raises its event; traps "interface %s chg" on a change or with
 * ARIX_CHG_REPORT. */
void interface_change_state(mon_interface_t *vap, int reason);
/* Cancels the VAP's pending background-scan completion and recovery. */
void arix_interface_clean_scan_events(mon_interface_t *vap);

#endif
