/* Configuration discovery: the working configuration and the monitoring
 * tree into the device model, with the radios' capability defaults and the
 * regulatory checks.  The program only reads both trees. */
#include <errno.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <syslog.h>

#include "acfg_ctrl.h"
#include "acfg_security.h"
#include "arix_conf.h"
#include "spectra.h"

#define TEXT_LEN 128
/* Room for the longest text leaf (a 255-character PSK) and a little more,
 * so that one too long is seen and refused rather than cut. */
#define LONG_TEXT_LEN 512

static const char *const rates[] = { "1", "2", "5.5", "11", "6", "9", "12", "18", "24", "36", "48", "54" };
static const uint8_t antenna_masks[] = { 0, 1, 3, 7, 15 };

static void __attribute__((format(printf, 2, 3))) conf_log(int priority, const char *format, ...)
{
    va_list args;
    va_start(args, format);
    vsyslog(priority, format, args);
    va_end(args);
}

void conf_error_out(const char *format, ...)
{
    va_list args;
    va_start(args, format);
    vsyslog(LOG_ERR, format, args);
    va_end(args);
    va_start(args, format);
    vprintf(format, args);
    va_end(args);
    fflush(stdout);
}

int conf_set_field(char *field, size_t size, const char *value, int secret)
{
    size_t len = strlen(value);

    if (len >= size) {
        conf_log(LOG_ERR, "The field '%s' is greater '%u' than permitted '%u'", secret ? "<hidden>" : value,
                 (unsigned)len, (unsigned)size);
        return 0;
    }
    memcpy(field, value, len + 1);
    return 1;
}

/* A decimal number within [low, high] into *out; 0 when the text is not. */
static int parse_number(const char *text, long low, long high, long *out)
{
    char *end;

    errno = 0;
    long value = strtol(text, &end, 10);
    if (errno || end == text || *end || value < low || value > high)
        return 0;
    *out = value;
    return 1;
}

/* An optional integer leaf checked against its field's range: 1 absent or
 * stored, 0 out of range. */
static int get_ranged(cnode *node, const char *path, long low, long high, long *out, int *present)
{
    char text[TEXT_LEN];

    *present = 0;
    if (cnode_get_child_str(node, text, sizeof(text), "%s", path) != OSTREL_SUCCESS)
        return 1;
    if (!parse_number(text, low, high, out)) {
        conf_log(LOG_ERR, "The value '%s' of '%s' is out of range", text, path);
        return 0;
    }
    *present = 1;
    return 1;
}

#define GET_U8(node, path, dest)                                                                   \
    do {                                                                                           \
        long v_;                                                                                   \
        int p_;                                                                                    \
        if (!get_ranged(node, path, 0, 255, &v_, &p_))                                             \
            return 0;                                                                              \
        if (p_)                                                                                    \
            (dest) = (uint8_t)v_;                                                                  \
    } while (0)

#define GET_U32(node, path, dest, high)                                                            \
    do {                                                                                           \
        long v_;                                                                                   \
        int p_;                                                                                    \
        if (!get_ranged(node, path, 0, high, &v_, &p_))                                            \
            return 0;                                                                              \
        if (p_)                                                                                    \
            (dest) = (uint32_t)v_;                                                                 \
    } while (0)

static int exists(cnode *node, const char *path)
{
    return cnode_child_exists(node, "%s", path) == OSTREL_RESULT_TRUE;
}

/* Bits for the children of the node at path that the table names. */
struct bit_name {
    const char *name;
    uint32_t bit;
};

static uint32_t child_bits(cnode *node, const char *path, const struct bit_name *table, size_t count)
{
    uint32_t bits = 0;
    for (size_t i = 0; i < count; i++)
        if (cnode_child_exists(node, "%s %s", path, table[i].name) == OSTREL_RESULT_TRUE)
            bits |= table[i].bit;
    return bits;
}

#define COUNT(a) (sizeof(a) / sizeof((a)[0]))

