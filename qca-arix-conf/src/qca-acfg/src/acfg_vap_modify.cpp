/* One VAP brought from its applied block to the new one, field by field in
 * a fixed order; some changes need the VAP down first, which happens at
 * most once per call. */
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include "acfg_api.h"
#include "acfg_ctrl.h"
#include "acfg_ops.h"
#include "acfg_wps.h"
#include "acfg_security.h"
#include "acfg_vap.h"

// Compares a VAP's new profile block with its applied one and sends the differences through a
// fixed chain of steps that share this record. Each step gets the new block, the current block,
// the VAP name and a flag that suppresses a second bring-down. The steps run from SSID and mode
// over rates, MAC lists, plain parameters and channels to WPS, vendor parameters and security;
// station settings, transmit power and airtime come last. A failing step normally ends the chain
// and leaves the earlier changes in place, though a few settings only log their failure. Some
// values are normalized in the new block itself, so the caller's copy can change.
struct modify {
    acfg_wlan_profile_vap_params_t *n;
    acfg_wlan_profile_vap_params_t *c;
    const char *name;
    int down;
};

/* Brings the VAP down unless this call already did: 0, or 16. */
static uint32_t bring_down(struct modify *m)
{
    if (m->down)
        return QDF_STATUS_SUCCESS;
    // Set before the call, so a failed attempt is not repeated either; callers see the failure
    // from the status returned here.
    m->down = 1;
    return acfg_wlan_iface_down(m->name, m->n) == QDF_STATUS_SUCCESS ? QDF_STATUS_SUCCESS : QDF_STATUS_E_FAILURE;
}

// Sends one VAP parameter and reduces any error to QDF_STATUS_E_FAILURE. A null text keeps the
// failure out of the error log.
static uint32_t set_param(struct modify *m, uint32_t param, uint32_t value, const char *text)
{
    if (acfg_set_vap_param(m->name, param, value) == QDF_STATUS_SUCCESS)
        return QDF_STATUS_SUCCESS;
    if (text)
        _acfg_log_errstr("%s", text);
    return QDF_STATUS_E_FAILURE;
}

// Both macros expect a local variable m of type struct modify *. This one compares with !=, so it
// suits scalar fields only; texts and arrays are compared with strncmp or memcmp.
#define CHANGED(field) (m->n->field != m->c->field)
// Contains a return: a failed send leaves the calling function at once, so it can only be used
// where a uint32_t status is returned. The do/while form makes it one statement, which lets it
// stand under an if without braces. The value is evaluated only when the field differs.
#define SEND_IF_CHANGED(field, param, value, text)                                                \
    do {                                                                                          \
        if (CHANGED(field) && set_param(m, param, value, text) != QDF_STATUS_SUCCESS)             \
            return QDF_STATUS_E_FAILURE;                                                          \
    } while (0)

// Tells only whether the method is open, shared or auto. Open is also used without a WEP cipher,
// so the key handling in security_and_keys tests the cipher bit as well.
static int is_wep_method(uint16_t method)
{
    return method == ACFG_WLAN_PROFILE_SEC_METH_OPEN || method == ACFG_WLAN_PROFILE_SEC_METH_SHARED ||
           method == ACFG_WLAN_PROFILE_SEC_METH_AUTO;
}

// Derives the bridge name from the VLAN number in both blocks, so that they stay comparable:
// vlanid 12 gives "br12". For 0 and -1 the configured bridge name is kept.
static void vlan_bridges(acfg_wlan_profile_vap_params_t *n, acfg_wlan_profile_vap_params_t *c)
{
    if (n->vlanid != 0 && n->vlanid != -1)
        snprintf(n->bridge, sizeof(n->bridge), "br%d", (int)n->vlanid);
    if (c->vlanid != 0 && c->vlanid != -1)
        snprintf(c->bridge, sizeof(c->bridge), "br%d", (int)c->vlanid);
}

