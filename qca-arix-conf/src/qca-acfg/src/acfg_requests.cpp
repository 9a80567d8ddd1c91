/* The further one-request operations: each fills one member of a
 * zero-filled record, sends it through acfg_os_send_req and copies any
 * reply out, bounded by its array. */
#include <string.h>

#include "acfg_api.h"
#include "acfg_ops.h"
#include "acfg_priv.h"

namespace {

// One record for one request. The constructor zeroes it, the caller fills the input member, and
// send adds the command; the reply arrives in the same record, so getters read r.data after a
// successful send. Input fields a function does not set therefore go out as 0.
struct Req {
    acfg_os_req_t r;
    Req() { memset(&r, 0, sizeof(r)); }
    uint32_t send(const char *ifname, uint32_t cmd)
    {
        r.cmd = cmd;
        return acfg_os_send_req(ifname, &r);
    }
};

// The member pointer selects which 32-bit field of the reply is read, which lets one body serve
// many commands. *ret is written only on success, so a caller's preset value survives a failure;
// acfg_get_vap_info relies on that for its unset marks.
uint32_t get_u32(const char *ifname, uint32_t cmd, uint32_t acfg_data_t::*member, uint32_t *ret)
{
    Req q;
    uint32_t status = q.send(ifname, cmd);
    if (status == QDF_STATUS_SUCCESS)
        *ret = q.r.data.*member;
    return status;
}

// The counterpart of get_u32: the member pointer selects the field that carries the value. No
// range is checked here, so the value goes to the driver as given.
uint32_t set_u32(const char *ifname, uint32_t cmd, uint32_t acfg_data_t::*member, uint32_t value)
{
    Req q;
    q.r.data.*member = value;
    return q.send(ifname, cmd);
}

uint32_t send_mac(const char *ifname, uint32_t cmd, const uint8_t mac[6])
{
    Req q;
    memcpy(q.r.data.macaddr, mac, 6);
    return q.send(ifname, cmd);
}

// Zeroing out first leaves the entries past the count as zeros. Addresses are packed six bytes
// each, so a count of 3 copies 18 bytes.
void copy_macacl(const acfg_macacl_t &in, acfg_macacl_t *out)
{
    // The count comes from the reply and is cut to the array size before it becomes a copy length.
    uint32_t n = in.num > ACFG_MAX_ACL_NODE ? ACFG_MAX_ACL_NODE : in.num;
    memset(out, 0, sizeof(*out));
    out->num = n;
    memcpy(out->macaddr, in.macaddr, (size_t)n * 6);
}

// The list is written only on success, and its count is then at most ACFG_MAX_ACL_NODE.
uint32_t get_macacl(const char *vap, uint32_t cmd, acfg_macacl_t *ret)
{
    Req q;
    uint32_t status = q.send(vap, cmd);
    if (status == QDF_STATUS_SUCCESS)
        copy_macacl(q.r.data.macacl, ret);
    return status;
}

// Tests just the prefix: "wifi0" passes and "ath0" does not, while what follows "wifi" is not
// looked at. NULL gives 0.
int is_radio(const char *name)
{
    return name && strncmp(name, "wifi", 4) == 0;
}

} // namespace

// ret_ssid needs room for ACFG_MAX_SSID_LEN characters and a terminator. ret_len may be NULL.
uint32_t acfg_get_ssid(const char *vap, char *ret_ssid, uint32_t *ret_len)
{
    Req q;
    uint32_t status = q.send(vap, ACFG_REQ_GET_SSID);
    if (status != QDF_STATUS_SUCCESS)
        return status;
    /* The length is the driver's word: the text ends at the array's end or
     * its first terminator, whichever comes first. */
    size_t len = strnlen((const char *)q.r.data.ssid.ssid, ACFG_MAX_SSID_LEN);
    // The reported length can only shorten the text. With "home" in the array, a reported 2 gives
    // "ho" and a reported 40 still gives "home"; a negative length is ignored, as the cast would
    // turn it into a huge one.
    if (q.r.data.ssid.len >= 0 && (size_t)q.r.data.ssid.len < len)
        len = (size_t)q.r.data.ssid.len;
    memcpy(ret_ssid, q.r.data.ssid.ssid, len);
    ret_ssid[len] = '\0';
    if (ret_len)
        *ret_len = (uint32_t)len;
    return QDF_STATUS_SUCCESS;
}

