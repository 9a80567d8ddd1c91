// The monitoring-tree writer end to end against the stand-in configuration
// daemon on its fixed socket (the test runs in a private /tmp): leaf names,
// order and number formats, traps only after a successful write, outside
// text stored intact, the delete writers, and a lost session rebuilt.
#include <gtest/gtest.h>

#include <signal.h>
#include <syslog.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "arix_db.h"
#include "arix_log.h"
#include "cfgd_testing.h"
#include "log_capture.h"
#include "tree_lines.h"

namespace {


// Six bytes whose lower-case, zero-padded text is kMacText below; bytes such as 0x00 and 0xc3 show
// a lost leading zero or a sign-extended byte at once.
const uint8_t kMac[6] = { 0x00, 0x1a, 0x2b, 0xc3, 0xd4, 0xe5 };
const char *const kMacText = "00:1a:2b:c3:d4:e5";

// Gives each test a freshly started daemon, a zeroed context with its own writer session, and a
// second session for reading back. Checks go through the daemon's dump, trap list or reader, so
// they see what really arrived there and not what the writer believes it sent. The writers use two
// return conventions: adds and updates give 1 on success and 0 on failure, while deletes and traps
// give 0 on success.
class DbTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Writing to a socket whose peer has closed raises SIGPIPE, which ends the process by
        // default. The lost-session test replaces the daemon under an open writer connection, so
        // the write must fail with an error instead.
        signal(SIGPIPE, SIG_IGN);
        // logged() searches captured lines, so lines left by an earlier test could satisfy a check
        // in this one.
        clearLogs();
        // The refresh test expects a line at LOG_DEBUG, so the level must be lowered before any
        // writer runs; TearDown puts LOG_INFO back.
        global_log_level = LOG_DEBUG;
        // The daemon must exist before the two init calls below, since both open a session to it.
        daemon = std::make_unique<cfgd_testing::Daemon>();
        // Zero is the context's "not open" state for its sockets, and the session pointer is null
        // until arix_db_init fills it.
        memset(&context, 0, sizeof(context));
        ASSERT_EQ(1, arix_db_init(&context));
        // Success is OSTREL_SUCCESS here, whereas arix_db_init above reports it as 1.
        ASSERT_EQ(OSTREL_SUCCESS, ostrel_init(&reader));
    }
    void TearDown() override
    {
        // Both sessions are closed while the daemon still runs; only then is the daemon destroyed,
        // so the next SetUp can start another on the same fixed socket.
        ostrel_free(reader);
        arix_db_deinit(&context);
        daemon.reset();
        global_log_level = LOG_INFO;
    }

    // One line per leaf, the path and value joined by spaces. A node without children appears as a
    // leaf itself, which is why an empty "stations" or "neighbors" shows up in expectations.
    Lines dump() { return splitLines(daemon->control("dump monitor")); }
    // The traps received since the daemon started, in order of arrival. Reading does not consume
    // them, so a test can compare two calls to show that nothing was sent in between.
    Lines traps() { return splitLines(daemon->control("traps")); }

    // The leaf paths below prefix, without the prefix, in tree order.
    Lines under(const std::string &prefix) { return linesUnder(dump(), prefix); }

    // The exact name of the value node at a path (as every reader sees it).
    std::string value(const std::string &path)
    {
        // Starts empty so that a failed read returns "" along with the recorded failure.
        char buf[512] = "";
        // EXPECT is used because the ASSERT macros return without a value and cannot stand in a
        // function that returns a string. The path goes in as an argument to "%s", so a percent
        // sign in it is not taken as a format.
        EXPECT_EQ(OSTREL_SUCCESS, ostrel_get_monitor_str(reader, buf, sizeof(buf), "%s", path.c_str()))
            << path;
        return buf;
    }

    // Held by pointer so a test can destroy the daemon and start another in mid-test.
    std::unique_ptr<cfgd_testing::Daemon> daemon;
    mon_context_t context;
    // A connection apart from the writer's in context, so the writer's session state cannot
    // influence what is read back. The lost-session test has to reopen it by hand.
    ostrel_t *reader = nullptr;
};

// ---- radios ----------------------------------------------------------------

TEST_F(DbTest, RadioNodeWithInformationLeaves)
{
    // Besides the radio node this creates the empty "neighbors" child, which therefore comes first
    // in the expected leaves below.
    ASSERT_EQ(1, arix_db_controller_add(&context, "wifi0"));
    EXPECT_TRUE(logged("Controller 'wifi0' added", LOG_INFO));

    mon_radio_info_t info = {};
    info.status = "up";
    info.channel = 36;
    memcpy(info.mac, kMac, 6);
    info.associated = 3;
    // Quotes, spaces and a backslash in one value: if the writer or the daemon failed to quote or
    // escape them, the value would be split or altered.
    strcpy(info.board_data_id, "rev \"B\" 2\\x");
    info.tx_power = 17;
    ASSERT_EQ(1, arix_db_controller_update_info(&context, "wifi0", &info));

    Lines expected = { "neighbors",
                       "status up",
                       "channel 36",
                       "board-data-id rev \"B\" 2\\x",
                       std::string("mac-address ") + kMacText,
                       "associated-stations 3",
                       "tx-power 17" };
    EXPECT_EQ(expected, under("controllers wlan radios wifi0"));
    // Reads the same value through a session as well, so the check does not depend on how the dump
    // prints quotes and backslashes.
    EXPECT_EQ("rev \"B\" 2\\x", value("controllers wlan radios wifi0 board-data-id"));
    // Radio writes send no trap, unlike adding an interface or a station.
    EXPECT_TRUE(traps().empty());
}

