/*
 * Queries the wireless driver and starts scans, one ioctl per call, over the socket kept in
 * context->ioctl_sock. arix_ioctls_init opens that socket and must succeed before the other calls.
 * Requests take three shapes: a private acfg_os_req_t hung on an ifreq by send_private, an ifreq
 * whose data points at a buffer or a small descriptor (ask_data), and a wireless request with
 * pointer and length (ask_point). The getters choose a shape, fill it and take their result from
 * the reply once the helper reports success.
 */
#include "arix_ioctls.h"

#include <errno.h>
#include <net/if.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <syslog.h>
#include <unistd.h>

#include "arix_driver.h"
#include "arix_log.h"

/* A failure text around the error text: the part before it and after it
 * (kept apart so that every format stays a literal). */
typedef struct fail_text {
    const char *before;
    const char *after;
} fail_text_t;

// The texts differ in whether they quote the error: for ENODEV this one ends in "ioctl: No such
// device", while TX_POWER_FAILED puts the same words between single quotes.
static const fail_text_t PVT_FAILED = { "Cannot send 'LINUX_PVT_WIOCTL' ioctl: ", "" };
static const fail_text_t TX_POWER_FAILED = { "Cannot tx-power because: '", "'" };
static const fail_text_t CBS_STATE_FAILED = { "Cannot cbs state because: '", "'" };
static const fail_text_t GET_STATION_INFO_FAILED = { "Cannot get station info because '", "'" };
static const fail_text_t SIOCG80211STATS_FAILED = { "Cannot send 'SIOCG80211STATS' ioctl: ", "" };
static const fail_text_t SIOCGATHEXTENDED_FAILED = { "Cannot send 'SIOCGATHEXTENDED' ioctl: ", "" };
static const fail_text_t SIOCGATHSTATS_FAILED = { "Cannot send 'SIOCGATHSTATS' ioctl: ", "" };
static const fail_text_t GET_STATION_STATS_FAILED = { "Cannot get station stats because: '", "'" };
static const fail_text_t IEEE80211_STA_INFO_FAILED = { "Cannot send 'IEEE80211_IOCTL_STA_INFO' ioctl: ", "" };
static const fail_text_t IEEE80211_SCAN_RESULTS_FAILED = { "Cannot send 'IEEE80211_IOCTL_SCAN_RESULTS' ioctl: ", "" };
static const fail_text_t SIOCSIWSCAN_FAILED = { "Cannot send 'SIOCSIWSCAN' ioctl: ", "" };

// Reads errno, so it must run before any other call that could change it. It does not restore
// errno afterwards; a caller that hands errno on has to save it around this call, as ask_vap and
// ask_point do.
static void log_failure(const fail_text_t *text)
{
    arix_log(LOG_ERR, "%s%s%s", text->before, strerror(errno), text->after);
}

// On failure the context is left as it was. The type and family matter little, since the socket
// serves only as the handle on which interface ioctls are issued.
int arix_ioctls_init(mon_context_t *context)
{
    // SOCK_CLOEXEC keeps the descriptor out of programs the process may execute.
    int sock = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);

    if (sock < 0) {
        arix_log(LOG_ERR, "Cannot init socket because '%s'", strerror(errno));
        return 0;
    }
    context->ioctl_sock = sock;
    return 1;
}

void arix_ioctls_deinit(mon_context_t *context)
{
    // Zero stands for "no socket", so resetting the field makes a second call do nothing.
    if (context->ioctl_sock > 0)
        close(context->ioctl_sock);
    context->ioctl_sock = 0;
}

/* The name in a request's 16 bytes: NUL-padded, cut at 16 (then without
 * terminator, as the kernel allows).  The field is zero-filled already. */
static void copy_name(char field[ACFG_IFNAME_LEN], const char *name)
{
    // "ath0" copies 4 bytes, a name of 20 characters copies 16.
    memcpy(field, name, strnlen(name, ACFG_IFNAME_LEN));
}

// The clearing has to come before the name, because copy_name adds no terminator of its own.
static void fill_ifreq(struct ifreq *ifr, const char *ifname)
{
    memset(ifr, 0, sizeof(*ifr));
    copy_name(ifr->ifr_name, ifname);
}

static int send_ifreq(mon_context_t *context, unsigned long request, struct ifreq *ifr)
{
    return arix_driver_ioctl(context->ioctl_sock, request, ifr);
}

