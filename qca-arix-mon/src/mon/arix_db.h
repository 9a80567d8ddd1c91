/*
 * The monitoring-tree writer: the daemon's only writer of the configuration
 * daemon's monitoring tree, and the sender of the "TRAP_WLAN_UPDATE" trap.
 * It owns four families:
 *   controllers wlan radios <radio> ...            (information, caps, stats)
 *   controllers wlan radios <radio> neighbors <bssid> ...
 *   interfaces wlan <interface> ...                (information, stats)
 *   interfaces wlan <interface> stations <mac> ... (information, stats)
 * The inventory, the event handlers and the neighbour table decide what to
 * write and hand over the plain records below.
 *
 * Results: the init and "set" writers answer 1 on success and 0 on failure;
 * the deletes answer 0 on success and non-zero on failure.  Every failure is
 * logged here.  Traps go out only after their tree change succeeded.
 */
#ifndef ARIX_DB_H
#define ARIX_DB_H

#include <stdint.h>

#include "mon_context.h"

/* ---- records handed to the writer -------------------------------------- */

typedef struct mon_radio_info {
    const char *status;      /* "down", "up" or "cac" */
    uint8_t channel;         /* 0 while the radio is down */
    uint8_t mac[6];
    uint32_t associated;     /* stations over all its interfaces */
    char board_data_id[128];
    uint32_t tx_power;
} mon_radio_info_t;

/* Bands: bit 0 2.4 GHz, bit 1 5 GHz.  Modes: bit 0 802.11b, 1 802.11g,
 * 2 802.11n, 3 802.11a, 4 802.11ac.  Bandwidths: bit 0 20 MHz, 1 40 MHz,
 * 2 80 MHz, 3 160 MHz, 4 80+80 MHz. */
typedef struct mon_radio_caps {
    uint8_t bands;
    uint16_t modes;
    uint16_t bandwidths;
    uint8_t spatial_streams;
    uint8_t max_vaps;
    uint8_t max_stations;
    uint8_t max_tx_power;    /* half-dB steps */
} mon_radio_caps_t;

static_assert(sizeof(mon_radio_caps_t) == 10, "radio capabilities are 10 bytes");

/* Counters in the order of their leaves. */
typedef struct mon_radio_stats {
    uint64_t tx_data_frames;
    uint64_t tx_data_frames_best_effort;
    uint64_t tx_data_frames_background;
    uint64_t tx_data_frames_video;
    uint64_t tx_data_frames_voice;
    uint64_t tx_unicast_data_frames;
    uint64_t tx_multicast_data_frames;
    uint64_t tx_broadcast_data_frames;
    uint64_t tx_management_frames;
    uint64_t tx_beacon_frames;
    uint64_t tx_data_bytes;
    uint64_t tx_data_payload_bytes;
    uint64_t tx_enqueued_frames;
    uint64_t tx_enqueued_bytes;
    uint64_t tx_management_failed;
    uint64_t tx_discarded;
    uint64_t tx_enqueued_discarded;
    uint64_t tx_errors;
    uint64_t tx_retries;
    uint64_t rx_data_frames;
    uint64_t rx_data_frames_best_effort;
    uint64_t rx_data_frames_background;
    uint64_t rx_data_frames_video;
    uint64_t rx_data_frames_voice;
    uint64_t rx_unicast_data_frames;
    uint64_t rx_broadcast_data_frames;
    uint64_t rx_multicast_data_frames;
    uint64_t rx_management_frames;
    uint64_t rx_data_bytes;
    uint64_t rx_data_payload_bytes;
    uint64_t rx_errors;
    uint64_t rx_discarded;
    uint64_t rx_mic_errors;
    uint64_t rx_decrypt_errors;
    uint64_t mlme_auth_attempt;
    uint64_t mlme_auth_success;
    uint64_t auth_attempt;
    uint64_t auth_success;
    int32_t temperature;
    int16_t noise_floor;          /* no leaf when 0 */
    uint8_t chan_util_self;       /* percent */
    uint8_t chan_util_others;     /* percent */
} mon_radio_stats_t;

typedef struct mon_iface_info {
    char radio[ARIX_NAME_LEN];
    const char *status;      /* "up" or "down" */
    uint8_t mac[6];
    uint32_t associated;
    uint32_t max_rate;
} mon_iface_info_t;