static const struct bit_name band_names[] = { { "2.4GHz", CONF_BAND_24GHZ }, { "5GHz", CONF_BAND_5GHZ } };
static const struct bit_name mode_names[] = { { "802.11b", CONF_MODE_11B }, { "802.11g", CONF_MODE_11G },
                                              { "802.11n", CONF_MODE_11N }, { "802.11a", CONF_MODE_11A },
                                              { "802.11ac", CONF_MODE_11AC } };
static const struct bit_name antenna_names[] = { { "ant1", 1 }, { "ant2", 2 } };

/* ---- records ------------------------------------------------------------- */

static void mac_deinit(conf_mac_t *mac)
{
    free(mac);
}

static void interface_deinit(conf_interface_t *iface)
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

static void controller_deinit(conf_controller_t *controller)
{
    if (!controller)
        return;
    while (!dl_list_empty(&controller->interfaces)) {
        conf_interface_t *iface = dl_list_entry(controller->interfaces.next, conf_interface_t, list);
        dl_list_del(&iface->list);
        interface_deinit(iface);
    }
    free(controller);
}

void device_deinit(conf_device_t *device)
{
    if (!device)
        return;
    while (!dl_list_empty(&device->controllers)) {
        conf_controller_t *c = dl_list_entry(device->controllers.next, conf_controller_t, list);
        dl_list_del(&c->list);
        controller_deinit(c);
    }
    free(device);
}

static int device_set_defauls(conf_device_t *device)
{
    const spectra_map_t *domain = NULL;

    if (spectra_get(&domain) != SPECTRA_OK || !domain) {
        conf_log(LOG_ERR, "Cannot get regulatory domain");
        return 0;
    }
    memcpy(device->country, domain->default_country, 2);
    device->installation = CONF_INSTALL_INDOOR | CONF_INSTALL_OUTDOOR;
    return 1;
}

static conf_device_t *device_init(void)
{
    conf_device_t *device = (conf_device_t *)calloc(1, sizeof(*device));

    if (!device) {
        conf_log(LOG_ERR, "Cannot allocate 'device'");
        return NULL;
    }
    dl_list_init(&device->controllers);
    if (!device_set_defauls(device)) {
        conf_log(LOG_ERR, "Cannot set 'device' default values");
        device_deinit(device);
        return NULL;
    }
    return device;
}

/* Radios are wifi0 to wifi8: the name goes into driver requests and paths. */
static int valid_radio_name(const char *name)
{
    return strlen(name) == 5 && strncmp(name, "wifi", 4) == 0 && name[4] >= '0' && name[4] <= '8';
}

static conf_controller_t *controller_init(cnode *radio)
{
    const char *name = cnode_get_val(radio);
    conf_controller_t *c;

    if (!name || !valid_radio_name(name)) {
        conf_log(LOG_ERR, "Invalid radio name '%.16s'", name ? name : "");
        return NULL;
    }
    c = (conf_controller_t *)calloc(1, sizeof(*c));
    if (!c) {
        conf_log(LOG_ERR, "Cannot allocate 'controller'");
        return NULL;
    }
    dl_list_init(&c->list);
    dl_list_init(&c->interfaces);
    memcpy(c->name, name, strlen(name) + 1);
    return c;
}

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