/* One private request; 0, or -1 with errno set. */
static int send_private(mon_context_t *context, const char *ifname, acfg_os_req_t *req)
{
    struct ifreq ifr;

    fill_ifreq(&ifr, ifname);
    // The ifreq carries only the address of req, so the reply arrives in the caller's own
    // structure and is read from there after success.
    ifr.ifr_data = (char *)req;
    return send_ifreq(context, LINUX_PVT_WIOCTL, &ifr);
}

// Must run before any field of req->data is filled, as it wipes the whole request. Fields a
// command does not set therefore go out as 0.
static void private_request(acfg_os_req_t *req, uint32_t cmd)
{
    memset(req, 0, sizeof(*req));
    req->cmd = cmd;
}

/* A private request whose failure logs text with the error. */
static int ask(mon_context_t *context, const char *ifname, acfg_os_req_t *req, const fail_text_t *text)
{
    if (send_private(context, ifname, req) < 0) {
        log_failure(text);
        return 0;
    }
    return 1;
}

/* The same for VAP requests, where a VAP that is gone is no error.  errno
 * survives the log line: callers tell a deleted VAP by it. */
static int ask_vap(mon_context_t *context, const char *vap, acfg_os_req_t *req)
{
    if (send_private(context, vap, req) < 0) {
        int err = errno;
        if (err == ENODEV)
            arix_log(LOG_INFO, "Interface '%s' already deleted", vap);
        else
            log_failure(&PVT_FAILED);
        errno = err;
        return 0;
    }
    return 1;
}

int arix_ioctl_get_hw_address(mon_context_t *context, uint8_t mac[6], const char *ifname)
{
    struct ifreq ifr;

    fill_ifreq(&ifr, ifname);
    if (send_ifreq(context, SIOCGIFHWADDR, &ifr) < 0) {
        arix_log(LOG_ERR, "Cannot send 'SIOCGIFHWADDR' ioctl: %s", strerror(errno));
        return 0;
    }
    // sa_data begins with the hardware address, so its first 6 bytes are the MAC.
    memcpy(mac, ifr.ifr_hwaddr.sa_data, 6);
    return 1;
}

int arix_ioctl_get_iface_flags(mon_context_t *context, int *flags, const char *ifname)
{
    struct ifreq ifr;

    fill_ifreq(&ifr, ifname);
    // ifr_flags is a signed short. Going through unsigned short keeps flags of 0x9003 at 0x9003; a
    // plain conversion to int would sign-extend them to 0xFFFF9003.
    if (send_ifreq(context, SIOCGIFFLAGS, &ifr) < 0)
        return 0;
    *flags = (unsigned short)ifr.ifr_flags;
    return 1;
}

// One union member serves both directions: param selects the value on the way in, and val holds
// the answer when the ioctl returns.
int arix_ioctl_get_vap_param(mon_context_t *context, uint32_t *value, const char *vap,
                             uint32_t param)
{
    acfg_os_req_t req;

    private_request(&req, ACFG_REQ_GET_VAP_PARAM);
    req.data.param_req.param = param;
    if (!ask_vap(context, vap, &req))
        return 0;
    *value = req.data.param_req.val;
    return 1;
}

// Same exchange as arix_ioctl_get_vap_param, but through ask: ENODEV is logged as an error like
// any other, and errno may have changed by the time this returns.
int arix_ioctl_get_radio_param(mon_context_t *context, uint32_t *value, const char *radio,
                               uint32_t param)
{
    acfg_os_req_t req;

    private_request(&req, ACFG_REQ_GET_RADIO_PARAM);
    req.data.param_req.param = param;
    if (!ask(context, radio, &req, &PVT_FAILED))
        return 0;
    *value = req.data.param_req.val;
    return 1;
}

int arix_ioctl_get_channel(mon_context_t *context, uint8_t *channel, const char *ifname)
{
    acfg_os_req_t req;

    private_request(&req, ACFG_REQ_GET_CHANNEL);
    if (!ask(context, ifname, &req, &PVT_FAILED))
        return 0;
    *channel = req.data.chan;
    return 1;
}

