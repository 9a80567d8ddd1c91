/* Whole-profile operations: a new profile with its current profile, the
 * radio's current-profile file, and profiles read back from the driver. */
#include <errno.h>
#include <stddef.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "acfg_api.h"
#include "acfg_ctrl.h"
#include "acfg_ops.h"
#include "acfg_priv.h"
#include "acfg_vap.h"

namespace {

/* The current profile lives beside its new profile, so that a pointer to
 * the new one finds it without a pointer in the file's image. */
struct profile_pair {
    acfg_wlan_profile_t new_profile;
    acfg_wlan_profile_t cur_profile;
};

/* The file of a radio whose name is valid; 0 or -1. */
int profile_path(const char *radio, char *path, size_t size)
{
    // The name becomes part of a file path, so it is checked before the path is built.
    if (!acfg_valid_ifname(radio, ACFG_IFNAME_LEN)) {
        _acfg_log_errstr("%s: invalid radio name\n", "acfg_profile");
        return -1;
    }
    int n = snprintf(path, size, ACFG_CUR_PROFILE_FMT, radio);
    // snprintf returns the length the full text needs, so a result of size or more means the path
    // was cut. With 64 bytes, 63 characters pass and 64 are refused.
    return n > 0 && (size_t)n < size ? 0 : -1;
}

// Zeroing comes first because it also clears what acfg_init_profile leaves alone; in the other
// order it would wipe the unset marks just written.
void unset_profile(acfg_wlan_profile_t *p)
{
    memset(p, 0, sizeof(*p));
    acfg_init_profile(p);
}

/* The names of a radio's VAPs from its profile reply: terminated within
 * their field and valid, at most the smaller of the reply's count and the
 * array. */
uint32_t radio_vaps(const char *radio, acfg_radio_vap_info_t *ret_info, int *ret_count)
{
    acfg_os_req_t req;

    memset(&req, 0, sizeof(req));
    req.cmd = ACFG_REQ_GET_PROFILE;
    uint32_t status = acfg_os_send_req(radio, &req);
    if (status != QDF_STATUS_SUCCESS)
        return status;
    *ret_info = req.data.radio_vap_info;
    // The count comes from the reply, so it is limited to the array before it bounds the loop here
    // and the callers' loops.
    int count = ret_info->num_vaps > ACFG_MAX_VAPS ? ACFG_MAX_VAPS : ret_info->num_vaps;
    for (int i = 0; i < count; i++) {
        // One bad name fails the whole call. ret_count is then not written, although ret_info
        // already holds the reply.
        if (!acfg_valid_ifname(ret_info->vap_info[i].vap_name, ACFG_IFNAME_LEN)) {
            _acfg_log_errstr("%s: invalid VAP name from %s\n", "acfg_get_profile", radio);
            return QDF_STATUS_E_FAILURE;
        }
    }
    *ret_count = count;
    return QDF_STATUS_SUCCESS;
}

} // namespace

// Both halves start as zeros, which is not the unset state; acfg_populate_profile or unset_profile
// has to fill the current half before a diff. The caller releases the pair with acfg_free_profile.
acfg_wlan_profile_t *acfg_alloc_profile(void)
{
    struct profile_pair *pair = (struct profile_pair *)calloc(1, sizeof(*pair));

    if (!pair) {
        _acfg_log_errstr("%s: mem alloc failure\n", "acfg_alloc_profile");
        return NULL;
    }
    return &pair->new_profile;
}

// Works only for a pointer that came from acfg_alloc_profile, since it steps back to the enclosing
// pair. The result is writable although the argument is const, and it lives exactly as long as the
// new profile.
acfg_wlan_profile_t *acfg_cur_profile(const acfg_wlan_profile_t *new_profile)
{
    struct profile_pair *pair = (struct profile_pair *)((char *)new_profile - offsetof(struct profile_pair, new_profile));
    return &pair->cur_profile;
}

// free needs the address calloc returned, hence the step back to the pair. The current profile
// goes with it, and NULL is accepted.
void acfg_free_profile(acfg_wlan_profile_t *new_profile)
{
    if (new_profile)
        free((char *)new_profile - offsetof(struct profile_pair, new_profile));
}