uint32_t acfg_get_channel(const char *ifname, uint8_t *ret_chan)
{
    Req q;
    uint32_t status = q.send(ifname, ACFG_REQ_GET_CHANNEL);
    if (status == QDF_STATUS_SUCCESS)
        *ret_chan = q.r.data.chan;
    return status;
}

uint32_t acfg_get_rssi(const char *vap, acfg_rssi_t *ret_rssi)
{
    Req q;
    uint32_t status = q.send(vap, ACFG_REQ_GET_RSSI);
    if (status == QDF_STATUS_SUCCESS)
        *ret_rssi = q.r.data.rssi;
    return status;
}

uint32_t acfg_get_rts(const char *vap, uint32_t *ret_rts)
{
    return get_u32(vap, ACFG_REQ_GET_RTS, &acfg_data_t::rts, ret_rts);
}

uint32_t acfg_get_frag(const char *vap, uint32_t *ret_frag)
{
    return get_u32(vap, ACFG_REQ_GET_FRAG, &acfg_data_t::frag, ret_frag);
}

uint32_t acfg_get_txpow(const char *ifname, uint32_t *ret_txpow)
{
    return get_u32(ifname, ACFG_REQ_GET_TXPOW, &acfg_data_t::txpow, ret_txpow);
}

uint32_t acfg_get_rate(const char *vap, uint32_t *ret_rate)
{
    return get_u32(vap, ACFG_REQ_GET_RATE, &acfg_data_t::rate, ret_rate);
}

uint32_t acfg_get_phymode(const char *vap, uint32_t *ret_phymode)
{
    return get_u32(vap, ACFG_REQ_GET_PHYMODE, &acfg_data_t::phymode, ret_phymode);
}

// The parameter number goes out and the value comes back in the same param_req member, so param
// has to be set before sending and val read after it.
static uint32_t get_param(const char *ifname, uint32_t cmd, uint32_t param, uint32_t *ret_val)
{
    Req q;
    q.r.data.param_req.param = param;
    uint32_t status = q.send(ifname, cmd);
    if (status == QDF_STATUS_SUCCESS)
        *ret_val = q.r.data.param_req.val;
    return status;
}

uint32_t acfg_get_vap_param(const char *vap, uint32_t param, uint32_t *ret_val)
{
    return get_param(vap, ACFG_REQ_GET_VAP_PARAM, param, ret_val);
}

uint32_t acfg_get_radio_param(const char *radio, uint32_t param, uint32_t *ret_val)
{
    // Names without the radio prefix are refused before any request is sent, and the reason goes
    // into the error text.
    if (!is_radio(radio)) {
        _acfg_log_errstr("Should use wifiX to get radio param.\n");
        return QDF_STATUS_E_FAILURE;
    }
    return get_param(radio, ACFG_REQ_GET_RADIO_PARAM, param, ret_val);
}

uint32_t acfg_get_vap_vendor_param(const char *vap, uint32_t param, uint8_t *ret_data, uint32_t *ret_type)
{
    Req q;
    q.r.data.vendor_param_req.param = param;
    uint32_t status = q.send(vap, ACFG_REQ_GET_VAP_VENDOR_PARAM);
    if (status != QDF_STATUS_SUCCESS)
        return status;
    // The full ACFG_VENDOR_PARAM_LEN bytes are copied whatever the type, so ret_data must have
    // that much room. ret_type may be NULL.
    memcpy(ret_data, q.r.data.vendor_param_req.data, ACFG_VENDOR_PARAM_LEN);
    if (ret_type)
        *ret_type = q.r.data.vendor_param_req.type;
    return QDF_STATUS_SUCCESS;
}