static conf_mac_t *mac_init(const char *text, conf_interface_t *iface)
{
    conf_mac_t *mac;
    uint8_t bytes[6];
    int end = 0;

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

conf_controller_t *controllers_find(struct dl_list *list, const char *name)
{
    conf_controller_t *c;

    dl_list_for_each(c, list, conf_controller_t, list)
        if (strncmp(c->name, name, CONF_NAME_LEN) == 0)
            return c;
    return NULL;
}

/* ---- radios ---------------------------------------------------------------- */

static int set_blocked_channels(conf_controller_t *c, const char *text)
{
    const char *p = text;

    while (*p) {
        char item[8];
        size_t len = strcspn(p, ",");
        long chan;
        if (len == 0 || len >= sizeof(item)) {
            conf_log(LOG_ERR, "Invalid blocked channel list '%s'", text);
            return 0;
        }
        memcpy(item, p, len);
        item[len] = '\0';
        if (!parse_number(item, 1, 255, &chan)) {
            conf_log(LOG_ERR, "Invalid blocked channel '%s'", item);
            return 0;
        }
        if (c->blocked_count >= CONF_MAX_BLOCKED) {
            conf_log(LOG_ERR, "Too many blocked channels for '%s'", c->name);
            return 0;
        }
        c->blocked[c->blocked_count++] = (uint8_t)chan;
        p += len;
        if (*p == ',')
            p++;
    }
    return 1;
}

static int caps_max(cnode *radio, const char *name, const char *leaf, int *out)
{
    if (cnode_get_child_max(radio, out, "caps %s", leaf) != OSTREL_SUCCESS) {
        conf_log(LOG_ERR, "Cannot get 'controller wlan radios %s caps %s'", name, leaf);
        return 0;
    }
    return 1;
}

static int caps_node(cnode *radio, const char *name, const char *leaf)
{
    if (cnode_child_exists(radio, "caps %s", leaf) != OSTREL_RESULT_TRUE) {
        conf_log(LOG_ERR, "Cannot get 'controller wlan radios %s caps %s'", name, leaf);
        return 0;
    }
    return 1;
}

static int set_defaults(conf_controller_t *c, cnode *radio)
{
    if (!c->band) {
        if (!caps_node(radio, c->name, "bands"))
            return 0;
        c->band = (uint8_t)child_bits(radio, "caps bands", band_names, COUNT(band_names));
    }
    if (!c->mode) {
        if (!caps_node(radio, c->name, "modes"))
            return 0;
        c->mode = (uint16_t)child_bits(radio, "caps modes", mode_names, COUNT(mode_names));
    }
    if (c->bandwidth == CONF_BW_UNSET) {
        if (!caps_node(radio, c->name, "bandwidths"))
            return 0;
        const int five = (c->band & CONF_BAND_5GHZ) != 0;
        if (five && (c->mode & CONF_MODE_11AC) && exists(radio, "caps bandwidths 80MHz"))
            c->bandwidth = CONF_BW_80;
        else if (five && (c->mode & (CONF_MODE_11AC | CONF_MODE_11N)) && exists(radio, "caps bandwidths 40MHz"))
            c->bandwidth = CONF_BW_40;
        else
            c->bandwidth = CONF_BW_20;
    }
    int value;
    if (!c->tx_power) {
        if (!caps_max(radio, c->name, "tx-power", &value))
            return 0;
        c->tx_power = (uint8_t)(value < 0 ? 0 : value > 255 ? 255 : value);
    }
    if (!c->spatial_streams || (!c->rx_antenna && !c->tx_antenna)) {
        if (!caps_max(radio, c->name, "spatial-streams", &value))
            return 0;
        /* The mask table has entries for 0 to 4 streams. */
        int streams = value < 0 ? 0 : value > 4 ? 4 : value;
        if (!c->spatial_streams)
            c->spatial_streams = (uint8_t)streams;
        if (!c->rx_antenna && !c->tx_antenna)
            c->rx_antenna = c->tx_antenna = antenna_masks[streams];
    }
    return 1;
}

static int check_regulatory_domain(conf_controller_t *c, const conf_device_t *device)
{
    char cc[3] = { device->country[0], device->country[1], '\0' };
    uint8_t band = 0, install = 0;
    spectra_channels_t list;

    if (c->band & CONF_BAND_24GHZ)
        band |= SPECTRA_BAND_24GHZ;
    if (c->band & CONF_BAND_5GHZ)
        band |= SPECTRA_BAND_5GHZ;
    if (device->installation & CONF_INSTALL_INDOOR)
        install |= SPECTRA_INSTALL_INDOOR;
    if (device->installation & CONF_INSTALL_OUTDOOR)
        install |= SPECTRA_INSTALL_OUTDOOR;
    if (spectra_check_country(cc) != SPECTRA_ALLOWED) {
        conf_error_out("Country '%c%c' not allowed by regulatory domain", cc[0], cc[1]);
        return 0;
    }
    if (spectra_check_band(cc, band) != SPECTRA_ALLOWED) {
        conf_error_out("Band not allowed by regulatory domain");
        return 0;
    }
    if (c->channel) {
        memset(&list, 0, sizeof(list));
        list.count = 1;
        list.channel[0] = c->channel;
        if (spectra_check_channels(&list, cc, band, install) != SPECTRA_ALLOWED) {
            conf_error_out("Channel '%d' is not allowed by regulatory domain", c->channel);
            return 0;
        }
    }
    if (spectra_get_channels(&list, cc, band, install) != SPECTRA_OK) {
        conf_log(LOG_ERR, "Cannot get spectra channels list");
        return 0;
    }
    uint8_t kept = 0;
    for (unsigned i = 0; i < c->blocked_count; i++)
        for (uint32_t j = 0; j < list.count; j++)
            if (list.channel[j] == c->blocked[i]) {
                c->blocked[kept++] = c->blocked[i];
                break;
            }
    if (kept != c->blocked_count) {
        conf_log(LOG_INFO, "Unallowed blocked-channels by regulatory domain removed");
        c->blocked_count = kept;
    }
    return 1;
}

static int read_controller(conf_controller_t *c, cnode *cfg)
{
    char text[TEXT_LEN];

    if (exists(cfg, "disable"))
        c->disable = 1;
    if (exists(cfg, "band"))
        c->band = (uint8_t)child_bits(cfg, "band", band_names, COUNT(band_names));
    if (exists(cfg, "mode"))
        c->mode = (uint16_t)child_bits(cfg, "mode", mode_names, COUNT(mode_names));
    if (exists(cfg, "bandwidth")) {
        static const char *const widths[] = { "20MHz", "40MHz", "80MHz" };
        for (unsigned i = 0; i < 3 && c->bandwidth == CONF_BW_UNSET; i++)
            if (cnode_child_exists(cfg, "bandwidth %s", widths[i]) == OSTREL_RESULT_TRUE)
                c->bandwidth = i + 1;
    }
    if (cnode_get_child_str(cfg, text, sizeof(text), "channel") == OSTREL_SUCCESS && strcmp(text, "auto") != 0) {
        long chan;
        if (!parse_number(text, 1, 255, &chan)) {
            conf_log(LOG_ERR, "The value '%s' of '%s' is out of range", text, "channel");
            return 0;
        }
        c->channel = (uint8_t)chan;
    }
    GET_U8(cfg, "tx-power dbm", c->tx_power);
    GET_U8(cfg, "spatial-streams", c->spatial_streams);
    if (cnode_get_child_str(cfg, text, sizeof(text), "short-gi") == OSTREL_SUCCESS && strcmp(text, "true") == 0)
        c->short_gi = 1;
    c->rx_antenna = (uint8_t)child_bits(cfg, "antenna-selection rx", antenna_names, COUNT(antenna_names));
    c->tx_antenna = (uint8_t)child_bits(cfg, "antenna-selection tx", antenna_names, COUNT(antenna_names));
    GET_U32(cfg, "beacon-interval", c->beacon_interval, 65535);
    char blocked[LONG_TEXT_LEN * 2];
    if (cnode_get_child_str(cfg, blocked, sizeof(blocked), "auto-channel-selection blocked-channels") ==
            OSTREL_SUCCESS &&
        !set_blocked_channels(c, blocked))
        return 0;
    /* Both configuration writers give the flag as "true" or "false". */
    if (exists(cfg, "airtime-fairness true"))
        c->airtime_fairness = 1;
    if (exists(cfg, "background-scanning enable"))
        c->bgscan_enable = 1;
    c->bgscan_interval = 3600;
    GET_U32(cfg, "background-scanning sweep-interval", c->bgscan_interval, 0x7fffffffL);
    return 1;
}

static int discover_controller(ostrel_t *session, conf_device_t *device, cnode *radio)
{
    conf_controller_t *c = controller_init(radio);
    cnode *cfg = NULL;

    if (!c)
        return 0;
    c->device = device;
    ostrel_code_t found = ostrel_get_working(session, &cfg, "controllers wlan radios %s", c->name);
    if (found == OSTREL_FAILURE) {
        conf_log(LOG_DEBUG, "No 'controllers wlan radios %s' configuration found", c->name);
        dl_list_add_tail(&device->controllers, &c->list);
        return 1;
    }
    if (found != OSTREL_SUCCESS) {
        conf_log(LOG_ERR, "Cannot get 'controllers wlan radios %s'", c->name);
        controller_deinit(c);
        return 0;
    }
    int ok = read_controller(c, cfg);
    cnode_free(cfg, 1);
    if (ok && !set_defaults(c, radio)) {
        conf_log(LOG_ERR, "Cannot set controller '%s' defaults", c->name);
        ok = 0;
    }
    if (ok)
        ok = check_regulatory_domain(c, device);
    if (!ok) {
        controller_deinit(c);
        return 0;
    }
    conf_log(LOG_INFO, "Controller '%s' discovered", c->name);
    dl_list_add_tail(&device->controllers, &c->list);
    return 1;
}

/* Runs step on every child of parent in order; the first child that cannot
 * be fetched or fails ends the walk. */
typedef int (*child_step)(ostrel_t *session, conf_device_t *device, cnode *child);

static int each_child(ostrel_t *session, conf_device_t *device, cnode *parent, const char *path,
                      const char *failed, child_step step)
{
    const uint32_t count = cnode_get_child_count(parent);
    int ok = 1;

    for (uint32_t i = 0; i < count && ok; i++) {
        cnode *child = NULL;
        if (cnode_get_child_by_idx(parent, &child, i) != OSTREL_SUCCESS) {
            conf_log(LOG_ERR, "Cannot get '%s' with index '%d'", path, (int)i);
            ok = 0;
        } else if (!step(session, device, child)) {
            conf_log(LOG_ERR, "%s", failed);
            ok = 0;
        }
        if (child)
            cnode_free(child, 0);
    }
    return ok;
}

static int discover_controllers(ostrel_t *session, conf_device_t *device)
{
    cnode *radios = NULL;

    if (ostrel_get_monitor(session, &radios, "controllers wlan radios") != OSTREL_SUCCESS) {
        conf_log(LOG_ERR, "Cannot get 'controllers wlan radios'");
        return 0;
    }
    int ok = each_child(session, device, radios, "controllers wlan radios", "Controllers discover failed",
                        discover_controller);
    cnode_free(radios, 1);
    return ok;
}

/* ---- interfaces --------------------------------------------------------------- */

/* A text leaf into a field of size bytes; absent leaves the field as it
 * is.  1, or 0 when the value does not fit. */
static int get_text(cnode *node, const char *path, char *field, size_t size, int secret)
{
    char text[LONG_TEXT_LEN];
    ostrel_code_t code = cnode_get_child_str(node, text, sizeof(text), "%s", path);

    if (code == OSTREL_FAILURE)
        return 1;
    if (code != OSTREL_SUCCESS) {
        conf_log(LOG_ERR, "Cannot read '%s'", path);
        return 0;
    }
    int ok = conf_set_field(field, size, text, secret);
    if (secret)
        memset(text, 0, sizeof(text));
    return ok;
}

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
    s->ft_akm = (uint8_t)child_bits(sec, "akm", ft_akms, COUNT(ft_akms));
    if ((s->akm & CONF_AKM_NONE) &&
        !get_text(sec, "akm none transition wlan-ifc", s->transition_ifname, sizeof(s->transition_ifname), 0))
        return 0;
    if ((s->akm & CONF_AKM_OWE) &&
        !get_text(sec, "akm owe transition wlan-ifc", s->transition_ifname, sizeof(s->transition_ifname), 0))
        return 0;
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
        GET_U32(sec, "group-rekeying interval", s->group_rekey, 0x7fffffffL);
        if (exists(sec, "group-rekeying strict true"))
            s->strict_rekey = 1;
    }
    s->ciphers = (uint8_t)child_bits(sec, "pairwise-ciphers", ciphers, COUNT(ciphers));
    s->pmf = (uint8_t)child_bits(sec, "pmf", pmfs, COUNT(pmfs));

    char profile[TEXT_LEN];
    if (cnode_get_child_str(sec, profile, sizeof(profile), "radius-profile") == OSTREL_SUCCESS) {
        cnode *radius = NULL;
        /* The name goes into a path: one plain word only. */
        if (!plain_word(profile, 64) ||
            ostrel_get_working(session, &radius, "system wlan radius %s", profile) != OSTREL_SUCCESS) {
            conf_log(LOG_ERR, "Cannot get 'system wlan radius %s' for interface '%s'", profile, iface->name);
            return 0;
        }
        int ok = get_text(radius, "auth serverip", s->auth_server, sizeof(s->auth_server), 0) &&
                 get_text(radius, "auth secret", s->auth_secret, sizeof(s->auth_secret), 1) &&
                 get_text(radius, "acct serverip", s->acct_server, sizeof(s->acct_server), 0) &&
                 get_text(radius, "acct secret", s->acct_secret, sizeof(s->acct_secret), 1);
        long v;
        int present;
        if (ok && (ok = get_ranged(radius, "auth port", 0, 65535, &v, &present)) && present)
            s->auth_port = (uint32_t)v;
        if (ok && (ok = get_ranged(radius, "acct port", 0, 65535, &v, &present)) && present)
            s->acct_port = (uint32_t)v;
        if (ok && (ok = get_ranged(radius, "acct acct-interval", 0, 0x7fffffffL, &v, &present)) && present)
            s->acct_interval = (uint32_t)v;
        cnode_free(radius, 1);
        if (!ok)
            return 0;
    }
    if (!get_text(sec, "psk-key", s->psk_key, sizeof(s->psk_key), 1) ||
        !get_text(sec, "psk-passphrase", s->passphrase, sizeof(s->passphrase), 1) ||
        !get_text(sec, "nas-identifier", s->nas_identifier, sizeof(s->nas_identifier), 0))
        return 0;
    s->wpav1_ciphers = (uint8_t)child_bits(sec, "wpav1 pairwise-ciphers", ciphers, 2);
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
        if (entry)
            cnode_free(entry, 0);
    }
}

