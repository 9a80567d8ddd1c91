/* The device model turned into one radio profile per radio, each applied
 * against the profile applied last to that radio (kept in a file per
 * radio), then the band-steering profile.  Every step answers 1 or 0. */
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include "acfg_api.h"
#include "acfg_ctrl.h"
#include "acfg_notify.h"
#include "acfg_security.h"
#include "arix_acfg.h"
#include "arix_conf_util.h"
#include "arix_state.h"

#include <openssl/evp.h>

// Fills an acfg profile from the configuration model and hands it to the library together with the
// stored one. arix_to_acfg drives the run: it lists the VAPs of the whole device, then for each
// radio clears one shared profile, fills in radio and VAP fields, and lets set_profile load, apply
// and store. The model is checked while fields are filled, so a failed check ends the run before
// that radio is applied. Radios go in list order and the first failure stops the run, leaving
// earlier radios applied. Successful radios mark their VAPs as created, which later profiles then
// carry.
#define PROFILE_PATH_LEN 64

/* A model text (at most size bytes, maybe without terminator) into a
 * profile field that allows fewer than permitted characters. */
static int copy_text(char *field, size_t permitted, const char *text, size_t size, int secret)
{
    // The model text may fill its array completely, so it is measured with strnlen and given a
    // terminator in this buffer before conf_set_field sees it as a string.
    char value[512];
    size_t len = strnlen(text, size);

    // Text of 512 bytes or more is cut to 511, which leaves room for the terminator.
    if (len >= sizeof(value))
        len = sizeof(value) - 1;
    memcpy(value, text, len);
    value[len] = '\0';
    int ok = conf_set_field(field, permitted, value, secret);
    memset(value, 0, sizeof(value));
    return ok;
}

// The text must be a real array: sizeof on a pointer would give the pointer size and cut the name
// at that many bytes.
#define COPY_NAME(field, text) copy_text(field, ACFG_PROFILE_IFNAME_LEN, text, sizeof(text), 0)

/* ---- the global VAP list ------------------------------------------------------ */

int acfg_init_global_vaps(conf_device_t *device, conf_interface_t **list, int *ret_count)
{
    // Collects the VAPs of all radios into one list, radio by radio. The caller's array must hold
    // ACFG_MAX_VAPS_PER_RADIO entries. Because the limit covers the device as a whole, no single
    // radio can exceed it either, and controller_to_acfg_apply relies on that when it indexes
    // vap_params without a check of its own.
    conf_controller_t *radio;
    conf_interface_t *iface;
    int count = 0;

    dl_list_for_each(radio, &device->controllers, conf_controller_t, list) {
        dl_list_for_each(iface, &radio->interfaces, conf_interface_t, list) {
            // Tested before the store, so exactly ACFG_MAX_VAPS_PER_RADIO entries are accepted and
            // one more fails the run. On failure ret_count keeps its old value and must not be
            // used.
            if (count == ACFG_MAX_VAPS_PER_RADIO) {
                syslog(LOG_ERR, "More than '%d' interfaces configured", ACFG_MAX_VAPS_PER_RADIO);
                return 0;
            }
            list[count++] = iface;
        }
    }
    *ret_count = count;
    return 1;
}

void acfg_set_global_vaps(acfg_wlan_profile_t *profile, conf_interface_t *const *list, int count)
{
    // Each radio's profile carries the names of the VAPs of all radios, not just its own. The
    // block is rebuilt per radio because the already_created marks change as radios are applied.
    acfg_wlan_generic_vaps_t *g = &profile->generic_vaps;

    memset(g, 0, sizeof(*g));
    for (int i = 0; i < count && i < ACFG_MAX_VAPS_PER_RADIO; i++) {
        memcpy(g->vap[i].vap_name, list[i]->name, sizeof(g->vap[i].vap_name));
        // The copy takes the full width of the field, so the last byte is forced to zero in case
        // the name fills it.
        g->vap[i].vap_name[ACFG_PROFILE_IFNAME_LEN - 1] = '\0';
        g->vap[i].already_created = list[i]->already_created;
    }
    g->size = (uint8_t)(count < ACFG_MAX_VAPS_PER_RADIO ? count : ACFG_MAX_VAPS_PER_RADIO);
}

void acfg_set_vaps_already_created(conf_controller_t *radio, conf_interface_t *const *list, int count)
{
    // Called after a radio has been applied successfully. The marks live in the model, so the next
    // acfg_set_global_vaps call passes them on to the radios that follow.
    for (int i = 0; i < count; i++)
        if (list[i]->controller == radio)
            list[i]->already_created = 1;
}

/* ---- radio parameters --------------------------------------------------------- */

int controller_set_mac(acfg_wlan_profile_radio_params_t *radio, const conf_controller_t *c)
{
    // The radio address is the device base address plus 8 minus the radio number, so numbers 0 to
    // 8 give nine different addresses. With a base ending in 50, wifi0 gets 58, wifi1 gets 57 and
    // wifi8 gets 50.
    int n = 0;
    uint64_t mac = 0;
    uint8_t b[6];

    if (sscanf(c->name, "wifi%d", &n) != 1 || n < 0 || n > 8) {
        syslog(LOG_ERR, "Invalid radio name '%.15s'", c->name);
        return 0;
    }
    // The six bytes are joined into one number so that the addition carries across bytes. A base
    // ending in 10:ff plus 7 for wifi1 becomes 11:06.
    for (int i = 0; i < 6; i++)
        mac = mac << 8 | c->device->base_mac[i];
    // The mask keeps 48 bits, so a sum beyond ff:ff:ff:ff:ff:ff wraps to zero instead of spilling
    // into a seventh byte.
    mac = (mac + (uint64_t)(8 - n)) & 0xFFFFFFFFFFFFull;
    for (int i = 5; i >= 0; i--, mac >>= 8)
        b[i] = (uint8_t)(mac & 0xFF);
    snprintf(radio->radio_mac, sizeof(radio->radio_mac), "%02x:%02x:%02x:%02x:%02x:%02x", b[0], b[1], b[2], b[3],
             b[4], b[5]);
    return 1;
}

