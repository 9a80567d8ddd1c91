/* Access-point security: the security state of a change, hostapd's BSS and
 * its SET command list, and the entry point acfg_set_security. */
#include <errno.h>
#include <fcntl.h>
#include <stdarg.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "acfg_api.h"
#include "acfg_ctrl.h"
#include "acfg_wps.h"
#include "acfg_security.h"

// Turns a VAP profile into hostapd settings, and hands station VAPs to the acfg_wpa_supp_
// functions. acfg_set_security checks the profile texts and dispatches on action and opmode; a
// modify is steered by the state that acfg_get_security_state works out from the new and current
// profiles. For hostapd methods the whole command list is built before hostapd is touched; then
// ADD or REMOVE goes to the global socket and the SET lines to the VAP's own socket, so a BSS must
// be added before it is configured. Static buffers and the r0kh_key_changed flag are shared, so
// calls must not overlap.
#define PSK_METHODS                                                                              \
    (ACFG_WLAN_PROFILE_SEC_METH_WPA_PSK | ACFG_WLAN_PROFILE_SEC_METH_WPA_PSK_SHA256 |            \
     ACFG_WLAN_PROFILE_SEC_METH_SAE | ACFG_WLAN_PROFILE_SEC_METH_FT_PSK |                        \
     ACFG_WLAN_PROFILE_SEC_METH_FT_SAE)
// Any of these bits makes acfg_build_hapd_config switch on 802.1X with an external EAP server.
// FT_EAP also enters the fast-transition block there, so it passes through both.
#define EAP_METHODS                                                                              \
    (ACFG_WLAN_PROFILE_SEC_METH_WPA_EAP | ACFG_WLAN_PROFILE_SEC_METH_WPA_EAP_SHA256 |            \
     ACFG_WLAN_PROFILE_SEC_METH_WPA_EAP_SUITE_B_192 | ACFG_WLAN_PROFILE_SEC_METH_FT_EAP)
// These bits alone do not mean WEP: wps_on and acfg_build_hapd_config also ask for the WEP cipher
// bit, so an open BSS without that cipher sends no wep_key lines and may still run WPS.
#define WEP_METHODS                                                                              \
    (ACFG_WLAN_PROFILE_SEC_METH_OPEN | ACFG_WLAN_PROFILE_SEC_METH_SHARED |                      \
     ACFG_WLAN_PROFILE_SEC_METH_AUTO)
/* Group ciphers that make a WPA (version 1) BSS, pairwise ones for RSN. */
#define WPA_GROUP_CIPHERS (ACFG_WLAN_PROFILE_CIPHER_METH_TKIP | ACFG_WLAN_PROFILE_CIPHER_METH_AES_CCM)
// Tested against cipher_method, while WPA_GROUP_CIPHERS is tested against g_cipher_method; the two
// results together choose hostapd's wpa value.
#define RSN_CIPHERS 0xF3u

int acfg_is_hostapd_method(uint16_t sec_method)
{
    // OPEN counts when it is the whole value, not merely one of several bits; any other value
    // needs a bit inside ACFG_SEC_HOSTAPD_MASK. The result decides whether a BSS is added,
    // modified or removed in hostapd, so a new method must be covered here before anything else
    // works for it.
    return sec_method == ACFG_WLAN_PROFILE_SEC_METH_OPEN || (sec_method & ACFG_SEC_HOSTAPD_MASK) != 0;
}