TEST_F(DbTest, CapabilityLeavesListEveryValue)
{
    // The seven numbers of caps are, in order, the masks for bands, modes and bandwidths, then the
    // stream count, VAP limit, station limit and a transmit power in half steps. A mask gives one
    // leaf per set bit: modes 0x18 has bits 3 and 4, hence 802.11a and 802.11ac, and bandwidths
    // 0x5 has bits 0 and 2, hence 20MHz and 80MHz. Power leaves run from 5 to half the number: 40
    // gives 5 to 20, 11 gives just 5, and 9 gives none because 4 lies below the start. Zero
    // streams give no leaf, yet zero limits are still written.
    struct Case {
        mon_radio_caps_t caps;
        Lines leaves;
    } cases[] = {
        { { 0x3, 0x1f, 0x1f, 2, 8, 64, 40 },
          { "bands 2.4GHz", "bands 5GHz", "modes 802.11b", "modes 802.11g", "modes 802.11n",
            "modes 802.11a", "modes 802.11ac", "bandwidths 20MHz", "bandwidths 40MHz",
            "bandwidths 80MHz", "bandwidths 160MHz", "bandwidths 80+80MHz", "spatial-streams 1",
            "spatial-streams 2", "tx-power 5", "tx-power 6", "tx-power 7", "tx-power 8",
            "tx-power 9", "tx-power 10", "tx-power 11", "tx-power 12", "tx-power 13",
            "tx-power 14", "tx-power 15", "tx-power 16", "tx-power 17", "tx-power 18",
            "tx-power 19", "tx-power 20", "vaps 8", "stations 64" } },
        { { 0x2, 0x18, 0x5, 0, 8, 64, 11 },
          { "bands 5GHz", "modes 802.11a", "modes 802.11ac", "bandwidths 20MHz",
            "bandwidths 80MHz", "tx-power 5", "vaps 8", "stations 64" } },
        { { 0, 0, 0, 1, 0, 0, 9 }, { "spatial-streams 1", "vaps 0", "stations 0" } },
    };
    // A different radio per case keeps leaves of one case out of the next. None of them was added
    // first: the update creates the nodes it needs.
    const char *radios[] = { "wifi0", "wifi1", "wifi2" };
    for (size_t i = 0; i < 3; i++) {
        SCOPED_TRACE(radios[i]);
        ASSERT_EQ(1, arix_db_controller_update_caps(&context, radios[i], &cases[i].caps));
        EXPECT_EQ(cases[i].leaves, under(std::string("controllers wlan radios ") + radios[i] + " caps"));
    }
}

// Counter leaves and the record fields they come from, in leaf order.
template <typename Record> struct CounterLeaf {
    // Ties a leaf name to a member pointer, so one table serves both to fill a record and to build
    // the expected lines. It is a template because the radio and interface records are separate
    // types.
    const char *leaf;
    uint64_t Record::*field;
};

// The row order is the order of the leaves in the tree, and the comparison is exact, so rows
// cannot be sorted or regrouped freely. For sent frames multicast comes before broadcast here,
// while for received frames it is the other way round.
const CounterLeaf<mon_radio_stats_t> radioCounters[] = {
        {"tx-data-frames", &mon_radio_stats_t::tx_data_frames},
        {"tx-data-frames-best-effort", &mon_radio_stats_t::tx_data_frames_best_effort},
        {"tx-data-frames-background", &mon_radio_stats_t::tx_data_frames_background},
        {"tx-data-frames-video", &mon_radio_stats_t::tx_data_frames_video},
        {"tx-data-frames-voice", &mon_radio_stats_t::tx_data_frames_voice},
        {"tx-unicast-data-frames", &mon_radio_stats_t::tx_unicast_data_frames},
        {"tx-multicast-data-frames", &mon_radio_stats_t::tx_multicast_data_frames},
        {"tx-broadcast-data-frames", &mon_radio_stats_t::tx_broadcast_data_frames},
        {"tx-management-frames", &mon_radio_stats_t::tx_management_frames},
        {"tx-beacon-frames", &mon_radio_stats_t::tx_beacon_frames},
        {"tx-data-bytes", &mon_radio_stats_t::tx_data_bytes},
        {"tx-data-payload-bytes", &mon_radio_stats_t::tx_data_payload_bytes},
        {"tx-enqueued-frames", &mon_radio_stats_t::tx_enqueued_frames},
        {"tx-enqueued-bytes", &mon_radio_stats_t::tx_enqueued_bytes},
        {"tx-management-failed", &mon_radio_stats_t::tx_management_failed},
        {"tx-discarded", &mon_radio_stats_t::tx_discarded},
        {"tx-enqueued-discarded", &mon_radio_stats_t::tx_enqueued_discarded},
        {"tx-errors", &mon_radio_stats_t::tx_errors},
        {"tx-retries", &mon_radio_stats_t::tx_retries},
        {"rx-data-frames", &mon_radio_stats_t::rx_data_frames},
        {"rx-data-frames-best-effort", &mon_radio_stats_t::rx_data_frames_best_effort},
        {"rx-data-frames-background", &mon_radio_stats_t::rx_data_frames_background},
        {"rx-data-frames-video", &mon_radio_stats_t::rx_data_frames_video},
        {"rx-data-frames-voice", &mon_radio_stats_t::rx_data_frames_voice},
        {"rx-unicast-data-frames", &mon_radio_stats_t::rx_unicast_data_frames},
        {"rx-broadcast-data-frames", &mon_radio_stats_t::rx_broadcast_data_frames},
        {"rx-multicast-data-frames", &mon_radio_stats_t::rx_multicast_data_frames},
        {"rx-management-frames", &mon_radio_stats_t::rx_management_frames},
        {"rx-data-bytes", &mon_radio_stats_t::rx_data_bytes},
        {"rx-data-payload-bytes", &mon_radio_stats_t::rx_data_payload_bytes},
        {"rx-errors", &mon_radio_stats_t::rx_errors},
        {"rx-discarded", &mon_radio_stats_t::rx_discarded},
        {"rx-mic-errors", &mon_radio_stats_t::rx_mic_errors},
        {"rx-decrypt-errors", &mon_radio_stats_t::rx_decrypt_errors},
        {"mlme-auth-attempt", &mon_radio_stats_t::mlme_auth_attempt},
        {"mlme-auth-success", &mon_radio_stats_t::mlme_auth_success},
        {"auth-attempt", &mon_radio_stats_t::auth_attempt},
        {"auth-success", &mon_radio_stats_t::auth_success},
};

