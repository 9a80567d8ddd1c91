// Keeps the server's copy of the device configuration in step.
//
// At every start of the session (UPDATE without a pending configuration)
// syncOnStartup compares the running configuration with the server's
// "system" copy; in the router role it sends the running configuration when
// they differ. While the session runs, syncIfChanged watches the daemon's
// commit counter and, in the router role, sends the configuration again
// after every commit the client did not make itself (the client's own
// commits are recorded through noteOwnCommit).
//
// The last seen commit counter is one value for the whole process; a
// handler has no state of its own and is built around each use.
#pragma once

class SyncConfigHandler {
public:
    SyncConfigHandler();
    ~SyncConfigHandler();

    // False when the server's copy could not be fetched, when the radios
    // are not known yet (role ap), or when the running configuration could
    // not be sent. A copy that cannot be read counts as different.
    bool syncOnStartup();
    // False only when a needed report failed.
    bool syncIfChanged();
    // Records the counter step of the client's own commit as expected.
    static void noteOwnCommit();
    // Whether the daemon's counter moved since last seen; records the new
    // value.
    static bool commitCounterChanged(bool expected);
    static int getCommitCounter();
};
