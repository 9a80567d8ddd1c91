/*
 * Builds the event report as XML text, one event after another, and settles the log files once the
 * reply is in. buildRequest drives the writers, which bracket their parameters with beginEvent and
 * endEvent and take their values from monitor-db trees, the logged files and the counters kept in
 * ClientGlobalVars. The router-event writers share routerTree_, which holds one subtree at a time.
 * readEventLogs notes in readLogs_ what it read, and onResponse works from that list, so building
 * has to come before the reply is handled. The status texts kept while building serve finishedText
 * afterwards.
 */
#include "RestAPI_SendEventsEx.h"

#include "ClientGlobalVars.h"
#include "GlobalSettings.h"
#include "Helpers.h"
#include "Logger.h"
#include "MonitorValues.h"
#include "XmlText.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <sstream>
#include <stdexcept>

namespace kyt {

namespace {

const std::string eventsPath = "/api/monitor/system/events/";
const uint64_t max32 = std::numeric_limits<uint32_t>::max();
const uint32_t halfRange32 = uint32_t{1} << 31;

// A monitor element's name as one word of a tree path, whatever it holds.
std::string word(const std::string& name)
{
    return ostrel::quoteWord(name);
}

// Bytes counted between two samples of a counter. Counters that fit in 32
// bits may be 32-bit counters that wrapped: the difference is taken modulo
// 2^32. But a 32-bit counter that went back so little that the difference
// would be over half its range was restarted (a reconnect), not wrapped; a
// wider counter that went back was reset too. Nothing is known of what
// passed then, so 0.
uint64_t counterDelta(uint64_t previous, uint64_t current)
{
    // The 64-bit subtraction may wrap as well, but its low 32 bits are still the difference modulo
    // 2^32. From 4294967290 to 10 gives 16, a wrap. From 1000 to 900 gives 4294967196, over
    // halfRange32, so it counts as a restart and yields 0.
    if (previous <= max32 && current <= max32) {
        const uint32_t delta = static_cast<uint32_t>(current - previous);
        return current < previous && delta > halfRange32 ? 0 : delta;
    }
    return current >= previous ? current - previous : 0;
}

// The mean bit rate over span seconds, bytes * 8 / span rounded down. Two
// samples within the same second (or a clock set back) measure nothing: 0.
std::string bitRate(uint64_t previous, uint64_t current, long long span)
{
    if (span <= 0)
        return "0";
    // The span is known to be positive here, so the cast to unsigned keeps its value and the
    // divisions below cannot divide by zero.
    const uint64_t bytes = counterDelta(previous, current);
    const auto seconds = static_cast<uint64_t>(span);
    // Divided first, so that the product stays within 64 bits; a rate that
    // does not fit is sent as the largest there is.
    const uint64_t whole = bytes / seconds;
    if (whole > std::numeric_limits<uint64_t>::max() / 8)
        return std::to_string(std::numeric_limits<uint64_t>::max());
    // The remainder is scaled separately so that its bits are not lost: 1000 bytes in 3 seconds
    // give 333 * 8 + 1 * 8 / 3 = 2666, as 8000 / 3 does. The second term is at most 7, so even the
    // largest whole let through above still fits in 64 bits.
    return std::to_string(whole * 8 + bytes % seconds * 8 / seconds);
}

} // namespace

RestAPI_SendEventsEx::RestAPI_SendEventsEx() : RestAPIAction(eventsPath, POST) {}

RestAPI_SendEventsEx::~RestAPI_SendEventsEx() = default;

void RestAPI_SendEventsEx::buildRequest()
{
    // The time of the request, as its Date header gives it.
    const time_t now = requestTime;
    headers.push_back(xmlContentTypeHeader());
    request << _XML_HEADER << "<event_list>\r\n";
    // The five calls that follow belong to this one system event; three of them also store the
    // cpu, mem and str texts that finishedText prints.
    beginEvent(0, 0, "", "", "", false);
    addUptimeParam();
    addCpuParam();
    addTemperatureParam();
    addMemoryParam();
    addStorageParam();
    endEvent();
    writeWanEvents(now);
    writeAdvisorEvents(now);
    writeAlarmEvents(now);
    writeNsmEvents();
    writeBgpEvents();
    writeNhrpEvents();
    // In other roles these writers are not called, so building the report does not create the
    // WlanMapHelper instance, whose constructor throws when the radios' capability lists are
    // missing or broken.
    if (GlobalSettings::getRole() == "ap") {
        writeRadioEvents();
        writeNeighborEvents();
        writeNetworkEvents();
        writeStationEvents();
    }
    request << "</event_list>\r\n";
}

// Age is in seconds before the request: 0 for a current state, more for a logged record. Names and
// values are escaped here and in addParam, so callers pass them raw.
void RestAPI_SendEventsEx::beginEvent(int type, long long age, const std::string& key, const std::string& value,
                                      const std::string& key2, bool compact)
{
    // Kept in a member because addParam uses the same separator until the next beginEvent; a
    // parameter written before its event's head would take the layout of the event before.
    separator_ = compact ? "" : "\r\n";
    const std::string& s = separator_;
    request << "<e>" << s;
    if (type != 0) {
        request << "<t>" << type << "</t>" << s;
        if (!key.empty()) {
            request << "<k>" << xmlEscape(key) << "</k>" << s;
            if (!value.empty())
                request << "<v>" << xmlEscape(value) << "</v>" << s;
            if (!key2.empty())
                request << "<k2>" << xmlEscape(key2) << "</k2>" << s;
        }
    }
    request << "<o>" << age << "</o>" << s;
}

void RestAPI_SendEventsEx::addParam(const std::string& name, const std::string& value)
{
    const std::string& s = separator_;
    request << "<p>" << s << "<n>" << xmlEscape(name) << "</n>" << s << "<v>" << xmlEscape(value) << "</v>" << s
            << "</p>" << s;
}

void RestAPI_SendEventsEx::addBoolParam(const std::string& name, const std::string& text)
{
    addParam(name, text == "true" ? "1" : "0");
}

void RestAPI_SendEventsEx::endEvent()
{
    request << "</e>\r\n";
}

std::string RestAPI_SendEventsEx::statusValue(const std::string& leaf)
{
    // A null node means the subtree could not be had; the parameter is then still sent, with an
    // empty value.
    const auto node = readReportTree("system status " + leaf, "sending it empty");
    return node ? optSubVal(*node, "") : std::string();
}

void RestAPI_SendEventsEx::addUptimeParam()
{
    uptime = statusValue("uptime");
    addParam("uptime", uptime);
}

void RestAPI_SendEventsEx::addCpuParam()
{
    // The load goes out with one decimal between 0.0 and 100.0: "37.26" becomes "37.3", "250"
    // becomes "100.0", and a text without a leading number becomes "0.0".
    const std::string path = "system status cpu-1m";
    double load = 0.0;
    if (const auto node = readReportTree(path, "sending 0.0")) {
        const std::string text = optSubVal(*node, "");
        bool number = false;
        try {
            load = std::stod(text);
            // A NaN has to be caught here, since std::clamp would pass it through: each of its
            // comparisons with a NaN is false.
            number = !std::isnan(load);
        } catch (const std::invalid_argument&) {
        } catch (const std::out_of_range&) {
            // Beyond what a double holds (or too close to 0): not a load the
            // device can have.
            logUnusableNumber("monitor-db '" + path + "'", text, "sending 0.0");
            // Set although no load was read, so that the value just logged is not reported a
            // second time below.
            number = true;
            load = 0.0;
        }
        if (!number) {
            Logger::log(3, escapeControl("received invalid floating-point value (" + text
                                         + ") from monitor-db 'system status load-1m'"));
            load = 0.0;
        }
    }
    // Adding 0.0 turns a clamped -0.0 into 0.0.
    load = std::clamp(load, 0.0, 100.0) + 0.0;
    char text[16];
    // After the clamp the longest text is "100.0", well within the buffer.
    std::snprintf(text, sizeof text, "%.1f", load);
    cpu = text;
    addParam("cpu", cpu);
}

void RestAPI_SendEventsEx::addTemperatureParam()
{
    temperature = statusValue("temperature");
    addParam("temperature", temperature);
}

void RestAPI_SendEventsEx::addMemoryParam()
{
    mem = statusValue("memory-used");
    addParam("mem", mem);
}

void RestAPI_SendEventsEx::addStorageParam()
{
    str = statusValue("storage-used");
    addParam("str", str);
}

void RestAPI_SendEventsEx::writeWanEvents(time_t now)
{
    const auto elements = GlobalSettings::getMonitors(MON_INTERFACE);
    if (elements.empty())
        return;
    const auto interfaces = readReportTree("system interfaces", "sending no WAN events");
    if (!interfaces)
        return;
    // Counted by index rather than by element because the position also selects the stored sample.
    for (std::size_t i = 0; i < elements.size(); ++i) {
        const MonitorElement& element = elements[i];
        const std::string name = word(element.name);
        // An interface without a value in the tree gets no event, and its stored sample stays as
        // it was.
        if (optSubVal(*interfaces, name).empty())
            continue;
        const auto tx = interfaceCounter(*interfaces, element.name, "tx", "skipping its WAN event");
        // rx is read only when tx was usable, so an interface with two bad counters is reported
        // once.
        const auto rx = tx ? interfaceCounter(*interfaces, element.name, "rx", "skipping its WAN event")
                           : std::nullopt;
        if (!tx || !rx)
            continue;
        // The position among all configured elements, skipped ones included, so an absent
        // interface does not move the later ones to another slot.
        const int index = static_cast<int>(i);
        const auto [previousRx, previousTx] = ClientGlobalVars::getInterfaceCounters(index);
        // Has to be read before setInterfaceCounterTime stores now; otherwise span would be 0 and
        // bitRate would return "0" for every interface.
        const time_t previousTime = ClientGlobalVars::getInterfaceCounterTime(index);
        ClientGlobalVars::setInterfaceCounters(*tx, *rx, index);
        // Stored while the report is built, not when it is accepted, so the next span starts here
        // even if the server refuses this report.
        ClientGlobalVars::setInterfaceCounterTime(index, now);

        const long long span = static_cast<long long>(now) - static_cast<long long>(previousTime);
        beginEvent(9, 0, element.name, element.tag, "", false);
        addParam("wan_status", optSubVal(*interfaces, name + " link") == "up" ? "1" : "0");
        addParam("wan_tx", bitRate(previousTx, *tx, span));
        addParam("wan_rx", bitRate(previousRx, *rx, span));
        addParam("tx_errors", optSubVal(*interfaces, name + " stats tx errors"));
        addParam("rx_errors", optSubVal(*interfaces, name + " stats rx errors"));
        endEvent();
    }
}

void RestAPI_SendEventsEx::writeAdvisorEvents(time_t now)
{
    writeLoggedEvents({MON_ADVISOR, "/tmp/advisor_kyt.log*", "system advisor", 7}, now);
}

void RestAPI_SendEventsEx::writeAlarmEvents(time_t now)
{
    writeLoggedEvents({MON_ALARM, "/tmp/alarm_kyt.log*", "system alarm", 13}, now);
}

void RestAPI_SendEventsEx::readEventLogs(const std::string& file, const std::vector<MonitorElement>& elements,
                                         std::vector<std::vector<EventLogRecord>>& records)
{
    std::string text;
    EventLogFile read;
    // A file that could not be read returns before it is noted in readLogs_, so onResponse will
    // not empty it.
    if (!readEventLog(file, text, read))
        return;
    // Noted before the lines are parsed: an accepted report also empties a file in which every
    // line was skipped.
    readLogs_.push_back(read);
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        // A record has three fields, name;status;time, as in "fan1;true;1700000000". The count is
        // checked before trimming, so a field of blanks still counts as one.
        auto pieces = splitDroppingEmpty(line, ';');
        if (pieces.size() != 3)
            continue;
        // The platform's logs may end their lines in CR LF, or pad them.
        for (auto& piece : pieces)
            piece = trimSpace(piece);
        const auto element = std::find_if(elements.begin(), elements.end(),
                                          [&pieces](const MonitorElement& e) { return e.name == pieces[0]; });
        if (element == elements.end())
            continue;
        if (!parseUnsigned(pieces[2], max32)) {
            logUnusableNumber("log file " + file + " (a record of '" + pieces[0] + "')", pieces[2],
                              "skipping the record");
            continue;
        }
        // records runs parallel to elements, so the iterator's distance from the start is the
        // index of the element's list. The time stays text, but only text that parseUnsigned
        // accepted gets this far.
        records[static_cast<std::size_t>(element - elements.begin())].push_back({pieces[1], pieces[2]});
    }
}

