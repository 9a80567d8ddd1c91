/*
 * The radio configuration program's device model: one device, its radios,
 * their WLAN interfaces with security and MAC filter, and the band-steering
 * lists, as discovery builds it from the configuration and monitoring
 * trees.  Plain records in circular doubly linked lists (discovery order).
 * It lives beside acfg because the band-steering notification reads it.
 */
#ifndef ARIX_CONF_MODEL_H
#define ARIX_CONF_MODEL_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* A list head and the link inside each record are the same kind of node. An empty list is a head
   whose two pointers lead back to itself, so insertion and removal need no NULL checks and no
   special case for the first or last record. A head filled with zeros is not an empty list; it
   must go through dl_list_init before any other helper sees it. */
struct dl_list {
    struct dl_list *next;
    struct dl_list *prev;
};

static inline void dl_list_init(struct dl_list *list)
{
    list->next = list;
    list->prev = list;
}

/* Puts item directly behind list, which may be the head or any linked node. The old successor's
   prev is set before list->next changes, because that successor is only reachable through
   list->next. On an empty list the successor is the head itself, so both of its pointers end up at
   item. */
static inline void dl_list_add(struct dl_list *list, struct dl_list *item)
{
    item->next = list->next;
    item->prev = list;
    list->next->prev = item;
    list->next = item;
}

/* The head's prev is the last record, so adding behind it appends and keeps discovery order; on an
   empty list prev is the head and the result is the same as dl_list_add. */
static inline void dl_list_add_tail(struct dl_list *list, struct dl_list *item)
{
    dl_list_add(list->prev, item);
}

/* Leaves item pointing at itself, so removing it a second time touches no other node. The record
   around it is not freed; that stays with the caller. */
static inline void dl_list_del(struct dl_list *item)
{
    item->next->prev = item->prev;
    item->prev->next = item->next;
    item->next = item;
    item->prev = item;
}

static inline int dl_list_empty(const struct dl_list *list)
{
    return list->next == list;
}

#define dl_list_entry(item, type, member) ((type *)(void *)((char *)(item) - offsetof(type, member)))
/* The step reads the link of the current record after the body has run, so the body must neither
   free nor unlink it: an unlinked node points at itself and the loop would not end. After a full
   pass item is computed from the head and is not a record. */
#define dl_list_for_each(item, list, type, member)                                                  \
    for (item = dl_list_entry((list)->next, type, member); &item->member != (list);                 \
         item = dl_list_entry(item->member.next, type, member))

#define CONF_NAME_LEN 16
#define CONF_SSID_LEN 32
#define CONF_STEERING_SSIDS 32
/* The largest value a uint8_t count can hold, so blocked_count can describe a full blocked array
   without wrapping. */
#define CONF_MAX_BLOCKED 255

enum { CONF_BAND_24GHZ = 1, CONF_BAND_5GHZ = 2 };
/* Each mode is one bit, so a set is an OR of them: 11A with 11N and 11AC is 8 + 4 + 0x10 = 0x1C. */
enum { CONF_MODE_11B = 1, CONF_MODE_11G = 2, CONF_MODE_11N = 4, CONF_MODE_11A = 8, CONF_MODE_11AC = 0x10 };
enum { CONF_BW_UNSET = 0, CONF_BW_20 = 1, CONF_BW_40 = 2, CONF_BW_80 = 3 };
enum { CONF_INSTALL_INDOOR = 1, CONF_INSTALL_OUTDOOR = 2 };
enum { CONF_IF_ACCESS_POINT = 0, CONF_IF_STATION = 1 };
enum { CONF_FT_DISABLED = 0, CONF_FT_OVER_THE_AIR = 1, CONF_FT_OVER_THE_DS = 2 };
enum { CONF_FRAMEWORK_RSN = 1, CONF_FRAMEWORK_WPAV1 = 2 };
/* These eight bits fill the uint8_t akm field completely; a further method needs a wider field. */
enum {
    CONF_AKM_NONE = 1, CONF_AKM_PSK = 2, CONF_AKM_PSK_256 = 4, CONF_AKM_DOT1X = 8,
    CONF_AKM_DOT1X_256 = 0x10, CONF_AKM_SAE = 0x20, CONF_AKM_CNSA = 0x40, CONF_AKM_OWE = 0x80,
};
enum { CONF_FT_AKM_PSK = 1, CONF_FT_AKM_SAE = 2, CONF_FT_AKM_DOT1X = 4 };
enum {
    CONF_CIPHER_TKIP = 1, CONF_CIPHER_AES_CCMP = 2, CONF_CIPHER_AES_CCMP_256 = 4,
    CONF_CIPHER_AES_GCMP_128 = 8, CONF_CIPHER_AES_GCMP_256 = 0x10,
};
enum { CONF_PMF_OPTIONAL = 1, CONF_PMF_REQUIRED = 2 };

