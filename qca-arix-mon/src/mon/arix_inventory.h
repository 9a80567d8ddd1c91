/*
 * The inventory: the radios, the VAPs (WLAN interfaces) of each radio and
 * the stations of each VAP, kept in memory on the records of mon_context.h
 * and mirrored into the monitoring tree through the writer (arix_db.h).
 *
 * Radios are discovered once at start; VAPs are synchronised every 15 s and
 * stations every 20 s, each pass counting from the end of the previous one.
 * Information, capabilities and statistics are read from the driver and
 * written only when asked for (the update functions).  Batches of tree
 * changes are made under the monitor lock.
 *
 * Names from the driver are taken only when they are valid interface names
 * (arix_utils_valid_ifname); their replies are bounds-checked first.
 * Results: 1 on success, 0 on failure, unless a function says otherwise.
 */
#ifndef ARIX_INVENTORY_H
#define ARIX_INVENTORY_H

#include <stdint.h>

#include "acfg_os_req.h"
#include "mon_context.h"

#define ARIX_INTERFACES_PERIOD 15 /* seconds */
#define ARIX_STATIONS_PERIOD 20
/* Station-list reply buffer: room for the radio's maximum clients, or this
 * much when the driver does not say; at most what the request's 16-bit
 * length can carry, in whole records. */
#define ARIX_STA_LIST_SIZE 24576
#define ARIX_STA_LIST_MAX (65535 / ACFG_STA_INFO_SIZE * ACFG_STA_INFO_SIZE)

/* ---- radios ------------------------------------------------------------ */

/* Deletes "controllers wlan radios", then discovers the radios (wifi0 to
 * wifi3 in that order, those that answer SIOCGIFFLAGS) and writes each.
 * Always 1: a radio that fails to appear is not retried. */
int arix_controllers_init(mon_context_t *context);
/* Frees every radio. */
void arix_controllers_deinit(mon_context_t *context);
mon_controller_t *arix_controllers_find(mon_context_t *context, const char *name);
/* Unlinks and frees a radio: its VAPs (deleting "interfaces wlan" when it
 * had any), its "neighbors" node and every timeout that refers to it. */
void arix_controller_free(mon_controller_t *radio);

int arix_controller_update_info(mon_controller_t *radio);
int arix_controller_update_caps(mon_controller_t *radio);
int arix_controller_update_stats(mon_controller_t *radio);
/* Information, capabilities and statistics: all run, 1 when all succeeded. */
int arix_controller_update(mon_controller_t *radio);
int arix_controllers_update(mon_context_t *context);

/* ---- VAPs -------------------------------------------------------------- */

/* Deletes "interfaces wlan", then runs the VAP pass at once and every 15 s. */
int arix_interfaces_init(mon_context_t *context);
void arix_interfaces_deinit(mon_context_t *context);
/* The 15-s pass (also the timeout's handler; ctx is the context).  First
 * rewrites every family when the writer rebuilt a lost session. */
void arix_interfaces_sync(void *ctx, void *user_data);

/* Appends a VAP (state down) and writes it, which traps "interface %s add";
 * on success raises ARIX_EVENT_IFACE_ADDED.  NULL when the write failed. */
mon_interface_t *arix_interfaces_add(mon_controller_t *radio, const char *name);
/* Deletes the node (trap "interface %s del"), frees the VAP with its
 * stations and raises ARIX_EVENT_IFACE_DELETED. */
void arix_interfaces_del(mon_controller_t *radio, const char *name);
mon_interface_t *arix_interfaces_find(mon_context_t *context, const char *name);
/* Frees all VAPs of the radio and, when it had any, deletes "interfaces
 * wlan" (the VAPs of every radio) from the tree. */
void arix_interfaces_clear(mon_controller_t *radio);
/* Unlinks and frees a VAP with its stations, after cancelling every timeout
 * that refers to it.  No tree change. */
void arix_interface_free(mon_interface_t *vap);

int arix_interface_update_info(mon_interface_t *vap);
int arix_interface_update_stats(mon_interface_t *vap);
/* Information and statistics, then every station. */
int arix_interface_update(mon_interface_t *vap);
int arix_interfaces_update(mon_context_t *context);

/* ---- stations ---------------------------------------------------------- */

/* Subscribes the station clean-up to ARIX_EVENT_IFACE_DOWN, then runs the
 * station pass at once and every 20 s. */
int arix_stations_init(mon_context_t *context);
void arix_stations_deinit(mon_context_t *context);
/* The 20-s pass (also the timeout's handler; ctx is the context). */
void arix_stations_sync(void *ctx, void *user_data);

/* A MAC listed on any VAP is first removed there (as by arix_stations_del);
 * then the station is appended here and written (trap); on success raises
 * ARIX_EVENT_STATION_ADDED.  NULL when the write failed. */
mon_station_t *arix_stations_add(mon_interface_t *vap, const uint8_t mac[6]);
/* When listed on this VAP: frees it, deletes its node (trap) and raises
 * ARIX_EVENT_STATION_DELETED.  1 when it was listed. */
int arix_stations_del(mon_interface_t *vap, const uint8_t mac[6]);
int arix_station_exist(mon_interface_t *vap, const uint8_t mac[6]);
/* text: "xx:xx:xx:xx:xx:xx". */
mon_station_t *arix_stations_find(mon_interface_t *vap, const char *text);
/* Frees the VAP's stations and deletes its "stations" node: no traps, no
 * events.  The clean-up when the VAP goes down. */
void arix_stations_clear(mon_interface_t *vap);

int arix_station_update_info(mon_station_t *sta);
int arix_station_update_stats(mon_station_t *sta);
int arix_station_update(mon_station_t *sta);
int arix_stations_update(mon_interface_t *vap);

/* ---- session rebuild --------------------------------------------------- */

/* Writes every radio (with its empty "neighbors"), VAP and station again,
 * under the monitor lock; the add traps go out again. */
void arix_inventory_rewrite(mon_context_t *context);

#endif
