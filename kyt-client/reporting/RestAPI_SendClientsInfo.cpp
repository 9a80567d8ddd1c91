/*
 * Flattens the WLAN snapshot's radios, networks and stations into one list, written by hand as XML
 * with one client_settings element per station. The constructor keeps a pointer to the shared
 * reader, and buildRequest walks its statistics from the outside in.
 */
#include "RestAPI_SendClientsInfo.h"

#include "WlanMapHelper.h"
#include "XmlText.h"

namespace kyt {

namespace {
const std::string clientsPath = "/api/info/clients/";
}

RestAPI_SendClientsInfo::RestAPI_SendClientsInfo()
    : RestAPIAction(clientsPath, POST), helper_(&WlanMapHelper::getInstance())
{
}

RestAPI_SendClientsInfo::~RestAPI_SendClientsInfo() = default;

void RestAPI_SendClientsInfo::buildRequest()
{
    headers.push_back(xmlContentTypeHeader());
    const WlanStatistics& statistics = helper_->getStatistics();
    // Every element repeats this same value, so it is looked up and escaped once before the loops.
    const std::string deviceMac = xmlEscape(statistics.device.at("mac"));
    request << _XML_HEADER << "<client_list>\r\n<full>true</full>\r\n";
    for (const auto& radio : statistics.radios) {
        for (const auto& network : radio.networks) {
            for (const auto& s : network.stations) {
                // The list has no nesting to show where a station belongs, so each element also
                // carries the index of its radio and the ifc-idx of its network, taken from the
                // enclosing loops.
                request << "<client_settings>"
                        << "<mac>" << deviceMac << "</mac>"
                        << "<cmac>" << xmlEscape(s.mac) << "</cmac>"
                        << "<i>" << xmlEscape(s.index) << "</i>"
                        << "<o>" << xmlEscape(s.uptime) << "</o>"
                        << "<t>1</t>"
                        << "<e>" << xmlEscape(radio.props.at("index")) << "</e>\r\n"
                        << "  <n>" << xmlEscape(network.props.at("ifc-idx")) << "</n>"
                        << "<c>1</c><s>authenticated</s>"
                        << "<ip>" << xmlEscape(s.ipv4) << "</ip>"
                        << "<in></in>"
                        << "</client_settings>\r\n";
            }
        }
    }
    request << "</client_list>\r\n";
}

} // namespace kyt