// Sends the SSID, the WDS settings and the PHY mode, bringing the VAP down before each kind of
// change. The calls share one bring-down through m->down.
static uint32_t ssid_wds_phymode(struct modify *m, acfg_wlan_profile_radio_params_t *radio)
{
    acfg_wlan_profile_vap_params_t *n = m->n;
    // An empty new SSID does not count as a change, so the current one stays in force.
    const int ssid_changed = strncmp(n->ssid, m->c->ssid, sizeof(n->ssid)) != 0 && n->ssid[0];

    // The SSID branch has already brought the VAP down, so the WDS test is needed only when the
    // SSID is unchanged. Either way the VAP is down before the WDS parameters below are sent.
    if (ssid_changed) {
        if (bring_down(m) != QDF_STATUS_SUCCESS || acfg_set_ssid(m->name, n->ssid) != QDF_STATUS_SUCCESS)
            return QDF_STATUS_E_FAILURE;
    } else if (CHANGED(wds_params.enabled) || CHANGED(wds_params.wds_flags)) {
        if (bring_down(m) != QDF_STATUS_SUCCESS)
            return QDF_STATUS_E_FAILURE;
    }
    SEND_IF_CHANGED(wds_params.enabled, ACFG_PARAM_WDS, n->wds_params.enabled, "Failed to enbale wds\n");
    // Single bits of wds_flags feed separate parameters: bit 4 goes to ACFG_PARAM_VAP_ENHIND and
    // bit 2, on stations only, to ACFG_PARAM_EXTAP. With flags 6 a station gets 1 for both. Both
    // are sent again whichever bit changed.
    if (CHANGED(wds_params.wds_flags)) {
        if (set_param(m, ACFG_PARAM_VAP_ENHIND, (n->wds_params.wds_flags & 4) ? 1 : 0,
                      "Failed to set wds repeater Enhanced independent flag\n") != QDF_STATUS_SUCCESS)
            return QDF_STATUS_E_FAILURE;
        if (n->opmode == IEEE80211_M_STA &&
            set_param(m, ACFG_PARAM_EXTAP, (n->wds_params.wds_flags & 2) ? 1 : 0,
                      "Failed to set wds extension flag\n") != QDF_STATUS_SUCCESS)
            return QDF_STATUS_E_FAILURE;
    }
    if (CHANGED(phymode)) {
        if (bring_down(m) != QDF_STATUS_SUCCESS || acfg_set_phymode(m->name, n->phymode) != QDF_STATUS_SUCCESS)
            return QDF_STATUS_E_FAILURE;
        // Recorded in the radio block shared with the caller, so it outlasts this VAP's call. The
        // code here only ever sets it and does not act on it.
        radio->re_chan = 1;
    }
    return QDF_STATUS_SUCCESS;
}