// A missing file counts as success and gives an unset profile carrying just the radio name. A file
// that is unreadable, of the wrong size or inconsistent gives failure and an unset profile without
// a name. An invalid radio name leaves cur untouched.
uint32_t acfg_populate_profile(acfg_wlan_profile_t *cur, const char *radio)
{
    char path[64], why[96];

    if (profile_path(radio, path, sizeof(path)) != 0)
        return QDF_STATUS_E_INVAL;
    ssize_t got = acfg_file_read(path, cur, sizeof(*cur));
    if (got == -2) {
        _acfg_log_errstr(" %s not found. Initializing profile \n\r", path);
        unset_profile(cur);
        snprintf(cur->radio_params.radio_name, sizeof(cur->radio_params.radio_name), "%s", radio);
        return QDF_STATUS_SUCCESS;
    }
    // Only an exact size passes: a shorter file returns a smaller count and a longer one returns
    // size + 1. The validity check runs only once the whole structure has been read. As cur may
    // already be partly overwritten, it is reset before failing.
    if (got != (ssize_t)sizeof(*cur) || !acfg_profile_valid(cur, why, sizeof(why))) {
        _acfg_log_errstr("ERROR !! %s could not be read!!\n\r", path);
        unset_profile(cur);
        return QDF_STATUS_E_FAILURE;
    }
    cur->priv = 0;
    return QDF_STATUS_SUCCESS;
}

// On success both halves hold the same settings, so whatever the caller then changes in the
// returned profile is what acfg_apply_profile finds different. The caller frees the result with
// acfg_free_profile; NULL means that nothing is left to free.
acfg_wlan_profile_t *acfg_get_profile(const char *radio)
{
    acfg_reset_errstr();
    acfg_wlan_profile_t *n = acfg_alloc_profile();
    if (!n)
        return NULL;
    acfg_wlan_profile_t *c = acfg_cur_profile(n);
    if (acfg_populate_profile(c, radio) != QDF_STATUS_SUCCESS) {
        acfg_free_profile(n);
        return NULL;
    }
    memcpy(n, c, sizeof(*n));
    return n;
}

// Changes the caller's profile as well as the file: unused slots are reset and priv is cleared
// before the bytes are stored.
uint32_t acfg_write_file(acfg_wlan_profile_t *n)
{
    char radio[ACFG_IFNAME_LEN], path[64];

    /* A name cut short at its field's end would name another radio. */
    if (!memchr(n->radio_params.radio_name, '\0', sizeof(radio)))
        return QDF_STATUS_E_INVAL;
    memcpy(radio, n->radio_params.radio_name, sizeof(radio));
    if (profile_path(radio, path, sizeof(path)) != 0 || n->num_vaps > ACFG_MAX_VAPS_PER_RADIO)
        return QDF_STATUS_E_INVAL;
    /* A deleted VAP leaves no settings behind for the next diff. */
    for (int i = 0; i < ACFG_MAX_VAPS_PER_RADIO; i++)
        if (i >= n->num_vaps || !n->vap_params[i].vap_name[0])
            acfg_init_vap_params(&n->vap_params[i]);
    n->priv = 0;
    // The structure is stored as raw memory, so the file fits only a build with the same layout;
    // acfg_populate_profile checks the size on reading. Mode 0600 keeps the file to its owner, as
    // the profile can contain keys.
    if (acfg_file_replace(path, n, sizeof(*n), 0600) != 0) {
        _acfg_log_errstr("%s: cannot write %s: %s\n", "acfg_write_file", path, strerror(errno));
        return QDF_STATUS_E_FAILURE;
    }
    return QDF_STATUS_SUCCESS;
}

uint32_t acfg_reset_cur_profile(const char *radio)
{
    char path[64];

    if (profile_path(radio, path, sizeof(path)) != 0)
        return QDF_STATUS_E_INVAL;
    // A file that is already absent is the wanted result. The next acfg_populate_profile then
    // starts from an unset profile.
    if (unlink(path) != 0 && errno != ENOENT)
        return QDF_STATUS_E_FAILURE;
    return QDF_STATUS_SUCCESS;
}

// n must come from acfg_alloc_profile or acfg_get_profile, because its current half is found by
// position.
uint32_t acfg_apply_profile(acfg_wlan_profile_t *n)
{
    uint32_t status = acfg_set_profile(n, acfg_cur_profile(n));
    /* Stored also after a failed step: the next apply diffs against what
     * this one attempted, as the program does with its own file. */
    uint32_t written = acfg_write_file(n);
    // The apply error takes precedence; a write error is returned only when applying succeeded.
    return status != QDF_STATUS_SUCCESS ? status : written;
}

