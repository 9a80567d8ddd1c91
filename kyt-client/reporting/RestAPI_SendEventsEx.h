// The event report: the device's current status and its recent events in
// one document. A system event (CPU, memory, storage, uptime, temperature);
// WAN interface events with bit rates since the previous sample; advisor and
// alarm events, first those the platform logged in its files since the last
// accepted report, then the current state; network-service-monitor
// operation, BGP peer and NHRP events; in role ap the WLAN events of the
// snapshot. Which interfaces, advisors, alarms, operations, peers and NHRP
// entries are reported is the setting "monitor".
//
// The platform's log files that were read are emptied only once the server
// has accepted the report (result OK); a refused or unreadable reply keeps
// them for the next report, and still counts as a sent report.
//
// State that the platform may not have written (an absent node, a counter
// or time that is no number) is skipped with a level-4 line (MonitorValues.h);
// a failed request to the configuration daemon leaves perform() as an
// exception.
#pragma once

#include "EventLogFiles.h"
#include "MonitorElement.h"
#include "OstrelWrapper.h"
#include "RestAPIAction.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace kyt {

class RestAPI_SendEventsEx : public RestAPIAction {
public:
    RestAPI_SendEventsEx();
    ~RestAPI_SendEventsEx() override;

protected:
    void buildRequest() override;
    // Empties what was read of the log files when the server accepted the
    // report; true for every reply that arrived as XML.
    bool onResponse() override;
    // The base's text with " (CPU=<cpu>% RAM=<mem>KB FLASH=<str>KB)".
    std::string finishedText() override;

    // The head of an event: type 0 is the system event (no type, keys or
    // value); key, value and key2 are written only when not empty (value and
    // key2 only with a key). The compact form puts no line break between the
    // inner elements; both forms end with CR LF (endEvent).
    void beginEvent(int type, long long age, const std::string& key, const std::string& value,
                    const std::string& key2, bool compact);
    void addParam(const std::string& name, const std::string& value);
    // "1" when text is exactly "true", else "0".
    void addBoolParam(const std::string& name, const std::string& text);
    void endEvent();

    void addUptimeParam();
    void addCpuParam();
    void addTemperatureParam();
    void addMemoryParam();
    void addStorageParam();
    void writeWanEvents(time_t now);
    void writeAdvisorEvents(time_t now);
    void writeAlarmEvents(time_t now);
    void writeNsmEvents();
    void writeBgpEvents();
    void writeNhrpEvents();
    void writeRadioEvents();
    void writeNeighborEvents();
    void writeNetworkEvents();
    void writeStationEvents();

    // Appends each record of file whose name is that of an element to the
    // element's list (the first such element); other lines are ignored.
    void readEventLogs(const std::string& file, const std::vector<MonitorElement>& elements,
                       std::vector<std::vector<EventLogRecord>>& records);

    std::string cpu;
    std::string mem;
    std::string str;
    std::string uptime;
    std::string temperature;

private:
    // The advisor and alarm writers, which differ only in these.
    struct LoggedKind {
        monType kind;
        const char* pattern;
        const char* subtree;
        int type;
    };
    void writeLoggedEvents(const LoggedKind& kind, time_t now);
    // The value of a one-leaf subtree of "system status"; empty when absent.
    std::string statusValue(const std::string& leaf);
    // The writers of the operation, BGP and NHRP events: the subtree at path
    // is read into routerTree_ (when elements of the kind are configured),
    // and write is called for each element whose node is there, with the
    // element's name as a path word. An absent subtree gives a level-4 line
    // naming label and no events.
    using RouterEventWriter = std::function<void(const MonitorElement&, const std::string&)>;
    void writeRouterEvents(monType kind, const std::string& path, const char* label,
                           const RouterEventWriter& write);

    // The subtree the last router-event writer read.
    OstrelWrapper::TreePtr routerTree_;
    std::string separator_ = "\r\n";
    // What was read of the log files, to be emptied on acceptance.
    std::vector<EventLogFile> readLogs_;
};

} // namespace kyt