// Handles beacon interval, WMM, DTIM, rates, retries and the two thresholds. Failures differ in
// weight: a refused 11n rate, retry count or threshold is logged and the work goes on, while any
// failed bring-down ends the step.
static uint32_t rates_and_thresholds(struct modify *m)
{
    acfg_wlan_profile_vap_params_t *n = m->n;
    const int ap = n->opmode == IEEE80211_M_HOSTAP;

    // Sent only for the access point VAP marked as primary; on other VAPs a differing interval is
    // ignored.
    if (ap && n->primary_vap && CHANGED(beacon_interval)) {
        if (bring_down(m) != QDF_STATUS_SUCCESS)
            return QDF_STATUS_E_FAILURE;
        if (set_param(m, ACFG_PARAM_BEACON_INTERVAL, n->beacon_interval, "Failed to set beacon interval\n") !=
            QDF_STATUS_SUCCESS)
            return QDF_STATUS_E_FAILURE;
    }
    SEND_IF_CHANGED(wmm, ACFG_PARAM_WMM, n->wmm, "Failed to set wmm\n");
    if (ap)
        SEND_IF_CHANGED(dtim_period, ACFG_PARAM_DTIM_PERIOD, n->dtim_period, "Failed to set dtim period\n");
    if (CHANGED(bitrate)) {
        if (bring_down(m) != QDF_STATUS_SUCCESS)
            return QDF_STATUS_E_FAILURE;
        if (acfg_set_rate(m->name, n->bitrate) != QDF_STATUS_SUCCESS) {
            _acfg_log_errstr("Failed to set rate\n");
            return QDF_STATUS_E_FAILURE;
        }
    }
    // Compares the whole field, so bytes behind the terminator count as a difference too. The copy
    // is one byte longer than the field and always terminated, which makes it fit for parsing even
    // when the field is full.
    if (memcmp(n->rate, m->c->rate, sizeof(n->rate)) != 0) {
        uint32_t rate = 0;
        char text[sizeof(n->rate) + 1];
        memcpy(text, n->rate, sizeof(n->rate));
        text[sizeof(n->rate)] = '\0';
        // The result of the parser is not checked; rate starts at 0, so a defined value is sent in
        // any case.
        acfg_parse_rate(text, &rate);
        (void)set_param(m, ACFG_PARAM_11N_RATE, rate, "Failed to set rate\n");
    }
    // Repeats the low byte of the count in all four bytes of the parameter: 4 becomes 0x04040404.
    // Masking to 8 bits first keeps the product within 32 bits.
    if (CHANGED(retries))
        (void)set_param(m, ACFG_PARAM_11N_RETRIES, (n->retries & 0xFF) * 0x01010101u, "Failed to set retries\n");
    if (CHANGED(frag_thresh)) {
        // Values outside 1 to 2345 are replaced by 2346 in the new block itself, so 0 is sent as
        // 2346.
        if (n->frag_thresh < 1 || n->frag_thresh > 2345)
            n->frag_thresh = 2346;
        if (bring_down(m) != QDF_STATUS_SUCCESS)
            return QDF_STATUS_E_FAILURE;
        if (acfg_set_frag(m->name, n->frag_thresh) != QDF_STATUS_SUCCESS)
            _acfg_log_errstr("Failed to set fragmentation Threshold\n");
    }
    if (CHANGED(rts_thresh)) {
        // Same scheme with limits one higher: 1 to 2346 pass unchanged, anything else becomes
        // 2347.
        if (n->rts_thresh < 1 || n->rts_thresh > 2346)
            n->rts_thresh = 2347;
        if (bring_down(m) != QDF_STATUS_SUCCESS)
            return QDF_STATUS_E_FAILURE;
        if (acfg_set_rts(m->name, n->rts_thresh) != QDF_STATUS_SUCCESS)
            _acfg_log_errstr("Failed to set rts threshold\n");
    }
    return QDF_STATUS_SUCCESS;
}

// Updates the primary and secondary MAC lists before the policies that go with them. The || chain
// stops at the first failure, so status holds the code of the call that failed when it is logged.
static uint32_t node_lists(struct modify *m)
{
    static const char *const fn = "acfg_wlan_vap_profile_modify";
    uint32_t status;

    if ((status = acfg_set_node_list(m->n, m->c)) != QDF_STATUS_SUCCESS ||
        (status = acfg_set_node_list_secondary(m->n, m->c)) != QDF_STATUS_SUCCESS) {
        _acfg_log_errstr("%s: Failed to set node list (vap=%s status=%d)!\n", fn, m->name, (int)status);
        return QDF_STATUS_E_FAILURE;
    }
    if ((status = acfg_set_acl_policy(m->n, m->c)) != QDF_STATUS_SUCCESS ||
        (status = acfg_set_acl_policy_secondary(m->n, m->c)) != QDF_STATUS_SUCCESS) {
        _acfg_log_errstr("%s: Failed to set ACL policy (vap=%s status=%d)!\n", fn, m->name, (int)status);
        return QDF_STATUS_E_FAILURE;
    }
    return QDF_STATUS_SUCCESS;
}