/* Counters in the order of their leaves. */
typedef struct mon_iface_stats {
    uint64_t tx_data_frames;
    uint64_t tx_data_frames_best_effort;
    uint64_t tx_data_frames_background;
    uint64_t tx_data_frames_video;
    uint64_t tx_data_frames_voice;
    uint64_t tx_unicast_data_frames;
    uint64_t tx_broadcast_data_frames;
    uint64_t tx_multicast_data_frames;
    uint64_t tx_management_frames;
    uint64_t tx_beacon_frames;
    uint64_t tx_data_bytes;
    uint64_t tx_data_payload_bytes;
    uint64_t tx_unicast_last_rate;
    uint64_t tx_multicast_last_rate;
    uint64_t tx_unicast_last_mcs;
    uint64_t tx_multicast_last_mcs;
    uint64_t tx_enqueued_frames;
    uint64_t tx_enqueued_bytes;
    uint64_t tx_management_failed;
    uint64_t tx_discarded;
    uint64_t tx_enqueued_discarded;
    uint64_t tx_errors;
    uint64_t tx_retries;
    uint64_t rx_data_frames;
    uint64_t rx_data_frames_best_effort;
    uint64_t rx_data_frames_background;
    uint64_t rx_data_frames_video;
    uint64_t rx_data_frames_voice;
    uint64_t rx_unicast_data_frames;
    uint64_t rx_broadcast_data_frames;
    uint64_t rx_multicast_data_frames;
    uint64_t rx_management_frames;
    uint64_t rx_data_bytes;
    uint64_t rx_data_payload_bytes;
    uint64_t rx_errors;
    uint64_t rx_discarded;
    uint64_t rx_mic_errors;
    uint64_t rx_decrypt_errors;
    uint64_t sta_vap_limit;
    uint64_t mlme_auth_attempt;
    uint64_t mlme_auth_success;
    uint64_t auth_attempt;
    uint64_t auth_success;
} mon_iface_stats_t;

/* Security capabilities (stations and neighbours). */
#define ARIX_SECCAP_PMF_REQUIRED 0x40
#define ARIX_SECCAP_PMF_CAPABLE 0x80

typedef struct mon_sta_info {
    const char *phy;
    const char *bandwidth;
    uint8_t bands;           /* bit 0 2.4 GHz, bit 1 5 GHz */
    uint8_t ipv4[4];         /* in printing order */
    uint32_t uptime;         /* seconds connected */
    uint16_t inactivity;     /* seconds */
    uint8_t spatial_streams;
    uint8_t snr;
    int8_t rssi;             /* 0 = not measured */
    uint32_t authmodes;      /* bit sets named by the writer's tables */
    uint32_t ucipher;
    uint32_t mcipher;
    uint32_t mmgcipher;
    uint8_t ukeylen;
    uint8_t mkeylen;
    uint32_t keymgmt;
    uint8_t mmgkeylen;
    uint16_t seccaps;
} mon_sta_info_t;

typedef struct mon_sta_stats {
    uint32_t tx_data_frames;
    uint32_t tx_unicast_data_frames;
    uint32_t tx_management_frames;
    uint64_t tx_data_bytes;
    uint32_t tx_enqueued_frames;
    uint32_t tx_enqueued_discarded;
    uint32_t tx_discarded;
    uint32_t tx_errors;
    uint32_t tx_last_rate;
    uint32_t rx_data_frames;
    uint32_t rx_unicast_data_frames;
    uint32_t rx_management_frames;
    uint64_t rx_data_bytes;
    uint32_t rx_errors;
    uint32_t rx_mic_errors;
    uint32_t rx_retries;
    uint32_t rx_last_rate;
} mon_sta_stats_t;

/* Key management bits: 0 psk, 1 psk_256, 2 dot1x, 3 dot1x_256, 4 ft_dot1x,
 * 5 ft_psk, 6 tdls, 7 sae, 8 ft_sae, 9 appeer_256, 10 suiteb_256,
 * 11 suiteb_384, 12 ft_dot1x_384, 13 owe.  Group cipher codes: 0 tkip,
 * 1 aes-ccmp, 2 wep-40, 3 wep-104, 4 aes-ccmp-256, 5 aes-gcm, 6 aes-gcm-256,
 * 7 aes-ocb, 8 wapi, 9 ckip.  Group-management codes: 1 bip-cmac-256,
 * 2 bip-gmac-128, 3 bip-gmac-256, others bip-cmac-128.  Pairwise bits in the
 * order of the group codes. */
