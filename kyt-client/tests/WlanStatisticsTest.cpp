// The WLAN snapshot against the stand-in configuration daemon: the fixture
// read whole, then variations of it for the status rules, the items left out
// and the running indexes they still consume.
#include "WlanTestSupport.h"

#include "OstrelWrapper.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

using kyt::WlanMapHelper;
using kyt_test::wlanSeed;

namespace {

// Every pair gets a leading blank, so the result can be appended directly to the name of a record.
std::string props(const kyt::WlanProperties& p)
{
    std::string out;
    for (const auto& [key, value] : p)
        out += " " + key + "=" + value;
    return out;
}

// Goes through the map version, so stations are printed in the same form and key order as the
// other records.
std::string props(const kyt::WlanStation& s)
{
    return props({{"index", s.index}, {"ipv4", s.ipv4}, {"mac", s.mac}, {"ns", s.ns}, {"rx", s.rx},
                  {"sg", s.sg}, {"tx", s.tx}, {"uptime", s.uptime}});
}

// One line per record, nested records indented below their owner.
std::vector<std::string> dump(const kyt::WlanStatistics& s)
{
    // Neighbours come before networks within a radio, and stations follow their network. The
    // indent, two blanks or four, is part of each line and must appear in expected text.
    std::vector<std::string> out = {"device" + props(s.device)};
    for (const auto& r : s.radios) {
        out.push_back("radio" + props(r.props));
        for (const auto& n : r.neighbors)
            out.push_back("  neighbor" + props(n));
        for (const auto& net : r.networks) {
            out.push_back("  network" + props(net.props));
            for (const auto& st : net.stations)
                out.push_back("    station" + props(st));
        }
    }
    return out;
}

// The refresh has to come first, since getStatistics only hands out what the last readStatistics
// stored. The result is made of copied strings, so a later read cannot change it.
std::vector<std::string> read()
{
    WlanMapHelper::readStatistics();
    return dump(WlanMapHelper::getInstance().getStatistics());
}

// Whole lines are compared, so an expected line must include its indent and all its properties.
bool has(const std::vector<std::string>& lines, const std::string& line)
{
    return std::find(lines.begin(), lines.end(), line) != lines.end();
}

// The "index" values of the lines of one kind, in order.
std::vector<std::string> indexes(const std::vector<std::string>& lines, const std::string& kind)
{
    // Use this only for kinds whose lines carry "index", such as neighbor and station; network
    // lines have ifc-idx and net-idx instead.
    std::vector<std::string> out;
    for (const auto& line : lines) {
        if (line.find(kind + " ") == std::string::npos)
            continue;
        const auto at = line.find(" index=");
        // The 7 is the length of " index=", and the value ends at the next blank. From "station
        // index=3 ipv4=..." this cuts out "3".
        out.push_back(line.substr(at + 7, line.find(' ', at + 7) - at - 7));
    }
    return out;
}

// These prefixes start at the tree name, so a drop for one leaf does not touch the same leaf under
// another radio or in the configuration tree.
const std::string radio0 = "monitor controllers wlan radios wifi0 ";
const std::string neighbors0 = radio0 + "neighbors ";
const std::string neighbors1 = "monitor controllers wlan radios wifi1 neighbors ";
const std::string station1 = "monitor interfaces wlan wlan0 stations f0:de:f1:00:00:01 ";

// The expected reading of the unmodified seed. Neighbour and station indexes run on across both
// radios, so wifi1 starts at neighbour 4 and station 3. A network and its radio show the number of
// stations as cli and the highest station rates: 300 and 150 give rx=300. net-idx is the position
// on the radio counted from one, so wlan16 has 16 % 16 + 1 = 1.
const std::vector<std::string> fixtureSnapshot = {
    "device mac=00:11:22:33:44:55",
    "radio channel=6 cli=2 cli-name=wifi0 index=1 mac=00:11:22:33:44:50 rx=300 status=auto tx=270 xml-name=radio1",
    "  neighbor ch=1 index=1 last-seen=12 mac=a0:b1:c2:d3:e4:01 privacy=5 sg=-71 ssid=Cafe",
    "  neighbor ch=11 index=2 last-seen=40 mac=a0:b1:c2:d3:e4:02 privacy=0 sg=-80 ssid=",
    "  neighbor ch=6 index=3 last-seen=3 mac=a0:b1:c2:d3:e4:03 privacy=7 sg=-65 ssid=Corp",
    "  network cli=2 cli-name=wlan0 ifc-idx=0 mac=00:11:22:33:44:51 net-idx=1 rx=300 ssid=Office tx=270",
    "    station index=1 ipv4=192.168.1.23 mac=f0:de:f1:00:00:01 ns=-95 rx=300 sg=-60 tx=270 uptime=3600",
    "    station index=2 ipv4=192.168.1.24 mac=f0:de:f1:00:00:02 ns=-95 rx=150 sg=-72 tx=130 uptime=125",
    "radio channel=36 cli=1 cli-name=wifi1 index=2 mac=00:11:22:33:44:58 rx=780 status=manual tx=866 xml-name=radio2",
    "  neighbor ch=40 index=4 last-seen=30 mac=a0:b1:c2:d3:e4:11 privacy=2 sg=-77 ssid=Legacy",
    "  neighbor ch=44 index=5 last-seen=5 mac=a0:b1:c2:d3:e4:12 privacy=8 sg=-58 ssid=Campus",
    "  network cli=1 cli-name=wlan16 ifc-idx=16 mac=00:11:22:33:44:59 net-idx=1 rx=780 ssid=Guest Net tx=866",
    "    station index=3 ipv4=192.168.2.5 mac=f0:de:f1:00:00:03 ns=-101 rx=780 sg=-55 tx=866 uptime=42",
};

// Shares the daemon and log handling of the base class and adds nothing.
class WlanStatisticsTest : public kyt_test::WlanTest {};

TEST_F(WlanStatisticsTest, FixtureSnapshot)
{
    serve(wlanSeed());
    // Building the instance reads the capabilities only; the statistics stay empty until the first
    // readStatistics.
    EXPECT_TRUE(WlanMapHelper::getInstance().getStatistics().radios.empty());
    EXPECT_EQ(read(), fixtureSnapshot);
    EXPECT_NE(log_->text().find("<7>Reading latest WLAN-statistics from monitor-db\n"), std::string::npos);
    // The fixture is complete, so any skipped item here would mean that the reader or the seed has
    // changed.
    EXPECT_EQ(log_->text().find("Skipping"), std::string::npos) << log_->text();

    // Each read starts afresh.
    kyt::OstrelWrapper::getInstance()->delMonitor("interfaces wlan wlan0 stations f0:de:f1:00:00:02");
    const auto again = read();
    // Exactly one line is gone, the station just deleted.
    EXPECT_EQ(again.size(), fixtureSnapshot.size() - 1);
    // The count falls to 1 while the rates stay, because the remaining station is the one with the
    // higher rates.
    EXPECT_TRUE(has(again, "  network cli=1 cli-name=wlan0 ifc-idx=0 mac=00:11:22:33:44:51 net-idx=1 rx=300 "
                           "ssid=Office tx=270"));
    // A station absent from the tree uses up no index, so the one on wifi1 moves from 3 to 2. This
    // differs from a station that is present but skipped.
    EXPECT_EQ(indexes(again, "station"), (std::vector<std::string>{"1", "2"}));
}

// Searching backwards from position 0 can match only at the start, so this counts lines by prefix,
// indent included.
int countOf(const std::vector<std::string>& snapshot, const std::string& start)
{
    return static_cast<int>(std::count_if(snapshot.begin(), snapshot.end(),
                                          [&start](const std::string& line) { return line.rfind(start, 0) == 0; }));
}

// Variations of the fixture: what is read, what is left out with which log
// line, and which running indexes the kept items carry.
TEST_F(WlanStatisticsTest, ItemsAndTheirRules)
{
    // Each case lists what to drop from the fixture and what to add. The configured channel is
    // needed only for a radio that is up: down, empty and cac all read as disabled, even with that
    // setting gone. A network on an unknown radio is left out, whereas one on a known radio with
    // an unreadable number is kept with net-idx 0.
    const struct {
        const char* name;
        std::vector<std::string> drop;
        std::vector<std::string> add;
        // These lines must be there but others may be too, so a case that has to rule out extra
        // lines does so in its check.
        std::vector<std::string> present;                           // snapshot lines
        // Pieces may stop before the end of a message, which leaves the rest of its text open.
        // They are searched for singly, in no fixed order.
        std::vector<std::string> logged = {};                       // log pieces
        std::function<void(const std::vector<std::string>&)> check = nullptr;
    } cases[] = {
        {"radio down", {radio0 + "status"}, {radio0 + "status down"},
         {"radio channel=6 cli=2 cli-name=wifi0 index=1 mac=00:11:22:33:44:50 rx=300 status=disabled tx=270 "
          "xml-name=radio1"}},
        // An empty status is no status "up"; its radio's other leaves, the
        // capabilities among them, stay.
        {"radio with an empty status", {radio0 + "status"}, {radio0 + "status \"\""},
         {"radio channel=6 cli=2 cli-name=wifi0 index=1 mac=00:11:22:33:44:50 rx=300 status=disabled tx=270 "
          "xml-name=radio1"}},
        {"radio in CAC without a configured channel",
         {radio0 + "status", "config controllers wlan radios wifi0 channel"}, {radio0 + "status cac"},
         {"radio channel=6 cli=2 cli-name=wifi0 index=1 mac=00:11:22:33:44:50 rx=300 status=disabled tx=270 "
          "xml-name=radio1"}},
        {"radio up without a configured channel", {"config controllers wlan radios wifi0 channel"}, {},
         {},
         {"<7>Skipping radio-info for wifi0: OstrelWrapper::getCnfTree(\"controllers wlan radios wifi0 channel\"): ",
          "<4>Bad radio-name for network wlan0: wifi0\n"},
         [](const std::vector<std::string>& s) {
             // What remains is the device, the radio wifi1 with its two neighbours, and one
             // network with one station: six lines. wlan0 goes as well, since its radio is not in
             // the snapshot.
             EXPECT_EQ(s.size(), 6u);
             // A skipped radio's neighbours are never numbered, so those of wifi1 start at 1 and
             // not at 4.
             EXPECT_EQ(indexes(s, "neighbor"), (std::vector<std::string>{"1", "2"}));
             EXPECT_EQ(indexes(s, "station"), (std::vector<std::string>{"1"}));
         }},
        {"neighbour without last-seen", {neighbors0 + "a0:b1:c2:d3:e4:02 last-seen"}, {}, {},
         {"<7>Skipping neighbor-info for a0:b1:c2:d3:e4:02: OstrelWrapper::getSubVal(\"last-seen\"): "
          "Got empty value\n"},
         [](const std::vector<std::string>& s) {
             // The neighbour was found before its missing value was noticed, so it keeps index 2
             // and leaves a gap.
             EXPECT_EQ(indexes(s, "neighbor"), (std::vector<std::string>{"1", "3", "4", "5"}));
         }},
        {"neighbour not measured", {neighbors0 + "a0:b1:c2:d3:e4:01 rssi", neighbors0 + "a0:b1:c2:d3:e4:01 snr"}, {},
         {}, {"<7>Skipping neighbor-info for a0:b1:c2:d3:e4:01: OstrelWrapper::getSubVal(\"rssi\"): "},
         [](const std::vector<std::string>& s) {
             // The same holds for the first item: index 1 is used up although no line shows it.
             EXPECT_EQ(indexes(s, "neighbor"), (std::vector<std::string>{"2", "3", "4", "5"}));
         }},
        {"no neighbours heard on wifi0", {neighbors0}, {}, {},
         {"<7>Skipping neighbors-info for wifi0: OstrelWrapper::getMonTree(\"controllers wlan radios wifi0 "
          "neighbors\"): "},
         [](const std::vector<std::string>& s) {
             // Here the whole subtree is absent, so nothing on wifi0 was counted and the
             // neighbours of wifi1 get 1 and 2.
             EXPECT_EQ(indexes(s, "neighbor"), (std::vector<std::string>{"1", "2"}));
         }},
        {"neighbour with an SSID of blanks", {neighbors1 + "a0:b1:c2:d3:e4:11 ssid"},
         {neighbors1 + "a0:b1:c2:d3:e4:11 ssid \"  \""},
         {"  neighbor ch=40 index=4 last-seen=30 mac=a0:b1:c2:d3:e4:11 privacy=2 sg=-77 ssid=  "}},
        {"network on the second radio",
         {},
         {"config interfaces wlan wlan17 phy wifi1", "config interfaces wlan wlan17 type access-point ssid Lab",
          "monitor interfaces wlan wlan17 mac-address 00:11:22:33:44:5a"},
         {"  network cli=0 cli-name=wlan17 ifc-idx=17 mac=00:11:22:33:44:5a net-idx=2 rx=0 ssid=Lab tx=0"},
         {"<7>Skipping clients-info for wlan17: OstrelWrapper::getMonTree(\"interfaces wlan wlan17 stations\"): "}},
        {"network on no radio",
         {},
         {"config interfaces wlan wlan5 phy wifi7", "config interfaces wlan wlan5 type access-point ssid Lab"},
         {},
         {"<4>Bad radio-name for network wlan5: wifi7\n"},
         [](const std::vector<std::string>& s) { EXPECT_EQ(s, fixtureSnapshot); }},
        {"network not named wlan",
         {},
         {"config interfaces wlan eth0 phy wifi0", "config interfaces wlan eth0 type access-point ssid Lab"},
         {},
         {"<7>Skipping network-info for eth0: Bad prefix.\n"},
         [](const std::vector<std::string>& s) { EXPECT_EQ(s, fixtureSnapshot); }},
        {"network name without a number",
         {},
         {"config interfaces wlan wlanX phy wifi0", "config interfaces wlan wlanX type access-point ssid Lab",
          "monitor interfaces wlan wlanX mac-address 00:11:22:33:44:5b"},
         {"  network cli=0 cli-name=wlanX ifc-idx=X mac=00:11:22:33:44:5b net-idx=0 rx=0 ssid=Lab tx=0"},
         {"<4>Got bad network-name: 'wlanX'\n"}},
        {"network name beyond int",
         {},
         {"config interfaces wlan wlan99999999999 phy wifi0",
          "config interfaces wlan wlan99999999999 type access-point ssid Lab",
          "monitor interfaces wlan wlan99999999999 mac-address 00:11:22:33:44:5b"},
         {"  network cli=0 cli-name=wlan99999999999 ifc-idx=99999999999 mac=00:11:22:33:44:5b net-idx=0 rx=0 "
          "ssid=Lab tx=0"},
         {"<4>Got bad network-name: 'wlan99999999999'\n"}},
        {"station network", {}, {"config interfaces wlan wlan1 phy wifi0", "config interfaces wlan wlan1 type station"},
         {},
         {"<7>Skipping network-info for wlan1: OstrelWrapper::getCnfTree(\"interfaces wlan wlan1 type access-point "
          "ssid\"): "},
         [](const std::vector<std::string>& s) { EXPECT_EQ(s, fixtureSnapshot); }},
        {"station without snr", {station1 + "snr"}, {},
         {"  network cli=1 cli-name=wlan0 ifc-idx=0 mac=00:11:22:33:44:51 net-idx=1 rx=150 ssid=Office tx=130",
          "radio channel=6 cli=1 cli-name=wifi0 index=1 mac=00:11:22:33:44:50 rx=150 status=auto tx=130 "
          "xml-name=radio1"},
         {"<7>Skipping client-info for f0:de:f1:00:00:01: OstrelWrapper::getSubVal(\"snr\"): Got empty value\n"},
         [](const std::vector<std::string>& s) {
             // The skipped station has used index 1 but adds nothing to the totals, so its network
             // and radio fall to cli=1 and to the rates of the other station. A station with an
             // unreadable rate behaves differently: its own line is kept and only the totals miss
             // it.
             EXPECT_EQ(indexes(s, "station"), (std::vector<std::string>{"2", "3"}));
         }},
        {"station rate that is no number", {station1 + "stats rx-last-rate"}, {station1 + "stats rx-last-rate fast"},
         {"    station index=1 ipv4=192.168.1.23 mac=f0:de:f1:00:00:01 ns=-95 rx=fast sg=-60 tx=270 uptime=3600",
          "  network cli=1 cli-name=wlan0 ifc-idx=0 mac=00:11:22:33:44:51 net-idx=1 rx=150 ssid=Office tx=130"},
         {"<7>Skipping client-info for f0:de:f1:00:00:01: stoi\n"}},
        {"station rate beyond 32 bits", {station1 + "stats tx-last-rate"},
         {station1 + "stats tx-last-rate 4294967295"},
         // rx was taken before the tx rate failed; the count was not.
         {"    station index=1 ipv4=192.168.1.23 mac=f0:de:f1:00:00:01 ns=-95 rx=300 sg=-60 tx=4294967295 "
          "uptime=3600",
          "  network cli=1 cli-name=wlan0 ifc-idx=0 mac=00:11:22:33:44:51 net-idx=1 rx=300 ssid=Office tx=130"},
         {"<7>Skipping client-info for f0:de:f1:00:00:01: stoi\n"}},
        // Whole subtrees missing: every item below is left out with the
        // text a request of its own for the item gives.
        {"no radio settings at all", {"config controllers wlan radios "}, {}, {},
         {"<7>Skipping radio-info for wifi0: OstrelWrapper::getCnfTree(\"controllers wlan radios wifi0 channel\"): "
          "Got NULL\n",
          "<7>Skipping radio-info for wifi1: OstrelWrapper::getCnfTree(\"controllers wlan radios wifi1 channel\"): "
          "Got NULL\n"},
         [](const std::vector<std::string>& s) { EXPECT_EQ(s, std::vector<std::string>{fixtureSnapshot[0]}); }},
        {"no interfaces in the monitoring tree", {"monitor interfaces wlan "}, {}, {},
         {"<7>Skipping network-info for wlan0: OstrelWrapper::getMonTree(\"interfaces wlan wlan0 mac-address\"): "
          "Got NULL\n",
          "<7>Skipping network-info for wlan16: OstrelWrapper::getMonTree(\"interfaces wlan wlan16 mac-address\"): "
          "Got NULL\n"},
         [](const std::vector<std::string>& s) { EXPECT_EQ(countOf(s, "  network"), 0); }},
        {"no interfaces configured", {"config interfaces wlan "}, {}, {}, {},
         [](const std::vector<std::string>& s) { EXPECT_EQ(countOf(s, "  network"), 0); }},
        // Half-filled: one radio without a value of its own, one network
        // without its stations, one without its settings.
        {"radio without a MAC address", {"monitor controllers wlan radios wifi1 mac-address"}, {}, {},
         {"<7>Skipping radio-info for wifi1: OstrelWrapper::getMonTree(\"controllers wlan radios wifi1 "
          "mac-address\"): Got NULL\n"},
         [](const std::vector<std::string>& s) { EXPECT_EQ(countOf(s, "radio "), 1); }},
        {"network without stations", {"monitor interfaces wlan wlan16 stations"}, {},
         {"  network cli=0 cli-name=wlan16 ifc-idx=16 mac=00:11:22:33:44:59 net-idx=1 rx=0 ssid=Guest Net tx=0"},
         {"<7>Skipping clients-info for wlan16: OstrelWrapper::getMonTree(\"interfaces wlan wlan16 stations\"): "
          "Got NULL\n"}},
        {"station network", {}, {"config interfaces wlan wlan1 phy wifi0"}, {},
         {"<7>Skipping network-info for wlan1: OstrelWrapper::getCnfTree(\"interfaces wlan wlan1 type access-point "
          "ssid\"): Got NULL\n"}},
        {"station noise at the limits", {station1 + "rssi", station1 + "snr"},
         {station1 + "rssi -2147483648", station1 + "snr 2147483647"},
         {"    station index=1 ipv4=192.168.1.23 mac=f0:de:f1:00:00:01 ns=-4294967295 rx=300 sg=-2147483648 tx=270 "
          "uptime=3600"}},
    };
    // Cases are independent, as each one serves its own variation of the full fixture.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Replacing a leaf takes both lists: the old line is dropped and the new one added, as
        // with status turned to down. The station at the limits shows ns as rssi minus snr:
        // -2147483648 - 2147483647 = -4294967295, which needs more than 32 bits.
        serve(wlanSeed(c.drop, c.add));
        // Cleared before the read, so messages from setting up the daemon cannot satisfy an
        // expected piece.
        log_->clear();
        // On a fresh seed this call also builds the capability tables, so every variation has to
        // leave the capability lists usable.
        const auto snapshot = read();
        for (const auto& line : c.present)
            EXPECT_TRUE(has(snapshot, line)) << line;
        const std::string text = log_->text();
        // The full log is printed on a mismatch, because the piece alone would not show which
        // message came instead.
        for (const auto& piece : c.logged)
            EXPECT_NE(text.find(piece), std::string::npos) << piece << "\n" << text;
        // An empty std::function tests false, and calling it would throw, so cases without a check
        // stop here.
        if (c.check)
            c.check(snapshot);
    }
}

