#include "RestAPI_SendNeighborsInfo.h"

#include "Logger.h"
#include "MonitorValues.h"
#include "WlanMapHelper.h"

#include <boost/property_tree/ptree.hpp>

#include <cstdint>
#include <limits>

namespace kyt {

namespace {

const std::string neighborsPath = "/api/info/neighbors/";

// The time of the last sighting: decimal digits only, at most the largest
// signed 32-bit number; nothing for any other text ("12abc", "-5", " 7").
std::optional<long long> sightingTime(const std::string& text)
{
    const auto value = parseUnsigned(text, std::numeric_limits<int32_t>::max());
    if (!value)
        return std::nullopt;
    return static_cast<long long>(*value);
}

} // namespace

RestAPI_SendNeighborsInfo::RestAPI_SendNeighborsInfo()
    : RestAPIAction(neighborsPath, POST), helper_(&WlanMapHelper::getInstance())
{
}

RestAPI_SendNeighborsInfo::~RestAPI_SendNeighborsInfo() = default;

void RestAPI_SendNeighborsInfo::buildRequest()
{
    using boost::property_tree::ptree;
    headers.push_back(xmlContentTypeHeader());
    // The time of the request, as its Date header gives it.
    const long long now = requestTime;
    const WlanStatistics& statistics = helper_->getStatistics();
    ptree document;
    ptree& list = document.add_child("neighbor_list", ptree());
    list.add("full", "true");
    for (const auto& radio : statistics.radios) {
        for (const auto& n : radio.neighbors) {
            const std::string& lastSeen = n.at("last-seen");
            const auto seen = sightingTime(lastSeen);
            if (!seen) {
                logUnusableNumber("monitor-db 'controllers wlan radios " + radio.props.at("cli-name")
                                      + " neighbors " + n.at("mac") + " last-seen'",
                                  lastSeen, "leaving the neighbour out");
                continue;
            }
            ptree settings;
            settings.add("mac", statistics.device.at("mac"));
            settings.add("nmac", n.at("mac"));
            settings.add("i", n.at("index"));
            settings.add("o", std::to_string(now - *seen));
            settings.add("t", "1");
            settings.add("e", radio.props.at("index"));
            settings.add("s", n.at("ssid"));
            settings.add("c", "");
            settings.add("l", lastSeen);
            settings.add("p", n.at("privacy"));
            list.add_child("neighbor_settings", settings);
        }
    }
    writeTreeDocument(request, document);
}

} // namespace kyt
