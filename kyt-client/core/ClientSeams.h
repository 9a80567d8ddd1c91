// NOT YET BUILT: the WLAN statistics snapshot and the device reports that the
// client state machine calls.
//
// Each class below has the constructor and the operation the state machine
// uses, and nothing more. None of them sends a request or touches the
// configuration: every operation writes one level-6 line saying that it is
// not yet built and answers true, so that the state machine can reach and
// stay in CONNECTED. When the real classes land, their headers take the
// place of this one in ClientStateMachine.cpp and this pair is deleted.
#pragma once

#include <string>

namespace kyt {

// Not yet built: the device report.
class RestAPI_SendDeviceInfo {
public:
    bool perform();
};

// Not yet built: the WLAN information reports.
class RestAPI_SendChannelsInfo {
public:
    bool perform();
};

class RestAPI_SendClientsInfo {
public:
    bool perform();
};

class RestAPI_SendNeighborsInfo {
public:
    bool perform();
};

// Not yet built: the event report.
class RestAPI_SendEventsEx {
public:
    bool perform();
};

} // namespace kyt
