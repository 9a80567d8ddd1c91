// kyt-client's single view of the device's radios, read from the monitoring
// tree that the radio monitor writes under "controllers wlan radios".
//
// The capability tables (radios, bands, channel widths, spatial streams,
// 802.11 modes, transmit powers) are read once, by the first getInstance(),
// and kept for the life of the process. readStatistics() replaces the WLAN
// snapshot (WlanStatistics.h) that the reports send.
//
// The radio monitor publishes the capabilities only when it is asked for
// them, so they may not be there yet: every failure to build the tables is a
// WlanCapabilityError, and every caller treats it as a failed step of its
// own (a failed turn, a failed load), never as the end of the program. The
// next getInstance() tries again from the start.
#pragma once

#include "OstrelWrapper.h"
#include "WlanStatistics.h"
#include "WlanTables.h"

#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace kyt {

// The capability tables could not be built: the monitoring subtree is
// missing or unreadable ("Cannot read WLAN-capabilities: " and the
// configuration-daemon failure), or it is incomplete or inconsistent
// ("monitor-db has no radios!", "monitor-db has gaps in tx-powers for radio
// 'wifi0'!", ...).
class WlanCapabilityError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct WlanRadioInfo {
    int index;           // 0-based radio number
    std::string xmlName; // "radio1", "radio2", ...: the server's name
    std::string cliName; // "wifi0", "wifi1", ...: the trees' name
};

// The 13 modes a server profile may name, each with the standards a radio
// must support for it.
extern const ModeMap wlanModeStandards;

class WlanMapHelper {
public:
    static constexpr int maxNetworks = 16;

    // The process-wide instance; the first call builds the capability
    // tables. Throws WlanCapabilityError when they cannot be built; no
    // instance then exists and the next call tries again.
    static WlanMapHelper& getInstance();
    // Forgets the instance, so that a test can read other capabilities.
    static void dropInstanceForTest();

    WlanMapHelper(const WlanMapHelper&) = delete;
    WlanMapHelper& operator=(const WlanMapHelper&) = delete;

    // The 34 country codes a profile may name, each mapped to itself.
    const StringMap& getCountries() const { return countries_; }
    const std::vector<WlanRadioInfo>& getRadios() const { return radios_; }
    // Band names of all radios, server form ("2_4GHz") to tree form
    // ("2.4GHz").
    const StringMap& getBands() const { return bands_; }
    // Per radio; radio must be below getRadios().size() (not checked).
    const StringMap& getBandwidths(int radio) const { return bandwidths_[radio]; }
    const StringMap& getSpatialStreams(int radio) const { return spatialStreams_[radio]; }
    const ModeMap& getIeeeModes(int radio) const { return ieeeModes_[radio]; }
    // "1" to "63", each to that power clamped into the radio's range.
    const StringMap& getTxPowers(int radio) const { return txPowers_[radio]; }
    // Legacy rates in Mbit/s: 0 for 802.11b/g ("5" -> "5.5"), 1 for 802.11a
    // (i must be 0 or 1; not checked).
    const StringMap& getRates(int i) const { return rateMaps_[i]; }

    static int getMaxNetworks() { return maxNetworks; }
    // "wlan" + (radio * 16 + network).
    static std::string getNetworkName(int radio, int network);
    // (network, radio) of "wlan<k>"; (-1, -1) after a level-4 line for a
    // name that is not "wlan" followed by a number of int range.
    static std::pair<int, int> parseNetworkName(const std::string& name);

    // The snapshot as the last readStatistics() left it (empty before).
    const WlanStatistics& getStatistics() const { return statistics_; }
    // Builds the instance if need be (WlanCapabilityError as getInstance())
    // and replaces its snapshot from the monitoring and configuration trees.
    // Items that cannot be read are logged at level 7 and left out.
    static void readStatistics();
    // Frees the snapshot once the turn's reports are built: the next turn
    // reads a new one. Builds no instance.
    static void dropStatistics();

private:
    WlanMapHelper();

    void readRadioStatistics(const OstrelWrapper::Subtree& monitoring, const OstrelWrapper::Subtree& configuration);
    void readNeighborStatistics(const OstrelWrapper::Subtree& monitoring);
    void readNetworkStatistics(const OstrelWrapper::Subtree& configuration, const OstrelWrapper::Subtree& monitoring);
    struct StationLeaves;
    void readStationStatistics(const OstrelWrapper::Subtree& monitoring, StationLeaves& leaves);
    static int getPrivacy(const ostrel::FlatTree& tree, ostrel::FlatTree::Node neighbor);

    StringMap countries_;
    std::vector<WlanRadioInfo> radios_;
    StringMap bands_;
    std::vector<StringMap> bandwidths_;
    std::vector<StringMap> spatialStreams_;
    std::vector<ModeMap> ieeeModes_;
    std::vector<StringMap> txPowers_;
    std::vector<StringMap> rateMaps_;
    WlanStatistics statistics_;
};

} // namespace kyt