int controller_set_country(acfg_wlan_profile_radio_params_t *radio, const conf_controller_t *c)
{
    // Packs the two country letters and a third character into one number, lowest byte first. For
    // "US" the letters give 0x5355, and a space as third character makes it 0x205355.
    const conf_device_t *d = c->device;
    const uint8_t both = CONF_INSTALL_INDOOR | CONF_INSTALL_OUTDOOR;
    uint8_t third = ' ';

    // The third character differs from a space only on a radio with the 5 GHz band whose
    // installation is not both indoor and outdoor. Indoor alone gives 'I', so "US" becomes
    // 0x495355; outdoor alone gives 'O'; with neither set the byte is 0.
    if ((c->band & CONF_BAND_5GHZ) && (d->installation & both) != both)
        third = d->installation & CONF_INSTALL_INDOOR ? 'I' : d->installation & CONF_INSTALL_OUTDOOR ? 'O' : 0;
    radio->country_code = (uint32_t)(uint8_t)d->country[0] | (uint32_t)(uint8_t)d->country[1] << 8 |
                          (uint32_t)third << 16;
    return 1;
}

int controller_set_params(acfg_wlan_profile_t *profile, const conf_controller_t *c)
{
    // Fills the part of the profile that belongs to the radio itself. It expects a freshly
    // initialised profile, since fields not written here keep their initial values.
    acfg_wlan_profile_radio_params_t *r = &profile->radio_params;

    // The control directories are needed in two places, the globals ctrl_hapd and ctrl_wpasupp and
    // the profile, so the profile is copied from the globals and both hold the same text.
    if (!conf_set_field(ctrl_hapd, sizeof(ctrl_hapd), ACFG_HOSTAPD_CTRL_DIR, 0) ||
        !conf_set_field(ctrl_wpasupp, sizeof(ctrl_wpasupp), ACFG_WPA_SUPP_CTRL_DIR, 0))
        return 0;
    memcpy(profile->ctrl_hapd, ctrl_hapd, sizeof(profile->ctrl_hapd));
    memcpy(profile->ctrl_wpasupp, ctrl_wpasupp, sizeof(profile->ctrl_wpasupp));
    if (!COPY_NAME(r->radio_name, c->name))
        return 0;
    r->chan = c->channel;
    /* A radio without antenna settings (one without configuration) keeps
     * whatever chains the driver gave it. */
    if (c->tx_antenna)
        r->tx_chainmask = c->tx_antenna;
    if (c->rx_antenna)
        r->rx_chainmask = c->rx_antenna;
    r->cca_threshold = -70;
    // Turned off for a radio that has no interfaces.
    r->ol_stats = dl_list_empty(&c->interfaces) ? 0 : 1;
    r->ch_144 = 1;
    r->acs_block_mode = 2;
    r->bgscan.enabled = c->bgscan_enable;
    r->bgscan.sweep_interval = c->bgscan_interval;
    return controller_set_mac(r, c) && controller_set_country(r, c);
}

/* ---- VAP fields --------------------------------------------------------------- */

int interface_set_phymode(acfg_wlan_profile_vap_params_t *vap, const conf_interface_t *iface)
{
    // Finds the phymode number by exact match on band, bandwidth and the set of enabled modes. For
    // 5 GHz, 80 MHz and N with AC the result is 19 with puren set; adding A gives 19 with no pure
    // flag. A combination without a row, such as N alone at 80 MHz, is refused.
    enum { B = CONF_MODE_11B, G = CONF_MODE_11G, N = CONF_MODE_11N, A = CONF_MODE_11A, AC = CONF_MODE_11AC };
    enum { PURE_G = 1, PURE_N = 2, PURE_AC = 4 };
    static const struct {
        uint8_t band;
        uint32_t bandwidth;
        uint16_t modes;
        uint32_t phymode;
        uint8_t pure;
    } table[] = {
        { CONF_BAND_24GHZ, CONF_BW_20, B, 2, 0 },
        { CONF_BAND_24GHZ, CONF_BW_20, B | G, 3, 0 },
        { CONF_BAND_24GHZ, CONF_BW_20, G, 3, PURE_G },
        { CONF_BAND_24GHZ, CONF_BW_20, B | G | N, 8, 0 },
        { CONF_BAND_24GHZ, CONF_BW_20, G | N, 8, PURE_G },
        { CONF_BAND_24GHZ, CONF_BW_20, N, 8, PURE_N },
        { CONF_BAND_5GHZ, CONF_BW_20, A, 1, 0 },
        { CONF_BAND_5GHZ, CONF_BW_20, N | A, 7, 0 },
        { CONF_BAND_5GHZ, CONF_BW_20, N, 7, PURE_N },
        { CONF_BAND_5GHZ, CONF_BW_20, N | A | AC, 15, 0 },
        { CONF_BAND_5GHZ, CONF_BW_20, N | AC, 15, PURE_N },
        { CONF_BAND_5GHZ, CONF_BW_20, AC, 15, PURE_AC },
        { CONF_BAND_5GHZ, CONF_BW_40, N | A, 14, 0 },
        { CONF_BAND_5GHZ, CONF_BW_40, N, 14, PURE_N },
        { CONF_BAND_5GHZ, CONF_BW_40, N | A | AC, 18, 0 },
        { CONF_BAND_5GHZ, CONF_BW_40, N | AC, 18, PURE_N },
        { CONF_BAND_5GHZ, CONF_BW_40, AC, 18, PURE_AC },
        { CONF_BAND_5GHZ, CONF_BW_80, N | A | AC, 19, 0 },
        { CONF_BAND_5GHZ, CONF_BW_80, N | AC, 19, PURE_N },
        { CONF_BAND_5GHZ, CONF_BW_80, AC, 19, PURE_AC },
    };
    const conf_controller_t *c = iface->controller;
    const uint8_t band = c->band & (CONF_BAND_24GHZ | CONF_BAND_5GHZ);
    uint8_t pure = 0;

    // A radio with neither band or with both gets phymode 0 and no pure flag, and its mode and
    // bandwidth are not checked.
    if (band == 0 || band == (CONF_BAND_24GHZ | CONF_BAND_5GHZ)) {
        vap->phymode = 0;
    } else {
        // Modes of the other band are dropped before the search. A 5 GHz radio with G, N and A set
        // is looked up as N and A, since the rows hold exact sets and G would match none of them.
        const uint16_t modes = c->mode & (band == CONF_BAND_24GHZ ? B | G | N : N | A | AC);
        size_t i = 0;
        while (i < sizeof(table) / sizeof(table[0]) &&
               (table[i].band != band || table[i].bandwidth != c->bandwidth || table[i].modes != modes))
            i++;
        // The index reaching the table size means no row matched; the test must come before the
        // table is read with it.
        if (i == sizeof(table) / sizeof(table[0])) {
            conf_error_out("Invalid 'mode/bandwidth' combination");
            return 0;
        }
        vap->phymode = table[i].phymode;
        pure = table[i].pure;
    }
    vap->pureg = (pure & PURE_G) ? 1 : 0;
    vap->puren = (pure & PURE_N) ? 1 : 0;
    vap->pureac = (pure & PURE_AC) ? 1 : 0;
    return 1;
}

