/*
 * A GET that adds nothing of its own and leaves the reply to the base's onResponse().
 */
#include "RestAPI_GetTime.h"

namespace kyt {

RestAPI_GetTime::RestAPI_GetTime() : RestAPIAction("/api/server/time/", GET)
{
}

RestAPI_GetTime::~RestAPI_GetTime() = default;

void RestAPI_GetTime::buildRequest()
{
}

} // namespace kyt
