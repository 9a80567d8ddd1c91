/*
 * Builds the channels request body by hand, with one device_channel element per radio in the WLAN
 * snapshot. The constructor fixes the path and method and keeps a pointer to the shared reader;
 * buildRequest then streams the elements into request, escaping each radio value on the way.
 */
#include "RestAPI_SendChannelsInfo.h"

#include "WlanMapHelper.h"
#include "XmlText.h"

namespace kyt {

namespace {
const std::string channelsPath = "/api/info/channels/";
}

RestAPI_SendChannelsInfo::RestAPI_SendChannelsInfo()
    : RestAPIAction(channelsPath, POST), helper_(&WlanMapHelper::getInstance())
{
}

RestAPI_SendChannelsInfo::~RestAPI_SendChannelsInfo() = default;

void RestAPI_SendChannelsInfo::buildRequest()
{
    headers.push_back(xmlContentTypeHeader());
    request << _XML_HEADER << "<channels>\r\n";
    // With no radios the loop adds nothing, and the body is still a complete channels element.
    for (const auto& radio : helper_->getStatistics().radios) {
        const auto& p = radio.props;
        request << "<device_channel>\r\n"
                << "<radio>" << xmlEscape(p.at("index")) << "</radio>\r\n"
                << "<status>" << xmlEscape(p.at("status")) << "</status>\r\n"
                << "<channel>" << xmlEscape(p.at("channel")) << "</channel>\r\n"
                << "<channel_sec></channel_sec>\r\n"
                << "</device_channel>\r\n";
    }
    request << "</channels>\r\n";
}

} // namespace kyt
