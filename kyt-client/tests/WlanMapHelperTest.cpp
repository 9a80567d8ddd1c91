// The WLAN capability reader against the stand-in configuration daemon,
// seeded with the radio monitor's capability lists: the tables it builds,
// every way a list can be unusable, and the retry once the lists appear.
#include "WlanTestSupport.h"

#include "Logger.h"
#include "OstrelWrapper.h"

#include <gtest/gtest.h>

#include <functional>

using kyt::WlanCapabilityError;
using kyt::WlanMapHelper;
using kyt_test::wlanSeed;

namespace {

// The trailing space matters: a leaf name is appended directly, both to select fixture lines to
// drop and to write new ones.
const std::string wifi0Caps = "monitor controllers wlan radios wifi0 caps ";
const std::string wifi1Caps = "monitor controllers wlan radios wifi1 caps ";

// A radio's capability list as the monitor writes it, one value per line.
std::vector<std::string> list(const std::string& caps, const std::string& leaf, const std::vector<std::string>& values)
{
    // Values are pasted in unquoted, so one that holds a blank must bring its own quotes, as
    // "\"20MHz wide\"" does further down. The value 40MHz for bandwidths becomes "add monitor
    // controllers wlan radios wifi0 caps bandwidths 40MHz".
    std::vector<std::string> lines;
    for (const auto& v : values)
        lines.push_back("add " + caps + leaf + " " + v);
    return lines;
}

// The fixture with one of wifi0's lists replaced.
std::string wifi0With(const std::string& leaf, const std::vector<std::string>& values)
{
    // The fixture's lines for this leaf are dropped before the new ones count, otherwise the given
    // values would merely join the old list.
    return wlanSeed({wifi0Caps + leaf + " "}, list(wifi0Caps, leaf, values));
}

// The first list is taken by value, so it can be extended and returned while the caller's own list
// stays as it was.
std::vector<std::string> plus(std::vector<std::string> a, const std::vector<std::string>& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Builds the expected power table independently of the reader: each key from 1 to 63 maps to
// itself, pulled into the range min to max. With 5 and 20, key 1 gives 5, key 12 gives 12 and key
// 63 gives 20. min must not exceed max.
kyt::StringMap clampedPowers(int min, int max)
{
    kyt::StringMap map;
    for (int key = 1; key <= 63; ++key)
        map[std::to_string(key)] = std::to_string(std::min(std::max(key, min), max));
    return map;
}

// Adds nothing to the base, which supplies serve(), daemon() and the captured log; the separate
// name only gives these tests their own suite.
class WlanMapHelperTest : public kyt_test::WlanTest {};

// Pins every table built from the unmodified fixture. wifi0 is radio index 0 and wifi1 is index 1
// in the getters that take a radio.
TEST_F(WlanMapHelperTest, FixtureTables)
{
    serve(wlanSeed());
    const WlanMapHelper& helper = WlanMapHelper::getInstance();

    // This is an ASSERT because the lines below index the vector and must not run when it is
    // shorter.
    ASSERT_EQ(helper.getRadios().size(), 2u);
    EXPECT_EQ(helper.getRadios()[0].index, 0);
    // The XML name counts from one while the index and the CLI name count from zero, so index 0
    // pairs radio1 with wifi0.
    EXPECT_EQ(helper.getRadios()[0].xmlName, "radio1");
    EXPECT_EQ(helper.getRadios()[0].cliName, "wifi0");
    EXPECT_EQ(helper.getRadios()[1].index, 1);
    EXPECT_EQ(helper.getRadios()[1].xmlName, "radio2");
    EXPECT_EQ(helper.getRadios()[1].cliName, "wifi1");

    // The bands of both radios share one table, which is why this getter takes no radio. In the
    // key the dot becomes an underscore, while the value keeps the original spelling.
    EXPECT_EQ(helper.getBands(), (kyt::StringMap{{"2_4GHz", "2.4GHz"}, {"5GHz", "5GHz"}}));
    EXPECT_EQ(helper.getBandwidths(1), (kyt::StringMap{{"20MHz", "20MHz"}, {"40MHz", "40MHz"}, {"80MHz", "80MHz"}}));
    EXPECT_EQ(helper.getSpatialStreams(0), (kyt::StringMap{{"1", "1"}, {"2", "2"}}));
    // Just the mode names are collected here; the standards behind a mode are checked once, for
    // anac.
    std::vector<std::string> modes;
    for (const auto& [mode, standards] : helper.getIeeeModes(0))
        modes.push_back(mode);
    EXPECT_EQ(modes, (std::vector<std::string>{"b", "bgn", "g", "gn", "mixed", "mixed-long", "mixed-short", "n"}));
    modes.clear();
    for (const auto& [mode, standards] : helper.getIeeeModes(1))
        modes.push_back(mode);
    EXPECT_EQ(modes, (std::vector<std::string>{"a", "ac", "an", "anac", "n", "nac"}));
    EXPECT_EQ(helper.getIeeeModes(1).at("anac"), (std::set<std::string>{"802.11a", "802.11n", "802.11ac"}));
    // The limits come from each radio's own list, so the same key can differ: 63 maps to 20 on the
    // first radio and to 23 on the second.
    EXPECT_EQ(helper.getTxPowers(0), clampedPowers(5, 20));
    EXPECT_EQ(helper.getTxPowers(1), clampedPowers(5, 23));

    EXPECT_EQ(helper.getCountries().size(), 34u);
    EXPECT_EQ(helper.getCountries().begin()->first, "AT");
    EXPECT_EQ(helper.getCountries().at("TR"), "TR");
    EXPECT_EQ(helper.getCountries().count("US"), 0u);
    EXPECT_EQ(helper.getRates(0).size(), 12u);
    // The key holds only the whole part of the rate, so 5.5 is looked up as "5".
    EXPECT_EQ(helper.getRates(0).at("5"), "5.5");
    EXPECT_EQ(helper.getRates(1).size(), 8u);
    EXPECT_EQ(helper.getRates(1).count("11"), 0u);
    // The two mode lists above name 8 and 6 modes and share only "n", which makes 13 distinct
    // names, the size of the full table.
    EXPECT_EQ(kyt::wlanModeStandards.size(), 13u);

    // One read, whatever the later calls.
    EXPECT_EQ(&WlanMapHelper::getInstance(), &helper);
    // The first and the last position of the message agree when it is not repeated, so a second
    // read by the later getInstance call would show up here.
    const std::string text = log_->text();
    EXPECT_EQ(text.find("Reading static WLAN-capabilities from monitor-db"),
              text.rfind("Reading static WLAN-capabilities from monitor-db"));
}

TEST_F(WlanMapHelperTest, DebugTables)
{
    serve(wlanSeed());
    (void)WlanMapHelper::getInstance();
    // Building the instance is enough to log the tables; no getter has to be called first.
    const std::string text = log_->text();
    // A wrapped line goes on under the first entry of the first line.
    const auto under = [](const std::string& title) { return "<7>" + std::string(title.size() + 1, ' '); };
    // These titles serve twice, as the start of the first line and as the measure for the indent
    // of the lines that follow it.
    const std::string modes = "Supported ieee-modes[radio2]";
    const std::string powers = "Supported tx-powers[radio1]";
    // Each expectation is a piece of the log, not the whole table. An entry whose key equals its
    // value is printed once, as 5GHz, and others as key->value, as 21->20.
    for (const std::string& line : {
             std::string("<7>Supported bands: 2_4GHz->2.4GHz, 5GHz\n"),
             std::string("<7>Supported bandwidths[radio1]: 20MHz, 40MHz\n"
                         "<7>Supported bandwidths[radio2]: 20MHz, 40MHz, 80MHz\n"),
             std::string("<7>Supported spatial-streams[radio1]: 1, 2\n"),
             "<7>" + modes + ": a->{802.11a},\n" + under(modes) + " ac->{802.11ac},\n" + under(modes)
                 + " an->{802.11a, 802.11n},\n" + under(modes) + " anac->{802.11a, 802.11ac, 802.11n},\n",
             "<7>" + powers + ": 1->5, 2->5, 3->5, 4->5, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16,\n" + under(powers)
                 + " 17, 18, 19, 20, 21->20, 22->20,",
         })
        EXPECT_NE(text.find(line), std::string::npos) << line << "\n" << text;
}

// A value from the tree cannot start a journal line or reach a terminal raw.
TEST_F(WlanMapHelperTest, DebugTablesEscapeControlCharacters)
{
    // Both lists are replaced in one seed. The hex escapes in these literals end at the first
    // character that is no hex digit, so "\x01GHz" is one control character followed by GHz.
    serve(wlanSeed({wifi0Caps + "bandwidths ", wifi1Caps + "bands "},
                   plus(list(wifi0Caps, "bandwidths", {"20MHz\x1b[2J", "40MHz\x7f"}),
                        list(wifi1Caps, "bands", {"5.\x01GHz"}))));
    (void)WlanMapHelper::getInstance();
    const std::string text = log_->text();
    // The doubled backslashes stand for visible text: the log must hold the four characters \x1b,
    // not the byte. The derived band key carries the control character too and has to be escaped
    // as well.
    for (const char* line : {"<7>Supported bandwidths[radio1]: 20MHz\\x1b[2J, 40MHz\\x7f\n",
                             "<7>Supported bands: 2_4GHz->2.4GHz, 5_\\x01GHz->5.\\x01GHz\n"})
        EXPECT_NE(text.find(line), std::string::npos) << line << "\n" << text;
}

TEST_F(WlanMapHelperTest, UnusableCapabilities)
{
    // Nine extra names, wifi2 to wifi10, join the fixture's two and make eleven radios.
    std::vector<std::string> elevenRadios;
    for (int i = 2; i < 11; ++i)
        elevenRadios.push_back("monitor controllers wlan radios wifi" + std::to_string(i) + " status up");
    // Each case spoils one thing and names the exact message. Duplicates are judged after parsing:
    // "2.4GHz extra" counts as its first word, and "05" as the number 5. The tx-power extremes lie
    // 4294967295 apart, a distance that does not fit a 32-bit int, and must still be reported as a
    // gap.
    const struct {
        const char* name;
        std::string seed;
        std::string error;
    } cases[] = {
        {"no subtree", "monitor system info hostname ap1\n",
         "Cannot read WLAN-capabilities: OstrelWrapper::getMonTree(\"controllers wlan radios\"): Got NULL"},
        {"no radios", "add monitor controllers wlan radios\n", "monitor-db has no radios!"},
        {"wifi1 alone", wlanSeed({"radios wifi0 "}), "monitor-db has bad radio-names-list!"},
        {"eleven radios", wlanSeed({}, elevenRadios), "monitor-db has bad radio-names-list!"},
        {"bands missing", wlanSeed({wifi1Caps + "bands"}), "monitor-db has no bands for wifi1!"},
        {"bandwidths missing", wlanSeed({wifi0Caps + "bandwidths"}), "monitor-db has no bandwidths for wifi0!"},
        {"modes missing", wlanSeed({wifi0Caps + "modes"}), "monitor-db has no ieee-modes for wifi0!"},
        {"one word twice", wifi0With("bands", {"2.4GHz", "\"2.4GHz extra\""}),
         "monitor-db has duplicate bands for wifi0!"},
        {"one number twice", wifi0With("tx-power", {"5", "05"}), "monitor-db has duplicate tx-powers for wifi0!"},
        {"streams not numbers", wifi0With("spatial-streams", {"1", "two"}),
         "monitor-db has bad spatial-streams for wifi0!"},
        {"no usable mode", wifi0With("modes", {"802.11ax"}), "monitor-db has no usable ieee-modes for radio 'wifi0'!"},
        {"tx-power gap", wifi0With("tx-power", {"3", "5"}), "monitor-db has gaps in tx-powers for radio 'wifi0'!"},
        {"tx-power extremes", wifi0With("tx-power", {"-2147483648", "2147483647"}),
         "monitor-db has gaps in tx-powers for radio 'wifi0'!"},
        {"tx-power empty", wlanSeed({wifi0Caps + "tx-power"}, {"add " + wifi0Caps + "tx-power"}),
         "monitor-db has no valid tx-powers for wifi0!"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // No case leaves an instance behind, because each construction throws; the next one
        // therefore starts from the new seed.
        serve(c.seed);
        try {
            (void)WlanMapHelper::getInstance();
            // This records a failure without leaving the loop, so the remaining cases still run.
            ADD_FAILURE() << "no exception";
        } catch (const WlanCapabilityError& e) {
            // The whole text is compared, since the right operand is a std::string and the
            // comparison is by content.
            EXPECT_EQ(e.what(), c.error);
        }
    }
}

TEST_F(WlanMapHelperTest, ListsShapeTheTables)
{
    // Every case replaces a list and checks the one table that depends on it.
    const struct {
        const char* name;
        std::string seed;
        std::function<void(const WlanMapHelper&)> check;
        // Left empty, this means the case must log no warning at all, because the lists are
        // compared for equality.
        std::vector<std::string> lines = {}; // logged at level 4
    } cases[] = {
        {"modes n and ac", wifi0With("modes", {"802.11n", "802.11ac"}),
         [](const WlanMapHelper& h) {
             // A mode stays only when all its standards are listed: an and anac also need 802.11a
             // and drop out, while nac needs just these two.
             EXPECT_EQ(h.getIeeeModes(0),
                       (kyt::ModeMap{{"ac", {"802.11ac"}}, {"n", {"802.11n"}}, {"nac", {"802.11n", "802.11ac"}}}));
         }},
        {"modes g and n", wifi0With("modes", {"802.11n", "802.11g"}),
         [](const WlanMapHelper& h) {
             // The seed lists n before g, which shows that the order of the list does not matter.
             EXPECT_EQ(h.getIeeeModes(0),
                       (kyt::ModeMap{{"g", {"802.11g"}}, {"gn", {"802.11g", "802.11n"}}, {"n", {"802.11n"}}}));
         }},
        {"mode a alone", wifi0With("modes", {"802.11a"}),
         [](const WlanMapHelper& h) {
             EXPECT_EQ(h.getIeeeModes(0), (kyt::ModeMap{{"a", {"802.11a"}}}));
         }},
        {"tx-powers 3 to 5", wifi0With("tx-power", {"5", "3", "4"}),
         [](const WlanMapHelper& h) { EXPECT_EQ(h.getTxPowers(0), clampedPowers(3, 5)); }},
        {"one tx-power", wifi0With("tx-power", {"17"}),
         [](const WlanMapHelper& h) { EXPECT_EQ(h.getTxPowers(0), clampedPowers(17, 17)); }},
        // Just beyond int either way: skipped, not read as a limit.
        {"tx-powers beyond int", wifi0With("tx-power", {"3", "2147483648", "4", "-2147483649", "5"}),
         [](const WlanMapHelper& h) { EXPECT_EQ(h.getTxPowers(0), clampedPowers(3, 5)); },
         {"<4>monitor-db has out-of-range tx-powers '2147483648' for wifi0, skipping it\n",
          "<4>monitor-db has out-of-range tx-powers '-2147483649' for wifi0, skipping it\n"}},
        {"tx-powers at the limits of int", wifi0With("tx-power", {"2147483647", "2147483646"}),
         [](const WlanMapHelper& h) { EXPECT_EQ(h.getTxPowers(0), clampedPowers(2147483646, 2147483647)); }},
        {"both radios on one band", wlanSeed({wifi1Caps + "bands"}, list(wifi1Caps, "bands", {"2.4GHz"})),
         [](const WlanMapHelper& h) { EXPECT_EQ(h.getBands(), (kyt::StringMap{{"2_4GHz", "2.4GHz"}})); }},
        {"first word of a value", wifi0With("bandwidths", {"\"20MHz wide\"", "40MHz"}),
         [](const WlanMapHelper& h) {
             // Only the first word of a value is used, for the key as well as for the value.
             EXPECT_EQ(h.getBandwidths(0), (kyt::StringMap{{"20MHz", "20MHz"}, {"40MHz", "40MHz"}}));
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The loop relies on getInstance building new tables after each serve; otherwise later
        // cases would be checked against the tables of the first.
        serve(c.seed);
        // Cleared after serving, so that only lines logged while the tables are built are counted.
        log_->clear();
        c.check(WlanMapHelper::getInstance());
        const std::string text = log_->text();
        std::vector<std::string> warnings;
        // Cuts out each warning from its level tag up to and including the newline. The search
        // resumes one character further on, or it would find the same tag forever.
        for (std::size_t at = text.find("<4>"); at != std::string::npos; at = text.find("<4>", at + 1))
            warnings.push_back(text.substr(at, text.find('\n', at) + 1 - at));
        EXPECT_EQ(warnings, c.lines);
    }
}

// The radio monitor writes the lists when it is first asked for them: until
// then every call fails, the first call after builds the tables, and later
// changes are not read again.
TEST_F(WlanMapHelperTest, RetryUntilCapabilitiesAppear)
{
    // Only wifi1 lacks its lists, and that alone makes the whole construction fail.
    serve(wlanSeed({wifi1Caps}));
    // Two attempts show that a failure is not remembered as a finished instance and that the next
    // call tries again.
    for (int attempt = 0; attempt < 2; ++attempt)
        EXPECT_THROW((void)WlanMapHelper::getInstance(), WlanCapabilityError);
    // Replays the fixture's own commands for wifi1, so the tables must then equal those of a
    // complete seed.
    for (const auto& command : kyt_test::wlanSeedCommands("radios wifi1 caps "))
        ASSERT_EQ(daemon().control(command), "ok\n") << command;
    const WlanMapHelper& helper = WlanMapHelper::getInstance();
    EXPECT_EQ(helper.getTxPowers(1), clampedPowers(5, 23));

    kyt::OstrelWrapper::getInstance()->delMonitor("controllers wlan radios wifi1 caps");
    // With the lists deleted a fresh read would throw, so the same address and table prove that
    // the first result is kept.
    EXPECT_EQ(&WlanMapHelper::getInstance(), &helper);
    EXPECT_EQ(helper.getTxPowers(1), clampedPowers(5, 23));
}

// Static name functions need no daemon, hence a plain TEST with its own log capture.
TEST(WlanTables, NetworkNames)
{
    kyt_test::LogCapture log;
    kyt::Logger::getInstance().setLogVerbosity(7);
    // A name's number is radio times 16 plus network: 1 * 16 + 2 = 18.
    EXPECT_EQ(WlanMapHelper::getNetworkName(1, 2), "wlan18");
    EXPECT_EQ(WlanMapHelper::getNetworkName(0, 15), "wlan15");
    EXPECT_EQ(WlanMapHelper::getMaxNetworks(), 16);
    // The parsed pair is network first, then radio, the reverse of the arguments of
    // getNetworkName: 18 gives 18 % 16 = 2 and 18 / 16 = 1. A blank before the number and text
    // after it are tolerated, but a second "wlan", a missing number and one beyond int all give -1
    // twice.
    const struct {
        const char* name;
        std::pair<int, int> parsed;
    } cases[] = {
        {"wlan18", {2, 1}},  {"wlan0", {0, 0}},       {"wlan31", {15, 1}},        {"wlan 17x", {1, 1}},
        {"wlanx", {-1, -1}}, {"wlan1wlan", {-1, -1}}, {"eth0", {-1, -1}},         {"wlan", {-1, -1}},
        {"xwlan1", {-1, -1}}, {"wlan99999999999", {-1, -1}},
    };
    for (const auto& c : cases) {
        log.clear();
        EXPECT_EQ(WlanMapHelper::parseNetworkName(c.name), c.parsed) << c.name;
        const bool bad = c.parsed.first < 0;
        // Compares the entire log, so a good name must log nothing and a bad one exactly one
        // warning.
        EXPECT_EQ(log.text(), bad ? "<4>Got bad network-name: '" + std::string(c.name) + "'\n" : "") << c.name;
    }
    // The logger is one shared instance that outlives this test, so its setting is written again
    // here.
    kyt::Logger::getInstance().setLogMask(15);
}

TEST(WlanTables, Helpers)
{
    // Repeated entries collapse into one.
    EXPECT_EQ(kyt::makeIdentityMap(std::vector<std::string>{"b", "a", "b"}), (kyt::StringMap{{"a", "a"}, {"b", "b"}}));
    // Keys and values are read as decimal numbers, so "07" becomes 7, and text without a number is
    // passed on as std::invalid_argument.
    EXPECT_EQ(kyt::toIntMaps({{{"07", "5"}, {"10", "-3"}}}), (std::vector<kyt::IntMap>{{{7, 5}, {10, -3}}}));
    EXPECT_THROW(kyt::toIntMaps({{{"x", "1"}}}), std::invalid_argument);
    EXPECT_EQ(kyt::formatMap("T", 0, kyt::StringMap{}), "T:");
    // The number is the count of entries per line: five entries at two per line give three lines,
    // indented by four for "Ab: ". Zero, as used above and below, means no wrapping.
    EXPECT_EQ(kyt::formatMap("Ab", 2, kyt::StringMap{{"a", "a"}, {"b", "c"}, {"d", "d"}, {"e", "e"}, {"f", "f"}}),
              "Ab: a, b->c,\n    d, e,\n    f");
    // An empty map still gets its title line, so the radio numbers stay in step with the positions
    // in the vector.
    EXPECT_EQ(kyt::formatRadioMaps("M", 0, std::vector<kyt::ModeMap>{{{"gn", {"802.11n", "802.11g"}}}, {}}),
              "M[radio1]: gn->{802.11g, 802.11n}\nM[radio2]:");
}

} // namespace