uint32_t acfg_get_radio_name(const char *vap, char *ret_radio)
{
    Req q;
    uint32_t status = q.send(vap, ACFG_REQ_GET_RADIO_NAME);
    if (status != QDF_STATUS_SUCCESS)
        return status;
    // Copying at most ACFG_IFNAME_LEN - 1 characters leaves room for the terminator, so a
    // ret_radio of ACFG_IFNAME_LEN bytes is enough even when the reply has none.
    size_t len = strnlen(q.r.data.radio_name, ACFG_IFNAME_LEN - 1);
    memcpy(ret_radio, q.r.data.radio_name, len);
    ret_radio[len] = '\0';
    return QDF_STATUS_SUCCESS;
}

// Both results are written together or not at all.
uint32_t acfg_get_snr_threshold(const char *vap, uint8_t *ret_threshold, uint8_t *ret_grace_time)
{
    Req q;
    uint32_t status = q.send(vap, ACFG_REQ_GET_SNR_THRESHOLD);
    if (status == QDF_STATUS_SUCCESS) {
        *ret_threshold = q.r.data.snr_threshold.threshold;
        *ret_grace_time = q.r.data.snr_threshold.grace_time;
    }
    return status;
}

// A failure is added to the error text as well as returned; ret_state then keeps its old value.
uint32_t acfg_get_cbs_state(const char *radio, uint32_t *ret_state)
{
    uint32_t status = get_u32(radio, ACFG_REQ_CBS_STATE, &acfg_data_t::cbs_state, ret_state);
    if (status != QDF_STATUS_SUCCESS)
        _acfg_log_errstr("%s: failed to request cbs state status %d\n", "acfg_get_cbs_state", (int)status);
    return status;
}

uint32_t acfg_set_opmode(const char *vap, uint32_t opmode)
{
    return set_u32(vap, ACFG_REQ_SET_OPMODE, &acfg_data_t::opmode, opmode);
}

uint32_t acfg_set_freq(const char *ifname, const acfg_freq_t *freq)
{
    Req q;
    q.r.data.freq = *freq;
    return q.send(ifname, ACFG_REQ_SET_FREQUENCY);
}

uint32_t acfg_set_rts(const char *vap, uint32_t rts)
{
    return set_u32(vap, ACFG_REQ_SET_RTS, &acfg_data_t::rts, rts);
}

uint32_t acfg_set_frag(const char *vap, uint32_t frag)
{
    return set_u32(vap, ACFG_REQ_SET_FRAG, &acfg_data_t::frag, frag);
}

uint32_t acfg_set_txpow(const char *vap, uint32_t txpow)
{
    return set_u32(vap, ACFG_REQ_SET_TXPOW, &acfg_data_t::txpow, txpow);
}

uint32_t acfg_set_rate(const char *vap, uint32_t rate)
{
    return set_u32(vap, ACFG_REQ_SET_RATE, &acfg_data_t::rate, rate);
}

uint32_t acfg_is_offload_vap(const char *vap, uint32_t *ret_offload)
{
    return get_u32(vap, ACFG_REQ_IS_OFFLOAD_VAP, &acfg_data_t::is_offload, ret_offload);
}

/* ---- clients, keys and lists -------------------------------------------- */

static uint32_t send_client(const char *vap, uint32_t cmd, const uint8_t mac[6], uint16_t aid, uint8_t qos,
                            uint8_t authorize)
{
    // Add, delete and forward share this client record and differ in the command and in the fields
    // they use; a field an operation does not use is passed as 0.
    Req q;
    memcpy(q.r.data.client.stamac, mac, 6);
    q.r.data.client.aid = aid;
    q.r.data.client.qos = qos;
    q.r.data.client.authorize = authorize;
    return q.send(vap, cmd);
}

// Authorisation goes out as 0 here; acfg_forward_client is the call that carries it.
uint32_t acfg_add_client(const char *vap, const uint8_t mac[6], uint16_t aid, uint8_t qos)
{
    return send_client(vap, ACFG_REQ_ADD_CLIENT, mac, aid, qos, 0);
}

