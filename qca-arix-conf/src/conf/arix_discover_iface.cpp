/* Discovery of the WLAN interfaces: access points with their security,
 * MAC filter and roaming settings, and stations. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <syslog.h>

#include "acfg_ctrl.h"
#include "acfg_security.h"
#include "arix_discover.h"

// Turns the "interfaces wlan" part of the working tree into interface records, each hung on the
// radio that its phy leaf names, so the radios have to be in the device's list before this runs.
// For each child a zeroed record is made, the common leaves are read, and then either the access
// point or the station branch fills in the rest. Absent optional leaves keep the zero from
// allocation, while a missing mandatory node or an unreadable value fails the interface and ends
// the walk. A record joins its radio's list only once it is complete; until then a failure wipes
// and frees it here.
static const char *const rates[] = { "1", "2", "5.5", "11", "6", "9", "12", "18", "24", "36", "48", "54" };

// Expects an entry already taken off its list, since freeing a linked one would leave its
// neighbours pointing at freed memory.
static void mac_deinit(conf_mac_t *mac)
{
    free(mac);
}

// Accepts NULL. It empties the MAC list but does not unlink the interface itself, so a caller
// holding a listed one removes it first, as controller_deinit() does.
void interface_deinit(conf_interface_t *iface)
{
    if (!iface)
        return;
    while (!dl_list_empty(&iface->macs)) {
        conf_mac_t *mac = dl_list_entry(iface->macs.next, conf_mac_t, list);
        dl_list_del(&mac->list);
        mac_deinit(mac);
    }
    /* Secrets do not outlive the run in freed memory. */
    explicit_bzero(&iface->security, sizeof(iface->security));
    explicit_bzero(iface->sta_passphrase, sizeof(iface->sta_passphrase));
    free(iface);
}

// Answers NULL for a missing, overlong or invalid name. The length is checked first, so the later
// memcpy with its terminator fits the field. calloc gives every setting its absent value, but the
// two list heads need their own initialisation before anything walks or links them.
static conf_interface_t *interface_init(const char *name)
{
    conf_interface_t *iface;

    if (!name || strlen(name) >= CONF_NAME_LEN) {
        conf_log(LOG_ERR, "The field '%s' is greater '%u' than permitted '%u'", name ? name : "",
                 (unsigned)(name ? strlen(name) : 0), (unsigned)CONF_NAME_LEN);
        return NULL;
    }
    if (!acfg_valid_ifname(name, CONF_NAME_LEN)) {
        conf_log(LOG_ERR, "Invalid interface name '%s'", name);
        return NULL;
    }
    iface = (conf_interface_t *)calloc(1, sizeof(*iface));
    if (!iface) {
        conf_log(LOG_ERR, "Cannot allocate 'interface'");
        return NULL;
    }
    dl_list_init(&iface->list);
    dl_list_init(&iface->macs);
    memcpy(iface->name, name, strlen(name) + 1);
    return iface;
}

// Answers NULL for text that is not six hexadecimal groups parted by colons, or when memory runs
// out. The address is stored as bytes, so the text need not outlive the call.
static conf_mac_t *mac_init(const char *text, conf_interface_t *iface)
{
    conf_mac_t *mac;
    uint8_t bytes[6];
    int end = 0;

    // %n stores how many characters were used, which catches trailing text: "00:11:22:33:44:55"
    // gives end 17, where the terminator stands, while a seventh group would leave a ':' there and
    // be refused.
    if (sscanf(text, "%hhx:%hhx:%hhx:%hhx:%hhx:%hhx%n", &bytes[0], &bytes[1], &bytes[2], &bytes[3], &bytes[4],
               &bytes[5], &end) != 6 ||
        text[end] != '\0')
        return NULL;
    mac = (conf_mac_t *)calloc(1, sizeof(*mac));
    if (!mac) {
        conf_log(LOG_ERR, "Cannot allocate 'mac'");
        return NULL;
    }
    dl_list_init(&mac->list);
    memcpy(mac->mac, bytes, 6);
    mac->iface = iface;
    return mac;
}

// Tells whether text is 1 to size - 1 characters of letters, digits, '_', '-' or '.'. Tree paths
// are split by spaces, so a space in a name would add path elements and select another node.
static int plain_word(const char *text, size_t size)
{
    size_t len = strlen(text);
    if (len == 0 || len >= size)
        return 0;
    for (size_t i = 0; i < len; i++) {
        char c = text[i];
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-' ||
              c == '.'))
            return 0;
    }
    return 1;
}