static int is_hex(char c)
{
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// Accepts the two forms WPA knows: a passphrase of 8 to 63 characters, or a raw key of exactly 64
// hex digits. The characters of a passphrase are not looked at here, just its length.
int acfg_psk_valid(const char *psk)
{
    // The length is bounded by the field size, so a field filled to the end without a terminator
    // is not read past.
    size_t len = strnlen(psk, ACFG_PROFILE_PSK_LEN);

    if (len >= 8 && len <= 63)
        return 1;
    // Example: 7 characters fail here, 63 were accepted above, and 64 go on to the hex check,
    // where a single 'g' refuses the key.
    if (len != 64)
        return 0;
    for (size_t i = 0; i < len; i++)
        if (!is_hex(psk[i]))
            return 0;
    return 1;
}

// Appends to what text already holds, so the caller must pass a buffer of at least 128 bytes that
// starts as a valid string; acfg_build_hapd_config uses char[128] set to "". Each name brings its
// own leading space, so TKIP and AES_CCM together give " TKIP CCMP". No bit set leaves the text as
// it was.
void acfg_get_cipher_str(uint8_t bits, char *text)
{
    static const struct {
        uint8_t bit;
        const char *name;
    } names[] = {
        { ACFG_WLAN_PROFILE_CIPHER_METH_TKIP, " TKIP" },
        { ACFG_WLAN_PROFILE_CIPHER_METH_AES_CCM, " CCMP" },
        { ACFG_WLAN_PROFILE_CIPHER_METH_AES_CCM_256, " CCMP-256" },
        { ACFG_WLAN_PROFILE_CIPHER_METH_AES_GCM, " GCMP" },
        { ACFG_WLAN_PROFILE_CIPHER_METH_AES_GCM_256, " GCMP-256" },
    };
    for (const auto &n : names)
        if (bits & n.bit)
            strncat(text, n.name, 127 - strlen(text));
}

// Makes a command fit for the log by keeping its leading words and replacing the rest. "SET
// wpa_passphrase abcdefgh" keeps 2 words and becomes "SET wpa_passphrase <hidden>"; "SET_NETWORK 0
// psk abcdefgh" keeps 3 and becomes "SET_NETWORK 0 psk <hidden>". A new command that carries a
// secret in another form needs its own case here.
void acfg_redact_cmd(const char *cmd, char *out, size_t size)
{
    /* "SET key value", "SET_NETWORK 0 key value": the value is what may be
     * secret; the other commands carry none. */
    int keep = strncmp(cmd, "SET_NETWORK ", 12) == 0 ? 3 : strncmp(cmd, "SET ", 4) == 0 ? 2 : -1;
    const char *p = cmd;

    if (keep < 0) {
        snprintf(out, size, "%s", cmd);
        return;
    }
    // Each turn moves p just past the next space, so p ends on the first character of the value
    // and p - cmd covers the kept words with their trailing space.
    for (int words = 0; *p && words < keep; words++) {
        p = strchr(p, ' ');
        if (!p)
            break;
        p++;
    }
    // Too few words, or nothing after the last space, means there is no value to hide, so the
    // command is shown whole.
    if (!p || !*p) {
        snprintf(out, size, "%s", cmd);
        return;
    }
    snprintf(out, size, "%.*s<hidden>", (int)(p - cmd), cmd);
}

// Set by a caller that knows the key file was rewritten since hostapd last got it. It stays set
// until acfg_set_r0kh_key_changed(0) is called, and hapd_settings_differ reads it.
static int r0kh_key_changed;

void acfg_set_r0kh_key_changed(int changed)
{
    r0kh_key_changed = changed ? 1 : 0;
}

/* Whether the VAP's command list holds the key-holder key. */
static int carries_r0kh_key(const acfg_wlan_profile_vap_params_t *vap)
{
    // Must mirror the branch of acfg_build_hapd_config that sends r0kh lines: FT_EAP without
    // FT_PSK or FT_SAE. If the two drift apart, a changed key could go unnoticed or force a
    // needless update.
    const uint16_t meth = vap->security_params.sec_method;
    return (meth & ACFG_WLAN_PROFILE_SEC_METH_FT_EAP) &&
           !(meth & (ACFG_WLAN_PROFILE_SEC_METH_FT_PSK | ACFG_WLAN_PROFILE_SEC_METH_FT_SAE));
}

// Lets a profile be checked without touching hostapd; returns 1 for refused, 0 for acceptable. It
// does not look at the key-holder key file, so acfg_build_hapd_config can still fail for a VAP
// that passes here.
int acfg_vap_refused(const acfg_wlan_profile_vap_params_t *vap)
{
    const acfg_wlan_profile_security_params_t *sec = &vap->security_params;
    // On a station the key is checked for the WPA_PSK bit alone; in the other modes any of the
    // PSK_METHODS bits calls for a valid key.
    const uint16_t psk_methods = vap->opmode == IEEE80211_M_STA ? ACFG_WLAN_PROFILE_SEC_METH_WPA_PSK : PSK_METHODS;

    if (acfg_check_vap_texts(vap, "acfg_vap_refused") != QDF_STATUS_SUCCESS)
        return 1;
    if ((sec->sec_method & psk_methods) && !acfg_psk_valid(sec->psk)) {
        _acfg_log_errstr("%s: invalid PSK for %s\n", "acfg_vap_refused", vap->vap_name);
        return 1;
    }
    return 0;
}

// Returns 0 with the key and a terminator in ret_key, which must hold ACFG_R0KH_KEY_LEN + 1 bytes.
// On -1 ret_key has not been written, so the caller must not use it.
int acfg_read_r0kh_key(const char *path, char *ret_key)
{
    // Two bytes more than the key: one for an optional newline, one so that a file that is too
    // long shows itself by its read count instead of being cut to a fitting size.
    char buf[ACFG_R0KH_KEY_LEN + 2];
    struct stat st;
    // O_NOFOLLOW makes open fail when the last part of the path is a symbolic link.
    int fd = open(path, O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    ssize_t n;

    if (fd < 0)
        return -1;
    // The checks use the open descriptor, so they apply to the very file that is read even if the
    // path is replaced meanwhile. It must be a regular file of root with no group or other bits:
    // mode 0600 passes, 0640 does not, since 0640 & 077 is 040.
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != 0 || (st.st_mode & 077) != 0) {
        close(fd);
        return -1;
    }
    n = read(fd, buf, sizeof(buf));
    close(fd);
    // A single trailing newline is dropped. A "\r\n" ending gives ACFG_R0KH_KEY_LEN + 2 bytes and
    // is refused by the length test below, as is a short read.
    if (n == ACFG_R0KH_KEY_LEN + 1 && buf[ACFG_R0KH_KEY_LEN] == '\n')
        n = ACFG_R0KH_KEY_LEN;
    if (n != ACFG_R0KH_KEY_LEN)
        return -1;
    // Lower-case hex digits are required here, unlike is_hex, which also takes upper case.
    for (int i = 0; i < ACFG_R0KH_KEY_LEN; i++)
        if (!((buf[i] >= '0' && buf[i] <= '9') || (buf[i] >= 'a' && buf[i] <= 'f')))
            return -1;
    memcpy(ret_key, buf, ACFG_R0KH_KEY_LEN);
    ret_key[ACFG_R0KH_KEY_LEN] = '\0';
    return 0;
}

/* ---- the command list ------------------------------------------------------ */

struct cmd_list {
    char (*cmds)[ACFG_HAPD_CMD_LEN];
    int count;
    // Once set it stays set, so the builders can add commands without checking each one and test
    // it a single time at the end.
    int overflow;
};

// Appends one formatted command to the next slot. It reports nothing to its caller: a full list or
// a command that does not fit sets overflow, and then the whole list must be thrown away.
static void __attribute__((format(printf, 2, 3))) add_cmd(struct cmd_list *list, const char *format, ...)
{
    va_list args;

    if (list->count >= ACFG_HAPD_MAX_CMDS) {
        list->overflow = 1;
        return;
    }
    va_start(args, format);
    int n = vsnprintf(list->cmds[list->count], ACFG_HAPD_CMD_LEN, format, args);
    va_end(args);
    /* Every value is bounded by its field, so this cannot be cut short;
     * a command that would be is not sent at all. */
    if (n < 0 || n >= ACFG_HAPD_CMD_LEN)
        list->overflow = 1;
    list->count++;
}

// Adds nothing for a server without an address or port. The address goes first because hostapd
// applies a port and secret to the server named last.
static void add_radius(struct cmd_list *list, const acfg_wlan_profile_radius_param_t *r)
{
    if (!r->radius_ip[0] || r->radius_port == 0)
        return;
    add_cmd(list, "SET auth_server_addr %s", r->radius_ip);
    add_cmd(list, "SET auth_server_port %d", (int)r->radius_port);
    add_cmd(list, "SET auth_server_shared_secret %s", r->shared_secret);
}

static void add_acct(struct cmd_list *list, const acfg_wlan_profile_acct_server_param_t *a)
{
    if (!a->acct_ip[0] || a->acct_port == 0)
        return;
    add_cmd(list, "SET acct_server_addr %s", a->acct_ip);
    add_cmd(list, "SET acct_server_port %d", (int)a->acct_port);
    add_cmd(list, "SET acct_server_shared_secret %s", a->shared_secret);
    // hostapd holds one interval for the BSS, not one per server, so with several servers the last
    // one added decides. acfg_build_hapd_config adds pri last: 60 from sec1 followed by 300 from
    // pri leaves 300.
    add_cmd(list, "SET radius_acct_interim_interval %d", (int)a->acct_interim_interval);
}

// With both an FT and an EAP method set, acfg_build_hapd_config calls this twice, so the list then
// holds the same line two times; allow for that when counting against ACFG_HAPD_MAX_CMDS.
static void add_nas_identifier(struct cmd_list *list, const acfg_wlan_profile_security_params_t *sec)
{
    if (sec->radius_nas_identifier[0])
        add_cmd(list, "SET nas_identifier %s", sec->radius_nas_identifier);
    else
        add_cmd(list, "SET nas_identifier_use_bssid 1");
}

/* A WEP BSS cannot run WPS: it is switched off for it. */
static int wps_on(const acfg_wlan_profile_vap_params_t *vap)
{
    const acfg_wlan_profile_security_params_t *sec = &vap->security_params;

    if (sec->wps_flag == WPS_FLAG_DISABLED)
        return 0;
    if ((sec->sec_method & WEP_METHODS) && (sec->cipher_method & ACFG_WLAN_PROFILE_CIPHER_METH_WEP)) {
        fprintf(stderr, "configuring wep: Disabling wps\n");
        return 0;
    }
    return 1;
}

static const char *or_default(const char *text, const char *fallback)
{
    return text[0] ? text : fallback;
}

// Either sends wps_state 0 alone, or the state followed by the device description. Shared by
// acfg_build_wps_cmds and the full configuration, so both give hostapd the same WPS lines.
static void add_wps(struct cmd_list *list, const acfg_wlan_profile_vap_params_t *vap)
{
    acfg_wlan_profile_security_params_t dev;
    const acfg_wlan_profile_security_params_t *sec = &vap->security_params;

    if (!wps_on(vap)) {
        add_cmd(list, "SET wps_state %d", 0);
        return;
    }
    // In hostapd 2 means WPS is on and already configured, 1 that it is on but not yet configured.
    add_cmd(list, "SET wps_state %d", sec->wps_flag == WPS_FLAG_CONFIGURED ? 2 : 1);
    /* Device fields left empty go out with the library's defaults. */
    static acfg_wlan_profile_vap_params_t filled;
    // The defaults are filled into a copy, which leaves the caller's const profile as it is. The
    // copy is static to keep a whole profile off the stack, and it is wiped once the security part
    // has been taken because it holds keys.
    memcpy(&filled, vap, sizeof(filled));
    acfg_set_wps_default_config(&filled);
    memcpy(&dev, &filled.security_params, sizeof(dev));
    explicit_bzero(&filled, sizeof(filled));
    add_cmd(list, "SET config_methods %s", dev.wps_config_methods);
    add_cmd(list, "SET device_type %s", dev.wps_device_type);
    add_cmd(list, "SET manufacturer %s", dev.wps_manufacturer);
    add_cmd(list, "SET model_name %s", dev.wps_model_name);
    add_cmd(list, "SET model_number %s", dev.wps_model_number);
    add_cmd(list, "SET serial_number %s", dev.wps_serial_number);
    add_cmd(list, "SET device_name %s", dev.wps_device_name);
    // Optional fields such as this one are left out when still empty after the defaults, rather
    // than sent without a value.
    if (dev.wps_upnp_iface[0])
        add_cmd(list, "SET upnp_iface %s", dev.wps_upnp_iface);
    add_cmd(list, "SET friendly_name %s", dev.wps_friendly_name);
    if (dev.wps_man_url[0])
        add_cmd(list, "SET manufacturer_url %s", dev.wps_man_url);
    add_cmd(list, "SET model_description %s", dev.wps_model_desc);
    if (dev.wps_upc[0])
        add_cmd(list, "SET upc %s", dev.wps_upc);
    add_cmd(list, "SET pbc_in_m1 %d", (int)dev.wps_pbc_in_m1);
    add_cmd(list, "SET wps_rf_bands %s", or_default(dev.wps_rf_bands, "ag"));
    // dev is a copy of all security parameters, the PSK and RADIUS secrets included, so it is
    // wiped too.
    explicit_bzero(&dev, sizeof(dev));
}

/* A value within 0..max, else the default. */
static int ranged(uint8_t value, uint8_t max, int fallback)
{
    // The value is unsigned, so the upper bound is enough. For example, ranged(15, 15, 0) gives 15
    // and ranged(16, 15, 0) gives 0: an out-of-range value is replaced, not clamped to the
    // maximum.
    return value <= max ? value : fallback;
}

static void add_hs_iw(struct cmd_list *list, const acfg_wlan_profile_vap_params_t *vap)
{
    const acfg_wlan_profile_hs_iw_param_t *hs = &vap->security_params.hs_iw_param;

    // Both flags must be exactly 1; with one of them off, neither hs20 nor interworking is sent.
    if (hs->hs_enabled != 1 || hs->iw_enabled != 1)
        return;
    add_cmd(list, "SET hs20 %d", 1);
    add_cmd(list, "SET interworking %d", 1);
    add_cmd(list, "SET access_network_type %d", ranged(hs->access_network_type, 15, 0));
    add_cmd(list, "SET internet %d", ranged(hs->internet, 1, 0));
    add_cmd(list, "SET asra %d", ranged(hs->asra, 1, 0));
    add_cmd(list, "SET esr %d", ranged(hs->esr, 1, 0));
    add_cmd(list, "SET uesa %d", ranged(hs->uesa, 1, 0));
    add_cmd(list, "SET venue_group %d", ranged(hs->venue_group, 11, 0));
    add_cmd(list, "SET venue_type %d", hs->venue_type);
    if (hs->hessid[0])
        add_cmd(list, "SET hessid %s", hs->hessid);
    add_cmd(list, "SET venue_name %s", or_default(hs->venue_name, ACFG_HS_DEFAULT_VENUE));
    if (hs->domain_name[0])
        add_cmd(list, "SET domain_name %s", hs->domain_name);
    add_cmd(list, "SET disable_dgaf %d", ranged(hs->disable_dgaf, 1, 0));
    add_cmd(list, "SET osen %d", ranged(hs->osen, 1, 0));
    if (hs->subscr_remediation_url[0])
        add_cmd(list, "SET subscr_remediation_server_url %s", hs->subscr_remediation_url);
    add_cmd(list, "SET subscr_remediation_method %d", ranged(hs->subscr_remediation_method, 1, 0));
}

// Builds the WPS lines alone. cmds may be partly filled on failure, and *ret_count is written on
// success only, so the caller must go by the status.
uint32_t acfg_build_wps_cmds(const acfg_wlan_profile_vap_params_t *vap,
                             char cmds[ACFG_HAPD_MAX_CMDS][ACFG_HAPD_CMD_LEN], int *ret_count)
{
    struct cmd_list list = { cmds, 0, 0 };

    if (acfg_check_vap_texts(vap, "acfg_set_hapd_wps_params") != QDF_STATUS_SUCCESS)
        return QDF_STATUS_E_FAILURE;
    add_wps(&list, vap);
    if (list.overflow)
        return QDF_STATUS_E_FAILURE;
    *ret_count = list.count;
    return QDF_STATUS_SUCCESS;
}

// Builds every SET line for one VAP without contacting hostapd, so it also serves as a trial run
// and as the basis for comparing two profiles. All refusals for bad texts, a bad PSK or a missing
// key come before the first command is added. On failure *ret_count is not written and cmds must
// not be used.
uint32_t acfg_build_hapd_config(const acfg_wlan_profile_vap_params_t *vap,
                                char cmds[ACFG_HAPD_MAX_CMDS][ACFG_HAPD_CMD_LEN], int *ret_count)
{
    static const char *const caller = "acfg_set_hapd_config_params";
    const acfg_wlan_profile_security_params_t *sec = &vap->security_params;
    const uint16_t meth = sec->sec_method;
    struct cmd_list list = { cmds, 0, 0 };
    // Filled just when FT_EAP is set without FT_PSK or FT_SAE, the same case in which it is read
    // further down; the two conditions must stay in step or an unset buffer would be sent.
    char r0kh_key[ACFG_R0KH_KEY_LEN + 1];

    if (acfg_check_vap_texts(vap, caller) != QDF_STATUS_SUCCESS)
        return QDF_STATUS_E_FAILURE;
    if ((meth & PSK_METHODS) && !acfg_psk_valid(sec->psk)) {
        _acfg_log_errstr("%s: invalid PSK for %s\n", caller, vap->vap_name);
        return QDF_STATUS_E_FAILURE;
    }
    // The method bits are tested before the file is read, so VAPs that do not need the key do not
    // depend on the file being there.
    if (!(meth & (ACFG_WLAN_PROFILE_SEC_METH_FT_PSK | ACFG_WLAN_PROFILE_SEC_METH_FT_SAE)) &&
        (meth & ACFG_WLAN_PROFILE_SEC_METH_FT_EAP) && acfg_read_r0kh_key(ACFG_R0KH_KEY_FILE, r0kh_key) != 0) {
        _acfg_log_errstr("%s: no valid key-holder key in %s\n", caller, ACFG_R0KH_KEY_FILE);
        return QDF_STATUS_E_FAILURE;
    }

    add_cmd(&list, "SET ssid %s", vap->ssid);
    if (vap->bridge[0])
        add_cmd(&list, "SET bridge %s", vap->bridge);
    if ((meth & WEP_METHODS) && (sec->cipher_method & ACFG_WLAN_PROFILE_CIPHER_METH_WEP)) {
        add_cmd(&list, "SET wep_key0 %s", sec->wep_key0);
        add_cmd(&list, "SET wep_key1 %s", sec->wep_key1);
        add_cmd(&list, "SET wep_key2 %s", sec->wep_key2);
        add_cmd(&list, "SET wep_key3 %s", sec->wep_key3);
        add_cmd(&list, "SET wep_default_key %d", sec->wep_key_defidx);
    }
    add_radius(&list, &sec->sec2_radius_param);
    add_radius(&list, &sec->sec1_radius_param);
    add_radius(&list, &sec->pri_radius_param);
    if (sec->radius_retry_primary_interval)
        add_cmd(&list, "SET radius_retry_primary_interval %d", (int)sec->radius_retry_primary_interval);
    add_cmd(&list, "SET auth_algs 1");

    static const struct {
        uint16_t bit;
        const char *name;
    } key_mgmt[] = {
        { ACFG_WLAN_PROFILE_SEC_METH_WPA_PSK, "WPA-PSK " },
        { ACFG_WLAN_PROFILE_SEC_METH_WPA_PSK_SHA256, "WPA-PSK-SHA256 " },
        { ACFG_WLAN_PROFILE_SEC_METH_FT_PSK, "FT-PSK " },
        { ACFG_WLAN_PROFILE_SEC_METH_SAE, "SAE " },
        { ACFG_WLAN_PROFILE_SEC_METH_FT_SAE, "FT-SAE " },
        { ACFG_WLAN_PROFILE_SEC_METH_WPA_EAP, "WPA-EAP " },
        { ACFG_WLAN_PROFILE_SEC_METH_WPA_EAP_SHA256, "WPA-EAP-SHA256 " },
        { ACFG_WLAN_PROFILE_SEC_METH_FT_EAP, "FT-EAP " },
        { ACFG_WLAN_PROFILE_SEC_METH_WPA_EAP_SUITE_B_192, "WPA-EAP-SUITE-B-192 " },
        { ACFG_WLAN_PROFILE_SEC_METH_OWE, "OWE " },
    };
    // All ten names together take 95 characters, so the unbounded strcat fits. Check this sum when
    // adding a method.
    char mgmt[160] = "";
    for (const auto &k : key_mgmt)
        if (meth & k.bit)
            strcat(mgmt, k.name);
    if (mgmt[0])
        add_cmd(&list, "SET wpa_key_mgmt %s", mgmt);

    if (meth & PSK_METHODS) {
        // acfg_psk_valid has already limited the length to 8..64, so anything below 64 is a
        // passphrase that hostapd turns into a key, and 64 is the hex key itself.
        if (strlen(sec->psk) < 64)
            add_cmd(&list, "SET wpa_passphrase %s", sec->psk);
        else
            add_cmd(&list, "SET wpa_psk %s", sec->psk);
    }
    // FT_PSK or FT_SAE wins over FT_EAP: with both kinds set, the keys are generated locally and
    // no r0kh line is sent.
    const int ft_psk = (meth & (ACFG_WLAN_PROFILE_SEC_METH_FT_PSK | ACFG_WLAN_PROFILE_SEC_METH_FT_SAE)) != 0;
    if (ft_psk || (meth & ACFG_WLAN_PROFILE_SEC_METH_FT_EAP)) {
        add_nas_identifier(&list, sec);
        add_cmd(&list, "SET pmk_r1_push 1");
        // hostapd wants the domain as two octets in hex, hence the padding: 0x12 goes out as
        // "0012".
        add_cmd(&list, "SET mobility_domain %04x", sec->mobility_domain);
        add_cmd(&list, "SET ft_over_ds %d", sec->ft_over_ds);
        if (ft_psk) {
            add_cmd(&list, "SET ft_psk_generate_local 1");
        } else {
            add_cmd(&list, "SET r0kh ff:ff:ff:ff:ff:ff * %s", r0kh_key);
            add_cmd(&list, "SET r0kh 00:00:00:00:00:00 00:00:00:00:00:00 %s", r0kh_key);
        }
    }
    if (meth & EAP_METHODS) {
        // Switches off hostapd's built-in EAP server, leaving authentication to the RADIUS servers
        // added above.
        add_cmd(&list, "SET eap_server 0");
        add_cmd(&list, "SET ieee8021x 1");
        add_nas_identifier(&list, sec);
    }

    add_cmd(&list, "SET ieee80211w %d", sec->ieee80211w);
    if (sec->ieee80211w) {
        static const char *const mgmt_ciphers[] = { NULL, "AES-128-CMAC", "BIP-GMAC-128", "BIP-GMAC-256",
                                                    "BIP-CMAC-256" };
        if (sec->assoc_sa_query_max_timeout)
            add_cmd(&list, "SET assoc_sa_query_max_timeout %d", (int)sec->assoc_sa_query_max_timeout);
        if (sec->assoc_sa_query_retry_timeout)
            add_cmd(&list, "SET assoc_sa_query_retry_timeout %d", (int)sec->assoc_sa_query_retry_timeout);
        // The range test guards the table: index 0 is NULL and must not reach %s, and 5 would lie
        // past the end. For example 3 sends BIP-GMAC-256, while 0 or 5 sends no line.
        if (sec->group_mgmt_cipher >= 1 && sec->group_mgmt_cipher <= 4)
            add_cmd(&list, "SET group_mgmt_cipher %s", mgmt_ciphers[sec->group_mgmt_cipher]);
        _acfg_log_errstr("Group mgmt cipher = %d\n", sec->group_mgmt_cipher);
    }

    char group[128] = "";
    char pairwise[128] = "";
    acfg_get_cipher_str(sec->g_cipher_method, group);
    acfg_get_cipher_str(sec->cipher_method, pairwise);
    // The wpa value is a bit field, 1 for WPA and 2 for RSN. TKIP in g_cipher_method with a
    // cipher_method bit inside RSN_CIPHERS gives 3, and each version then gets its own pairwise
    // line: wpa_pairwise from the group ciphers, rsn_pairwise from the pairwise ones.
    const int wpa1 = (sec->g_cipher_method & WPA_GROUP_CIPHERS) != 0;
    const int rsn = (sec->cipher_method & RSN_CIPHERS) != 0;
    if (wpa1 && rsn) {
        add_cmd(&list, "SET wpa %d", 3);
        add_cmd(&list, "SET wpa_pairwise %s", group);
        add_cmd(&list, "SET rsn_pairwise %s", pairwise);
    } else if (wpa1) {
        add_cmd(&list, "SET wpa %d", 1);
        add_cmd(&list, "SET wpa_pairwise %s", group);
    } else if (rsn) {
        add_cmd(&list, "SET wpa %d", 2);
        add_cmd(&list, "SET rsn_pairwise %s", pairwise);
    } else {
        add_cmd(&list, "SET wpa %d", 0);
    }

    // The method must be exactly OWE or OPEN; a combination with other bits does not qualify. The
    // line is sent in either case, with an empty value when there is no transition interface.
    if (sec->owe_transition_ifc[0] &&
        (meth == ACFG_WLAN_PROFILE_SEC_METH_OWE || meth == ACFG_WLAN_PROFILE_SEC_METH_OPEN))
        add_cmd(&list, "SET owe_transition_ifname %s", sec->owe_transition_ifc);
    else
        add_cmd(&list, "SET owe_transition_ifname %s", "");
    add_cmd(&list, "SET wpa_group_rekey %u", sec->wpa_group_rekey);
    add_cmd(&list, "SET wpa_strict_rekey %u", sec->wpa_strict_rekey);
    add_cmd(&list, "SET wpa_gmk_rekey %u", sec->wpa_gmk_rekey);
    add_wps(&list, vap);
    add_hs_iw(&list, vap);
    add_acct(&list, &sec->sec2_acct_server_param);
    add_acct(&list, &sec->sec1_acct_server_param);
    add_acct(&list, &sec->pri_acct_server_param);
    // The key is now in the list, so the local copy goes before the overflow test, which covers
    // both ways out.
    explicit_bzero(r0kh_key, sizeof(r0kh_key));

    if (list.overflow) {
        _acfg_log_errstr("%s: hostapd config array overflow\n", caller);
        return QDF_STATUS_E_FAILURE;
    }
    *ret_count = list.count;
    return QDF_STATUS_SUCCESS;
}

/* One request on a hostapd socket whose reply must begin "OK". */
static int hapd_ok(const char *name, const char *cmd)
{
    char reply[256];
    size_t len = sizeof(reply);

    // Starting with an empty reply means that a request that brings back no text does not count as
    // OK.
    reply[0] = '\0';
    return acfg_ctrl_req(name, cmd, strlen(cmd), reply, &len, IEEE80211_M_HOSTAP) == 0 &&
           strncmp(reply, "OK", 2) == 0;
}

// Returns failure itself so that callers can log and fail in one statement. The command goes
// through acfg_redact_cmd because SET lines may hold keys.
static uint32_t cmd_failed(const char *caller, const char *cmd, const char *vap)
{
    char shown[ACFG_HAPD_CMD_LEN];

    acfg_redact_cmd(cmd, shown, sizeof(shown));
    _acfg_log_errstr("%s: cmd --> %s failed for %s\n", caller, shown, vap);
    return QDF_STATUS_E_FAILURE;
}

// Sends the list over the VAP's own control socket, so the BSS must already be in hostapd. Sending
// stops at the first refusal, and the lines accepted before it are not taken back.
uint32_t acfg_set_hapd_config_params(const acfg_wlan_profile_vap_params_t *vap)
{
    static char cmds[ACFG_HAPD_MAX_CMDS][ACFG_HAPD_CMD_LEN];
    uint32_t status = QDF_STATUS_SUCCESS;
    int count = 0;

    if (acfg_build_hapd_config(vap, cmds, &count) != QDF_STATUS_SUCCESS)
        return QDF_STATUS_E_FAILURE;
    for (int i = 0; i < count; i++) {
        if (!hapd_ok(vap->vap_name, cmds[i])) {
            status = cmd_failed("acfg_set_hapd_config_params", cmds[i], vap->vap_name);
            break;
        }
    }
    // Reached after a full run and after a break alike, and covers the whole array because it is
    // static and would otherwise keep the secrets until the next call.
    explicit_bzero(cmds, sizeof(cmds));
    return status;
}

/* ---- states and the BSS --------------------------------------------------- */

static int same_radius(const acfg_wlan_profile_radius_param_t *a, const acfg_wlan_profile_radius_param_t *b)
{
    return strncmp(a->radius_ip, b->radius_ip, sizeof(a->radius_ip)) == 0 && a->radius_port == b->radius_port &&
           strncmp(a->shared_secret, b->shared_secret, sizeof(a->shared_secret)) == 0;
}

static int same_bridge(const acfg_wlan_profile_vap_params_t *a, const acfg_wlan_profile_vap_params_t *b)
{
    return strncmp(a->bridge, b->bridge, sizeof(a->bridge)) == 0;
}

/* Whether what hostapd is told of the two VAPs differs: their command lists
 * (every field that is sent) and the WDS address. */
static int hapd_settings_differ(const acfg_wlan_profile_vap_params_t *n, const acfg_wlan_profile_vap_params_t *c)
{
    static char a[ACFG_HAPD_MAX_CMDS][ACFG_HAPD_CMD_LEN];
    static char b[ACFG_HAPD_MAX_CMDS][ACFG_HAPD_CMD_LEN];
    // differ starts at 1, so a list that cannot be built or a different number of commands counts
    // as a change; just an equal comparison clears it.
    int na = 0, nb = 0, differ = 1;

    if (strncmp(n->wds_params.wds_addr, c->wds_params.wds_addr, sizeof(n->wds_params.wds_addr)) != 0)
        return 1;
    /* Both lists read the key file now: only the caller knows that hostapd
     * still has another key. */
    if (r0kh_key_changed && carries_r0kh_key(n) && carries_r0kh_key(c))
        return 1;
    // The comparison covers the whole arrays, so unused slots and the bytes after each command
    // must be equal; zeroing both first sees to that.
    memset(a, 0, sizeof(a));
    memset(b, 0, sizeof(b));
    if (acfg_build_hapd_config(n, a, &na) == QDF_STATUS_SUCCESS &&
        acfg_build_hapd_config(c, b, &nb) == QDF_STATUS_SUCCESS && na == nb)
        differ = memcmp(a, b, sizeof(a)) != 0;
    explicit_bzero(a, sizeof(a));
    explicit_bzero(b, sizeof(b));
    return differ;
}

// Maps old and new method to the action for acfg_hostapd_modify_bss. Leaving hostapd gives
// DISABLE, or RESET if the new profile has a WPS flag; staying gives UNCHANGED, MODIFY or RESET;
// staying outside it compares the methods alone; entering it gives SET or RESET. It asks for the
// control interface in the last case only.
uint32_t acfg_get_security_state(const acfg_wlan_profile_vap_params_t *n, const acfg_wlan_profile_vap_params_t *c)
{
    const int new_hapd = acfg_is_hostapd_method(n->security_params.sec_method);
    const int cur_hapd = acfg_is_hostapd_method(c->security_params.sec_method);
    uint32_t state = ACFG_SEC_UNCHANGED;

    if (cur_hapd && !new_hapd)
        return n->security_params.wps_flag ? ACFG_SEC_RESET_SECURITY : ACFG_SEC_DISABLE_SECURITY;
    if (cur_hapd && new_hapd) {
        if (hapd_settings_differ(n, c))
            state = ACFG_SEC_MODIFY_SECURITY_PARAMS;
        // Checked after the settings comparison so that it overrides MODIFY: a change of WPS flag
        // or bands has the BSS removed and added again instead of reloaded. The bands are compared
        // over the full field, so bytes after the text count as well.
        if (n->security_params.wps_flag != c->security_params.wps_flag ||
            memcmp(n->security_params.wps_rf_bands, c->security_params.wps_rf_bands,
                   sizeof(n->security_params.wps_rf_bands)) != 0)
            state = ACFG_SEC_RESET_SECURITY;
        return state;
    }
    if (!cur_hapd && !new_hapd)
        return n->security_params.sec_method != c->security_params.sec_method ? ACFG_SEC_DISABLE_SECURITY_CHANGED
                                                                              : ACFG_SEC_UNCHANGED;
    // If hostapd already has an interface of this name although the current profile does not use
    // it, the old BSS has to be removed first, hence RESET; otherwise a plain add will do.
    return acfg_ctrl_iface_present(n->vap_name, IEEE80211_M_HOSTAP) == 1 ? ACFG_SEC_RESET_SECURITY
                                                                         : ACFG_SEC_SET_SECURITY;
}

uint32_t acfg_hostapd_delete_bss(const acfg_wlan_profile_vap_params_t *vap)
{
    char cmd[64];

    // The name becomes part of a command on the global socket, so it is checked first.
    if (!acfg_valid_ifname(vap->vap_name, sizeof(vap->vap_name))) {
        _acfg_log_errstr("%s: invalid interface name\n", "acfg_hostapd_delete_bss");
        return QDF_STATUS_E_FAILURE;
    }
    snprintf(cmd, sizeof(cmd), "REMOVE %s", vap->vap_name);
    return hapd_ok("global", cmd) ? QDF_STATUS_SUCCESS : QDF_STATUS_E_FAILURE;
}

// Leaves out UNCHANGED and MODIFY, where the running BSS is kept and its encryption in the driver
// must not be switched off.
static int opens_vap(uint32_t state)
{
    return state == ACFG_SEC_SET_SECURITY || state == ACFG_SEC_DISABLE_SECURITY ||
           state == ACFG_SEC_DISABLE_SECURITY_CHANGED || state == ACFG_SEC_RESET_SECURITY;
}

// Puts the driver back to open, unencrypted operation before hostapd sets up the BSS anew or lets
// go of it. For states outside opens_vap it does nothing and returns success. A failure part way
// leaves the earlier settings in place.
uint32_t acfg_set_auth_open(const acfg_wlan_profile_vap_params_t *vap, uint32_t state)
{
    if (!opens_vap(state))
        return QDF_STATUS_SUCCESS;
    if (acfg_set_enc(vap->vap_name, ACFG_ENCODE_DISABLED | ACFG_ENCODE_OPEN, "off") != QDF_STATUS_SUCCESS) {
        _acfg_log_errstr("Failed to set enc\n");
        return QDF_STATUS_E_FAILURE;
    }
    if (acfg_set_vap_param(vap->vap_name, ACFG_PARAM_AUTHMODE, 1) != QDF_STATUS_SUCCESS ||
        acfg_set_vap_param(vap->vap_name, ACFG_PARAM_DROPUNENCRYPTED, 0) != QDF_STATUS_SUCCESS) {
        _acfg_log_errstr("Failed Set vap param\n");
        return QDF_STATUS_E_FAILURE;
    }
    return QDF_STATUS_SUCCESS;
}

/* hostapd's new BSS for the VAP ("ADD" on its global socket). */
static uint32_t hapd_add(const acfg_wlan_profile_vap_params_t *vap, const char *caller)
{
    // This command holds no secret, so it is logged as it is, without acfg_redact_cmd.
    char cmd[128];

    snprintf(cmd, sizeof(cmd), "ADD %s %s %s", vap->vap_name, ctrl_hapd, "atheros");
    if (!hapd_ok("global", cmd)) {
        _acfg_log_errstr("%s: cmd --> %s failed for %s\n", caller, cmd, "global");
        return QDF_STATUS_E_FAILURE;
    }
    return QDF_STATUS_SUCCESS;
}

// A station goes to acfg_wpa_supp_add_interface, a hostapd method gets a trial build, ADD and then
// its SET lines, and any other method needs nothing and reports 0. ret_configured may be null and
// is written on success only.
uint32_t acfg_hostapd_add_bss(acfg_wlan_profile_vap_params_t *vap, int *ret_configured)
{
    static const char *const caller = "acfg_hostapd_add_bss";
    int configured = 0;

    if (vap->opmode == IEEE80211_M_STA) {
        if (acfg_wpa_supp_add_interface(vap, 0, &configured) != QDF_STATUS_SUCCESS) {
            _acfg_log_errstr("%s: Failed to configure security for %s\n", caller, vap->vap_name);
            return QDF_STATUS_E_FAILURE;
        }
    } else if (acfg_is_hostapd_method(vap->security_params.sec_method)) {
        /* The list is built before hostapd is touched: nothing half-added. */
        static char check[ACFG_HAPD_MAX_CMDS][ACFG_HAPD_CMD_LEN];
        int count = 0;
        uint32_t built = acfg_build_hapd_config(vap, check, &count);
        explicit_bzero(check, sizeof(check));
        // The order matters: the trial build can refuse without side effects, and the SET lines
        // need the per-VAP socket that ADD creates.
        if (built != QDF_STATUS_SUCCESS || hapd_add(vap, caller) != QDF_STATUS_SUCCESS ||
            acfg_set_hapd_config_params(vap) != QDF_STATUS_SUCCESS) {
            _acfg_log_errstr("%s: Failed to configure security for %s\n", caller, vap->vap_name);
            return QDF_STATUS_E_FAILURE;
        }
        configured = 1;
    }
    if (ret_configured)
        *ret_configured = configured;
    return QDF_STATUS_SUCCESS;
}

// Applies the difference between profiles n and c. The state may be raised on the way, from MODIFY
// to RESET and from RESET to SET, so the order of the blocks below is part of the logic.
// ret_configured must not be null here, and on some paths it is left unwritten.
uint32_t acfg_hostapd_modify_bss(acfg_wlan_profile_vap_params_t *n, acfg_wlan_profile_vap_params_t *c,
                                 int *ret_configured)
{
    static char check[ACFG_HAPD_MAX_CMDS][ACFG_HAPD_CMD_LEN];
    const int both_hapd =
        acfg_is_hostapd_method(n->security_params.sec_method) && acfg_is_hostapd_method(c->security_params.sec_method);
    int count = 0;

    /* A list that cannot be sent whole (a bad PSK, no key-holder key) stops
     * the change before hostapd or the driver is touched. */
    if (acfg_is_hostapd_method(n->security_params.sec_method)) {
        uint32_t built = acfg_build_hapd_config(n, check, &count);
        explicit_bzero(check, sizeof(check));
        if (built != QDF_STATUS_SUCCESS)
            return QDF_STATUS_E_FAILURE;
    }
    uint32_t state = acfg_get_security_state(n, c);

    // Nothing that hostapd is told has changed, so the BSS is left running and no client is
    // disturbed.
    if (both_hapd && same_bridge(n, c) && state == ACFG_SEC_UNCHANGED) {
        *ret_configured = 1;
        return QDF_STATUS_SUCCESS;
    }
    if (both_hapd && !same_bridge(n, c)) {
        /* hostapd takes a BSS's bridge only when the BSS is added. */
        if (acfg_ctrl_iface_present(n->vap_name, IEEE80211_M_HOSTAP) == 1 &&
            acfg_hostapd_delete_bss(n) != QDF_STATUS_SUCCESS) {
            _acfg_log_errstr("Hostapd delete error\n");
            return QDF_STATUS_E_FAILURE;
        }
        // From here the BSS is treated as new: the VAP is opened, then ADD and the full list
        // follow.
        state = ACFG_SEC_SET_SECURITY;
    }
    if (opens_vap(state) && acfg_set_auth_open(n, state) != QDF_STATUS_SUCCESS)
        return QDF_STATUS_E_FAILURE;
    // A changed RADIUS server is not handled by RELOAD but by removing and re-adding the BSS. This
    // raise comes after the acfg_set_auth_open step, so in this case the VAP is not opened first.
    if (state == ACFG_SEC_MODIFY_SECURITY_PARAMS &&
        (!same_bridge(n, c) || !same_radius(&n->security_params.pri_radius_param, &c->security_params.pri_radius_param) ||
         !same_radius(&n->security_params.sec1_radius_param, &c->security_params.sec1_radius_param) ||
         !same_radius(&n->security_params.sec2_radius_param, &c->security_params.sec2_radius_param)))
        state = ACFG_SEC_RESET_SECURITY;
    if (state == ACFG_SEC_RESET_SECURITY) {
        // A failed REMOVE is reported but does not end the change; the result of the ADD that
        // follows decides.
        if (acfg_hostapd_delete_bss(n) != QDF_STATUS_SUCCESS)
            fprintf(stderr, "%s: Hostapd delete error\n", "acfg_hostapd_modify_bss");
        state = ACFG_SEC_SET_SECURITY;
    }
    if (state == ACFG_SEC_SET_SECURITY && hapd_add(n, "acfg_hostapd_modify_bss") != QDF_STATUS_SUCCESS)
        return QDF_STATUS_E_FAILURE;
    if (state == ACFG_SEC_SET_SECURITY || state == ACFG_SEC_MODIFY_SECURITY_PARAMS) {
        if (acfg_set_hapd_config_params(n) != QDF_STATUS_SUCCESS)
            return QDF_STATUS_E_FAILURE;
        *ret_configured = 1;
        // RELOAD makes a running BSS take up the new values and is not sent to one just added.
        // *ret_configured is already 1 if it fails, so callers must look at the status first;
        // acfg_set_security passes the value on only after success.
        if (state == ACFG_SEC_MODIFY_SECURITY_PARAMS && !hapd_ok(n->vap_name, "RELOAD"))
            return cmd_failed("acfg_hostapd_modify_bss", "RELOAD", n->vap_name);
        return QDF_STATUS_SUCCESS;
    }
    // The driver was opened above, so all that remains is to take the BSS out of hostapd.
    if (state == ACFG_SEC_DISABLE_SECURITY) {
        if (acfg_hostapd_delete_bss(n) != QDF_STATUS_SUCCESS) {
            _acfg_log_errstr("Hostapd delete error\n");
            return QDF_STATUS_E_FAILURE;
        }
        *ret_configured = 0;
        return QDF_STATUS_SUCCESS;
    }
    if (state == ACFG_SEC_UNCHANGED && !acfg_is_hostapd_method(n->security_params.sec_method))
        *ret_configured = 0;
    // DISABLE_SECURITY_CHANGED ends here, its work done by acfg_set_auth_open. *ret_configured
    // keeps the caller's value, which acfg_set_security has set to 0.
    return QDF_STATUS_SUCCESS;
}

// Entry point for create, modify and delete. c is needed for a modify only and may be null
// otherwise; for a delete, n is the VAP to remove. *ret_configured is written on success only and
// may be null.
uint32_t acfg_set_security(acfg_wlan_profile_vap_params_t *n, acfg_wlan_profile_vap_params_t *c, uint32_t action,
                           int *ret_configured)
{
    static const char *const caller = "acfg_set_security";
    int configured = 0;

    if (!n || (action == PROFILE_MODIFY && !c))
        return QDF_STATUS_E_FAILURE;
    if (acfg_check_vap_texts(n, caller) != QDF_STATUS_SUCCESS ||
        (c && action == PROFILE_MODIFY && acfg_check_vap_texts(c, caller) != QDF_STATUS_SUCCESS))
        return QDF_STATUS_E_FAILURE;
    // Comes before the opmode split because acfg_hostapd_add_bss makes its own choice between
    // station and access point.
    if (action == PROFILE_CREATE)
        return acfg_hostapd_add_bss(n, ret_configured);
    if (n->opmode == IEEE80211_M_STA) {
        if (action == PROFILE_MODIFY && acfg_wpa_supp_modify(n, c, &configured) != QDF_STATUS_SUCCESS) {
            _acfg_log_errstr("%s: Failed to MODIFY %s with security\n", caller, n->vap_name);
            return QDF_STATUS_E_FAILURE;
        }
        if (action == PROFILE_DELETE && acfg_wpa_supp_delete(n) != QDF_STATUS_SUCCESS) {
            _acfg_log_errstr("%s: Failed to DEL %s with security\n", caller, n->vap_name);
            return QDF_STATUS_E_FAILURE;
        }
    } else if (n->opmode == IEEE80211_M_HOSTAP) {
        if (action == PROFILE_MODIFY && acfg_hostapd_modify_bss(n, c, &configured) != QDF_STATUS_SUCCESS) {
            _acfg_log_errstr("%s: Failed to MODIFY bss %s with security\n", caller, n->vap_name);
            return QDF_STATUS_E_FAILURE;
        }
        // A VAP whose method does not use hostapd has no BSS there, so its delete succeeds without
        // a REMOVE.
        if (action == PROFILE_DELETE && acfg_is_hostapd_method(n->security_params.sec_method) &&
            acfg_hostapd_delete_bss(n) != QDF_STATUS_SUCCESS) {
            _acfg_log_errstr("%s: Failed to DEL bss %s with security\n", caller, n->vap_name);
            return QDF_STATUS_E_FAILURE;
        }
    }
    // After a delete, or for an opmode that is neither station nor access point, this reports 0.
    if (ret_configured)
        *ret_configured = configured;
    return QDF_STATUS_SUCCESS;
}