uint32_t acfg_delete_client(const char *vap, const uint8_t mac[6])
{
    return send_client(vap, ACFG_REQ_DEL_CLIENT, mac, 0, 0, 0);
}

uint32_t acfg_forward_client(const char *vap, const uint8_t mac[6], uint8_t authorize)
{
    return send_client(vap, ACFG_REQ_FORWARD_CLIENT, mac, 0, 0, authorize);
}

uint32_t acfg_set_key(const char *vap, const uint8_t mac[6], uint8_t cipher, uint8_t keyidx, const uint8_t *key,
                      uint32_t keylen)
{
    // keylen is the copy length into a fixed array, so an empty key and one longer than
    // ACFG_MAX_KEY_LEN are refused before the record is built.
    if (!key || keylen == 0 || keylen > ACFG_MAX_KEY_LEN)
        return QDF_STATUS_E_INVAL;
    Req q;
    memcpy(q.r.data.key.macaddr, mac, 6);
    q.r.data.key.cipher = cipher;
    q.r.data.key.keyidx = keyidx;
    q.r.data.key.keylen = keylen;
    memcpy(q.r.data.key.key, key, keylen);
    uint32_t status = q.send(vap, ACFG_REQ_SET_KEY);
    // Clears the key from the stack record whether or not the request succeeded. A plain memset
    // just before the record goes out of scope could be optimised away.
    explicit_bzero(&q.r.data.key, sizeof(q.r.data.key));
    return status;
}

// Address and index identify the key; cipher, length and key bytes stay zero from the constructor.
uint32_t acfg_del_key(const char *vap, const uint8_t mac[6], uint8_t keyidx)
{
    Req q;
    memcpy(q.r.data.key.macaddr, mac, 6);
    q.r.data.key.keyidx = keyidx;
    return q.send(vap, ACFG_REQ_DEL_KEY);
}

uint32_t acfg_acl_getmac(const char *vap, acfg_macacl_t *ret_list)
{
    return get_macacl(vap, ACFG_REQ_ACL_GETMAC, ret_list);
}

uint32_t acfg_acl_getmac_secondary(const char *vap, acfg_macacl_t *ret_list)
{
    return get_macacl(vap, ACFG_REQ_ACL_GETMAC_SEC, ret_list);
}

uint32_t acfg_assoc_sta_info(const char *vap, acfg_assoc_sta_info_t *ret_info)
{
    Req q;
    uint32_t status = q.send(vap, ACFG_REQ_GET_ASSOC_STA_INFO);
    if (status != QDF_STATUS_SUCCESS)
        return status;
    // As with the address lists, the count in the reply is cut to the array before it sizes the
    // copy. ret_info is not touched when the request fails.
    uint32_t n = q.r.data.assoc_sta.num > ACFG_MAX_ASSOC_STA ? ACFG_MAX_ASSOC_STA : q.r.data.assoc_sta.num;
    memset(ret_info, 0, sizeof(*ret_info));
    ret_info->num = n;
    memcpy(ret_info->sta, q.r.data.assoc_sta.sta, n * sizeof(acfg_sta_info_t));
    return QDF_STATUS_SUCCESS;
}

uint32_t acfg_assoc_unique_sta_info(const char *vap, const uint8_t mac[6], acfg_sta_info_t *ret_info)
{
    Req q;
    // The empty string stands in for NULL so that strnlen has something to read; NULL itself is
    // refused next. A result of ACFG_IFNAME_LEN means no terminator was found within the field's
    // size.
    size_t len = strnlen(vap ? vap : "", ACFG_IFNAME_LEN);
    if (!vap || len >= ACFG_IFNAME_LEN)
        return QDF_STATUS_E_INVAL;
    // The terminator is not copied: len is below the limit and the rest of the zeroed field ends
    // the name.
    memcpy(q.r.data.sta_unique_info.ifname, vap, len);
    memcpy(q.r.data.sta_unique_info.sta_mac, mac, 6);
    uint32_t status = q.send(vap, ACFG_REQ_GET_UNIQUE_ASSOC_STA_INFO);
    if (status == QDF_STATUS_SUCCESS)
        *ret_info = q.r.data.sta_unique_info.info;
    return status;
}

