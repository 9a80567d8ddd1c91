/* MAC ACL lists and policies, and a VAP's airtime-fairness settings. */
#include <stdio.h>
#include <string.h>

#include "acfg_api.h"
#include "acfg_ops.h"
#include "acfg_vap.h"

// Brings a VAP's MAC lists, list policies and airtime settings from a current profile block to a
// new one by sending only what differs. Both MAC lists share one comparison routine, which is
// handed the matching add and delete calls. The airtime part parses a text list of stations,
// removes the old stations, adds the new ones and then commits. Work stops at the first failing
// call, and calls made before it are not undone.
static int list_has(const uint8_t (*list)[6], unsigned count, const uint8_t mac[6])
{
    for (unsigned i = 0; i < count; i++)
        if (memcmp(list[i], mac, 6) == 0)
            return 1;
    return 0;
}

// Caps the stored count at ACFG_PROFILE_ACL_MAX, so a too large count in a profile block cannot
// drive the loops past that many entries.
static unsigned bounded(uint8_t count)
{
    return count > ACFG_PROFILE_ACL_MAX ? ACFG_PROFILE_ACL_MAX : count;
}

// Adds what only the new list has, then deletes what only the current list has. From {A, B} to {B,
// C} it adds C and then deletes A; B is not touched. A null cur_name means there is no current
// block: every new entry is added and nothing is deleted.
static uint32_t sync_list(const char *new_name, const uint8_t (*new_list)[6], unsigned new_count,
                          const char *cur_name, const uint8_t (*cur_list)[6], unsigned cur_count,
                          uint32_t (*add)(const char *, const uint8_t *), uint32_t (*del)(const char *, const uint8_t *))
{
    for (unsigned i = 0; i < new_count; i++)
        if (!cur_name || !list_has(cur_list, cur_count, new_list[i]))
            if (add(new_name, new_list[i]) != QDF_STATUS_SUCCESS)
                return QDF_STATUS_E_FAILURE;
    if (!cur_name)
        return QDF_STATUS_SUCCESS;
    for (unsigned i = 0; i < cur_count; i++)
        if (!list_has(new_list, new_count, cur_list[i]))
            if (del(cur_name, cur_list[i]) != QDF_STATUS_SUCCESS)
                return QDF_STATUS_E_FAILURE;
    return QDF_STATUS_SUCCESS;
}

uint32_t acfg_set_node_list(const acfg_wlan_profile_vap_params_t *n, const acfg_wlan_profile_vap_params_t *c)
{
    return sync_list(n->vap_name, n->node_params.acfg_acl_node_list, bounded(n->node_params.num_node),
                     c ? c->vap_name : NULL, c ? c->node_params.acfg_acl_node_list : NULL,
                     c ? bounded(c->node_params.num_node) : 0, acfg_acl_addmac, acfg_acl_delmac);
}

uint32_t acfg_set_node_list_secondary(const acfg_wlan_profile_vap_params_t *n, const acfg_wlan_profile_vap_params_t *c)
{
    return sync_list(n->vap_name, n->node_params.acfg_acl_node_list_sec, bounded(n->node_params.num_node_sec),
                     c ? c->vap_name : NULL, c ? c->node_params.acfg_acl_node_list_sec : NULL,
                     c ? bounded(c->node_params.num_node_sec) : 0, acfg_acl_addmac_secondary,
                     acfg_acl_delmac_secondary);
}

uint32_t acfg_set_acl_policy(const acfg_wlan_profile_vap_params_t *n, const acfg_wlan_profile_vap_params_t *c)
{
    // Without a current block there is nothing to compare with, so the policy is sent whatever its
    // value.
    if (c && c->node_params.node_acl == n->node_params.node_acl)
        return QDF_STATUS_SUCCESS;
    return acfg_set_vap_param(n->vap_name, ACFG_PARAM_MACCMD, n->node_params.node_acl);
}

uint32_t acfg_set_acl_policy_secondary(const acfg_wlan_profile_vap_params_t *n, const acfg_wlan_profile_vap_params_t *c)
{
    if (c && c->node_params.node_acl_sec == n->node_params.node_acl_sec)
        return QDF_STATUS_SUCCESS;
    return acfg_set_vap_param(n->vap_name, ACFG_PARAM_MACCMD_SEC, n->node_params.node_acl_sec);
}

// Reads a decimal percentage up to the character end or the terminator, whichever comes first.
// "100" gives 100 and "007" gives 7, while "101", "5%" and an empty text give -1. *ret_percent is
// written only on success.
int acfg_percent_str_to_octet(const char *text, char end, uint8_t *ret_percent)
{
    unsigned value = 0;
    size_t len = 0;

    while (text[len] && text[len] != end)
        len++;
    // Three digits at most keep value at or below 999, so the sum below cannot overflow before the
    // range test.
    if (len == 0 || len > 3) {
        _acfg_log_errstr("Percent value invalid\n");
        return -1;
    }
    for (size_t i = 0; i < len; i++) {
        if (text[i] < '0' || text[i] > '9') {
            _acfg_log_errstr("Percent range should be in decimal, but %c \n", text[i]);
            return -1;
        }
        value = value * 10 + (unsigned)(text[i] - '0');
    }
    if (value > 100) {
        _acfg_log_errstr("Percent range should be btw 0 ~ 100, but %d\n", (int)value);
        return -1;
    }
    *ret_percent = (uint8_t)value;
    return 0;
}

static uint32_t atf_commit(const char *vap)
{
    if (acfg_vap_atf_commit(vap) != QDF_STATUS_SUCCESS) {
        _acfg_log_errstr("ATF commit failed\n");
        return QDF_STATUS_E_FAILURE;
    }
    return QDF_STATUS_SUCCESS;
}

