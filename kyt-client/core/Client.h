// The management session of kyt-client: a state machine that takes
// configuration control, checks that the management server answers, fetches
// the device's client certificate when it has none, finishes what a previous
// session left pending, then reports and polls once per poll interval.
//
// The program entry builds one Client per start of the session and calls
// run(), which returns on a restart request, a reload or a terminate request.
// What must outlive a restart lives in ClientGlobalVars.
//
// This class also holds what the session publishes about itself in the
// monitoring tree ("service kyt": state, url, counters), the interface byte
// counter sampling, and configuration control: the monitoring node "system
// management platform" through which kyt-client and the CAPWAP access-point
// daemon exclude each other.
#pragma once

#include <functional>
#include <string>

namespace kyt {

class OstrelWrapperException;

class Client {
public:
    enum State { INIT = 0, DISCONNECTED = 1, AUTH = 2, UPDATE = 3, CONNECTED = 4 };

    // Samples the interface counters and publishes the state INIT.
    Client();
    virtual ~Client();
    Client(const Client&) = delete;
    Client& operator=(const Client&) = delete;

    // The session loop. With sleepFirst it first waits one poll interval.
    // Failures of server exchanges are results; an exception out of a turn
    // (configuration daemon, transport, platform) is logged at level 3 and
    // fails the turn: DISCONNECTED and one poll interval. The abort of a
    // transfer by a terminate request ends the turn so that the terminate
    // path still runs. Only a terminate, reload or restart request returns.
    void run(bool sleepFirst);

    // Changes the state: entering DISCONNECTED switches connection reuse
    // and the client certificate off; the new state is logged and published
    // (a failed publication is a level-4 line).
    void setState(State state);
    // The failure path of DISCONNECTED, AUTH and UPDATE: one poll interval,
    // or with a configuration pending confirmation the waits 8 to 128 s and
    // then the connection-lost decision.
    void backOff();
    // Waits n seconds, ended early by SIGTERM, SIGINT or SIGHUP; returns at
    // once when a terminate or reload request is already pending.
    void sleepSeconds(long seconds);
    void sleepPollInterval();

    // The name of a state; "UNKNOWN" for any other value.
    static std::string stateName(int state);

    // Writes the leaf name of "service kyt" with value (one request); a
    // failed write throws OstrelWrapperException.
    void writeServiceValue(const std::string& name, const std::string& value);
    // Writes all counters of ClientStatistics in one request.
    void writeStatistics();
    // Samples rx/tx bytes of the monitored interfaces from
    // "system interfaces" into ClientGlobalVars and sets the counter time.
    // An interface that is absent or has no usable counters (or no subtree
    // at all) gets (0, 0); a failed daemon request throws.
    void initInterfaceCounters();

    // Control is free when the node is absent or already names "kyt".
    bool canGrabConfigControl();
    bool grabConfigControl();
    // Deletes the node only when it names "kyt".
    bool dropConfigControl();

    // Replaces the pselect wait of sleepSeconds (the log line stays) by a
    // call of hook with the seconds asked for; an empty hook restores the
    // real wait. Lets a test walk through the back-off waits without
    // spending them.
    static void setSleepHookForTest(std::function<void(long)> hook);

protected:
    int _state;
    int _backOff;

private:
    void runStep();
    void stepInit();
    void stepDisconnected();
    void stepAuth();
    void stepUpdate();
    void stepConnected();
    // Client certificate on, connection reuse on, UPDATE, wait 1.
    void enterUpdate();
    // The failure path of a turn that threw: why (unless empty) at level 3,
    // DISCONNECTED, one poll interval.
    void failTurn(const std::string& why);
    // Saves what the previous session committed; a refusal is logged and
    // sent to the server as the failed result of the pending load.
    bool saveCommittedConfiguration();
    static void logDaemonFailure(int level, const std::string& prefix, const OstrelWrapperException& e);
    // The terminate path: gives configuration control up when the service
    // is unconfigured or disabled in the configuration.
    void releaseControlOnTerminate();
};

} // namespace kyt