// Sends the parameters that need no bring-down here, in the order written, and returns at the
// first refusal; parameters after that one are not sent.
static uint32_t plain_params(struct modify *m)
{
    acfg_wlan_profile_vap_params_t *n = m->n;

    // These fields are compared for access points only; a difference on a station is ignored
    // without an error.
    if (n->opmode == IEEE80211_M_HOSTAP) {
        SEND_IF_CHANGED(pureg, ACFG_PARAM_PUREG, n->pureg, "Failed to set pureg\n");
        SEND_IF_CHANGED(puren, ACFG_PARAM_PUREN, n->puren, "Failed to set puren\n");
        SEND_IF_CHANGED(pureac, ACFG_PARAM_PURE11AC, n->pureac, "Failed to set pureac\n");
        SEND_IF_CHANGED(hide_ssid, ACFG_PARAM_HIDESSID, n->hide_ssid, "Failed to set hide ssid param\n");
        SEND_IF_CHANGED(dynamicbeacon, ACFG_PARAM_DBEACON_EN, n->dynamicbeacon,
                        "Failed to set dynamic beacon enable param\n");
        SEND_IF_CHANGED(db_rssi_thr, ACFG_PARAM_DBEACON_RSSI_THR, n->db_rssi_thr,
                        "Failed to set dynamic beacon rssi threshold param\n");
        SEND_IF_CHANGED(db_timeout, ACFG_PARAM_DBEACON_TIMEOUT, n->db_timeout,
                        "Failed to set dynamic beacon timeout param\n");
        SEND_IF_CHANGED(nrshareflag, ACFG_PARAM_NR_SHARE_RADIO_FLAG, n->nrshareflag,
                        "Failed to set nrshareflag param\n");
        SEND_IF_CHANGED(bcn_rate, ACFG_PARAM_MODIFY_BEACON_RATE, n->bcn_rate, "Failed to set bcn_rate param\n");
        SEND_IF_CHANGED(dis_legacy, ACFG_PARAM_DISABLE_SELECTIVE_LEGACY_RATE, n->dis_legacy,
                        "Failed to set dis_legacy\n");
    }
    SEND_IF_CHANGED(implicitbf, ACFG_PARAM_IMPLICITBF, n->implicitbf, "Failed to set implicitbf param\n");
    SEND_IF_CHANGED(wnm, ACFG_PARAM_WNM_ENABLE, n->wnm, "Failed to set wnm param\n");
    SEND_IF_CHANGED(rrm, ACFG_PARAM_RRM_CAP, n->rrm, "Failed to set rrm param\n");
    // Limited to the VAP marked as primary. coext is inverted because the driver parameter
    // disables the feature: coext 0 sends 1, any other value sends 0.
    if (n->primary_vap) {
        SEND_IF_CHANGED(doth, ACFG_PARAM_DOTH, n->doth, "Failed to set hide doth param\n");
        SEND_IF_CHANGED(coext, ACFG_PARAM_DISABLECOEXT, n->coext == 0 ? 1 : 0, "Failed to set coext param\n");
    }
    // Isolation is the opposite of bridging between clients, so client_isolation 1 sends 0 and 0
    // sends 1.
    SEND_IF_CHANGED(client_isolation, ACFG_PARAM_APBRIDGE, n->client_isolation == 0 ? 1 : 0,
                    "Failed to set ap bridge param\n");
    SEND_IF_CHANGED(ampdu, ACFG_PARAM_VAP_AMPDU, n->ampdu, "Failed to set ampdu param\n");
    SEND_IF_CHANGED(uapsd, ACFG_PARAM_UAPSD, n->uapsd, "Failed to set uapsd\n");
    SEND_IF_CHANGED(mcast_enhance, ACFG_PARAM_ME, n->mcast_enhance, "Failed to set mcast_enhance\n");
    SEND_IF_CHANGED(shortgi, ACFG_PARAM_VAP_SHORT_GI, n->shortgi, "Failed to set shortgi\n");
    SEND_IF_CHANGED(amsdu, ACFG_PARAM_AMSDU, n->amsdu, "Failed to set amsdu\n");
    SEND_IF_CHANGED(max_clients, ACFG_PARAM_MAXSTA, n->max_clients, "Failed to set max_clients\n");
    SEND_IF_CHANGED(soft_limit, ACFG_PARAM_SOFT_LIMIT, n->soft_limit, "Failed to set soft_limit\n");
    SEND_IF_CHANGED(qss_load, ACFG_PARAM_QBSS_LOAD, n->qss_load, "Failed to set qss load\n");
    // The null text means that a refusal here ends the step without a log line of its own.
    SEND_IF_CHANGED(atf_options, ACFG_PARAM_ATF_MAX_CLIENT, n->atf_options, NULL);
    SEND_IF_CHANGED(nss, ACFG_PARAM_NSS, n->nss, "Failed to set nss\n");
    return QDF_STATUS_SUCCESS;
}

