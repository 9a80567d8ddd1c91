// Fuzz target: the check of a profile image read back from its file.  The
// input patches a valid two-VAP image: records of a little-endian 32-bit
// offset (taken modulo the image's size), a length byte and that many
// bytes.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "acfg_ctrl.h"
#include "acfg_profile.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static acfg_wlan_profile_t *p = (acfg_wlan_profile_t *)malloc(sizeof(*p));
    char why[96];

    memset(p, 0, sizeof(*p));
    acfg_init_profile(p);
    strcpy(p->radio_params.radio_name, "wifi0");
    strcpy(p->vap_params[0].vap_name, "wlan0");
    strcpy(p->vap_params[1].vap_name, "wlan1");
    p->num_vaps = 2;
    while (size >= 5) {
        const uint32_t at = (uint32_t)(data[0] | data[1] << 8 | data[2] << 16 | (uint32_t)data[3] << 24) %
                            sizeof(*p);
        size_t len = data[4];
        data += 5;
        size -= 5;
        if (len > size)
            len = size;
        if (len > sizeof(*p) - at)
            len = sizeof(*p) - at;
        memcpy((uint8_t *)p + at, data, len);
        data += len;
        size -= len;
    }
    if (!acfg_profile_valid(p, why, sizeof(why))) {
        if (!memchr(why, '\0', sizeof(why)))
            __builtin_trap();
        return 0;
    }
    // What the diff then relies on.
    if (p->num_vaps > ACFG_MAX_VAPS_PER_RADIO || p->generic_vaps.size > ACFG_MAX_VAPS_PER_RADIO)
        __builtin_trap();
    for (int i = 0; i < p->num_vaps; i++) {
        const acfg_wlan_profile_vap_params_t *v = &p->vap_params[i];
        if (v->vap_name[0] && (!acfg_valid_ifname(v->vap_name, sizeof(v->vap_name)) ||
                               v->node_params.num_node > ACFG_PROFILE_ACL_MAX ||
                               !memchr(v->ssid, '\0', sizeof(v->ssid))))
            __builtin_trap();
    }
    return 0;
}
