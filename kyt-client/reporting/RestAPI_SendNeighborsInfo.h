// The neighbours report (role ap): every access point the radios hear, with
// the age of its last sighting, from the WLAN snapshot of the turn.
#pragma once

#include "RestAPIAction.h"

namespace kyt {

class WlanMapHelper;

class RestAPI_SendNeighborsInfo : public RestAPIAction {
public:
    // Takes the WLAN reader's instance (WlanCapabilityError when its tables
    // cannot be built).
    RestAPI_SendNeighborsInfo();
    ~RestAPI_SendNeighborsInfo() override;

protected:
    void buildRequest() override;

private:
    WlanMapHelper* helper_;
};

} // namespace kyt
