/* A radio brought from the profile applied last to the new one: only the
 * differences reach the driver, hostapd and wpa_supplicant.  The driver's
 * state is never read back; the applied profile is the whole memory. */
#include <stdlib.h>
#include <string.h>

#include "acfg_api.h"
#include "acfg_notify.h"
#include "acfg_security.h"
#include "acfg_vap.h"

typedef acfg_wlan_profile_vap_params_t vap_t;
typedef acfg_wlan_profile_radio_params_t radio_t;

/* In a modify list: the new VAP is created in this run and is modified
 * against an unset block of its own, not against a slot of the applied
 * profile. */
#define CREATED_VAP 0xFF

// Working state of one run, allocated zeroed so that the lists start empty and the unset pointers
// NULL. The lists hold slot numbers of n->vap_params and c->vap_params, not pointers, and a
// created VAP stands in both create and modify. The profiles belong to the caller; only the unset
// blocks are owned here.
struct apply {
    acfg_wlan_profile_t *n;
    acfg_wlan_profile_t *c;
    acfg_wlan_profile_vap_list_t create;
    acfg_wlan_profile_vap_list_t del;
    acfg_wlan_profile_vap_list_t modify;
    /* By new slot: the unset block a created VAP is modified against. */
    vap_t *unset[ACFG_MAX_VAPS_PER_RADIO];
};

// The bound is the field size, so a name that fills its field without a terminator still compares
// without reading past it.
static int same_name(const char *a, const char *b)
{
    return strncmp(a, b, ACFG_PROFILE_IFNAME_LEN) == 0;
}

static int is_on_generic_vaps_created(const acfg_wlan_profile_t *profile, const char *name)
{
    const acfg_wlan_generic_vaps_t *g = &profile->generic_vaps;
    // Capped at the array length, so an oversized count cannot lead the loop out of the table.
    const int size = g->size > ACFG_MAX_VAPS_PER_RADIO ? ACFG_MAX_VAPS_PER_RADIO : g->size;

    for (int i = 0; i < size; i++)
        if (g->vap[i].already_created && same_name(g->vap[i].vap_name, name))
            return 1;
    return 0;
}

// Sorts the slots of both profiles by interface name, not by position. With ath0 and ath1 applied
// and ath1 and ath2 wanted, modify gets the pairs (0, 1) and (1, CREATED_VAP), create gets new
// slot 1, and del gets applied slot 0. Unnamed slots enter no list, so a position in a list is not
// a slot number. Nothing is sent to the driver here.
static uint32_t acfg_set_vap_list(struct apply *a)
{
    acfg_wlan_profile_t *n = a->n, *c = a->c;

    if (!c) {
        _acfg_log_errstr("%s()- Error !!Current profile cannot be NULL \n\r", __func__);
        return QDF_STATUS_E_FAILURE;
    }
    for (uint8_t i = 0; i < n->num_vaps; i++) {
        const vap_t *v = &n->vap_params[i];
        uint8_t found = CREATED_VAP;
        if (!v->vap_name[0])
            continue;
        // The first applied slot with the name wins; found doubles as the loop's stop condition,
        // since it leaves CREATED_VAP on a match.
        for (uint8_t j = 0; j < c->num_vaps && found == CREATED_VAP; j++)
            if (same_name(c->vap_params[j].vap_name, v->vap_name))
                found = j;
        if (found == CREATED_VAP) {
            // A returned E_NOMEM leaves the lists half filled; acfg_set_profile then stops before
            // using them and frees the blocks already stored.
            vap_t *unset = (vap_t *)malloc(sizeof(*unset));
            if (!unset)
                return QDF_STATUS_E_NOMEM;
            acfg_init_vap_params(unset);
            /* The same interface, with nothing applied to it yet. */
            memcpy(unset->vap_name, v->vap_name, sizeof(unset->vap_name));
            memcpy(unset->radio_name, v->radio_name, sizeof(unset->radio_name));
            // Copied along with the names so that the modification sees no change of interface or
            // mode, only the settings that differ from the defaults.
            unset->opmode = v->opmode;
            a->unset[i] = unset;
            a->create.new_vap_idx[a->create.num_vaps++] = i;
        }
        a->modify.new_vap_idx[a->modify.num_vaps] = i;
        a->modify.cur_vap_idx[a->modify.num_vaps++] = found;
    }
    /* The slot after the last one is where a further VAP would go. */
    if (n->num_vaps < ACFG_MAX_VAPS_PER_RADIO)
        n->vap_params[n->num_vaps].opmode = IEEE80211_M_HOSTAP;
    if (c->num_vaps < ACFG_MAX_VAPS_PER_RADIO)
        c->vap_params[c->num_vaps].opmode = IEEE80211_M_HOSTAP;
    for (uint8_t j = 0; j < c->num_vaps; j++) {
        const vap_t *d = &c->vap_params[j];
        int kept = 0;
        if (!d->vap_name[0])
            continue;
        for (uint8_t i = 0; i < n->num_vaps && !kept; i++)
            kept = same_name(n->vap_params[i].vap_name, d->vap_name);
        /* A VAP that moved to a radio applied earlier in this run is that
         * radio's now. */
        if (!kept && !is_on_generic_vaps_created(n, d->vap_name))
            a->del.cur_vap_idx[a->del.num_vaps++] = j;
    }
    return QDF_STATUS_SUCCESS;
}

