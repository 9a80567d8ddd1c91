// The event report: its document, the WAN rates, the platform's advisor and
// alarm logs and the router events, with the lenient reading of what the
// platform has not written. Documents are posted to the stand-in server;
// where the time of the report matters, a probe builds the document for a
// chosen time instead.
#include "ReportTestSupport.h"

#include "ClientGlobalVars.h"
#include "EventLogFiles.h"
#include "OstrelWrapper.h"
#include "RestAPI_SendEventsEx.h"
#include "WlanMapHelper.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using kyt::ClientGlobalVars;
using kyt_test::Event;
using kyt_test::eventText;
using kyt_test::wellFormed;
using kyt_test::xmlHeader;
using Probe = kyt_test::Probe<kyt::RestAPI_SendEventsEx>;
using Params = std::vector<std::pair<std::string, std::string>>;

const time_t now = 1800000000;

std::string systemEvent(const std::string& uptime = "86400", const std::string& cpu = "12.4",
                        const std::string& temperature = "52", const std::string& mem = "81234",
                        const std::string& str = "40960")
{
    return eventText({0, 0, "", "", "", {{"uptime", uptime}, {"cpu", cpu}, {"temperature", temperature},
                                         {"mem", mem}, {"str", str}}});
}

std::string document(const std::string& events)
{
    return xmlHeader + "<event_list>\r\n" + systemEvent() + events + "</event_list>\r\n";
}

void writeText(const std::string& path, const std::string& text)
{
    std::ofstream(path, std::ios::trunc) << text;
}

std::string fileText(const std::string& path)
{
    return kyt_test::readAll(path);
}

class EventReportTest : public kyt_test::ReportTest {
protected:
    void SetUp() override
    {
        ReportTest::SetUp();
        for (const char* path : {"/tmp/alarm_kyt.log", "/tmp/alarm_kyt.log.1", "/tmp/alarm_kyt.log.link",
                                 "/tmp/alarm_kyt.log.other", "/tmp/alarm_kyt.log.linked", "/tmp/advisor_kyt.log"})
            ::unlink(path);
    }
};

TEST_F(EventReportTest, RouterMinimalDocument)
{
    serve(kyt_test::wlanSeed());
    settings("router");
    writeText("/tmp/alarm_kyt.log", "wan1;true;1\n");
    const kyt_test::Sent sent = send<kyt::RestAPI_SendEventsEx>();
    // Written out once in full: the system event's exact form.
    EXPECT_EQ(sent.body, xmlHeader
                             + "<event_list>\r\n<e>\r\n<o>0</o>\r\n"
                               "<p>\r\n<n>uptime</n>\r\n<v>86400</v>\r\n</p>\r\n"
                               "<p>\r\n<n>cpu</n>\r\n<v>12.4</v>\r\n</p>\r\n"
                               "<p>\r\n<n>temperature</n>\r\n<v>52</v>\r\n</p>\r\n"
                               "<p>\r\n<n>mem</n>\r\n<v>81234</v>\r\n</p>\r\n"
                               "<p>\r\n<n>str</n>\r\n<v>40960</v>\r\n</p>\r\n"
                               "</e>\r\n</event_list>\r\n");
    EXPECT_EQ(sent.body, document(""));
    EXPECT_TRUE(wellFormed(sent.body));
    EXPECT_TRUE(log_->contains(
        "<5>RestAPI_SendEventsEx finished successfully (XML result: OK) (CPU=12.4% RAM=81234KB FLASH=40960KB)\n"))
        << log_->text();
    // No alarm element: no file is read or emptied.
    EXPECT_EQ(fileText("/tmp/alarm_kyt.log"), "wan1;true;1\n");
}

