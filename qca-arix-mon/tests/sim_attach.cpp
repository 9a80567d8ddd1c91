// Linked only into qca-arix-mon-sim: points the daemon's driver door at the
// simulated driver before main() runs.
#include "arix_driver.h"
#include "simwifi.h"

namespace {

struct Attach {
    Attach() { arix_driver_ioctl = simwifi_ioctl; }
} attach;

} // namespace