// Differs from the radio table by the four last-rate and last-mcs rows and by sta-vap-limit, which
// makes 43 rows. Sent broadcast frames come before multicast here, the reverse of the radio order.
const CounterLeaf<mon_iface_stats_t> ifaceCounters[] = {
        {"tx-data-frames", &mon_iface_stats_t::tx_data_frames},
        {"tx-data-frames-best-effort", &mon_iface_stats_t::tx_data_frames_best_effort},
        {"tx-data-frames-background", &mon_iface_stats_t::tx_data_frames_background},
        {"tx-data-frames-video", &mon_iface_stats_t::tx_data_frames_video},
        {"tx-data-frames-voice", &mon_iface_stats_t::tx_data_frames_voice},
        {"tx-unicast-data-frames", &mon_iface_stats_t::tx_unicast_data_frames},
        {"tx-broadcast-data-frames", &mon_iface_stats_t::tx_broadcast_data_frames},
        {"tx-multicast-data-frames", &mon_iface_stats_t::tx_multicast_data_frames},
        {"tx-management-frames", &mon_iface_stats_t::tx_management_frames},
        {"tx-beacon-frames", &mon_iface_stats_t::tx_beacon_frames},
        {"tx-data-bytes", &mon_iface_stats_t::tx_data_bytes},
        {"tx-data-payload-bytes", &mon_iface_stats_t::tx_data_payload_bytes},
        {"tx-unicast-last-rate", &mon_iface_stats_t::tx_unicast_last_rate},
        {"tx-multicast-last-rate", &mon_iface_stats_t::tx_multicast_last_rate},
        {"tx-unicast-last-mcs", &mon_iface_stats_t::tx_unicast_last_mcs},
        {"tx-multicast-last-mcs", &mon_iface_stats_t::tx_multicast_last_mcs},
        {"tx-enqueued-frames", &mon_iface_stats_t::tx_enqueued_frames},
        {"tx-enqueued-bytes", &mon_iface_stats_t::tx_enqueued_bytes},
        {"tx-management-failed", &mon_iface_stats_t::tx_management_failed},
        {"tx-discarded", &mon_iface_stats_t::tx_discarded},
        {"tx-enqueued-discarded", &mon_iface_stats_t::tx_enqueued_discarded},
        {"tx-errors", &mon_iface_stats_t::tx_errors},
        {"tx-retries", &mon_iface_stats_t::tx_retries},
        {"rx-data-frames", &mon_iface_stats_t::rx_data_frames},
        {"rx-data-frames-best-effort", &mon_iface_stats_t::rx_data_frames_best_effort},
        {"rx-data-frames-background", &mon_iface_stats_t::rx_data_frames_background},
        {"rx-data-frames-video", &mon_iface_stats_t::rx_data_frames_video},
        {"rx-data-frames-voice", &mon_iface_stats_t::rx_data_frames_voice},
        {"rx-unicast-data-frames", &mon_iface_stats_t::rx_unicast_data_frames},
        {"rx-broadcast-data-frames", &mon_iface_stats_t::rx_broadcast_data_frames},
        {"rx-multicast-data-frames", &mon_iface_stats_t::rx_multicast_data_frames},
        {"rx-management-frames", &mon_iface_stats_t::rx_management_frames},
        {"rx-data-bytes", &mon_iface_stats_t::rx_data_bytes},
        {"rx-data-payload-bytes", &mon_iface_stats_t::rx_data_payload_bytes},
        {"rx-errors", &mon_iface_stats_t::rx_errors},
        {"rx-discarded", &mon_iface_stats_t::rx_discarded},
        {"rx-mic-errors", &mon_iface_stats_t::rx_mic_errors},
        {"rx-decrypt-errors", &mon_iface_stats_t::rx_decrypt_errors},
        {"sta-vap-limit", &mon_iface_stats_t::sta_vap_limit},
        {"mlme-auth-attempt", &mon_iface_stats_t::mlme_auth_attempt},
        {"mlme-auth-success", &mon_iface_stats_t::mlme_auth_success},
        {"auth-attempt", &mon_iface_stats_t::auth_attempt},
        {"auth-success", &mon_iface_stats_t::auth_success},
};

TEST_F(DbTest, RadioStatisticsInLeafOrder)
{
    mon_radio_stats_t stats = {};
    // Consecutive values from 1000 make each counter distinct, so two fields swapped in the writer
    // would show up as wrong lines.
    uint64_t value = 1000;
    for (const auto &c : radioCounters)
        stats.*c.field = value++;
    // Overwrites the 1010 set by the loop with the largest 64-bit value, which a signed or 32-bit
    // format would print wrongly.
    stats.tx_data_bytes = UINT64_MAX;
    // Temperature and noise floor are signed, unlike the counters.
    stats.temperature = -5;
    stats.chan_util_self = 40;
    stats.chan_util_others = 7;
    ASSERT_EQ(1, arix_db_controller_update_stats(&context, "wifi1", &stats));

    Lines expected;
    // Built from the record after the overrides above, so the line for tx-data-bytes already
    // carries the maximum.
    for (const auto &c : radioCounters)
        expected.push_back(std::string(c.leaf) + " " + std::to_string(stats.*c.field));
    // A literal check on the expectation itself: index 10 is the eleventh row, and its text is
    // fixed here without relying on the loop.
    EXPECT_EQ("tx-data-bytes 18446744073709551615", expected[10]);
    expected.push_back("temperature -5");
    expected.push_back("channel-utilization-self 40");
    expected.push_back("channel-utilization-others 7");
    EXPECT_EQ(expected, under("controllers wlan radios wifi1 stats")); // no noise floor when 0

    // A nonzero noise floor adds one leaf, at the very end after the utilization leaves. Using
    // wifi2 leaves the earlier wifi1 result out of the picture.
    stats.noise_floor = -96;
    ASSERT_EQ(1, arix_db_controller_update_stats(&context, "wifi2", &stats));
    EXPECT_EQ("noise-floor -96", under("controllers wlan radios wifi2 stats").back());
}

// ---- interfaces and stations -------------------------------------------------

TEST_F(DbTest, InterfaceNodesTrapAfterTheirWrite)
{
    // One call both creates the interface with its empty "stations" child and, once that write has
    // succeeded, sends the "add" trap.
    ASSERT_EQ(1, arix_db_interface_add(&context, "wlan0"));
    EXPECT_EQ(Lines({ "interfaces wlan wlan0 stations" }), dump());
    EXPECT_TRUE(logged("Interface 'wlan0' added", LOG_INFO));
    // Sends only the "chg" trap; nothing in the tree changes.
    EXPECT_EQ(0, arix_db_interface_trap_chg(&context, "wlan0"));
    EXPECT_EQ(0, arix_db_interface_del(&context, "wlan0"));
    EXPECT_TRUE(logged("Interface 'wlan0' deleted", LOG_INFO));
    EXPECT_TRUE(under("interfaces wlan wlan0").empty());
    // Exactly one trap per call, in call order. Any extra trap, for instance from creating the
    // "stations" child, would fail the comparison.
    Lines expected = { "TRAP_WLAN_UPDATE,interface wlan0 add", "TRAP_WLAN_UPDATE,interface wlan0 chg",
                       "TRAP_WLAN_UPDATE,interface wlan0 del" };
    EXPECT_EQ(expected, traps());
}

