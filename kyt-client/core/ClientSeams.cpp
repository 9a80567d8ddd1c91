/*
 * Each perform() hands its own name to one helper, which logs it at level 6 and returns true, so
 * stepConnected() counts the report as delivered and goes on to the configuration sync and the
 * task handler.
 */
#include "ClientSeams.h"

#include "Logger.h"

namespace kyt {

namespace {

bool notYetBuilt(const std::string& call, const char* outcome = " answers true")
{
    Logger::log(6, "not yet built: " + call + outcome);
    return true;
}

} // namespace

bool RestAPI_SendDeviceInfo::perform()
{
    return notYetBuilt("RestAPI_SendDeviceInfo::perform()");
}

bool RestAPI_SendChannelsInfo::perform()
{
    return notYetBuilt("RestAPI_SendChannelsInfo::perform()");
}

bool RestAPI_SendClientsInfo::perform()
{
    return notYetBuilt("RestAPI_SendClientsInfo::perform()");
}

bool RestAPI_SendNeighborsInfo::perform()
{
    return notYetBuilt("RestAPI_SendNeighborsInfo::perform()");
}

bool RestAPI_SendEventsEx::perform()
{
    return notYetBuilt("RestAPI_SendEventsEx::perform()");
}

} // namespace kyt
