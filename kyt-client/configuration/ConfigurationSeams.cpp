/*
 * Answers a remote command of whatever type with NOT_SUPPORTED, after logging its name at level 4.
 */
#include "ConfigurationSeams.h"

#include "Logger.h"
#include "TaskHandler.h"

namespace kyt {

bool TaskHandler::runRemoteCommand(TaskType type)
{
    (void)type;
    Logger::logOutsideLines(4, "", "not yet built: remote command \"" + commandName_ + "\", answering NOT_SUPPORTED");
    return sendNotSupported();
}

} // namespace kyt
