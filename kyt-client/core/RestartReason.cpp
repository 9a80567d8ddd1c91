/*
 * Turns a restart number into its name by table index, so the names must stay in the order of the
 * enum's values.
 */
#include "RestartReason.h"

namespace kyt {

const char* const restartReasonNames[restartReasonCount] = {
    "BY_USER_RESTART",      "ROLLBACK_RESTART",     "LOAD_FIRMWARE_RESTART",
    "REMOTE_CMD_RESTART",   "NOT_REPORTED_RESTART", "UNEXPECTED_RESTART",
};

const char* restartReasonName(int reason)
{
    if (reason < 0 || reason >= restartReasonCount)
        return nullptr;
    return restartReasonNames[reason];
}

} // namespace kyt
