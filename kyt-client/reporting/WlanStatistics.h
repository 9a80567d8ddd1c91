// The WLAN snapshot that the device, event and WLAN information reports
// send: radios, the neighbouring access points each radio hears, the
// configured networks and their associated stations. Every value is text,
// exactly as it goes to the server. Filled by WlanMapHelper::readStatistics().
#pragma once

#include <map>
#include <string>
#include <vector>

namespace kyt {

// Property name to value.
using WlanProperties = std::map<std::string, std::string>;

// One associated station; a busy access point has thousands, so a record
// of its own rather than a property map.
struct WlanStation {
    std::string mac;
    std::string index;
    std::string uptime;
    std::string ipv4;
    std::string rx;
    std::string tx;
    std::string sg; // rssi
    std::string ns; // rssi - snr
};

// One configured access-point network: "net-idx", "cli-name", "ifc-idx",
// "ssid", "mac", and "rx", "tx" (highest last rate of its stations) and
// "cli" (number of its stations).
struct WlanNetworkStatistics {
    WlanProperties props;
    std::vector<WlanStation> stations;
};

// One radio: "index", "xml-name", "cli-name", "mac", "status" ("disabled",
// "auto" or "manual"), "channel", and "rx", "tx", "cli" over all its
// networks' stations.
struct WlanRadioStatistics {
    WlanProperties props;
    // One per neighbour: "mac", "index", "ssid", "last-seen", "privacy"
    // (class 0 to 8), "sg" (rssi) and "ch" (channel).
    std::vector<WlanProperties> neighbors;
    std::vector<WlanNetworkStatistics> networks;
};

struct WlanStatistics {
    // "mac": the setting "base-mac".
    WlanProperties device;
    // In radio-index order; only the radios that could be read.
    std::vector<WlanRadioStatistics> radios;
    // Why the radios' or the networks' subtree could not be read (empty:
    // read whole). A radio or network missing for that reason would tell
    // the server that its radios, stations or neighbours left, so the
    // reports built from it are not sent.
    std::string radiosFailure;
    std::string networksFailure;

    bool radiosReadable() const { return radiosFailure.empty(); }
    bool clientsReadable() const { return radiosFailure.empty() && networksFailure.empty(); }
    bool neighborsReadable() const { return radiosFailure.empty(); }
};

} // namespace kyt