typedef struct mon_neighbor_sec {
    uint8_t present;
    uint32_t keymgmt;
    uint32_t group_cipher;
    uint32_t group_mgmt;
    uint16_t caps;
    uint16_t pairwise;
} mon_neighbor_sec_t;

typedef struct mon_neighbor_rec {
    const char *ssid;        /* display text; empty when hidden */
    const char *phy;
    const char *type;
    const char *bandwidth;
    int16_t rssi;            /* 0 = not measured: no rssi and snr leaves */
    uint16_t snr;
    uint32_t last_seen;      /* seconds */
    uint8_t channel;
    uint8_t channel0;        /* centre channels */
    uint8_t channel1;
    uint8_t dtim_period;
    uint32_t beacon_interval;
    uint8_t wep;
    mon_neighbor_sec_t wpa;
    mon_neighbor_sec_t rsn;
} mon_neighbor_rec_t;

/* ---- session ----------------------------------------------------------- */

int arix_db_init(mon_context_t *context);
void arix_db_deinit(mon_context_t *context);
/* 1 once after the session was rebuilt following a transport failure: the
 * caller then rewrites its families, which the daemon may have lost.  Also
 * checks the session with one request, so a restart of the daemon is seen
 * even when nothing was written since. */
int arix_db_session_renewed(mon_context_t *context);

/* Around batches, so that readers see consistent subtrees; callers ignore
 * the results (1 granted / released, else 0). */
int arix_db_get_monitor_lock(mon_context_t *context);
int arix_db_release_monitor_lock(mon_context_t *context);

/* ---- radios ------------------------------------------------------------ */

int arix_db_controller_add(mon_context_t *context, const char *radio);
int arix_db_controller_del(mon_context_t *context, const char *radio);
int arix_db_controllers_del(mon_context_t *context);
int arix_db_controller_update_info(mon_context_t *context, const char *radio,
                                   const mon_radio_info_t *info);
int arix_db_controller_update_caps(mon_context_t *context, const char *radio,
                                   const mon_radio_caps_t *caps);
int arix_db_controller_update_stats(mon_context_t *context, const char *radio,
                                    const mon_radio_stats_t *stats);

/* ---- interfaces and stations ------------------------------------------- */

int arix_db_interface_add(mon_context_t *context, const char *interface);
int arix_db_interface_del(mon_context_t *context, const char *interface);
int arix_db_interfaces_del(mon_context_t *context);
int arix_db_interface_update_info(mon_context_t *context, const char *interface,
                                  const mon_iface_info_t *info);
int arix_db_interface_update_stats(mon_context_t *context, const char *interface,
                                   const mon_iface_stats_t *stats);
/* The trap "interface %s chg": a state change, or a channel change that
 * touched the interface.  0 when sent. */
int arix_db_interface_trap_chg(mon_context_t *context, const char *interface);

int arix_db_station_add(mon_context_t *context, const char *interface, const uint8_t mac[6]);
int arix_db_station_del(mon_context_t *context, const char *interface, const uint8_t mac[6]);
int arix_db_stations_del(mon_context_t *context, const char *interface);
int arix_db_station_update_info(mon_context_t *context, const char *interface,
                                const uint8_t mac[6], const mon_sta_info_t *info);
int arix_db_station_update_stats(mon_context_t *context, const char *interface,
                                 const uint8_t mac[6], const mon_sta_stats_t *stats);

/* ---- neighbours -------------------------------------------------------- */

/* Full write of a new neighbour. */
int arix_db_neighbor_add(mon_context_t *context, const char *radio, const uint8_t bssid[6],
                         const mon_neighbor_rec_t *record);
/* Full write that first replaces the old security subtree (under the lock). */
int arix_db_neighbor_update(mon_context_t *context, const char *radio, const uint8_t bssid[6],
                            const mon_neighbor_rec_t *record);
/* RSSI, SNR and last seen only. */
int arix_db_neighbor_refresh(mon_context_t *context, const char *radio, const uint8_t bssid[6],
                             const mon_neighbor_rec_t *record);
int arix_db_neighbor_del(mon_context_t *context, const char *radio, const uint8_t bssid[6]);
int arix_db_neighbors_del(mon_context_t *context, const char *radio);

#endif