uint32_t acfg_mon_enable_filter(const char *vap, uint32_t enable)
{
    return set_u32(vap, ACFG_REQ_MON_ENABLE_FILTER, &acfg_data_t::mon_filter, enable);
}

// Uses the same bounded copy as the two access lists, so ret_list follows the same count limit.
uint32_t acfg_mon_listmac(const char *vap, acfg_macacl_t *ret_list)
{
    return get_macacl(vap, ACFG_REQ_MON_LISTMAC, ret_list);
}

uint32_t acfg_mon_addmac(const char *vap, const uint8_t mac[6])
{
    return send_mac(vap, ACFG_REQ_MON_ADDMAC, mac);
}

uint32_t acfg_mon_delmac(const char *vap, const uint8_t mac[6])
{
    return send_mac(vap, ACFG_REQ_MON_DELMAC, mac);
}

/* ---- radio features ------------------------------------------------------ */

uint32_t acfg_set_chanswitch(const char *ifname, uint32_t chan, uint32_t tbtt)
{
    // Channel and tbtt are passed on unchecked; a refusal shows only in the returned status.
    Req q;
    q.r.data.chan_switch.chan = chan;
    q.r.data.chan_switch.tbtt = tbtt;
    return q.send(ifname, ACFG_REQ_SET_CHN_SWITCH);
}

uint32_t acfg_set_ratemask(const char *vap, const acfg_ratemask_t *mask)
{
    Req q;
    q.r.data.ratemask = *mask;
    uint32_t status = q.send(vap, ACFG_REQ_SET_RATEMASK);
    if (status != QDF_STATUS_SUCCESS)
        _acfg_log_errstr("%s: set ratemask failed! \n", "acfg_set_ratemask");
    return status;
}

uint32_t acfg_set_mu_whtlist(const char *vap, const uint8_t mac[6], uint16_t tidmask)
{
    Req q;
    memcpy(q.r.data.mu_whtlist.macaddr, mac, 6);
    q.r.data.mu_whtlist.tidmask = tidmask;
    return q.send(vap, ACFG_REQ_SET_MU_WHTLIST);
}

uint32_t acfg_set_dscp_tid_map(const char *ifname, const acfg_dscp_tid_map_t *map)
{
    Req q;
    // The caller's map is copied whole, so it must be completely filled in before the call.
    q.r.data.dscp_tid_map = *map;
    uint32_t status = q.send(ifname, ACFG_REQ_SET_DSCP_TID_MAP);
    if (status != QDF_STATUS_SUCCESS)
        _acfg_log_errstr("%s: DSCP map set failed! \n", "acfg_set_dscp_tid_map");
    return status;
}

static void copy_rateset(const acfg_rateset_t &in, acfg_rateset_t *out)
{
    memset(out, 0, sizeof(*out));
    // The limit matters twice, since nrates is also the byte count of the copy below, at one byte
    // per rate.
    out->nrates = in.nrates > ACFG_MAX_RATES ? ACFG_MAX_RATES : in.nrates;
    memcpy(out->rates, in.rates, out->nrates);
}

uint32_t acfg_set_op_support_rates(const char *radio, uint32_t phymode, const acfg_rateset_t *rs)
{
    // copy_rateset would quietly shorten an oversized set, so the caller's set is refused instead;
    // replies in the two getters below are shortened.
    if (rs->nrates > ACFG_MAX_RATES)
        return QDF_STATUS_E_INVAL;
    Req q;
    q.r.data.rateset_phymode.phymode = phymode;
    copy_rateset(*rs, &q.r.data.rateset_phymode.rs);
    return q.send(radio, ACFG_REQ_SET_OP_SUPPORT_RATES);
}

uint32_t acfg_get_radio_supported_rates(const char *radio, uint32_t phymode, acfg_rateset_t *ret_rs)
{
    Req q;
    // phymode is an input even though this is a getter; the rates come back in the same member.
    q.r.data.rateset_phymode.phymode = phymode;
    uint32_t status = q.send(radio, ACFG_REQ_GET_RADIO_SUPPORTED_RATES);
    if (status == QDF_STATUS_SUCCESS)
        copy_rateset(q.r.data.rateset_phymode.rs, ret_rs);
    return status;
}