uint32_t acfg_recover_profile(const char *radio)
{
    acfg_wlan_profile_t *n = acfg_get_profile(radio);

    if (!n)
        return QDF_STATUS_E_FAILURE;
    /* The VAPs exist with nothing applied to them: every stored setting is
     * sent again. */
    acfg_wlan_profile_t *c = acfg_cur_profile(n);
    unset_profile(c);
    memcpy(c->radio_params.radio_name, n->radio_params.radio_name, sizeof(c->radio_params.radio_name));
    c->num_vaps = n->num_vaps;
    // Name, radio and opmode are carried over so that they match in both halves, while stored
    // settings that differ from their unset values show up as changes.
    for (int i = 0; i < n->num_vaps; i++) {
        memcpy(c->vap_params[i].vap_name, n->vap_params[i].vap_name, ACFG_PROFILE_IFNAME_LEN);
        memcpy(c->vap_params[i].radio_name, n->vap_params[i].radio_name, ACFG_PROFILE_IFNAME_LEN);
        c->vap_params[i].opmode = n->vap_params[i].opmode;
    }
    uint32_t status = acfg_apply_profile(n);
    acfg_free_profile(n);
    return status;
}

int acfg_get_wep_str(char *ret_text, size_t size, const uint8_t *key, uint32_t len)
{
    // Each byte takes two digits and the text one terminator, so 13 key bytes need 27 characters.
    // A length of 0 is refused too, which lets acfg_get_current_profile pass over VAPs without a
    // key.
    if ((len != 5 && len != 13 && len != 16) || size < 2 * (size_t)len + 1)
        return -1;
    // The size 3 covers two digits and a terminator, which the next round overwrites: bytes 0x0a,
    // 0xff become "0a" and then "0aff".
    for (uint32_t i = 0; i < len; i++)
        snprintf(ret_text + 2 * i, 3, "%02x", key[i]);
    return 0;
}

// Collects everything in a local record and copies it to ret at the end, so a failure leaves ret
// untouched. SSID and opmode are required; the queries after them may fail without failing the
// call.
uint32_t acfg_get_vap_info(const char *vap, acfg_wlan_profile_vap_params_t *ret)
{
    acfg_wlan_profile_vap_params_t v;
    int32_t opmode = -1;
    uint32_t len = 0;
    acfg_rssi_t rssi;

    acfg_init_vap_params(&v);
    if (!acfg_valid_ifname(vap, ACFG_IFNAME_LEN))
        return QDF_STATUS_E_INVAL;
    // The terminator is not copied; it comes from the zeroing in acfg_init_vap_params, which must
    // therefore run first.
    memcpy(v.vap_name, vap, strlen(vap));
    uint32_t status = acfg_get_ssid(vap, v.ssid, &len);
    if (status == QDF_STATUS_SUCCESS)
        status = acfg_get_opmode(vap, &opmode);
    if (status != QDF_STATUS_SUCCESS)
        return status;
    v.opmode = (uint32_t)opmode;
    (void)acfg_get_radio_name(vap, v.radio_name);
    /* What the driver cannot tell stays unset. */
    (void)acfg_get_rate(vap, &v.bitrate);
    (void)acfg_get_txpow(vap, &v.txpow);
    (void)acfg_get_rts(vap, &v.rts_thresh);
    (void)acfg_get_frag(vap, &v.frag_thresh);
    // Going through int32_t keeps the bit pattern of a negative average: -60 is stored as
    // 0xFFFFFFC4.
    if (acfg_get_rssi(vap, &rssi) == QDF_STATUS_SUCCESS)
        v.rssi = (uint32_t)(int32_t)rssi.avg;
    const struct {
        uint32_t param;
        uint32_t *field;
    } params[] = {
        { ACFG_PARAM_PUREG, &v.pureg },       { ACFG_PARAM_PUREN, &v.puren },
        { ACFG_PARAM_PURE11AC, &v.pureac },   { ACFG_PARAM_HIDESSID, &v.hide_ssid },
        { ACFG_PARAM_DOTH, &v.doth },         { ACFG_PARAM_APBRIDGE, &v.client_isolation },
        { ACFG_PARAM_UAPSD, &v.uapsd },       { ACFG_PARAM_AMSDU, &v.amsdu },
        { ACFG_PARAM_MAXSTA, &v.max_clients }, { ACFG_PARAM_BEACON_INTERVAL, &v.beacon_interval },
        { ACFG_PARAM_MACCMD, &v.node_params.node_acl }, { ACFG_PARAM_MACCMD_SEC, &v.node_params.node_acl_sec },
    };
    for (const auto &p : params) {
        uint32_t value;
        // client_isolation is the inverse of the bridge parameter: a value of 0 is stored as 1,
        // and any other value as 0.
        if (acfg_get_vap_param(vap, p.param, &value) == QDF_STATUS_SUCCESS)
            *p.field = p.param == ACFG_PARAM_APBRIDGE ? !value : value;
    }
    acfg_macacl_t acl;
    // copy_macacl has limited acl.num to ACFG_MAX_ACL_NODE; the copy and the narrowing to uint8_t
    // depend on that limit fitting the node list and its count.
    if (acfg_acl_getmac(vap, &acl) == QDF_STATUS_SUCCESS) {
        v.node_params.num_node = (uint8_t)acl.num;
        memcpy(v.node_params.acfg_acl_node_list, acl.macaddr, (size_t)acl.num * 6);
    }
    if (acfg_acl_getmac_secondary(vap, &acl) == QDF_STATUS_SUCCESS) {
        v.node_params.num_node_sec = (uint8_t)acl.num;
        memcpy(v.node_params.acfg_acl_node_list_sec, acl.macaddr, (size_t)acl.num * 6);
    }
    *ret = v;
    return QDF_STATUS_SUCCESS;
}

