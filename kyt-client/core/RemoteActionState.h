// Progress states of a server task (remote action), as reported to the
// server.
#pragma once

namespace kyt {

enum class RemoteActionState : int {
    PENDING = 0,
    OK = 1,
    SENT = 2,
    NOT_SUPPORTED = 3,
    ERROR = 4,
    RECEIVED = 5,
};

constexpr int remoteActionStateCount = 6;
extern const char* const remoteActionStateNames[remoteActionStateCount];

// The state's name as sent, or null for a number outside the table.
const char* remoteActionStateName(int state);

} // namespace kyt