static int fail_out(const char *text)
{
    // Reports the text and returns 0, so a check can report and fail in one statement. The text
    // goes through "%s", so a percent sign in it is not taken as a format.
    conf_error_out("%s", text);
    return 0;
}

uint16_t interface_mobility_domain(const char *ssid, size_t size)
{
    // Derives the domain from the SSID alone, so access points with the same SSID get the same
    // domain without further configuration. At most 32 characters count. For "ab" the first step
    // gives 97 and the second 97 xor (3104 + 24 + 98) = 3323, so the result is 3324.
    uint16_t md = 0;

    for (size_t i = 0; i < size && i < 32 && ssid[i]; i++)
        md = (uint16_t)(md ^ (uint16_t)(md * 32 + md / 4 + (unsigned char)ssid[i]));
    // Maps the hash to 1 to 65535, so the domain is never 0. An empty SSID gives 1, and so does a
    // hash of 65535.
    return (uint16_t)(md % 65535 + 1);
}

int interface_set_security(acfg_wlan_profile_vap_params_t *vap, const conf_interface_t *iface)
{
    // Checks the security settings against each other and translates them. Methods and ciphers are
    // added with |= to what the profile holds, so the VAP must start from initialised values or
    // old bits would remain. A failure can leave the VAP half filled; the callers then drop the
    // profile without applying it.
    const conf_security_t *s = &iface->security;
    acfg_wlan_profile_security_params_t *sec = &vap->security_params;
    const uint8_t akm = s->akm, ft = s->ft_akm;
    const uint8_t others_of_owe = CONF_AKM_NONE | CONF_AKM_PSK | CONF_AKM_PSK_256 | CONF_AKM_DOT1X |
                                  CONF_AKM_DOT1X_256 | CONF_AKM_SAE | CONF_AKM_CNSA;
    // Derived from the set above: CNSA itself is taken out and OWE put in, so each of the two
    // methods excludes the other.
    const uint8_t others_of_cnsa = (uint8_t)((others_of_owe & ~CONF_AKM_CNSA) | CONF_AKM_OWE);

    if (!akm && !ft)
        return fail_out("The configuration node 'type access-point security akm' is missing");
    // An open network tolerates no other method, fast-transition ones included. This lets the open
    // case below return early without looking at ft.
    if ((akm & CONF_AKM_NONE) && ((akm & ~CONF_AKM_NONE) || ft))
        return fail_out("Configuration node 'type access-point security akm none' must be unique");
    if ((akm & CONF_AKM_OWE) && (akm & others_of_owe))
        return fail_out("Configuration node 'type access-point security akm owe' must be unique");
    if ((akm & CONF_AKM_CNSA) && (akm & others_of_cnsa))
        return fail_out("Configuration node 'type access-point security akm cnsa' must be unique");
    // Open networks are finished here, so keys, ciphers, management frame protection and servers
    // are not looked at for them.
    if (akm & CONF_AKM_NONE) {
        sec->sec_method = ACFG_WLAN_PROFILE_SEC_METH_OPEN;
        return 1;
    }

    sec->wpa_group_rekey = s->group_rekey;
    sec->wpa_strict_rekey = (uint8_t)(s->strict_rekey ? 1 : 0);
    sec->wpa_gmk_rekey = 3600;

    // These methods and all fast-transition ones need RSN; having WPAv1 alone is not enough for
    // them.
    if (((akm & (CONF_AKM_SAE | CONF_AKM_CNSA | CONF_AKM_PSK_256 | CONF_AKM_DOT1X_256 | CONF_AKM_OWE)) || ft) &&
        !(s->framework & CONF_FRAMEWORK_RSN))
        return fail_out("Configuration node 'type access-point security framework rsn' is missing");
    // Plain PSK and plain 802.1X are content with either framework. With both set, the two cipher
    // blocks below both run.
    if ((akm & (CONF_AKM_PSK | CONF_AKM_DOT1X)) && !(s->framework & (CONF_FRAMEWORK_RSN | CONF_FRAMEWORK_WPAV1)))
        return fail_out("Configuration node 'type access-point security framework wpav1/rsn' is missing");

    // WPAv1 ciphers go to g_cipher_method and RSN ciphers to cipher_method, so the two sets stay
    // apart when both frameworks are on.
    if (s->framework & CONF_FRAMEWORK_WPAV1) {
        if (!(s->wpav1_ciphers & (CONF_CIPHER_TKIP | CONF_CIPHER_AES_CCMP)))
            return fail_out("Configuration node 'type access-point security wpav1' is missing");
        if (s->wpav1_ciphers & CONF_CIPHER_TKIP)
            sec->g_cipher_method |= ACFG_WLAN_PROFILE_CIPHER_METH_TKIP;
        if (s->wpav1_ciphers & CONF_CIPHER_AES_CCMP)
            sec->g_cipher_method |= ACFG_WLAN_PROFILE_CIPHER_METH_AES_CCM;
    }
    if (s->framework & CONF_FRAMEWORK_RSN) {
        static const struct {
            uint8_t conf;
            uint8_t acfg;
        } ciphers[] = {
            { CONF_CIPHER_TKIP, ACFG_WLAN_PROFILE_CIPHER_METH_TKIP },
            { CONF_CIPHER_AES_CCMP, ACFG_WLAN_PROFILE_CIPHER_METH_AES_CCM },
            { CONF_CIPHER_AES_CCMP_256, ACFG_WLAN_PROFILE_CIPHER_METH_AES_CCM_256 },
            { CONF_CIPHER_AES_GCMP_128, ACFG_WLAN_PROFILE_CIPHER_METH_AES_GCM },
            { CONF_CIPHER_AES_GCMP_256, ACFG_WLAN_PROFILE_CIPHER_METH_AES_GCM_256 },
        };
        if (!s->ciphers)
            return fail_out("Configuration node 'type access-point security pairwise-ciphers' is missing");
        // GCMP-256 has to be among the ciphers for CNSA, but others may be set beside it.
        if ((akm & CONF_AKM_CNSA) && !(s->ciphers & CONF_CIPHER_AES_GCMP_256))
            return fail_out("Configuration node 'type access-point security pairwise-ciphers aes-gcmp-256' is missing");
        // The configuration bits and the library bits are separate numberings, so each cipher is
        // translated through the table and several can be combined.
        for (const auto &c : ciphers)
            if (s->ciphers & c.conf)
                sec->cipher_method |= c.acfg;
    }

    // For CNSA and SAE either level of management frame protection is enough, optional or
    // required.
    if ((akm & CONF_AKM_CNSA) && !s->pmf)
        return fail_out("Configuration node 'type access-point security akm cnsa' requires "
                        "'type access-point security pmf'");
    if ((akm & CONF_AKM_SAE) && !s->pmf)
        return fail_out("Configuration node 'type access-point security akm sae' requires "
                        "'type access-point security pmf'");
    // Required protection shuts out clients that know only plain PSK, so the SHA-256 variant must
    // be offered too. PSK with PSK-256 passes, PSK alone fails. The next check holds the same rule
    // for 802.1X.
    if ((s->pmf & CONF_PMF_REQUIRED) && (akm & CONF_AKM_PSK) && !(akm & CONF_AKM_PSK_256))
        return fail_out("Configuration node 'type access-point security pmf required' requires "
                        "'type access-point security akm psk-256'");
    if ((s->pmf & CONF_PMF_REQUIRED) && (akm & CONF_AKM_DOT1X) && !(akm & CONF_AKM_DOT1X_256))
        return fail_out("Configuration node 'type access-point security pmf required' requires "
                        "'type access-point security akm dot1x-256'");
    // Optional and required exclude each other, so the value below is 2 for required, 1 for
    // optional and 0 when protection is off.
    if ((s->pmf & CONF_PMF_OPTIONAL) && (s->pmf & CONF_PMF_REQUIRED))
        return fail_out("Invalid 'type access-point security pmf' configuration");
    sec->ieee80211w = s->pmf & CONF_PMF_REQUIRED ? 2 : s->pmf & CONF_PMF_OPTIONAL ? 1 : 0;

    // One group management cipher is chosen although several pairwise ciphers may be set; the
    // first match in this order wins. CCMP together with GCMP-256 gives AES-128-CMAC. With TKIP
    // alone the field keeps its initial value.
    if (s->ciphers & CONF_CIPHER_AES_CCMP)
        sec->group_mgmt_cipher = ACFG_WLAN_PROFILE_GRP_MGMT_CIPHER_AES_128_CMAC;
    else if (s->ciphers & CONF_CIPHER_AES_CCMP_256)
        sec->group_mgmt_cipher = ACFG_WLAN_PROFILE_GRP_MGMT_CIPHER_BIP_CMAC_256;
    else if (s->ciphers & CONF_CIPHER_AES_GCMP_128)
        sec->group_mgmt_cipher = ACFG_WLAN_PROFILE_GRP_MGMT_CIPHER_BIP_GMAC_128;
    else if (s->ciphers & CONF_CIPHER_AES_GCMP_256)
        sec->group_mgmt_cipher = ACFG_WLAN_PROFILE_GRP_MGMT_CIPHER_BIP_GMAC_256;

    // Each row has one of the two masks set and the other 0, and a zero mask never matches, so the
    // ordinary and the fast-transition methods share one loop. PSK and SAE with FT-PSK yield the
    // WPA_PSK, SAE and FT_PSK methods together.
    static const struct {
        uint8_t akm;
        uint8_t ft;
        uint16_t method;
    } methods[] = {
        { CONF_AKM_PSK, 0, ACFG_WLAN_PROFILE_SEC_METH_WPA_PSK },
        { CONF_AKM_PSK_256, 0, ACFG_WLAN_PROFILE_SEC_METH_WPA_PSK_SHA256 },
        { CONF_AKM_DOT1X, 0, ACFG_WLAN_PROFILE_SEC_METH_WPA_EAP },
        { CONF_AKM_DOT1X_256, 0, ACFG_WLAN_PROFILE_SEC_METH_WPA_EAP_SHA256 },
        { CONF_AKM_SAE, 0, ACFG_WLAN_PROFILE_SEC_METH_SAE },
        { CONF_AKM_CNSA, 0, ACFG_WLAN_PROFILE_SEC_METH_WPA_EAP_SUITE_B_192 },
        { CONF_AKM_OWE, 0, ACFG_WLAN_PROFILE_SEC_METH_OWE },
        { 0, CONF_FT_AKM_PSK, ACFG_WLAN_PROFILE_SEC_METH_FT_PSK },
        { 0, CONF_FT_AKM_SAE, ACFG_WLAN_PROFILE_SEC_METH_FT_SAE },
        { 0, CONF_FT_AKM_DOT1X, ACFG_WLAN_PROFILE_SEC_METH_FT_EAP },
    };
    for (const auto &m : methods)
        if ((akm & m.akm) || (ft & m.ft))
            sec->sec_method |= m.method;

    if ((akm & (CONF_AKM_PSK | CONF_AKM_PSK_256 | CONF_AKM_SAE)) || (ft & (CONF_FT_AKM_PSK | CONF_FT_AKM_SAE))) {
        const int has_key = s->psk_key[0] != '\0', has_phrase = s->passphrase[0] != '\0';
        // Equal flags mean that neither or both are set. Exactly one of key and passphrase is
        // accepted, because both would go to the same psk field.
        if (has_key == has_phrase)
            return fail_out("Configuration node 'type access-point security psk-key/psk-passphrase' is missing");
        if (has_key ? !copy_text(sec->psk, ACFG_PROFILE_PSK_LEN, s->psk_key, sizeof(s->psk_key), 1)
                    : !copy_text(sec->psk, ACFG_PROFILE_PSK_LEN, s->passphrase, sizeof(s->passphrase), 1))
            return 0;
        // A ready-made key is enough for plain PSK and the PSK and SAE fast-transition methods,
        // but PSK-256 and SAE need the passphrase itself.
        if ((akm & (CONF_AKM_PSK_256 | CONF_AKM_SAE)) && !has_phrase)
            return fail_out("Configuration node 'type access-point security passphrase' is missing");
    }

    if ((akm & (CONF_AKM_DOT1X | CONF_AKM_DOT1X_256 | CONF_AKM_CNSA)) || (ft & CONF_FT_AKM_DOT1X)) {
        if (!s->auth_server[0] && !s->acct_server[0])
            return fail_out("No 'auth/acct' serverip found");
        // The SSID stands in for a missing NAS identifier. The size is chosen along with the
        // pointer because the two source arrays may differ in length and need not be terminated.
        const char *nas = s->nas_identifier[0] ? s->nas_identifier : iface->ssid;
        const size_t nas_size = s->nas_identifier[0] ? sizeof(s->nas_identifier) : sizeof(iface->ssid);
        if (!copy_text(sec->radius_nas_identifier, sizeof(sec->radius_nas_identifier), nas, nas_size, 0))
            return 0;
        // Authentication and accounting servers are filled in independently; one that is not
        // configured keeps its initial values.
        if (s->auth_server[0]) {
            acfg_wlan_profile_radius_param_t *r = &sec->pri_radius_param;
            if (!copy_text(r->radius_ip, sizeof(r->radius_ip), s->auth_server, sizeof(s->auth_server), 0) ||
                !copy_text(r->shared_secret, sizeof(r->shared_secret), s->auth_secret, sizeof(s->auth_secret), 1))
                return 0;
            r->radius_port = s->auth_port;
        }
        if (s->acct_server[0]) {
            acfg_wlan_profile_acct_server_param_t *a = &sec->pri_acct_server_param;
            if (!copy_text(a->acct_ip, sizeof(a->acct_ip), s->acct_server, sizeof(s->acct_server), 0) ||
                !copy_text(a->shared_secret, sizeof(a->shared_secret), s->acct_secret, sizeof(s->acct_secret), 1))
                return 0;
            a->acct_port = s->acct_port;
            a->acct_interim_interval = s->acct_interval;
        }
    }

    if (iface->fast_transition != CONF_FT_DISABLED) {
        if (!ft)
            return fail_out("Configuration node 'type access-point security dot11r fast-transition' requires FT akm");
        // Fast transition replaces the identifier that the RADIUS step may have written. The field
        // is cleared first, then filled from the configured identifier alone, with no more than 17
        // characters.
        memset(sec->radius_nas_identifier, 0, sizeof(sec->radius_nas_identifier));
        if (!copy_text(sec->radius_nas_identifier, 18, s->nas_identifier, sizeof(s->nas_identifier), 0))
            return 0;
        sec->ft_over_ds = iface->fast_transition == CONF_FT_OVER_THE_DS ? 1 : 0;
        sec->mobility_domain = interface_mobility_domain(iface->ssid, sizeof(iface->ssid));
    } else if (ft) {
        return fail_out("Configuration nodes 'type access-point security akm {ft-psk}|{ft-sae}|{ft-dot1x}' "
                        "require dot11r");
    }
    return 1;
}

