/*
 * Posts a fixed XML body with the status WAIT_CONFIRM; only the URL tells which task is meant, its
 * id having gone through pathSegment().
 */
#include "RestAPI_SendWaitConfirm.h"

#include "PathSegment.h"

namespace kyt {

RestAPI_SendWaitConfirm::RestAPI_SendWaitConfirm(const std::string& taskId)
    : RestAPIAction("/api/configuration/confirm/" + pathSegment(taskId) + "/", POST), taskId_(taskId)
{
}

RestAPI_SendWaitConfirm::~RestAPI_SendWaitConfirm() = default;

void RestAPI_SendWaitConfirm::buildRequest()
{
    headers.push_back(xmlContentTypeHeader());
    request << _XML_HEADER;
    request << "<confirm>\r\n";
    request << "<status>WAIT_CONFIRM</status>\r\n";
    request << "</confirm>\r\n";
}

} // namespace kyt
