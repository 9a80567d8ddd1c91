// kyt-client's notifications to the service manager. Their results are not
// looked at: without a service manager (no NOTIFY_SOCKET) they do nothing.
#pragma once

namespace kyt {

// "READY=1\nMAINPID=<pid>": sent at every start of the state machine.
void notifyReady();
// "RELOADING=1": the settings are being read again (SIGHUP).
void notifyReloading();
// "STOPPING=1": the stop steps after a terminate request.
void notifyStopping();
// "WATCHDOG=1".
void notifyWatchdog();

} // namespace kyt
