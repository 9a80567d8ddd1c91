/*
 * acfg: the radio configuration library's driver request layer.
 *
 * Every operation answers a QDF_STATUS: 0 on success, else one of the codes
 * below (16 for a general failure, the others mapped from the driver's
 * errno).  Only where a function says so does it answer -1.  Failure texts
 * never go to syslog: they are appended to one process-wide error buffer of
 * 1,024 bytes, read with acfg_get_errstr().
 *
 * Every ioctl of the library goes through acfg_driver_ioctl, which is
 * ioctl(2); test programs point it at a simulated driver.
 */
#ifndef ACFG_API_H
#define ACFG_API_H

#include <stddef.h>
#include <stdint.h>

#include "acfg_os_req.h"
#include "acfg_profile.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef enum {
    QDF_STATUS_SUCCESS = 0,
    QDF_STATUS_E_NOMEM = 2,
    QDF_STATUS_E_INVAL = 4,
    QDF_STATUS_E_FAULT = 5,
    QDF_STATUS_E_ALREADY = 6,
    QDF_STATUS_E_BUSY = 8,
    QDF_STATUS_E_NOSUPPORT = 11,
    QDF_STATUS_E_EXISTS = 14,
    QDF_STATUS_E_FAILURE = 16,
    QDF_STATUS_E_NOENT = 17,
    QDF_STATUS_E_E2BIG = 18,
    QDF_STATUS_E_ADDRNOTAVAIL = 20,
    QDF_STATUS_E_ENXIO = 21,
    QDF_STATUS_E_NETDOWN = 22,
    QDF_STATUS_E_IO = 23,
    QDF_STATUS_E_NETRESET = 25,
} QDF_STATUS;

/* Operating modes as the library reports them. */
enum {
    IEEE80211_M_IBSS = 0,
    IEEE80211_M_STA = 1,
    IEEE80211_M_WDS = 2,
    IEEE80211_M_HOSTAP = 6,
    IEEE80211_M_MONITOR = 8,
};

/* Address family of a radio's hardware address. */
#define ACFG_ARPHRD_IEEE80211 801

#define ACFG_ERRSTR_SIZE 1024

typedef int (*acfg_driver_ioctl_t)(int fd, unsigned long request, void *arg);

/* Same contract as ioctl(2): the result, with errno set on failure. */
extern acfg_driver_ioctl_t acfg_driver_ioctl;

/* ---- error buffer ------------------------------------------------------- */

/* Appends printf-formatted text; once the buffer is full, later texts are
 * dropped. */
void _acfg_log_errstr(const char *format, ...) __attribute__((format(printf, 1, 2)));
const char *acfg_get_errstr(void);
void acfg_reset_errstr(void);

/* ---- one request -------------------------------------------------------- */

/* The current errno as a status. */
uint32_t acfg_get_err_status(void);

/* Sends req to the named interface with LINUX_PVT_WIOCTL; the driver's reply
 * is in req afterwards.  A name of 16 characters or more: 4; no socket: 8. */
uint32_t acfg_os_send_req(const char *ifname, acfg_os_req_t *req);

uint32_t acfg_create_vap(const char *radio, const char *vap, uint32_t opmode, int32_t vapid,
                         uint32_t flags);
uint32_t acfg_delete_vap(const char *radio, const char *vap);
uint32_t acfg_set_ssid(const char *vap, const char *ssid);
uint32_t acfg_set_channel(const char *ifname, uint8_t chan);
/* ret_opmode receives one of IEEE80211_M_*, or -1 with status 16 for a mode
 * the library does not know. */
uint32_t acfg_get_opmode(const char *vap, int32_t *ret_opmode);
uint32_t acfg_set_vap_param(const char *vap, uint32_t param, uint32_t val);
/* Refused (16) for a name that does not begin "wifi". */
uint32_t acfg_set_radio_param(const char *radio, uint32_t param, uint32_t val);
uint32_t acfg_set_phymode(const char *vap, uint32_t mode);
uint32_t acfg_set_ap(const char *vap, const uint8_t mac[6]);
uint32_t acfg_acl_addmac(const char *vap, const uint8_t mac[6]);
uint32_t acfg_acl_delmac(const char *vap, const uint8_t mac[6]);
uint32_t acfg_acl_addmac_secondary(const char *vap, const uint8_t mac[6]);
uint32_t acfg_acl_delmac_secondary(const char *vap, const uint8_t mac[6]);
/* key may be NULL.  A key text with a character that is not hexadecimal
 * answers (uint32_t)-1 without a request. */
uint32_t acfg_set_enc(const char *vap, uint32_t flags, const char *key);
/* With reinit 1 and success, hostapd or wpa_supplicant reloads the VAP. */
uint32_t acfg_set_vap_vendor_param(const char *vap, uint32_t param, const uint8_t *data,
                                   uint32_t len, uint32_t type, int reinit);
