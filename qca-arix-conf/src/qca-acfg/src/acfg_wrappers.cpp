/* The one-request wrappers: each fills one member of a zero-filled record
 * and sends it to the named interface. */
#include <stdio.h>
#include <string.h>

#include "acfg_api.h"
#include "acfg_ctrl.h"
#include "acfg_ops.h"
#include "acfg_priv.h"

// Last step of each request in this file. The caller must have zeroed the record and filled its
// data member first, since only the command number is added here. The sender's status comes back
// unchanged, and the record stays the caller's, so acfg_get_opmode can read the driver's answer
// from it afterwards.
static uint32_t send_cmd(const char *ifname, acfg_os_req_t *req, uint32_t cmd)
{
    req->cmd = cmd;
    return acfg_os_send_req(ifname, req);
}

// Shared by acfg_set_ap and the four ACL calls, which differ only in their command number. mac
// must point at six readable bytes, because exactly six are copied whatever they hold.
static uint32_t send_mac(const char *vap, uint32_t cmd, const uint8_t mac[6])
{
    acfg_os_req_t req;

    memset(&req, 0, sizeof(req));
    memcpy(req.data.macaddr, mac, 6);
    return send_cmd(vap, &req, cmd);
}

// member_of_req must point into *req, as the value reaches the driver only by being stored inside
// the record that is sent. The caller zeroes the record beforehand; clearing it here would be too
// late for other members it had set.
static uint32_t send_u32(const char *ifname, uint32_t cmd, uint32_t *member_of_req,
                         acfg_os_req_t *req, uint32_t value)
{
    *member_of_req = value;
    return send_cmd(ifname, req, cmd);
}

/* Copies at most ACFG_MAX_SSID_LEN characters; answers their count. */
static size_t copy_ssid(uint8_t *dest, const char *ssid)
{
    // strnlen stops at the limit, so a longer name is cut rather than refused, and a null name
    // counts as empty. No terminator is written; what follows the copied characters is whatever
    // dest held, which is zero in the callers' cleared records.
    size_t len = ssid ? strnlen(ssid, ACFG_MAX_SSID_LEN) : 0;

    // The empty literal stands in for a null ssid because memcpy may not be given a null pointer,
    // even for zero bytes.
    memcpy(dest, ssid ? ssid : "", len);
    return len;
}

uint32_t acfg_create_vap(const char *radio, const char *vap, uint32_t opmode, int32_t vapid,
                         uint32_t flags)
{
    acfg_os_req_t req;

    if (!acfg_name_fits(radio) || !acfg_name_fits(vap))
        return QDF_STATUS_E_INVAL;
    memset(&req, 0, sizeof(req));
    // Copying one byte less than the field holds leaves the last byte at the zero set by memset,
    // so the name stays terminated.
    strncpy(req.data.vap_info.name, vap, sizeof(req.data.vap_info.name) - 1);
    req.data.vap_info.opmode = (uint16_t)opmode;
    req.data.vap_info.flags = flags;
    req.data.vap_info.vapid = vapid;
    // The request goes to the radio, since the VAP named in the record is the one still to be
    // made.
    return send_cmd(radio, &req, ACFG_REQ_CREATE_VAP);
}

uint32_t acfg_delete_vap(const char *radio, const char *vap)
{
    acfg_os_req_t req;

    if (!acfg_name_fits(radio) || !acfg_name_fits(vap))
        return QDF_STATUS_E_INVAL;
    memset(&req, 0, sizeof(req));
    strncpy(req.data.vap_info.name, vap, sizeof(req.data.vap_info.name) - 1);
    // Unlike creation, this is sent to the VAP's own interface. The radio name is checked above
    // but takes no part in the request.
    return send_cmd(vap, &req, ACFG_REQ_DELETE_VAP);
}

uint32_t acfg_set_ssid(const char *vap, const char *ssid)
{
    acfg_os_req_t req;

    if (!acfg_name_fits(vap))
        return QDF_STATUS_E_NOENT;
    memset(&req, 0, sizeof(req));
    // The length is the count after any cut, so it matches the bytes copied. A null ssid sends
    // length 0.
    req.data.ssid.len = (int32_t)copy_ssid(req.data.ssid.ssid, ssid);
    return send_cmd(vap, &req, ACFG_REQ_SET_SSID);
}

uint32_t acfg_set_channel(const char *ifname, uint8_t chan)
{
    acfg_os_req_t req;

    if (!acfg_name_fits(ifname))
        return QDF_STATUS_E_NOENT;
    memset(&req, 0, sizeof(req));
    req.data.chan = chan;
    return send_cmd(ifname, &req, ACFG_REQ_SET_CHANNEL);
}

