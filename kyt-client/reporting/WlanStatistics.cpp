// The WLAN snapshot: radios, neighbours, networks and stations, read item by
// item; an item that cannot be read is logged at level 7 and left out.
#include "WlanMapHelper.h"

#include "GlobalSettings.h"
#include "Logger.h"
#include "OstrelWrapper.h"

#include <algorithm>

namespace kyt {

namespace {

const std::string radiosPrefix = "controllers wlan radios ";
const std::string interfacesPrefix = "interfaces wlan ";

OstrelWrapper& daemon()
{
    return *OstrelWrapper::getInstance();
}

// Names and values come from the trees: never let them start a line of
// their own in the journal.
void skipping(const std::string& what, const std::string& name, const std::string& message)
{
    Logger::log(7, escapeControl("Skipping " + what + " for " + name + ": " + message));
}

// The value of a leaf that may be absent (empty then). A leaf whose value
// was the empty text arrives without a child, since paths drop empty words:
// it reads as empty too, not as its own name.
std::string optionalLeaf(ostrel::TreeNode& node, const std::string& leaf)
{
    const ostrel::TreeNode* found = node.getPath(leaf);
    if (found == nullptr || found->children.empty())
        return std::string();
    return OstrelWrapper::nodeValue(*found);
}

bool has(ostrel::TreeNode& node, const std::string& path)
{
    return node.getPath(path) != nullptr;
}

// Raises the running maximum held as decimal text.
void raiseTo(std::string& current, int value)
{
    current = std::to_string(std::max(std::stoi(current), value));
}

void countOne(std::string& current)
{
    current = std::to_string(std::stoi(current) + 1);
}

} // namespace

void WlanMapHelper::readStatistics()
{
    WlanMapHelper& helper = getInstance();
    Logger::log(7, "Reading latest WLAN-statistics from monitor-db");
    helper.statistics_ = WlanStatistics();
    helper.statistics_.device["mac"] = GlobalSettings::getBaseMac();
    helper.readRadioStatistics();
    helper.readNeighborStatistics();
    helper.readNetworkStatistics();
    helper.readStationStatistics();
}

void WlanMapHelper::readRadioStatistics()
{
    for (const auto& radio : radios_) {
        const std::string path = radiosPrefix + radio.cliName;
        try {
            WlanRadioStatistics record;
            auto& p = record.props;
            p["index"] = std::to_string(radio.index + 1);
            p["xml-name"] = radio.xmlName;
            p["cli-name"] = radio.cliName;
            p["mac"] = daemon().getMonVal(path + " mac-address");
            if (daemon().getMonVal(path + " status") != "up")
                p["status"] = "disabled";
            else
                p["status"] = daemon().getCfgVal(path + " channel") == "auto" ? "auto" : "manual";
            p["channel"] = daemon().getMonVal(path + " channel");
            p["rx"] = p["tx"] = p["cli"] = "0";
            statistics_.radios.push_back(std::move(record));
        } catch (const OstrelWrapperException& e) {
            skipping("radio-info", radio.cliName, e.getFullMessage());
        }
    }
}

int WlanMapHelper::getPrivacy(ostrel::TreeNode& neighbor)
{
    // The radio monitor writes what a beacon's RSN element advertises under
    // "security rsn": that is the WPA2 family, as "security wpa2" is.
    const auto wpa2 = [&neighbor](const std::string& suite) {
        return has(neighbor, "security wpa2 authentication-suites " + suite)
            || has(neighbor, "security rsn authentication-suites " + suite);
    };
    const auto wpa = [&neighbor](const std::string& suite) {
        return has(neighbor, "security wpa authentication-suites " + suite);
    };
    if (wpa2("dot1x"))
        return wpa("dot1x") ? 7 : 8;
    if (wpa("dot1x"))
        return 6;
    if (wpa2("psk"))
        return wpa("psk") ? 4 : 5;
    if (wpa("psk"))
        return 3;
    if (has(neighbor, "security wep"))
        return 2;
    return has(neighbor, "security") ? 1 : 0;
}

void WlanMapHelper::readNeighborStatistics()
{
    int index = 1;
    for (auto& radio : statistics_.radios) {
        const std::string& cliName = radio.props["cli-name"];
        OstrelWrapper::TreePtr neighbors;
        try {
            neighbors = daemon().getMonTree(radiosPrefix + cliName + " neighbors");
        } catch (const OstrelWrapperException& e) {
            skipping("neighbors-info", cliName, e.getFullMessage());
            continue;
        }
        for (ostrel::TreeNode* node : neighbors->children) {
            try {
                WlanProperties n;
                n["mac"] = node->name;
                n["index"] = std::to_string(index++);
                n["ssid"] = optionalLeaf(*node, "ssid");
                n["last-seen"] = OstrelWrapper::getSubVal(*node, "last-seen");
                n["privacy"] = std::to_string(getPrivacy(*node));
                n["sg"] = OstrelWrapper::getSubVal(*node, "rssi");
                n["ch"] = OstrelWrapper::getSubVal(*node, "channel");
                radio.neighbors.push_back(std::move(n));
            } catch (const OstrelWrapperException& e) {
                skipping("neighbor-info", node->name, e.getFullMessage());
            }
        }
    }
}

void WlanMapHelper::readNetworkStatistics()
{
    std::vector<std::string> names;
    try {
        names = daemon().optCfgVals("interfaces wlan");
    } catch (const OstrelWrapperException&) {
        // No session with the daemon: no networks, as for an unreadable list.
    }
    for (const auto& name : names) {
        const std::string path = interfacesPrefix + name;
        try {
            const std::string phy = daemon().getCfgVal(path + " phy");
            bool matched = false;
            for (auto& radio : statistics_.radios) {
                if (radio.props["cli-name"] != phy)
                    continue;
                matched = true;
                if (name.rfind("wlan") != 0)
                    throw std::invalid_argument("Bad prefix.");
                WlanNetworkStatistics network;
                auto& p = network.props;
                p["net-idx"] = std::to_string(parseNetworkName(name).first + 1);
                p["ifc-idx"] = name.substr(4);
                p["cli-name"] = name;
                p["ssid"] = daemon().getCfgVal(path + " type access-point ssid");
                p["mac"] = daemon().getMonVal(path + " mac-address");
                p["rx"] = p["tx"] = p["cli"] = "0";
                radio.networks.push_back(std::move(network));
            }
            if (!matched)
                Logger::log(4, escapeControl("Bad radio-name for network " + name + ": " + phy));
        } catch (const OstrelWrapperException& e) {
            skipping("network-info", name, e.getFullMessage());
        } catch (const std::invalid_argument& e) {
            skipping("network-info", name, e.what());
        }
    }
}

void WlanMapHelper::readStationStatistics()
{
    int index = 1;
    for (auto& radio : statistics_.radios) {
        for (auto& network : radio.networks) {
            const std::string& cliName = network.props["cli-name"];
            OstrelWrapper::TreePtr stations;
            try {
                stations = daemon().getMonTree(interfacesPrefix + cliName + " stations");
            } catch (const OstrelWrapperException& e) {
                skipping("clients-info", cliName, e.getFullMessage());
                continue;
            }
            for (ostrel::TreeNode* node : stations->children) {
                try {
                    WlanProperties s;
                    s["mac"] = node->name;
                    s["index"] = std::to_string(index++);
                    s["uptime"] = OstrelWrapper::getSubVal(*node, "uptime");
                    s["ipv4"] = OstrelWrapper::getSubVal(*node, "ipv4-address");
                    s["rx"] = OstrelWrapper::getSubVal(*node, "stats rx-last-rate");
                    s["tx"] = OstrelWrapper::getSubVal(*node, "stats tx-last-rate");
                    s["sg"] = OstrelWrapper::getSubVal(*node, "rssi");
                    // In 64 bits: two 32-bit values whose difference may not fit.
                    const long long noise = static_cast<long long>(std::stoi(s["sg"]))
                                          - std::stoi(OstrelWrapper::getSubVal(*node, "snr"));
                    s["ns"] = std::to_string(noise);
                    network.stations.push_back(s);
                    // The highest last rate of the stations, not a sum.
                    const int rx = std::stoi(s["rx"]);
                    raiseTo(network.props["rx"], rx);
                    raiseTo(radio.props["rx"], rx);
                    const int tx = std::stoi(s["tx"]);
                    raiseTo(network.props["tx"], tx);
                    raiseTo(radio.props["tx"], tx);
                    countOne(network.props["cli"]);
                    countOne(radio.props["cli"]);
                } catch (const OstrelWrapperException& e) {
                    skipping("client-info", node->name, e.getFullMessage());
                } catch (const std::logic_error& e) {
                    // Text that is no number, or a number beyond 32 bits.
                    skipping("client-info", node->name, e.what());
                }
            }
        }
    }
}

} // namespace kyt