TEST_F(DbTest, InterfaceInformationAndStatistics)
{
    // The interface was never added, so these five leaves are all there is under it: the
    // information update creates no "stations" node. A station count of zero is still written.
    mon_iface_info_t info = {};
    strcpy(info.radio, "wifi1");
    info.status = "down";
    memcpy(info.mac, kMac, 6);
    info.associated = 0;
    info.max_rate = 866700;
    ASSERT_EQ(1, arix_db_interface_update_info(&context, "wlan1", &info));
    Lines expected = { "phy wifi1", "status down", std::string("mac-address ") + kMacText,
                       "associated-stations 0", "max-rate 866700" };
    EXPECT_EQ(expected, under("interfaces wlan wlan1"));

    mon_iface_stats_t stats = {};
    // Steps of 7 from 0 make the value of row n equal to 7n, which the two literal checks below
    // rely on.
    uint64_t value = 0;
    for (const auto &c : ifaceCounters) {
        stats.*c.field = value;
        value += 7;
    }
    ASSERT_EQ(1, arix_db_interface_update_stats(&context, "wlan1", &stats));
    Lines leaves = under("interfaces wlan wlan1 stats");
    // Must stop the test on failure, since the checks below index into leaves directly.
    ASSERT_EQ(43u, leaves.size());
    Lines expectedStats;
    for (const auto &c : ifaceCounters)
        expectedStats.push_back(std::string(c.leaf) + " " + std::to_string(stats.*c.field));
    EXPECT_EQ(expectedStats, leaves);
    // Row 6 holds 6 * 7 = 42, and row 38 holds 38 * 7 = 266. These catch a mistake in the table's
    // order that the loop above, built from the same table, would share.
    EXPECT_EQ("tx-broadcast-data-frames 42", leaves[6]);
    EXPECT_EQ("sta-vap-limit 266", leaves[38]);
}

TEST_F(DbTest, StationNodesTrapWithInterfaceBeforeMac)
{
    // The empty "stations" leaf this creates disappears from the dump once a station hangs below
    // it.
    ASSERT_EQ(1, arix_db_interface_add(&context, "wlan0"));
    ASSERT_EQ(1, arix_db_station_add(&context, "wlan0", kMac));
    EXPECT_TRUE(logged(std::string("Station '") + kMacText + "' added to interface 'wlan0'", LOG_INFO));
    EXPECT_EQ(Lines({ std::string("interfaces wlan wlan0 stations ") + kMacText }), dump());
    EXPECT_EQ(0, arix_db_station_del(&context, "wlan0", kMac));
    EXPECT_TRUE(logged(std::string("Station '") + kMacText + "' deleted from interface 'wlan0'", LOG_INFO));
    // Adds the station again so that the bulk delete below has something to remove.
    ASSERT_EQ(1, arix_db_station_add(&context, "wlan0", kMac));
    // Removes the "stations" node itself and not just its children, which leaves the bare
    // interface as the only leaf.
    EXPECT_EQ(0, arix_db_stations_del(&context, "wlan0"));
    EXPECT_TRUE(logged("Stations from interface 'wlan0' deleted", LOG_INFO));
    EXPECT_EQ(Lines({ "interfaces wlan wlan0" }), dump());

    Lines expected = { "TRAP_WLAN_UPDATE,interface wlan0 add",
                       std::string("TRAP_WLAN_UPDATE,station wlan0 ") + kMacText + " add",
                       std::string("TRAP_WLAN_UPDATE,station wlan0 ") + kMacText + " del",
                       std::string("TRAP_WLAN_UPDATE,station wlan0 ") + kMacText + " add" };
    EXPECT_EQ(expected, traps()); // clearing all stations traps nothing
}

TEST_F(DbTest, StationInformationWithSecurityLists)
{
    // Each row gives raw bit sets and the security leaves they must produce. An empty
    // authentication mode set reads "unknown" but an empty suite set reads "none", and bits
    // without a name also end in "unknown". Several named bits join into one comma-separated leaf.
    // In seccaps 0x80 alone gives "optional", while 0xc0 gives "required", so the required bit
    // wins when both are set. The pmf and group-management-cipher leaves appear only when one of
    // these bits is set; a cipher set of 0 then reads "unknown".
    struct Case {
        const char *what;
        uint32_t authmodes, keymgmt, ucipher, mcipher, mmgcipher;
        uint16_t seccaps;
        int8_t rssi;
        Lines security;
    } cases[] = {
        { "empty sets", 0, 0, 0, 0, 0, 0, 0,
          { "security authentication-mode unknown", "security authentication-suite none",
            "security pairwise-cipher unknown", "security group-cipher unknown" } },
        { "wpa2 with pmf capable", 0x40 | 0x20, 0x2 | 0x100, 0x208, 0x8, 0x40, 0x80, -61,
          { "security authentication-mode wpa,rsn", "security authentication-suite psk,psk_256",
            "security pairwise-cipher aes_ccm,aes_gcm", "security group-cipher aes_ccm",
            "security pmf optional", "security group-management-cipher aes_cmac_128" } },
        { "pmf required, unnamed bits", 0x200, 0x20000, 0x2000, 0x4000, 0, 0xc0, 5,
          { "security authentication-mode unknown", "security authentication-suite unknown",
            "security pairwise-cipher unknown", "security group-cipher none",
            "security pmf required", "security group-management-cipher unknown" } },
    };
    int n = 0;
    for (const Case &tc : cases) {
        SCOPED_TRACE(tc.what);
        mon_sta_info_t info = {};
        info.phy = "802.11ac";
        info.bandwidth = "80Mhz";
        info.bands = 0x3;
        info.ipv4[0] = 192;
        info.ipv4[1] = 168;
        info.ipv4[2] = 200;
        // 200 and 255 do not fit a signed byte and would come out negative if the address were
        // printed as such.
        info.ipv4[3] = 255;
        // Above the largest signed 32-bit number; printed as signed it would be negative. The
        // inactivity below is likewise the largest 16-bit value.
        info.uptime = 4000000000u;
        info.inactivity = 65535;
        info.spatial_streams = 2;
        info.snr = 200;
        info.rssi = tc.rssi;
        info.authmodes = tc.authmodes;
        info.keymgmt = tc.keymgmt;
        info.ucipher = tc.ucipher;
        info.mcipher = tc.mcipher;
        info.mmgcipher = tc.mmgcipher;
        info.seccaps = tc.seccaps;
        // The last byte counts up from 0, giving each case its own station node, so no leaf of an
        // earlier case can be found under the prefix.
        uint8_t mac[6] = { 2, 0, 0, 0, 0, (uint8_t)n++ };
        ASSERT_EQ(1, arix_db_station_update_info(&context, "wlan0", mac, &info));

        char prefix[64];
        snprintf(prefix, sizeof(prefix), "interfaces wlan wlan0 stations 02:00:00:00:00:%02x", mac[5]);
        Lines expected = { "phy 802.11ac", "bandwidth 80Mhz", "ipv4-address 192.168.200.255",
                           "uptime 4000000000", "inactivity-time 65535", "snr 200" };
        // Only an RSSI of 0 drops the leaf. The third case uses 5 to show that a positive value is
        // still written.
        if (tc.rssi)
            expected.push_back("rssi " + std::to_string(tc.rssi));
        expected.insert(expected.end(), tc.security.begin(), tc.security.end());
        // A station has one leaf with its stream count, unlike a radio, which lists each number up
        // to it.
        expected.push_back("caps spatial-streams 2");
        expected.push_back("caps bands 2.4GHz");
        expected.push_back("caps bands 5GHz");
        EXPECT_EQ(expected, under(prefix));
    }
}

