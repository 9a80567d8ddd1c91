// Tells the server, once after the client starts, why the device last
// restarted (the platform's "system info reboot-reason id").
#pragma once

#include "RestAPIAction.h"

namespace kyt {

class RestAPI_SendRemoteActionAlert : public RestAPIAction {
public:
    RestAPI_SendRemoteActionAlert();
    ~RestAPI_SendRemoteActionAlert() override;

    // Reads the reason and runs the exchange; true also when the platform
    // says no report is needed (-1). A missing or non-numeric reason is
    // reported as UNEXPECTED_RESTART.
    bool sendRebootAlert();

    int getReasonId() const { return reasonId_; }

protected:
    void buildRequest() override;

private:
    int reasonId_ = 5;
};

} // namespace kyt