// Calls send_private directly, so a failure writes no log line here; the caller sees only the 0
// and the emptied info.
int arix_ioctl_get_profile(mon_context_t *context, acfg_radio_vap_info_t *info, const char *radio)
{
    acfg_os_req_t req;

    memset(info, 0, sizeof(*info));
    private_request(&req, ACFG_REQ_GET_PROFILE);
    if (send_private(context, radio, &req) < 0)
        return 0;
    memcpy(info, &req.data.radio_vap_info, sizeof(*info));
    return 1;
}

// Shared getter for commands whose answer is one 32-bit word. It copies the first 4 bytes of the
// reply union instead of naming a member, so a command with a narrower answer, such as the
// channel, needs its own getter.
static int get_u32(mon_context_t *context, uint32_t *out, const char *ifname, uint32_t cmd,
                   const fail_text_t *text)
{
    acfg_os_req_t req;

    private_request(&req, cmd);
    if (!ask(context, ifname, &req, text))
        return 0;
    /* rate, txpow and cbs_state share the union's first word */
    memcpy(out, &req.data, sizeof(*out));
    return 1;
}

int arix_ioctl_get_max_rate(mon_context_t *context, uint32_t *rate, const char *vap)
{
    return get_u32(context, rate, vap, ACFG_REQ_GET_RATE, &PVT_FAILED);
}

int arix_ioctl_get_tx_power(mon_context_t *context, uint32_t *power, const char *ifname)
{
    return get_u32(context, power, ifname, ACFG_REQ_GET_TXPOW, &TX_POWER_FAILED);
}

int arix_ioctl_get_cbs_state(mon_context_t *context, uint32_t *state, const char *radio)
{
    return get_u32(context, state, radio, ACFG_REQ_CBS_STATE, &CBS_STATE_FAILED);
}

int arix_ioctl_get_radio_caps(mon_context_t *context, acfg_phy_caps_t *caps, const char *radio)
{
    acfg_os_req_t req;

    private_request(&req, ACFG_REQ_PHY_CAPS);
    if (!ask(context, radio, &req, &PVT_FAILED))
        return 0;
    *caps = req.data.phy_caps;
    return 1;
}

int arix_ioctl_get_radio_name(mon_context_t *context, char name[ACFG_IFNAME_LEN], const char *vap)
{
    acfg_os_req_t req;

    private_request(&req, ACFG_REQ_GET_RADIO_NAME);
    if (!ask(context, vap, &req, &PVT_FAILED))
        return 0;
    // The name may fill all 16 bytes, so the last one is given up for the terminator: a
    // 16-character name loses its final character.
    memcpy(name, req.data.radio_name, ACFG_IFNAME_LEN);
    name[ACFG_IFNAME_LEN - 1] = '\0';
    return 1;
}

int arix_ioctl_get_acfg_opmode(mon_context_t *context, const char *vap)
{
    acfg_os_req_t req;

    private_request(&req, ACFG_REQ_GET_OPMODE);
    if (!ask_vap(context, vap, &req))
        return -1;
    // Translates the driver's mode numbers into the callers' numbering, for example 3 to 6 and 4
    // to 2. Numbers such as 0 and 5 end in the same -1 as a failed request, so the result alone
    // does not tell the two apart.
    switch (req.data.opmode) {
    case 1: return 0;
    case 2: return 1;
    case 3: return 6;
    case 4: return 2;
    case 6: return 8;
    default: return -1;
    }
}

// The VAP is named twice, as the ifreq's interface and inside the request next to the station's
// MAC. The answer comes back in the info member of that same structure.
int arix_ioctl_get_acfg_sta_info(mon_context_t *context, acfg_sta_info_t *info, const char *vap,
                                 const uint8_t mac[6])
{
    acfg_os_req_t req;

    private_request(&req, ACFG_REQ_GET_UNIQUE_ASSOC_STA_INFO);
    copy_name(req.data.sta_unique_info.ifname, vap);
    memcpy(req.data.sta_unique_info.sta_mac, mac, 6);
    if (!ask(context, vap, &req, &GET_STATION_INFO_FAILED))
        return 0;
    *info = req.data.sta_unique_info.info;
    return 1;
}

/* An interface request whose data points at arg; failure logs text. */
static int ask_data(mon_context_t *context, unsigned long request, const char *ifname, void *arg,
                    const fail_text_t *text)
{
    struct ifreq ifr;

    fill_ifreq(&ifr, ifname);
    // arg is handed over as it is. It can be the final buffer, as for the VAP statistics, or a
    // local descriptor that in turn points at the buffer, as in the two getters below.
    ifr.ifr_data = (char *)arg;
    if (send_ifreq(context, request, &ifr) < 0) {
        log_failure(text);
        return 0;
    }
    return 1;
}

