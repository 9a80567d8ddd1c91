/*
 * Reads the running configuration when the request is built, not at construction, and rewrites it
 * line by line with CRLF endings.
 */
#include "RestAPI_UpdateConfiguration.h"

#include "OstrelWrapper.h"

namespace kyt {

RestAPI_UpdateConfiguration::RestAPI_UpdateConfiguration(bool rollbackDone)
    : RestAPIAction("/api/configuration/system/", POST), rollbackDone_(rollbackDone)
{
}

RestAPI_UpdateConfiguration::~RestAPI_UpdateConfiguration() = default;

void RestAPI_UpdateConfiguration::buildRequest()
{
    headers.push_back(textContentTypeHeader());
    configText_ = OstrelWrapper::getInstance()->getShow(ostrel::CFGD_GET_SHOW_COMMANDS, ostrel::CFGD_GET_SHOW_RUNNING);
    std::string::size_type start = 0;
    // A last line without a newline is still sent, and a final newline adds no blank line:
    // "a\nb\n" gives two lines and stops with start at 4.
    while (start < configText_.size()) {
        const auto nl = configText_.find('\n', start);
        const auto end = nl == std::string::npos ? configText_.size() : nl;
        request << configText_.substr(start, end - start) << "\r\n";
        start = end + 1;
    }
    if (rollbackDone_)
        request << "Rollback_Done = TRUE\r\n";
}

} // namespace kyt