// A session lost in the middle costs the subtree being read; the next
// request opens a new session. The radios' monitoring subtree is read
// first: every radio is left out with its failure, and so are the
// networks, which have no radio left to belong to.
TEST_F(WlanStatisticsTest, LostSessionCostsOneSubtree)
{
    // The instance is built before the fault is set. Otherwise the lost session would hit the
    // capability read, which throws instead of skipping.
    serve(wlanSeed());
    (void)WlanMapHelper::getInstance();
    // The fault has to be accepted by the daemon, or the read below would succeed and test
    // nothing.
    ASSERT_EQ(daemon().control("fault close"), "ok\n");
    const auto snapshot = read();
    // Both radios report the same request, the one for their common parent "controllers wlan
    // radios", and not a path of their own.
    for (const char* radio : {"wifi0", "wifi1"})
        EXPECT_NE(log_->text().find(std::string("<7>Skipping radio-info for ") + radio +
                                    ": OstrelWrapper::getMonTree(\"controllers wlan radios\"): "),
                  std::string::npos)
            << log_->text();
    // The networks' settings were still read, as the message names both wlan16 and its radio; the
    // network fails only because that radio is missing from the snapshot.
    EXPECT_NE(log_->text().find("<4>Bad radio-name for network wlan16: wifi1\n"), std::string::npos);
    // The device line survives, since its value does not depend on the lost subtree.
    EXPECT_EQ(snapshot, std::vector<std::string>{fixtureSnapshot[0]});
    // The next snapshot is whole again.
    EXPECT_EQ(read(), fixtureSnapshot);
}

