// The WLAN snapshot: radios, neighbours, networks and stations, read item by
// item; an item that cannot be read is logged at level 7 and left out. A
// subtree read that fails as a whole is noted in the snapshot instead.
#include "WlanMapHelper.h"

#include "GlobalSettings.h"
#include "Logger.h"
#include "OstrelWrapper.h"

#include <algorithm>
#include <initializer_list>

namespace kyt {

namespace {

using Subtree = OstrelWrapper::Subtree;
using ostrel::FlatTree;

// Names and values come from the trees: never let them start a line of
// their own in the journal.
void skipping(const std::string& what, const std::string& name, const std::string& message)
{
    Logger::log(7, escapeControl("Skipping " + what + " for " + name + ": " + message));
}

// The value of a leaf that may be absent (empty then). A leaf whose value
// was the empty text arrives without a child, since paths drop empty words:
// it reads as empty too, not as its own name.
std::string optionalLeaf(const FlatTree& tree, FlatTree::Node node, const std::string& leaf)
{
    const FlatTree::Node found = tree.find(node, leaf);
    if (found == FlatTree::none || !tree.hasChildren(found))
        return std::string();
    return std::string(tree.value(found));
}

bool has(const FlatTree& tree, FlatTree::Node node, const std::string& path)
{
    return tree.find(node, path) != FlatTree::none;
}

// A station's value as getSubVal gives it: empty is a failure.
std::string& required(std::string& value, const char* path)
{
    if (value.empty())
        throw OstrelWrapperException("Got empty value", std::string("getSubVal(\"") + path + "\")", "", 0);
    return value;
}

// The failure of the first of the reads that failed (empty: none), logged
// once with the reports it costs.
std::string readFailure(std::initializer_list<const OstrelWrapper::Subtree*> reads, const char* withheld)
{
    for (const auto* read : reads) {
        if (const auto* e = read->failure()) {
            Logger::log(4, escapeControl("WLAN snapshot: " + e->getFullMessage() + ": no " + withheld
                                         + " report this turn"));
            return e->getFullMessage();
        }
    }
    return std::string();
}

// The radios' subtrees, read when their part of the snapshot starts and
// freed when it ends.
struct RadioTrees {
    Subtree monitoring{true, "controllers wlan radios"};
    Subtree configuration{false, "controllers wlan radios"};
};

} // namespace

// The leaves of each station the snapshot uses, taken while the interfaces'
// monitoring subtree arrives: the stations' own subtrees (most of that
// subtree) are never held. A station is then a node without children below
// its network's "stations", found here by its place in the tree.
struct WlanMapHelper::StationLeaves {
    // "interfaces wlan" (1), wlanN (2), "stations" (3), the station (4)
    // below the answer's root.
    static constexpr unsigned depth = 4;

    struct Leaves {
        FlatTree::Node node;
        std::string uptime, ipv4, rx, tx, rssi, snr;
    };
    // In the order the stations arrived, which is the order of their nodes.
    std::vector<Leaves> stations;
    ostrel::FlatTreeSieve sieve{
        depth,
        [this](const FlatTree& tree, FlatTree::Node node) {
            // Other nodes of this depth (none that the snapshot reads) lose
            // their subtrees too.
            stations.push_back(take(tree, node));
            return false;
        },
        [this] { stations.clear(); }};

    // One walk over the station's children; as in a path walk, the first
    // child of a name counts.
    static Leaves take(const FlatTree& tree, FlatTree::Node node)
    {
        Leaves l{node, {}, {}, {}, {}, {}, {}};
        FlatTree::Node uptime = FlatTree::none, ipv4 = FlatTree::none, rssi = FlatTree::none, snr = FlatTree::none,
                       stats = FlatTree::none;
        for (FlatTree::Node child : tree.children(node)) {
            const std::string_view name = tree.name(child);
            FlatTree::Node* slot = name == "uptime"         ? &uptime
                                 : name == "ipv4-address" ? &ipv4
                                 : name == "rssi"         ? &rssi
                                 : name == "snr"          ? &snr
                                 : name == "stats"        ? &stats
                                                          : nullptr;
            if (slot && *slot == FlatTree::none)
                *slot = child;
        }
        const auto value = [&tree](FlatTree::Node leaf) {
            return leaf == FlatTree::none ? std::string() : std::string(tree.value(leaf));
        };
        l.uptime = value(uptime);
        l.ipv4 = value(ipv4);
        l.rssi = value(rssi);
        l.snr = value(snr);
        if (stats != FlatTree::none) {
            l.rx = value(tree.child(stats, "rx-last-rate"));
            l.tx = value(tree.child(stats, "tx-last-rate"));
        }
        return l;
    }

