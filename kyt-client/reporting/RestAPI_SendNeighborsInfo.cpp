#include "RestAPI_SendNeighborsInfo.h"

#include "Logger.h"
#include "MonitorValues.h"
#include "WlanMapHelper.h"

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
    headers.push_back(xmlContentTypeHeader());
    // The time of the request, as its Date header gives it.
    const long long now = requestTime;
    const WlanStatistics& statistics = helper_->getStatistics();
    const std::string deviceMac = treeElementText(statistics.device.at("mac"));
    // Written as the property-tree writer lays out such a document (two
    // blanks per level, "<x/>" for an empty value), without building one:
    // a dense site hears thousands of neighbours.
    request << _XML_HEADER << "<neighbor_list>\n";
    writeTreeLeaf(request, 1, "full", "true");
    for (const auto& radio : statistics.radios) {
        const std::string radioIndex = treeElementText(radio.props.at("index"));
        for (const auto& n : radio.neighbors) {
            const std::string& lastSeen = n.at("last-seen");
            const auto seen = sightingTime(lastSeen);
            if (!seen) {
                logUnusableNumber("monitor-db 'controllers wlan radios " + radio.props.at("cli-name")
                                      + " neighbors " + n.at("mac") + " last-seen'",
                                  lastSeen, "leaving the neighbour out");
                continue;
            }
            request << "  <neighbor_settings>\n";
            writeTreeLeafText(request, 2, "mac", deviceMac);
            writeTreeLeaf(request, 2, "nmac", n.at("mac"));
            writeTreeLeaf(request, 2, "i", n.at("index"));
            writeTreeLeaf(request, 2, "o", std::to_string(now - *seen));
            writeTreeLeaf(request, 2, "t", "1");
            writeTreeLeafText(request, 2, "e", radioIndex);
            writeTreeLeaf(request, 2, "s", n.at("ssid"));
            writeTreeLeaf(request, 2, "c", "");
            writeTreeLeaf(request, 2, "l", lastSeen);
            writeTreeLeaf(request, 2, "p", n.at("privacy"));
            request << "  </neighbor_settings>\n";
        }
    }
    request << "</neighbor_list>\n\r\n";
}

} // namespace kyt
