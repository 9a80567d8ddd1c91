// The clients report (role ap): every station associated with a network of
// the device, from the WLAN snapshot of the turn.
#pragma once

#include "RestAPIAction.h"

namespace kyt {

class WlanMapHelper;

class RestAPI_SendClientsInfo : public RestAPIAction {
public:
    // Takes the WLAN reader's instance (WlanCapabilityError when its tables
    // cannot be built).
    RestAPI_SendClientsInfo();
    ~RestAPI_SendClientsInfo() override;

protected:
    void buildRequest() override;

private:
    WlanMapHelper* helper_;
};

} // namespace kyt
