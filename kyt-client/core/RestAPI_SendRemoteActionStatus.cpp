/*
 * Writes one progress report as an XML notification and POSTs it. The constructor takes its values
 * unchecked; they are tested while the document is written, so a bad one leaves buildRequest() as
 * an exception. startedText() describes the same values for the log.
 */
#include "RestAPI_SendRemoteActionStatus.h"

#include "RemoteActionState.h"
#include "XmlText.h"

#include <stdexcept>

namespace kyt {

RestAPI_SendRemoteActionStatus::RestAPI_SendRemoteActionStatus(int state, unsigned percentage,
                                                               const std::string& info,
                                                               const std::string& extraInfo)
    : RestAPIAction("/api/remoteaction/status/", POST), state_(state), percentage_(percentage),
      info_(info), extraInfo_(extraInfo)
{
}

RestAPI_SendRemoteActionStatus::~RestAPI_SendRemoteActionStatus() = default;

std::string RestAPI_SendRemoteActionStatus::stateName() const
{
    const char* name = remoteActionStateName(state_);
    // Tested before the conversion, since building a std::string from null is undefined.
    if (!name)
        throw std::runtime_error("RestAPI_SendRemoteActionStatus xml notification state invalid value");
    return name;
}

void RestAPI_SendRemoteActionStatus::buildRequest()
{
    headers.push_back(xmlContentTypeHeader());
    request << _XML_HEADER;
    request << "<notification>\r\n";
    request << "<state>" << stateName() << "</state>\r\n";
    // The value is unsigned, so one bound is enough: 100 passes, 101 throws, and a -1 given to the
    // constructor has become 4294967295 and throws too.
    if (percentage_ > 100)
        throw std::runtime_error("RestAPI_SendRemoteActionStatus xml invalid percentage value");
    request << "<percentage>" << percentage_ << "</percentage>\r\n";
    // Texts come from commands and the server: escaped, so they cannot
    // change the document's structure.
    if (info_.empty())
        request << "<info/>\r\n";
    else
        request << "<info>" << xmlEscape(info_) << "</info>\r\n";
    if (extraInfo_.empty())
        request << "<info_extra/>\r\n";
    else
        request << "<info_extra>" << xmlCdata(extraInfo_) << "</info_extra>\r\n";
    request << "</notification>\r\n";
}

std::string RestAPI_SendRemoteActionStatus::startedText()
{
    // Of the extra info only the size is shown, as in "40% text + 12bytes of extra info". An
    // unknown state throws here as well, through stateName().
    std::string text = RestAPIAction::startedText() + " (" + stateName() + " "
                       + std::to_string(percentage_) + "% " + info_;
    if (!extraInfo_.empty())
        text += " + " + std::to_string(extraInfo_.size()) + "bytes of extra info";
    return text + ")";
}

} // namespace kyt