uint32_t acfg_get_beacon_supported_rates(const char *vap, acfg_rateset_t *ret_rs)
{
    Req q;
    uint32_t status = q.send(vap, ACFG_REQ_GET_BEACON_SUPPORTED_RATES);
    // This reply uses the plain rateset member, not the one paired with a phymode.
    if (status == QDF_STATUS_SUCCESS)
        copy_rateset(q.r.data.rateset, ret_rs);
    return status;
}

uint32_t acfg_get_nf_dbr_dbm_info(const char *radio, acfg_nf_dbr_dbm_t *ret_info)
{
    Req q;
    uint32_t status = q.send(radio, ACFG_REQ_GET_NF_DBR_DBM_INFO);
    if (status == QDF_STATUS_SUCCESS)
        *ret_info = q.r.data.nf_dbr_dbm;
    return status;
}

// The input is copied into the record before sending and the result is copied out afterwards, so
// in and ret_info may point to the same structure.
uint32_t acfg_get_packet_power_info(const char *radio, const acfg_packet_power_t *in, acfg_packet_power_t *ret_info)
{
    Req q;
    q.r.data.packet_power = *in;
    uint32_t status = q.send(radio, ACFG_REQ_GET_PACKET_POWER_INFO);
    if (status == QDF_STATUS_SUCCESS)
        *ret_info = q.r.data.packet_power;
    return status;
}

uint32_t acfg_gpio_config(const char *radio, const acfg_gpio_config_t *config)
{
    Req q;
    q.r.data.gpio_config = *config;
    return q.send(radio, ACFG_REQ_GPIO_CONFIG);
}

uint32_t acfg_gpio_set(const char *radio, uint32_t gpio_num, uint32_t set)
{
    Req q;
    q.r.data.gpio_set.gpio_num = gpio_num;
    q.r.data.gpio_set.set = set;
    return q.send(radio, ACFG_REQ_GPIO_SET);
}

uint32_t acfg_set_ctl_table(const char *radio, uint32_t band, const uint8_t *table, uint32_t len)
{
    // The band is checked before the table, so a call with both wrong leaves the band message in
    // the error text.
    if (band > 1) {
        _acfg_log_errstr("Invalid band. It can only be 0 or 1\n");
        return QDF_STATUS_E_INVAL;
    }
    // A length of 0 is accepted as long as table is set. A shorter table leaves the rest of the
    // record's array zero.
    if (!table || len > ACFG_CTL_TABLE_LEN)
        return QDF_STATUS_E_INVAL;
    Req q;
    q.r.data.ctl_table.band = band;
    q.r.data.ctl_table.len = len;
    memcpy(q.r.data.ctl_table.table, table, len);
    return q.send(radio, ACFG_REQ_SET_CTL_TABLE);
}

// An element of 7 bytes must have 5 in its second byte, as 5 + 2 = 7. The test for len < 2 comes
// before ie[1] is read, so a one-byte buffer is not read past its end. frame_types must name
// beacon, probe response or both, and no other bit.
uint32_t acfg_add_app_ie(const char *vap, uint32_t frame_types, const uint8_t *ie, uint32_t len)
{
    /* One whole element: its length byte must account for the rest. */
    if (!ie || len < 2 || len > ACFG_MAX_APP_IE_LEN || (uint32_t)ie[1] + 2 != len || frame_types == 0 ||
        (frame_types & ~(uint32_t)(ACFG_FRAME_BEACON | ACFG_FRAME_PROBE_RESP)))
        return QDF_STATUS_E_INVAL;
    Req q;
    q.r.data.app_ie.frame_types = frame_types;
    q.r.data.app_ie.len = len;
    memcpy(q.r.data.app_ie.ie, ie, len);
    return q.send(vap, ACFG_REQ_SET_APP_IE);
}