// A later write of the same station replaces what ended: each row ends one
// condition of a fully written station and finds only its leaves gone.
TEST_F(DbTest, StationLeavesWhoseConditionEndedGo)
{
    // Builds the same starting record for each row, with signal, bands and required management
    // frame protection all present, so that a row can end one condition and leave the rest alone.
    auto full = []() {
        mon_sta_info_t info = {};
        info.phy = "802.11ac";
        info.bandwidth = "80Mhz";
        info.bands = 0x3;
        info.rssi = -61;
        info.seccaps = ARIX_SECCAP_PMF_REQUIRED;
        info.mmgcipher = 0x40;
        return info;
    };
    const std::string prefix = std::string("interfaces wlan wlan0 stations ") + kMacText;
    // end changes the record between two writes; gone lists leaves the second write must remove
    // and added those it must bring. An empty bandwidth is a special case: its leaf stays but
    // loses its value, so it counts as one gone and one added. Losing both PMF bits also takes the
    // group management cipher away, whereas moving from required to capable keeps it and changes
    // only the pmf text.
    const struct {
        const char *what;
        void (*end)(mon_sta_info_t &);
        Lines gone;
        Lines added;
    } cases[] = {
        { "no bandwidth", [](mon_sta_info_t &i) { i.bandwidth = ""; }, { "bandwidth 80Mhz" }, { "bandwidth" } },
        { "no RSSI", [](mon_sta_info_t &i) { i.rssi = 0; }, { "rssi -61" }, {} },
        { "no protected management frames", [](mon_sta_info_t &i) { i.seccaps = 0; },
          { "security pmf required", "security group-management-cipher aes_cmac_128" }, {} },
        { "no band", [](mon_sta_info_t &i) { i.bands = 0; }, { "caps bands 2.4GHz", "caps bands 5GHz" }, {} },
        { "one band less", [](mon_sta_info_t &i) { i.bands = 0x2; }, { "caps bands 2.4GHz" }, {} },
        { "pmf only capable", [](mon_sta_info_t &i) { i.seccaps = ARIX_SECCAP_PMF_CAPABLE; },
          { "security pmf required" }, { "security pmf optional" } },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        // Starts each row without the station, so nothing carries over from the previous one. On
        // the first row the node does not exist yet, and deleting it still has to return 0.
        ASSERT_EQ(0, ostrel_delete_monitor(reader, "%s", prefix.c_str()));
        mon_sta_info_t info = full();
        ASSERT_EQ(1, arix_db_station_update_info(&context, "wlan0", kMac, &info));
        Lines before = under(prefix);
        c.end(info);
        ASSERT_EQ(1, arix_db_station_update_info(&context, "wlan0", kMac, &info));
        // The leaves of the first write minus those in gone, kept in their old order.
        Lines expected;
        for (const std::string &leaf : before)
            if (std::find(c.gone.begin(), c.gone.end(), leaf) == c.gone.end())
                expected.push_back(leaf);
        Lines after = under(prefix);
        // Each added leaf is taken out of the result wherever it stands. Its position is therefore
        // not checked, while the order and number of the remaining leaves are.
        for (const std::string &leaf : c.added) {
            auto at = std::find(after.begin(), after.end(), leaf);
            EXPECT_NE(after.end(), at) << leaf;
            if (at != after.end())
                after.erase(at);
        }
        EXPECT_EQ(expected, after);
    }

    // A delete the daemon refuses fails the write, which then sends nothing.
    mon_sta_info_t info = full();
    ASSERT_EQ(1, arix_db_station_update_info(&context, "wlan0", kMac, &info));
    // An RSSI of 0 means its old leaf has to be deleted. The changed phy is the probe: if the
    // write were sent in spite of the failed delete, the tree would show 802.11n.
    info.rssi = 0;
    info.phy = "802.11n";
    // Limits the fault to one delete request, so a write following it would be accepted. Only the
    // writer giving up can keep the old phy.
    ASSERT_EQ("ok\n", daemon->control("fault refuse 1 deleteMonitor"));
    clearLogs();
    EXPECT_EQ(0, arix_db_station_update_info(&context, "wlan0", kMac, &info));
    EXPECT_TRUE(logged(std::string("Cannot set '") + kMacText + "' info", LOG_ERR));
    Lines kept = under(prefix);
    // The old phy is still there, so none of the new record was sent.
    EXPECT_NE(kept.end(), std::find(kept.begin(), kept.end(), "phy 802.11ac"));
}

TEST_F(DbTest, StationStatisticsFormats)
{
    // Most values number the fields in the order assigned here, which is not the leaf order:
    // tx-last-rate follows tx-data-bytes in the tree, and tx-discarded comes before
    // tx-enqueued-discarded. The byte count exceeds 32 bits and the last sent rate is the largest
    // unsigned 32-bit number, so too narrow or signed formats would change them.
    mon_sta_stats_t s = {};
    s.tx_data_frames = 1;
    s.tx_unicast_data_frames = 2;
    s.tx_management_frames = 3;
    s.tx_data_bytes = 5000000000ull;
    s.tx_enqueued_frames = 5;
    s.tx_enqueued_discarded = 6;
    s.tx_discarded = 7;
    s.tx_errors = 8;
    s.tx_last_rate = 4294967295u;
    s.rx_data_frames = 10;
    s.rx_unicast_data_frames = 11;
    s.rx_management_frames = 12;
    s.rx_data_bytes = 13;
    s.rx_errors = 14;
    s.rx_mic_errors = 15;
    s.rx_retries = 16;
    s.rx_last_rate = 17;
    ASSERT_EQ(1, arix_db_station_update_stats(&context, "wlan0", kMac, &s));
    Lines expected = { "tx-data-frames 1",        "tx-unicast-data-frames 2",
                       "tx-management-frames 3",  "tx-data-bytes 5000000000",
                       "tx-last-rate 4294967295", "tx-enqueued-frames 5",
                       "tx-discarded 7",          "tx-enqueued-discarded 6",
                       "tx-errors 8",             "rx-data-frames 10",
                       "rx-unicast-data-frames 11", "rx-management-frames 12",
                       "rx-data-bytes 13",        "rx-last-rate 17",
                       "rx-errors 14",            "rx-mic-errors 15",
                       "rx-retries 16" };
    EXPECT_EQ(expected, under(std::string("interfaces wlan wlan0 stations ") + kMacText + " stats"));
}

