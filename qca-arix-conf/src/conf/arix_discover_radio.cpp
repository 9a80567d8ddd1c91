/* Discovery of the radios: every radio the monitoring tree lists, with its
 * configuration, the defaults its capabilities give and the regulatory
 * checks of its band and channels. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <syslog.h>

#include "arix_discover.h"
#include "regulatory.h"

// Builds one controller record for each radio in the monitoring tree and links it into the
// device's list. The monitoring tree says which radios exist and what they can do, the working
// tree how they are configured. For a configured radio the order is fixed: read the configuration,
// fill what is still unset from the capabilities, then check against the regulatory domain, which
// needs the final band. A radio that fails a step is freed and ends the walk.
static const uint8_t antenna_masks[] = { 0, 1, 3, 7, 15 };
static const struct bit_name band_names[] = { { "2.4GHz", CONF_BAND_24GHZ }, { "5GHz", CONF_BAND_5GHZ } };
static const struct bit_name mode_names[] = { { "802.11b", CONF_MODE_11B }, { "802.11g", CONF_MODE_11G },
                                              { "802.11n", CONF_MODE_11N }, { "802.11a", CONF_MODE_11A },
                                              { "802.11ac", CONF_MODE_11AC } };
static const struct bit_name antenna_names[] = { { "ant1", 1 }, { "ant2", 2 } };

// Accepts NULL. The radio owns its interfaces, so they are unlinked and freed first; the caller
// must already have taken the radio itself off the device's list.
void controller_deinit(conf_controller_t *controller)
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

/* Radios are wifi0 to wifi8: the name goes into driver requests and paths. */
static int valid_radio_name(const char *name)
{
    return strlen(name) == 5 && strncmp(name, "wifi", 4) == 0 && name[4] >= '0' && name[4] <= '8';
}

// Answers NULL for a bad name or when memory runs out. The zeroed record matters later:
// set_defaults() takes zero in band, mode, power, streams and antennas as not configured.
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

// Appends a list such as "36,40" to the blocked channels, each between 1 and 255. A trailing comma
// is accepted because the loop then meets the terminator, but a leading or doubled one gives an
// empty item and fails. Channels stored before a failure remain, so the caller drops the radio.
static int set_blocked_channels(conf_controller_t *c, const char *text)
{
    const char *p = text;

    while (*p) {
        char item[8];
        size_t len = strcspn(p, ",");
        long chan;
        // An item may have at most 7 characters, which leaves room in item for the terminator.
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
        // Checked before the store, so a list with one channel too many is refused without writing
        // past the array.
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

// Fills only what the configuration left unset, reading from the radio's monitoring node. Band and
// mode come first because the bandwidth choice depends on both. A capability is looked up only
// when needed, so a missing one does not fail a radio that configures the value itself.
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
        // Takes the widest channel that band, mode and hardware all permit: a 5 GHz radio with
        // 802.11ac and 80MHz gets 80, one with only 802.11n gets at most 40, and a radio without 5
        // GHz gets 20.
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
        // Clamped before the cast, since a value such as 256 would otherwise wrap to 0 in the
        // byte.
        c->tx_power = (uint8_t)(value < 0 ? 0 : value > 255 ? 255 : value);
    }
    // One capability serves both the stream count and the antenna masks, so it is read if either
    // is missing.
    if (!c->spatial_streams || (!c->rx_antenna && !c->tx_antenna)) {
        if (!caps_max(radio, c->name, "spatial-streams", &value))
            return 0;
        /* The mask table has entries for 0 to 4 streams. */
        int streams = value < 0 ? 0 : value > 4 ? 4 : value;
        if (!c->spatial_streams)
            c->spatial_streams = (uint8_t)streams;
        // Applies only when neither direction is configured; a single configured side is left as
        // it stands. The mask has one bit per stream the hardware offers, so 2 streams give 3 and
        // 4 give 15.
        if (!c->rx_antenna && !c->tx_antenna)
            c->rx_antenna = c->tx_antenna = antenna_masks[streams];
    }
    return 1;
}

