/*
 * Assembles the device report as a property tree and serialises it at the end through
 * writeTreeDocument. General fields come from the "system info" subtree and the global settings;
 * for the role "ap", key and value entries describing radios and networks are added from the WLAN
 * snapshot. Values enter the tree unescaped, because the final write makes them safe and escapes
 * them; escaping them earlier would do it twice.
 */
#include "RestAPI_SendDeviceInfo.h"

#include "GlobalSettings.h"
#include "MonitorValues.h"
#include "WlanMapHelper.h"

#include <boost/property_tree/ptree.hpp>

#include <cctype>
#include <cstdint>
#include <limits>

namespace kyt {

namespace {

const std::string devicePath = "/api/info/device/";

using boost::property_tree::ptree;

// The storage size as a number: the digits at the start of the value after
// any blanks. A value that begins with no digit, or a number beyond 32 bits,
// gives 0.
uint32_t storageSize(const std::string& text)
{
    // Isolates the first run of digits: for " 512 MB" begin is 1 and end is 4, so "512" is parsed
    // and the unit is ignored.
    std::string::size_type begin = 0;
    while (begin < text.size() && std::isspace(static_cast<unsigned char>(text[begin])))
        ++begin;
    std::string::size_type end = begin;
    while (end < text.size() && std::isdigit(static_cast<unsigned char>(text[end])))
        ++end;
    // Text without leading digits, including an empty value, gives 0 without a log line; only a
    // number too large for 32 bits is logged below.
    if (end == begin)
        return 0;
    const auto value = parseUnsigned(std::string_view(text).substr(begin, end - begin),
                                     std::numeric_limits<uint32_t>::max());
    if (!value) {
        logUnusableNumber("monitor-db 'system info hardware storage'", text, "sending 0");
        return 0;
    }
    return static_cast<uint32_t>(*value);
}

const WlanStatistics& snapshot()
{
    return WlanMapHelper::getInstance().getStatistics();
}

} // namespace

RestAPI_SendDeviceInfo::RestAPI_SendDeviceInfo() : RestAPIAction(devicePath, POST) {}

RestAPI_SendDeviceInfo::~RestAPI_SendDeviceInfo() = default;

void RestAPI_SendDeviceInfo::addEntry(ptree& node, const std::string& key, const std::string& value)
{
    // The key is stored as data and not used as a tree path, so a dot inside it creates no nested
    // nodes.
    ptree entry;
    entry.add("key", key);
    entry.add("value", value);
    node.add_child("entry", entry);
}

void RestAPI_SendDeviceInfo::addRadioEntities(ptree& node)
{
    for (const auto& radio : snapshot().radios) {
        const auto& p = radio.props;
        // A radio with index 1 gives the key "entity1" and a value of the form
        // 1,1,"<cli-name>",<mac>,--- with only the name in quotes.
        addEntry(node, "entity" + p.at("index"),
                 "1," + p.at("index") + ",\"" + p.at("cli-name") + "\"," + p.at("mac") + ",---");
    }
}

void RestAPI_SendDeviceInfo::addNetworkEntities(ptree& node)
{
    // Networks are numbered by their own ifc-idx in the key, while the second field of the value
    // holds the index of the radio they belong to, which links them to the entity entries.
    for (const auto& radio : snapshot().radios) {
        for (const auto& network : radio.networks) {
            const auto& n = network.props;
            // The SSID goes in as it is: the server splits at the quotes.
            addEntry(node, "network" + n.at("ifc-idx"),
                     "1," + radio.props.at("index") + "," + n.at("ifc-idx") + ",\"" + n.at("ssid") + "\","
                         + n.at("mac") + ",---");
        }
    }
}

void RestAPI_SendDeviceInfo::buildRequest()
{
    headers.push_back(xmlContentTypeHeader());
    const auto info = readReportTree("system info", "sending empty values");
    // Covers the null tree that readReportTree returns for an absent subtree: each lookup then
    // yields an empty string, so the report is still built, with blank fields and a storage of 0.
    const auto value = [&info](const std::string& path) {
        return info ? optSubVal(*info, path) : std::string();
    };
    const uint32_t storage = info ? storageSize(value("hardware storage")) : 0;
    const bool ap = GlobalSettings::getRole() == "ap";
    std::string capabilities = "config_rollback_v2";
    if (ap)
        capabilities += ";rfoptimization;snr_management;multi_cipher";

    ptree document;
    ptree& settings = document.add_child("device_settings", ptree());
    settings.add("name", "");
    settings.add("ip", "");
    settings.add("mac", GlobalSettings::getBaseMac());
    settings.add("total_ram", value("hardware memory"));
    settings.add("total_storage", std::to_string(storage));
    settings.add("software_version", value("os version"));
    settings.add("model", value("hardware profile"));
    settings.add("config_version", "2");
    settings.add("capabilities", capabilities);
    ptree& specific = settings.add_child("device_specific", ptree());
    // The snapshot is touched only in this branch, so for other roles this report never asks for
    // the WLAN reader and cannot fail on it.
    if (ap) {
        addEntry(specific, "bridged_meshed", "false");
        addEntry(specific, "managed", "true");
        addEntry(specific, "number_of_radios", std::to_string(snapshot().radios.size()));
        addEntry(specific, "place", "");
        addEntry(specific, "refresh", "true");
        addRadioEntities(specific);
        addNetworkEntities(specific);
    } else {
        addEntry(specific, "refresh", "true");
    }
    writeTreeDocument(request, document);
}

} // namespace kyt