// ---- failures -----------------------------------------------------------------

TEST_F(DbTest, RefusedWritesSendNoTrap)
{
    // Pairs a daemon fault with one writer call and the error line it must log. Both kinds of
    // fault have to end the same way, with a return of 0 and no trap. The calls are lambdas
    // without captures so that they fit a plain function pointer, and they receive the context as
    // an argument.
    struct Case {
        const char *fault;
        int (*write)(mon_context_t *);
        const char *log;
    } cases[] = {
        { "fault refuse", [](mon_context_t *c) { return arix_db_interface_add(c, "wlan0"); },
          "Cannot add interface 'wlan0'" },
        { "fault nosuccess", [](mon_context_t *c) { return arix_db_interface_add(c, "wlan0"); },
          "Cannot add interface 'wlan0'" },
        { "fault refuse", [](mon_context_t *c) { return arix_db_station_add(c, "wlan0", kMac); },
          "Cannot add station '00:1a:2b:c3:d4:e5' to interface 'wlan0'" },
        { "fault refuse", [](mon_context_t *c) { return arix_db_controller_add(c, "wifi0"); },
          "Cannot add controller 'wifi0'" },
        { "fault nosuccess",
          [](mon_context_t *c) {
              mon_radio_caps_t caps = {};
              return arix_db_controller_update_caps(c, "wifi0", &caps);
          },
          "Cannot set 'wifi0' caps" },
        { "fault refuse",
          [](mon_context_t *c) {
              mon_radio_stats_t stats = {};
              return arix_db_controller_update_stats(c, "wifi0", &stats);
          },
          "Cannot set 'wifi0' stats" },
        { "fault nosuccess",
          [](mon_context_t *c) {
              mon_iface_info_t info = {};
              // A zeroed record has null text pointers, so the texts a writer formats need a value
              // even in a write that is meant to fail. The rows below do the same.
              info.status = "up";
              return arix_db_interface_update_info(c, "wlan0", &info);
          },
          "Cannot set 'wlan0' info" },
        { "fault refuse",
          [](mon_context_t *c) {
              mon_sta_info_t info = {};
              info.phy = info.bandwidth = "";
              return arix_db_station_update_info(c, "wlan0", kMac, &info);
          },
          "Cannot set '00:1a:2b:c3:d4:e5' info" },
        { "fault refuse",
          [](mon_context_t *c) {
              mon_sta_stats_t stats = {};
              return arix_db_station_update_stats(c, "wlan0", kMac, &stats);
          },
          "Cannot set '00:1a:2b:c3:d4:e5' stats" },
        { "fault refuse",
          [](mon_context_t *c) {
              mon_neighbor_rec_t rec = {};
              // An empty SSID is logged as "<HIDDEN>", as the expected line shows.
              rec.ssid = rec.phy = rec.type = rec.bandwidth = "";
              return arix_db_neighbor_add(c, "wifi0", kMac, &rec);
          },
          "Cannot add neighbor '<HIDDEN>' (00:1a:2b:c3:d4:e5) to controller 'wifi0'" },
        { "fault nosuccess",
          [](mon_context_t *c) {
              mon_neighbor_rec_t rec = {};
              // Only the name is set: a refresh writes signal and last-seen values and needs the
              // SSID just for its log line.
              rec.ssid = "net";
              return arix_db_neighbor_refresh(c, "wifi0", kMac, &rec);
          },
          "Cannot refresh neighbor 'net' (00:1a:2b:c3:d4:e5) at controller 'wifi0'" },
    };
    for (const Case &tc : cases) {
        SCOPED_TRACE(tc.log);
        clearLogs();
        // A fault set without a count is used up by one request, so it is set again for each row.
        // The successful add after the loop depends on this too.
        ASSERT_EQ("ok\n", daemon->control(tc.fault));
        EXPECT_EQ(0, tc.write(&context));
        EXPECT_TRUE(logged(tc.log, LOG_ERR));
    }
    // The rows include interface and station adds, which do trap when their write succeeds.
    EXPECT_TRUE(traps().empty());
    // A failed delete logs nothing and traps nothing.
    ASSERT_EQ(1, arix_db_interface_add(&context, "wlan0"));
    // Drops the line logged by the successful add, so the empty capture below speaks for the
    // delete alone.
    clearLogs();
    ASSERT_EQ("ok\n", daemon->control("fault refuse"));
    EXPECT_NE(0, arix_db_interface_del(&context, "wlan0"));
    EXPECT_TRUE(capturedLogs().empty());
    EXPECT_EQ(Lines({ "TRAP_WLAN_UPDATE,interface wlan0 add" }), traps());
}

TEST_F(DbTest, FailedTrapIsOnlyLogged)
{
    ASSERT_EQ("ok\n", daemon->control("fault refuse"));
    // Traps report failure with a nonzero value, the opposite sense of the adds above.
    EXPECT_NE(0, arix_db_interface_trap_chg(&context, "wlan0"));
    EXPECT_TRUE(logged("Cannot trap 'interface wlan0 chg'", LOG_ERR));
    EXPECT_TRUE(traps().empty());
    EXPECT_EQ(0, arix_db_session_renewed(&context)); // a refusal is not a lost session
}

TEST_F(DbTest, LostSessionIsRebuiltAndReported)
{
    ASSERT_EQ(1, arix_db_controller_add(&context, "wifi0"));
    // The connection made by arix_db_init does not count as a renewed session.
    EXPECT_EQ(0, arix_db_session_renewed(&context));

    // The daemon restarts with an empty tree.
    ostrel_free(reader);
    // The freed pointer must not linger: if a check below ends the test early, TearDown would pass
    // it to ostrel_free again.
    reader = nullptr;
    // The old daemon has to be gone before the new one is built, as both use the same fixed
    // socket. With the assignment alone the new daemon would be constructed first, while the old
    // one still held it.
    daemon.reset();
    daemon = std::make_unique<cfgd_testing::Daemon>();
    ASSERT_EQ(OSTREL_SUCCESS, ostrel_init(&reader));

    // This write fails although a daemon is running again. The writer does not repeat it by
    // itself, so the caller must write again what it wants in the tree.
    EXPECT_EQ(0, arix_db_interface_add(&context, "wlan0")); // finds the old connection gone
    // Reading the flag clears it. It tells the caller that the daemon's tree may be empty and has
    // to be filled again.
    EXPECT_EQ(1, arix_db_session_renewed(&context));
    EXPECT_EQ(0, arix_db_session_renewed(&context)); // said once
    ASSERT_EQ(1, arix_db_controller_add(&context, "wifi0"));
    // Only the radio written after the reconnect is there; neither the failed interface nor
    // anything from the first daemon has come back.
    EXPECT_EQ(Lines({ "controllers wlan radios wifi0 neighbors" }), dump());
}

