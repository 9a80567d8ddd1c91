/*
 * Builds the identity and integer tables and renders the three map types as wrapped log text. The
 * formatMap() overloads all go to one template, which picks a text() overload for each key and
 * value by type. Those overloads must stand above the template: for std::string and int arguments
 * the lookup at instantiation would not find later ones in this namespace.
 */
#include "WlanTables.h"

#include "Logger.h"

namespace kyt {

namespace {

std::string text(const std::string& s)
{
    return s;
}

std::string text(int n)
{
    return std::to_string(n);
}

std::string text(const std::set<std::string>& standards)
{
    std::string out = "{";
    for (const auto& s : standards)
        out += (out.size() > 1 ? ", " : "") + s;
    return out + "}";
}

template <class Map>
std::string format(const std::string& title, unsigned wrap, const Map& map)
{
    std::string out = title + ":";
    const std::string indent(title.size() + 1, ' ');
    unsigned onLine = 0;
    bool first = true;
    for (const auto& [key, value] : map) {
        if (!first) {
            if (wrap > 0 && onLine == wrap) {
                // With wrap 2 and three entries, the third finds onLine at 2 and starts a new
                // line; wrap 0 keeps one line. The indent covers the title and its colon, and each
                // entry brings its own blank.
                out += ",\n" + indent;
                onLine = 0;
            } else {
                out += ",";
            }
        }
        first = false;
        // Keys and values come from the monitoring tree: they must not
        // start lines of their own or drive the terminal.
        const std::string keyText = escapeControl(text(key));
        const std::string valueText = escapeControl(text(value));
        out += " " + keyText;
        if (valueText != keyText)
            out += "->" + valueText;
        ++onLine;
    }
    return out;
}

} // namespace

StringMap makeIdentityMap(const std::vector<std::string>& values)
{
    StringMap map;
    for (const auto& v : values)
        map.emplace(v, v);
    return map;
}

StringMap makeIdentityMap(const std::set<std::string>& values)
{
    StringMap map;
    for (const auto& v : values)
        map.emplace(v, v);
    return map;
}

std::vector<IntMap> toIntMaps(const std::vector<StringMap>& maps)
{
    std::vector<IntMap> out;
    out.reserve(maps.size());
    for (const auto& map : maps) {
        IntMap converted;
        // Two texts of one number, such as "01" and "1", share an integer key, and the later in
        // text order wins.
        for (const auto& [key, value] : map)
            converted[std::stoi(key)] = std::stoi(value);
        out.push_back(std::move(converted));
    }
    return out;
}

std::string formatMap(const std::string& title, unsigned wrap, const StringMap& map)
{
    return format(title, wrap, map);
}

std::string formatMap(const std::string& title, unsigned wrap, const IntMap& map)
{
    return format(title, wrap, map);
}

std::string formatMap(const std::string& title, unsigned wrap, const ModeMap& map)
{
    return format(title, wrap, map);
}

} // namespace kyt