// The driver's number is used as an index: 3 gives IEEE80211_M_HOSTAP, while 0 and 5 hit the -1
// entries. The table has seven entries, so 7 and above fail the bound and also give -1.
int32_t acfg_convert_opmode(uint32_t driver_mode)
{
    /* The driver's modes 1..6; 5 has no counterpart. */
    static const int32_t modes[] = { -1, IEEE80211_M_IBSS, IEEE80211_M_STA, IEEE80211_M_HOSTAP,
                                     IEEE80211_M_WDS, -1, IEEE80211_M_MONITOR };

    return driver_mode < sizeof(modes) / sizeof(modes[0]) ? modes[driver_mode] : -1;
}

// *ret_opmode is left untouched if the name is refused or the request fails. It becomes -1, with a
// failure status, when the driver answers with a mode that has no counterpart.
uint32_t acfg_get_opmode(const char *vap, int32_t *ret_opmode)
{
    acfg_os_req_t req;
    uint32_t status;
    uint32_t mode;

    if (!acfg_name_fits(vap))
        return QDF_STATUS_E_NOENT;
    memset(&req, 0, sizeof(req));
    status = send_cmd(vap, &req, ACFG_REQ_GET_OPMODE);
    if (status != QDF_STATUS_SUCCESS)
        return status;
    mode = req.data.opmode;
    if (acfg_convert_opmode(mode) < 0) {
        *ret_opmode = -1;
        _acfg_log_errstr("%s: Failed to convert opmode (vap=%s, opmode=%d)\n", "acfg_get_opmode",
                         vap, (int)mode);
        return QDF_STATUS_E_FAILURE;
    }
    *ret_opmode = acfg_convert_opmode(mode);
    return QDF_STATUS_SUCCESS;
}

static uint32_t send_param(const char *ifname, uint32_t cmd, uint32_t param, uint32_t val)
{
    acfg_os_req_t req;

    memset(&req, 0, sizeof(req));
    req.data.param_req.param = param;
    req.data.param_req.val = val;
    return send_cmd(ifname, &req, cmd);
}

uint32_t acfg_set_vap_param(const char *vap, uint32_t param, uint32_t val)
{
    return send_param(vap, ACFG_REQ_SET_VAP_PARAM, param, val);
}

uint32_t acfg_set_radio_param(const char *radio, uint32_t param, uint32_t val)
{
    uint32_t status;

    // Only the first four characters are compared: "wifi0" passes, "ath0" is refused before
    // anything is sent.
    if (!radio || strncmp(radio, "wifi", 4) != 0) {
        _acfg_log_errstr("Should use wifiX to set radio param.\n");
        return QDF_STATUS_E_FAILURE;
    }
    status = send_param(radio, ACFG_REQ_SET_RADIO_PARAM, param, val);
    if (status != QDF_STATUS_SUCCESS)
        _acfg_log_errstr("%s: failed (param=0x%x status=%d)\n", "acfg_set_radio_param", param,
                         (int)status);
    return status;
}

uint32_t acfg_set_phymode(const char *vap, uint32_t mode)
{
    acfg_os_req_t req;

    if (!acfg_name_fits(vap))
        return QDF_STATUS_E_NOENT;
    memset(&req, 0, sizeof(req));
    return send_u32(vap, ACFG_REQ_SET_PHYMODE, &req.data.phymode, &req, mode);
}

uint32_t acfg_set_ap(const char *vap, const uint8_t mac[6])
{
    return send_mac(vap, ACFG_REQ_SET_AP, mac);
}

uint32_t acfg_acl_addmac(const char *vap, const uint8_t mac[6])
{
    return send_mac(vap, ACFG_REQ_ACL_ADDMAC, mac);
}

uint32_t acfg_acl_delmac(const char *vap, const uint8_t mac[6])
{
    return send_mac(vap, ACFG_REQ_ACL_DELMAC, mac);
}

uint32_t acfg_acl_addmac_secondary(const char *vap, const uint8_t mac[6])
{
    return send_mac(vap, ACFG_REQ_ACL_ADDMAC_SEC, mac);
}

uint32_t acfg_acl_delmac_secondary(const char *vap, const uint8_t mac[6])
{
    return send_mac(vap, ACFG_REQ_ACL_DELMAC_SEC, mac);
}