// Checks country, band and channel in turn and fails the radio at the first refusal. Blocked
// channels are treated more mildly: those the domain does not list are dropped and the radio is
// kept.
static int check_regulatory_domain(conf_controller_t *c, const conf_device_t *device)
{
    char cc[3] = { device->country[0], device->country[1], '\0' };
    uint8_t band = 0, install = 0;
    spectra_channels_t list;

    // The model's band and installation bits are translated one by one, so the two sets of
    // constants need not share values.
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
    // Channel 0 stands for automatic selection, where there is nothing to check yet.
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
    // Compacts the array in place, which works because kept never passes i. With 36, 13 and 40
    // blocked and only 36 and 40 allowed, 40 moves to the second slot and the count becomes 2.
    uint8_t kept = 0;
    for (unsigned i = 0; i < c->blocked_count; i++)
        for (uint32_t j = 0; j < list.count; j++)
            if (list.channel[j] == c->blocked[i]) {
                c->blocked[kept++] = c->blocked[i];
                // Stops at the first match, so a blocked channel is kept once even if the allowed
                // list repeats it.
                break;
            }
    if (kept != c->blocked_count) {
        conf_log(LOG_INFO, "Unallowed blocked-channels by regulatory domain removed");
        c->blocked_count = kept;
    }
    return 1;
}

// Reads the working configuration into the record and leaves absent values unset for
// set_defaults(). The caller owns cfg and frees it after a failure too, so the early returns in
// the GET macros leak nothing.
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
        // The first width found ends the loop. Storing i + 1 ties the table's order to the CONF_BW
        // values: 20MHz gives 1, 40MHz 2 and 80MHz 3.
        for (unsigned i = 0; i < 3 && c->bandwidth == CONF_BW_UNSET; i++)
            if (cnode_child_exists(cfg, "bandwidth %s", widths[i]) == OSTREL_RESULT_TRUE)
                c->bandwidth = i + 1;
    }
    int present;
    if (!read_leaf(cfg, "channel", text, sizeof(text), &present))
        return 0;
    // "auto" and an absent leaf both leave channel at 0, which skips the regulatory channel check.
    if (present && strcmp(text, "auto") != 0) {
        long chan;
        if (!parse_number(text, 1, 255, &chan)) {
            conf_log(LOG_ERR, "The value '%s' of '%s' is out of range", text, "channel");
            return 0;
        }
        c->channel = (uint8_t)chan;
    }
    GET_U8(cfg, "tx-power dbm", c->tx_power);
    GET_U8(cfg, "spatial-streams", c->spatial_streams);
    if (!read_leaf(cfg, "short-gi", text, sizeof(text), &present))
        return 0;
    if (present && strcmp(text, "true") == 0)
        c->short_gi = 1;
    // Each side becomes a mask, so "ant1" and "ant2" together give 3 and no selection gives 0.
    c->rx_antenna = (uint8_t)child_bits(cfg, "antenna-selection rx", antenna_names, COUNT(antenna_names));
    c->tx_antenna = (uint8_t)child_bits(cfg, "antenna-selection tx", antenna_names, COUNT(antenna_names));
    GET_U32(cfg, "beacon-interval", c->beacon_interval, 65535);
    char blocked[LONG_TEXT_LEN * 2];
    if (!read_leaf(cfg, "auto-channel-selection blocked-channels", blocked, sizeof(blocked), &present) ||
        (present && !set_blocked_channels(c, blocked)))
        return 0;
    /* Both configuration writers give the flag as "true" or "false". */
    if (exists(cfg, "airtime-fairness true"))
        c->airtime_fairness = 1;
    if (exists(cfg, "background-scanning enable"))
        c->bgscan_enable = 1;
    // Set before the read because an absent leaf leaves the field alone, so 3600 survives unless
    // an interval is configured.
    c->bgscan_interval = 3600;
    GET_U32(cfg, "background-scanning sweep-interval", c->bgscan_interval, 0x7fffffffL);
    return 1;
}

// Owns the record until it is linked into the device's list; each failure before that frees it.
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
        // A radio without configuration is still listed, so that interfaces can find it by name,
        // but it skips the defaults and the regulatory checks.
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
    // cfg is already gone here; the defaults come from radio, the monitoring node.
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

// Unlike a missing radio configuration, a missing radio list is an error: without it no interface
// could be tied to a radio.
int discover_controllers(ostrel_t *session, conf_device_t *device)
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

