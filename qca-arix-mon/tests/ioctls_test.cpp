// The monitor's driver requests against the simulated driver: what each
// hands back, its failure texts and levels, and replies kept in bounds.
#include <gtest/gtest.h>

#include <syslog.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "arix_driver.h"
#include "arix_ioctls.h"
#include "arix_log.h"
#include "log_capture.h"
#include "simwifi.h"
#include "simwifi_testing.h"

namespace {

// This text is the simulated driver's whole world, and the expected values in the tests come from
// it. The radio and vap lines set named properties, while param, stats and stastats lines plant
// one value at a number: "stats wlan0 752 99" puts 99 at byte 752 of the block for wlan0. Changing
// a value or the order of the vap lines means changing the assertions that read it.
const char kState[] =
    "radio wifi0 mac 00:03:7f:00:00:10 channel 36 txpow 20 cbs 2 bands 3 modes 0x19 bw 7 nss 2"
    " maxvaps 16 maxclients 100 maxtxpow 60 temp 51 nf -96 busyself 128 busyothers 51\n"
    "vap wlan0 radio wifi0 state 2 mac 00:03:7f:00:01:10 rate 866700 opmode 3\n"
    "vap wlan1 radio wifi0 state 1 opmode 2\n"
    "sta wlan0 aa:bb:cc:dd:ee:01 inact 5 ip 192.168.0.1\n"
    "sta wlan0 aa:bb:cc:dd:ee:02 inact 7\n"
    "param wifi0 33 12\n"
    "stats wlan0 752 99\n"
    "stastats wlan0 aa:bb:cc:dd:ee:01 124 10\n";

// Same address as the first sta line of kState, so station lookups with it succeed.
const uint8_t kSta1[6] = { 0xaa, 0xbb, 0xcc, 0xdd, 0xee, 0x01 };

// Runs each test against a fresh context and a freshly loaded kState. The simulated driver is put
// in place before arix_ioctls_init, so no request of the context can reach a real driver.
class IoctlsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        arix_driver_ioctl = simwifi_ioctl;
        simwifi_testing::reset(kState);
        clearLogs();
        memset(&context, 0, sizeof(context));
        // A fatal failure here makes gtest skip the test body but still run TearDown, so
        // arix_ioctls_deinit also sees a context whose init failed. The memset above gives it
        // zeroed fields in that case.
        ASSERT_EQ(1, arix_ioctls_init(&context));
    }
    void TearDown() override { arix_ioctls_deinit(&context); }
    // Rebuilds the state from kState plus one extra line, so one call does not add to the line of
    // the call before. The line need not be a fault: a quirk or another vap line works the same
    // way.
    void fault(const std::string &line) { simwifi_testing::setState(std::string(kState) + line + "\n"); }

    mon_context_t context;
};