// ---- neighbours ---------------------------------------------------------------

// The SSID below as log lines show it: bytes outside printable ASCII and
// the backslash escaped, the tree value as it is.
const std::string kShownSsid = "Caf\\xc3\\xa9 \"5\" \\\\ net";

// A complete neighbour with an RSN block and no WEP or WPA, which the tests below adjust to their
// needs. Its texts are string literals, so copies of the record may share the pointers.
mon_neighbor_rec_t wpa2Neighbor()
{
    mon_neighbor_rec_t rec = {};
    // The space after \xa9 also ends the hex escape, which would otherwise swallow any hex digit
    // following it.
    rec.ssid = "Caf\xc3\xa9 \"5\" \\ net";
    rec.phy = "802.11ac";
    rec.type = "ap";
    rec.bandwidth = "80MHz";
    rec.rssi = -70;
    rec.snr = 25;
    rec.last_seen = 1700000000;
    rec.channel = 36;
    rec.channel0 = 42;
    // Zero is written as a value here; it does not drop the leaf.
    rec.channel1 = 0;
    rec.dtim_period = 1;
    rec.beacon_interval = 100;
    rec.rsn.present = 1;
    // A mask: three set bits give three authentication-suites leaves, each on its own line and not
    // joined by commas as for stations.
    rec.rsn.keymgmt = (1u << 0) | (1u << 5) | (1u << 4);
    // The group cipher is an index and not a mask, while pairwise below is a mask over the same
    // numbering. Index 1 and mask 0x2, which is bit 1, both name aes-ccmp.
    rec.rsn.group_cipher = 1;
    rec.rsn.pairwise = 0x2 | 0x10;
    // Same bits as in a station's seccaps: 0x80 reads "optional" and 0x40 "required".
    rec.rsn.caps = 0x80;
    // Zero is a real index that names bip-cmac-128, so it cannot serve to mean "no suite".
    rec.rsn.group_mgmt = 0;
    return rec;
}

// The same address as in kNeighbor below and in the expected log lines; the three must change
// together.
const uint8_t kBssid[6] = { 0xa0, 0xb1, 0xc2, 0xd3, 0xe4, 0xf5 };
const std::string kNeighbor = "controllers wlan radios wifi0 neighbors a0:b1:c2:d3:e4:f5";

TEST_F(DbTest, NeighbourAddWritesEveryLeafAndKeepsTheSsidIntact)
{
    mon_neighbor_rec_t rec = wpa2Neighbor();
    rec.wep = 1; // with the blocks below, only as a leaf
    rec.wpa.present = 1;
    // An empty suite mask still gives one leaf, "unknown", whereas the unnamed group cipher below
    // gives none.
    rec.wpa.keymgmt = 0;
    rec.wpa.group_cipher = 10; // no name: no leaf
    rec.wpa.pairwise = 0x1;
    rec.wpa.caps = 0x40;
    rec.wpa.group_mgmt = 3;
    ASSERT_EQ(1, arix_db_neighbor_add(&context, "wifi0", kBssid, &rec));

    // Security comes last, as a bare "wep" leaf, then the wpa block and the rsn block. The wpa
    // block has no group-cipher line because of its unnamed index.
    Lines expected = { "rssi -70",
                       "snr 25",
                       "last-seen 1700000000",
                       std::string("ssid ") + rec.ssid,
                       "phy 802.11ac",
                       "type ap",
                       "bandwidth 80MHz",
                       "channel 36",
                       "channel0 42",
                       "channel1 0",
                       "dtim-period 1",
                       "beacon-interval 100",
                       "security wep",
                       "security wpa authentication-suites unknown",
                       "security wpa pairwise-ciphers tkip",
                       "security wpa pmf required",
                       "security wpa group-management-suite bip-gmac-256",
                       "security rsn authentication-suites psk",
                       "security rsn authentication-suites ft_psk",
                       "security rsn authentication-suites ft_dot1x",
                       "security rsn group-cipher aes-ccmp",
                       "security rsn pairwise-ciphers aes-ccmp",
                       "security rsn pairwise-ciphers aes-ccmp_256",
                       "security rsn pmf optional",
                       "security rsn group-management-suite bip-cmac-128" };
    EXPECT_EQ(expected, under(kNeighbor));
    // Byte for byte the SSID that went in; only the log line below shows it escaped.
    EXPECT_EQ(rec.ssid, value(kNeighbor + " ssid"));
    EXPECT_TRUE(logged("Neighbor '" + kShownSsid + "' (a0:b1:c2:d3:e4:f5) added to controller 'wifi0'",
                       LOG_INFO));
    EXPECT_TRUE(traps().empty());
}

TEST_F(DbTest, NeighbourWithoutSignalOrNameOrSecurity)
{
    mon_neighbor_rec_t rec = wpa2Neighbor();
    rec.ssid = "";
    // Turns off the snr leaf too, although the record still has an SNR of 25.
    rec.rssi = 0;
    rec.rsn.present = 0;
    ASSERT_EQ(1, arix_db_neighbor_add(&context, "wifi0", kBssid, &rec));
    Lines leaves = under(kNeighbor);
    ASSERT_FALSE(leaves.empty());
    // Without rssi and snr the last-seen leaf moves to the front.
    EXPECT_EQ("last-seen 1700000000", leaves[0]);
    for (const std::string &leaf : leaves) {
        // rfind with position 0 can match only at the start of the leaf, so a result other than 0
        // means the leaf does not begin with that word.
        EXPECT_NE(0u, leaf.rfind("rssi", 0));
        EXPECT_NE(0u, leaf.rfind("snr", 0));
        EXPECT_NE(0u, leaf.rfind("security", 0));
    }
    EXPECT_TRUE(logged("Neighbor '<HIDDEN>' (a0:b1:c2:d3:e4:f5) added to controller 'wifi0'", LOG_INFO));
}

