/* The station side of VAP security: wpa_supplicant's interface and its
 * network 0, and the station's supplicant file. */
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "acfg_api.h"
#include "acfg_ctrl.h"
#include "acfg_priv.h"
#include "acfg_wps.h"
#include "acfg_security.h"

// Drives a station's wpa_supplicant over its control sockets: a small base configuration goes to a
// file, the interface is added through the "global" socket, and network 0 is then filled through
// the VAP's own socket. acfg_wpa_supp_add_interface runs that sequence and ends by enabling the
// network or tearing everything down; acfg_wpa_supp_delete removes the network first and the
// interface last. acfg_wpa_supp_modify compares a new profile with the current one and, where a
// rebuild is needed, deletes before it adds. Nothing is remembered here between calls: the
// profiles and the supplicant hold the state.
#define WPA_GROUP_CIPHERS (ACFG_WLAN_PROFILE_CIPHER_METH_TKIP | ACFG_WLAN_PROFILE_CIPHER_METH_AES_CCM)
// Any of these bits in cipher_method makes the network WPA2, just as a WPA_GROUP_CIPHERS bit in
// g_cipher_method makes it WPA. The two tests are independent, so one profile can be both.
#define RSN_CIPHERS 0xF3u
#define WEP_METHODS                                                                              \
    (ACFG_WLAN_PROFILE_SEC_METH_OPEN | ACFG_WLAN_PROFILE_SEC_METH_SHARED |                      \
     ACFG_WLAN_PROFILE_SEC_METH_AUTO)
#define SUPP_CMD_LEN 320

/* One request on a wpa_supplicant socket whose reply must begin "OK"; a
 * failure is logged with the command's value hidden. */
static uint32_t supp_cmd(const char *caller, const char *name, const char *vap, const char *cmd)
{
    char reply[256];
    size_t len = sizeof(reply);

    // Emptied first, so that a request which leaves the buffer alone cannot pass the "OK" test on
    // old stack bytes.
    reply[0] = '\0';
    if (acfg_ctrl_req(name, cmd, strlen(cmd), reply, &len, IEEE80211_M_STA) == 0 && strncmp(reply, "OK", 2) == 0)
        return QDF_STATUS_SUCCESS;
    char shown[SUPP_CMD_LEN];
    // The command may carry a PSK or a WEP key, so only the redacted copy reaches the error
    // buffer.
    acfg_redact_cmd(cmd, shown, sizeof(shown));
    _acfg_log_errstr("%s: cmd --> %s failed for %s\n", caller, shown, vap);
    return QDF_STATUS_E_FAILURE;
}

// Nonzero when the profile asks for WPA or WPA2, judged by its cipher bits alone; the PSK checks
// use it to decide whether a key is required at all.
static int wpa_cipher(const acfg_wlan_profile_security_params_t *sec)
{
    return (sec->g_cipher_method & WPA_GROUP_CIPHERS) || (sec->cipher_method & RSN_CIPHERS);
}

static int hostapd_style(const acfg_wlan_profile_vap_params_t *vap)
{
    return acfg_is_hostapd_method(vap->security_params.sec_method);
}

// Writes the base file that INTERFACE_ADD names. It holds no network block, so the network comes
// later through ADD_NETWORK. A non-null ret_path must have room for 128 bytes.
uint32_t acfg_wpa_supp_create_config(const acfg_wlan_profile_vap_params_t *vap, char *ret_path)
{
    char path[128];
    char text[128];
    int n = snprintf(path, sizeof(path), "/tmp/wpa_supplicant.%s.%s", vap->radio_name, vap->vap_name);

    // Both names become part of a path under /tmp, so a bad name or a cut-off path is refused
    // before the file is touched.
    if (n < 0 || (size_t)n >= sizeof(path) || !acfg_valid_ifname(vap->vap_name, sizeof(vap->vap_name)) ||
        !acfg_valid_ifname(vap->radio_name, sizeof(vap->radio_name))) {
        _acfg_log_errstr("config file open failed: %s\n", "invalid name");
        return QDF_STATUS_E_FAILURE;
    }
    /* Written beside its place and renamed over it: a link planted at the
     * name is replaced, never followed. */
    n = snprintf(text, sizeof(text), "ctrl_interface=%s\nap_scan=1\neapol_version=1\n", ctrl_wpasupp);
    // A text that did not fit is refused here rather than written cut short. Mode 0600 keeps the
    // file to its owner.
    if (n < 0 || (size_t)n >= sizeof(text) || acfg_file_replace(path, text, (size_t)n, 0600) != 0) {
        _acfg_log_errstr("config file open failed: %s\n", strerror(errno));
        return QDF_STATUS_E_FAILURE;
    }
    if (ret_path)
        snprintf(ret_path, 128, "%s", path);
    return QDF_STATUS_SUCCESS;
}

