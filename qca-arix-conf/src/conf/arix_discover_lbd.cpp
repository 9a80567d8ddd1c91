/* Discovery of band steering: the SSIDs steered between bands and between
 * access points, and the 5 GHz preference. */
#include <string.h>
#include <syslog.h>

#include "arix_discover.h"

// Copies the band steering list, the 5 GHz preference and the access point steering list from the
// working tree into the device's lbd record. A list that cannot be fetched stays as it was, and
// entries beyond CONF_STEERING_SSIDS are logged and left out, so nothing here fails the run.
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

int discover_lbd_service(ostrel_t *session, conf_device_t *device)
{
    cnode *node = NULL;

    set_lbd_steering_ssids(session, &device->lbd.band_steering, "system wlan band-steering ssids");
    // The preference is on when the enable node can be fetched; its value is not looked at.
    device->lbd.prio_5ghz = ostrel_get_working(session, &node, "system wlan band-steering 5ghz_prio enable") ==
                            OSTREL_SUCCESS;
    // node stays NULL when nothing was handed out, so it is freed only if set.
    if (node)
        cnode_free(node, 1);
    set_lbd_steering_ssids(session, &device->lbd.ap_steering, "system wlan ap-steering ssids");
    return 1;
}