// Fills iface->security from the security node, which the caller keeps and frees; that is why the
// GET macros may return from the middle. A failure can leave the record partly filled, so the
// caller must drop the interface.
static int set_security(ostrel_t *session, conf_interface_t *iface, cnode *sec)
{
    conf_security_t *s = &iface->security;
    static const struct bit_name akms[] = { { "none", CONF_AKM_NONE },   { "sae", CONF_AKM_SAE },
                                            { "cnsa", CONF_AKM_CNSA },   { "psk", CONF_AKM_PSK },
                                            { "psk-256", CONF_AKM_PSK_256 }, { "dot1x", CONF_AKM_DOT1X },
                                            { "dot1x-256", CONF_AKM_DOT1X_256 }, { "owe", CONF_AKM_OWE } };
    static const struct bit_name ft_akms[] = { { "ft-psk", CONF_FT_AKM_PSK },
                                               { "ft-sae", CONF_FT_AKM_SAE },
                                               { "ft-dot1x", CONF_FT_AKM_DOT1X } };
    static const struct bit_name frameworks[] = { { "rsn", CONF_FRAMEWORK_RSN }, { "wpav1", CONF_FRAMEWORK_WPAV1 } };
    static const struct bit_name ciphers[] = { { "tkip", CONF_CIPHER_TKIP },
                                               { "aes-ccmp", CONF_CIPHER_AES_CCMP },
                                               { "aes-ccmp-256", CONF_CIPHER_AES_CCMP_256 },
                                               { "aes-gcmp-128", CONF_CIPHER_AES_GCMP_128 },
                                               { "aes-gcmp-256", CONF_CIPHER_AES_GCMP_256 } };
    static const struct bit_name pmfs[] = { { "optional", CONF_PMF_OPTIONAL }, { "required", CONF_PMF_REQUIRED } };

    if (!exists(sec, "akm")) {
        conf_error_out("Configuration node 'type access-point security akm' is missing");
        return 0;
    }
    s->akm = (uint8_t)child_bits(sec, "akm", akms, COUNT(akms));
    // The same akm node is read against two tables: with "psk" and "ft-psk" both present, one bit
    // is set in akm and one in ft_akm.
    s->ft_akm = (uint8_t)child_bits(sec, "akm", ft_akms, COUNT(ft_akms));
    // The transition partner can stand under "none" or "owe", and both go into one field. An
    // absent leaf leaves it alone, so the second read does not erase what the first one found.
    if ((s->akm & CONF_AKM_NONE) &&
        !get_text(sec, "akm none transition wlan-ifc", s->transition_ifname, sizeof(s->transition_ifname), 0))
        return 0;
    if ((s->akm & CONF_AKM_OWE) &&
        !get_text(sec, "akm owe transition wlan-ifc", s->transition_ifname, sizeof(s->transition_ifname), 0))
        return 0;
    // An empty field means no transition partner and skips the check; the record was zeroed at
    // allocation.
    if (s->transition_ifname[0] && !acfg_valid_ifname(s->transition_ifname, sizeof(s->transition_ifname))) {
        conf_log(LOG_ERR, "Invalid interface name '%s'", s->transition_ifname);
        return 0;
    }
    s->framework = (uint8_t)child_bits(sec, "framework", frameworks, COUNT(frameworks));
    if (!exists(sec, "group-rekeying")) {
        /* Neither configuration writer always writes it: rekeying off. */
        conf_log(LOG_INFO, "Configuration path 'interfaces wlan %s type access-point security group-rekeying' "
                           "is missing, rekeying disabled", iface->name);
    } else {
        // A node without an interval leaves group_rekey at 0.
        GET_U32(sec, "group-rekeying interval", s->group_rekey, 0x7fffffffL);
        if (exists(sec, "group-rekeying strict true"))
            s->strict_rekey = 1;
    }
    s->ciphers = (uint8_t)child_bits(sec, "pairwise-ciphers", ciphers, COUNT(ciphers));
    s->pmf = (uint8_t)child_bits(sec, "pmf", pmfs, COUNT(pmfs));

    char profile[TEXT_LEN];
    int present;
    if (!read_leaf(sec, "radius-profile", profile, sizeof(profile), &present))
        return 0;
    if (present) {
        cnode *radius = NULL;
        /* The name goes into a path: one plain word only. */
        if (!plain_word(profile, 64) ||
            ostrel_get_working(session, &radius, "system wlan radius %s", profile) != OSTREL_SUCCESS) {
            conf_log(LOG_ERR, "Cannot get 'system wlan radius %s' for interface '%s'", profile, iface->name);
            return 0;
        }
        // From here on radius must be freed on every way out, so results are gathered in ok
        // instead of using the GET macros, whose hidden return would leak the tree.
        int ok = get_text(radius, "auth serverip", s->auth_server, sizeof(s->auth_server), 0) &&
                 get_text(radius, "auth secret", s->auth_secret, sizeof(s->auth_secret), 1) &&
                 get_text(radius, "acct serverip", s->acct_server, sizeof(s->acct_server), 0) &&
                 get_text(radius, "acct secret", s->acct_secret, sizeof(s->acct_secret), 1);
        long v;
        int present;
        // The assignment inside the condition records a failed read in ok, and v is used only when
        // the leaf was present. Once ok is 0 the remaining reads are skipped.
        if (ok && (ok = get_ranged(radius, "auth port", 0, 65535, &v, &present)) && present)
            s->auth_port = (uint32_t)v;
        if (ok && (ok = get_ranged(radius, "acct port", 0, 65535, &v, &present)) && present)
            s->acct_port = (uint32_t)v;
        if (ok && (ok = get_ranged(radius, "acct acct-interval", 0, 0x7fffffffL, &v, &present)) && present)
            s->acct_interval = (uint32_t)v;
        // Trees fetched through the session are freed with 1, child nodes taken from another node
        // with 0; the same split holds throughout discovery.
        cnode_free(radius, 1);
        if (!ok)
            return 0;
    }
    if (!get_text(sec, "psk-key", s->psk_key, sizeof(s->psk_key), 1) ||
        !get_text(sec, "psk-passphrase", s->passphrase, sizeof(s->passphrase), 1) ||
        !get_text(sec, "nas-identifier", s->nas_identifier, sizeof(s->nas_identifier), 0))
        return 0;
    // The count of 2 limits the shared table to its first entries, tkip and aes-ccmp, so their
    // place at the head of the table matters.
    s->wpav1_ciphers = (uint8_t)child_bits(sec, "wpav1 pairwise-ciphers", ciphers, 2);
    // Fast transition with 802.1X needs the key-holder key. It is read here only to learn whether
    // the file holds a valid one, so that discovery fails early, and the copy is wiped before the
    // result is looked at.
    if (s->ft_akm & CONF_FT_AKM_DOT1X) {
        char key[ACFG_R0KH_KEY_LEN + 1];
        int ok = acfg_read_r0kh_key(ACFG_R0KH_KEY_FILE, key) == 0;
        explicit_bzero(key, sizeof(key));
        if (!ok) {
            conf_log(LOG_ERR, "No valid FT key-holder key in '%s' for interface '%s'", ACFG_R0KH_KEY_FILE,
                     iface->name);
            return 0;
        }
    }
    return 1;
}

