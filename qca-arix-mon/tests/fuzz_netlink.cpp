// Fuzz target: the netlink message walk with the link handlers and the
// wireless-event walk, over an inventory of one radio with two VAPs.  The
// driver refuses every request and there is no tree session, so only the
// walks and the inventory are exercised.
#include <errno.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "arix_driver.h"
#include "arix_event.h"
#include "arix_listener.h"
#include "arix_log.h"
#include "arix_inventory.h"
#include "arix_netlink.h"
#include "mon_context.h"

namespace {

int no_driver(int, unsigned long, void *)
{
    errno = ENODEV;
    return -1;
}

mon_interface_t *add_vap(mon_controller_t *radio, const char *name)
{
    mon_interface_t *vap = (mon_interface_t *)calloc(1, sizeof(*vap));
    strcpy(vap->name, name);
    vap->state = ARIX_IFACE_RUN;
    vap->controller = radio;
    dl_list_init(&vap->stations);
    dl_list_add_tail(&radio->interfaces, &vap->list);
    return vap;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    mon_context_t context;
    mon_controller_t *radio = (mon_controller_t *)calloc(1, sizeof(*radio));

    global_log_level = -1; // no syslog from a fuzz run
    arix_driver_ioctl = no_driver;
    memset(&context, 0, sizeof(context));
    dl_list_init(&context.event_subs);
    dl_list_init(&context.controllers);
    arix_listener_init();
    arix_event_init(&context);
    strcpy(radio->name, "wifi0");
    radio->context = &context;
    radio->bkscan_running = 1;
    dl_list_init(&radio->interfaces);
    dl_list_init(&radio->neighbors);
    dl_list_add_tail(&context.controllers, &radio->list);
    add_vap(radio, "wlan0");
    add_vap(radio, "wlan1");

    arix_netlink_process(&context, data, size);

    arix_controllers_deinit(&context);
    arix_event_deinit(&context);
    arix_listener_deinit();
    return 0;
}