// Walks through the successful requests with values that differ between wlan0, wlan1 and wifi0
// where it matters, so an answer for the wrong interface shows up. Replies are checked against
// kState, not against constants of the monitor.
TEST_F(IoctlsTest, RepliesHandedBack)
{
    uint8_t mac[6];
    ASSERT_EQ(1, arix_ioctl_get_hw_address(&context, mac, "wlan0"));
    // The address holds zero bytes, so it is compared by an explicit length of 6; a string
    // comparison would stop at the first byte.
    EXPECT_EQ(0, memcmp(mac, "\x00\x03\x7f\x00\x01\x10", 6));
    int flags = 0;
    ASSERT_EQ(1, arix_ioctl_get_iface_flags(&context, &flags, "wifi0"));
    // Bit 0 is IFF_UP in the Linux interface flags. The remaining bits are not pinned down.
    EXPECT_TRUE(flags & 1);
    uint32_t value = 0;
    ASSERT_EQ(1, arix_ioctl_get_vap_param(&context, &value, "wlan1", ACFG_PARAM_STATUS));
    EXPECT_EQ(1u, value);
    ASSERT_EQ(1, arix_ioctl_get_radio_param(&context, &value, "wifi0", 33));
    EXPECT_EQ(12u, value);
    uint8_t channel = 0;
    // The channel is set on the wifi0 line but asked for through wlan0, so the answer has to come
    // by way of the VAP's radio.
    ASSERT_EQ(1, arix_ioctl_get_channel(&context, &channel, "wlan0"));
    EXPECT_EQ(36, channel);
    acfg_radio_vap_info_t profile;
    ASSERT_EQ(1, arix_ioctl_get_profile(&context, &profile, "wifi0"));
    ASSERT_EQ(2, profile.num_vaps);
    // Index 1 is the second vap line of kState, so this also fixes the order in which VAPs are
    // listed.
    EXPECT_STREQ("wlan1", profile.vap_info[1].vap_name);
    ASSERT_EQ(1, arix_ioctl_get_max_rate(&context, &value, "wlan0"));
    EXPECT_EQ(866700u, value);
    ASSERT_EQ(1, arix_ioctl_get_tx_power(&context, &value, "wlan0"));
    EXPECT_EQ(20u, value);
    ASSERT_EQ(1, arix_ioctl_get_cbs_state(&context, &value, "wifi0"));
    EXPECT_EQ(2u, value);
    acfg_phy_caps_t caps;
    ASSERT_EQ(1, arix_ioctl_get_radio_caps(&context, &caps, "wifi0"));
    EXPECT_EQ(0x19, caps.modes);
    EXPECT_EQ(60, caps.max_tx_power);
    char radio[16];
    ASSERT_EQ(1, arix_ioctl_get_radio_name(&context, radio, "wlan1"));
    EXPECT_STREQ("wifi0", radio);
    // Converted values, not the ones in kState: opmode 3 of wlan0 becomes 6 and opmode 2 of wlan1
    // becomes 1. OpmodeConversion covers the rest of the mapping.
    EXPECT_EQ(6, arix_ioctl_get_acfg_opmode(&context, "wlan0"));
    EXPECT_EQ(1, arix_ioctl_get_acfg_opmode(&context, "wlan1"));
    acfg_sta_info_t info;
    ASSERT_EQ(1, arix_ioctl_get_acfg_sta_info(&context, &info, "wlan0", kSta1));
    // The address is in network byte order: c0 a8 00 01 is 192.168.0.1.
    EXPECT_EQ(0, memcmp(info.isi_ip_addr, "\xc0\xa8\x00\x01", 4));

    // The blocks are sized by the ACFG constants and zeroed first, so a nonzero byte at the
    // checked offset must have come from the reply.
    std::vector<uint8_t> block(ACFG_VAP_STATS_SIZE, 0);
    ASSERT_EQ(1, arix_ioctl_get_stats(&context, block.data(), "wlan0"));
    EXPECT_EQ(99, block[752]);
    std::vector<uint8_t> thermal(ACFG_THERMAL_SIZE, 0);
    ASSERT_EQ(1, arix_ioctl_get_thermal(&context, thermal.data(), "wifi0"));
    EXPECT_EQ(51, thermal[132]);
    std::vector<uint8_t> ol(ACFG_OL_STATS_SIZE, 0);
    ASSERT_EQ(1, arix_ioctl_get_ol_stats(&context, ol.data(), "wifi0"));
    EXPECT_EQ(128, ol[885]);
    // The noise floor is a signed 16-bit value in host byte order. Copying it out avoids an
    // aliasing cast and keeps the sign: the bytes a0 ff read as -96 on a little-endian host, where
    // a single unsigned byte would give 160.
    int16_t nf;
    memcpy(&nf, &ol[892], 2);
    EXPECT_EQ(-96, nf);
    std::vector<uint8_t> sta(ACFG_STA_STATS_SIZE, 0);
    ASSERT_EQ(1, arix_ioctl_get_sta_stats(&context, sta.data(), "wlan0", kSta1));
    EXPECT_EQ(10, sta[124]);
    std::vector<uint8_t> list(4096, 0);
    // The result is a byte count, not a station count: kState has two stations on wlan0, hence two
    // records.
    EXPECT_EQ(2 * ACFG_STA_INFO_SIZE, arix_ioctl_get_sta_info(&context, list.data(), 4096, "wlan0"));
    EXPECT_EQ(0, arix_ioctl_get_scan_results(&context, list.data(), 4096, "wlan0"));
    ASSERT_EQ(1, arix_ioctl_set_arix_wlan_scan(&context, "wlan0"));
    // Success is silent, so one log line from a request above would fail the test.
    EXPECT_TRUE(capturedLogs().empty());
}

