// Construction of the capability tables and the network names.
#include "WlanMapHelper.h"

#include "Logger.h"
#include "OstrelWrapper.h"

#include <algorithm>
#include <limits>
#include <sstream>
#include <type_traits>

namespace kyt {

const ModeMap wlanModeStandards = {
    {"b", {"802.11b"}},
    {"g", {"802.11g"}},
    {"mixed", {"802.11b", "802.11g"}},
    {"mixed-long", {"802.11b", "802.11g"}},
    {"mixed-short", {"802.11b", "802.11g"}},
    {"bgn", {"802.11b", "802.11g", "802.11n"}},
    {"gn", {"802.11g", "802.11n"}},
    {"n", {"802.11n"}},
    {"a", {"802.11a"}},
    {"an", {"802.11a", "802.11n"}},
    {"anac", {"802.11a", "802.11n", "802.11ac"}},
    {"nac", {"802.11n", "802.11ac"}},
    {"ac", {"802.11ac"}},
};

namespace {

const std::string radioPrefix = "wifi";
const std::string xmlRadioPrefix = "radio";
const std::string networkPrefix = "wlan";
const char* const radiosPath = "controllers wlan radios";

// A fixed list, the same for every radio and not read from monitor-db; the constructor turns it
// into an identity map.
const std::vector<std::string> countryCodes = {
    "AT", "BE", "BG", "CH", "CY", "CZ", "DE", "DK", "EE", "ES", "FI", "FR", "GB", "GR", "HR", "HU", "IE",
    "IS", "IT", "LI", "LT", "LU", "LV", "MC", "MT", "NL", "NO", "PL", "PT", "RO", "SE", "SI", "SK", "TR",
};

// The one slot for the helper, empty until getInstance fills it. Returned by reference so that
// creating, clearing and dropping all act on the same pointer.
std::unique_ptr<WlanMapHelper>& instance()
{
    static std::unique_ptr<WlanMapHelper> helper;
    return helper;
}

[[noreturn]] void fail(const std::string& text)
{
    // Always throws, so callers can rely on their check afterwards: readSet dereferences its node
    // right after testing it for null.
    throw WlanCapabilityError(text);
}

// The node of a radio's capability list ("wifi0 caps bands"), or null.
const ostrel::TreeNode* capsNode(ostrel::TreeNode& radios, const WlanRadioInfo& radio, const std::string& leaf)
{
    return radios.getPath(radio.cliName + " caps " + leaf);
}

// Every value once; word names the list in the error texts. Each value is
// read from its node's name by stream extraction: a text as its first
// whitespace-delimited word, a number as its leading decimal (no number
// gives 0). A number beyond int is skipped with a level-4 line: taken as the
// nearest limit it would make a gap in every list it joins.
template <class Value>
std::set<Value> readSet(const ostrel::TreeNode* node, const std::string& cliName, const std::string& word)
{
    if (node == nullptr)
        fail("monitor-db has no " + word + " for " + cliName + "!");
    std::set<Value> values;
    for (const ostrel::TreeNode* child : node->children) {
        std::istringstream in(child->name);
        Value value{};
        in >> value;
        if constexpr (std::is_integral_v<Value>) {
            // A failed extraction leaves the nearest limit for a number out of range and 0 for a
            // text without digits, which tells the two apart. "99999999999" is skipped; "abc" goes
            // on as 0.
            if (in.fail() && (value == std::numeric_limits<Value>::max() || value == std::numeric_limits<Value>::min())) {
                Logger::log(4, escapeControl("monitor-db has out-of-range " + word + " '" + child->name + "' for "
                                             + cliName + ", skipping it"));
                continue;
            }
        }
        // Values are compared as read, not as written: "20" and "20dBm" both give the number 20
        // and count as duplicates.
        if (!values.insert(value).second)
            fail("monitor-db has duplicate " + word + " for " + cliName + "!");
    }
    // Also reached when the list had children but every one was out of range. Callers may
    // therefore rely on a set that is not empty.
    if (values.empty())
        fail("monitor-db has no valid " + word + " for " + cliName + "!");
    return values;
}

std::vector<WlanRadioInfo> readRadios(const ostrel::TreeNode& radios)
{
    // The set both finds duplicates and puts the names in order, so the order of the children in
    // the tree does not matter.
    std::set<std::string> names;
    for (const ostrel::TreeNode* child : radios.children)
        if (!names.insert(child->name).second)
            fail("monitor-db has duplicates of radio '" + child->name + "'!");
    if (names.empty())
        fail("monitor-db has no radios!");
    // Names sort as text, so wifi10 comes before wifi2 and more than ten
    // radios never pass.
    std::vector<WlanRadioInfo> out;
    int i = 0;
    for (const auto& name : names) {
        // The names must run from wifi0 without a gap: wifi0 and wifi2 fail at the second name,
        // where wifi1 is expected.
        if (name != radioPrefix + std::to_string(i))
            fail("monitor-db has bad radio-names-list!");
        // The XML name counts from 1 and the other two from 0: wifi0 becomes index 0 with
        // "radio1". The index equals the position in the result, which the per-radio tables
        // follow.
        out.push_back({i, xmlRadioPrefix + std::to_string(i + 1), name});
        ++i;
    }
    return out;
}

StringMap txPowerMap(const std::set<int>& powers, const std::string& cliName)
{
    // The set is sorted, so its ends are the smallest and largest power; it must not be empty,
    // which readSet ensures. As long long, max - min + 1 cannot overflow even for values at the
    // limits of int.
    const long long min = *powers.begin();
    const long long max = *powers.rbegin();
    // Distinct integers fill their range exactly when their count equals its length: 5, 6, 7 pass
    // with 3, while 5 and 7 fail with 2 against 3.
    if (static_cast<long long>(powers.size()) != max - min + 1)
        fail("monitor-db has gaps in tx-powers for radio '" + cliName + "'!");
    StringMap map;
    // Every key from 1 to 63 gets an entry, moved to the nearest supported power. With powers 5 to
    // 7, keys 1 to 5 give "5", 6 gives "6" and 7 to 63 give "7".
    for (long long key = 1; key <= 63; ++key)
        map[std::to_string(key)] = std::to_string(std::clamp(key, min, max));
    return map;
}

// One table, each of its lines with the debug level's journal prefix.
void logTable(const std::string& text)
{
    Logger::logLines(7, text);
}

bool debugTables()
{
    // Asked before each table is formatted, so the texts are not built when level 7 is off.
    return Logger::getInstance().isEnabled(7);
}

} // namespace

WlanMapHelper& WlanMapHelper::getInstance()
{
    // If the constructor throws, reset is not reached and the slot stays empty, so the next call
    // reads the capabilities again.
    if (!instance())
        instance().reset(new WlanMapHelper());
    return *instance();
}

void WlanMapHelper::dropStatistics()
{
    // Clears only the snapshot and keeps the capability tables. Without an instance there is
    // nothing to clear, and none is created for it.
    if (instance())
        instance()->statistics_ = WlanStatistics();
}

void WlanMapHelper::dropInstanceForTest()
{
    // References and pointers from getInstance dangle after this, such as the one
    // RestAPI_SendNeighborsInfo keeps in helper_.
    instance().reset();
}

WlanMapHelper::WlanMapHelper()
{
    Logger::log(7, "Reading static WLAN-capabilities from monitor-db");
    countries_ = makeIdentityMap(countryCodes);
    try {
        // tree owns the nodes that all the tables below are read from, so it has to live until the
        // last readSet call.
        const OstrelWrapper::TreePtr tree = OstrelWrapper::getInstance()->getMonTree(radiosPath);
        ostrel::TreeNode& radios = *tree;
        // Must come first: every table below loops over radios_, and the per-radio ones use its
        // order as their index.
        radios_ = readRadios(radios);

        bands_.clear();
        // The bands of all radios go into one table, unlike the lists below. emplace ignores a
        // band that an earlier radio already gave. The key has underscores for dots: band "2.4" is
        // found under "2_4".
        for (const auto& radio : radios_)
            for (const auto& band : readSet<std::string>(capsNode(radios, radio, "bands"), radio.cliName, "bands")) {
                std::string xmlName = band;
                std::replace(xmlName.begin(), xmlName.end(), '.', '_');
                bands_.emplace(xmlName, band);
            }
        if (debugTables())
            logTable(formatMap("Supported bands", 0, bands_));

        bandwidths_.clear();
        for (const auto& radio : radios_)
            bandwidths_.push_back(makeIdentityMap(
                readSet<std::string>(capsNode(radios, radio, "bandwidths"), radio.cliName, "bandwidths")));
        if (debugTables())
            logTable(formatRadioMaps("Supported bandwidths", 0, bandwidths_));

        spatialStreams_.clear();
        // The numeric copy is only printed, but it is made even without debug output because the
        // conversion is also the check that the values are numbers.
        std::vector<IntMap> streams;
        for (const auto& radio : radios_) {
            spatialStreams_.push_back(makeIdentityMap(
                readSet<std::string>(capsNode(radios, radio, "spatial-streams"), radio.cliName, "spatial-streams")));
            try {
                streams.push_back(toIntMaps({spatialStreams_.back()}).front());
            } catch (const std::logic_error&) {
                // Stream counts are numbers; anything else is a broken list.
                fail("monitor-db has bad spatial-streams for " + radio.cliName + "!");
            }
        }
        if (debugTables())
            logTable(formatRadioMaps("Supported spatial-streams", 0, streams));

        ieeeModes_.clear();
        for (const auto& radio : radios_) {
            ModeMap& modes = ieeeModes_.emplace_back();
            const auto standards = readSet<std::string>(capsNode(radios, radio, "modes"), radio.cliName, "ieee-modes");
            // std::includes needs both ranges in ascending order; standards has it from being a
            // std::set.
            for (const auto& [mode, needs] : wlanModeStandards)
                if (std::includes(standards.begin(), standards.end(), needs.begin(), needs.end()))
                    modes.emplace(mode, needs);
            if (modes.empty())
                fail("monitor-db has no usable ieee-modes for radio '" + radio.cliName + "'!");
        }
        if (debugTables())
            logTable(formatRadioMaps("Supported ieee-modes", 1, ieeeModes_));

        txPowers_.clear();
        // Radios are treated separately, so a gap in one radio's powers fails even if another
        // radio has the missing value.
        for (const auto& radio : radios_)
            txPowers_.push_back(txPowerMap(
                readSet<int>(capsNode(radios, radio, "tx-power"), radio.cliName, "tx-powers"), radio.cliName));
        if (debugTables())
            logTable(formatRadioMaps("Supported tx-powers", 16, toIntMaps(txPowers_)));

        // Two rate tables; the second lacks 1, 2, 5.5 and 11. Key and value differ only for 5.5,
        // whose key is "5".
        rateMaps_ = {
            {{"1", "1"}, {"2", "2"}, {"5", "5.5"}, {"6", "6"}, {"9", "9"}, {"11", "11"}, {"12", "12"},
             {"18", "18"}, {"24", "24"}, {"36", "36"}, {"48", "48"}, {"54", "54"}},
            {{"6", "6"}, {"9", "9"}, {"12", "12"}, {"18", "18"}, {"24", "24"}, {"36", "36"}, {"48", "48"},
             {"54", "54"}},
        };
    } catch (const OstrelWrapperException& e) {
        // Turns a failed read into the same exception type that fail throws, so callers of
        // getInstance have one type to catch for both.
        throw WlanCapabilityError("Cannot read WLAN-capabilities: " + e.getFullMessage());
    }
}

std::string WlanMapHelper::getNetworkName(int radio, int network)
{
    // Each radio has a block of maxNetworks consecutive numbers. network must lie from 0 to
    // maxNetworks - 1, or the name would fall into another radio's block.
    return networkPrefix + std::to_string(radio * maxNetworks + network);
}

std::pair<int, int> WlanMapHelper::parseNetworkName(const std::string& name)
{
    // rfind gives the last occurrence, so the prefix must stand at the start and nowhere else in
    // the name.
    if (name.rfind(networkPrefix) == 0) {
        try {
            const int k = std::stoi(name.substr(networkPrefix.size()));
            // The network comes first and the radio second, the reverse of getNetworkName's
            // parameters.
            return {k % maxNetworks, k / maxNetworks};
        } catch (const std::logic_error&) {
            // No number, or one beyond int: the same bad name.
        }
    }
    Logger::log(4, escapeControl("Got bad network-name: '" + name + "'"));
    // The pair of -1 marks a name that could not be parsed; callers have to test for it before
    // using either number as an index.
    return {-1, -1};
}

} // namespace kyt