// Sends the blocked channel list for a primary access point and the SNR threshold pair for any
// VAP. A changed channel list also sets radio->re_chan, as a PHY mode change does.
static uint32_t channels_and_snr(struct modify *m, acfg_wlan_profile_radio_params_t *radio)
{
    acfg_wlan_profile_vap_params_t *n = m->n;

    // The whole channel array is compared, not just the first count entries, so a difference in an
    // unused entry also causes a resend.
    if (n->opmode == IEEE80211_M_HOSTAP && n->primary_vap &&
        (CHANGED(blocked_chans.count) ||
         memcmp(n->blocked_chans.chans, m->c->blocked_chans.chans, sizeof(n->blocked_chans.chans)) != 0)) {
        acfg_blocked_chans_t list;
        uint32_t status;
        memset(&list, 0, sizeof(list));
        /* The driver adds to its list: it is emptied first. */
        if ((status = acfg_set_blocked_chans(m->name, &list)) == QDF_STATUS_SUCCESS) {
            // Reached only after the emptying call succeeded. If this second call fails, the old
            // list has already been given up and the function reports the failure.
            memcpy(&list, &n->blocked_chans, sizeof(list));
            status = acfg_set_blocked_chans(m->name, &list);
        }
        if (status != QDF_STATUS_SUCCESS) {
            _acfg_log_errstr("%s: Failed to set ACS blocked channels (vap=%s status=%d)!\n",
                             "acfg_wlan_vap_profile_modify", m->name, (int)status);
            return QDF_STATUS_E_FAILURE;
        }
        radio->re_chan = 1;
    }
    // Threshold and grace time go out in one call, so a change of either sends both.
    if ((CHANGED(snr_threshold_val) || CHANGED(snr_threshold_grace_time)) &&
        acfg_set_snr_threshold(m->name, n->snr_threshold_val, n->snr_threshold_grace_time) != QDF_STATUS_SUCCESS) {
        _acfg_log_errstr("Failed to set snr-threshold\n");
        return QDF_STATUS_E_FAILURE;
    }
    return QDF_STATUS_SUCCESS;
}

/* Whether the fields the WPS state depends on differ. */
static int wps_inputs_differ(const acfg_wlan_profile_vap_params_t *n, const acfg_wlan_profile_vap_params_t *c)
{
    const acfg_wlan_profile_security_params_t *a = &n->security_params, *b = &c->security_params;
    // The two memcmp calls cover three consecutive server records each, starting at the primary
    // one. They rely on the two records that follow being adjacent and of the same type, so moving
    // or inserting fields there changes what is compared.
    return a->cipher_method != b->cipher_method || a->g_cipher_method != b->g_cipher_method ||
           strncmp(a->psk, b->psk, sizeof(a->psk)) != 0 || strncmp(n->ssid, c->ssid, sizeof(n->ssid)) != 0 ||
           a->sec_method != b->sec_method ||
           memcmp(&a->pri_radius_param, &b->pri_radius_param, 3 * sizeof(a->pri_radius_param)) != 0 ||
           memcmp(&a->pri_acct_server_param, &b->pri_acct_server_param, 3 * sizeof(a->pri_acct_server_param)) != 0 ||
           strncmp(n->wds_params.wds_addr, c->wds_params.wds_addr, sizeof(n->wds_params.wds_addr)) != 0 ||
           a->ieee80211w != b->ieee80211w || a->ft_over_ds != b->ft_over_ds ||
           a->mobility_domain != b->mobility_domain ||
           strncmp(a->radius_nas_identifier, b->radius_nas_identifier, sizeof(a->radius_nas_identifier)) != 0 ||
           a->assoc_sa_query_max_timeout != b->assoc_sa_query_max_timeout ||
           a->assoc_sa_query_retry_timeout != b->assoc_sa_query_retry_timeout ||
           a->group_mgmt_cipher != b->group_mgmt_cipher;
}