// Checks the bytes sent rather than the replies, since the driver depends on command numbers and
// field offsets that the return values alone would not reveal.
TEST_F(IoctlsTest, PrivateRequestsAsTheDriverReadsThem)
{
    uint32_t value;
    acfg_sta_info_t info;
    ASSERT_EQ(1, arix_ioctl_get_vap_param(&context, &value, "wlan1", ACFG_PARAM_STATUS));
    ASSERT_EQ(1, arix_ioctl_get_acfg_sta_info(&context, &info, "wlan0", kSta1));
    std::vector<std::string> journal = simwifi_testing::journal();
    ASSERT_EQ(2u, journal.size());
    // A find result of 0 means the entry starts with this text. The space after 56 keeps a longer
    // number such as 560 from matching.
    EXPECT_EQ(0u, journal[0].find("pvt wlan1 56 "));
    std::vector<unsigned char> param = simwifi_testing::requestBytes(journal[0]);
    // Puts the first four bytes together as little-endian: 563 is 0x233, so they are 33 02 00 00.
    // The literal pins the number on the wire even though the call used ACFG_PARAM_STATUS.
    EXPECT_EQ(563, param[0] | param[1] << 8 | param[2] << 16 | param[3] << 24);
    EXPECT_EQ(0u, journal[1].find("pvt wlan0 63 "));
    std::vector<unsigned char> sta = simwifi_testing::requestBytes(journal[1]);
    EXPECT_EQ("wlan0", std::string((const char *)sta.data()));          // ifname at 0
    EXPECT_EQ(0, memcmp(&sta[16], kSta1, 6));                             // sta_mac at 16
    // The address ends at 16 + 6 = 22. The bytes after it must be zero, which fails if the request
    // is sent without being cleared first.
    EXPECT_EQ(std::vector<unsigned char>(sta.begin() + 22, sta.end()),   // nothing else
              std::vector<unsigned char>(sta.size() - 22, 0));
}

TEST_F(IoctlsTest, OpmodeConversion)
{
    // Each row is the driver's opmode and the expected result. Values with no counterpart, here 0,
    // 5 and 9, give -1, which is also what a failed request returns.
    const int table[][2] = { { 1, 0 }, { 2, 1 }, { 3, 6 }, { 4, 2 }, { 5, -1 }, { 6, 8 }, { 0, -1 }, { 9, -1 } };
    for (const auto &row : table) {
        // Replaces the whole state instead of using fault(), because kState already declares wlan0
        // with an opmode of its own.
        simwifi_testing::setState("radio wifi0\nvap wlan0 radio wifi0 opmode " + std::to_string(row[0]) + "\n");
        EXPECT_EQ(row[1], arix_ioctl_get_acfg_opmode(&context, "wlan0")) << row[0];
    }
}

