// The session loop of kyt::Client: states, steps, waits and back-off.
#include "Client.h"

#include "ClientCredentials.h"
#include "ClientGlobalVars.h"
#include "ConfigText.h"
#include "CredentialCheck.h"
#include "Curl.h"
#include "GlobalSettings.h"
#include "Logger.h"
#include "OstrelWrapper.h"
#include "RestAPI_GetCerts.h"
#include "RestAPI_GetTime.h"
#include "RestAPI_SendConfigurationResult.h"
#include "RestAPI_SendChannelsInfo.h"
#include "RestAPI_SendClientsInfo.h"
#include "RestAPI_SendDeviceInfo.h"
#include "RestAPI_SendEventsEx.h"
#include "RestAPI_SendNeighborsInfo.h"
#include "RestAPI_SendRemoteActionAlert.h"
#include "RestAPI_SendWaitConfirm.h"
#include "Signals.h"
#include "SyncConfigHandler.h"
#include "TaskHandler.h"
#include "WlanMapHelper.h"

#include <stdexcept>
#include <sys/select.h>

namespace kyt {

namespace {

// Longest back-off wait; the next failure with a configuration still pending
// takes the connection-lost decision instead of waiting.
const int maxBackOff = 128;
const int initialBackOff = 8;

std::function<void(long)>& sleepHook()
{
    static std::function<void(long)> hook;
    return hook;
}

long pollInterval()
{
    return GlobalSettings::getPollInterval();
}

} // namespace

void Client::setSleepHookForTest(std::function<void(long)> hook)
{
    sleepHook() = std::move(hook);
}

void Client::run(bool sleepFirst)
{
    Logger::log(5, "kyt-client state machine (re)started...");
    if (sleepFirst)
        sleepSeconds(pollInterval());
    // Every start talks to the server and to the configuration daemon
    // through new objects, built from the settings now in force.
    Curl::reset();
    try {
        OstrelWrapper::resetInstance();
        writeServiceValue("url", GlobalSettings::getUrl());
    } catch (const OstrelWrapperException& e) {
        // The daemon is away: the turns fail until it is back, and each
        // asks for a new session.
        OstrelWrapper::dropInstance();
        logDaemonFailure(isTerminateRequested() ? 5 : 4, "Client::run(): ", e);
    }

    for (;;) {
        if (ClientGlobalVars::getRestartStateMachine()) {
            ClientGlobalVars::setRestartStateMachine(false);
            return;
        }
        if (isTerminateRequested()) {
            releaseControlOnTerminate();
            return;
        }
        if (isReloadRequested()) {
            Logger::log(5, "received SIGHUP: do reload cfg file...");
            return;
        }
        // Whatever the server, the daemon or the platform does to one turn,
        // the next turn comes: the program ends only by a signal (or a bad
        // start). A server or daemon that repeats a fault at every poll
        // would otherwise restart the device's management in a loop.
        try {
            runStep();
        } catch (const CurlInterrupted& e) {
            // A terminate request aborted a transfer. The next turn takes the
            // terminate path, so configuration control is released as on any
            // other stop and the program still ends through its stop steps.
            if (isTerminateRequested())
                Logger::log(5, std::string("transfer aborted by SIGTERM/SIGINT: ") + e.what());
            else
                failTurn(e.what());
        } catch (const OstrelWrapperException& e) {
            // The session is dropped already; the next request opens a new
            // one. A terminate request ends a wait for the daemon as it ends
            // a transfer: the next turn takes the terminate path.
            if (isTerminateRequested()) {
                logDaemonFailure(5, "daemon request aborted by SIGTERM/SIGINT: ", e);
            } else {
                logDaemonFailure(3, "Client::run(): turn failed: ", e);
                failTurn(std::string());
            }
        } catch (const std::exception& e) {
            failTurn(e.what());
        }
        // Stored credentials the server keeps refusing are given up.
        const auto verdict = Curl::getInstance()->takeClientCertVerdict();
        (void)noteClientCertTurn(verdict == Curl::ClientCertVerdict::refused,
                                 verdict == Curl::ClientCertVerdict::accepted);
        try {
            writeStatistics();
        } catch (const OstrelWrapperException& e) {
            // With a terminate request pending the write may have been cut
            // short by it; the daemon is then not to blame.
            logDaemonFailure(isTerminateRequested() ? 5 : 4, "Client::run(): statistics not published: ", e);
        }
    }
}

void Client::logDaemonFailure(int level, const std::string& prefix, const OstrelWrapperException& e)
{
    // The daemon's words may quote the configuration line it refused.
    logConfigLines(level, prefix, e.getFullMessage());
    if (!e.getDetails().empty())
        logConfigLines(level, "Ostrel mret: ", e.getDetails());
}

void Client::failTurn(const std::string& why)
{
    if (!why.empty())
        Logger::log(3, "Client::run(): turn failed: " + outsideForLog(why));
    setState(DISCONNECTED);
    sleepSeconds(pollInterval());
}

void Client::releaseControlOnTerminate()
{
    // With the daemon away there is nothing to release, and the stop steps
    // must still run.
    try {
        const std::string service = OstrelWrapper::getInstance()->optCfgVal("service kyt");
        const std::string disabled = OstrelWrapper::getInstance()->optCfgVal("service kyt disable");
        if (service.empty() || !disabled.empty())
            (void)dropConfigControl();
    } catch (const OstrelWrapperException& e) {
        logDaemonFailure(4, "Client: configuration control not released: ", e);
    }
}

void Client::runStep()
{
    switch (_state) {
    case INIT:
        stepInit();
        break;
    case DISCONNECTED:
        stepDisconnected();
        break;
    case AUTH:
        stepAuth();
        break;
    case UPDATE:
        stepUpdate();
        break;
    case CONNECTED:
        stepConnected();
        break;
    default:
        throw std::runtime_error("Client::run(): Unknown _state");
    }
}

void Client::stepInit()
{
    setState(DISCONNECTED);
    const auto curl = Curl::getInstance();
    curl->setConnectionReuse(false);
    curl->setClientCredentials(false);
}

void Client::stepDisconnected()
{
    if (!canGrabConfigControl()) {
        sleepSeconds(pollInterval());
        return;
    }
    if (!RestAPI_GetTime().perform()) {
        backOff();
        return;
    }
    if (!GlobalSettings::getClientCredentials().exist(true)) {
        setState(AUTH);
        sleepSeconds(1);
        return;
    }
    if (!grabConfigControl()) {
        sleepSeconds(pollInterval());
        return;
    }
    enterUpdate();
}

void Client::stepAuth()
{
    bool received = false;
    try {
        received = RestAPI_GetCerts().perform();
    } catch (const ProvisioningError& e) {
        // Already explained at level 3 by the credentials; without the
        // provisioned key no request is made, and the turn fails like a
        // refused certificate request.
        Logger::log(4, std::string("RestAPI_GetCerts finished with error (") + e.what() + ")");
    }
    if (!received) {
        ClientGlobalVars::getStatistics().authErrors += 1;
        backOff();
        return;
    }
    if (!grabConfigControl()) {
        setState(DISCONNECTED);
        sleepSeconds(pollInterval());
        return;
    }
    enterUpdate();
}

void Client::enterUpdate()
{
    const auto curl = Curl::getInstance();
    curl->setClientCredentials(true);
    curl->setConnectionReuse(true);
    setState(UPDATE);
    sleepSeconds(1);
}

void Client::stepUpdate()
{
    {
        // Clean-up mode: a task left pending by a previous session is
        // cancelled rather than run.
        TaskHandler handler(true);
        if (!handler.run()) {
            ClientGlobalVars::getStatistics().regErrors += 1;
            backOff();
            return;
        }
    }
    if (ClientGlobalVars::getConfigPendingConfirm()) {
        // The previous session committed a configuration: keep it. The
        // server was told the load succeeded; when the daemon will not keep
        // it, the server hears of the failure instead of waiting for a
        // confirmation.
        if (!saveCommittedConfiguration()) {
            // Cut short by a terminate request: whether the daemon saved
            // is unknown, so nothing is decided; the loop stops.
            if (isTerminateRequested())
                return;
            ClientGlobalVars::setConfigPendingConfirm(false);
            setState(CONNECTED);
            sleepSeconds(1);
            return;
        }
        if (ClientGlobalVars::getWaitConfirm()) {
            RestAPI_SendWaitConfirm confirm(ClientGlobalVars::getPendingTaskId());
            (void)confirm.perform();
        }
        ClientGlobalVars::setConfigPendingConfirm(false);
    } else {
        if (!SyncConfigHandler().syncOnStartup()) {
            backOff();
            return;
        }
        if (ClientGlobalVars::getSendRebootAlert()) {
            if (!RestAPI_SendRemoteActionAlert().sendRebootAlert()) {
                backOff();
                return;
            }
            ClientGlobalVars::setSendRebootAlert(false);
        }
    }
    setState(CONNECTED);
    sleepSeconds(1);
}

bool Client::saveCommittedConfiguration()
{
    try {
        OstrelWrapper::getInstance()->save();
        return true;
    } catch (const OstrelWrapperException& e) {
        if (isTerminateRequested()) {
            // The daemon may have saved it after all: the server hears no
            // verdict, after the OK it had for the load.
            logDaemonFailure(5, "Client: saving the committed configuration aborted by SIGTERM/SIGINT: ", e);
            return false;
        }
        const std::string what = "Client: saving the committed configuration failed: ";
        std::string text = what + e.getFullMessage();
        logDaemonFailure(3, what, e);
        if (!e.getDetails().empty())
            text += "\n" + e.getDetails();
        ClientGlobalVars::getStatistics().loadConfFail += 1;
        RestAPI_SendConfigurationResult result(static_cast<int>(ConfigResultStatus::ERROR),
                                               ClientGlobalVars::getPendingTaskId(), text);
        (void)result.perform();
        return false;
    }
}

void Client::stepConnected()
{
    const bool ap = GlobalSettings::getRole() == "ap";
    if (ap) {
        try {
            WlanMapHelper::readStatistics();
        } catch (const WlanCapabilityError& e) {
            // The radio monitor has not published the radios' capabilities
            // (yet): no WLAN report can be built, so the turn fails and is
            // tried again after a poll interval.
            Logger::log(4, escapeControl(std::string("Client::stepConnected(): ") + e.what()));
            setState(DISCONNECTED);
            sleepSeconds(pollInterval());
            return;
        }
    }
    bool ok = RestAPI_SendDeviceInfo().perform();
    if (ok && ap) {
        // A failed clients report does not end the turn; it only skips the
        // neighbours. A report whose subtree could not be read is not sent
        // at all (the snapshot logged why).
        const WlanStatistics& snapshot = WlanMapHelper::getInstance().getStatistics();
        if (snapshot.radiosReadable())
            ok = RestAPI_SendChannelsInfo().perform();
        if (ok && (!snapshot.clientsReadable() || RestAPI_SendClientsInfo().perform())
            && snapshot.neighborsReadable())
            (void)RestAPI_SendNeighborsInfo().perform();
    }
    if (ok)
        ok = RestAPI_SendEventsEx().perform();
    // The reports are sent: the next turn reads a snapshot of its own.
    if (ap)
        WlanMapHelper::dropStatistics();
    if (ok)
        ok = SyncConfigHandler().syncIfChanged();
    if (ok) {
        TaskHandler handler(false);
        ok = handler.run();
    }
    if (!ok) {
        setState(DISCONNECTED);
        sleepSeconds(pollInterval());
        return;
    }
    // A configuration load asked for a restart: the next turn returns.
    if (!ClientGlobalVars::getRestartStateMachine())
        sleepSeconds(pollInterval());
}

void Client::backOff()
{
    setState(DISCONNECTED);
    if (!ClientGlobalVars::getConfigPendingConfirm()) {
        sleepSeconds(pollInterval());
        return;
    }
    if (_backOff <= maxBackOff) {
        sleepSeconds(_backOff);
        _backOff *= 2;
        return;
    }
    // The server stayed away for the whole back-off while a committed
    // configuration waits: roll it back or keep it, once.
    ClientGlobalVars::setConfigPendingConfirm(false);
    _backOff = initialBackOff;
    TaskHandler handler(false);
    handler.handleConnectionLost(ClientGlobalVars::getWaitConfirm());
}

void Client::setState(State state)
{
    if (state == _state)
        return;
    if (state == DISCONNECTED) {
        const auto curl = Curl::getInstance();
        curl->setConnectionReuse(false);
        curl->setClientCredentials(false);
    }
    const int old = _state;
    _state = state;
    Logger::log(5, "state changed from " + stateName(old) + " to " + stateName(_state));
    try {
        writeServiceValue("state", stateName(_state));
    } catch (const OstrelWrapperException& e) {
        // Published again with the next change; the daemon's failure is the
        // turn's to handle.
        logDaemonFailure(4, "Client::setState(): state not published: ", e);
    }
}

void Client::sleepSeconds(long seconds)
{
    // A request consumed by an earlier wait (or by a transfer, which carries
    // on after a SIGHUP) must not cost a whole interval.
    if (isTerminateRequested() || isReloadRequested())
        return;
    Logger::log(7, "Sleeping for " + std::to_string(seconds) + "s");
    if (sleepHook()) {
        sleepHook()(seconds);
        return;
    }
    const struct timespec timeout = {static_cast<time_t>(seconds), 0};
    (void)::pselect(0, nullptr, nullptr, nullptr, &timeout, getSavedSignalMask());
}

void Client::sleepPollInterval()
{
    sleepSeconds(pollInterval());
}

} // namespace kyt