TEST_F(DbTest, NeighbourUpdateReplacesSecurityUnderTheLock)
{
    mon_neighbor_rec_t rec = wpa2Neighbor();
    ASSERT_EQ(1, arix_db_neighbor_add(&context, "wifi0", kBssid, &rec));
    daemon->control("fault clear");
    // Counts the requests made so far, so that only those of the update are examined below.
    size_t before = splitLines(daemon->control("journal")).size();

    // One suite in place of three. If the old security leaves were merely written over, psk and
    // the two ft suites would remain next to sae.
    rec.rsn.keymgmt = 1u << 7; // now SAE: WPA3
    rec.rsn.caps = 0x40;
    ASSERT_EQ(1, arix_db_neighbor_update(&context, "wifi0", kBssid, &rec));
    Lines security;
    for (const std::string &leaf : under(kNeighbor + " security"))
        security.push_back(leaf);
    Lines expected = { "rsn authentication-suites sae", "rsn group-cipher aes-ccmp",
                       "rsn pairwise-ciphers aes-ccmp", "rsn pairwise-ciphers aes-ccmp_256",
                       "rsn pmf required", "rsn group-management-suite bip-cmac-128" };
    EXPECT_EQ(expected, security);

    // Lock, delete, write, release.
    Lines journal = splitLines(daemon->control("journal"));
    // Stops the test if fewer requests arrived, before the journal is read from this offset.
    ASSERT_GE(journal.size(), before + 4);
    Lines kinds;
    // Drops the first word of each journal line and keeps the rest, the request's code.
    for (size_t i = before; i < journal.size(); i++)
        kinds.push_back(journal[i].substr(journal[i].find(' ') + 1));
    // Between delete and write the neighbour has no security leaves; holding the lock across both
    // covers that gap. The exact comparison also rules out any further request.
    EXPECT_EQ(Lines({ "45", "33", "37", "46" }), kinds);
    EXPECT_TRUE(logged("Neighbor '" + kShownSsid + "' (a0:b1:c2:d3:e4:f5) updated at controller 'wifi0'",
                       LOG_INFO));
}

TEST_F(DbTest, NeighbourRefreshTouchesOnlySignalAndLastSeen)
{
    mon_neighbor_rec_t rec = wpa2Neighbor();
    ASSERT_EQ(1, arix_db_neighbor_add(&context, "wifi0", kBssid, &rec));
    Lines before = under(kNeighbor);
    // Taken after the add, so the difference below counts the refresh alone.
    size_t journalBefore = splitLines(daemon->control("journal")).size();

    // The fields left at zero, among them null texts such as phy, must not reach the tree; the
    // loop below would miss the old leaves if they did.
    mon_neighbor_rec_t fresh = {};
    fresh.ssid = rec.ssid;
    fresh.rssi = -50;
    fresh.snr = 45;
    fresh.last_seen = 1700000030;
    ASSERT_EQ(1, arix_db_neighbor_refresh(&context, "wifi0", kBssid, &fresh));
    EXPECT_EQ(1u, splitLines(daemon->control("journal")).size() - journalBefore); // no lock

    Lines after = under(kNeighbor);
    // Looks for each untouched leaf by content and not by position, so a refresh may move leaves
    // but not lose or change them.
    for (const std::string &leaf : before) {
        // The trailing space makes these whole leaf names and not mere prefixes.
        if (leaf.rfind("rssi ", 0) == 0 || leaf.rfind("snr ", 0) == 0 || leaf.rfind("last-seen ", 0) == 0)
            continue;
        EXPECT_NE(after.end(), std::find(after.begin(), after.end(), leaf)) << leaf;
    }
    for (const char *leaf : { "rssi -50", "snr 45", "last-seen 1700000030" })
        EXPECT_NE(after.end(), std::find(after.begin(), after.end(), leaf)) << leaf;
    // Logged at LOG_DEBUG, where add and update use LOG_INFO.
    EXPECT_TRUE(logged("Neighbor '" + kShownSsid + "' (a0:b1:c2:d3:e4:f5) refreshed at controller 'wifi0'",
                       LOG_DEBUG));
}

TEST_F(DbTest, ShutdownDeletesKeepRadioNodes)
{
    mon_neighbor_rec_t rec = wpa2Neighbor();
    ASSERT_EQ(1, arix_db_controller_add(&context, "wifi0"));
    ASSERT_EQ(1, arix_db_controller_add(&context, "wifi1"));
    ASSERT_EQ(1, arix_db_neighbor_add(&context, "wifi0", kBssid, &rec));
    ASSERT_EQ(1, arix_db_neighbor_add(&context, "wifi1", kBssid, &rec));
    ASSERT_EQ(1, arix_db_interface_add(&context, "wlan0"));
    ASSERT_EQ(1, arix_db_station_add(&context, "wlan0", kMac));
    // Holds the two traps from adding the interface and the station, the baseline for the check
    // that the deletes below send none.
    Lines trapsBefore = traps();

    EXPECT_EQ(0, arix_db_neighbor_del(&context, "wifi1", kBssid));
    EXPECT_TRUE(logged("Neighbor 'a0:b1:c2:d3:e4:f5' deleted from controller 'wifi1'", LOG_INFO));
    // Removes interfaces and stations in one request and without traps, unlike
    // arix_db_interface_del, which reports its interface.
    EXPECT_EQ(0, arix_db_interfaces_del(&context));
    EXPECT_TRUE(logged("Interfaces deleted", LOG_INFO));
    EXPECT_EQ(0, arix_db_neighbors_del(&context, "wifi0"));
    // The only neighbour of wifi1 is already gone, and deleting the emptied list still succeeds.
    EXPECT_EQ(0, arix_db_neighbors_del(&context, "wifi1"));
    EXPECT_TRUE(logged("Neighbors deleted from controller 'wifi0'", LOG_INFO));

    // The stand-in keeps emptied parents as leaves.
    EXPECT_EQ(Lines({ "controllers wlan radios wifi0", "controllers wlan radios wifi1", "interfaces" }),
              dump());
    EXPECT_EQ(trapsBefore, traps());

    // Deleting one radio and then all of them works in this order too: the bulk delete removes the
    // whole "radios" level and leaves "controllers wlan" behind.
    EXPECT_EQ(0, arix_db_controller_del(&context, "wifi1"));
    EXPECT_TRUE(logged("Controller 'wifi1' deleted", LOG_INFO));
    EXPECT_EQ(0, arix_db_controllers_del(&context));
    EXPECT_TRUE(logged("Controllers deleted", LOG_INFO));
    EXPECT_EQ(Lines({ "controllers wlan", "interfaces" }), dump());
}

} // namespace