void RestAPI_SendEventsEx::writeLoggedEvents(const LoggedKind& kind, time_t now)
{
    // With no element of this kind configured the log files are not even read, and so are not
    // emptied either.
    const auto elements = GlobalSettings::getMonitors(kind.kind);
    if (elements.empty())
        return;
    // One list per element, filled from all matching files before anything is written, so that
    // each element's logged records come out together, ahead of its current state.
    std::vector<std::vector<EventLogRecord>> records(elements.size());
    for (const auto& file : matchEventLogs(kind.pattern))
        readEventLogs(file, elements, records);
    // The logged records do not depend on the subtree: they are sent (and
    // their files emptied) even when it is absent.
    const auto current = readReportTree(kind.subtree, "sending only the logged records");
    for (std::size_t i = 0; i < elements.size(); ++i) {
        const MonitorElement& element = elements[i];
        for (const auto& record : records[i]) {
            // Checked when read: a number of at most 32 bits. The age wraps
            // like the 32-bit times it is taken from.
            const auto time = static_cast<uint32_t>(*parseUnsigned(record.time, max32));
            // With now at 1000 a record of 900 has age 100, and one of 1010, ahead of the clock,
            // has age -10. If now has passed 2^32 by 5 and the record says 4294967290, the age is
            // 11.
            const auto age = static_cast<int32_t>(static_cast<uint32_t>(now) - time);
            beginEvent(kind.type, age, element.name, element.tag, "", false);
            addBoolParam("status", record.status);
            endEvent();
        }
        const std::string name = word(element.name);
        // Tested inside the loop and not before it, because the logged records above must go out
        // even without the subtree.
        if (!current || optSubVal(*current, name).empty())
            continue;
        beginEvent(kind.type, 0, element.name, element.tag, "", false);
        addBoolParam("status", optSubVal(*current, name + " status"));
        endEvent();
    }
}