int interface_set_transition_ifc(acfg_wlan_profile_vap_params_t *vap, const conf_interface_t *iface)
{
    // Ties an open network to its OWE counterpart by interface name. Nothing is done when no
    // partner is named.
    const conf_security_t *s = &iface->security;
    const conf_interface_t *partner = NULL, *other;

    if (!s->transition_ifname[0])
        return 1;
    // The partner is sought on the same radio, and an interface naming itself finds none.
    dl_list_for_each(other, &iface->controller->interfaces, conf_interface_t, list)
        if (other != iface && strncmp(other->name, s->transition_ifname, CONF_NAME_LEN) == 0)
            partner = other;
    if (!partner)
        return fail_out("The defined 'transtion wlan-ifc' doesn't exist");
    // Both tests compare the whole method set, so an interface that offers anything else beside
    // OWE or open does not qualify. The partner must also be an access point.
    const int is_owe = s->akm == CONF_AKM_OWE, is_open = s->akm == CONF_AKM_NONE;
    const int partner_ap = partner->type == CONF_IF_ACCESS_POINT;
    const int partner_owe = partner_ap && partner->security.akm == CONF_AKM_OWE;
    const int partner_open = partner_ap && partner->security.akm == CONF_AKM_NONE;
    // The pair must be one OWE and one open network, in either role. The OWE side has to hide its
    // SSID; that is checked while the OWE interface is processed, not from the open side.
    if (is_owe && partner_open) {
        if (!iface->hidden_ssid)
            return fail_out("Configuration node 'type access-point disable-broadcast-ssid' is missing");
    } else if (!(is_open && partner_owe)) {
        return fail_out("Configuration node 'type access-point security akm' is invalid for the selected "
                        "'transition wlan-ifc'");
    }
    return COPY_NAME(vap->security_params.owe_transition_ifc, s->transition_ifname);
}