// Adds the allowed addresses in tree order. An entry that cannot be fetched or parsed is logged
// and left out, and the rest are still read.
static void set_mac_filter(conf_interface_t *iface, cnode *list)
{
    const uint32_t count = cnode_get_child_count(list);
    for (uint32_t i = 0; i < count; i++) {
        cnode *entry = NULL;
        if (cnode_get_child_by_idx(list, &entry, i) != OSTREL_SUCCESS) {
            conf_log(LOG_ERR, "Cannot get 'mac-filter allow-mac' entry '%d' for interface '%s'", (int)i, iface->name);
        } else {
            conf_mac_t *mac = mac_init(cnode_get_val(entry), iface);
            if (!mac)
                conf_log(LOG_ERR, "Cannot init 'mac'");
            else
                dl_list_add_tail(&iface->macs, &mac->list);
        }
        // The address was already converted to bytes, so releasing the entry does not affect the
        // list.
        if (entry)
            cnode_free(entry, 0);
    }
}

// Turns a comma-separated list into a mask whose bit number is the position in rates: "1,5.5,6"
// hits positions 0, 2 and 4 and gives 1 + 4 + 16 = 21. The order of that table therefore fixes the
// meaning of the bits. An empty text gives 0.
static int set_legacy_rates(conf_interface_t *iface, const char *text)
{
    uint16_t bits = 0;
    const char *p = text;

    while (*p) {
        size_t len = strcspn(p, ",");
        // Both lengths are compared because strncmp over len characters alone would let "1" match
        // "11", "12" and "18" too.
        for (unsigned i = 0; i < COUNT(rates); i++)
            if (strlen(rates[i]) == len && strncmp(rates[i], p, len) == 0)
                bits = (uint16_t)(bits | (1u << i));
        p += len;
        if (*p == ',')
            p++;
    }
    iface->disabled_rates = bits;
    return 1;
}

