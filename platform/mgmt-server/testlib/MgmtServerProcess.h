// Test helper: runs the stand-in management server as a child process on a
// free loopback port, scripts its answers and reads its request log through
// its control interface. Used by the C++ end-to-end tests of kyt-client.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <sys/types.h>
#include <utility>
#include <vector>

namespace mgmtsrv {

// One scripted answer (see mgmt_server.py). A path ending in '*' matches
// every path with that prefix.
struct Script {
    Script(std::string path_, std::string action_ = "reply", int status_ = 200,
           std::optional<std::string> contentType_ = std::string("application/xml"),
           std::string body_ = std::string(), double delay_ = 0, int times_ = -1)
        : path(std::move(path_)), action(std::move(action_)), status(status_),
          contentType(std::move(contentType_)), body(std::move(body_)), delay(delay_), times(times_)
    {
    }

    std::string path;
    std::string action = "reply"; // "reply", "hang" or "close"
    int status = 200;
    std::optional<std::string> contentType = std::string("application/xml");
    std::string body;
    double delay = 0;
    int times = -1; // -1: until reset
    bool gzip = false;
    int repeat = 1; // the body is sent this many times over
    std::string head; // sent before the repeated body
    std::string tail; // and after it
    double rate = 0;  // > 0: the body trickles out at about this many bytes per second
};

// One logged request.
struct Request {
    int seq = 0;
    int conn = 0; // connection number: equal numbers mean a reused connection
    std::string method;
    std::string path;
    std::map<std::string, std::string> headers;
    std::string body; // decoded when it came gzip-encoded
    bool gzip = false;
    long bodyLen = 0;  // length on the wire
    std::optional<std::string> clientCert; // subject, when one was presented
    std::string hmac;  // certificate request: "ok" or why it was refused
    std::string scripted;

    std::string header(const std::string& name) const;
};

class ServerProcess {
public:
    // Starts the server with its CA and certificates in dir (created when
    // missing) and the given HMAC key (40 hex digits); throws
    // std::runtime_error when it does not come up.
    ServerProcess(const std::string& dir, const std::string& hmacKeyHex,
                  const std::vector<std::string>& extraArgs = {});
    ~ServerProcess();
    ServerProcess(const ServerProcess&) = delete;
    ServerProcess& operator=(const ServerProcess&) = delete;

    int port() const { return port_; }
    std::string url() const; // "https://127.0.0.1:<port>"
    std::string caFile() const { return caFile_; }
    std::string logFile() const { return logFile_; }

    void script(const Script& s);
    // On: the TLS handshake refuses every client certificate (as a server
    // does one it has revoked); reset() turns it off.
    void refuseClientCertificates(bool on);
    void clearLog();
    void reset();
    std::vector<Request> requests();
    std::vector<std::string> tlsErrors();

    // Ends the server (SIGTERM, then SIGKILL after a few seconds).
    void stop();

private:
    std::string control(const std::string& method, const std::string& path,
                        const std::string& body);

    pid_t pid_ = -1;
    int port_ = 0;
    int controlPort_ = 0;
    std::string caFile_;
    std::string logFile_;
};

// Makes this process (and its children) trust the CA in caFile through the
// system store: the process enters a private mount namespace and a bundle of
// the system's certificates plus caFile is bind-mounted over
// /etc/ssl/certs/ca-certificates.crt. Call it before any other thread starts.
// Throws std::runtime_error on failure.
void trustCaPrivately(const std::string& caFile, const std::string& workDir);

} // namespace mgmtsrv