uint32_t acfg_wpa_supp_add_network(const acfg_wlan_profile_vap_params_t *vap)
{
    char reply[64];
    size_t len = sizeof(reply);

    // Success is judged by the request alone, because the answer to ADD_NETWORK is a network id
    // and not "OK", which is why supp_cmd is not used. The id is not read: the other commands
    // address network 0, the first one on an interface whose file defines none.
    if (acfg_ctrl_req(vap->vap_name, "ADD_NETWORK", 11, reply, &len, IEEE80211_M_STA) != 0) {
        _acfg_log_errstr("%s: cmd --> %s failed for %s\n", "acfg_wpa_supp_add_network", "ADD_NETWORK",
                         vap->vap_name);
        return QDF_STATUS_E_FAILURE;
    }
    return QDF_STATUS_SUCCESS;
}

uint32_t acfg_wpa_supp_enable_network(const acfg_wlan_profile_vap_params_t *vap)
{
    char cmd[32];

    snprintf(cmd, sizeof(cmd), "%s %d", "ENABLE_NETWORK", 0);
    return supp_cmd("acfg_wpa_supp_enable_network", vap->vap_name, vap->vap_name, cmd);
}

uint32_t acfg_wpa_supp_interface_remove(const acfg_wlan_profile_vap_params_t *vap)
{
    char cmd[64];

    snprintf(cmd, sizeof(cmd), "%s %s", "INTERFACE_REMOVE", vap->vap_name);
    // Sent to the "global" socket, since the interface's own socket goes away with the interface;
    // the VAP's name is passed only for the log.
    return supp_cmd("acfg_wpa_supp_interface_remove", "global", vap->vap_name, cmd);
}

