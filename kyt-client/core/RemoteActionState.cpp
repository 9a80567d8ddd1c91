/*
 * Turns a state number into its name by plain indexing, so the array must keep the enum's order: 4
 * gives "ERROR".
 */
#include "RemoteActionState.h"

namespace kyt {

const char* const remoteActionStateNames[remoteActionStateCount] = {
    "PENDING", "OK", "SENT", "NOT_SUPPORTED", "ERROR", "RECEIVED",
};

const char* remoteActionStateName(int state)
{
    if (state < 0 || state >= remoteActionStateCount)
        return nullptr;
    return remoteActionStateNames[state];
}

} // namespace kyt