// Sends the hotspot settings, refreshes or removes the WPS configuration, and passes on new vendor
// parameters.
static uint32_t hotspot_wps_vendor(struct modify *m)
{
    acfg_wlan_profile_vap_params_t *n = m->n;
    const acfg_wlan_profile_vap_params_t *c = m->c;

    // Not compared with the current block: when both flags are set, these settings are sent on
    // every call.
    if (n->security_params.hs_iw_param.hs_enabled && n->security_params.hs_iw_param.iw_enabled &&
        acfg_set_hs_iw_vap_param(n) != QDF_STATUS_SUCCESS)
        return QDF_STATUS_E_FAILURE;
    // The configuration file is removed when WPS is disabled or one of its inputs changed, and the
    // result of the removal is ignored. Only with WPS enabled and all inputs equal are the WPS
    // parameters set.
    if (n->security_params.wps_flag == WPS_FLAG_DISABLED || wps_inputs_differ(n, c)) {
        (void)acfg_rem_wps_config_file(m->name);
    } else {
        uint32_t status = acfg_set_wps_vap_params(n);
        if (status != QDF_STATUS_SUCCESS) {
            _acfg_log_errstr("%s: Failed to set WPS VAP params (vap=%s status=%d)!\n",
                             "acfg_wlan_vap_profile_modify", m->name, (int)status);
            return QDF_STATUS_E_FAILURE;
        }
    }
    // Both counts are capped at ACFG_PROFILE_VENDOR_MAX, so the loops stay within that many
    // entries whatever the blocks say.
    const unsigned nn = n->num_vendor_params > ACFG_PROFILE_VENDOR_MAX ? ACFG_PROFILE_VENDOR_MAX : n->num_vendor_params;
    const unsigned cn = c->num_vendor_params > ACFG_PROFILE_VENDOR_MAX ? ACFG_PROFILE_VENDOR_MAX : c->num_vendor_params;
    for (unsigned i = 0; i < nn; i++) {
        const acfg_wlan_profile_vendor_param_t *v = &n->vendor_param[i];
        int known = 0;
        // Looks for the same command with the same data anywhere in the current block, so merely
        // reordering the entries sends nothing. The type is not part of the comparison. The length
        // is tested before memcmp to bound what it reads.
        for (unsigned j = 0; j < cn && !known; j++) {
            const acfg_wlan_profile_vendor_param_t *w = &c->vendor_param[j];
            known = w->cmd == v->cmd && w->len == v->len && v->len <= ACFG_PROFILE_VENDOR_DATA &&
                    memcmp(w->data, v->data, v->len) == 0;
        }
        if (known)
            continue;
        uint32_t status = acfg_set_vap_vendor_param(m->name, v->cmd, v->data, v->len, v->type, 0);
        if (status != QDF_STATUS_SUCCESS) {
            _acfg_log_errstr("Failed to set vendor param: status %d\n", (int)status);
            return QDF_STATUS_E_FAILURE;
        }
    }
    return QDF_STATUS_SUCCESS;
}