/* Calls fn for every "MAC,percent" entry of a ";"-separated list; the
 * percentage is not read when want_percent is 0. */
static uint32_t atf_for_each(const char *list, int want_percent, const acfg_wlan_profile_vap_params_t *vap)
{
    const char *p = list;

    // An empty list makes no calls and succeeds. The list must be terminated, which
    // acfg_vap_configure_atf checks beforehand.
    while (*p) {
        char entry[64];
        size_t len = strcspn(p, ";");
        // An entry may have 63 characters, leaving one byte for the terminator. An empty entry, as
        // in ";;" or after a leading ";", fails the whole list.
        if (len == 0 || len >= sizeof(entry)) {
            _acfg_log_errstr(want_percent ? "ATF addsta failed\n" : "ATF delsta failed\n");
            return QDF_STATUS_E_FAILURE;
        }
        memcpy(entry, p, len);
        entry[len] = '\0';
        p += len;
        // Because the separator is skipped here, one ";" at the end of the list simply ends the
        // loop.
        if (*p == ';')
            p++;
        // Cutting the copy at the comma leaves the MAC alone in entry and the percentage at comma
        // + 1. For a removal the percentage may be missing or malformed, since it is never looked
        // at.
        char *comma = strchr(entry, ',');
        if (comma)
            *comma = '\0';
        uint8_t mac[6];
        if (acfg_mac_str_to_octet(entry, mac) != 0) {
            _acfg_log_errstr(want_percent ? "ATF addsta failed\n" : "ATF delsta failed\n");
            return QDF_STATUS_E_FAILURE;
        }
        if (!want_percent) {
            if (acfg_vap_atf_delsta(vap->vap_name, mac) != QDF_STATUS_SUCCESS) {
                _acfg_log_errstr("ATF delsta failed\n");
                return QDF_STATUS_E_FAILURE;
            }
            continue;
        }
        uint8_t percent;
        if (!comma || !comma[1]) {
            _acfg_log_errstr("No STA ATF percent provided\n");
            return QDF_STATUS_E_FAILURE;
        }
        if (acfg_percent_str_to_octet(comma + 1, '\0', &percent) != 0) {
            _acfg_log_errstr("Invalid STA ATF percent\n");
            return QDF_STATUS_E_FAILURE;
        }
        if (acfg_vap_atf_addsta(vap->vap_name, mac, percent, vap->ssid) != QDF_STATUS_SUCCESS) {
            _acfg_log_errstr("ATF addsta failed\n");
            return QDF_STATUS_E_FAILURE;
        }
    }
    return QDF_STATUS_SUCCESS;
}

// Handles the VAP's own percentage first, then the station list. When only the percentage changed,
// it commits without touching the stations. When the list changed, every old station is removed
// and every new one added, followed by a single commit. Both blocks are required.
uint32_t acfg_vap_configure_atf(const acfg_wlan_profile_vap_params_t *n, const acfg_wlan_profile_vap_params_t *c)
{
    const acfg_wlan_profile_atf_t *na = &n->atf, *ca = &c->atf;
    const int percent_changed = strncmp(na->atf_percent, ca->atf_percent, sizeof(na->atf_percent)) != 0;
    const int list_changed = strncmp(na->atf_stalist, ca->atf_stalist, sizeof(na->atf_stalist)) != 0;

    // strnlen returning the full size means the field has no terminator. These texts are scanned
    // up to their terminator further down, so that is refused before any call is made.
    if (strnlen(na->atf_percent, sizeof(na->atf_percent)) == sizeof(na->atf_percent) ||
        strnlen(na->atf_stalist, sizeof(na->atf_stalist)) == sizeof(na->atf_stalist) ||
        strnlen(ca->atf_stalist, sizeof(ca->atf_stalist)) == sizeof(ca->atf_stalist)) {
        _acfg_log_errstr("Invalid VAP ATF percent\n");
        return QDF_STATUS_E_FAILURE;
    }
    if (percent_changed) {
        if (na->atf_percent[0]) {
            uint8_t percent;
            if (acfg_percent_str_to_octet(na->atf_percent, '\0', &percent) != 0) {
                _acfg_log_errstr("Invalid VAP ATF percent\n");
                return QDF_STATUS_E_FAILURE;
            }
            if (acfg_vap_atf_addssid(n->vap_name, n->ssid, percent) != QDF_STATUS_SUCCESS) {
                _acfg_log_errstr("ATF addssid failed %s\n", n->ssid);
                return QDF_STATUS_E_FAILURE;
            }
        } else if (acfg_vap_atf_delssid(n->vap_name, c->ssid) != QDF_STATUS_SUCCESS) {
            _acfg_log_errstr("ATF delssid failed %s\n", c->ssid);
            return QDF_STATUS_E_FAILURE;
        }
        if (!list_changed)
            return atf_commit(n->vap_name);
    }
    // With no difference in percentage or list, a commit is sent only when commit_atf changed to a
    // nonzero value.
    if (!percent_changed && !list_changed) {
        if (n->commit_atf != c->commit_atf && n->commit_atf)
            return atf_commit(n->vap_name);
        return QDF_STATUS_SUCCESS;
    }
    // Old stations go first, under the current block's VAP name. A station in both lists is
    // therefore removed and added again, which also carries a changed percentage over.
    if (atf_for_each(ca->atf_stalist, 0, c) != QDF_STATUS_SUCCESS ||
        atf_for_each(na->atf_stalist, 1, n) != QDF_STATUS_SUCCESS)
        return QDF_STATUS_E_FAILURE;
    return atf_commit(n->vap_name);
}