/* ---- radio parameters ------------------------------------------------------ */

static uint32_t send_radio(const char *radio, uint32_t param, uint32_t value)
{
    return acfg_set_radio_param(radio, param, value) == QDF_STATUS_SUCCESS ? QDF_STATUS_SUCCESS
                                                                          : QDF_STATUS_E_FAILURE;
}

// Sends what differs between the two blocks, in a fixed order, and returns at the first parameter
// the driver refuses. Parameters sent before that point stay in force; nothing here puts them
// back.
static uint32_t acfg_set_radio_profile(radio_t *n, const radio_t *c)
{
    const char *name = n->radio_name;
    uint32_t status = QDF_STATUS_SUCCESS;

    if (acfg_wlan_iface_present(name) != QDF_STATUS_SUCCESS) {
        _acfg_log_errstr("Radio not present\n");
        return QDF_STATUS_E_INVAL;
    }
    /* A radio that refuses a new address keeps working with its old one. */
    if (strncmp(n->radio_mac, c->radio_mac, sizeof(n->radio_mac)) != 0)
        status = acfg_set_ifmac(name, n->radio_mac, ACFG_ARPHRD_IEEE80211);

// Returns from the enclosing function on failure, so it can only be used where name, n, c and
// status exist. The do-while makes it one statement, which lets it follow the country code's if
// without braces. A successful send also sets status to success, replacing the result of the
// address change.
#define RADIO_PARAM(field, param)                                                                   \
    do {                                                                                            \
        if (n->field != c->field) {                                                                 \
            if (send_radio(name, param, (uint32_t)n->field) != QDF_STATUS_SUCCESS)                  \
                return QDF_STATUS_E_FAILURE;                                                        \
            status = QDF_STATUS_SUCCESS;                                                            \
        }                                                                                           \
    } while (0)

    // A country code of 0 counts as not given and is not sent, even when the applied profile had
    // one.
    if (n->country_code != 0)
        RADIO_PARAM(country_code, ACFG_PARAM_RADIO_COUNTRY_NAME);
    RADIO_PARAM(macreq_enabled, ACFG_PARAM_RADIO_ENABLE_MAC_REQ);
    RADIO_PARAM(ampdu, ACFG_PARAM_RADIO_AMPDU);
    RADIO_PARAM(amsdu, ACFG_PARAM_RADIO_AMSDU);
    // Zero is refused only as a change: when both profiles hold 0 the limit was never set, and the
    // run goes on. The test has to come before RADIO_PARAM, which would send the 0. The subframe
    // count below follows the same rule.
    if (n->ampdu_limit_bytes != c->ampdu_limit_bytes && n->ampdu_limit_bytes == 0) {
        _acfg_log_errstr("Invalid value for ampdu limit \n\r");
        return QDF_STATUS_E_FAILURE;
    }
    RADIO_PARAM(ampdu_limit_bytes, ACFG_PARAM_RADIO_AMPDU_LIMIT);
    if (n->ampdu_subframes != c->ampdu_subframes && n->ampdu_subframes == 0) {
        _acfg_log_errstr("Invalid value for ampdu subframes \n\r");
        return QDF_STATUS_E_FAILURE;
    }
    RADIO_PARAM(ampdu_subframes, ACFG_PARAM_RADIO_AMPDU_SUBFRAMES);
    RADIO_PARAM(aggr_burst, ACFG_PARAM_RADIO_AGGR_BURST);
    RADIO_PARAM(aggr_burst_dur, ACFG_PARAM_RADIO_AGGR_BURST_DUR);
    RADIO_PARAM(sta_dfs_enable, ACFG_PARAM_RADIO_STADFS_ENABLE);
    // One field carries two switches: bit 0 is strict scheduling and bit 1 the OBSS scheduling. A
    // value of 2 sends 0 and then 1, a value of 3 sends 1 twice. Both are sent whenever the field
    // changes, even if only one bit did.
    if (n->atf_strict_sched != c->atf_strict_sched) {
        if (send_radio(name, ACFG_PARAM_RADIO_ATF_STRICT_SCHED, n->atf_strict_sched & 1) != QDF_STATUS_SUCCESS ||
            send_radio(name, ACFG_PARAM_RADIO_ATF_OBSS_SCHED, (n->atf_strict_sched >> 1) & 1) != QDF_STATUS_SUCCESS)
            return QDF_STATUS_E_FAILURE;
        status = QDF_STATUS_SUCCESS;
    }
    RADIO_PARAM(ccathena, ACFG_PARAM_HAL_CONFIG_ENABLEADAPTIVECCATHRES);
    RADIO_PARAM(cca_det_level, ACFG_PARAM_HAL_CONFIG_CCA_DETECTION_LEVEL);
    RADIO_PARAM(cca_det_margin, ACFG_PARAM_HAL_CONFIG_CCA_DETECTION_MARGIN);
    RADIO_PARAM(cca_threshold, ACFG_PARAM_RADIO_CCA_THRESHOLD);
    RADIO_PARAM(beacon_burst_mode, ACFG_PARAM_RADIO_BEACON_BURST_MODE);
    RADIO_PARAM(dcs_enable, ACFG_PARAM_RADIO_DCS_ENABLE);
    RADIO_PARAM(preCAC, ACFG_PARAM_RADIO_PRECAC_ENABLE);
    RADIO_PARAM(interCACChan, ACFG_PARAM_RADIO_PRECAC_INTER_CHANNEL);
    RADIO_PARAM(preCACtimeout, ACFG_PARAM_RADIO_PRECAC_TIMEOUT);
    RADIO_PARAM(tx_chainmask, ACFG_PARAM_RADIO_TXCHAINMASK);
    RADIO_PARAM(rx_chainmask, ACFG_PARAM_RADIO_RXCHAINMASK);
    RADIO_PARAM(ol_stats, ACFG_PARAM_RADIO_ENABLE_OL_STATS);
    RADIO_PARAM(ch_144, ACFG_PARAM_RADIO_ENABLE_CH_144);
    RADIO_PARAM(acs_block_mode, ACFG_PARAM_RADIO_ACS_BLOCK_MODE);
#undef RADIO_PARAM

    // These two senders take the whole radio block and report failure as a negative number, not as
    // a QDF_STATUS code.
    if (n->bgscan.enabled != c->bgscan.enabled && acfg_send_cbs_enabled_path(n) < 0)
        return QDF_STATUS_E_FAILURE;
    if (n->bgscan.sweep_interval != c->bgscan.sweep_interval && acfg_send_cbs_sweep_interval_path(n) < 0)
        return QDF_STATUS_E_FAILURE;
    return status;
}

