// The channels report (role ap): each radio's number, channel selection
// ("auto", "manual" or "disabled") and current channel, from the WLAN
// snapshot of the turn. Its failure ends the CONNECTED turn.
#pragma once

#include "RestAPIAction.h"

namespace kyt {

class WlanMapHelper;

class RestAPI_SendChannelsInfo : public RestAPIAction {
public:
    // Takes the WLAN reader's instance (WlanCapabilityError when its tables
    // cannot be built).
    RestAPI_SendChannelsInfo();
    ~RestAPI_SendChannelsInfo() override;

protected:
    void buildRequest() override;

private:
    WlanMapHelper* helper_;
};

} // namespace kyt
