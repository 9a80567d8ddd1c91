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

// One configured access-point network: "net-idx", "cli-name", "ifc-idx",
// "ssid", "mac", and "rx", "tx" (highest last rate of its stations) and
// "cli" (number of its stations).
struct WlanNetworkStatistics {
    WlanProperties props;
    // One per station: "mac", "index", "uptime", "ipv4", "rx", "tx", "sg"
    // (rssi) and "ns" (rssi - snr).
    std::vector<WlanProperties> stations;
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
};

} // namespace kyt