// Sends the parts of the profile that flags selects: 1 the SSID, 2 protocol and keys, 4 the
// pairwise and group ciphers, 8 the peer's BSSID. Network 0 must already exist. ret_enable becomes
// 1 only when a WPA or WPA2 protocol was chosen; the caller then decides whether to enable the
// network. The first command that fails ends the work, and commands already accepted are not taken
// back.
uint32_t acfg_wpa_supp_set_network(const acfg_wlan_profile_vap_params_t *vap, uint32_t flags, int *ret_enable)
{
    static const char *const caller = "acfg_wpa_supp_set_network";
    const acfg_wlan_profile_security_params_t *sec = &vap->security_params;
    const char *name = vap->vap_name;
    char cmd[SUPP_CMD_LEN];
    // Six entries are exactly what the WEP case needs: key_mgmt, four keys and the transmit index.
    // Another queued command needs a larger array.
    char queued[6][SUPP_CMD_LEN];
    int nqueued = 0;
    uint32_t status = QDF_STATUS_SUCCESS;

    *ret_enable = 0;
    // The texts are pasted into command lines below, so they are checked before the first one is
    // built.
    if (acfg_check_vap_texts(vap, caller) != QDF_STATUS_SUCCESS)
        return QDF_STATUS_E_FAILURE;
    // Checked ahead of the SSID command, so a bad key leaves network 0 as it was.
    if ((flags & 2) && (sec->sec_method & ACFG_WLAN_PROFILE_SEC_METH_WPA_PSK) && wpa_cipher(sec) &&
        !acfg_psk_valid(sec->psk)) {
        /* Nothing half-done: a station is never enabled without its key. */
        _acfg_log_errstr("Invalid PSK\n");
        return QDF_STATUS_E_FAILURE;
    }
    if (flags & 1) {
        snprintf(cmd, sizeof(cmd), "%s %d %s \"%s\"", "SET_NETWORK", 0, "ssid", vap->ssid);
        if (supp_cmd(caller, name, name, cmd) != QDF_STATUS_SUCCESS)
            return QDF_STATUS_E_FAILURE;
    }
    if (flags & 8) {
        snprintf(cmd, sizeof(cmd), "%s %d %s %s", "SET_NETWORK", 0, "bssid", vap->wds_params.wds_addr);
        if (supp_cmd(caller, name, name, cmd) != QDF_STATUS_SUCCESS)
            return QDF_STATUS_E_FAILURE;
    }
    if (flags & 2) {
        const int wpa1 = (sec->g_cipher_method & WPA_GROUP_CIPHERS) != 0;
        const int rsn = (sec->cipher_method & RSN_CIPHERS) != 0;
        // Both kinds of cipher give "WPA WPA2", a group bit alone gives "WPA", a pairwise bit
        // alone gives "WPA2", and neither gives NULL.
        const char *proto = wpa1 && rsn ? "WPA WPA2" : wpa1 ? "WPA" : rsn ? "WPA2" : NULL;
        // Without a protocol the function returns here with ret_enable still 0, so the cipher step
        // below is skipped even if flag 4 is set. The only thing that may still be sent is the
        // start of a WPS session.
        if (!proto) {
            if (sec->wps_flag != WPS_FLAG_DISABLED)
                return acfg_wpa_supp_set_wps(vap);
            return QDF_STATUS_SUCCESS;
        }
        *ret_enable = 1;
        snprintf(cmd, sizeof(cmd), "%s %d %s %s", "SET_NETWORK", 0, "proto", proto);
        if (supp_cmd(caller, name, name, cmd) != QDF_STATUS_SUCCESS)
            return QDF_STATUS_E_FAILURE;
        if (sec->sec_method & ACFG_WLAN_PROFILE_SEC_METH_WPA_PSK) {
            // wpa_supplicant tells the two key forms apart by the quotes: a quoted value is a
            // passphrase, a bare one is the 64-digit hex key. A 10-character psk is therefore sent
            // in quotes, a 64-character one without.
            if (strlen(sec->psk) < 64)
                snprintf(cmd, sizeof(cmd), "%s %d %s \"%s\"", "SET_NETWORK", 0, "psk", sec->psk);
            else
                snprintf(cmd, sizeof(cmd), "%s %d %s %s", "SET_NETWORK", 0, "psk", sec->psk);
            status = supp_cmd(caller, name, name, cmd);
            // Clears the key from the buffer before the status is looked at, so that a failed
            // command is wiped too.
            memset(cmd, 0, sizeof(cmd));
            if (status != QDF_STATUS_SUCCESS)
                return status;
            // With management frame protection at 1 or 2 the SHA-256 variant is offered beside
            // plain WPA-PSK, so an access point that supports only one of them still matches.
            if (sec->ieee80211w == 1 || sec->ieee80211w == 2)
                snprintf(cmd, sizeof(cmd), "%s %d %s %s %s", "SET_NETWORK", 0, "key_mgmt", "WPA-PSK",
                         "WPA-PSK-SHA256");
            else
                snprintf(cmd, sizeof(cmd), "%s %d %s %s", "SET_NETWORK", 0, "key_mgmt", "WPA-PSK");
            if (supp_cmd(caller, name, name, cmd) != QDF_STATUS_SUCCESS)
                return QDF_STATUS_E_FAILURE;
            snprintf(cmd, sizeof(cmd), "%s %d %s %d", "SET_NETWORK", 0, "ieee80211w", sec->ieee80211w);
            if (supp_cmd(caller, name, name, cmd) != QDF_STATUS_SUCCESS)
                return QDF_STATUS_E_FAILURE;
        } else if (sec->sec_method == ACFG_WLAN_PROFILE_SEC_METH_OPEN &&
                   sec->cipher_method == ACFG_WLAN_PROFILE_CIPHER_METH_NONE) {
            // Queued rather than sent, so that key_mgmt NONE follows the pairwise and group
            // commands.
            snprintf(queued[nqueued++], SUPP_CMD_LEN, "%s %d %s %s", "SET_NETWORK", 0, "key_mgmt", "NONE");
        } else if ((sec->sec_method & WEP_METHODS) && (sec->cipher_method & ACFG_WLAN_PROFILE_CIPHER_METH_WEP)) {
            const char *keys[4] = { sec->wep_key0, sec->wep_key1, sec->wep_key2, sec->wep_key3 };
            snprintf(queued[nqueued++], SUPP_CMD_LEN, "%s %d %s %s", "SET_NETWORK", 0, "key_mgmt", "NONE");
            for (int i = 0; i < 4; i++)
                snprintf(queued[nqueued++], SUPP_CMD_LEN, "%s %d wep_key%d %s", "SET_NETWORK", 0, i, keys[i]);
            snprintf(queued[nqueued++], SUPP_CMD_LEN, "%s %d %s %d", "SET_NETWORK", 0, "wep_tx_keyidx",
                     sec->wep_key_defidx);
        }
    }
    if (flags & 4) {
        char text[128] = "";
        // text starts out empty, and is emptied again before the group ciphers, so that the second
        // list cannot carry anything over from the first.
        acfg_get_cipher_str(sec->cipher_method, text);
        snprintf(cmd, sizeof(cmd), "%s %d %s %s", "SET_NETWORK", 0, "pairwise", text);
        if (supp_cmd(caller, name, name, cmd) != QDF_STATUS_SUCCESS)
            return QDF_STATUS_E_FAILURE;
        text[0] = '\0';
        acfg_get_cipher_str(sec->g_cipher_method, text);
        snprintf(cmd, sizeof(cmd), "%s %d %s %s", "SET_NETWORK", 0, "group", text);
        if (supp_cmd(caller, name, name, cmd) != QDF_STATUS_SUCCESS)
            return QDF_STATUS_E_FAILURE;
    }
    // Sends the queue in the order it was filled; the first failure stops the loop and becomes the
    // result.
    for (int i = 0; i < nqueued && status == QDF_STATUS_SUCCESS; i++)
        status = supp_cmd(caller, name, name, queued[i]);
    memset(queued, 0, sizeof(queued));
    return status;
}