typedef struct conf_ssid_list {
    uint8_t count;
    char ssid[CONF_STEERING_SSIDS][CONF_SSID_LEN]; /* a full slot has no terminator */
} conf_ssid_list_t;

typedef struct conf_lbd {
    uint8_t prio_5ghz;
    conf_ssid_list_t band_steering;
    conf_ssid_list_t ap_steering;
} conf_lbd_t;

typedef struct conf_device {
    uint8_t base_mac[6];
    char country[2]; /* no terminator */
    uint8_t installation;
    struct dl_list controllers;
    conf_lbd_t lbd;
} conf_device_t;

typedef struct conf_controller {
    struct dl_list list;
    char name[CONF_NAME_LEN];
    uint32_t disable;
    uint32_t bgscan_enable;
    uint32_t bgscan_interval;
    uint8_t band;
    uint16_t mode;
    uint32_t bandwidth;
    uint8_t channel;
    uint8_t tx_power;
    uint8_t spatial_streams;
    uint32_t beacon_interval;
    uint32_t short_gi;
    uint32_t airtime_fairness;
    uint8_t rx_antenna;
    uint8_t tx_antenna;
    uint8_t blocked_count;
    uint8_t blocked[CONF_MAX_BLOCKED];
    conf_device_t *device;
    struct dl_list interfaces;
} conf_controller_t;

typedef struct conf_security {
    uint8_t framework;
    char psk_key[256];
    char passphrase[65];
    char nas_identifier[32];
    char transition_ifname[CONF_NAME_LEN];
    uint8_t akm;
    uint8_t ft_akm;
    char auth_server[16];
    char auth_secret[128];
    uint32_t auth_port;
    char acct_server[16];
    char acct_secret[128];
    uint32_t acct_port;
    uint32_t acct_interval;
    uint32_t group_rekey;
    uint32_t strict_rekey;
    uint8_t wpav1_ciphers;
    uint8_t ciphers;
    uint8_t pmf;
} conf_security_t;

typedef struct conf_interface {
    struct dl_list list;
    char name[CONF_NAME_LEN];
    uint32_t disable;
    char bridge[CONF_NAME_LEN];
    uint32_t type;
    /* An SSID of 32 bytes fills the array and leaves no terminator, so reads have to be bounded by
       CONF_SSID_LEN. */
    char ssid[CONF_SSID_LEN];
    conf_security_t security;
    uint8_t dtim;
    uint8_t hard_limit;
    uint8_t soft_limit;
    uint32_t hidden_ssid;
    uint32_t client_isolation;
    uint16_t disabled_rates;
    uint32_t wmm;
    uint32_t no_uapsd;
    uint32_t dot11k;
    uint32_t dot11v;
    uint32_t wds;
    uint32_t fast_transition;
    uint8_t snr_threshold;
    uint8_t snr_grace_time;
    char sta_ssid[CONF_SSID_LEN];
    char sta_passphrase[CONF_SSID_LEN];
    uint32_t sta_wds;
    struct dl_list macs;
    uint32_t already_created;
    conf_controller_t *controller;
} conf_interface_t;

typedef struct conf_mac {
    struct dl_list list;
    uint8_t mac[6];
    conf_interface_t *iface;
} conf_mac_t;

#ifdef __cplusplus
}
#endif

#endif