uint32_t acfg_set_blocked_chans(const char *vap, const acfg_blocked_chans_t *list);
uint32_t acfg_set_snr_threshold(const char *vap, uint8_t threshold, uint8_t grace_time);
uint32_t acfg_vap_atf_addssid(const char *vap, const char *ssid, uint32_t percent);
uint32_t acfg_vap_atf_delssid(const char *vap, const char *ssid);
uint32_t acfg_vap_atf_addsta(const char *vap, const uint8_t mac[6], uint32_t percent,
                             const char *ssid);
uint32_t acfg_vap_atf_delsta(const char *vap, const uint8_t mac[6]);
/* mac: exactly six groups of one or two hexadecimal digits joined by ':'. */
uint32_t acfg_set_ifmac(const char *ifname, const char *mac, uint16_t family);

/* ---- interfaces --------------------------------------------------------- */

/* 0 when the interface exists. */
uint32_t acfg_wlan_iface_present(const char *ifname);
/* vap may be NULL (a radio or an interface without a daemon).  An access
 * point is handled by hostapd alone; otherwise only IFF_UP changes. */
uint32_t acfg_wlan_iface_up(const char *ifname, const acfg_wlan_profile_vap_params_t *vap);
uint32_t acfg_wlan_iface_down(const char *ifname, const acfg_wlan_profile_vap_params_t *vap);

/* Creates the VAP's interface on its radio (it must not exist yet): 0, 4 or
 * 16.  radio supplies the MAC-request flag. */
uint32_t acfg_wlan_vap_create(const acfg_wlan_profile_vap_params_t *vap,
                              const acfg_wlan_profile_radio_params_t *radio);
/* Deletes the VAP's interface from its radio (both must exist): 0, 4 or 16. */
uint32_t acfg_simple_delete_vap(const acfg_wlan_profile_vap_params_t *vap);

/* ---- profiles ----------------------------------------------------------- */

/* Radio parameters (ACFG_REQ_SET_RADIO_PARAM) a profile's radio block sends. */
enum acfg_param_radio {
    ACFG_PARAM_HAL_CONFIG_CCA_DETECTION_LEVEL = 5,
    ACFG_PARAM_HAL_CONFIG_CCA_DETECTION_MARGIN = 6,
    ACFG_PARAM_HAL_CONFIG_ENABLEADAPTIVECCATHRES = 24,
    ACFG_PARAM_RADIO_TXCHAINMASK = 4097,
    ACFG_PARAM_RADIO_RXCHAINMASK = 4098,
    ACFG_PARAM_RADIO_AMPDU = 4102,
    ACFG_PARAM_RADIO_AMPDU_LIMIT = 4103,
    ACFG_PARAM_RADIO_AMPDU_SUBFRAMES = 4104,
    ACFG_PARAM_RADIO_AMSDU = 4122,
    ACFG_PARAM_RADIO_AGGR_BURST = 4173,
    ACFG_PARAM_RADIO_AGGR_BURST_DUR = 4174,
    ACFG_PARAM_RADIO_BEACON_BURST_MODE = 4176,
    ACFG_PARAM_RADIO_DCS_ENABLE = 4178,
    ACFG_PARAM_RADIO_ACS_BLOCK_MODE = 4301,
    ACFG_PARAM_RADIO_STADFS_ENABLE = 4396,
    ACFG_PARAM_RADIO_ATF_STRICT_SCHED = 4397,
    ACFG_PARAM_RADIO_ATF_OBSS_SCHED = 4402,
    ACFG_PARAM_RADIO_PRECAC_ENABLE = 4440,
    ACFG_PARAM_RADIO_PRECAC_TIMEOUT = 4441,
    ACFG_PARAM_RADIO_PRECAC_INTER_CHANNEL = 4477,
    ACFG_PARAM_RADIO_ENABLE_CH_144 = 8203,
    ACFG_PARAM_RADIO_ENABLE_OL_STATS = 8205,
    ACFG_PARAM_RADIO_ENABLE_MAC_REQ = 8206,
    ACFG_PARAM_RADIO_CCA_THRESHOLD = 8213,
    ACFG_PARAM_RADIO_COUNTRY_NAME = 8219,
};

/* The VAP parameter that tells the driver whether an external channel
 * manager picks the channel when the VAP comes up. */
#define ACFG_PARAM_EXT_IFACEUP_ACS 311

/* Brings the radio from current (the profile applied last) to new: VAPs
 * deleted, created and modified, radio parameters that changed, channel and
 * bring-up.  0, or the failing step's status.  Both profiles are changed in
 * the course (new as it should be stored). */
uint32_t acfg_set_profile(acfg_wlan_profile_t *new_profile, acfg_wlan_profile_t *cur_profile);

/* ---- text --------------------------------------------------------------- */

/* "54M" style legacy rates and MCS numbers 1..24, repeated in all four
 * bytes of ret_rate; 0 for anything else. */
void acfg_parse_rate(const char *text, uint32_t *ret_rate);
/* Up to six ':'-separated groups of at most two hexadecimal digits; 0, or
 * -1 for a text that is not such a list. */
int acfg_mac_str_to_octet(const char *text, uint8_t ret_mac[6]);

#ifdef __cplusplus
}
#endif

#endif