// Every privacy class, from the security lists the radio monitor writes
// ("wpa", "rsn") and from the "wpa2" form.
TEST_F(WlanStatisticsTest, PrivacyClasses)
{
    // Dot1x decides before psk: wpa with dot1x gives 6 even when rsn offers psk. Both generations
    // together have classes of their own, 7 for dot1x and 4 for psk. Sae raises psk under rsn to 5
    // but alone gives 1, the same as an unknown suite, and no security entry at all gives 0.
    const struct {
        std::vector<std::string> security;
        const char* privacy;
    } cases[] = {
        {{"rsn authentication-suites dot1x"}, "8"},
        {{"wpa2 authentication-suites dot1x"}, "8"},
        {{"wpa authentication-suites dot1x", "rsn authentication-suites dot1x"}, "7"},
        {{"wpa authentication-suites dot1x", "wpa2 authentication-suites dot1x"}, "7"},
        {{"wpa authentication-suites dot1x"}, "6"},
        {{"wpa authentication-suites dot1x", "rsn authentication-suites psk"}, "6"},
        {{"rsn authentication-suites psk", "rsn authentication-suites sae"}, "5"},
        {{"wpa authentication-suites psk", "rsn authentication-suites psk"}, "4"},
        {{"wpa authentication-suites psk"}, "3"},
        {{"wep"}, "2"},
        {{"rsn authentication-suites sae"}, "1"},
        {{"wpa authentication-suites unknown"}, "1"},
        {{}, "0"},
    };
    // All cases become neighbours of one radio, so a single snapshot covers the whole table.
    std::vector<std::string> lines;
    std::vector<std::string> expected;
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        // The case number is the last part of the address, padded to two digits. This keeps
        // addresses unique and makes their text order equal to the order of the cases, from 00 to
        // 12.
        const std::string bssid = "02:00:00:00:00:" + std::string(i < 10 ? "0" : "") + std::to_string(i);
        const std::string node = neighbors0 + bssid + " ";
        // Without rssi or last-seen the neighbour would be skipped and its class never seen.
        for (const char* leaf : {"rssi -70", "last-seen 1", "channel 1"})
            lines.push_back(node + leaf);
        // One neighbour can have several entries below security, so each is added by its own
        // command. The last case has none and gets no security node.
        for (const auto& s : cases[i].security)
            lines.push_back("add " + node + "security " + s);
        expected.push_back(bssid + " " + cases[i].privacy);
    }
    // The fixture's neighbours are dropped on both radios, leaving the generated ones as the only
    // entries in the list compared below.
    serve(wlanSeed({"neighbors "}, lines));
    // The statistics are read directly, not through read(), because single properties are needed
    // here and not the printed lines.
    WlanMapHelper::readStatistics();
    std::vector<std::string> got;
    // at() throws when the radio or a property is missing, which fails the test instead of
    // touching an invalid element.
    for (const auto& n : WlanMapHelper::getInstance().getStatistics().radios.at(0).neighbors)
        got.push_back(n.at("mac") + " " + n.at("privacy"));
    // The order is compared too, so a failure shows the address, and with it the number, of the
    // case.
    EXPECT_EQ(got, expected);
}

// A failed construction leaves the call before anything else happens; once
// the lists are there the snapshot is read.
TEST_F(WlanStatisticsTest, NoCapabilitiesNoSnapshot)
{
    // This text matches the capability lines of both radios.
    serve(wlanSeed({"caps "}));
    EXPECT_THROW(WlanMapHelper::readStatistics(), kyt::WlanCapabilityError);
    // The message is logged only once an instance exists, so its absence shows that the call ended
    // at the construction.
    EXPECT_EQ(log_->text().find("Reading latest WLAN-statistics"), std::string::npos);
    // Puts back exactly the dropped commands, so the daemon then holds the complete fixture.
    for (const auto& command : kyt_test::wlanSeedCommands(" caps "))
        ASSERT_EQ(daemon().control(command), "ok\n") << command;
    // The same daemon now yields the full snapshot with indexes from 1, so the failed call has
    // left nothing behind.
    EXPECT_EQ(read(), fixtureSnapshot);
}

} // namespace