// Hands the change to acfg_set_security first and then covers what that call did not report as
// configured. WEP keys are handled in both cases. all_keys means that stored keys cannot be taken
// as already set, so unchanged ones are sent too.
static uint32_t security_and_keys(struct modify *m)
{
    acfg_wlan_profile_vap_params_t *n = m->n;
    acfg_wlan_profile_vap_params_t *c = m->c;
    const acfg_wlan_profile_security_params_t *ns = &n->security_params, *cs = &c->security_params;
    int configured = 0, all_keys = 0;

    if (acfg_set_security(n, c, PROFILE_MODIFY, &configured) != QDF_STATUS_SUCCESS) {
        _acfg_log_errstr("%s: Failed to set %s security params\n", "acfg_wlan_vap_profile_modify", m->name);
        return QDF_STATUS_E_FAILURE;
    }
    // Runs only for a changed method that acfg_set_security left unconfigured. Method 0 is
    // refused. Open, shared and auto are sent as the authentication mode, and any other method
    // passes through without a call here.
    if (ns->sec_method != cs->sec_method && !configured) {
        if (ns->sec_method == 0) {
            _acfg_log_errstr("Invalid Security Method \n\r");
            return QDF_STATUS_E_FAILURE;
        }
        if (is_wep_method(ns->sec_method)) {
            if (set_param(m, ACFG_PARAM_AUTHMODE, ns->sec_method, "Failed Set vap param\n") != QDF_STATUS_SUCCESS)
                return QDF_STATUS_E_FAILURE;
            all_keys = 1;
        }
    }
    if ((ns->cipher_method & ACFG_WLAN_PROFILE_CIPHER_METH_WEP) && is_wep_method(ns->sec_method)) {
        const char *nk[4] = { ns->wep_key0, ns->wep_key1, ns->wep_key2, ns->wep_key3 };
        const char *ck[4] = { cs->wep_key0, cs->wep_key1, cs->wep_key2, cs->wep_key3 };
        // The current block did not use WEP, so equal key texts in both blocks do not show that
        // the keys are in force.
        if (!(cs->cipher_method & ACFG_WLAN_PROFILE_CIPHER_METH_WEP))
            all_keys = 1;
        for (unsigned i = 0; i < 4; i++) {
            // An empty new key is skipped even if the current one is not, so clearing a key text
            // sends nothing. If only wep_key2 differs and all_keys is 0, the single call made
            // carries index 3, as key numbers start at 1.
            if (!nk[i][0] || (!all_keys && strncmp(nk[i], ck[i], ACFG_PROFILE_WEP_LEN) == 0))
                continue;
            m->down = 1;
            if (acfg_set_enc(m->name, i + 1, nk[i]) != QDF_STATUS_SUCCESS) {
                _acfg_log_errstr("Failed to set enc\n");
                return QDF_STATUS_E_FAILURE;
            }
        }
        // Selects the default key by its index alone, with no key text, after the keys themselves
        // were sent. Index 0 means that no default is given.
        if (ns->wep_key_defidx && (all_keys || ns->wep_key_defidx != cs->wep_key_defidx)) {
            m->down = 1;
            if (acfg_set_enc(m->name, ns->wep_key_defidx, NULL) != QDF_STATUS_SUCCESS) {
                _acfg_log_errstr("Failed to set enc\n");
                return QDF_STATUS_E_FAILURE;
            }
        }
    }
    if (ns->sec_method == ACFG_WLAN_PROFILE_SEC_METH_OPEN && !configured) {
        const int cur_open = cs->sec_method == ACFG_WLAN_PROFILE_SEC_METH_OPEN;
        if (ns->cipher_method == ACFG_WLAN_PROFILE_CIPHER_METH_NONE) {
            // Open without a cipher is applied only if the current block differs in method or
            // cipher; otherwise the VAP is already in that state.
            if (!cur_open || cs->cipher_method != ns->cipher_method) {
                uint32_t status = acfg_set_auth_open(n, ACFG_SEC_DISABLE_SECURITY);
                if (status != QDF_STATUS_SUCCESS) {
                    _acfg_log_errstr("%s: Failed to set auth to open (vap=%s status=%d)!\n",
                                     "acfg_wlan_vap_profile_modify", m->name, (int)status);
                    return QDF_STATUS_E_FAILURE;
                }
            }
        } else if (!cur_open) {
            m->down = 1;
        }
    }
    return QDF_STATUS_SUCCESS;
}