// Builds the station from nothing: file, interface, network 0, settings, then enable. The order is
// fixed, because each step addresses what the one before it created. force_enable enables the
// network even when acfg_wpa_supp_set_network did not ask for it.
uint32_t acfg_wpa_supp_add_interface(const acfg_wlan_profile_vap_params_t *vap, int force_enable, int *ret_configured)
{
    static const char *const caller = "acfg_wpa_supp_add_interface";
    char path[128];
    char cmd[SUPP_CMD_LEN];
    int enable = 0;

    if (acfg_check_vap_texts(vap, caller) != QDF_STATUS_SUCCESS)
        return QDF_STATUS_E_FAILURE;
    // Repeats the key check of acfg_wpa_supp_set_network, so that a bad PSK is found before a file
    // is written or an interface added.
    if ((vap->security_params.sec_method & ACFG_WLAN_PROFILE_SEC_METH_WPA_PSK) && wpa_cipher(&vap->security_params) &&
        !acfg_psk_valid(vap->security_params.psk)) {
        _acfg_log_errstr("Invalid PSK\n");
        return QDF_STATUS_E_FAILURE;
    }
    if (acfg_wpa_supp_create_config(vap, path) != QDF_STATUS_SUCCESS)
        return QDF_STATUS_E_FAILURE;
    // The fields of INTERFACE_ADD are separated by tabs and known by position. The bridge is the
    // last one, so the control path and a driver parameter of 0 have to fill the places before it;
    // without a bridge the command can end after the driver.
    if (vap->bridge[0])
        snprintf(cmd, sizeof(cmd), "%s %s\t%s\t%s\t%s\t%d\t%s", "INTERFACE_ADD", vap->vap_name, path, "athr",
                 ctrl_wpasupp, 0, vap->bridge);
    else
        snprintf(cmd, sizeof(cmd), "%s %s\t%s\t%s", "INTERFACE_ADD", vap->vap_name, path, "athr");
    if (supp_cmd(caller, "global", vap->vap_name, cmd) != QDF_STATUS_SUCCESS)
        return QDF_STATUS_E_FAILURE;
    if (acfg_wpa_supp_add_network(vap) != QDF_STATUS_SUCCESS)
        return QDF_STATUS_E_FAILURE;
    // Ciphers are sent only for the hostapd kind of method. With a WDS peer address the total is
    // 15 for that kind (1 + 2 + 4 + 8) and 11 for the rest.
    uint32_t flags = hostapd_style(vap) ? 1 | 2 | 4 : 1 | 2;
    if (vap->wds_params.enabled == 1 && vap->wds_params.wds_addr[0])
        flags |= 8;
    if (acfg_wpa_supp_set_network(vap, flags, &enable) != QDF_STATUS_SUCCESS)
        return QDF_STATUS_E_FAILURE;
    // If no protocol was chosen and nothing forces it, the interface just added is removed again
    // below and the result is "not configured".
    if (force_enable || enable) {
        if (acfg_wpa_supp_enable_network(vap) != QDF_STATUS_SUCCESS)
            return QDF_STATUS_E_FAILURE;
        *ret_configured = 1;
        return QDF_STATUS_SUCCESS;
    }
    *ret_configured = 0;
    return acfg_wpa_supp_disable_network(vap);
}

