/* The unset values of the profile's blocks: a field left at them in both
 * the new and the applied profile causes no request. */
#include <stdio.h>
#include <string.h>

#include "acfg_api.h"
#include "acfg_ctrl.h"
#include "acfg_profile.h"

// Sets a profile to its starting state and decides whether a profile taken from raw bytes can be
// used. acfg_init_profile resets the radio block and every VAP slot through the two block
// initialisers, which zero a block and then write the values whose unset state is not zero.
// acfg_profile_valid works the other way: it bounds the counts first, then checks text
// termination, names and repeated slots, so that later code can index the arrays and read the
// texts within their fields.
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
    // The zeroing has to come first: fields not assigned below, such as max_clients and
    // beacon_interval, rely on it for their 0.
    vap->opmode = 0xFFFFFFFFu;
    vap->vapid = -1;
    vap->phymode = 22;
    vap->ampdu = 0xFF;
    vap->bitrate = 0xFFFFFFFFu;
    // rate is text, so its unset mark is a first byte of 0xFF; the zero bytes after it keep the
    // field terminated for acfg_profile_valid.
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

// Leaves generic_vaps as it finds it. A caller that needs the whole structure reset zeroes it
// beforehand, as unset_profile does.
void acfg_init_profile(acfg_wlan_profile_t *profile)
{
    memset(profile->ctrl_hapd, 0, sizeof(profile->ctrl_hapd));
    memset(profile->ctrl_wpasupp, 0, sizeof(profile->ctrl_wpasupp));
    profile->num_vaps = 0;
    profile->priv = 0;
    acfg_init_radio_params(&profile->radio_params);
    for (int i = 0; i < ACFG_MAX_VAPS_PER_RADIO; i++)
        acfg_init_vap_params(&profile->vap_params[i]);
}

// The search stops at size, so a field without a terminator is reported instead of being read past
// its end.
static int terminated(const char *text, size_t size)
{
    return memchr(text, '\0', size) != NULL;
}

// The argument must be an array member: for a pointer, sizeof would give the pointer's size.
#define TERMINATED(field) terminated(field, sizeof(field))

int acfg_profile_valid(const acfg_wlan_profile_t *p, char *why, size_t size)
{
    const acfg_wlan_profile_radio_params_t *radio = &p->radio_params;

    // Checked before anything else because both counts bound the loops below that index fixed
    // arrays.
    if (p->num_vaps > ACFG_MAX_VAPS_PER_RADIO || p->generic_vaps.size > ACFG_MAX_VAPS_PER_RADIO) {
        snprintf(why, size, "VAP count %u or generic VAP count %u over %d", p->num_vaps, p->generic_vaps.size,
                 ACFG_MAX_VAPS_PER_RADIO);
        return 0;
    }
    if (!TERMINATED(p->ctrl_hapd) || !TERMINATED(p->ctrl_wpasupp) || !TERMINATED(radio->radio_name) ||
        !TERMINATED(radio->radio_mac) ||
        (radio->radio_name[0] && !acfg_valid_ifname(radio->radio_name, sizeof(radio->radio_name)))) {
        snprintf(why, size, "radio texts invalid");
        return 0;
    }
    for (int i = 0; i < p->generic_vaps.size; i++) {
        const char *name = p->generic_vaps.vap[i].vap_name;
        if (name[0] && !acfg_valid_ifname(name, ACFG_PROFILE_IFNAME_LEN)) {
            snprintf(why, size, "generic VAP %d has an invalid name", i);
            return 0;
        }
    }
    for (int i = 0; i < p->num_vaps; i++) {
        const acfg_wlan_profile_vap_params_t *vap = &p->vap_params[i];
        // A slot without a name is unused, so its remaining fields are not examined.
        if (!vap->vap_name[0])
            continue;
        if (vap->node_params.num_node > ACFG_PROFILE_ACL_MAX ||
            vap->node_params.num_node_sec > ACFG_PROFILE_ACL_MAX ||
            vap->num_vendor_params > ACFG_PROFILE_VENDOR_MAX || !TERMINATED(vap->rate) ||
            !TERMINATED(vap->atf.atf_percent) || !TERMINATED(vap->atf.atf_stalist) ||
            acfg_check_vap_texts(vap, "acfg_profile_valid") != QDF_STATUS_SUCCESS) {
            snprintf(why, size, "VAP slot %d is inconsistent", i);
            return 0;
        }
        // Each named slot is compared with those before it. With "ath0", "", "ath0" the pass for i
        // = 2 matches j = 0 and reports that slot 2 repeats slot 0; the empty slot cannot match,
        // as the name compared is never empty.
        for (int j = 0; j < i; j++) {
            if (strncmp(p->vap_params[j].vap_name, vap->vap_name, ACFG_PROFILE_IFNAME_LEN) == 0) {
                snprintf(why, size, "VAP slot %d repeats slot %d", i, j);
                return 0;
            }
        }
    }
    return 1;
}
