// Monitored objects of the setting "monitor" ("type;name;tag").
#pragma once

#include <map>
#include <string>

namespace kyt {

enum monType {
    MON_INTERFACE = 0,
    MON_ADVISOR = 1,
    MON_ALARM = 2,
    MON_OPERATION = 3,
    MON_TUNNEL = 4,
    MON_NHRP = 5,
    MON_BGP = 6,
    MON_TYPE_COUNT = 7
};

// Kind name to kind; iterated in name order.
extern const std::map<std::string, monType> monTypeNames;

struct MonitorElement {
    std::string type; // kind name as written in the value
    std::string name; // monitored object
    std::string tag;  // text the event report uses with the element
};

inline bool operator==(const MonitorElement& a, const MonitorElement& b)
{
    return a.type == b.type && a.name == b.name && a.tag == b.tag;
}

} // namespace kyt
