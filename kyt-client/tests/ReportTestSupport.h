// Shared fixture of the report tests: the stand-in management server
// (MgmtTest, enrolled once per binary) and a stand-in configuration daemon
// on seed text, settings with "monitor" elements from a configuration file,
// and the expected documents' pieces.
#pragma once

#include "MgmtTestSupport.h"
#include "WlanTestSupport.h"

#include <ctime>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace kyt_test {

// One request body as the server received it, and the time of the request
// (its Date header), which the reports take as "now".
struct Sent {
    std::string body;
    time_t now = 0;
};

class ReportTest : public MgmtTest {
protected:
    void SetUp() override;
    void TearDown() override;

    // Settings of role with the given "monitor" values ("type;name;tag"),
    // read from a configuration file as on a device; log verbosity 7.
    void settings(const std::string& role, const std::vector<std::string>& monitors = {});
    // A daemon on seed text; the WLAN reader and the daemon session start
    // afresh.
    void serve(const std::string& seedText);
    cfgd_testing::Daemon& daemon() { return *daemon_; }
    // Sets a monitoring value through the daemon's control socket.
    void setMonitor(const std::string& pathAndValue);

    // Performs one report; expects perform() to answer ok and the server to
    // have received exactly one request.
    template <class Report>
    Sent send(bool ok = true)
    {
        server().clearLog();
        bool result = false;
        {
            Report report;
            result = report.perform();
        }
        return received(result, ok);
    }

private:
    Sent received(bool result, bool ok);
    std::unique_ptr<cfgd_testing::Daemon> daemon_;
};

// Gives a test the protected steps of a report: its document for a chosen
// "now", and its reply handling.
template <class Report>
class Probe : public Report {
public:
    std::string build(time_t now)
    {
        this->requestTime = now;
        this->buildRequest();
        return this->request.str();
    }
    bool respond(const std::string& body)
    {
        this->response.str(body);
        return this->onResponse();
    }
};

// The client's declaration line.
extern const std::string xmlHeader;

// A tree-form document: the declaration line, lines (the writer's, without
// their line feeds), then the writer's last line feed and CR LF.
std::string treeDocument(const std::vector<std::string>& lines);

// One event as the event report writes it.
struct Event {
    int type;
    long long age;
    std::string key;
    std::string value;
    std::string key2;
    std::vector<std::pair<std::string, std::string>> params;
    bool compact = false;
};
std::string eventText(const Event& e);

// Whether text is a well-formed XML document (parsed back by the property
// tree reader).
bool wellFormed(const std::string& text);

} // namespace kyt_test