// Entry point for changing an existing VAP. It needs both blocks and the radio block, and may
// write to all three: bridge names in n and c, thresholds in n, and re_chan in the radio block.
uint32_t acfg_wlan_vap_profile_modify(acfg_wlan_profile_vap_params_t *n, acfg_wlan_profile_vap_params_t *c,
                                      acfg_wlan_profile_radio_params_t *radio)
{
    struct modify m = { n, c, n->vap_name, 0 };

    if (acfg_check_vap_texts(n, "acfg_wlan_vap_profile_modify") != QDF_STATUS_SUCCESS)
        return QDF_STATUS_E_FAILURE;
    // Compared before anything is sent, so a block with another operating mode is refused with the
    // VAP untouched.
    if (n->opmode != c->opmode) {
        _acfg_log_errstr("Operating Mode cannot be modified\n");
        return QDF_STATUS_E_FAILURE;
    }
    // Has to precede the steps below: acfg_wlan_iface_down and acfg_set_security receive these
    // blocks, and the bridge names must be final by then.
    vlan_bridges(n, c);
    // The || chain fixes the order and skips all later steps after the first failure.
    if (ssid_wds_phymode(&m, radio) != QDF_STATUS_SUCCESS || rates_and_thresholds(&m) != QDF_STATUS_SUCCESS ||
        node_lists(&m) != QDF_STATUS_SUCCESS || plain_params(&m) != QDF_STATUS_SUCCESS ||
        channels_and_snr(&m, radio) != QDF_STATUS_SUCCESS || hotspot_wps_vendor(&m) != QDF_STATUS_SUCCESS ||
        security_and_keys(&m) != QDF_STATUS_SUCCESS)
        return QDF_STATUS_E_FAILURE;
    if (n->opmode == IEEE80211_M_STA) {
        // The root access point's address is sent only when WDS is enabled and the address is
        // neither empty nor unchanged; clearing it sends nothing.
        if (n->wds_params.enabled == 1 && n->wds_params.wds_addr[0] &&
            strncmp(n->wds_params.wds_addr, c->wds_params.wds_addr, sizeof(n->wds_params.wds_addr)) != 0) {
            uint8_t mac[6];
            if (acfg_mac_str_to_octet(n->wds_params.wds_addr, mac) != 0 || acfg_set_ap(m.name, mac) != QDF_STATUS_SUCCESS) {
                _acfg_log_errstr("Failed to set ROOTAP MAC\n");
                return QDF_STATUS_E_FAILURE;
            }
        }
        // Comes after the key handling, since m.down may be set there as well as by bring_down.
        // The SSID is then set once more, even if it did not change.
        if (m.down && is_wep_method(n->security_params.sec_method) &&
            acfg_set_ssid(m.name, n->ssid) != QDF_STATUS_SUCCESS) {
            _acfg_log_errstr("Failed to set the SSID\n");
            return QDF_STATUS_E_FAILURE;
        }
    }
    if (n->opmode == IEEE80211_M_HOSTAP && n->txpow != c->txpow &&
        acfg_set_txpow(m.name, n->txpow) != QDF_STATUS_SUCCESS) {
        _acfg_log_errstr("Failed to set txpower\n");
        return QDF_STATUS_E_FAILURE;
    }
    // Runs before the check for a newly disabled VAP, so the airtime settings are processed for
    // that VAP as well.
    uint32_t atf = acfg_vap_configure_atf(n, c);
    if (n->disabled && !c->disabled)
        return bring_down(&m);
    return atf;
}
