/*
 * Sends one state string per function; the 0 argument keeps NOTIFY_SOCKET in the environment, so
 * later calls still find it.
 */
#include "ServiceNotify.h"

#include <systemd/sd-daemon.h>
#include <unistd.h>

namespace kyt {

void notifyReady()
{
    (void)sd_notifyf(0, "READY=1\nMAINPID=%d", static_cast<int>(::getpid()));
}

void notifyReloading()
{
    (void)sd_notify(0, "RELOADING=1");
}

void notifyStopping()
{
    (void)sd_notify(0, "STOPPING=1");
}

void notifyWatchdog()
{
    (void)sd_notify(0, "WATCHDOG=1");
}

} // namespace kyt
