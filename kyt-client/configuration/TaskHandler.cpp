#include "TaskHandler.h"

#include "ClientGlobalVars.h"
#include "ConfigText.h"
#include "GlobalSettings.h"
#include "Helpers.h"
#include "Logger.h"
#include "OstrelWrapper.h"
#include "RemoteActionState.h"
#include "RestAPI_GetConfiguration.h"
#include "RestAPI_SendConfigurationResult.h"
#include "RestAPI_SendRemoteActionStatus.h"
#include "Signals.h"
#include "SyncConfigHandler.h"
#include "SystemCommand.h"


namespace kyt {

namespace {

const char* const loadFailedText = "TaskHandler: processing LOAD_CONFIGURATION failed: ";

const char* kindName(TaskType type)
{
    return type == TaskType::REMOTE_COMMAND_EX ? "REMOTE_COMMAND_EX" : "REMOTE_COMMAND";
}

} // namespace

TaskHandler::TaskHandler(bool cleanupMode) : cleanupMode_(cleanupMode)
{
}

TaskHandler::~TaskHandler()
{
    if (rebootOnDestruction_)
        reboot(RestartReason::ROLLBACK_RESTART);
}

bool TaskHandler::run()
{
    if (!tasks_.perform())
        return false;
    const TaskType type = tasks_.getType();
    switch (type) {
    case TaskType::NONE:
        return true;
    case TaskType::LOAD_CONFIGURATION:
        param_ = tasks_.getParam();
        param1_ = tasks_.getParam1();
        Logger::logOutsideLines(5, "", "TaskHandler processing LOAD_CONFIGURATION " + param_ + " param1: " + param1_);
        return loadConfiguration();
    case TaskType::REMOTE_COMMAND:
        param_ = tasks_.getParam();
        param1_ = tasks_.getParam1();
        commandName_ = param_;
        break;
    case TaskType::REMOTE_COMMAND_EX:
        commandName_ = tasks_.getCommand();
        break;
    case TaskType::UNKNOWN:
        // A task kind newer than this client: answered, so the server can
        // drop it, instead of ending the program at every poll.
        commandName_ = tasks_.getName();
        Logger::logOutsideLines(3, "", "TaskHandler detected unknown task \"" + commandName_ + "\"");
        return sendNotSupported() && !cleanupMode_;
    }
    if (cleanupMode_)
        return cancelRemoteCommand(type);
    return runRemoteCommand(type);
}

bool TaskHandler::runRemoteCommand(TaskType type)
{
    const RemoteCommandTable& table = type == TaskType::REMOTE_COMMAND_EX ? remoteCommandsEx : remoteCommands;
    const auto found = table.find(commandName_);
    if (found == table.end()) {
        // Answered like an unknown task kind, so the server can drop it;
        // a command added on the server must not end the client at every
        // poll.
        Logger::logOutsideLines(3, "", std::string("TaskHandler detected unknown ") + kindName(type) + " \""
                                           + commandName_ + "\"");
        return sendNotSupported();
    }
    Logger::logOutsideLines(5, "", std::string("TaskHandler processing ") + kindName(type) + " " + commandName_);
    return (this->*found->second)();
}

bool TaskHandler::cancelRemoteCommand(TaskType type)
{
    const std::string task = std::string(kindName(type)) + " " + commandName_;
    Logger::logOutsideLines(5, "", "TaskHandler cleaning up old pending task " + task);
    if (sendError("task cancelled"))
        Logger::logOutsideLines(5, "", "TaskHandler successfully cleaned up old pending task " + task);
    return false;
}

bool TaskHandler::loadConfiguration()
{
    if (cleanupMode_) {
        // A load the server still holds from before a restart is cancelled,
        // not applied: the session that asked for it has gone.
        Logger::logOutsideLines(5, "", "TaskHandler cleaning up old pending task LOAD_CONFIGURATION " + param_);
        if (sendResult(static_cast<int>(ConfigResultStatus::ERROR), "task cancelled"))
            Logger::logOutsideLines(5, "", "TaskHandler successfully cleaned up old pending task LOAD_CONFIGURATION "
                                               + param_);
        return false;
    }

    const auto fetch = RestAPI_GetConfigurationFactory(GlobalSettings::getRole(), param_);
    try {
        if (!fetch->perform())
            return false;
    } catch (const ConfigParseError& e) {
        // A document this client cannot read is a failed load, reported
        // like a refused one; the next poll goes on as usual.
        const std::string text = loadFailedText + std::string(e.what());
        logConfigLines(3, "", text);
        ClientGlobalVars::getStatistics().loadConfTotal += 1;
        reportLoadFailure(text);
        return false;
    }

    // Uncommitted changes of this session die with it.
    OstrelWrapper session(OstrelWrapper::Session::Private);
    const bool confirm = param1_ == "true";
    ClientGlobalVars::getStatistics().loadConfTotal += 1;
    try {
        session.delPaths(fetch->getDeletePaths());
        session.setPaths(fetch->getSetCommands());
        const std::string diff = session.getShow(ostrel::CFGD_GET_SHOW_COMMANDS, ostrel::CFGD_GET_SHOW_DIFF);
        logConfigLines(7, "TaskHandler configuration difference: ", stripComments(diff));
        if (differenceIsEmpty(diff))
            return sendResult(static_cast<int>(ConfigResultStatus::OK_UNCHANGED), "SAME_CONFIG_UNCHANGE");
        if (!sendResult(static_cast<int>(ConfigResultStatus::OK), ""))
            return false;
        session.commit(true);
        // Should any of the bookkeeping below fail, the committed
        // configuration cannot be confirmed or rolled back later: reboot.
        rebootOnDestruction_ = true;
        SyncConfigHandler::noteOwnCommit();
        ClientGlobalVars::setRestartStateMachine(true);
        ClientGlobalVars::setWaitConfirm(confirm);
        ClientGlobalVars::setConfigPendingConfirm(true);
        ClientGlobalVars::setPendingTaskId(param_);
        rebootOnDestruction_ = false;
        return true;
    } catch (const OstrelWrapperException& e) {
        if (isTerminateRequested()) {
            // Cut short by a terminate request (a commit after the grace
            // for its answer): the daemon may have carried it out, so the
            // server, which may have had OK for this load, hears nothing
            // more. The next start cleans the task up.
            logConfigLines(5, "", "TaskHandler: configuration load aborted by SIGTERM/SIGINT: " + e.getFullMessage());
            return false;
        }
        std::string text = loadFailedText + e.getFullMessage();
        logConfigLines(3, "", text);
        if (!e.getDetails().empty()) {
            logConfigLines(3, "Ostrel mret: ", e.getDetails());
            text += "\n" + e.getDetails();
        }
        reportLoadFailure(text);
        if (e.getCode() > 2) {
            rebootOnDestruction_ = true;
            Logger::log(3, "Reboot will be performed due to error applying commit");
        }
        return false;
    }
}

void TaskHandler::reportLoadFailure(const std::string& text)
{
    ClientGlobalVars::getStatistics().loadConfFail += 1;
    // The server hears of the failure if it can; the turn fails either way.
    (void)sendResult(static_cast<int>(ConfigResultStatus::ERROR), text);
}

void TaskHandler::handleConnectionLost(bool rollback)
{
    Logger::log(3, "Taskhandler: seems connection to KYT server lost after commit");
    if (!rollback) {
        OstrelWrapper::getInstance()->save();
        return;
    }
    if (GlobalSettings::getRole() != "ap") {
        // Without the marker the server only misses the rollback note; the
        // rollback itself must still happen.
        try {
            writeFile(rollbackMarker, "");
        } catch (const std::exception& e) {
            Logger::log(3, std::string("Taskhandler: cannot leave the rollback marker: ") + e.what());
        }
    }
    reboot(RestartReason::ROLLBACK_RESTART);
}

void TaskHandler::reboot(RestartReason reason)
{
    const int number = static_cast<int>(reason);
    const char* name = restartReasonName(number);
    Logger::log(1, std::string("Taskhandler: triggering system reboot due to ")
                       + (name ? name : std::to_string(number)) + "...");
    try {
        SystemCommand command({"sudo", rebootScript, "--action", "reboot", "--now", "--reason",
                               std::to_string(number)});
        // Nothing else can be done about it, but after a rollback it leaves
        // an unconfirmed configuration running: it must be seen.
        if (!command.execute())
            Logger::log(3, escapeControl("Taskhandler: system reboot failed (" + command.getStatusText()
                                         + "), ignoring it"));
    } catch (const std::exception& e) {
        Logger::log(0, std::string("Taskhandler: triggering system reboot threw exception (") + e.what()
                           + "), ignoring it");
    }
}

bool TaskHandler::sendStatus(int state, unsigned percentage, const std::string& extraInfo)
{
    RestAPI_SendRemoteActionStatus status(state, percentage, commandName_, extraInfo);
    return status.perform();
}

bool TaskHandler::sendReceived()
{
    return sendStatus(static_cast<int>(RemoteActionState::RECEIVED), 0, "");
}

bool TaskHandler::sendOk()
{
    return sendStatus(static_cast<int>(RemoteActionState::OK), 100, "");
}

bool TaskHandler::sendError(const std::string& text)
{
    return sendStatus(static_cast<int>(RemoteActionState::ERROR), 100, text);
}

bool TaskHandler::sendNotSupported()
{
    return sendStatus(static_cast<int>(RemoteActionState::NOT_SUPPORTED), 100, "");
}

bool TaskHandler::sendResult(int status, const std::string& message)
{
    RestAPI_SendConfigurationResult result(status, param_, message);
    return result.perform();
}

} // namespace kyt