void RestAPI_SendEventsEx::writeRouterEvents(monType kind, const std::string& path, const char* label,
                                             const RouterEventWriter& write)
{
    const auto elements = GlobalSettings::getMonitors(kind);
    if (elements.empty())
        return;
    // Replaces the subtree of the writer before. The callbacks dereference routerTree_ unchecked,
    // which holds because write is called only after the null test below.
    routerTree_ = readReportTree(path, std::string("sending no ") + label + " events");
    if (!routerTree_)
        return;
    for (const auto& element : elements) {
        const std::string name = word(element.name);
        if (!optSubVal(*routerTree_, name).empty())
            write(element, name);
    }
}

void RestAPI_SendEventsEx::writeNsmEvents()
{
    writeRouterEvents(MON_OPERATION, "service nsm operation", "operation",
                      [this](const MonitorElement& element, const std::string& name) {
                          const std::string alarm = optSubVal(*routerTree_, name + " alarm");
                          // The measurements lie one level below the alarm's own value: for
                          // operation op1 with alarm 7 the round-trip time is at "op1 alarm 7
                          // rtt". The value is quoted as a path word like the name.
                          const std::string prefix = name + " alarm " + word(alarm) + " ";
                          beginEvent(8, 0, element.name, element.tag, "", false);
                          for (const char* leaf : {"rtt", "loss", "jitter", "rtt-jitter"})
                              addParam(leaf, optSubVal(*routerTree_, prefix + leaf));
                          endEvent();
                      });
}

