#include "SyncConfigHandler.h"

#include "ConfigText.h"
#include "GlobalSettings.h"
#include "Helpers.h"
#include "Logger.h"
#include "OstrelWrapper.h"
#include "RestAPI_GetConfiguration.h"
#include "RestAPI_UpdateConfiguration.h"
#include "Signals.h"
#include "TaskHandler.h"

using kyt::Logger;

namespace {

int lastCommitCounter = 0;

bool sendRunningConfiguration(bool rollbackDone)
{
    return kyt::RestAPI_UpdateConfiguration(rollbackDone).perform();
}

} // namespace

SyncConfigHandler::SyncConfigHandler() = default;

SyncConfigHandler::~SyncConfigHandler() = default;

int SyncConfigHandler::getCommitCounter()
{
    return kyt::OstrelWrapper::getInstance()->getCommitCounter();
}

bool SyncConfigHandler::commitCounterChanged(bool expected)
{
    const int current = getCommitCounter();
    if (current == lastCommitCounter)
        return false;
    const std::string text = "SyncConfigHandler: detected commit-counter change (from "
                             + std::to_string(lastCommitCounter) + " to " + std::to_string(current) + ")";
    if (expected)
        Logger::log(7, text + " (expected, because kyt-client just triggered a commit)");
    else
        Logger::log(5, text + " (informing kyt server...)");
    lastCommitCounter = current;
    return true;
}

void SyncConfigHandler::noteOwnCommit()
{
    (void)commitCounterChanged(true);
}

bool SyncConfigHandler::syncOnStartup()
{
    lastCommitCounter = getCommitCounter();
    Logger::log(5, "SyncConfigHandler: initial value of commit counter " + std::to_string(lastCommitCounter));

    const std::string role = kyt::GlobalSettings::getRole();
    const auto fetch = kyt::RestAPI_GetConfigurationFactory(role, "system");
    bool usable = true;
    try {
        // No copy at all (a transport error, a refusal, a reply that is no
        // readable result envelope) says nothing of the server's copy: a
        // failed step, tried again after the back-off.
        if (!fetch->perform())
            return false;
    } catch (const kyt::ConfigNotReadyError& e) {
        // Nothing can be compared before the radios are known: a failed
        // step, tried again after the back-off.
        kyt::logConfigLines(3, "", std::string("SyncConfigHandler::syncOnStartup() failed: ") + e.what());
        return false;
    } catch (const kyt::ConfigParseError& e) {
        // A copy the device cannot read (a device the server has not
        // configured yet, a document over the reader's limits) is no reason
        // to stay away from the server: it differs from what runs here, and
        // the router's report replaces it. Only a load refuses it.
        kyt::logConfigLines(3, "", std::string("SyncConfigHandler::syncOnStartup() failed: ") + e.what());
        usable = false;
    }

    bool identical = false;
    try {
        // Applied in a session of its own and never committed: only the
        // difference is wanted.
        if (usable) {
            kyt::OstrelWrapper session(kyt::OstrelWrapper::Session::Private);
            session.delPaths(fetch->getDeletePaths());
            session.setPaths(fetch->getSetCommands());
            // Judged as the load judges it: comment lines change nothing.
            identical = kyt::differenceIsEmpty(
                session.getShow(ostrel::CFGD_GET_SHOW_COMMANDS, ostrel::CFGD_GET_SHOW_DIFF));
        }
    } catch (const kyt::OstrelWrapperException& e) {
        // Cut short by a terminate request the comparison says nothing:
        // no judgement, no report; the step fails and the loop stops.
        if (kyt::isTerminateRequested()) {
            kyt::logConfigLines(5, "", "SyncConfigHandler::syncOnStartup() aborted by SIGTERM/SIGINT: "
                                           + e.getFullMessage());
            return false;
        }
        kyt::logConfigLines(3, "", "SyncConfigHandler::syncOnStartup() failed: " + e.getFullMessage());
        kyt::logConfigLines(3, "Ostrel mret: ", e.getDetails());
    }
    if (identical) {
        Logger::log(5, "SyncConfigHandler: active config identical to config saved on KYT Server");
        return true;
    }
    Logger::log(5, "SyncConfigHandler: active config different than config saved on KYT Server");
    if (role == "ap")
        return true;

    Logger::log(5, "SyncConfigHandler: sending active config to KYT Server");
    const bool rollbackDone = kyt::fileExists(kyt::TaskHandler::rollbackMarker, false);
    if (!sendRunningConfiguration(rollbackDone))
        return false;
    // Only once the server has the report that carries the rollback note:
    // a failed report keeps the marker for the next start.
    if (rollbackDone)
        kyt::deleteFile(kyt::TaskHandler::rollbackMarker);
    return true;
}

bool SyncConfigHandler::syncIfChanged()
{
    if (kyt::GlobalSettings::getRole() == "ap")
        return true;
    if (commitCounterChanged(false))
        return sendRunningConfiguration(false);
    Logger::log(5, "SyncConfigHandler: no change detected, nothing to do");
    return true;
}