static int set_legacy_rates(conf_interface_t *iface, const char *text)
{
    uint16_t bits = 0;
    const char *p = text;

    while (*p) {
        size_t len = strcspn(p, ",");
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
    cnode_free(node, 0);
    if (!ok) {
        conf_log(LOG_ERR, "Cannot set security");
        return 0;
    }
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
    node = NULL;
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
    if (cnode_get_child_str(ap, text, sizeof(text), "disable-rates 802.11g") == OSTREL_SUCCESS) {
        if (!(iface->controller->band & CONF_BAND_24GHZ)) {
            conf_error_out("Selected phy doesn't support 802.11g rates");
            return 0;
        }
        set_legacy_rates(iface, text);
    }
    if (cnode_get_child_str(ap, text, sizeof(text), "disable-rates 802.11a") == OSTREL_SUCCESS) {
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
    if (cnode_get_child_str(ap, text, sizeof(text), "dot11r fast-transition") == OSTREL_SUCCESS) {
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

static int discover_interface_station(conf_interface_t *iface, cnode *sta)
{
    if (!get_text(sta, "ssid", iface->sta_ssid, sizeof(iface->sta_ssid), 0) ||
        !get_text(sta, "security passphrase", iface->sta_passphrase, sizeof(iface->sta_passphrase), 1))
        return 0;
    if (exists(sta, "wds"))
        iface->sta_wds = 1;
    return 1;
}

static int discover_interface(ostrel_t *session, conf_device_t *device, cnode *node)
{
    conf_interface_t *iface = interface_init(cnode_get_val(node));
    char text[TEXT_LEN];
    cnode *type = NULL;
    int ok = 0;

    if (!iface)
        return 0;
    if (exists(node, "disable"))
        iface->disable = 1;
    char bridge[64];
    if (cnode_get_child_str(node, bridge, sizeof(bridge), "bridge-group bridge") == OSTREL_SUCCESS) {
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
    iface->controller = controllers_find(&device->controllers, text);
    if (!iface->controller) {
        conf_log(LOG_ERR, "Controller is missing for interface '%s'", iface->name);
        goto done;
    }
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
    dl_list_add_tail(&iface->controller->interfaces, &iface->list);
    return 1;
}

static int discover_interfaces(ostrel_t *session, conf_device_t *device)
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

/* ---- band steering and the device ------------------------------------------- */

static void set_lbd_steering_ssids(ostrel_t *session, conf_ssid_list_t *list, const char *path)
{
    cnode *ssids = NULL;

    if (ostrel_get_working(session, &ssids, "%s", path) != OSTREL_SUCCESS)
        return;
    const uint32_t count = cnode_get_child_count(ssids);
    for (uint32_t i = 0; i < count; i++) {
        cnode *entry = NULL;
        if (cnode_get_child_by_idx(ssids, &entry, i) != OSTREL_SUCCESS) {
            conf_log(LOG_ERR, "Cannot get ssid to band steering service");
        } else if (list->count < CONF_STEERING_SSIDS) {
            strncpy(list->ssid[list->count], cnode_get_val(entry), CONF_SSID_LEN);
            list->count++;
        } else {
            conf_log(LOG_ERR, "Too many steering SSIDs in '%s', '%s' left out", path, cnode_get_val(entry));
        }
        if (entry)
            cnode_free(entry, 0);
    }
    cnode_free(ssids, 1);
}

static int discover_lbd_service(ostrel_t *session, conf_device_t *device)
{
    cnode *node = NULL;

    set_lbd_steering_ssids(session, &device->lbd.band_steering, "system wlan band-steering ssids");
    device->lbd.prio_5ghz = ostrel_get_working(session, &node, "system wlan band-steering 5ghz_prio enable") ==
                            OSTREL_SUCCESS;
    if (node)
        cnode_free(node, 1);
    set_lbd_steering_ssids(session, &device->lbd.ap_steering, "system wlan ap-steering ssids");
    return 1;
}

static int discover_device(ostrel_t *session, conf_device_t *device)
{
    char text[TEXT_LEN];
    cnode *wlan = NULL;

    if (ostrel_get_monitor_str(session, text, sizeof(text), "system info hardware base-mac") != OSTREL_SUCCESS) {
        conf_log(LOG_ERR, "Base mac address is missing");
        return 0;
    }
    int end = 0;
    uint8_t *m = device->base_mac;
    if (sscanf(text, "%hhx:%hhx:%hhx:%hhx:%hhx:%hhx%n", &m[0], &m[1], &m[2], &m[3], &m[4], &m[5], &end) != 6 ||
        text[end] != '\0') {
        conf_log(LOG_ERR, "Invalid base mac address '%s'", text);
        return 0;
    }
    if (ostrel_get_working(session, &wlan, "controllers wlan") == OSTREL_SUCCESS) {
        if (cnode_get_child_str(wlan, text, sizeof(text), "country") == OSTREL_SUCCESS) {
            if (strlen(text) < 2) {
                conf_log(LOG_ERR, "Invalid country '%s'", text);
                cnode_free(wlan, 1);
                return 0;
            }
            memcpy(device->country, text, 2);
        }
        if (exists(wlan, "installation")) {
            device->installation = 0;
            if (exists(wlan, "installation indoor"))
                device->installation |= CONF_INSTALL_INDOOR;
            if (exists(wlan, "installation outdoor"))
                device->installation |= CONF_INSTALL_OUTDOOR;
        }
        cnode_free(wlan, 1);
    }
    return discover_controllers(session, device) && discover_interfaces(session, device) &&
           discover_lbd_service(session, device);
}

conf_device_t *discover(ostrel_t *session)
{
    conf_device_t *device = device_init();

    if (!device) {
        conf_log(LOG_ERR, "Cannot init 'device'");
        return NULL;
    }
    if (!discover_device(session, device)) {
        conf_log(LOG_ERR, "Device discover failed");
        device_deinit(device);
        return NULL;
    }
    return device;
}

int arix_conf_process(void)
{
    ostrel_t *session = NULL;
    int result = 0;

    if (ostrel_init(&session) != OSTREL_SUCCESS) {
        conf_log(LOG_ERR, "Cannot init 'ostrel'");
    } else {
        conf_device_t *device = discover(session);
        if (device) {
            result = arix_to_acfg(device);
            device_deinit(device);
        }
    }
    ostrel_free(session);
    return result;
}