int interface_set_acl(acfg_wlan_profile_vap_params_t *vap, const conf_interface_t *iface)
{
    // An empty address list admits every station; one or more addresses turn the list into an
    // allow list.
    acfg_wlan_profile_node_params_t *np = &vap->node_params;
    const conf_mac_t *mac;

    if (dl_list_empty(&iface->macs)) {
        np->node_acl = ACFG_WLAN_PROFILE_NODE_ACL_OPEN;
        return 1;
    }
    np->node_acl = ACFG_WLAN_PROFILE_NODE_ACL_ALLOW;
    np->num_node = 0;
    dl_list_for_each(mac, &iface->macs, conf_mac_t, list) {
        // Addresses beyond the capacity are left out with a log message, and the interface is
        // still configured with those that fit.
        if (np->num_node == ACFG_PROFILE_ACL_MAX) {
            syslog(LOG_ERR, "The mac-filter list of interface '%.15s' is full", iface->name);
            break;
        }
        memcpy(np->acfg_acl_node_list[np->num_node++], mac->mac, 6);
    }
    return 1;
}

static int common_vap_names(acfg_wlan_profile_vap_params_t *vap, const conf_interface_t *iface)
{
    // The chain stops at the first name that does not fit and returns 0.
    return COPY_NAME(vap->vap_name, iface->name) && COPY_NAME(vap->radio_name, iface->controller->name) &&
           COPY_NAME(vap->bridge, iface->bridge);
}