/* ---- VAPs ------------------------------------------------------------------ */

static uint32_t acfg_wlan_vap_profile_delete(vap_t *v)
{
    int32_t opmode;

    // The driver's mode replaces the one in the block, because the security removal and the
    // deletion below work from the block. If it cannot be read, the stored mode is used and the
    // deletion goes on.
    if (acfg_get_opmode(v->vap_name, &opmode) != QDF_STATUS_SUCCESS)
        _acfg_log_errstr("%s: Opmode fetch fail\n", __func__);
    else
        v->opmode = (uint32_t)opmode;
    // Security is taken away while the interface still exists. A failure here returns before the
    // deletion, so the VAP stays.
    if (acfg_set_security(v, NULL, PROFILE_DELETE, NULL) != QDF_STATUS_SUCCESS) {
        _acfg_log_errstr("%s: Failed to delete %.15s security params\n", __func__, v->vap_name);
        return QDF_STATUS_E_INVAL;
    }
    return acfg_simple_delete_vap(v);
}

// Creates the listed VAPs of one mode and stops at the first failure. *ret_status is written only
// on failure, so a value left by an earlier pass survives a later successful one; acfg_create_vaps
// depends on this.
static uint32_t create_pass(struct apply *a, uint32_t opmode, uint32_t *ret_status)
{
    for (uint8_t k = 0; k < a->create.num_vaps; k++) {
        const vap_t *v = &a->n->vap_params[a->create.new_vap_idx[k]];
        if (v->opmode != opmode)
            continue;
        uint32_t status = acfg_wlan_vap_create(v, &a->n->radio_params);
        if (status != QDF_STATUS_SUCCESS) {
            _acfg_log_errstr("%s: Failed to create %s VAP (vap=%.15s status=%d)!\n", "acfg_create_vaps",
                             opmode == IEEE80211_M_STA ? "STA" : "AP", v->vap_name, (int)status);
            *ret_status = status;
            return status;
        }
    }
    return QDF_STATUS_SUCCESS;
}

