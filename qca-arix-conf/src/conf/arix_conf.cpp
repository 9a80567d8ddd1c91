/* Configuration discovery: the working configuration and the monitoring
 * tree into the device model, with the radios' capability defaults and the
 * regulatory checks.  The program only reads both trees.  This file holds
 * the session, the device and the leaf readers; the radios, the interfaces
 * and band steering have a file each. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <syslog.h>

#include "arix_discover.h"
#include "regulatory.h"

// Absence isn't an error: OSTREL_FAILURE returns 1 with *present at 0, and any other code except
// success is logged and returns 0. Callers must check both results, and buf counts as a value only
// while *present is 1.
int read_leaf(cnode *node, const char *path, char *buf, size_t size, int *present)
{
    const ostrel_code_t code = cnode_get_child_str(node, buf, size, "%s", path);

    *present = code == OSTREL_SUCCESS;
    if (code == OSTREL_SUCCESS || code == OSTREL_FAILURE)
        return 1;
    conf_log(LOG_ERR, "Cannot read '%s'", path);
    return 0;
}

// An absent leaf returns 1 without touching *out, so a default stored there beforehand survives. A
// value that parse_number refuses for low to high returns 0 and also clears *present, so a caller
// looking at *present alone won't take it as set.
int get_ranged(cnode *node, const char *path, long low, long high, long *out, int *present)
{
    char text[TEXT_LEN];

    if (!read_leaf(node, path, text, sizeof(text), present))
        return 0;
    if (!*present)
        return 1;
    if (!parse_number(text, low, high, out)) {
        conf_log(LOG_ERR, "The value '%s' of '%s' is out of range", text, path);
        *present = 0;
        return 0;
    }
    return 1;
}

// When the leaf is absent, field keeps what it held and the result is still 1. Otherwise the
// result is that of conf_set_field.
int get_text(cnode *node, const char *path, char *field, size_t size, int secret)
{
    char text[LONG_TEXT_LEN];
    int present;

    if (!read_leaf(node, path, text, sizeof(text), &present))
        return 0;
    if (!present)
        return 1;
    int ok = conf_set_field(field, size, text, secret);
    // The stack copy of a secret is wiped once conf_set_field has run; explicit_bzero is used
    // because a plain memset of a buffer about to go out of scope may be optimised away.
    if (secret)
        explicit_bzero(text, sizeof(text));
    return ok;
}

int exists(cnode *node, const char *path)
{
    return cnode_child_exists(node, "%s", path) == OSTREL_RESULT_TRUE;
}

// Children with names outside the table are ignored, and no match gives 0. With entries of bits 1,
// 2 and 4, where only the first and third exist below path, the result is 5.
uint32_t child_bits(cnode *node, const char *path, const struct bit_name *table, size_t count)
{
    uint32_t bits = 0;
    for (size_t i = 0; i < count; i++)
        if (cnode_child_exists(node, "%s %s", path, table[i].name) == OSTREL_RESULT_TRUE)
            bits |= table[i].bit;
    return bits;
}

int each_child(ostrel_t *session, conf_device_t *device, cnode *parent, const char *path, const char *failed,
               child_step step)
{
    // The count is taken once, so step must not add or remove children of parent. The first
    // failure ends the walk.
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
        // child starts each pass as NULL, so a failed lookup leaves nothing to free by mistake. It
        // is freed after a failed step too, so step must not keep the pointer.
        if (child)
            cnode_free(child, 0);
    }
    return ok;
}

/* ---- the device ---------------------------------------------------------- */

void device_deinit(conf_device_t *device)
{
    if (!device)
        return;
    while (!dl_list_empty(&device->controllers)) {
        conf_controller_t *c = dl_list_entry(device->controllers.next, conf_controller_t, list);
        // Unlinked before its release, because the loop rereads the list head on each pass and
        // must not meet this entry again.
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
    // Two letters are copied without a terminator.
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
    // Must come before the defaults: if they fail, device_deinit walks this list, and a merely
    // zeroed head would not look empty.
    dl_list_init(&device->controllers);
    if (!device_set_defauls(device)) {
        conf_log(LOG_ERR, "Cannot set 'device' default values");
        device_deinit(device);
        return NULL;
    }
    return device;
}

/* Radios are wifi0 to wifi8: the name goes into driver requests and paths. */
conf_controller_t *controllers_find(struct dl_list *list, const char *name)
{
    // The result points into the list, which keeps ownership; NULL means no match.
    conf_controller_t *c;

    dl_list_for_each(c, list, conf_controller_t, list)
        if (strncmp(c->name, name, CONF_NAME_LEN) == 0)
            return c;
    return NULL;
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
    // sscanf doesn't count %n, so six means all bytes were read and end is set. For
    // "00:11:22:33:44:55" end is 17, where the terminator sits; trailing text puts another
    // character there and is refused.
    if (sscanf(text, "%hhx:%hhx:%hhx:%hhx:%hhx:%hhx%n", &m[0], &m[1], &m[2], &m[3], &m[4], &m[5], &end) != 6 ||
        text[end] != '\0') {
        conf_log(LOG_ERR, "Invalid base mac address '%s'", text);
        return 0;
    }
    // Without this section the defaults for country and installation stay in force.
    if (ostrel_get_working(session, &wlan, "controllers wlan") == OSTREL_SUCCESS) {
        int present;
        if (!read_leaf(wlan, "country", text, sizeof(text), &present)) {
            cnode_free(wlan, 1);
            return 0;
        }
        if (present) {
            /* Exactly two letters: a longer code cut to two would name
             * another country. */
            if (strlen(text) != 2) {
                conf_log(LOG_ERR, "Invalid country '%s'", text);
                cnode_free(wlan, 1);
                return 0;
            }
            memcpy(device->country, text, 2);
        }
        if (exists(wlan, "installation")) {
            // An installation node replaces the default of both bits: with only "indoor" below it,
            // the outdoor bit is gone, and with neither child the value is 0.
            device->installation = 0;
            if (exists(wlan, "installation indoor"))
                device->installation |= CONF_INSTALL_INDOOR;
            if (exists(wlan, "installation outdoor"))
                device->installation |= CONF_INSTALL_OUTDOOR;
        }
        cnode_free(wlan, 1);
    }
    // Each stage runs only if the one before it succeeded, and the later ones find the radios
    // already in the device.
    return discover_controllers(session, device) && discover_interfaces(session, device) &&
           discover_lbd_service(session, device);
}

// The caller owns the returned device and releases it with device_deinit. On failure, whatever was
// already gathered is released here and NULL is returned.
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
    // Reached after a failed ostrel_init as well; session starts as NULL so the pointer is never
    // indeterminate.
    ostrel_free(session);
    return result;
}