TEST_F(EventReportTest, CpuLoadText)
{
    serve(kyt_test::wlanSeed());
    settings("router");
    const struct {
        const char* text;
        const char* sent;
        const char* line; // logged, or nullptr for none at level 3 or 4
    } cases[] = {
        {"12.34", "12.3", nullptr},
        {"12.36", "12.4", nullptr},
        {"  7e1", "70.0", nullptr},
        {"250", "100.0", nullptr},
        {"99.96", "100.0", nullptr},
        {"-3", "0.0", nullptr},
        {"-0.01", "0.0", nullptr},
        {"abc", "0.0", "<3>received invalid floating-point value (abc) from monitor-db 'system status load-1m'\n"},
        {"nan", "0.0", "<3>received invalid floating-point value (nan) from monitor-db 'system status load-1m'\n"},
        {"1e999", "0.0",
         "<4>monitor-db 'system status cpu-1m' holds no usable number ('1e999'): sending 0.0\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        setMonitor(std::string("system status cpu-1m \"") + c.text + "\"");
        log_->clear();
        Probe probe;
        EXPECT_EQ(probe.build(now), document("").replace(document("").find("<v>12.4</v>"), 11,
                                                          std::string("<v>") + c.sent + "</v>"));
        const std::string text = log_->text();
        if (c.line) {
            EXPECT_NE(text.find(c.line), std::string::npos) << text;
        } else {
            EXPECT_EQ(text.find("<3>"), std::string::npos) << text;
        }
    }
}