int access_point_set_params(acfg_wlan_profile_vap_params_t *vap, const conf_interface_t *iface, int index)
{
    // index is the position among all interfaces of the radio, stations counted too. Settings from
    // the interface and from its radio are merged here into one VAP entry.
    const conf_controller_t *c = iface->controller;

    vap->opmode = IEEE80211_M_HOSTAP;
    if (!common_vap_names(vap, iface) || !copy_text(vap->ssid, 32, iface->ssid, sizeof(iface->ssid), 0))
        return 0;
    // A disabled radio disables each of its access points, whatever the interface itself says.
    vap->disabled = (uint8_t)(iface->disable || c->disable ? 1 : 0);
    // The first interface of the radio is the primary one, so the order in the model matters.
    vap->primary_vap = index == 0 ? 1 : 0;
    vap->hide_ssid = iface->hidden_ssid ? 1 : 0;
    vap->client_isolation = iface->client_isolation ? 1 : 0;
    vap->dtim_period = iface->dtim;
    vap->max_clients = iface->hard_limit;
    vap->soft_limit = iface->soft_limit;
    vap->dis_legacy = iface->disabled_rates;
    vap->wmm = (uint8_t)(iface->wmm ? 1 : 0);
    // The model stores this switch negated, so a set no_uapsd becomes 0.
    vap->uapsd = iface->no_uapsd ? 0 : 1;
    vap->rrm = (uint8_t)(iface->dot11k ? 1 : 0);
    vap->wnm = (uint8_t)(iface->dot11v ? 1 : 0);
    vap->wds_params.enabled = (uint8_t)(iface->wds ? 1 : 0);
    vap->snr_threshold_val = iface->snr_threshold;
    vap->snr_threshold_grace_time = iface->snr_grace_time;
    vap->beacon_interval = c->beacon_interval;
    vap->shortgi = (uint8_t)(c->short_gi ? 1 : 0);
    vap->commit_atf = (uint8_t)(c->airtime_fairness ? 1 : 0);
    vap->txpow = c->tx_power;
    vap->nss = c->spatial_streams;
    vap->blocked_chans.count = c->blocked_count;
    memcpy(vap->blocked_chans.chans, c->blocked, c->blocked_count);
    vap->mcast_enhance = 2;
    vap->qss_load = 1;
    // The simple fields are filled first and the checks that can refuse a configuration come last;
    // the first one to fail skips the rest.
    return interface_set_phymode(vap, iface) && interface_set_security(vap, iface) &&
           interface_set_transition_ifc(vap, iface) && interface_set_acl(vap, iface);
}

int station_set_params(acfg_wlan_profile_vap_params_t *vap, const conf_interface_t *iface, int index)
{
    // A station takes its network from the sta_ fields and does not go through
    // interface_set_security. Method and ciphers are fixed here: WPA-PSK with both TKIP and CCMP,
    // for pairwise and group use alike.
    acfg_wlan_profile_security_params_t *sec = &vap->security_params;

    (void)index;
    vap->opmode = IEEE80211_M_STA;
    if (!common_vap_names(vap, iface) || !copy_text(vap->ssid, 32, iface->sta_ssid, sizeof(iface->sta_ssid), 0))
        return 0;
    sec->sec_method = ACFG_WLAN_PROFILE_SEC_METH_WPA_PSK;
    if (!copy_text(sec->psk, 32, iface->sta_passphrase, sizeof(iface->sta_passphrase), 1))
        return 0;
    sec->cipher_method = ACFG_WLAN_PROFILE_CIPHER_METH_TKIP | ACFG_WLAN_PROFILE_CIPHER_METH_AES_CCM;
    sec->g_cipher_method = sec->cipher_method;
    if (!interface_set_phymode(vap, iface))
        return 0;
    vap->wds_params.enabled = (uint8_t)(iface->sta_wds ? 1 : 0);
    return 1;
}

/* ---- the profile file ---------------------------------------------------------- */

static void profile_name(char *name, size_t size, const char *radio)
{
    // For wifi0 this gives acfg_profile_wifi0.bin. The radio name is limited to 15 characters, so
    // the result has at most 32 and fits PROFILE_PATH_LEN.
    snprintf(name, size, "acfg_profile_%.15s.bin", radio);
}

static void profile_path(char *path, size_t size, const char *radio)
{
    // The full path is the readable form used in log messages; opening goes through the directory
    // descriptor and the bare name.
    char name[PROFILE_PATH_LEN];

    profile_name(name, sizeof(name), radio);
    snprintf(path, size, "%s/%s", ACFG_STATE_DIR, name);
}

/* The profile applied last to the radio, or a fresh one.  Anything at the
 * name but a regular file of this program is not read, nor is an image that
 * does not hold together. */
static void profile_load(int dir, const char *radio, acfg_wlan_profile_t *cur)
{
    // Leaves a usable profile in cur in every case. The return value is missing on purpose of the
    // flow: an absent or damaged file means comparing against an empty profile.
    char name[PROFILE_PATH_LEN], path[PROFILE_PATH_LEN * 2], why[96];
    struct stat st;
    size_t got = 0;

    profile_name(name, sizeof(name), radio);
    profile_path(path, sizeof(path), radio);
    int fd = arix_state_file_open(dir, name, &st);
    if (fd >= 0) {
        got = arix_state_read_all(fd, cur, sizeof(*cur));
        // The result of the open is judged by errno in the other branch; a file that does not
        // exist is the normal first run and is not reported there.
        close(fd);
    } else if (errno != ENOENT) {
        syslog(LOG_INFO, "Profile '%s' is not a file of this program. Using empty profile", path);
    }
    // A read of exactly the structure size is required, so an image of another size is rejected
    // before its fields are looked at.
    if (got == sizeof(*cur)) {
        if (acfg_profile_valid(cur, why, sizeof(why))) {
            syslog(LOG_DEBUG, "Recovered '%d' bytes from profile '%s'", (int)got, path);
            // priv is not carried over from a file; set_profile also zeroes it before storing.
            cur->priv = 0;
            return;
        }
        syslog(LOG_INFO, "Profile '%s' is inconsistent (%s). Using empty profile", path, why);
    } else if (got == 0) {
        syslog(LOG_DEBUG, "No previous profile found for '%s'", radio);
    } else {
        syslog(LOG_INFO, "Profile '%s' has an unexpected lenght. Using empty profile", path);
    }
    // A short or rejected read may have left bytes in cur, so it is cleared before the defaults
    // are set.
    memset(cur, 0, sizeof(*cur));
    acfg_init_profile(cur);
}

