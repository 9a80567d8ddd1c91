/*
 * acfg's client of the hostapd and wpa_supplicant control sockets, and the
 * station side of VAP security (wpa_supplicant).
 *
 * One request per socket: a Unix datagram socket bound to a fresh client
 * name ("/tmp/acfg_ctrl-<pid>-<n>"), connected to "<dir>/<name>" in the
 * daemon's control directory, one command out, at most one reply in.  No
 * request waits more than ACFG_CTRL_REPLY_TIMEOUT_MS for its reply, and the
 * client name is removed on every path.
 *
 * Results: acfg_ctrl_req and acfg_ctrl_iface_present as said below; the
 * station operations a QDF_STATUS (0 or 16).  Failure texts go to the
 * error buffer (acfg_api.h), never with a secret in them.
 */
#ifndef ACFG_CTRL_H
#define ACFG_CTRL_H

#include <stddef.h>
#include <stdint.h>
#include <sys/un.h>

#include "acfg_profile.h"

#ifdef __cplusplus
extern "C" {
#endif

#define ACFG_CTRL_DIR_LEN 30
#define ACFG_CTRL_REPLY_TIMEOUT_MS 5000
#define ACFG_HOSTAPD_CTRL_DIR "/var/run/hostapd"
#define ACFG_WPA_SUPP_CTRL_DIR "/var/run/wpa_supplicant"
#define ACFG_COMMON_CONF "/etc/acfg_common.conf"

/* The process-wide control directories of hostapd and wpa_supplicant. */
extern char ctrl_hapd[ACFG_CTRL_DIR_LEN];
extern char ctrl_wpasupp[ACFG_CTRL_DIR_LEN];

/* Radio, VAP and bridge names, by the rule of acfg_ifname_valid
 * (acfg_os_req.h): 1 when name (read within size bytes) is one, else 0. */
int acfg_valid_ifname(const char *name, size_t size);

/* One request to "global" or a VAP's socket of the daemon chosen by opmode
 * (IEEE80211_M_STA: wpa_supplicant, IEEE80211_M_HOSTAP: hostapd).  With a
 * reply buffer, *reply_len is its room on entry and the reply's length on
 * return; the reply is terminated within the buffer (so at most room - 1
 * bytes are kept).  0, or -1 when the request could not be made or no reply
 * came within the time limit. */
int acfg_ctrl_req(const char *name, const char *command, size_t length, char *reply,
                  size_t *reply_len, uint32_t opmode);
/* An open control socket: the client name is removed when it is closed.
 * While attached, the daemon's event lines also arrive on it. */
#define ACFG_CTRL_MAX_EVENTS_SKIPPED 16
typedef struct acfg_ctrl_sock {
    int sock;
    int attached;
    char name[16]; /* the interface (or "global") it serves */
    struct sockaddr_un local;
} acfg_ctrl_sock_t;
/* Opens a socket to name's daemon (chosen by opmode as above): 0 or -1. */
int acfg_ctrl_iface_open(const char *name, uint32_t opmode, acfg_ctrl_sock_t *ret_ctrl);
void acfg_ctrl_iface_close(acfg_ctrl_sock_t *ctrl);
/* Closes sock and removes the client name bound at local. */
void acfg_close_ctrl_sock(int sock, const struct sockaddr_un *local);
/* One command on the open socket and, with a reply buffer, its reply as
 * acfg_ctrl_req gives it; on an attached socket event lines before the
 * reply are passed over (at most ACFG_CTRL_MAX_EVENTS_SKIPPED).  0 or -1. */
int acfg_ctrl_iface_send(acfg_ctrl_sock_t *ctrl, const char *command, size_t length, char *reply,
                         size_t *reply_len);
/* Event subscription ("ATTACH" / "DETACH", answered "OK"): 0 or -1. */
int acfg_ctrl_iface_attach(acfg_ctrl_sock_t *ctrl);
int acfg_ctrl_iface_detach(acfg_ctrl_sock_t *ctrl);

/* 1 when the daemon has a control socket for name, else -1. */
int acfg_ctrl_iface_present(const char *name, uint32_t opmode);
/* Reads "hostapd_ctrl_iface_dir=" and "wpa_supp_ctrl_iface_dir=" lines of
 * file into the given directories (ACFG_CTRL_DIR_LEN each); a value that
 * does not fit is ignored.  -1 when the file cannot be read, else 0. */
int acfg_get_ctrl_iface_path(const char *file, char *hapd_dir, char *wpasupp_dir);

/* 0 when the VAP's text fields that go into commands, files or paths are
 * terminated within their fields, hold no control character and its names
 * are valid; else 16 with the field named in the error buffer. */
uint32_t acfg_check_vap_texts(const acfg_wlan_profile_vap_params_t *vap, const char *caller);

/* ---- station security (wpa_supplicant) ---------------------------------- */

uint32_t acfg_wpa_supp_add_interface(const acfg_wlan_profile_vap_params_t *vap, int force_enable,
                                     int *ret_configured);
uint32_t acfg_wpa_supp_modify(const acfg_wlan_profile_vap_params_t *new_vap,
                              const acfg_wlan_profile_vap_params_t *cur_vap, int *ret_configured);
uint32_t acfg_wpa_supp_delete(const acfg_wlan_profile_vap_params_t *vap);
uint32_t acfg_wpa_supp_disable_network(const acfg_wlan_profile_vap_params_t *vap);
/* flags: 1 SSID, 2 security, 4 ciphers, 8 BSSID. *ret_enable is set when
 * the network has security to enable. */
uint32_t acfg_wpa_supp_set_network(const acfg_wlan_profile_vap_params_t *vap, uint32_t flags,
                                   int *ret_enable);
uint32_t acfg_wpa_supp_add_network(const acfg_wlan_profile_vap_params_t *vap);
uint32_t acfg_wpa_supp_enable_network(const acfg_wlan_profile_vap_params_t *vap);
uint32_t acfg_wpa_supp_interface_remove(const acfg_wlan_profile_vap_params_t *vap);
/* Writes the station's supplicant file; ret_path (128 bytes) gets its name. */
uint32_t acfg_wpa_supp_create_config(const acfg_wlan_profile_vap_params_t *vap, char *ret_path);
uint32_t acfg_security_open_or_wep(const acfg_wlan_profile_vap_params_t *vap);

#ifdef __cplusplus
}
#endif

#endif
