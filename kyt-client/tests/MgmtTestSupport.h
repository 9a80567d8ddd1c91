// Shared fixture of the client's end-to-end tests against the stand-in
// management server: one server process per test binary, its CA trusted
// through the system store in a private mount namespace, the provisioning
// file written, settings and session record built per test, and the log
// captured. The binaries run ISOLATED, so /config and /tmp are private.
#pragma once

#include "MgmtServerProcess.h"

#include <gtest/gtest.h>

#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace kyt_test {

// The key the stand-in server and the provisioning file share.
extern const char* const hmacKeyHex;
// The serial number the settings give.
extern const char* const serialNumber;

// Captures everything the logger writes while it lives.
class LogCapture {
public:
    LogCapture();
    ~LogCapture();
    std::string text() const { return buffer_.str(); }
    void clear() { buffer_.str(std::string()); }
    bool contains(const std::string& piece) const { return text().find(piece) != std::string::npos; }

private:
    std::ostringstream buffer_;
    std::streambuf* old_;
};

class MgmtTest : public ::testing::Test {
public:
    static void SetUpTestSuite();
    static void TearDownTestSuite();

protected:
    void SetUp() override;
    void TearDown() override;

    // Rebuilds the settings from the defaults, with extra given as pairs of
    // option and value that replace or add to them, and renews the transport.
    void configure(const std::vector<std::string>& extra = {});
    // Fetches client credentials from the server, switches the transport's
    // client certificate on and empties the server's log.
    void enrol();
    // The server answers the next request to path with body as XML.
    static void scriptReply(const std::string& path, const std::string& body, int status = 200);
    // The requests the server received for path, in order.
    static std::vector<mgmtsrv::Request> requestsTo(const std::string& path);

    static mgmtsrv::ServerProcess& server() { return *server_; }
    static const std::string& workDir() { return workDir_; }

    std::unique_ptr<LogCapture> log_;

private:
    static std::unique_ptr<mgmtsrv::ServerProcess> server_;
    static std::string workDir_;
};

// Writes the provisioning file with the given HMAC key (mode 0600).
void writeProvisioning(const std::string& keyHex);

// Base64 HMAC-SHA1 computed here, independently of the client's code.
std::string expectedAuth(const std::string& keyHex, const std::string& prefix);

std::string readAll(const std::string& path);

// The text's lines, without their line feeds.
std::vector<std::string> lines(const std::string& text);

// The names in a directory (without "." and ".."), sorted.
std::vector<std::string> dirEntries(const std::string& dir);

// Text as XML element content (& and < escaped).
std::string xmlText(const std::string& text);

// A reply's OK result envelope around data.
std::string envelope(const std::string& data);

// The server's task reply: load configuration id, param1 "true" or "false".
std::string loadTask(const std::string& id, const std::string& param1);

// The server's reply to a configuration fetch: the document text in its
// envelope.
std::string configurationReply(const std::string& document);

} // namespace kyt_test
