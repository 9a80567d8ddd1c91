/*
 * Turns a numeric load outcome into the XML result posted for one configuration. The constructor
 * keeps the number unchecked; it is looked up in a table when its words are needed, so
 * statusWord() and resultWord() also throw for a bad number when called directly. The result word
 * names the element that wraps a non-empty message.
 */
#include "RestAPI_SendConfigurationResult.h"

#include "PathSegment.h"
#include "XmlText.h"

#include <stdexcept>

namespace kyt {

namespace {

struct StatusWords {
    const char* status;
    const char* result;
};

// Indexed by the ConfigResultStatus number, so the rows must stay in the order of that enum: 1
// gives "OK" and "success", 3 gives "ERROR" and "fail".
const StatusWords statusWords[] = {
    {"OK", ""},
    {"OK", "success"},
    {"WARNING", ""},
    {"ERROR", "fail"},
};

const StatusWords& wordsOf(int status)
{
    // The upper bound follows the table size, so a new row widens the accepted range by itself.
    if (status < 0 || status >= static_cast<int>(sizeof statusWords / sizeof statusWords[0]))
        throw std::runtime_error("RestAPI_SendConfigurationResult xml status invalid value");
    return statusWords[status];
}

} // namespace

RestAPI_SendConfigurationResult::RestAPI_SendConfigurationResult(int status, const std::string& configId,
                                                                 const std::string& message)
    : RestAPIAction("/api/configuration/result/" + pathSegment(configId) + "/", POST), status_(status),
      configId_(configId), message_(message)
{
}

RestAPI_SendConfigurationResult::~RestAPI_SendConfigurationResult() = default;

std::string RestAPI_SendConfigurationResult::statusWord() const
{
    return wordsOf(status_).status;
}

std::string RestAPI_SendConfigurationResult::resultWord() const
{
    return wordsOf(status_).result;
}

void RestAPI_SendConfigurationResult::buildRequest()
{
    headers.push_back(xmlContentTypeHeader());
    const std::string result = resultWord();
    request << _XML_HEADER;
    request << "<result>\r\n";
    request << "<status>" << statusWord() << "</status>";
    // Status 0 sent with an empty message takes this branch, which does not use its empty result
    // word.
    if (message_.empty()) {
        request << "<message/>";
    } else {
        // The message (daemon and parser texts) sits in a section of its
        // own inside the outer one; splitting "]]>" keeps it from closing
        // either early.
        const std::string inner = "<" + result + "><command>configuration</command><message>" + message_
                                  + "</message></" + result + ">";
        request << "<message>" << xmlCdata(inner) << "</message>";
    }
    request << "\r\n";
    request << "</result>\r\n";
}

std::string RestAPI_SendConfigurationResult::startedText()
{
    // Gives only the length of the message, whose text can run over several lines.
    return RestAPIAction::startedText() + " ('" + statusWord() + "', '" + resultWord() + "', message of "
           + std::to_string(message_.size()) + " bytes)";
}

} // namespace kyt