void RestAPI_SendEventsEx::writeBgpEvents()
{
    writeRouterEvents(MON_BGP, "ip bgp", "BGP", [this](const MonitorElement& element, const std::string& name) {
        // The key sent is type and name together, while the tree is searched by name alone.
        beginEvent(12, 0, element.type + " " + element.name, element.tag, "", false);
        // Only the exact text "Established" counts as up; any other state, or none, is sent as
        // "0".
        addParam("bgp_peer_status", optSubVal(*routerTree_, name + " state") == "Established" ? "1" : "0");
        endEvent();
    });
}

void RestAPI_SendEventsEx::writeNhrpEvents()
{
    writeRouterEvents(MON_NHRP, "ip nhrp", "NHRP", [this](const MonitorElement& element, const std::string& name) {
        beginEvent(11, 0, element.type + " " + element.name, element.tag, "", false);
        addBoolParam("nhs_status", optSubVal(*routerTree_, name + " status"));
        endEvent();
    });
}

bool RestAPI_SendEventsEx::onResponse()
{
    // The log files are emptied only when the server has the records.
    bool accepted = false;
    try {
        // False means a readable reply that refuses the report; a reply that cannot be read
        // arrives as the runtime_error below. Other exceptions pass through.
        accepted = parseResult();
    } catch (const std::runtime_error& e) {
        Logger::log(4, escapeControl(std::string("RestAPI_SendEventsEx: unreadable reply, log files kept: ")
                                     + e.what()));
        return true;
    }
    if (!accepted) {
        if (!readLogs_.empty())
            Logger::log(4, "RestAPI_SendEventsEx: report refused, log files kept");
        return true;
    }
    // Reached only after acceptance. Emptying earlier would lose the records of a refused report,
    // while keeping the files after acceptance would send the same records again.
    for (const auto& read : readLogs_)
        emptyEventLog(read);
    return true;
}

std::string RestAPI_SendEventsEx::finishedText()
{
    // Uses the texts stored by buildRequest; mem and str are empty when monitor-db had no value
    // for them.
    return RestAPIAction::finishedText() + " (CPU=" + cpu + "% RAM=" + mem + "KB FLASH=" + str + "KB)";
}

} // namespace kyt