uint32_t acfg_wlan_vap_profile_get(acfg_wlan_profile_vap_params_t *vap)
{
    (void)vap;
    return QDF_STATUS_SUCCESS;
}

uint32_t acfg_get_current_profile(const char *radio, acfg_wlan_profile_t *ret)
{
    // One static record serves every call, so calls must not overlap.
    static acfg_radio_vap_info_t info;
    int count = 0;

    if (!acfg_valid_ifname(radio, ACFG_IFNAME_LEN))
        return QDF_STATUS_E_INVAL;
    uint32_t status = radio_vaps(radio, &info, &count);
    if (status != QDF_STATUS_SUCCESS)
        return status;
    // ret is reset only after the driver has answered, so an earlier failure leaves it as it was.
    unset_profile(ret);
    memcpy(ret->radio_params.radio_name, radio, strlen(radio));
    (void)acfg_get_channel(radio, &ret->radio_params.chan);
    for (int i = 0; i < count && i < ACFG_MAX_VAPS_PER_RADIO; i++) {
        const acfg_vap_entry_t *e = &info.vap_info[i];
        acfg_wlan_profile_vap_params_t *v = &ret->vap_params[ret->num_vaps];
        status = acfg_get_vap_info(e->vap_name, v);
        // Leaves the loop instead of returning so that the wipe below still runs. num_vaps then
        // counts just the slots completed so far.
        if (status != QDF_STATUS_SUCCESS)
            break;
        char *keys[4] = { v->security_params.wep_key0, v->security_params.wep_key1, v->security_params.wep_key2,
                          v->security_params.wep_key3 };
        // The index is tested first because it selects from the four-entry keys array. The cipher
        // is set to WEP only when the key had a valid length and was converted.
        if (e->wep_key_idx < 4 &&
            acfg_get_wep_str(keys[e->wep_key_idx], ACFG_PROFILE_WEP_LEN, e->wep_key, e->wep_key_len) == 0) {
            v->security_params.wep_key_defidx = e->wep_key_idx;
            v->security_params.cipher_method = ACFG_WLAN_PROFILE_CIPHER_METH_WEP;
        }
        ret->num_vaps++;
    }
    // The reply contains WEP keys and the record is static, so they would otherwise stay in memory
    // after the call. explicit_bzero is used because the compiler may not drop it.
    explicit_bzero(&info, sizeof(info));
    return status;
}

// Tries wifi0 to wifi3 and skips those not present. A failed query of a present radio ends the
// call without writing ret_count, even if some names were already stored.
uint32_t acfg_get_iface_list(char (*ret_names)[ACFG_IFNAME_LEN], int max, int *ret_count)
{
    static acfg_radio_vap_info_t info;
    int total = 0;

    for (int r = 0; r < 4; r++) {
        char radio[8];
        int count = 0;
        snprintf(radio, sizeof(radio), "wifi%d", r);
        if (acfg_wlan_iface_present(radio) != QDF_STATUS_SUCCESS)
            continue;
        uint32_t status = radio_vaps(radio, &info, &count);
        if (status != QDF_STATUS_SUCCESS)
            return status;
        // Names beyond max are dropped without an error: with max 5, three VAPs on the first radio
        // and four on the second give five names.
        for (int i = 0; i < count && total < max; i++)
            memcpy(ret_names[total++], info.vap_info[i].vap_name, ACFG_IFNAME_LEN);
    }
    *ret_count = total;
    return QDF_STATUS_SUCCESS;
}
