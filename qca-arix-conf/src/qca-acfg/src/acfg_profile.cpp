/* The unset values of the profile's blocks: a field left at them in both
 * the new and the applied profile causes no request. */
#include <string.h>

#include "acfg_profile.h"

void acfg_init_radio_params(acfg_wlan_profile_radio_params_t *radio)
{
    memset(radio, 0, sizeof(*radio));
    radio->macreq_enabled = 0xFF;
    radio->ampdu = 0xFF;
    radio->amsdu = 0xFF;
    radio->aggr_burst = 0xFF;
    radio->atf_strict_sched = 0xFF;
    radio->cca_det_level = -70;
    radio->cca_det_margin = 3;
    radio->preCACtimeout = 60;
    radio->tx_chainmask = 0xFF;
    radio->rx_chainmask = 0xFF;
}

void acfg_init_vap_params(acfg_wlan_profile_vap_params_t *vap)
{
    memset(vap, 0, sizeof(*vap));
    vap->opmode = 0xFFFFFFFFu;
    vap->vapid = -1;
    vap->phymode = 22;
    vap->ampdu = 0xFF;
    vap->bitrate = 0xFFFFFFFFu;
    vap->rate[0] = (char)0xFF;
    vap->retries = 0xFFFFFFFFu;
    vap->txpow = 0xFFFFFFFFu;
    vap->rts_thresh = 0xFFFFFFFFu;
    vap->frag_thresh = 0xFFFFFFFFu;
    vap->node_params.node_acl = ACFG_WLAN_PROFILE_NODE_ACL_INVALID;
    vap->node_params.node_acl_sec = ACFG_WLAN_PROFILE_NODE_ACL_INVALID;
    vap->wds_params.enabled = 0xFF;
    vap->vlanid = -1;
    vap->pureg = vap->puren = vap->pureac = 0xFFFFFFFFu;
    vap->hide_ssid = vap->doth = vap->client_isolation = 0xFFFFFFFFu;
    vap->coext = 0xFF;
    vap->uapsd = 0xFFFFFFFFu;
    vap->shortgi = 0xFF;
    vap->amsdu = 0xFFFFFFFFu;
    vap->atf_options = 0xFF;
    vap->dynamicbeacon = 0xFF;
    vap->db_rssi_thr = 0xFF;
    vap->db_timeout = 0xFFFF;
    vap->nrshareflag = 0xFF;
    vap->implicitbf = vap->wnm = vap->rrm = 0xFF;
    vap->nss = 0xFF;
    vap->mcast_enhance = 0xFF;
    vap->wmm = 0xFF;
    vap->qss_load = 0xFF;
}
