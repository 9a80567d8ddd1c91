// Asks the server for its time: the state machine's check that the server
// answers. Only the common headers, no body; the reply data is not read.
#pragma once

#include "RestAPIAction.h"

namespace kyt {

class RestAPI_GetTime : public RestAPIAction {
public:
    RestAPI_GetTime();
    ~RestAPI_GetTime() override;

protected:
    void buildRequest() override;
};

} // namespace kyt
