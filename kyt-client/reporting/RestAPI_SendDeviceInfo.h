// The device report: base MAC, memory, storage, software version and
// hardware profile from "system info", the client's capability flags, and
// for an access point its radios and configured networks from the WLAN
// snapshot (which the state machine refreshes just before). Sent first in
// every CONNECTED turn; a failure ends the turn.
#pragma once

#include "RestAPIAction.h"

#include <boost/property_tree/ptree_fwd.hpp>

#include <string>

namespace kyt {

class RestAPI_SendDeviceInfo : public RestAPIAction {
public:
    RestAPI_SendDeviceInfo();
    ~RestAPI_SendDeviceInfo() override;

    // Appends a new entry (key, value) to node, never merging with one
    // already there.
    static void addEntry(boost::property_tree::ptree& node, const std::string& key, const std::string& value);
    // One entry per radio record of the snapshot.
    static void addRadioEntities(boost::property_tree::ptree& node);
    // One entry per network record of every radio record.
    static void addNetworkEntities(boost::property_tree::ptree& node);

protected:
    void buildRequest() override;
};

} // namespace kyt