// Takes the station out of wpa_supplicant, from the inside outwards: scanning off, network
// disabled, network removed, interface removed. A failure stops the sequence where it stands.
uint32_t acfg_wpa_supp_delete(const acfg_wlan_profile_vap_params_t *vap)
{
    static const char *const caller = "acfg_wpa_supp_delete";
    char cmd[64];

    // Any answer but 1 means there is nothing to remove and counts as success, so callers may
    // delete without asking first.
    if (acfg_ctrl_iface_present(vap->vap_name, IEEE80211_M_STA) != 1)
        return QDF_STATUS_SUCCESS;
    snprintf(cmd, sizeof(cmd), "%s %s %s", "SET", "ap_scan", "0");
    if (supp_cmd(caller, vap->vap_name, vap->vap_name, cmd) != QDF_STATUS_SUCCESS)
        return QDF_STATUS_E_FAILURE;
    snprintf(cmd, sizeof(cmd), "%s %d", "DISABLE_NETWORK", 0);
    if (supp_cmd(caller, vap->vap_name, vap->vap_name, cmd) != QDF_STATUS_SUCCESS)
        return QDF_STATUS_E_FAILURE;
    snprintf(cmd, sizeof(cmd), "%s %d", "REMOVE_NETWORK", 0);
    if (supp_cmd(caller, vap->vap_name, vap->vap_name, cmd) != QDF_STATUS_SUCCESS)
        return QDF_STATUS_E_FAILURE;
    return acfg_wpa_supp_interface_remove(vap);
}

uint32_t acfg_security_open_or_wep(const acfg_wlan_profile_vap_params_t *vap)
{
    // The conditions run left to right and the first failure skips the rest. Driver roaming is set
    // to 1 and auto-association to 0 before the interface is cycled; the interface is left down on
    // success.
    if (acfg_set_vap_param(vap->vap_name, ACFG_PARAM_ROAMING, 1) != QDF_STATUS_SUCCESS ||
        acfg_set_vap_param(vap->vap_name, ACFG_PARAM_AUTO_ASSOC, 0) != QDF_STATUS_SUCCESS ||
        acfg_wlan_iface_up(vap->vap_name, NULL) != QDF_STATUS_SUCCESS ||
        acfg_wlan_iface_down(vap->vap_name, NULL) != QDF_STATUS_SUCCESS)
        return QDF_STATUS_E_FAILURE;
    return QDF_STATUS_SUCCESS;
}

// Also does the work when no supplicant interface exists: the delete then succeeds at once and
// only the driver settings and the up and down cycle remain.
uint32_t acfg_wpa_supp_disable_network(const acfg_wlan_profile_vap_params_t *vap)
{
    if (acfg_wpa_supp_delete(vap) != QDF_STATUS_SUCCESS || acfg_security_open_or_wep(vap) != QDF_STATUS_SUCCESS)
        return QDF_STATUS_E_FAILURE;
    return QDF_STATUS_SUCCESS;
}