/* Stations first, then access points.  A station that fails stops the
 * stations but not the access points; the step fails in either case. */
static uint32_t acfg_create_vaps(struct apply *a)
{
    uint32_t status = QDF_STATUS_SUCCESS;

    // The return value is not needed, since a station failure is kept in status and reported after
    // the access points have been tried.
    create_pass(a, IEEE80211_M_STA, &status);
    for (uint8_t k = 0; k < a->create.num_vaps; k++) {
        const vap_t *v = &a->n->vap_params[a->create.new_vap_idx[k]];
        // Runs between the two passes, so a VAP of another mode fails the step after the stations
        // were created but before any access point is.
        if (v->opmode != IEEE80211_M_STA && v->opmode != IEEE80211_M_HOSTAP) {
            /* Only the two kinds the passes know are created. */
            _acfg_log_errstr("%s: Failed to create AP VAP (vap=%.15s status=%d)!\n", __func__, v->vap_name, 16);
            return QDF_STATUS_E_FAILURE;
        }
    }
    uint32_t ap = create_pass(a, IEEE80211_M_HOSTAP, &status);
    // An access point's failure takes precedence; otherwise a station's failure from the first
    // pass is returned.
    return ap != QDF_STATUS_SUCCESS ? ap : status;
}

// k is a position in the modify list. For a created VAP the result is its unset block, found by
// new slot; for a kept one it is the applied profile's slot.
static vap_t *applied_block(struct apply *a, uint8_t k)
{
    const uint8_t i = a->modify.new_vap_idx[k], j = a->modify.cur_vap_idx[k];
    return j == CREATED_VAP ? a->unset[i] : &a->c->vap_params[j];
}

/* Modifies the pairs whose new VAP has opmode, in list order; *done counts
 * the pairs passed before a failure. */
static uint32_t modify_pass(struct apply *a, uint32_t opmode, uint8_t *done)
{
    for (uint8_t k = 0; k < a->modify.num_vaps; k++) {
        vap_t *v = &a->n->vap_params[a->modify.new_vap_idx[k]];
        if (v->opmode != opmode)
            continue;
        uint32_t status = acfg_wlan_vap_profile_modify(v, applied_block(a, k), &a->n->radio_params);
        if (status != QDF_STATUS_SUCCESS) {
            _acfg_log_errstr("%s: Failed to modify VAP profile (vap=%.15s status=%d)!\n", "acfg_modify_profile",
                             v->vap_name, (int)status);
            return status;
        }
        // A flag at the pair's position in the modify list, set only after success. The station
        // and access point passes can share the array because a pair is handled by one of them
        // only. The pair that fails stays 0, so restore_pass does not touch it.
        done[k] = 1;
    }
    return QDF_STATUS_SUCCESS;
}

/* Puts back the VAPs that existed before the run and were changed, as the
 * applied profile has them; the run has failed anyway, so it goes on past
 * failures. */
