/*
 * The monitor daemon's process-wide context and the inventory records that
 * hang from it.  One context exists; every module receives it.  The records
 * are plain structures; the inventory module owns their life cycle.
 */
#ifndef ARIX_MON_CONTEXT_H
#define ARIX_MON_CONTEXT_H

#include <stdint.h>

#include "dl_list.h"
#include "ostrel.h"

#define ARIX_NAME_LEN 16

/* LED modes, as wished by the "leds" setting and as last applied. */
enum {
    ARIX_LEDS_UNSET = 0, /* shown as normal */
    ARIX_LEDS_OFF = 1,
    ARIX_LEDS_MINIMAL = 2,
    ARIX_LEDS_NORMAL = 3,
};

typedef struct mon_context {
    ostrel_t *ostrel;        /* configuration-daemon session; arix_db_init */
    int ioctl_sock;          /* driver request socket; 0 = not open */
    int query_sock;          /* query listening socket; 0 = not open */
    dl_list query_clients;   /* connections waiting for their request */
    int query_client_count;
    int query_paused;        /* listening socket out of the loop: clients full */
    int netlink_sock;        /* rtnetlink socket; 0 = not open */
    dl_list event_subs;      /* mon_event_sub_t */
    int leds_mode;           /* wish */
    int leds_mode_applied;
    int leds_status_wifi0;   /* 0..2, applied last */
    int leds_status_wifi1;
    dl_list controllers;     /* mon_controller_t, discovery order */
} mon_context_t;

/* A radio. */
typedef struct mon_controller {
    dl_list list;
    char name[ARIX_NAME_LEN];  /* "wifi0" to "wifi3" */
    uint8_t channel;           /* 0 until known */
    dl_list interfaces;        /* mon_interface_t */
    dl_list neighbors;         /* mon_neighbor_t, first sighting order */
    uint8_t bkscan_enabled;
    uint8_t bkscan_running;
    uint32_t sweep_interval;   /* seconds */
    mon_context_t *context;
    uint16_t max_clients;      /* the driver's station limit, 0 when unknown */
    uint8_t active_scan;       /* a query's scan was started and has not ended */
} mon_controller_t;

/* Interface states, indexes of their texts "down", "up", "run", "cac", "scan". */
enum {
    ARIX_IFACE_DOWN = 0,
    ARIX_IFACE_UP = 1,
    ARIX_IFACE_RUN = 2,
    ARIX_IFACE_CAC = 3,
    ARIX_IFACE_SCAN = 4,
};

/* A VAP (WLAN interface) of a radio. */
typedef struct mon_interface {
    dl_list list;
    char name[ARIX_NAME_LEN];
    int state;
    dl_list stations;          /* mon_station_t */
    mon_controller_t *controller;
} mon_interface_t;

typedef struct mon_station {
    dl_list list;
    uint8_t mac[6];
    mon_interface_t *interface;
    uint16_t inact;            /* seconds, from the driver's station list */
} mon_station_t;

/* Bytes of a scan record kept per neighbour to see what changed: the fixed
 * part before the SSID. */
#define ARIX_SCAN_RECORD_HEAD 152
/* SSID display text, without its terminator. */
#define ARIX_SSID_TEXT_LEN 64

/* A neighbouring access point seen by a radio's scans. */
typedef struct mon_neighbor {
    dl_list list;
    uint8_t bssid[6];
    char ssid[ARIX_SSID_TEXT_LEN + 1];
    uint32_t last_seen;        /* seconds since the epoch */
    uint8_t record[ARIX_SCAN_RECORD_HEAD]; /* as last written to the tree */
    mon_controller_t *controller;
} mon_neighbor_t;

#endif
