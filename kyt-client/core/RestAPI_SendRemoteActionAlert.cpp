#include "RestAPI_SendRemoteActionAlert.h"

#include "Logger.h"
#include "OstrelWrapper.h"
#include "RestartReason.h"

#include <stdexcept>

namespace kyt {

namespace {

const char* const reasonPath = "system info reboot-reason id";
const int unexpected = static_cast<int>(RestartReason::UNEXPECTED_RESTART);

} // namespace

RestAPI_SendRemoteActionAlert::RestAPI_SendRemoteActionAlert()
    : RestAPIAction("/api/remoteaction/alert/", POST)
{
}

RestAPI_SendRemoteActionAlert::~RestAPI_SendRemoteActionAlert() = default;

bool RestAPI_SendRemoteActionAlert::sendRebootAlert()
{
    const std::string text = OstrelWrapper::getInstance()->optMonVal(reasonPath);
    reasonId_ = unexpected;
    if (!text.empty()) {
        // The platform's value is outside input: one that is no number must
        // not end the program, it only loses its meaning.
        try {
            reasonId_ = std::stoi(text);
        } catch (const std::logic_error&) {
            Logger::logOutsideLines(4, "", std::string("reboot reason \"") + text
                                               + "\" is not a number, reporting it as "
                                               + restartReasonNames[unexpected]);
            reasonId_ = unexpected;
        }
    }
    if (reasonId_ == -1)
        return true;
    return perform();
}

void RestAPI_SendRemoteActionAlert::buildRequest()
{
    headers.push_back(xmlContentTypeHeader());
    const char* name = restartReasonName(reasonId_);
    // Reasons beyond the table (the access-point daemon reboots with 7) are
    // still reported, under a name that carries the number.
    const std::string reason = name ? std::string(name) : "UNKNOWN_RESTART_" + std::to_string(reasonId_);
    request << _XML_HEADER;
    request << "<notification>\r\n";
    request << "<info>" << (reasonId_ == unexpected ? "UNCONTROLLED_RESTART" : "CONTROLLED_RESTART")
            << "</info>\r\n";
    request << "<info_extra><![CDATA[" << reason << "]]></info_extra>\r\n";
    request << "</notification>\r\n";
}

} // namespace kyt