static void restore_pass(struct apply *a, uint32_t opmode, const uint8_t *done)
{
    int failed = 0;

    for (uint8_t k = 0; k < a->modify.num_vaps; k++) {
        vap_t *applied = &a->n->vap_params[a->modify.new_vap_idx[k]];
        // A VAP created in this run has no applied settings to return to and is left as it is.
        if (!done[k] || a->modify.cur_vap_idx[k] == CREATED_VAP)
            continue;
        // The roles are reversed here: the new block describes what the interface now has, and the
        // applied block is the target. The mode is therefore taken from the applied block, while
        // modify_pass took it from the new one.
        vap_t *wanted = &a->c->vap_params[a->modify.cur_vap_idx[k]];
        if (wanted->opmode != opmode)
            continue;
        if (acfg_wlan_vap_profile_modify(wanted, applied, &a->c->radio_params) != QDF_STATUS_SUCCESS)
            failed = 1;
    }
    if (opmode == IEEE80211_M_STA)
        _acfg_log_errstr(failed ? "***** Restoring STA vap: failed \n" : "***** Restoring STA vap: success\n");
    else
        _acfg_log_errstr(failed ? "***** Restoring AP vaps: failed \n" : "***** Restoring AP vaps: success\n");
}

// Stations are modified before access points. A station failure ends the step before any access
// point is changed and without a restore; an access point failure puts back the changed stations
// first and then the changed access points. Either way the caller sees E_FAILURE, not the original
// code.
static uint32_t acfg_modify_profile(struct apply *a)
{
    uint8_t done[ACFG_MAX_VAPS_PER_RADIO] = { 0 };

    if (modify_pass(a, IEEE80211_M_STA, done) != QDF_STATUS_SUCCESS) {
        _acfg_log_errstr("%s: Failed to modify STA VAP!\n", __func__);
        return QDF_STATUS_E_FAILURE;
    }
    if (modify_pass(a, IEEE80211_M_HOSTAP, done) != QDF_STATUS_SUCCESS) {
        _acfg_log_errstr("%s: Failed to modify AP VAP!\n", __func__);
        restore_pass(a, IEEE80211_M_STA, done);
        restore_pass(a, IEEE80211_M_HOSTAP, done);
        return QDF_STATUS_E_FAILURE;
    }
    return QDF_STATUS_SUCCESS;
}

// Deletes dropped VAPs, clears leftover interfaces, resends radio parameters if the radio was
// emptied, then creates and modifies. Deletion has to come before creation so that the emptied
// radio can be recognised and set up before its new VAPs appear. Each stage returns on failure
// without undoing the earlier ones.
static uint32_t acfg_set_vap_profile(struct apply *a)
{
    static const char *const fn = "acfg_set_vap_profile";
    acfg_wlan_profile_t *n = a->n, *c = a->c;
    // Kept because the deletions below lower c->num_vaps, and the test for an emptied radio needs
    // the count from before.
    const uint8_t applied_vaps = c->num_vaps;
    uint32_t status;

    for (uint8_t k = 0; k < a->del.num_vaps; k++) {
        vap_t *d = &c->vap_params[a->del.cur_vap_idx[k]];
        status = acfg_wlan_vap_profile_delete(d);
        if (status != QDF_STATUS_SUCCESS) {
            _acfg_log_errstr("%s: Failed to delete profile (status=%d)!\n", fn, (int)status);
            return status;
        }
        // The count drops but the remaining blocks keep their slots, so the indexes in the modify
        // list stay valid. With two VAPs and slot 0 deleted, num_vaps is 1 while the survivor is
        // still in slot 1; from here on the count must not be used as a bound for walking c's
        // slots.
        c->num_vaps--;
        acfg_init_vap_params(d);
    }

    /* An interface of a new VAP that no radio's applied profile created
     * (left by an earlier program or a lost profile) is removed first. */
    status = QDF_STATUS_SUCCESS;
    for (uint8_t k = 0; k < a->create.num_vaps; k++) {
        const vap_t *v = &n->vap_params[a->create.new_vap_idx[k]];
        if (!is_on_generic_vaps_created(c, v->vap_name) && acfg_wlan_iface_present(v->vap_name) == QDF_STATUS_SUCCESS)
            status = acfg_simple_delete_vap(v);
    }
    if (status != QDF_STATUS_SUCCESS) {
        _acfg_log_errstr("%s: Failed to delete vap on external radio (status=%d)!\n", fn, (int)status);
        return status;
    }

    // True when every applied VAP was deleted, and also when none was applied at all (0 equals 0),
    // as on a radio's first run.
    if (a->del.num_vaps == applied_vaps) {
        if (a->create.num_vaps > 0) {
            /* The radio had no VAP left: every parameter is sent again,
             * unless the applied ones were unset already and so were all
             * sent a moment ago. */
            radio_t unset;
            acfg_init_radio_params(&unset);
            // The name is copied so that it cannot count as a difference in the memcmp.
            memcpy(unset.radio_name, c->radio_params.radio_name, sizeof(unset.radio_name));
            if (memcmp(&unset, &c->radio_params, sizeof(unset)) != 0) {
                // Overwriting the applied block makes the following call see every set parameter
                // as changed, and the later channel step compares against the same unset values.
                c->radio_params = unset;
                status = acfg_set_radio_profile(&n->radio_params, &c->radio_params);
                if (status != QDF_STATUS_SUCCESS) {
                    _acfg_log_errstr("%s: Failed to set radio profile (status=%d)!\n", fn, (int)status);
                    return status;
                }
            }
        } else {
            /* Stored unset, so that the next VAP brings them all again. */
            char name[ACFG_PROFILE_IFNAME_LEN];
            // The radio's name has to outlive the reset, since the stored profile is still the one
            // of this radio.
            memcpy(name, n->radio_params.radio_name, sizeof(name));
            acfg_init_radio_params(&n->radio_params);
            memcpy(n->radio_params.radio_name, name, sizeof(name));
        }
    }

    status = acfg_create_vaps(a);
    if (status != QDF_STATUS_SUCCESS) {
        _acfg_log_errstr("%s: Failed to create profile (status=%d)!\n", fn, (int)status);
        return status;
    }

    status = acfg_modify_profile(a);
    if (status != QDF_STATUS_SUCCESS) {
        _acfg_log_errstr("%s: Failed to create/modify profile (status=%d)!\n", fn, (int)status);
        return status;
    }
    // Sent only when creation and modification have both succeeded; a failed run returns before
    // it.
    acfg_send_interface_event(ACFG_INTERFACE_EVENT, strlen(ACFG_INTERFACE_EVENT));
    return QDF_STATUS_SUCCESS;
}