// Needs iface->controller set, because the rate checks look at the radio's band. ssid, security,
// dtim and max-clients must exist; the other leaves are optional. The caller owns both the
// interface and ap and cleans up after a 0.
static int discover_interface_access_point(ostrel_t *session, conf_interface_t *iface, cnode *ap)
{
    char text[LONG_TEXT_LEN];
    cnode *node = NULL;

    if (cnode_get_child_str(ap, text, sizeof(text), "ssid") != OSTREL_SUCCESS) {
        conf_error_out("Configuration node 'type access-point ssid' is missing");
        return 0;
    }
    if (!conf_set_field(iface->ssid, sizeof(iface->ssid), text, 0))
        return 0;
    if (cnode_get_child(ap, &node, "security") != OSTREL_SUCCESS) {
        conf_error_out("Configuration node 'type access-point security' is missing");
        return 0;
    }
    int ok = set_security(session, iface, node);
    // Freed before the result is tested, so neither the error return nor the GET macros further
    // down can leak it.
    cnode_free(node, 0);
    if (!ok) {
        conf_log(LOG_ERR, "Cannot set security");
        return 0;
    }
    // GET_U8 treats an absent leaf as success, so a mandatory one needs its own test first.
    if (!exists(ap, "dtim")) {
        conf_log(LOG_ERR, "Configuration path 'interfaces wlan %s type access-point dtim' is missing", iface->name);
        return 0;
    }
    GET_U8(ap, "dtim", iface->dtim);
    if (exists(ap, "disable-broadcast-ssid"))
        iface->hidden_ssid = 1;
    if (exists(ap, "client-isolation"))
        iface->client_isolation = 1;
    if (!exists(ap, "max-clients")) {
        conf_log(LOG_ERR, "Configuration path 'interfaces wlan %s type access-point max-clients hard-limit' is missing",
                 iface->name);
        return 0;
    }
    GET_U8(ap, "max-clients hard-limit", iface->hard_limit);
    GET_U8(ap, "max-clients soft-limit", iface->soft_limit);
    // The pointer still holds the freed security node; clearing it keeps a failed lookup from
    // leaving a stale address behind.
    node = NULL;
    // Without this node the MAC list stays empty, which is not an error.
    if (cnode_get_child(ap, &node, "mac-filter allow-mac") == OSTREL_SUCCESS) {
        set_mac_filter(iface, node);
        cnode_free(node, 0);
    }
    if (!exists(ap, "wmm")) {
        /* Neither configuration writer always writes it: WMM off. */
        conf_log(LOG_INFO, "Configuration path 'interfaces wlan %s type access-point wmm' is missing, WMM disabled",
                 iface->name);
    } else if (exists(ap, "wmm true")) {
        iface->wmm = 1;
    }
    if (exists(ap, "no-u-apsd"))
        iface->no_uapsd = 1;
    int present;
    if (!read_leaf(ap, "disable-rates 802.11g", text, sizeof(text), &present))
        return 0;
    if (present) {
        // Only the band bit is tested, so a radio with both bands accepts this leaf as well as the
        // 802.11a one below.
        if (!(iface->controller->band & CONF_BAND_24GHZ)) {
            conf_error_out("Selected phy doesn't support 802.11g rates");
            return 0;
        }
        set_legacy_rates(iface, text);
    }
    if (!read_leaf(ap, "disable-rates 802.11a", text, sizeof(text), &present))
        return 0;
    if (present) {
        if (!(iface->controller->band & CONF_BAND_5GHZ)) {
            conf_error_out("Selected phy doesn't support 802.11a rates");
            return 0;
        }
        set_legacy_rates(iface, text);
    }
    GET_U8(ap, "snr-threshold threshold", iface->snr_threshold);
    GET_U8(ap, "snr-threshold grace-time", iface->snr_grace_time);
    if (exists(ap, "dot11k assisted-roaming"))
        iface->dot11k = 1;
    if (exists(ap, "dot11v bss-transition"))
        iface->dot11v = 1;
    // text is reused from the earlier reads, so it is valid only while present is set. An absent
    // leaf keeps the zeroed value, and a word outside the three known ones fails the interface.
    if (!read_leaf(ap, "dot11r fast-transition", text, sizeof(text), &present))
        return 0;
    if (present) {
        if (strcmp(text, "disabled") == 0)
            iface->fast_transition = CONF_FT_DISABLED;
        else if (strcmp(text, "over-the-air") == 0)
            iface->fast_transition = CONF_FT_OVER_THE_AIR;
        else if (strcmp(text, "over-the-ds") == 0)
            iface->fast_transition = CONF_FT_OVER_THE_DS;
        else {
            conf_error_out("Selected 'fast-transition' type is unsupported");
            return 0;
        }
    }
    if (exists(ap, "wds"))
        iface->wds = 1;
    return 1;
}