/* What wpa_supplicant is told of a station: its own fields. */
static int supp_settings_differ(const acfg_wlan_profile_vap_params_t *n, const acfg_wlan_profile_vap_params_t *c)
{
    const acfg_wlan_profile_security_params_t *a = &n->security_params;
    const acfg_wlan_profile_security_params_t *b = &c->security_params;

    // The WEP comparison starts at wep_key0 and runs over four keys, so it relies on wep_key0 to
    // wep_key3 lying next to each other with equal sizes. It compares whole buffers, so bytes
    // after a terminator count as well. The bridge is not compared here; acfg_wpa_supp_modify does
    // that itself.
    return strncmp(n->ssid, c->ssid, sizeof(n->ssid)) != 0 || a->sec_method != b->sec_method ||
           a->cipher_method != b->cipher_method || a->g_cipher_method != b->g_cipher_method ||
           strncmp(a->psk, b->psk, sizeof(a->psk)) != 0 || a->ieee80211w != b->ieee80211w ||
           memcmp(a->wep_key0, b->wep_key0, 4 * sizeof(a->wep_key0)) != 0 ||
           a->wep_key_defidx != b->wep_key_defidx || a->wps_flag != b->wps_flag ||
           n->wds_params.enabled != c->wds_params.enabled ||
           strncmp(n->wds_params.wds_addr, c->wds_params.wds_addr, sizeof(n->wds_params.wds_addr)) != 0;
}

// Chooses the change from whether the new and the current method are of the hostapd kind. Leaving
// that kind resets if WPS is set and disables otherwise; staying in it modifies only on a real
// difference; staying outside it looks at sec_method alone. Entering it resets when the supplicant
// already has the interface and sets up afresh when it does not.
static uint32_t station_state(const acfg_wlan_profile_vap_params_t *n, const acfg_wlan_profile_vap_params_t *c)
{
    const int new_style = hostapd_style(n);
    const int cur_style = hostapd_style(c);

    if (cur_style && !new_style)
        return n->security_params.wps_flag ? ACFG_SEC_RESET_SECURITY : ACFG_SEC_DISABLE_SECURITY;
    if (cur_style && new_style)
        return supp_settings_differ(n, c) ? ACFG_SEC_MODIFY_SECURITY_PARAMS : ACFG_SEC_UNCHANGED;
    if (!cur_style && !new_style)
        return n->security_params.sec_method != c->security_params.sec_method ? ACFG_SEC_DISABLE_SECURITY_CHANGED
                                                                              : ACFG_SEC_UNCHANGED;
    return acfg_ctrl_iface_present(n->vap_name, IEEE80211_M_STA) == 1 ? ACFG_SEC_RESET_SECURITY
                                                                      : ACFG_SEC_SET_SECURITY;
}

uint32_t acfg_wpa_supp_modify(const acfg_wlan_profile_vap_params_t *n, const acfg_wlan_profile_vap_params_t *c,
                              int *ret_configured)
{
    uint32_t state = station_state(n, c);
    const int both = hostapd_style(n) && hostapd_style(c);

    // Nothing the supplicant knows has changed, so the running connection is left alone.
    if (both && strncmp(n->bridge, c->bridge, sizeof(n->bridge)) == 0 && state == ACFG_SEC_UNCHANGED) {
        *ret_configured = 1;
        return QDF_STATUS_SUCCESS;
    }
    // A bridge is given only in INTERFACE_ADD, so a change of bridge forces a rebuild even when
    // every other setting is equal.
    if (both && strncmp(n->bridge, c->bridge, sizeof(n->bridge)) != 0)
        state = ACFG_SEC_SET_SECURITY;
    // Only a profile pair that stays outside the hostapd kind can still be unchanged here, so the
    // value reported is 0.
    if (state == ACFG_SEC_UNCHANGED) {
        *ret_configured = hostapd_style(n);
        return QDF_STATUS_SUCCESS;
    }
    if (acfg_set_auth_open(n, state) != QDF_STATUS_SUCCESS)
        return QDF_STATUS_E_FAILURE;
    // Either an old interface has to go or a new one is wanted. Removing comes first in both
    // cases, since the settings are built up from an empty network rather than edited in place.
    if (acfg_ctrl_iface_present(n->vap_name, IEEE80211_M_STA) == 1 || wpa_cipher(&n->security_params)) {
        if (acfg_wpa_supp_disable_network(n) != QDF_STATUS_SUCCESS)
            return QDF_STATUS_E_FAILURE;
        // ACFG_SEC_DISABLE_SECURITY ends with the removal; the other states go on to add the
        // interface again.
        if (state != ACFG_SEC_DISABLE_SECURITY &&
            acfg_wpa_supp_add_interface(n, 0, ret_configured) != QDF_STATUS_SUCCESS)
            return QDF_STATUS_E_FAILURE;
        return QDF_STATUS_SUCCESS;
    }
    *ret_configured = 0;
    return QDF_STATUS_SUCCESS;
}