/* ---- channel and bring-up ---------------------------------------------------- */

typedef uint32_t (*iface_step_t)(const char *, const acfg_wlan_profile_vap_params_t *);

/* Takes every named VAP of opmode up or down, in slot order; the first
 * failure ends it. */
static uint32_t each_vap(acfg_wlan_profile_t *p, uint32_t opmode, iface_step_t step, const char *fn,
                         const char *direction)
{
    // Slots without a name are passed over, as they have no interface. VAPs already switched
    // before a failure are not switched back.
    for (uint8_t i = 0; i < p->num_vaps; i++) {
        const vap_t *v = &p->vap_params[i];
        if (!v->vap_name[0] || v->opmode != opmode)
            continue;
        uint32_t status = step(v->vap_name, v);
        if (status != QDF_STATUS_SUCCESS) {
            _acfg_log_errstr("%s: Failed to bring VAP %s (vap=%.15s status=%d)!\n", fn, direction, v->vap_name,
                             (int)status);
            return status;
        }
    }
    return QDF_STATUS_SUCCESS;
}

static uint32_t acfg_bringdown_vaps(acfg_wlan_profile_t *p, uint32_t opmode)
{
    return each_vap(p, opmode, acfg_wlan_iface_down, __func__, "down");
}

static uint32_t acfg_bringup_vaps(acfg_wlan_profile_t *p, uint32_t opmode)
{
    return each_vap(p, opmode, acfg_wlan_iface_up, __func__, "up");
}

