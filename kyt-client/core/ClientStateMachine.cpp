// The session loop of kyt::Client: states, steps, waits and back-off.
#include "Client.h"

#include "ClientCredentials.h"
#include "ClientGlobalVars.h"
#include "CredentialCheck.h"
#include "Curl.h"
#include "GlobalSettings.h"
#include "Logger.h"
#include "OstrelWrapper.h"
#include "RestAPI_GetCerts.h"
#include "RestAPI_GetTime.h"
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
    OstrelWrapper::resetInstance();
    writeServiceValue("url", GlobalSettings::getUrl());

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
        try {
            runStep();
        } catch (const CurlInterrupted& e) {
            // A terminate request aborted a transfer. The next turn takes the
            // terminate path, so configuration control is released as on any
            // other stop and the program still ends through its stop steps.
            if (!isTerminateRequested())
                throw;
            Logger::log(5, std::string("transfer aborted by SIGTERM/SIGINT: ") + e.what());
        }
        // Stored credentials the server keeps refusing are given up.
        const auto verdict = Curl::getInstance()->takeClientCertVerdict();
        (void)noteClientCertTurn(verdict == Curl::ClientCertVerdict::refused,
                                 verdict == Curl::ClientCertVerdict::accepted);
        writeStatistics();
    }
}

void Client::releaseControlOnTerminate()
{
    const std::string service = OstrelWrapper::getInstance()->optCfgVal("service kyt");
    const std::string disabled = OstrelWrapper::getInstance()->optCfgVal("service kyt disable");
    if (service.empty() || !disabled.empty())
        (void)dropConfigControl();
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
        // The previous session committed a configuration: keep it.
        OstrelWrapper::getInstance()->save();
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
        ok = RestAPI_SendChannelsInfo().perform();
        // A failed clients report does not end the turn; it only skips the
        // neighbours.
        if (ok && RestAPI_SendClientsInfo().perform())
            (void)RestAPI_SendNeighborsInfo().perform();
    }
    if (ok)
        ok = RestAPI_SendEventsEx().perform();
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
    writeServiceValue("state", stateName(_state));
    Logger::log(5, "state changed from " + stateName(old) + " to " + stateName(_state));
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
