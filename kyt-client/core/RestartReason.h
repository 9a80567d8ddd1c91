// Why the device last restarted. The number is also the reason argument of
// the platform's reboot command and what the platform reports under
// "system info reboot-reason id".
#pragma once

namespace kyt {

enum class RestartReason : int {
    BY_USER_RESTART = 0,
    ROLLBACK_RESTART = 1,
    LOAD_FIRMWARE_RESTART = 2,
    REMOTE_CMD_RESTART = 3,
    NOT_REPORTED_RESTART = 4,
    UNEXPECTED_RESTART = 5,
};

constexpr int restartReasonCount = 6;
extern const char* const restartReasonNames[restartReasonCount];

// The reason's name, or null for a number outside the table.
const char* restartReasonName(int reason);

} // namespace kyt
