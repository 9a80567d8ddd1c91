// kyt::RestAPIAction: the base of every exchange of kyt-client with its
// management server. A subclass names the path and method, writes its
// request document and reads the reply data; the base adds the common
// headers, runs the transfer on the shared transport, checks the reply's
// content type, reads the XML result envelope, logs the start and end of the
// exchange and counts failed requests.
//
// An action object serves one exchange: construct, perform() once, destroy.
// perform() returns false for a failed exchange, a reply that cannot be read
// (XmlReplyError) included; the transport's exceptions leave it as
// std::runtime_error.
#pragma once

#include <boost/property_tree/ptree.hpp>
#include <boost/shared_ptr.hpp>

#include <ctime>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace kyt {

class Curl;

// A reply document that cannot be read: over the reader's limits, not
// well-formed, or without the elements the exchange needs. perform() fails
// that exchange as it fails on a transport error (a level-3 line); the
// server is outside input, and one bad reply must not end the client.
class XmlReplyError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A reply refused unread, being over the reader's limits. Its status was
// never read, but only a reply that carries a document (a configuration)
// grows that large: the configuration fetch takes it for a document that
// cannot be read, where any other unreadable reply is a failed fetch.
class XmlReplyOverLimitsError : public XmlReplyError {
public:
    using XmlReplyError::XmlReplyError;
};

class RestAPIAction {
public:
    enum Method { GET = 0, POST = 1 };

    static const std::string _XML_HEADER;

    RestAPIAction(const std::string& path, int method);
    virtual ~RestAPIAction();
    RestAPIAction(const RestAPIAction&) = delete;
    RestAPIAction& operator=(const RestAPIAction&) = delete;

    // The whole exchange; true when the transfer succeeded, a reply came
    // with content type application/xml and onResponse accepted it.
    bool perform();

    static std::string xmlContentTypeHeader();
    static std::string textContentTypeHeader();

    // "1 " + role name + " " + serial number.
    static std::string deviceId();
    // The base MAC with '-' for ':'.
    static std::string altId();

    const std::string& getResultText() const { return resultText; }
    time_t getRequestTime() const { return requestTime; }
    const std::vector<std::string>& getHeaders() const { return headers; }

protected:
    // Pushes the action's own header lines and writes its body.
    virtual void buildRequest() = 0;
    // Reads the reply of a successful transfer.
    virtual bool onResponse();
    // Reads the reply body of a failed transfer; its result is ignored.
    virtual bool onErrorResponse();
    virtual std::string startedText();
    virtual std::string finishedText();

    // The envelope check: true for status OK. A reply over the limits
    // (XmlReplyOverLimitsError), not well-formed or without result/status
    // (or message of a refusal) throws XmlReplyError "parsing xml
    // response, ...".
    bool parseResult();
    bool hasResponse();

    void addCommonHeaders();
    std::string dateHeader() const;
    std::string deviceIdHeader() const;
    std::string altIdHeader() const;
    void updateRequestTime();

    std::vector<std::string> headers;
    std::stringstream request;
    std::stringstream response;
    time_t requestTime = 0;
    boost::property_tree::ptree reply;
    std::string resultText;
    bool success = false;
    boost::shared_ptr<Curl> curl;
    int method;
    std::string path;
};

} // namespace kyt