static uint32_t acfg_set_radio_profile_chan(radio_t *nr, const radio_t *cr, acfg_wlan_profile_t *n,
                                            const acfg_wlan_profile_t *c)
{
    static const char *const fn = "acfg_set_radio_profile_chan";
    uint32_t status;

    // Sent to every named VAP on each run without comparing with the applied value, so VAPs
    // created a moment ago get it too.
    for (uint8_t i = 0; i < n->num_vaps; i++) {
        const vap_t *v = &n->vap_params[i];
        if (v->vap_name[0] && acfg_set_vap_param(v->vap_name, ACFG_PARAM_EXT_IFACEUP_ACS, nr->ext_icm) !=
                                  QDF_STATUS_SUCCESS) {
            _acfg_log_errstr("Failed to en/dis-able external channel manager\n");
            return QDF_STATUS_E_FAILURE;
        }
    }
    // Besides changed radio fields, the channel is set again when a VAP modification asked for it
    // through re_chan, or when the radio gets its first VAPs. That last case includes a radio
    // whose applied VAPs were all deleted in this run, because the deletions have lowered
    // c->num_vaps to 0.
    if (nr->beacon_burst_mode != cr->beacon_burst_mode || nr->chan != cr->chan || nr->ext_icm != cr->ext_icm ||
        nr->preCAC != cr->preCAC || nr->re_chan || (n->num_vaps > 0 && c->num_vaps == 0)) {
        // Only access points are taken down for the change; stations are left as they are.
        status = acfg_bringdown_vaps(n, IEEE80211_M_HOSTAP);
        if (status != QDF_STATUS_SUCCESS) {
            _acfg_log_errstr("%s: Failed to bring AP VAPs down (status=%d)!\n", fn, (int)status);
            return status;
        }
        for (uint8_t i = 0; i < n->num_vaps; i++) {
            const vap_t *v = &n->vap_params[i];
            if (!v->vap_name[0] || v->opmode == IEEE80211_M_STA)
                continue;
            // The channel belongs to the radio, so it is set through the first named VAP that is
            // not a station and the loop ends there. With stations alone no channel is set.
            if (acfg_set_channel(v->vap_name, nr->chan) != QDF_STATUS_SUCCESS) {
                _acfg_log_errstr("Failed to set channel\n");
                return QDF_STATUS_E_FAILURE;
            }
            break;
        }
    }
    // Bring-up runs even when the channel was left alone, because created VAPs still have to come
    // up. Stations go first, and if one fails no access point is brought up.
    status = acfg_bringup_vaps(n, IEEE80211_M_STA);
    if (status != QDF_STATUS_SUCCESS) {
        _acfg_log_errstr("%s: Failed to bring STA VAPs up (status=%d)!\n", fn, (int)status);
        return QDF_STATUS_E_FAILURE;
    }
    status = acfg_bringup_vaps(n, IEEE80211_M_HOSTAP);
    if (status != QDF_STATUS_SUCCESS) {
        _acfg_log_errstr("%s: Failed to bring AP VAPs up (status=%d)!\n", fn, (int)status);
        return QDF_STATUS_E_FAILURE;
    }
    return QDF_STATUS_SUCCESS;
}

// Runs the apply in four steps: sort the VAP slots, send the radio differences, bring the VAPs in
// line, then set the channel and bring everything up. The first failure ends the run and its code
// is returned. Both profiles are written to on the way: deleted VAPs are reset in c, and the radio
// block of either may be reset to unset values.
uint32_t acfg_set_profile(acfg_wlan_profile_t *n, acfg_wlan_profile_t *c)
{
    static const char *const fn = "acfg_set_profile";
    struct apply *a = (struct apply *)calloc(1, sizeof(*a));
    uint32_t status;

    if (!a)
        return QDF_STATUS_E_NOMEM;
    a->n = n;
    a->c = c;
    // Must come first: it fills the lists the later steps read, and it is where a NULL c is turned
    // away before anything dereferences it.
    status = acfg_set_vap_list(a);
    if (status != QDF_STATUS_SUCCESS) {
        _acfg_log_errstr("%s: Current profile is empty (radio=%.15s status=%d)!\n", fn, n->radio_params.radio_name,
                         (int)status);
        goto out;
    }
    status = acfg_set_radio_profile(&n->radio_params, &c->radio_params);
    if (status != QDF_STATUS_SUCCESS) {
        _acfg_log_errstr("%s: Failed to set radio profile (radio=%.15s status=%d)!\n", fn,
                         n->radio_params.radio_name, (int)status);
        goto out;
    }
    status = acfg_set_vap_profile(a);
    if (status != QDF_STATUS_SUCCESS) {
        _acfg_log_errstr("%s: Failed to set VAP profile (vap=%.15s status=%d)!\n", fn, n->radio_params.radio_name,
                         (int)status);
        goto out;
    }
    status = acfg_set_radio_profile_chan(&n->radio_params, &c->radio_params, n, c);
    if (status != QDF_STATUS_SUCCESS)
        _acfg_log_errstr("%s: Failed to set radio profile channel (vap=%.15s status=%d)!\n", fn,
                         n->radio_params.radio_name, (int)status);
out:
    // Slots that were not created still hold NULL from calloc, and free ignores NULL, so this loop
    // is right for every exit, including a failure halfway through building the lists.
    for (int i = 0; i < ACFG_MAX_VAPS_PER_RADIO; i++)
        free(a->unset[i]);
    free(a);
    return status;
}