TEST_F(EventReportTest, WanRates)
{
    serve(kyt_test::wlanSeed());
    settings("router", {"interface;eth0;WAN&<1>", "interface;eth1;LAN", "interface;eth2;DSL"});
    setMonitor("system interfaces eth0 link up");
    setMonitor("system interfaces eth0 stats tx errors 3");
    setMonitor("system interfaces eth0 stats rx errors 4");
    setMonitor("system interfaces eth2 link down");
    setMonitor("system interfaces eth2 stats tx bytes 12x");
    setMonitor("system interfaces eth2 stats rx bytes 1");

    const struct {
        const char* what;
        uint64_t previous;
        const char* current;
        long long span;
        const char* rate;
    } cases[] = {
        {"the mean rate since the last sample", 1000, "11000", 10, "8000"},
        {"a 32-bit counter that wrapped", 4294967000ULL, "704", 10, "800"},
        {"a 64-bit counter", 5000000000ULL, "5000010000", 10, "8000"},
        {"a counter that grew beyond 32 bits", 4294967000ULL, "4294968296", 10, "1036"},
        {"a 64-bit counter that was reset", 5000000000ULL, "1000", 10, "0"},
        // A 32-bit counter that went back: wrapped when the difference modulo
        // 2^32 is at most half the range, restarted (a reconnect) above it.
        {"a 32-bit counter restarted by a reconnect", 1000000000ULL, "5000", 10, "0"},
        {"a 32-bit difference of half the range: a wrap", 2147484648ULL, "1000", 10, "1717986918"},
        {"a 32-bit difference just over half the range: a restart", 2147484647ULL, "1000", 10, "0"},
        // Only a counter that went back can have restarted: one that went
        // forward by more than half the range in one interval is growth.
        {"a 32-bit counter forward by more than half the range", 1000, "3000000000", 10, "2399999200"},
        {"a product beyond 64 bits", 0, "4000000000000000000", 2, "16000000000000000000"},
        {"two samples in the same second", 1000, "11000", 0, "0"},
        {"a clock set back", 1000, "11000", -5, "0"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        setMonitor(std::string("system interfaces eth0 stats tx bytes ") + c.current);
        setMonitor(std::string("system interfaces eth0 stats rx bytes ") + c.current);
        ClientGlobalVars::replaceInterfaceCounters({{c.previous, c.previous}, {5, 6}, {7, 8}});
        ClientGlobalVars::setCounterTime(now - c.span);
        log_->clear();
        Probe probe;
        const std::string body = probe.build(now);
        EXPECT_EQ(body, document(eventText({9, 0, "eth0", "WAN&amp;&lt;1&gt;", "",
                                            {{"wan_status", "1"}, {"wan_tx", c.rate}, {"wan_rx", c.rate},
                                             {"tx_errors", "3"}, {"rx_errors", "4"}}})));
        EXPECT_TRUE(wellFormed(body));
        const uint64_t current = std::stoull(c.current);
        EXPECT_EQ(ClientGlobalVars::getInterfaceCounters(0), (ClientGlobalVars::CounterPair{current, current}));
        EXPECT_EQ(ClientGlobalVars::getInterfaceCounterTime(0), now);
        // The others keep the time of their own samples.
        EXPECT_EQ(ClientGlobalVars::getInterfaceCounterTime(2), now - c.span);
        // eth1 is absent and eth2's counter is no number: no event, their
        // samples stay.
        EXPECT_EQ(ClientGlobalVars::getInterfaceCounters(1), (ClientGlobalVars::CounterPair{5, 6}));
        EXPECT_EQ(ClientGlobalVars::getInterfaceCounters(2), (ClientGlobalVars::CounterPair{7, 8}));
        EXPECT_TRUE(log_->contains("<4>monitor-db 'system interfaces eth2 stats tx bytes' holds no usable number "
                                   "('12x'): skipping its WAN event\n"))
            << log_->text();
    }

    // Without any event written the counter time stays.
    kyt::OstrelWrapper::getInstance()->delMonitor("system interfaces eth0");
    ClientGlobalVars::setCounterTime(now - 10);
    Probe probe;
    EXPECT_EQ(probe.build(now), document(""));
    EXPECT_EQ(ClientGlobalVars::getCounterTime(), now - 10);
}

// Each interface's rate spans from its own last sample: one missing from a
// report keeps its older one.
TEST_F(EventReportTest, WanRateSpansPerInterface)
{
    serve(kyt_test::wlanSeed());
    settings("router", {"interface;eth0;WAN", "interface;eth1;LAN"});
    setMonitor("system interfaces eth0 link up");
    setMonitor("system interfaces eth0 stats tx bytes 9000");
    setMonitor("system interfaces eth0 stats rx bytes 9000");
    ClientGlobalVars::replaceInterfaceCounters({{0, 0}, {0, 0}});
    ClientGlobalVars::setCounterTime(now - 100);
    const auto wan = [](const char* name, const char* tag, const char* rate) {
        return eventText({9, 0, name, tag, "",
                          {{"wan_status", "1"}, {"wan_tx", rate}, {"wan_rx", rate}, {"tx_errors", ""},
                           {"rx_errors", ""}}});
    };
    {
        // eth1 is not there yet.
        Probe probe;
        EXPECT_EQ(probe.build(now - 10), document(wan("eth0", "WAN", "800")));
    }
    setMonitor("system interfaces eth0 stats tx bytes 10000");
    setMonitor("system interfaces eth0 stats rx bytes 10000");
    setMonitor("system interfaces eth1 link up");
    setMonitor("system interfaces eth1 stats tx bytes 10000");
    setMonitor("system interfaces eth1 stats rx bytes 10000");
    Probe probe;
    EXPECT_EQ(probe.build(now), document(wan("eth0", "WAN", "800") + wan("eth1", "LAN", "800")));
    EXPECT_EQ(ClientGlobalVars::getInterfaceCounterTime(0), now);
    EXPECT_EQ(ClientGlobalVars::getInterfaceCounterTime(1), now);
    // The start sample's time stays where it was.
    EXPECT_EQ(ClientGlobalVars::getCounterTime(), now - 100);
}

TEST_F(EventReportTest, LoggedRecordsThenCurrentState)
{
    serve(kyt_test::wlanSeed({}, {"monitor system alarm wan1 status true", "monitor system advisor cpu status false",
                                  "monitor system advisor disk status true"}));
    settings("router", {"alarm;wan1;Uplink", "alarm;wan2;Backup", "alarm;wan3;Spare", "advisor;cpu;Load",
                        "advisor;disk;Disk"});
    writeText("/tmp/alarm_kyt.log", "wan1;true;1799999900\n"
                                    "other;true;1799999900\n"   // no such element
                                    "wan1;;1799999950\n"        // two pieces
                                    "wan1;true;x;1799999950\n"  // four pieces
                                    "wan1;false;1800000100\n"   // later than the report
                                    "wan1;true;abc\n"           // no time
                                    "wan1;true;4294967296\n"    // beyond 32 bits
                                    "wan2;true;1799999000");    // no line end
    // Lines ended by CR LF, and blanks around the pieces.
    writeText("/tmp/alarm_kyt.log.1", "wan1;true;1799999990\r\nwan3; false ;1799999970 \r\nwan3;true;17999999x0\r\n");
    writeText("/tmp/advisor_kyt.log", "cpu;true;1799999999\n");
    log_->clear();
    Probe probe;
    const std::string body = probe.build(now);
    const auto event = [](int type, long long age, const char* key, const char* value, const char* status) {
        return eventText({type, age, key, value, "", {{"status", status}}});
    };
    EXPECT_EQ(body, document(event(7, 1, "cpu", "Load", "1") + event(7, 0, "cpu", "Load", "0")
                             + event(7, 0, "disk", "Disk", "1")
                             // The files in sorted order, records in line order, then the state.
                             + event(13, 100, "wan1", "Uplink", "1") + event(13, -100, "wan1", "Uplink", "0")
                             + event(13, 10, "wan1", "Uplink", "1") + event(13, 0, "wan1", "Uplink", "1")
                             + event(13, 1000, "wan2", "Backup", "1") + event(13, 30, "wan3", "Spare", "0")));
    for (const char* line : {"<4>log file /tmp/alarm_kyt.log (a record of 'wan1') holds no usable number ('abc'): "
                             "skipping the record\n",
                             "<4>log file /tmp/alarm_kyt.log (a record of 'wan1') holds no usable number "
                             "('4294967296'): skipping the record\n",
                             "<4>log file /tmp/alarm_kyt.log.1 (a record of 'wan3') holds no usable number "
                             "('17999999x0'): skipping the record\n"})
        EXPECT_TRUE(log_->contains(line)) << line << log_->text();
}

TEST_F(EventReportTest, RouterServices)
{
    serve(kyt_test::wlanSeed({}, {"monitor service nsm operation ping1 alarm crit rtt 12",
                                  "monitor service nsm operation ping1 alarm crit loss 0",
                                  "monitor service nsm operation ping1 alarm crit jitter 3",
                                  "monitor service nsm operation ping1 alarm crit rtt-jitter 1",
                                  "monitor ip bgp peer1 state Established", "monitor ip bgp peer2 state Idle",
                                  "monitor ip bgp \"peer 3\" state Established", "monitor ip nhrp hub1 status true",
                                  "monitor ip nhrp hub2 status up"}));
    settings("router", {"operation;ping1;Probe", "operation;ping9;Gone", "bgp;peer1;core", "bgp;peer2;edge&<1>",
                        "bgp;peer 3;third",
                        // A name cannot reach into the peer's subtree.
                        "bgp;peer1 state;evil", "nhrp;hub1;hq", "nhrp;hub2;branch"});
    Probe probe;
    const std::string body = probe.build(now);
    EXPECT_EQ(body, document(eventText({8, 0, "ping1", "Probe", "",
                                        {{"rtt", "12"}, {"loss", "0"}, {"jitter", "3"}, {"rtt-jitter", "1"}}})
                             + eventText({12, 0, "bgp peer1", "core", "", {{"bgp_peer_status", "1"}}})
                             + eventText({12, 0, "bgp peer2", "edge&amp;&lt;1&gt;", "", {{"bgp_peer_status", "0"}}})
                             + eventText({12, 0, "bgp peer 3", "third", "", {{"bgp_peer_status", "1"}}})
                             + eventText({11, 0, "nhrp hub1", "hq", "", {{"nhs_status", "1"}}})
                             + eventText({11, 0, "nhrp hub2", "branch", "", {{"nhs_status", "0"}}})));
    EXPECT_TRUE(wellFormed(body));
}

TEST_F(EventReportTest, AbsentStateIsSkipped)
{
    // The platform has written none of its nodes: one line per path, and the
    // report still goes out (with the logged records).
    serve(kyt_test::wlanSeed({"system status"}));
    settings("router", {"interface;eth0;WAN", "alarm;wan1;Uplink", "advisor;cpu;Load", "operation;ping1;P",
                        "bgp;peer1;core", "nhrp;hub1;hq"});
    writeText("/tmp/alarm_kyt.log", "wan1;true;1799999900\n");
    Probe probe;
    EXPECT_EQ(probe.build(now), xmlHeader + "<event_list>\r\n" + systemEvent("", "0.0", "", "", "")
                                    + eventText({13, 100, "wan1", "Uplink", "", {{"status", "1"}}})
                                    + "</event_list>\r\n");
    for (const char* line : {
             "<4>monitor-db has no 'system status uptime': sending it empty\n",
             "<4>monitor-db has no 'system status cpu-1m': sending 0.0\n",
             "<4>monitor-db has no 'system status temperature': sending it empty\n",
             "<4>monitor-db has no 'system status memory-used': sending it empty\n",
             "<4>monitor-db has no 'system status storage-used': sending it empty\n",
             "<4>monitor-db has no 'system interfaces': sending no WAN events\n",
             "<4>monitor-db has no 'system advisor': sending only the logged records\n",
             "<4>monitor-db has no 'system alarm': sending only the logged records\n",
             "<4>monitor-db has no 'service nsm operation': sending no operation events\n",
             "<4>monitor-db has no 'ip bgp': sending no BGP events\n",
             "<4>monitor-db has no 'ip nhrp': sending no NHRP events\n",
         })
        EXPECT_TRUE(log_->contains(line)) << line << log_->text();
    EXPECT_FALSE(log_->contains("<3>")) << log_->text();

    // A failed request to the daemon is no absent node: it still ends the
    // report.
    daemon().control("fault close");
    Probe failing;
    EXPECT_THROW(failing.build(now), kyt::OstrelWrapperException);
}

TEST_F(EventReportTest, WlanEventsOfTheSnapshot)
{
    // The second neighbour of wifi0 cannot be read: a gap in the indexes.
    serve(kyt_test::wlanSeed({"a0:b1:c2:d3:e4:02 last-seen"}));
    kyt::WlanMapHelper::readStatistics();
    const kyt_test::Sent sent = send<kyt::RestAPI_SendEventsEx>();
    const auto wlan = [](int type, const char* key, const char* key2, const Params& params) {
        return eventText({type, 0, key, "", key2, params, true});
    };
    // Written out once in full: the compact form on one line.
    EXPECT_NE(sent.body.find("<e><t>4</t><k>00:11:22:33:44:50</k><k2>1</k2><o>0</o><p><n>rx</n><v>300</v></p>"
                             "<p><n>tx</n><v>270</v></p><p><n>cli</n><v>2</v></p></e>\r\n"),
              std::string::npos)
        << sent.body;
    EXPECT_EQ(sent.body,
              document(wlan(4, "00:11:22:33:44:50", "1", {{"rx", "300"}, {"tx", "270"}, {"cli", "2"}})
                       + wlan(4, "00:11:22:33:44:58", "2", {{"rx", "780"}, {"tx", "866"}, {"cli", "1"}})
                       + wlan(3, "a0:b1:c2:d3:e4:01", "1", {{"sg", "-71"}, {"ch", "1"}})
                       + wlan(3, "a0:b1:c2:d3:e4:03", "3", {{"sg", "-65"}, {"ch", "6"}})
                       + wlan(3, "a0:b1:c2:d3:e4:11", "4", {{"sg", "-77"}, {"ch", "40"}})
                       + wlan(3, "a0:b1:c2:d3:e4:12", "5", {{"sg", "-58"}, {"ch", "44"}})
                       + wlan(5, "0", "", {{"rx", "300"}, {"tx", "270"}, {"cli", "2"}})
                       + wlan(5, "16", "", {{"rx", "780"}, {"tx", "866"}, {"cli", "1"}})
                       + wlan(2, "f0:de:f1:00:00:01", "", {{"rx", "300"}, {"tx", "270"}, {"sg", "-60"}, {"ns", "-95"}})
                       + wlan(2, "f0:de:f1:00:00:02", "", {{"rx", "150"}, {"tx", "130"}, {"sg", "-72"}, {"ns", "-95"}})
                       + wlan(2, "f0:de:f1:00:00:03", "",
                              {{"rx", "780"}, {"tx", "866"}, {"sg", "-55"}, {"ns", "-101"}})));
    EXPECT_TRUE(wellFormed(sent.body));
}

TEST_F(EventReportTest, LogFilesAfterTheReply)
{
    serve(kyt_test::wlanSeed({}, {"monitor system alarm wan1 status true"}));
    settings("router", {"alarm;wan1;Uplink", "advisor;cpu;Load"});
    const std::string ours = "wan1;true;1799999900\n";
    const std::string advisor = "cpu;true;1799999900\n";
    const std::string victim = "wan1;true;1799999000\nroot:x:0:0\n";
    const std::string foreign = "wan1;false;1799999001\n";
    const auto plant = [&] {
        writeText("/tmp/alarm_kyt.log", ours);
        writeText("/tmp/advisor_kyt.log", advisor);
        writeText("/tmp/victim", victim);
        ::unlink("/tmp/alarm_kyt.log.link");
        ASSERT_EQ(::symlink("/tmp/victim", "/tmp/alarm_kyt.log.link"), 0);
        writeText("/tmp/alarm_kyt.log.other", foreign);
        ASSERT_EQ(::chown("/tmp/alarm_kyt.log.other", 4321, 4321), 0);
        ::unlink("/tmp/alarm_kyt.log.linked");
        ASSERT_EQ(::link("/tmp/victim", "/tmp/alarm_kyt.log.linked"), 0);
    };
    const struct {
        const char* what;
        int status;
        std::string body; // empty: the server's own answer (OK)
        bool performed;
        bool emptied;
        const char* line;
    } cases[] = {
        {"accepted", 200, "", true, true, nullptr},
        {"refused", 200, "<?xml version=\"1.0\"?><result><status>ERROR</status><code>7</code><message>no</message>"
                         "</result>",
         true, false, "<4>RestAPI_SendEventsEx: report refused, log files kept\n"},
        {"unreadable", 200, "<result><status>OK</status>", true, false,
         "<4>RestAPI_SendEventsEx: unreadable reply, log files kept: parsing xml response, "},
        {"failed", 500, "<?xml version=\"1.0\"?><result><status>ERROR</status><code>500</code><message>down</message>"
                        "</result>",
         false, false, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        plant();
        if (!c.body.empty())
            server().script(mgmtsrv::Script("/api/monitor/system/events/", "reply", c.status,
                                            std::string("application/xml"), c.body, 0, 1));
        log_->clear();
        const kyt_test::Sent sent = send<kyt::RestAPI_SendEventsEx>(c.performed);
        // Only the platform's own files were read.
        EXPECT_EQ(sent.body, document(eventText({7, sent.now - 1799999900, "cpu", "Load", "", {{"status", "1"}}})
                                      + eventText({13, sent.now - 1799999900, "wan1", "Uplink", "", {{"status", "1"}}})
                                      + eventText({13, 0, "wan1", "Uplink", "", {{"status", "1"}}})));
        EXPECT_EQ(fileText("/tmp/alarm_kyt.log"), c.emptied ? "" : ours);
        EXPECT_EQ(fileText("/tmp/advisor_kyt.log"), c.emptied ? "" : advisor);
        if (c.line) {
            EXPECT_TRUE(log_->contains(c.line)) << log_->text();
        }
        // Whatever the reply: the link, its target, the other user's file
        // and a second name of another file are left alone.
        struct stat st;
        ASSERT_EQ(::lstat("/tmp/alarm_kyt.log.link", &st), 0);
        EXPECT_TRUE(S_ISLNK(st.st_mode));
        EXPECT_EQ(fileText("/tmp/victim"), victim);
        EXPECT_EQ(fileText("/tmp/alarm_kyt.log.other"), foreign);
        for (const char* line : {"<4>Leaving log file /tmp/alarm_kyt.log.link alone: a symbolic link\n",
                                 "<4>Leaving log file /tmp/alarm_kyt.log.other alone: owned by user 4321\n",
                                 "<4>Leaving log file /tmp/alarm_kyt.log.linked alone: it has 2 links\n"})
            EXPECT_TRUE(log_->contains(line)) << line << log_->text();
    }
}

TEST_F(EventReportTest, RecordsAppendedMeanwhileSurvive)
{
    serve(kyt_test::wlanSeed());
    settings("router", {"alarm;wan1;Uplink"});
    writeText("/tmp/alarm_kyt.log", "wan1;true;1799999900\n");
    Probe probe;
    EXPECT_NE(probe.build(now).find("<o>100</o>"), std::string::npos);
    // The platform appends after the document was built.
    std::ofstream("/tmp/alarm_kyt.log", std::ios::app) << "wan1;false;1800000001\n";
    EXPECT_TRUE(probe.respond("<?xml version=\"1.0\"?><result><status>OK</status></result>"));
    EXPECT_EQ(fileText("/tmp/alarm_kyt.log"), "wan1;false;1800000001\n");
    // A file replaced since it was read is not touched.
    Probe second;
    (void)second.build(now);
    ::unlink("/tmp/alarm_kyt.log");
    writeText("/tmp/alarm_kyt.log", "wan1;true;1800000002\n");
    EXPECT_TRUE(second.respond("<?xml version=\"1.0\"?><result><status>OK</status></result>"));
    EXPECT_EQ(fileText("/tmp/alarm_kyt.log"), "wan1;true;1800000002\n");
    EXPECT_TRUE(log_->contains("<4>Leaving log file /tmp/alarm_kyt.log alone: replaced since it was read\n"))
        << log_->text();
}

// A log the server keeps refusing grows in RAM: each report reads whole
// records from at most the first 256 KiB and removes only those, so the
// file drains over the following reports.
TEST_F(EventReportTest, LogFilesAreReadInBoundedPieces)
{
    serve(kyt_test::wlanSeed());
    settings("router", {"alarm;wan1;Uplink"});
    const std::string record = "wan1;true;1799999900\n"; // 21 bytes
    const std::size_t fit = kyt::maxEventLogRead / record.size();
    std::string text;
    for (std::size_t i = 0; i < fit + 100; ++i)
        text += record;
    writeText("/tmp/alarm_kyt.log", text);
    const auto count = [](const std::string& body) {
        std::size_t n = 0;
        for (auto at = body.find("<o>100</o>"); at != std::string::npos; at = body.find("<o>100</o>", at + 1))
            ++n;
        return n;
    };
    const std::string cut = "<4>Log file /tmp/alarm_kyt.log holds more than 262144 bytes: reading its first "
                            + std::to_string(fit * record.size()) + ", the rest is left for later reports\n";
    const std::string ok = "<?xml version=\"1.0\"?><result><status>OK</status></result>";
    const struct {
        std::size_t sent;
        bool cut;
        std::size_t left;
    } rounds[] = {{fit, true, 100}, {100, false, 0}};
    for (const auto& r : rounds) {
        SCOPED_TRACE(r.sent);
        log_->clear();
        Probe probe;
        EXPECT_EQ(count(probe.build(now)), r.sent);
        EXPECT_TRUE(probe.respond(ok));
        EXPECT_EQ(fileText("/tmp/alarm_kyt.log"), text.substr(0, r.left * record.size()));
        const std::string log = log_->text();
        EXPECT_EQ(log.find(cut) != std::string::npos, r.cut) << log;
        EXPECT_EQ(log.find(cut), log.rfind(cut));
    }
    // One record longer than the bound is read (and removed) as its start.
    writeText("/tmp/alarm_kyt.log", std::string(kyt::maxEventLogRead + 10, 'x') + "\n" + record);
    Probe probe;
    EXPECT_EQ(count(probe.build(now)), 0u);
    EXPECT_TRUE(probe.respond(ok));
    EXPECT_EQ(fileText("/tmp/alarm_kyt.log"), std::string(10, 'x') + "\n" + record);
}

} // namespace