    Leaves* find(FlatTree::Node node)
    {
        const auto at = std::lower_bound(stations.begin(), stations.end(), node,
                                         [](const Leaves& l, FlatTree::Node n) { return l.node < n; });
        return at != stations.end() && at->node == node ? &*at : nullptr;
    }
};

void WlanMapHelper::readStatistics()
{
    WlanMapHelper& helper = getInstance();
    Logger::log(7, "Reading latest WLAN-statistics from monitor-db");
    helper.statistics_ = WlanStatistics();
    helper.statistics_.device["mac"] = GlobalSettings::getBaseMac();
    {
        const RadioTrees radios;
        helper.statistics_.radiosFailure =
            readFailure({&radios.monitoring, &radios.configuration}, "channels, clients or neighbours");
        helper.readRadioStatistics(radios.monitoring, radios.configuration);
        helper.readNeighborStatistics(radios.monitoring);
    }
    const Subtree configuration(false, "interfaces wlan");
    StationLeaves stations;
    const Subtree monitoring(true, "interfaces wlan", &stations.sieve);
    helper.statistics_.networksFailure = readFailure({&configuration, &monitoring}, "clients");
    helper.readNetworkStatistics(configuration, monitoring);
    helper.readStationStatistics(monitoring, stations);
}

void WlanMapHelper::readRadioStatistics(const Subtree& monitoring, const Subtree& configuration)
{
    for (const auto& radio : radios_) {
        try {
            WlanRadioStatistics record;
            auto& p = record.props;
            p["index"] = std::to_string(radio.index + 1);
            p["xml-name"] = radio.xmlName;
            p["cli-name"] = radio.cliName;
            p["mac"] = monitoring.value(radio.cliName, "mac-address");
            if (monitoring.value(radio.cliName, "status") != "up")
                p["status"] = "disabled";
            else
                p["status"] = configuration.value(radio.cliName, "channel") == "auto" ? "auto" : "manual";
            p["channel"] = monitoring.value(radio.cliName, "channel");
            p["rx"] = p["tx"] = p["cli"] = "0";
            statistics_.radios.push_back(std::move(record));
        } catch (const OstrelWrapperException& e) {
            skipping("radio-info", radio.cliName, e.getFullMessage());
        }
    }
}

int WlanMapHelper::getPrivacy(const FlatTree& tree, FlatTree::Node neighbor)
{
    // The radio monitor writes what a beacon's RSN element advertises under
    // "security rsn": that is the WPA2 family, as "security wpa2" is.
    const auto wpa2 = [&](const std::string& suite) {
        return has(tree, neighbor, "security wpa2 authentication-suites " + suite)
            || has(tree, neighbor, "security rsn authentication-suites " + suite);
    };
    const auto wpa = [&](const std::string& suite) {
        return has(tree, neighbor, "security wpa authentication-suites " + suite);
    };
    if (wpa2("dot1x"))
        return wpa("dot1x") ? 7 : 8;
    if (wpa("dot1x"))
        return 6;
    if (wpa2("psk"))
        return wpa("psk") ? 4 : 5;
    if (wpa("psk"))
        return 3;
    if (has(tree, neighbor, "security wep"))
        return 2;
    return has(tree, neighbor, "security") ? 1 : 0;
}

void WlanMapHelper::readNeighborStatistics(const Subtree& monitoring)
{
    const FlatTree& tree = monitoring.tree();
    int index = 1;
    for (auto& radio : statistics_.radios) {
        const std::string& cliName = radio.props["cli-name"];
        FlatTree::Node neighbors;
        try {
            neighbors = monitoring.node(cliName, "neighbors");
        } catch (const OstrelWrapperException& e) {
            skipping("neighbors-info", cliName, e.getFullMessage());
            continue;
        }
        for (FlatTree::Node node : tree.children(neighbors)) {
            const std::string mac(tree.name(node));
            try {
                WlanProperties n;
                n["mac"] = mac;
                n["index"] = std::to_string(index++);
                n["ssid"] = optionalLeaf(tree, node, "ssid");
                n["last-seen"] = OstrelWrapper::getSubVal(tree, node, "last-seen");
                n["privacy"] = std::to_string(getPrivacy(tree, node));
                n["sg"] = OstrelWrapper::getSubVal(tree, node, "rssi");
                n["ch"] = OstrelWrapper::getSubVal(tree, node, "channel");
                radio.neighbors.push_back(std::move(n));
            } catch (const OstrelWrapperException& e) {
                skipping("neighbor-info", mac, e.getFullMessage());
            }
        }
    }
}

void WlanMapHelper::readNetworkStatistics(const Subtree& configuration, const Subtree& monitoring)
{
    // No session with the daemon or no list: no networks.
    for (const auto& name : configuration.childNames()) {
        try {
            const std::string phy = configuration.value(name, "phy");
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
                p["ssid"] = configuration.value(name, "type access-point ssid");
                p["mac"] = monitoring.value(name, "mac-address");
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

void WlanMapHelper::readStationStatistics(const Subtree& monitoring, StationLeaves& leaves)
{
    const FlatTree& tree = monitoring.tree();
    int index = 1;
    for (auto& radio : statistics_.radios) {
        // The highest last rate of the stations, not a sum, and their count.
        int radioRx = 0, radioTx = 0, radioCount = 0;
        for (auto& network : radio.networks) {
            const std::string& cliName = network.props["cli-name"];
            FlatTree::Node stations;
            try {
                stations = monitoring.node(cliName, "stations");
            } catch (const OstrelWrapperException& e) {
                skipping("clients-info", cliName, e.getFullMessage());
                continue;
            }
            int rxMax = 0, txMax = 0, count = 0;
            for (FlatTree::Node node : tree.children(stations)) {
                StationLeaves::Leaves none{};
                StationLeaves::Leaves* found = leaves.find(node);
                StationLeaves::Leaves& l = found ? *found : none;
                WlanStation s;
                s.mac = tree.name(node);
                try {
                    s.index = std::to_string(index++);
                    s.uptime = std::move(required(l.uptime, "uptime"));
                    s.ipv4 = std::move(required(l.ipv4, "ipv4-address"));
                    s.rx = std::move(required(l.rx, "stats rx-last-rate"));
                    s.tx = std::move(required(l.tx, "stats tx-last-rate"));
                    s.sg = std::move(required(l.rssi, "rssi"));
                    // In 64 bits: two 32-bit values whose difference may not fit.
                    const long long noise = static_cast<long long>(std::stoi(s.sg)) - std::stoi(required(l.snr, "snr"));
                    s.ns = std::to_string(noise);
                    network.stations.push_back(std::move(s));
                    // A rate that is no number still leaves its station in.
                    const WlanStation& kept = network.stations.back();
                    const int rx = std::stoi(kept.rx);
                    rxMax = std::max(rxMax, rx);
                    radioRx = std::max(radioRx, rx);
                    const int tx = std::stoi(kept.tx);
                    txMax = std::max(txMax, tx);
                    radioTx = std::max(radioTx, tx);
                    ++count;
                    ++radioCount;
                } catch (const OstrelWrapperException& e) {
                    skipping("client-info", std::string(tree.name(node)), e.getFullMessage());
                } catch (const std::logic_error& e) {
                    // Text that is no number, or a number beyond 32 bits.
                    skipping("client-info", std::string(tree.name(node)), e.what());
                }
            }
            network.props["rx"] = std::to_string(rxMax);
            network.props["tx"] = std::to_string(txMax);
            network.props["cli"] = std::to_string(count);
        }
        radio.props["rx"] = std::to_string(radioRx);
        radio.props["tx"] = std::to_string(radioTx);
        radio.props["cli"] = std::to_string(radioCount);
    }
}

} // namespace kyt
