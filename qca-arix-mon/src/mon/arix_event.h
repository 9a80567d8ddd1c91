/*
 * The daemon's internal event bus: modules tell each other about interfaces
 * and stations.  Delivery is synchronous, to the newest subscriber first.
 * Results: 1 on success, 0 on failure.
 */
#ifndef ARIX_EVENT_H
#define ARIX_EVENT_H

#include "mon_context.h"

typedef enum mon_event_id {
    ARIX_EVENT_IFACE_ADDED = 0,   /* a: radio,     b: interface name */
    ARIX_EVENT_IFACE_DELETED = 1, /* a: radio,     b: interface name */
    ARIX_EVENT_IFACE_RUN = 2,     /* a: radio,     b: interface */
    ARIX_EVENT_IFACE_DOWN = 3,    /* a: radio,     b: interface */
    ARIX_EVENT_STATION_ADDED = 4, /* a: interface, b: station MAC (6 bytes) */
    ARIX_EVENT_STATION_DELETED = 5,
} mon_event_id_t;

typedef void (*arix_event_cb_t)(mon_context_t *context, void *a, void *b);

typedef struct mon_event_sub {
    dl_list list;
    int id; /* mon_event_id_t; -1 once removed during a delivery */
    arix_event_cb_t callback;
} mon_event_sub_t;

int arix_event_init(mon_context_t *context);
void arix_event_deinit(mon_context_t *context);
int arix_event_register(mon_context_t *context, mon_event_id_t id, arix_event_cb_t callback);
/* Removes the first subscriber with that id and callback.  Safe from inside
 * a callback: a subscriber removed there is not called afterwards. */
void arix_event_unregister(mon_context_t *context, mon_event_id_t id, arix_event_cb_t callback);
void arix_event_deliver(mon_context_t *context, mon_event_id_t id, void *a, void *b);

#endif