static int profile_store(int dir, const char *radio, const acfg_wlan_profile_t *profile)
{
    char name[PROFILE_PATH_LEN], path[PROFILE_PATH_LEN * 2];

    profile_name(name, sizeof(name), radio);
    profile_path(path, sizeof(path), radio);
    if (!arix_state_file_replace(dir, name, profile, sizeof(*profile), path)) {
        syslog(LOG_ERR, "Cannot write profile '%s'", path);
        return 0;
    }
    return 1;
}

/* The library keeps the causes of a failure in its error buffer: they go to
 * the log once, a line each (their secrets are already hidden; control
 * bytes are shown as '?'), and the buffer is emptied for the next radio. */
static void log_library_causes(const char *radio)
{
    char text[1100];
    char *save = NULL;

    // The text is copied before the reset, which empties the buffer it comes from. Anything beyond
    // 1099 characters is cut.
    snprintf(text, sizeof(text), "%s", acfg_get_errstr());
    acfg_reset_errstr();
    for (char *p = text; *p; p++)
        if (*p != '\n' && *p != '\r' && ((unsigned char)*p < 0x20 || *p == 0x7f))
            *p = '?';
    // strtok_r skips runs of line ends, so empty lines do not appear; lines of spaces shrink to
    // nothing in the loop below and are dropped as well.
    for (char *line = strtok_r(text, "\r\n", &save); line; line = strtok_r(NULL, "\r\n", &save)) {
        size_t len = strlen(line);
        while (len > 0 && line[len - 1] == ' ')
            line[--len] = '\0';
        if (len > 0)
            syslog(LOG_ERR, "Radio '%s': %s", radio, line);
    }
}

/* A VAP whose values the library refuses is stored as it was applied
 * before (found by name in before), or with nothing applied when it is new:
 * otherwise every later run would count the refused values as applied, or
 * take the stored image for a damaged one and apply everything again. */
static void keep_applied_for_refused(acfg_wlan_profile_t *profile, const uint8_t *refused,
                                     const acfg_wlan_profile_t *before)
{
    for (int i = 0; i < profile->num_vaps && i < ACFG_MAX_VAPS_PER_RADIO; i++) {
        acfg_wlan_profile_vap_params_t *vap = &profile->vap_params[i];
        int j = 0;
        if (!refused[i])
            continue;
        // The search goes by name and not by index, since interfaces may have been added, removed
        // or reordered since the last run.
        while (j < before->num_vaps &&
               strncmp(before->vap_params[j].vap_name, vap->vap_name, ACFG_PROFILE_IFNAME_LEN) != 0)
            j++;
        if (j < before->num_vaps) {
            *vap = before->vap_params[j];
        } else {
            // Resetting the VAP would lose its identity, so name, radio and operating mode are
            // saved and put back; everything else returns to the defaults.
            char name[ACFG_PROFILE_IFNAME_LEN], radio[ACFG_PROFILE_IFNAME_LEN];
            const uint32_t opmode = vap->opmode;
            memcpy(name, vap->vap_name, sizeof(name));
            memcpy(radio, vap->radio_name, sizeof(radio));
            acfg_init_vap_params(vap);
            memcpy(vap->vap_name, name, sizeof(name));
            memcpy(vap->radio_name, radio, sizeof(radio));
            vap->opmode = opmode;
        }
        syslog(LOG_INFO, "Refused values of interface '%.15s' not stored", vap->vap_name);
    }
}

int set_profile(acfg_wlan_profile_t *profile)
{
    // Runs one radio through load, apply and store. The profile passed in is modified: priv is
    // zeroed and refused VAPs are replaced by what is to be stored.
    char radio[ACFG_PROFILE_IFNAME_LEN], path[PROFILE_PATH_LEN * 2];
    const int dir = arix_state_dir_open();
    if (dir < 0)
        return 0;
    acfg_wlan_profile_t *cur = (acfg_wlan_profile_t *)calloc(1, sizeof(*cur));

    if (!cur) {
        syslog(LOG_ERR, "Cannot allocate 'profile'");
        close(dir);
        return 0;
    }
    memcpy(radio, profile->radio_params.radio_name, sizeof(radio));
    radio[sizeof(radio) - 1] = '\0';
    profile_path(path, sizeof(path), radio);
    profile_load(dir, radio, cur);
    uint8_t refused[ACFG_MAX_VAPS_PER_RADIO] = { 0 };
    acfg_wlan_profile_t *before = NULL;
    // Refusals are determined before the apply, while the profile still holds the configured
    // values. Entries without a name are not asked about.
    for (int i = 0; i < profile->num_vaps && i < ACFG_MAX_VAPS_PER_RADIO; i++)
        refused[i] = (uint8_t)(profile->vap_params[i].vap_name[0] && acfg_vap_refused(&profile->vap_params[i]));
    // The && above yields 0 or 1, so searching for a byte of value 1 finds any refusal. The copy
    // is made only in that case.
    if (memchr(refused, 1, sizeof(refused))) {
        /* The apply changes the loaded profile; what it was is needed. */
        before = (acfg_wlan_profile_t *)malloc(sizeof(*before));
        // Giving up here is still early enough that nothing of this radio has been applied or
        // stored.
        if (!before) {
            syslog(LOG_ERR, "Cannot allocate 'profile'");
            free(cur);
            close(dir);
            return 0;
        }
        memcpy(before, cur, sizeof(*before));
    }
    // Emptied first so that the causes logged after a failure belong to this radio's apply.
    acfg_reset_errstr();
    uint32_t status = acfg_set_profile(profile, cur);
    free(cur);
    if (status != QDF_STATUS_SUCCESS) {
        syslog(LOG_ERR, "Cannot set profile '%s' because error '%d'", path, (int)status);
        log_library_causes(radio);
    }
    /* Stored whatever the apply did: the next run diffs against what this
     * one attempted, so a failed step is not repeated by an unchanged
     * configuration.  Refused values were never attempted. */
    if (before) {
        keep_applied_for_refused(profile, refused, before);
        // log_library_causes empties the buffer only after a failed apply, so it is emptied here
        // as well when values were refused.
        acfg_reset_errstr();
        free(before);
    }
    profile->priv = 0;
    int stored = profile_store(dir, radio, profile);
    close(dir);
    // A failed apply is reported to the caller even though the profile has been stored, and a
    // failed store counts as failure even after a good apply.
    if (status != QDF_STATUS_SUCCESS)
        return 0;
    if (!stored)
        return 0;
    syslog(LOG_DEBUG, "Configuration for controller '%s' successfully applied", radio);
    return 1;
}

