// Small table helpers of the WLAN capability reader, also used by the
// access-point profile mapping: identity maps, integer conversion, and the
// texts of the reader's level-7 debug tables.
#pragma once

#include <map>
#include <set>
#include <string>
#include <vector>

namespace kyt {

using StringMap = std::map<std::string, std::string>;
using IntMap = std::map<int, int>;
// Mode name to the IEEE standards it needs ("bgn" -> 802.11b, g, n).
using ModeMap = std::map<std::string, std::set<std::string>>;

// Every element maps to itself; duplicates collapse.
StringMap makeIdentityMap(const std::vector<std::string>& values);
StringMap makeIdentityMap(const std::set<std::string>& values);

// Keys and values converted with std::stoi: std::invalid_argument for text
// that is no number, std::out_of_range beyond int.
std::vector<IntMap> toIntMaps(const std::vector<StringMap>& maps);

// One table: title, ":", then per entry in key order " key" and, when the
// value's text differs from the key's, "->value"; entries separated by ",".
// With wrap > 0 a line holds at most wrap entries; the next line is indented
// under the first entry. Mode sets print as "{802.11a, 802.11n}". Control
// characters in keys and values are escaped as in every other log line.
std::string formatMap(const std::string& title, unsigned wrap, const StringMap& map);
std::string formatMap(const std::string& title, unsigned wrap, const IntMap& map);
std::string formatMap(const std::string& title, unsigned wrap, const ModeMap& map);

// One line per radio, titled "<title>[radio<n>]" for n = 1 to N, joined by
// line feeds.
template <class Map>
std::string formatRadioMaps(const std::string& title, unsigned wrap, const std::vector<Map>& maps)
{
    std::string out;
    for (std::size_t i = 0; i < maps.size(); ++i) {
        if (i > 0)
            out += "\n";
        out += formatMap(title + "[radio" + std::to_string(i + 1) + "]", wrap, maps[i]);
    }
    return out;
}

} // namespace kyt