// Both texts are optional here: an absent leaf leaves an empty string, while one that is too long
// fails the interface. The last argument keeps the passphrase out of the log.
static int discover_interface_station(conf_interface_t *iface, cnode *sta)
{
    if (!get_text(sta, "ssid", iface->sta_ssid, sizeof(iface->sta_ssid), 0) ||
        !get_text(sta, "security passphrase", iface->sta_passphrase, sizeof(iface->sta_passphrase), 1))
        return 0;
    if (exists(sta, "wds"))
        iface->sta_wds = 1;
    return 1;
}

// Owns the new record until it is linked. ok starts at 0, so each jump to done before the type is
// read takes the failure path and frees it.
static int discover_interface(ostrel_t *session, conf_device_t *device, cnode *node)
{
    conf_interface_t *iface = interface_init(cnode_get_val(node));
    char text[TEXT_LEN];
    cnode *type = NULL;
    int ok = 0, present;

    if (!iface)
        return 0;
    if (exists(node, "disable"))
        iface->disable = 1;
    char bridge[64];
    if (!read_leaf(node, "bridge-group bridge", bridge, sizeof(bridge), &present))
        goto done;
    // The name is bounded twice, by the local buffer when read and by the model field when copied,
    // and is checked as an interface name only after it fits.
    if (present) {
        if (!conf_set_field(iface->bridge, sizeof(iface->bridge), bridge, 0))
            goto done;
        if (!acfg_valid_ifname(iface->bridge, sizeof(iface->bridge))) {
            conf_log(LOG_ERR, "Invalid interface name '%s'", iface->bridge);
            goto done;
        }
    }
    if (cnode_get_child_str(node, text, sizeof(text), "phy") != OSTREL_SUCCESS) {
        conf_error_out("Configuration node 'phy' is missing");
        goto done;
    }
    // The record keeps a pointer to the radio, not its name, and is later linked into that radio's
    // list, so an unknown phy cannot be accepted.
    iface->controller = controllers_find(&device->controllers, text);
    if (!iface->controller) {
        conf_log(LOG_ERR, "Controller is missing for interface '%s'", iface->name);
        goto done;
    }
    // The access point is tried first, so it wins if both types are present. With neither, ok
    // stays 0 and the interface is dropped.
    if (cnode_get_child(node, &type, "type access-point") == OSTREL_SUCCESS) {
        iface->type = CONF_IF_ACCESS_POINT;
        ok = discover_interface_access_point(session, iface, type);
    } else if (cnode_get_child(node, &type, "type station") == OSTREL_SUCCESS) {
        iface->type = CONF_IF_STATION;
        ok = discover_interface_station(iface, type);
    } else {
        conf_error_out("Configuration node 'type access-point' is missing");
    }
    if (type)
        cnode_free(type, 0);
done:
    if (!ok) {
        interface_deinit(iface);
        return 0;
    }
    conf_log(LOG_INFO, "Interface '%s' discovered", iface->name);
    // Linking comes last, so the radio's list never holds a half-read interface. From here
    // controller_deinit() is what frees it.
    dl_list_add_tail(&iface->controller->interfaces, &iface->list);
    return 1;
}

// Having no interfaces configured is a valid state and answers 1 with empty lists; an answer other
// than found or not found is an error.
int discover_interfaces(ostrel_t *session, conf_device_t *device)
{
    cnode *wlan = NULL;
    ostrel_code_t found = ostrel_get_working(session, &wlan, "interfaces wlan");

    if (found == OSTREL_FAILURE) {
        conf_log(LOG_DEBUG, "No 'interfaces wlan' configuration found");
        return 1;
    }
    if (found != OSTREL_SUCCESS) {
        conf_log(LOG_ERR, "Cannot get 'interface wlan'");
        return 0;
    }
    int ok = each_child(session, device, wlan, "interface wlan", "Interface discover failed", discover_interface);
    cnode_free(wlan, 1);
    return ok;
}

