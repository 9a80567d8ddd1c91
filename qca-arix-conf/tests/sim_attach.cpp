// Linked only into qca-arix-conf-sim: points the library's driver door at
// the simulated driver before main() runs.
#include "acfg_api.h"
#include "simwifi.h"

namespace {

struct Attach {
    Attach() { acfg_driver_ioctl = simwifi_ioctl; }
} attach;

} // namespace