int arix_ioctl_get_stats(mon_context_t *context, uint8_t *buffer, const char *vap)
{
    return ask_data(context, ACFG_SIOCG80211STATS, vap, buffer,
                    &SIOCG80211STATS_FAILED);
}

int arix_ioctl_get_thermal(mon_context_t *context, uint8_t *buffer, const char *radio)
{
    acfg_ath_extended_t ext;

    memset(&ext, 0, sizeof(ext));
    ext.cmd = ACFG_THERMAL_CMD;
    // Two steps of indirection: the ifreq points at ext, and ext points at the caller's buffer.
    ext.data = buffer;
    return ask_data(context, ACFG_SIOCGATHEXTENDED, radio, &ext,
                    &SIOCGATHEXTENDED_FAILED);
}

int arix_ioctl_get_ol_stats(mon_context_t *context, uint8_t *buffer, const char *radio)
{
    acfg_ath_stats_t stats;

    memset(&stats, 0, sizeof(stats));
    // The descriptor announces this size whatever the caller allocated; nothing here can check the
    // buffer behind the pointer.
    stats.size = ACFG_OL_STATS_SIZE;
    stats.address = buffer;
    stats.offload_if = ACFG_OL_STATS_ALL_IF;
    return ask_data(context, ACFG_SIOCGATHSTATS, radio, &stats,
                    &SIOCGATHSTATS_FAILED);
}

/* A wireless request with the point {buffer, length}; the length the
 * driver wrote back, never more than the buffer, or -1. */
static int ask_point(mon_context_t *context, unsigned long request, const char *ifname,
                     void *buffer, uint16_t length, const fail_text_t *text)
{
    acfg_iwreq_t wrq;

    memset(&wrq, 0, sizeof(wrq));
    copy_name(wrq.name, ifname);
    wrq.u.data.pointer = buffer;
    wrq.u.data.length = length;
    if (arix_driver_ioctl(context->ioctl_sock, request, &wrq) < 0) {
        int err = errno;
        log_failure(text);
        errno = err;
        return -1;
    }
    // With a 1000-byte buffer, a returned length of 300 gives 300 and one of 1200 gives 1000, so
    // callers can walk the result without running past the end. 0 is a valid, empty result and
    // differs from -1.
    return wrq.u.data.length < length ? wrq.u.data.length : length;
}

int arix_ioctl_get_sta_stats(mon_context_t *context, uint8_t *buffer, const char *vap,
                             const uint8_t mac[6])
{
    // The buffer is request and reply in one, so the MAC has to be in place before the call. The
    // comparison with 0 below turns the length into 1 or 0; a returned length of 0 still counts as
    // success.
    memcpy(buffer, mac, 6);
    return ask_point(context, ACFG_IOCTL_STA_STATS, vap, buffer, ACFG_STA_STATS_SIZE,
                     &GET_STATION_STATS_FAILED) >= 0;
}

// length is 16 bits wide, so one call can offer at most 65535 bytes for the list.
int arix_ioctl_get_sta_info(mon_context_t *context, uint8_t *buffer, uint16_t length,
                            const char *vap)
{
    return ask_point(context, IEEE80211_IOCTL_STA_INFO, vap, buffer, length,
                     &IEEE80211_STA_INFO_FAILED);
}

int arix_ioctl_get_scan_results(mon_context_t *context, uint8_t *buffer, uint16_t length,
                                const char *vap)
{
    return ask_point(context, IEEE80211_IOCTL_SCAN_RESULTS, vap, buffer, length,
                     &IEEE80211_SCAN_RESULTS_FAILED);
}

int arix_ioctl_set_arix_wlan_scan(mon_context_t *context, const char *vap)
{
    // The request is a fixed-size block in which all bytes but the first stay 0. The call only
    // starts the scan; the records are fetched separately with arix_ioctl_get_scan_results.
    uint8_t scan[ACFG_SCAN_REQ_SIZE];

    memset(scan, 0, sizeof(scan));
    scan[0] = 1; /* active scan */
    return ask_point(context, ACFG_SIOCSIWSCAN, vap, scan, sizeof(scan),
                     &SIOCSIWSCAN_FAILED) >= 0;
}
