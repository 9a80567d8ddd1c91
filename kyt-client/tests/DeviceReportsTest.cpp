// The device report and the WLAN information reports end to end: the WLAN
// snapshot read from the stand-in configuration daemon, each document posted
// to the stand-in management server and compared there, byte for byte.
#include "ReportTestSupport.h"

#include "OstrelWrapper.h"
#include "RestAPI_SendChannelsInfo.h"
#include "RestAPI_SendClientsInfo.h"
#include "RestAPI_SendDeviceInfo.h"
#include "RestAPI_SendNeighborsInfo.h"
#include "WlanMapHelper.h"

#include <gtest/gtest.h>

namespace {

using kyt::WlanMapHelper;
using kyt_test::Sent;
using kyt_test::treeDocument;
using kyt_test::wellFormed;
using kyt_test::xmlHeader;

// Returns the four lines of one entry, indented to fit inside device_specific. The value is
// inserted as it stands, so callers must pass it already escaped, and an empty one becomes a
// self-closing tag, as the writer produces it.
std::vector<std::string> entry(const std::string& key, const std::string& value)
{
    return {"    <entry>", "      <key>" + key + "</key>",
            value.empty() ? "      <value/>" : "      <value>" + value + "</value>", "    </entry>"};
}

// The device document: settings from "system info" and the entries.
std::string deviceDocument(const std::vector<std::string>& head, const std::vector<std::vector<std::string>>& entries)
{
    // The settings come first and the entries after them, each in the order given. The result is
    // compared byte for byte, so the order of the arguments is part of the expectation.
    std::vector<std::string> lines = {"<device_settings>"};
    lines.insert(lines.end(), head.begin(), head.end());
    lines.push_back("  <device_specific>");
    for (const auto& e : entries)
        lines.insert(lines.end(), e.begin(), e.end());
    lines.push_back("  </device_specific>");
    lines.push_back("</device_settings>");
    return treeDocument(lines);
}

// The defaults match the values in the fixture's "system info", so a test names only what it
// changes. All parameters are plain strings, and swapping two of them would compile without a
// warning.
std::vector<std::string> deviceHead(const std::string& capabilities, const std::string& ram = "262144",
                                    const std::string& storage = "131072", const std::string& version = "4.2.1",
                                    const std::string& model = "AP-220")
{
    // An empty value yields a self-closing tag, the same rule that entry() follows.
    const auto element = [](const std::string& name, const std::string& value) {
        return value.empty() ? "  <" + name + "/>" : "  <" + name + ">" + value + "</" + name + ">";
    };
    return {"  <name/>",
            "  <ip/>",
            "  <mac>00:11:22:33:44:55</mac>",
            element("total_ram", ram),
            element("total_storage", storage),
            element("software_version", version),
            element("model", model),
            "  <config_version>2</config_version>",
            element("capabilities", capabilities)};
}

// Compared as one string, so the order of the names counts. A router reports only the first of
// them.
const std::string apCapabilities = "config_rollback_v2;rfoptimization;snr_management;multi_cipher";

// The position matters as well as the content: a test below replaces element 2, the number of
// radios.
const std::vector<std::vector<std::string>> apFixed = {
    entry("bridged_meshed", "false"), entry("managed", "true"), entry("number_of_radios", "2"),
    entry("place", ""), entry("refresh", "true")};

// The entries of the fixture's radios and its first network, then more.
std::vector<std::vector<std::string>> apEntries(const std::vector<std::vector<std::string>>& more)
{
    // Works on a copy, so the shared list stays unchanged. In these values the second field is the
    // radio's number and, for networks, the third is the network's own, which also appears in the
    // key. The quotes are written as &quot; because entry() does not escape.
    auto entries = apFixed;
    entries.push_back(entry("entity1", "1,1,&quot;wifi0&quot;,00:11:22:33:44:50,---"));
    entries.push_back(entry("entity2", "1,2,&quot;wifi1&quot;,00:11:22:33:44:58,---"));
    entries.push_back(entry("network0", "1,1,0,&quot;Office&quot;,00:11:22:33:44:51,---"));
    entries.insert(entries.end(), more.begin(), more.end());
    return entries;
}

// Networks wlan0 and wlan1 on the first radio, wlan17 (with the fixture's
// station of wlan16) on the second.
std::string threeNetworks()
{
    std::string seed = kyt_test::wlanSeed();
    // Both names have six characters, so replacing in place does not shift the rest of the text,
    // and moving on by 6 continues right after the name just written. The loop ends when no wlan16
    // is left.
    for (std::string::size_type at = 0; (at = seed.find("wlan16", at)) != std::string::npos; at += 6)
        seed.replace(at, 6, "wlan17");
    // The added network's SSID holds an ampersand and angle brackets, so every report that carries
    // it also tests the escaping.
    return seed
           + "config interfaces wlan wlan1 phy wifi0\n"
             "config interfaces wlan wlan1 type access-point ssid \"A&B <lab>\"\n"
             "monitor interfaces wlan wlan1 mac-address 00:11:22:33:44:52\n";
}

// A test loads a seed with serve(), takes a snapshot with WlanMapHelper::readStatistics() where
// the report needs one, and lets send() run the report and hand back what reached the server.
// Since the reports draw on the snapshot, a value changed later shows up only after another read.
class DeviceReportsTest : public kyt_test::ReportTest {
protected:
    Sent device(const std::string& role)
    {
        settings(role);
        // Only the access point needs the radios. Skipping the read for a router also keeps the
        // log free of the line that the first test checks for.
        if (role == "ap")
            WlanMapHelper::readStatistics();
        return send<kyt::RestAPI_SendDeviceInfo>();
    }
};

TEST_F(DeviceReportsTest, DeviceDocumentByRole)
{
    serve(kyt_test::wlanSeed());
    // The router neither reads nor mentions the radios.
    Sent sent = device("router");
    EXPECT_EQ(sent.body, deviceDocument(deviceHead("config_rollback_v2"), {entry("refresh", "true")}));
    EXPECT_TRUE(wellFormed(sent.body));
    // Has to come before the access point's turn below, which does read the radios.
    EXPECT_FALSE(log_->contains("Reading static WLAN-capabilities")) << log_->text();

    sent = device("ap");
    EXPECT_EQ(sent.body, deviceDocument(deviceHead(apCapabilities),
                                        apEntries({entry("network16", "1,2,16,&quot;Guest Net&quot;,"
                                                                      "00:11:22:33:44:59,---")})));
    EXPECT_TRUE(wellFormed(sent.body));

    // No radio could be read: the five fixed entries alone.
    kyt::OstrelWrapper::getInstance()->delMonitor("controllers wlan radios wifi0 mac-address");
    // Each radio loses a different value, and either loss is enough to leave that radio out. Their
    // networks disappear with them, so no entity or network entry is expected.
    kyt::OstrelWrapper::getInstance()->delMonitor("controllers wlan radios wifi1 status");
    sent = device("ap");
    // A copy of the fixed entries with the radio count set to 0; the other four stay as they were.
    auto entries = apFixed;
    entries[2] = entry("number_of_radios", "0");
    EXPECT_EQ(sent.body, deviceDocument(deviceHead(apCapabilities), entries));
}

TEST_F(DeviceReportsTest, DeviceEntitiesOfTwoRadios)
{
    // Covers two networks on one radio: network1 must follow network0 under radio 1, and network17
    // must come under radio 2 with its own number.
    serve(threeNetworks());
    const Sent sent = device("ap");
    EXPECT_EQ(sent.body,
              deviceDocument(deviceHead(apCapabilities),
                             apEntries({// The SSID's quotes and markup are the writer's to escape.
                                        entry("network1", "1,1,1,&quot;A&amp;B &lt;lab&gt;&quot;,00:11:22:33:44:52,---"),
                                        entry("network17", "1,2,17,&quot;Guest Net&quot;,00:11:22:33:44:59,---")})));
    EXPECT_TRUE(wellFormed(sent.body));
}

TEST_F(DeviceReportsTest, DeviceSystemInfoValues)
{
    // The argument leaves the lines containing this text out of the seed.
    serve(kyt_test::wlanSeed({"system info"}));
    // Without "system info" the report still goes, with empty values.
    Sent sent = device("router");
    // Storage is sent as a number and falls back to 0, whereas memory, version and model are texts
    // and stay empty.
    EXPECT_EQ(sent.body, deviceDocument(deviceHead("config_rollback_v2", "", "0", "", ""), {entry("refresh", "true")}));
    EXPECT_TRUE(log_->contains("<4>monitor-db has no 'system info': sending empty values\n")) << log_->text();

    // Leading blanks and a trailing unit are accepted, so "  64KB" gives 64, but a text that does
    // not start with a number gives 0. The largest value taken is 4294967295 (2^32 - 1); one more
    // gives 0, and so does a negative one.
    const struct {
        const char* storage;
        const char* sent;
    } storages[] = {
        {"131072", "131072"}, {"  64KB", "64"}, {"KB64", "0"}, {"4294967295", "4294967295"},
        {"4294967296", "0"},  {"-5", "0"},
    };
    // Memory is passed on as text, so the ampersand must arrive escaped and not be read as a
    // number.
    setMonitor("system info hardware memory 1&2");
    for (const auto& s : storages) {
        SCOPED_TRACE(s.storage);
        // The quotes make the leading blanks part of the value.
        setMonitor(std::string("system info hardware storage \"") + s.storage + "\"");
        sent = device("router");
        EXPECT_EQ(sent.body, deviceDocument(deviceHead("config_rollback_v2", "1&amp;2", s.sent, "", ""),
                                            {entry("refresh", "true")}));
    }
}

TEST_F(DeviceReportsTest, ChannelsAndClients)
{
    serve(threeNetworks());
    // One snapshot serves both reports below.
    WlanMapHelper::readStatistics();
    Sent sent = send<kyt::RestAPI_SendChannelsInfo>();
    // Spelled out instead of built with treeDocument() because this document has no indentation
    // and ends its lines with CRLF. The comparison covers both.
    EXPECT_EQ(sent.body, xmlHeader
                             + "<channels>\r\n"
                               "<device_channel>\r\n<radio>1</radio>\r\n<status>auto</status>\r\n"
                               "<channel>6</channel>\r\n<channel_sec></channel_sec>\r\n</device_channel>\r\n"
                               "<device_channel>\r\n<radio>2</radio>\r\n<status>manual</status>\r\n"
                               "<channel>36</channel>\r\n<channel_sec></channel_sec>\r\n</device_channel>\r\n"
                               "</channels>\r\n");
    EXPECT_TRUE(wellFormed(sent.body));

    sent = send<kyt::RestAPI_SendClientsInfo>();
    // Builds one client element; the device's own MAC address, the state and the other fixed
    // fields are the same for all clients here.
    const auto client = [](const char* mac, const char* index, const char* uptime, const char* radio,
                           const char* network, const char* ip) {
        return std::string("<client_settings><mac>00:11:22:33:44:55</mac><cmac>") + mac + "</cmac><i>" + index
               + "</i><o>" + uptime + "</o><t>1</t><e>" + radio + "</e>\r\n  <n>" + network
               + "</n><c>1</c><s>authenticated</s><ip>" + ip + "</ip><in></in></client_settings>\r\n";
    };
    // The index runs on across radios, so the only client of radio 2 gets 3, not 1. Its network is
    // 17 because threeNetworks() renamed the one it belongs to.
    EXPECT_EQ(sent.body, xmlHeader + "<client_list>\r\n<full>true</full>\r\n"
                             + client("f0:de:f1:00:00:01", "1", "3600", "1", "0", "192.168.1.23")
                             + client("f0:de:f1:00:00:02", "2", "125", "1", "0", "192.168.1.24")
                             + client("f0:de:f1:00:00:03", "3", "42", "2", "17", "192.168.2.5")
                             + "</client_list>\r\n");
    EXPECT_TRUE(wellFormed(sent.body));

    // Texts holding markup cannot break either document.
    setMonitor("controllers wlan radios wifi1 channel \"36&<x>\"");
    setMonitor("interfaces wlan wlan17 stations f0:de:f1:00:00:03 ipv4-address \"<ip&>\"");
    // Without a new read, the reports would still send the values from before the two changes.
    WlanMapHelper::readStatistics();
    sent = send<kyt::RestAPI_SendChannelsInfo>();
    EXPECT_NE(sent.body.find("<channel>36&amp;&lt;x&gt;</channel>"), std::string::npos) << sent.body;
    EXPECT_TRUE(wellFormed(sent.body));
    sent = send<kyt::RestAPI_SendClientsInfo>();
    EXPECT_NE(sent.body.find("<ip>&lt;ip&amp;&gt;</ip>"), std::string::npos) << sent.body;
    EXPECT_TRUE(wellFormed(sent.body));
}

TEST_F(DeviceReportsTest, EmptySnapshotFrames)
{
    // Leaving out every line with a MAC address makes all radios unreadable, which is how the
    // snapshot becomes empty.
    serve(kyt_test::wlanSeed({"mac-address"}));
    WlanMapHelper::readStatistics();
    // Makes sure the snapshot really is empty. Otherwise a mismatch below could not be told apart
    // from a seed that still holds radios.
    ASSERT_TRUE(WlanMapHelper::getInstance().getStatistics().radios.empty());
    // With nothing to list, each report is still sent, as a complete document with an empty frame.
    EXPECT_EQ(send<kyt::RestAPI_SendChannelsInfo>().body, xmlHeader + "<channels>\r\n</channels>\r\n");
    EXPECT_EQ(send<kyt::RestAPI_SendClientsInfo>().body,
              xmlHeader + "<client_list>\r\n<full>true</full>\r\n</client_list>\r\n");
    EXPECT_EQ(send<kyt::RestAPI_SendNeighborsInfo>().body,
              treeDocument({"<neighbor_list>", "  <full>true</full>", "</neighbor_list>"}));
}

TEST_F(DeviceReportsTest, Neighbors)
{
    serve(kyt_test::wlanSeed());
    // Last seen 30 s before now (the time of the request); the SSID with
    // markup is the writer's to escape; the hidden one is empty.
    const long long seen = static_cast<long long>(std::time(nullptr)) - 30;
    setMonitor("controllers wlan radios wifi0 neighbors a0:b1:c2:d3:e4:01 last-seen " + std::to_string(seen));
    setMonitor("controllers wlan radios wifi0 neighbors a0:b1:c2:d3:e4:03 ssid \"Corp & <Co>\"");
    // Beyond 32 bits and no number: left out, the program goes on.
    setMonitor("controllers wlan radios wifi1 neighbors a0:b1:c2:d3:e4:11 last-seen 4294967296");
    // The two neighbours with bad times in the fixture itself lose only their time here; their
    // other values stay.
    setMonitor("controllers wlan radios wifi1 neighbors a0:b1:c2:d3:e4:12 last-seen soon");
    // Digits only, at most 2^31 - 1.
    const struct {
        // Only the last part of the address, appended to the common prefix below.
        const char* mac;
        const char* lastSeen;
    } noTimes[] = {{"13", "12abc"}, {"14", "-5"}, {"15", "+7"}, {"16", "2147483648"}};
    // Signal strength and channel are filled in so that the last-seen time is the only thing wrong
    // with these neighbours. The last one, 2147483648, is just 1 above the limit.
    for (const auto& n : noTimes) {
        const std::string node = std::string("controllers wlan radios wifi1 neighbors a0:b1:c2:d3:e4:") + n.mac;
        setMonitor(node + " rssi -70");
        setMonitor(node + " channel 36");
        setMonitor(node + " last-seen " + n.lastSeen);
    }
    WlanMapHelper::readStatistics();
    const Sent sent = send<kyt::RestAPI_SendNeighborsInfo>();
    // The age is the time of the request minus the last-seen time, while the l element repeats the
    // last-seen time unchanged.
    const auto neighbor = [](const std::string& nmac, const std::string& index, long long age,
                             const std::string& radio, const std::string& ssid, const std::string& lastSeen,
                             const std::string& privacy) {
        return std::vector<std::string>{
            "  <neighbor_settings>",
            "    <mac>00:11:22:33:44:55</mac>",
            "    <nmac>" + nmac + "</nmac>",
            "    <i>" + index + "</i>",
            "    <o>" + std::to_string(age) + "</o>",
            "    <t>1</t>",
            "    <e>" + radio + "</e>",
            ssid.empty() ? "    <s/>" : "    <s>" + ssid + "</s>",
            "    <c/>",
            "    <l>" + lastSeen + "</l>",
            "    <p>" + privacy + "</p>",
            "  </neighbor_settings>"};
    };
    std::vector<std::string> lines = {"<neighbor_list>", "  <full>true</full>"};
    // The fixture's own times, 40 and 3, are seconds since the epoch too, so the ages of those
    // neighbours are very large. The indexes run from 1 to 3 without gaps.
    for (const auto& n : {neighbor("a0:b1:c2:d3:e4:01", "1", sent.now - seen, "1", "Cafe", std::to_string(seen), "5"),
                          neighbor("a0:b1:c2:d3:e4:02", "2", sent.now - 40, "1", "", "40", "0"),
                          neighbor("a0:b1:c2:d3:e4:03", "3", sent.now - 3, "1", "Corp &amp; &lt;Co&gt;", "3", "7")})
        lines.insert(lines.end(), n.begin(), n.end());
    lines.push_back("</neighbor_list>");
    // The exact match also shows that none of the six neighbours with unusable times got into the
    // document.
    EXPECT_EQ(sent.body, treeDocument(lines));
    EXPECT_TRUE(wellFormed(sent.body));
    // At least 30 and not exactly 30, because the clock may have moved on between setting the
    // value and sending the request.
    EXPECT_GE(sent.now - seen, 30);
    // Each neighbour left out must be reported with the full path of its value and the text found
    // there.
    for (const char* line :
         {"<4>monitor-db 'controllers wlan radios wifi1 neighbors a0:b1:c2:d3:e4:11 last-seen' holds no usable "
          "number ('4294967296'): leaving the neighbour out\n",
          "<4>monitor-db 'controllers wlan radios wifi1 neighbors a0:b1:c2:d3:e4:12 last-seen' holds no usable "
          "number ('soon'): leaving the neighbour out\n",
          "<4>monitor-db 'controllers wlan radios wifi1 neighbors a0:b1:c2:d3:e4:13 last-seen' holds no usable "
          "number ('12abc'): leaving the neighbour out\n",
          "<4>monitor-db 'controllers wlan radios wifi1 neighbors a0:b1:c2:d3:e4:14 last-seen' holds no usable "
          "number ('-5'): leaving the neighbour out\n",
          "<4>monitor-db 'controllers wlan radios wifi1 neighbors a0:b1:c2:d3:e4:15 last-seen' holds no usable "
          "number ('+7'): leaving the neighbour out\n",
          "<4>monitor-db 'controllers wlan radios wifi1 neighbors a0:b1:c2:d3:e4:16 last-seen' holds no usable "
          "number ('2147483648'): leaving the neighbour out\n"})
        EXPECT_TRUE(log_->contains(line)) << line << log_->text();
}

} // namespace