// Sends the parameter, then, if reinit is exactly 1, asks the VAP's daemon to take it up. The
// driver must accept the value first, or the daemon would reread the old state. A failure in the
// later steps does not undo the value already set.
uint32_t acfg_set_vap_vendor_param(const char *vap, uint32_t param, const uint8_t *data,
                                   uint32_t len, uint32_t type, int reinit)
{
    acfg_os_req_t req;
    uint32_t status;
    int32_t opmode = -1;

    if (len > ACFG_VENDOR_PARAM_LEN) {
        _acfg_log_errstr("Vendor param size greater than max allowed by ACFG!\n");
        return QDF_STATUS_E_FAILURE;
    }
    memset(&req, 0, sizeof(req));
    req.data.vendor_param_req.param = param;
    req.data.vendor_param_req.type = type;
    // With null data or zero len the record's data bytes stay zero and the request is still sent.
    if (data && len)
        memcpy(req.data.vendor_param_req.data, data, len);
    status = send_cmd(vap, &req, ACFG_REQ_SET_VAP_VENDOR_PARAM);
    if (status != QDF_STATUS_SUCCESS || reinit != 1)
        return status;

    /* The daemon that serves the VAP rereads what the driver now holds. */
    status = acfg_get_opmode(vap, &opmode);
    if (status != QDF_STATUS_SUCCESS)
        return status;
    (void)acfg_get_ctrl_iface_path(ACFG_COMMON_CONF, ctrl_hapd, ctrl_wpasupp);
    // A station is served by the supplicant and told to reconnect; every other mode is treated as
    // an access point and told to reload. The command and the daemon must be chosen by the same
    // test so that they agree.
    const char *cmd = opmode == IEEE80211_M_STA ? "RECONNECT" : "RELOAD";
    uint32_t daemon = opmode == IEEE80211_M_STA ? IEEE80211_M_STA : IEEE80211_M_HOSTAP;
    char reply[64] = "";
    size_t reply_len = sizeof(reply);
    // reply_len goes in as the buffer's size and is then read as the reply's length. Requiring two
    // bytes before comparing means an empty or one-byte reply counts as failure, while "OK"
    // followed by a newline passes.
    if (acfg_ctrl_req(vap, cmd, strlen(cmd), reply, &reply_len, daemon) != 0 || reply_len < 2 ||
        strncmp(reply, "OK", 2) != 0) {
        _acfg_log_errstr("%s: cmd --> %s failed for %s\n", "acfg_set_vap_vendor_param", cmd, vap);
        return QDF_STATUS_E_FAILURE;
    }
    return QDF_STATUS_SUCCESS;
}

uint32_t acfg_set_blocked_chans(const char *vap, const acfg_blocked_chans_t *list)
{
    acfg_os_req_t req;

    memset(&req, 0, sizeof(req));
    // The whole list is copied by value, so list must not be null.
    req.data.blocked_chans = *list;
    // Any driver error is reported as the one general failure status; the original code is not
    // passed on.
    if (send_cmd(vap, &req, ACFG_REQ_SET_BLOCKED_CHANS) != QDF_STATUS_SUCCESS) {
        _acfg_log_errstr("%s: blocked channels set failed! \n", "acfg_set_blocked_chans");
        return QDF_STATUS_E_FAILURE;
    }
    return QDF_STATUS_SUCCESS;
}

uint32_t acfg_set_snr_threshold(const char *vap, uint8_t threshold, uint8_t grace_time)
{
    acfg_os_req_t req;

    memset(&req, 0, sizeof(req));
    req.data.snr_threshold.threshold = threshold;
    req.data.snr_threshold.grace_time = grace_time;
    if (send_cmd(vap, &req, ACFG_REQ_SET_SNR_THRESHOLD) != QDF_STATUS_SUCCESS) {
        _acfg_log_errstr("%s: set snr-threshold! \n", "acfg_set_snr_threshold");
        return QDF_STATUS_E_FAILURE;
    }
    return QDF_STATUS_SUCCESS;
}

uint32_t acfg_vap_atf_addssid(const char *vap, const char *ssid, uint32_t percent)
{
    acfg_os_req_t req;

    memset(&req, 0, sizeof(req));
    copy_ssid(req.data.atf_ssid.ssid, ssid);
    // The share is sent in tenths of a percent: 25 becomes 250.
    req.data.atf_ssid.value = percent * 10;
    return send_cmd(vap, &req, ACFG_REQ_SET_ATF_ADDSSID);
}

uint32_t acfg_vap_atf_delssid(const char *vap, const char *ssid)
{
    acfg_os_req_t req;

    memset(&req, 0, sizeof(req));
    copy_ssid(req.data.atf_ssid.ssid, ssid);
    // The value member stays zero, as the SSID alone names the entry to remove.
    return send_cmd(vap, &req, ACFG_REQ_SET_ATF_DELSSID);
}

// Combines both keys, station address and SSID, with the share scaled by ten as in
// acfg_vap_atf_addssid.
uint32_t acfg_vap_atf_addsta(const char *vap, const uint8_t mac[6], uint32_t percent,
                             const char *ssid)
{
    acfg_os_req_t req;

    memset(&req, 0, sizeof(req));
    memcpy(req.data.atf_sta.sta_mac, mac, 6);
    copy_ssid(req.data.atf_sta.ssid, ssid);
    req.data.atf_sta.value = percent * 10;
    return send_cmd(vap, &req, ACFG_REQ_SET_ATF_ADDSTA);
}

// Only the address is filled in; the SSID and the share stay zero.
uint32_t acfg_vap_atf_delsta(const char *vap, const uint8_t mac[6])
{
    acfg_os_req_t req;

    memset(&req, 0, sizeof(req));
    memcpy(req.data.atf_sta.sta_mac, mac, 6);
    return send_cmd(vap, &req, ACFG_REQ_SET_ATF_DELSTA);
}
