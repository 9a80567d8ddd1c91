// The management session of kyt-client. This part holds what the session
// publishes about itself in the monitoring tree ("service kyt": state, url,
// counters), the interface byte counter sampling, and configuration control:
// the monitoring node "system management platform" through which kyt-client
// and the CAPWAP access-point daemon exclude each other.
#pragma once

#include <string>

namespace kyt {

class Client {
public:
    enum State { INIT = 0, DISCONNECTED = 1, AUTH = 2, UPDATE = 3, CONNECTED = 4 };

    // Samples the interface counters and publishes the state INIT.
    Client();
    virtual ~Client();
    Client(const Client&) = delete;
    Client& operator=(const Client&) = delete;

    // The name of a state; "UNKNOWN" for any other value.
    static std::string stateName(int state);

    // Writes the leaf name of "service kyt" with value (one request); a
    // failed write throws OstrelWrapperException.
    void writeServiceValue(const std::string& name, const std::string& value);
    // Writes all counters of ClientStatistics in one request.
    void writeStatistics();
    // Samples rx/tx bytes of the monitored interfaces from
    // "system interfaces" into ClientGlobalVars.
    void initInterfaceCounters();

    // Control is free when the node is absent or already names "kyt".
    bool canGrabConfigControl();
    bool grabConfigControl();
    // Deletes the node only when it names "kyt".
    bool dropConfigControl();

protected:
    int _state;
    int _backOff;
};

} // namespace kyt