/* ---- the key-holder key last sent ------------------------------------------------ */

#define R0KH_DIGEST_FILE "r0kh_key.digest"
// The length of a SHA-256 digest in bytes.
#define R0KH_DIGEST_LEN 32

/* The digest of the installed key-holder key; 0 when there is no valid key
 * (nothing then can carry it). */
static int r0kh_key_digest(unsigned char digest[R0KH_DIGEST_LEN])
{
    // Only a digest of the key goes to the state directory, which is enough to notice a change.
    // The length is checked because the comparison reads exactly R0KH_DIGEST_LEN bytes.
    char key[ACFG_R0KH_KEY_LEN + 1];
    unsigned int len = 0;

    if (acfg_read_r0kh_key(ACFG_R0KH_KEY_FILE, key) != 0)
        return 0;
    int ok = EVP_Digest(key, ACFG_R0KH_KEY_LEN, digest, &len, EVP_sha256(), NULL) == 1 && len == R0KH_DIGEST_LEN;
    // explicit_bzero is used because the compiler may not remove it, although the buffer is not
    // read again.
    explicit_bzero(key, sizeof(key));
    return ok;
}

/* Whether the digest differs from the one stored after the last run that
 * applied every radio (none stored counts as different). */
static int r0kh_key_changed(int dir, const unsigned char digest[R0KH_DIGEST_LEN])
{
    // One byte longer than a digest, so a file that is too long reads as 33 bytes and counts as
    // changed instead of matching on its first 32.
    unsigned char stored[R0KH_DIGEST_LEN + 1];
    struct stat st;
    int fd = arix_state_file_open(dir, R0KH_DIGEST_FILE, &st);

    if (fd < 0)
        return 1;
    size_t got = arix_state_read_all(fd, stored, sizeof(stored));
    close(fd);
    return got != R0KH_DIGEST_LEN || memcmp(stored, digest, R0KH_DIGEST_LEN) != 0;
}

/* ---- the run -------------------------------------------------------------------- */

int controller_to_acfg_apply(conf_controller_t *radio, acfg_wlan_profile_t *profile)
{
    // Fills the profile completely before set_profile is called, so a failure in any interface
    // leaves the radio and its stored profile as they were.
    conf_interface_t *iface;
    int index = 0;

    if (!controller_set_params(profile, radio)) {
        syslog(LOG_ERR, "Cannot write controller '%.15s' params", radio->name);
        return 0;
    }
    dl_list_for_each(iface, &radio->interfaces, conf_interface_t, list) {
        acfg_wlan_profile_vap_params_t *vap = &profile->vap_params[index];
        // Any type other than a station is handled as an access point.
        int ok = iface->type == CONF_IF_STATION ? station_set_params(vap, iface, index)
                                                : access_point_set_params(vap, iface, index);
        if (!ok) {
            syslog(LOG_ERR, "Cannot write interface '%.15s' params", iface->name);
            return 0;
        }
        index++;
    }
    // Set after the loop, so it counts the filled entries; a radio without interfaces is applied
    // with 0.
    profile->num_vaps = (uint8_t)index;
    return set_profile(profile);
}

int arix_to_acfg(conf_device_t *device)
{
    conf_interface_t *list[ACFG_MAX_VAPS_PER_RADIO];
    conf_controller_t *radio;
    int count = 0;

    if (!acfg_init_global_vaps(device, list, &count))
        return 0;
    // One profile on the heap serves all radios in turn.
    acfg_wlan_profile_t *profile = (acfg_wlan_profile_t *)malloc(sizeof(*profile));
    if (!profile) {
        syslog(LOG_ERR, "Cannot allocate 'profile'");
        return 0;
    }
    /* A key replaced since the last complete run is sent again to the
     * access points that carry it. */
    unsigned char digest[R0KH_DIGEST_LEN];
    const int have_key = r0kh_key_digest(digest);
    int dir = arix_state_dir_open();
    // Without a valid key or a state directory there is nothing to compare, so the key counts as
    // unchanged.
    const int key_changed = have_key && dir >= 0 && r0kh_key_changed(dir, digest);
    acfg_set_r0kh_key_changed(key_changed);
    dl_list_for_each(radio, &device->controllers, conf_controller_t, list) {
        // Cleared for every radio, since the security code adds bits to existing fields and would
        // otherwise mix in those of the radio before.
        memset(profile, 0, sizeof(*profile));
        acfg_init_profile(profile);
        acfg_set_global_vaps(profile, list, count);
        if (!controller_to_acfg_apply(radio, profile)) {
            syslog(LOG_ERR, "Cannot configure radio module '%.15s'", radio->name);
            // The flag is global to the library, so it is taken back on this way out too. The
            // digest stays unwritten, so the next run sees the key as changed again.
            acfg_set_r0kh_key_changed(0);
            if (dir >= 0)
                close(dir);
            free(profile);
            return 0;
        }
        // Must follow the apply and precede the next radio, whose VAP list is built from these
        // marks.
        acfg_set_vaps_already_created(radio, list, count);
    }
    acfg_set_r0kh_key_changed(0);
    // Written after the last radio succeeded; an earlier write would make a run that stops halfway
    // look complete, and the remaining access points would miss the new key.
    if (key_changed)
        arix_state_file_replace(dir, R0KH_DIGEST_FILE, digest, sizeof(digest), ACFG_STATE_DIR "/" R0KH_DIGEST_FILE);
    if (dir >= 0)
        close(dir);
    free(profile);
    acfg_configure_lbd_service(device);
    syslog(LOG_DEBUG, "Configuration successfully applied");
    return 1;
}
