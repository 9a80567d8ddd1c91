#include "ClientSeams.h"

#include "Logger.h"

namespace kyt {

namespace {

bool notYetBuilt(const std::string& call, const char* outcome = " answers true")
{
    Logger::log(6, "not yet built: " + call + outcome);
    return true;
}

const char* flag(bool value)
{
    return value ? "true" : "false";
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

TaskHandler::TaskHandler(bool cleanupMode) : cleanupMode_(cleanupMode)
{
}

bool TaskHandler::run()
{
    return notYetBuilt(std::string("TaskHandler(cleanupMode=") + flag(cleanupMode_) + ")::run()");
}

void TaskHandler::handleConnectionLost(bool rollback)
{
    (void)notYetBuilt(std::string("TaskHandler::handleConnectionLost(rollback=") + flag(rollback) + ")",
                      " does nothing");
}

RestAPI_SendWaitConfirm::RestAPI_SendWaitConfirm(const std::string& taskId) : taskId_(taskId)
{
}

bool RestAPI_SendWaitConfirm::perform()
{
    return notYetBuilt("RestAPI_SendWaitConfirm(" + escapeControl(taskId_) + ")::perform()");
}

} // namespace kyt

bool SyncConfigHandler::syncOnStartup()
{
    return kyt::notYetBuilt("SyncConfigHandler::syncOnStartup()");
}

bool SyncConfigHandler::syncIfChanged()
{
    return kyt::notYetBuilt("SyncConfigHandler::syncIfChanged()");
}