TEST_F(IoctlsTest, FailureTexts)
{
    // One row per failing request: the line that makes the driver fail, the call, and the log text
    // with its level. ENODEV is logged at LOG_INFO as an interface already deleted, whereas EIO on
    // the same request 56 is an error.
    const struct {
        const char *fault;
        // Brings the calls to a common failure value of 0. The opmode and station list requests
        // return -1 on failure, so their rows add 1.
        std::function<int(mon_context_t *)> call;
        const char *text;
        int level;
    } cases[] = {
        { "fault SIOCGIFHWADDR EIO", [](mon_context_t *c) { uint8_t m[6]; return arix_ioctl_get_hw_address(c, m, "wlan0"); },
          "Cannot send 'SIOCGIFHWADDR' ioctl: Input/output error", LOG_ERR },
        { "fault pvt:56 ENODEV", [](mon_context_t *c) { uint32_t v; return arix_ioctl_get_vap_param(c, &v, "wlan0", 563); },
          "Interface 'wlan0' already deleted", LOG_INFO },
        { "fault pvt:31 ENODEV", [](mon_context_t *c) { return arix_ioctl_get_acfg_opmode(c, "wlan0") + 1; },
          "Interface 'wlan0' already deleted", LOG_INFO },
        { "fault pvt:56 EIO", [](mon_context_t *c) { uint32_t v; return arix_ioctl_get_vap_param(c, &v, "wlan0", 563); },
          "Cannot send 'LINUX_PVT_WIOCTL' ioctl: Input/output error", LOG_ERR },
        { "fault pvt:50 EIO", [](mon_context_t *c) { uint32_t v; return arix_ioctl_get_tx_power(c, &v, "wlan0"); },
          "Cannot tx-power because: 'Input/output error'", LOG_ERR },
        { "fault pvt:2 EIO", [](mon_context_t *c) { uint32_t v; return arix_ioctl_get_cbs_state(c, &v, "wifi0"); },
          "Cannot cbs state because: 'Input/output error'", LOG_ERR },
        { "fault pvt:63 EIO", [](mon_context_t *c) { acfg_sta_info_t i; return arix_ioctl_get_acfg_sta_info(c, &i, "wlan0", kSta1); },
          "Cannot get station info because 'Input/output error'", LOG_ERR },
        { "fault SIOCG80211STATS EIO", [](mon_context_t *c) { uint8_t b[ACFG_VAP_STATS_SIZE]; return arix_ioctl_get_stats(c, b, "wlan0"); },
          "Cannot send 'SIOCG80211STATS' ioctl: Input/output error", LOG_ERR },
        { "fault STA_STATS EIO", [](mon_context_t *c) { uint8_t b[ACFG_STA_STATS_SIZE]; return arix_ioctl_get_sta_stats(c, b, "wlan0", kSta1); },
          "Cannot get station stats because: 'Input/output error'", LOG_ERR },
        { "fault STA_INFO EIO", [](mon_context_t *c) { uint8_t b[400]; return arix_ioctl_get_sta_info(c, b, sizeof(b), "wlan0") + 1; },
          "Cannot send 'IEEE80211_IOCTL_STA_INFO' ioctl: Input/output error", LOG_ERR },
        { "fault SIOCSIWSCAN EBUSY", [](mon_context_t *c) { return arix_ioctl_set_arix_wlan_scan(c, "wlan0"); },
          "Cannot send 'SIOCSIWSCAN' ioctl: Device or resource busy", LOG_ERR },
    };
    for (const auto &c : cases) {
        // The rows share the assertions below, so the trace is what tells which fault failed.
        SCOPED_TRACE(c.fault);
        fault(c.fault);
        // Must come before the call. Two rows expect the same "already deleted" text, and a line
        // left from the first would let the second pass without logging.
        clearLogs();
        EXPECT_EQ(0, c.call(&context));
        EXPECT_TRUE(logged(c.text, c.level));
    }
}

TEST_F(IoctlsTest, RepliesKeptInBounds)
{
    // A radio that does not answer has no VAPs, and says nothing.
    acfg_radio_vap_info_t profile;
    // Filled with 0xff so that the zero count and the empty first name below can only come from
    // the call, which has to write them even when it fails.
    memset(&profile, 0xff, sizeof(profile));
    EXPECT_EQ(0, arix_ioctl_get_profile(&context, &profile, "wifi7"));
    EXPECT_EQ(0, profile.num_vaps);
    EXPECT_EQ(0, profile.vap_info[0].vap_name[0]);
    EXPECT_TRUE(capturedLogs().empty());

    // A written-back length beyond the buffer is clamped to it.
    fault("quirk stalist_len 60000");
    std::vector<uint8_t> list(1000, 0);
    EXPECT_EQ(1000, arix_ioctl_get_sta_info(&context, list.data(), 1000, "wlan0"));

    // A name of 16 characters or more is cut to 16 bytes.
    simwifi_testing::clearJournal();
    int flags;
    // The name has 20 characters and is cut to "wlan0123456789ab", which is no interface in the
    // state yet, so the request fails.
    EXPECT_EQ(0, arix_ioctl_get_iface_flags(&context, &flags, "wlan0123456789abcdef"));
    uint8_t channel = 0;
    // Declares a VAP under exactly the 16 characters that remain. The same long name now finds it
    // and gets channel 36 from wifi0, which shows where the cut falls.
    fault("vap wlan0123456789ab radio wifi0");
    EXPECT_EQ(1, arix_ioctl_get_channel(&context, &channel, "wlan0123456789abcdef"));
    EXPECT_EQ(36, channel);
}

} // namespace
