/*
 * Runs one HTTP request and judges its XML reply. perform() adds the common headers, calls
 * buildRequest(), sends through the Curl instance and hands the reply to onResponse() or
 * onErrorResponse(), both of which call parseResult() here. The parsed document stays in reply,
 * while success and resultText carry the verdict to finishedText(). A reply that is absent, of
 * another content type or not parseable makes perform() return false, whereas an unknown method
 * throws.
 */
#include "RestAPIAction.h"

#include "Helpers.h"
#include "ClientGlobalVars.h"
#include "Curl.h"
#include "GlobalSettings.h"
#include "Logger.h"
#include "XmlText.h"

#include <boost/property_tree/xml_parser.hpp>

#include <algorithm>
#include <stdexcept>

namespace kyt {

namespace {

// Each name ends with its colon and blank, so a header line is simply name plus value.
const char* const dateName = "Date: ";
const char* const deviceIdName = "Quiren-DeviceId: ";
const char* const altIdName = "Quiren-AltId: ";
const char* const contentTypeName = "Content-Type: ";

} // namespace

const std::string RestAPIAction::_XML_HEADER =
    "<?xml version=\"1.0\" encoding=\"utf-8\" standalone=\"yes\"?>\r\n";

// The method is not checked here; an unknown one shows up only when perform() throws.
RestAPIAction::RestAPIAction(const std::string& path, int method)
    : curl(Curl::getInstance()), method(method), path(path)
{
}

RestAPIAction::~RestAPIAction() = default;

bool RestAPIAction::perform()
{
    // Started texts may carry task texts and command results.
    Logger::logOutsideLines(5, "", startedText());
    success = false;
    addCommonHeaders();
    // Runs before the transfer and after the common headers, so what it adds to headers or request
    // is still sent.
    buildRequest();
    bool transferred = false;
    if (method == GET)
        transferred = curl->get(path, &response, headers);
    else if (method == POST)
        transferred = curl->post(path, &request, &response, headers);
    else
        throw std::runtime_error("RestAPIAction invalid http method");

    if (hasResponse()) {
        const std::string contentType = curl->getContentType();
        // The whole value is compared, so one with a charset parameter behind it would be ignored
        // too.
        if (contentType != "application/xml") {
            Logger::logOutsideLines(5, "", "received response form server with unexpected content-type \""
                                               + contentType + "\", ignoring response");
            success = false;
        } else {
            try {
                if (transferred) {
                    success = onResponse();
                } else {
                    // A transfer cut off below HTTP (time-out, oversized
                    // reply) left only part of a body: no envelope to read
                    // there.
                    if (curl->isTransferComplete())
                        (void)onErrorResponse();
                    // A failed transfer stays a failure even if its body says OK, so the result of
                    // onErrorResponse() is dropped.
                    success = false;
                }
            } catch (const XmlReplyError& e) {
                Logger::log(3, escapeControl(getClassName(typeid(*this)) + ": " + e.what()));
                success = false;
            }
        }
    } else {
        success = false;
    }

    Logger::logOutsideLines(success ? 5 : 4, "", finishedText());
    // Counts a missing or ignored reply and a status other than OK just like a failed transfer; an
    // exception that leaves perform() skips this count and the finished text.
    if (!success)
        ClientGlobalVars::getStatistics().reqsErrors += 1;
    return success;
}

bool RestAPIAction::onResponse()
{
    return parseResult();
}

bool RestAPIAction::onErrorResponse()
{
    return parseResult();
}

std::string RestAPIAction::startedText()
{
    return getClassName(typeid(*this)) + " started";
}

std::string RestAPIAction::finishedText()
{
    std::string text = getClassName(typeid(*this)) + " finished "
                       + (success ? "successfully" : "with error");
    if (!resultText.empty())
        text += " (" + resultText + ")";
    return text;
}

std::string RestAPIAction::xmlContentTypeHeader()
{
    return std::string(contentTypeName) + "application/xml";
}

std::string RestAPIAction::textContentTypeHeader()
{
    return std::string(contentTypeName) + "text/plain";
}

bool RestAPIAction::parseResult()
{
    namespace pt = boost::property_tree;
    try {
        // Error flags left by earlier reading would make the seek below fail.
        response.clear();
        // The reader's tree costs many times the text it is built from:
        // refuse a document over the limits before building anything.
        const std::string refused = xmlOverLimits(response.str());
        if (!refused.empty())
            throw XmlReplyOverLimitsError("parsing xml response, " + refused);
        response.seekg(0);
        pt::read_xml(response, reply);
        // A missing status throws ptree_error, as malformed XML does, and both leave as
        // XmlReplyError. A missing message does so only when the status is not OK; a missing code
        // is allowed.
        const std::string status = reply.get_child("result.status").data();
        if (status == "OK") {
            resultText = "XML result: OK";
            return true;
        }
        const auto code = reply.get_child_optional("result.code");
        const std::string message = reply.get_child("result.message").data();
        // Status ERROR, code 5 and message busy give: XML result: ERROR  5 "busy", with two blanks
        // before the code; without a code it is: XML result: ERROR -- "busy".
        resultText = "XML result: " + status + " " + (code ? " " + code->data() : std::string("--"))
                     + " \"" + message + "\"";
        return false;
    } catch (const pt::ptree_error& e) {
        throw XmlReplyError(std::string("parsing xml response, ") + e.what());
    }
}

bool RestAPIAction::hasResponse()
{
    response.seekg(0, std::ios::end);
    // The end position is the size: 0 for an empty stream and -1 for a failed one, and both count
    // as no response.
    const std::streampos end = response.tellg();
    // Back to the start, so that a later reader gets the body from its first byte.
    response.seekg(0, std::ios::beg);
    return end > 0;
}

void RestAPIAction::addCommonHeaders()
{
    // Must come before dateHeader(), which formats the stored requestTime and does not read the
    // clock.
    updateRequestTime();
    headers.push_back(dateHeader());
    headers.push_back(deviceIdHeader());
    headers.push_back(altIdHeader());
    headers.push_back("Content-Encoding: gzip");
}

std::string RestAPIAction::dateHeader() const
{
    struct tm utc;
    gmtime_r(&requestTime, &utc);
    char buf[256];
    // A requestTime of 0 gives "Thu, 01 Jan 1970 00:00:00 GMT". strftime returns 0 when the text
    // does not fit, and buf must not be used then.
    const size_t n = std::strftime(buf, sizeof buf, "%a, %d %b %Y %H:%M:%S GMT", &utc);
    if (n == 0)
        throw std::runtime_error("formated time string exceeds buffer limits");
    return std::string(dateName) + std::string(buf, n);
}

std::string RestAPIAction::deviceIdHeader() const
{
    return std::string(deviceIdName) + deviceId();
}

std::string RestAPIAction::altIdHeader() const
{
    return std::string(altIdName) + altId();
}

std::string RestAPIAction::deviceId()
{
    return "1 " + GlobalSettings::getRoleName() + " " + GlobalSettings::getSerialNumber();
}

std::string RestAPIAction::altId()
{
    std::string mac = GlobalSettings::getBaseMac();
    // Works on a copy, turning aa:bb into aa-bb.
    std::replace(mac.begin(), mac.end(), ':', '-');
    return mac;
}

void RestAPIAction::updateRequestTime()
{
    requestTime = std::time(nullptr);
}

} // namespace kyt
