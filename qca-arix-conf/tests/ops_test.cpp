// The library's further one-request operations as the driver receives
// them (one request each, its identifier and fields), the replies they
// copy out kept within their arrays, and the checks that keep a request
// from the driver.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "acfg_ops.h"
#include "acfg_request_support.h"

namespace {

using namespace acfg_test;

// Six different octets, so a shifted or reversed address cannot compare equal.
const uint8_t kMac[6] = { 0x00, 0x1a, 0x2b, 0xc3, 0xd4, 0xe5 };
const Bytes kMacBytes(kMac, kMac + 6);

// Output buffers the calls write into; their contents are not checked here.
struct Out {
    // One set of buffers serves all rows of the request table, since that test compares what was
    // sent and not what came back. The tests that check replies use local buffers instead.
    char text[64];
    uint32_t u;
    uint32_t u2;
    uint8_t b8;
    uint8_t b8b;
    uint8_t vendor[ACFG_VENDOR_PARAM_LEN];
    acfg_rssi_t rssi;
    acfg_macacl_t acl;
    acfg_assoc_sta_info_t assoc;
    acfg_sta_info_t sta;
    acfg_rateset_t rs;
    acfg_nf_dbr_dbm_t nf;
    acfg_packet_power_t pp;
};
// At namespace scope, so the table's lambdas can write to it without capturing anything.
Out out;

// The check for rows whose request data is not compared; their interface and request number still
// are.
void none(const Bytes &) {}
// Expects one little-endian word at the given offset. The arguments are captured by value because
// the returned function runs long after this call has ended.
std::function<void(const Bytes &)> word(size_t at, uint32_t value)
{
    return [at, value](const Bytes &d) { EXPECT_EQ(value, u32(d, at)); };
}
// Expects an identifier in the first word and its value in the second. The value is the one the
// driver gets, which may differ from the argument: a transmit power of 17.5 is sent as 35, in
// halves, and the maximum of 30 as 60. Negative limits are cast to unsigned because the word holds
// their two's complement, so -10 is compared as 4294967286.
std::function<void(const Bytes &)> param(uint32_t id, uint32_t value)
{
    return [id, value](const Bytes &d) {
        EXPECT_EQ(id, u32(d, 0));
        EXPECT_EQ(value, u32(d, 4));
    };
}
// Expects the test address in the six bytes from the given offset.
std::function<void(const Bytes &)> mac(size_t at)
{
    return [at](const Bytes &d) { EXPECT_EQ(kMacBytes, slice(d, at, 6)); };
}

// Each row is one library call with the interface, request number and data the driver must
// receive. The offsets in the checks are the binary layout shared with the driver, so a failure
// here after a change to a structure means that the driver would misread the request.
TEST_F(AcfgTest, FurtherRequestsAsTheDriverReadsThem)
{
    // Static, so that lambdas without captures can use these arrays; the same holds for the two
    // below.
    static const uint8_t key[5] = { 1, 2, 3, 4, 5 };
    // A complete element: the identifier, a length of 3, then three bytes, 5 in all. The app ie
    // row passes exactly that length.
    static const uint8_t ie[5] = { 0xdd, 3, 0x00, 0x50, 0xf2 };
    static const uint8_t ctl[3] = { 7, 8, 9 };
    const Case cases[] = {
        { "get ssid", [] { return acfg_get_ssid("wlan0", out.text, &out.u); }, "wlan0", 26, none },
        { "get channel", [] { return acfg_get_channel("wifi0", &out.b8); }, "wifi0", 28, none },
        { "get rssi", [] { return acfg_get_rssi("wlan0", &out.rssi); }, "wlan0", 70, none },
        { "get rts", [] { return acfg_get_rts("wlan0", &out.u); }, "wlan0", 46, none },
        { "get frag", [] { return acfg_get_frag("wlan0", &out.u); }, "wlan0", 48, none },
        { "get txpow", [] { return acfg_get_txpow("wlan0", &out.u); }, "wlan0", 50, none },
        { "get rate", [] { return acfg_get_rate("wlan0", &out.u); }, "wlan0", 57, none },
        { "get phymode", [] { return acfg_get_phymode("wlan0", &out.u); }, "wlan0", 81, none },
        { "get vap param", [] { return acfg_get_vap_param("wlan0", 37, &out.u); }, "wlan0", 56, word(0, 37) },
        { "get vendor param", [] { return acfg_get_vap_vendor_param("wlan0", 9, out.vendor, &out.u); }, "wlan0", 123,
          word(0, 9) },
        { "get radio name", [] { return acfg_get_radio_name("wlan0", out.text); }, "wlan0", 95, none },
        { "get snr threshold", [] { return acfg_get_snr_threshold("wlan0", &out.b8, &out.b8b); }, "wlan0", 140, none },
        { "set opmode", [] { return acfg_set_opmode("wlan0", 2); }, "wlan0", 30, word(0, 2) },
        { "set freq", [] { acfg_freq_t f = { 5180, 6, 0, 1 }; return acfg_set_freq("wifi0", &f); }, "wifi0", 42,
          [](const Bytes &d) {
              // The first field is a word, the second 16 bits wide at 4, and the fourth a single
              // byte at 7, after the third at 6, which is 0 here.
              EXPECT_EQ(5180u, u32(d, 0));
              EXPECT_EQ(6, u16(d, 4));
              EXPECT_EQ(1, d[7]);
          } },
        { "set rts", [] { return acfg_set_rts("wlan0", 2346); }, "wlan0", 45, word(0, 2346) },
        { "set frag", [] { return acfg_set_frag("wlan0", 1500); }, "wlan0", 47, word(0, 1500) },
        { "set txpow", [] { return acfg_set_txpow("wlan0", 17); }, "wlan0", 49, word(0, 17) },
        { "set rate", [] { return acfg_set_rate("wlan0", 0x0c0c0c0c); }, "wlan0", 65, word(0, 0x0c0c0c0c) },
        { "offload", [] { return acfg_is_offload_vap("wlan0", &out.u); }, "wlan0", 90, none },
        { "add client", [] { return acfg_add_client("wlan0", kMac, 7, 1); }, "wlan0", 91,
          [](const Bytes &d) {
              // The address takes six bytes, so the 16-bit 7 follows at 6 without padding and the
              // last argument is the byte at 8.
              EXPECT_EQ(kMacBytes, slice(d, 0, 6));
              EXPECT_EQ(7, u16(d, 6));
              EXPECT_EQ(1, d[8]);
          } },
        { "delete client", [] { return acfg_delete_client("wlan0", kMac); }, "wlan0", 92, mac(0) },
        { "forward client", [] { return acfg_forward_client("wlan0", kMac, 1); }, "wlan0", 93,
          [](const Bytes &d) {
              // The argument after the address is expected at byte 9 here, not directly behind the
              // address.
              EXPECT_EQ(kMacBytes, slice(d, 0, 6));
              EXPECT_EQ(1, d[9]);
          } },
        { "set key", [] { return acfg_set_key("wlan0", kMac, 3, 1, key, 5); }, "wlan0", 111,
          [](const Bytes &d) {
              // Arguments three and four are single bytes at 6 and 7. The key length is a whole
              // word at 8, and the key bytes start at 12, so the address and both bytes fill the
              // first eight.
              EXPECT_EQ(kMacBytes, slice(d, 0, 6));
              EXPECT_EQ(3, d[6]);
              EXPECT_EQ(1, d[7]);
              EXPECT_EQ(5u, u32(d, 8));
              EXPECT_EQ(Bytes(key, key + 5), slice(d, 12, 5));
          } },
        { "del key", [] { return acfg_del_key("wlan0", kMac, 2); }, "wlan0", 112,
          [](const Bytes &d) {
              // The index goes to byte 7; byte 6, which carries the third argument of the set key
              // request, is not where the driver looks for it.
              EXPECT_EQ(kMacBytes, slice(d, 0, 6));
              EXPECT_EQ(2, d[7]);
          } },
        { "acl getmac", [] { return acfg_acl_getmac("wlan0", &out.acl); }, "wlan0", 117, none },
        { "acl getmac secondary", [] { return acfg_acl_getmac_secondary("wlan0", &out.acl); }, "wlan0", 86, none },
        { "assoc sta", [] { return acfg_assoc_sta_info("wlan0", &out.assoc); }, "wlan0", 62, none },
        { "assoc unique sta", [] { return acfg_assoc_unique_sta_info("wlan0", kMac, &out.sta); }, "wlan0", 63,
          [](const Bytes &d) {
              // The request repeats the interface name in a field of 16 bytes, and the station's
              // address starts right after that field whatever the length of the name.
              EXPECT_EQ("wlan0", text(d, 0, 16));
              EXPECT_EQ(kMacBytes, slice(d, 16, 6));
          } },
        { "mon filter", [] { return acfg_mon_enable_filter("wlan0", 1); }, "wlan0", 132, word(0, 1) },
        { "mon listmac", [] { return acfg_mon_listmac("wlan0", &out.acl); }, "wlan0", 131, none },
        { "mon addmac", [] { return acfg_mon_addmac("wlan0", kMac); }, "wlan0", 129, mac(0) },
        { "mon delmac", [] { return acfg_mon_delmac("wlan0", kMac); }, "wlan0", 130, mac(0) },
        { "cbs state", [] { return acfg_get_cbs_state("wifi0", &out.u); }, "wifi0", 2, none },
        { "get radio param", [] { return acfg_get_radio_param("wifi0", 4097, &out.u); }, "wifi0", 5, word(0, 4097) },
        { "chanswitch", [] { return acfg_set_chanswitch("wifi0", 149, 10); }, "wifi0", 77,
          [](const Bytes &d) {
              // The channel comes first and the count second, both as whole words; swapped
              // arguments would show as 10 and 149.
              EXPECT_EQ(149u, u32(d, 0));
              EXPECT_EQ(10u, u32(d, 4));
          } },
        { "ratemask", [] { acfg_ratemask_t m = { 1, 0xff, 0xf0, 0x0f }; return acfg_set_ratemask("wlan0", &m); },
          "wlan0", 126,
          [](const Bytes &d) {
              // The four fields are words, so the fourth, 0x0f, starts at 12.
              EXPECT_EQ(1u, u32(d, 0));
              EXPECT_EQ(0xffu, u32(d, 4));
              EXPECT_EQ(0x0fu, u32(d, 12));
          } },
        { "mu whitelist", [] { return acfg_set_mu_whtlist("wlan0", kMac, 0x81); }, "wlan0", 128,
          [](const Bytes &d) {
              // The value is read as 16 bits, so a stray upper byte would fail as well as a wrong
              // lower one.
              EXPECT_EQ(kMacBytes, slice(d, 0, 6));
              EXPECT_EQ(0x81, u16(d, 6));
          } },
        { "dscp map", [] { acfg_dscp_tid_map_t m = {}; m.tid[46] = 6; m.tid[63] = 7; return acfg_set_dscp_tid_map("wifi0", &m); },
          "wifi0", 137,
          [](const Bytes &d) {
              // The map has no header: each entry is one byte at the offset of its own index. 46
              // tests an entry in the middle and 63 the last one.
              EXPECT_EQ(6, d[46]);
              EXPECT_EQ(7, d[63]);
          } },
        { "op rates", [] { acfg_rateset_t rs = {}; rs.nrates = 2; rs.rates[0] = 12; rs.rates[1] = 108; return acfg_set_op_support_rates("wifi0", 3, &rs); },
          "wifi0", 19,
          [](const Bytes &d) {
              // The mode is a word, and the rate set behind it starts with its one-byte count: 2,
              // then rates 12 and 108 at bytes 4 to 6.
              EXPECT_EQ(3u, u32(d, 0));
              EXPECT_EQ(Bytes({ 2, 12, 108 }), slice(d, 4, 3));
          } },
        { "radio rates", [] { return acfg_get_radio_supported_rates("wifi0", 5, &out.rs); }, "wifi0", 20, word(0, 5) },
        { "beacon rates", [] { return acfg_get_beacon_supported_rates("wlan0", &out.rs); }, "wlan0", 127, none },
        { "noise floor", [] { return acfg_get_nf_dbr_dbm_info("wifi0", &out.nf); }, "wifi0", 21, none },
        { "packet power", [] { acfg_packet_power_t in = { 3, 2, 0, 0, 2, 1, 0x44, 0 }; return acfg_get_packet_power_info("wifi0", &in, &out.pp); },
          "wifi0", 22,
          [](const Bytes &d) {
              // The fields are 16 bits wide, so a field's offset is twice its position: the fifth
              // value, 2, is at 8 and the seventh, 0x44, at 12.
              EXPECT_EQ(3, u16(d, 0));
              EXPECT_EQ(2, u16(d, 8));
              EXPECT_EQ(0x44, u16(d, 12));
          } },
        { "gpio config", [] { acfg_gpio_config_t c = { 4, 1, 2, 3 }; return acfg_gpio_config("wifi0", &c); }, "wifi0", 16,
          [](const Bytes &d) {
              // Four words in the order of the structure; the first and the last are enough to
              // show that none is narrower or out of place.
              EXPECT_EQ(4u, u32(d, 0));
              EXPECT_EQ(3u, u32(d, 12));
          } },
        { "gpio set", [] { return acfg_gpio_set("wifi0", 4, 1); }, "wifi0", 17, param(4, 1) },
        { "ctl table", [] { return acfg_set_ctl_table("wifi0", 1, ctl, 3); }, "wifi0", 18,
          [](const Bytes &d) {
              // The band and the length are words, and the table follows at 8. The length counts
              // the table's bytes alone, not the two words before it.
              EXPECT_EQ(1u, u32(d, 0));
              EXPECT_EQ(3u, u32(d, 4));
              EXPECT_EQ(Bytes(ctl, ctl + 3), slice(d, 8, 3));
          } },
        { "app ie", [] { return acfg_add_app_ie("wlan0", ACFG_FRAME_BEACON | ACFG_FRAME_PROBE_RESP, ie, 5); }, "wlan0", 114,
          [](const Bytes &d) {
              // The frame types are bits, so beacon and probe response together give 3 and one
              // request covers both. The element's length is the next word and its bytes start at
              // 8.
              EXPECT_EQ(3u, u32(d, 0));
              EXPECT_EQ(5u, u32(d, 4));
              EXPECT_EQ(Bytes(ie, ie + 5), slice(d, 8, 5));
          } },
        // Radio and VAP parameter settings.
        { "tx antenna", [] { return acfg_set_tx_antenna("wifi0", 3); }, "wifi0", 4, param(4097, 3) },
        { "rx antenna", [] { return acfg_set_rx_antenna("wifi0", 7); }, "wifi0", 4, param(4098, 7) },
        { "get tx antenna", [] { return acfg_get_tx_antenna("wifi0", &out.u); }, "wifi0", 5, word(0, 4097) },
        { "get rx antenna", [] { return acfg_get_rx_antenna("wifi0", &out.u); }, "wifi0", 5, word(0, 4098) },
        { "country", [] { return acfg_set_country("wifi0", 840); }, "wifi0", 4, param(8200, 840) },
        { "get country", [] { return acfg_get_country("wifi0", &out.u); }, "wifi0", 5, word(0, 8200) },
        { "ch 144", [] { return acfg_set_ch_144("wifi0", 1); }, "wifi0", 4, param(8203, 1) },
        { "get ch 144", [] { return acfg_get_ch_144("wifi0", &out.u); }, "wifi0", 5, word(0, 8203) },
        { "spectra", [] { return acfg_set_spectra("wifi0", 1); }, "wifi0", 4, param(8210, 1) },
        { "get spectra", [] { return acfg_get_spectra("wifi0", &out.u); }, "wifi0", 5, word(0, 8210) },
        { "shpreamble", [] { return acfg_set_shpreamble("wifi0", 1); }, "wifi0", 4, param(8201, 1) },
        { "get shpreamble", [] { return acfg_get_shpreamble("wifi0", &out.u); }, "wifi0", 5, word(0, 8201) },
        { "shslot", [] { return acfg_set_shslot("wifi0", 0); }, "wifi0", 4, param(8202, 0) },
        { "get shslot", [] { return acfg_get_shslot("wifi0", &out.u); }, "wifi0", 5, word(0, 8202) },
        { "power limit 2g", [] { return acfg_set_txpower_limit("wifi0", 0, 20); }, "wifi0", 4, param(4107, 20) },
        { "power limit 5g", [] { return acfg_set_txpower_limit("wifi0", 1, 23); }, "wifi0", 4, param(4108, 23) },
        { "tx power", [] { return acfg_set_tx_power("wifi0", 17.5); }, "wifi0", 4, param(8208, 35) },
        { "tx power at max", [] { return acfg_set_tx_power("wifi0", ACFG_TX_POWER_MAX); }, "wifi0", 4, param(8208, 60) },
        { "sens at min", [] { return acfg_set_sens_level("wifi0", ACFG_SENS_MIN); }, "wifi0", 4,
          param(8207, (uint32_t)ACFG_SENS_MIN) },
        { "sens at max", [] { return acfg_set_sens_level("wifi0", ACFG_SENS_MAX); }, "wifi0", 4, param(8207, ACFG_SENS_MAX) },
        { "cca at min", [] { return acfg_set_cca_threshold("wifi0", ACFG_CCA_MIN); }, "wifi0", 4,
          param(8213, (uint32_t)ACFG_CCA_MIN) },
        { "cca at max", [] { return acfg_set_cca_threshold("wifi0", ACFG_CCA_MAX); }, "wifi0", 4,
          param(8213, (uint32_t)ACFG_CCA_MAX) },
        { "amsdu", [] { return acfg_enable_amsdu("wifi0", 1); }, "wifi0", 4, param(4122, 1) },
        { "ampdu", [] { return acfg_enable_ampdu("wifi0", 0); }, "wifi0", 4, param(4102, 0) },
        { "mgmt retry", [] { return acfg_set_mgmt_retry_limit("wifi0", 4); }, "wifi0", 4, param(8209, 4) },
        { "get mgmt retry", [] { return acfg_get_mgmt_retry_limit("wifi0", &out.u); }, "wifi0", 5, word(0, 8209) },
        { "radio mac", [] { return acfg_set_radio_mac("wifi0", "00:03:7f:01:02:03"); }, "wifi0", 9,
          [](const Bytes &d) { EXPECT_EQ(801, u16(d, 0)); } },
        { "preamble", [] { return acfg_set_preamble("wlan0", 1); }, "wlan0", 55, param(8, 1) },
        { "slot time", [] { return acfg_set_slot_time("wlan0", 1); }, "wlan0", 55, param(9, 1) },
        { "erp", [] { return acfg_set_erp("wlan0", 1); }, "wlan0", 55, param(10, 1) },
        { "roaming", [] { return acfg_set_roaming("wlan0", 1); }, "wlan0", 55, param(12, 1) },
        { "autoassoc", [] { return acfg_set_autoassoc("wlan0", 0); }, "wlan0", 55, param(184, 0) },
        { "atf commit", [] { return acfg_vap_atf_commit("wlan0"); }, "wlan0", 55, param(380, 1) },
    };
    // The parameters read back, and the station asked after.
    simwifi_testing::setState(std::string(kState) +
                              "param wlan0 37 1\nparam wifi0 4097 3\nparam wifi0 4098 3\nparam wifi0 8200 840\n"
                              "param wifi0 8203 1\nparam wifi0 8210 0\nparam wifi0 8201 1\nparam wifi0 8202 1\n"
                              "param wifi0 8209 4\nsta wlan0 00:1a:2b:c3:d4:e5\n");
    // The row count comes from the array itself, so a new row is run without further changes. The
    // state has to be set before this call, because the rows that read a parameter or a station
    // need it to exist in the simulation.
    expectOneRequestEach(cases, sizeof cases / sizeof cases[0]);
}

// These calls set several values, each in a request of its own. The exact list shows the order,
// and also that values marked as not given cause no request.
TEST_F(AcfgTest, CombinedSettingsSendOneRequestPerValue)
{
    ASSERT_EQ(0u, acfg_set_chainmask("wifi0", 3, 5));
    // 0xFFFFFFFF means leave this value alone. The second and fifth arguments carry it, so neither
    // the transmit mask 4097 nor the second power limit 4108 is sent, and three requests follow:
    // 4098 with 7, 4107 with 20 and 8200 with 840.
    ASSERT_EQ(0u, acfg_config_radio("wifi0", 0xFFFFFFFFu, 7, 20, 0xFFFFFFFFu, 840));
    std::vector<std::pair<uint32_t, uint32_t>> got;
    // The requests are collected before the masks are read back, so the reads do not appear in the
    // list. Each of the five must be request 4, the one that sets a radio parameter.
    for (const Sent &s : sent()) {
        EXPECT_EQ(4u, s.cmd);
        got.emplace_back(u32(s.data, 0), u32(s.data, 4));
    }
    EXPECT_EQ((std::vector<std::pair<uint32_t, uint32_t>>{ { 4097, 3 }, { 4098, 5 }, { 4098, 7 }, { 4107, 20 }, { 8200, 840 } }),
              got);
    uint32_t tx = 0, rx = 0;
    // The transmit mask is still the 3 of the first call because the second skipped it, while the
    // receive mask went from 5 to 7. This shows the skipped value was really left unchanged in the
    // driver.
    ASSERT_EQ(0u, acfg_get_chainmask("wifi0", &tx, &rx));
    EXPECT_EQ(3u, tx);
    EXPECT_EQ(7u, rx);
}

TEST_F(AcfgTest, RepliesStayWithinTheirArrays)
{
    // Counts past their arrays and texts without terminators, as a driver
    // at fault could write them.
    std::string bigCount = "ff000000" + std::string(2 * 400, 'a');
    // Replies are written as hex bytes, and numbers in them start with the lowest byte, so
    // 40000000 is 64.
    std::string ssid = "40000000" + std::string(2 * 36, '4'); // len 64, 36 x 'D'
    std::string name = std::string(2 * 16, '6');              // 16 x 'f', no terminator
    // A count of 255 in a single byte, with 39 bytes of rates behind it.
    std::string rates = "ff" + std::string(2 * 39, '1');
    // Each reply line is keyed by request number and replaces what the simulated driver would
    // answer. The five numbers are those of the five calls below; the two station and address
    // lists share one text with the count 255.
    simwifi_testing::setState(std::string(kState) + "reply 117 " + bigCount + "\nreply 62 " + bigCount +
                              "\nreply 26 " + ssid + "\nreply 95 " + name + "\nreply 127 " + rates + "\n");
    acfg_macacl_t acl;
    ASSERT_EQ(0u, acfg_acl_getmac("wlan0", &acl));
    // The count is cut to the size of the array, so a caller that loops up to num stays inside it.
    EXPECT_EQ((uint32_t)ACFG_MAX_ACL_NODE, acl.num);
    acfg_assoc_sta_info_t assoc;
    ASSERT_EQ(0u, acfg_assoc_sta_info("wlan0", &assoc));
    EXPECT_EQ((uint32_t)ACFG_MAX_ASSOC_STA, assoc.num);
    // Room for the longest name, its terminator and eight spare bytes. Filling it with 'x' first
    // means that the comparison holds only if the call writes a terminator right after the name.
    char text[ACFG_MAX_SSID_LEN + 1 + 8];
    memset(text, 'x', sizeof text);
    uint32_t len = 0;
    ASSERT_EQ(0u, acfg_get_ssid("wlan0", text, &len));
    // The claimed length of 64 is cut to 32 in the returned length as well as in the text.
    EXPECT_EQ(32u, len);
    EXPECT_EQ(std::string(32, 'D'), std::string(text));
    // Filled again, so that a terminator left by the previous call cannot make this one look
    // right.
    memset(text, 'x', sizeof text);
    ASSERT_EQ(0u, acfg_get_radio_name("wlan0", text));
    // The sixteenth character gives way to the terminator, leaving 15.
    EXPECT_EQ(std::string(15, 'f'), std::string(text));
    acfg_rateset_t rs;
    ASSERT_EQ(0u, acfg_get_beacon_supported_rates("wlan0", &rs));
    EXPECT_EQ(ACFG_MAX_RATES, rs.nrates);
}

// Arguments just outside what is accepted, each refused by the library itself. Status 4 marks a
// bad argument; 16 is returned when a radio parameter is asked of an interface that is not a
// radio.
TEST_F(AcfgTest, FurtherRequestsRefusedBeforeTheDriver)
{
    // One byte longer than the limit, so the oversized length passed in the table still describes
    // memory that exists. The table below is sized in the same way.
    static const uint8_t key[ACFG_MAX_KEY_LEN + 1] = {};
    static const uint8_t table[ACFG_CTL_TABLE_LEN + 1] = {};
    static const uint8_t ie[4] = { 0xdd, 3, 0, 0 }; // claims one byte more than it has
    acfg_rateset_t rs = {};
    // One more than the set can hold. The array behind the count has no such entry, so the count
    // must be refused before the rates are copied.
    rs.nrates = ACFG_MAX_RATES + 1;
    uint32_t value = 0;
    // An empty errtext means that the message is not checked, not that it must be empty. The
    // limits are tried one step outside on either side, half a unit for the power. The long name
    // has 16 characters, one too many for a 16-byte field that also needs a terminator.
    const struct {
        const char *what;
        std::function<uint32_t()> call;
        uint32_t status;
        const char *errtext;
    } cases[] = {
        { "key too long", [] { return acfg_set_key("wlan0", kMac, 1, 0, key, ACFG_MAX_KEY_LEN + 1); }, 4, "" },
        { "key empty", [] { return acfg_set_key("wlan0", kMac, 1, 0, key, 0); }, 4, "" },
        { "rates over the set", [&] { return acfg_set_op_support_rates("wifi0", 1, &rs); }, 4, "" },
        { "ctl band 2", [] { return acfg_set_ctl_table("wifi0", 2, table, 1); }, 4,
          "Invalid band. It can only be 0 or 1\n" },
        { "ctl table too long", [] { return acfg_set_ctl_table("wifi0", 0, table, ACFG_CTL_TABLE_LEN + 1); }, 4, "" },
        { "ie cut short", [] { return acfg_add_app_ie("wlan0", ACFG_FRAME_BEACON, ie, 4); }, 4, "" },
        { "ie no frame", [] { return acfg_add_app_ie("wlan0", 0, ie, 3); }, 4, "" },
        { "radio param of a vap", [&] { return acfg_get_radio_param("wlan0", 1, &value); }, 16,
          "Should use wifiX to get radio param.\n" },
        { "power over", [] { return acfg_set_tx_power("wifi0", ACFG_TX_POWER_MAX + 0.5); }, 4,
          "Failed power limit test. Valid range (0.000000, 30.000000)\n" },
        { "power under", [] { return acfg_set_tx_power("wifi0", ACFG_TX_POWER_MIN - 0.5); }, 4, "" },
        { "sens over", [] { return acfg_set_sens_level("wifi0", ACFG_SENS_MAX + 1); }, 4,
          "Failed sens limit test. Valid range (-10, 10)\n" },
        { "sens under", [] { return acfg_set_sens_level("wifi0", ACFG_SENS_MIN - 1); }, 4, "" },
        { "cca over", [] { return acfg_set_cca_threshold("wifi0", ACFG_CCA_MAX + 1); }, 4,
          "Failed cca threshold limit test. Valid range (-95, -62)\n" },
        { "cca under", [] { return acfg_set_cca_threshold("wifi0", ACFG_CCA_MIN - 1); }, 4, "" },
        { "long name", [&] { return acfg_get_rts("wlan0123456789ab", &value); }, 4, "" },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        // Clears the previous row's message, which would otherwise still be in the buffer for the
        // exact comparison below.
        acfg_reset_errstr();
        EXPECT_EQ(c.status, c.call());
        if (*c.errtext) {
            EXPECT_STREQ(c.errtext, acfg_get_errstr());
        }
    }
    // Checked once after the loop, since the requests of all rows would collect in the same
    // journal; a single one from any row fails here.
    EXPECT_TRUE(sent().empty());
}

TEST_F(AcfgTest, FailuresNamedInTheErrorBuffer)
{
    // Each fault line names a request number and the error it returns: 2, 126 and 137 are those of
    // the three calls below. The library reports the failed request to its caller as status 23.
    simwifi_testing::setState(std::string(kState) + "fault pvt:2 EIO\nfault pvt:126 EIO\nfault pvt:137 EIO\n");
    uint32_t state = 0;
    acfg_ratemask_t mask = {};
    acfg_dscp_tid_map_t map = {};
    EXPECT_EQ(23u, acfg_get_cbs_state("wifi0", &state));
    // The buffer is not cleared between the calls, so the text is searched for and not compared
    // whole. Each message starts with its own function's name, so an earlier one cannot be taken
    // for it.
    EXPECT_NE(nullptr, strstr(acfg_get_errstr(), "acfg_get_cbs_state: failed to request cbs state status 23\n"));
    EXPECT_EQ(23u, acfg_set_ratemask("wlan0", &mask));
    EXPECT_NE(nullptr, strstr(acfg_get_errstr(), "acfg_set_ratemask: set ratemask failed! \n"));
    EXPECT_EQ(23u, acfg_set_dscp_tid_map("wifi0", &map));
    EXPECT_NE(nullptr, strstr(acfg_get_errstr(), "acfg_set_dscp_tid_map: DSCP map set failed! \n"));
}

TEST(AcfgUtil, TextsNamesAndRates)
{
    // The result is 1 once the text fills the given size and leaves no room for a terminator:
    // "abcd" needs five bytes, "abc" just four.
    EXPECT_EQ(1, acfg_os_check_str("abcd", 4));
    EXPECT_EQ(0, acfg_os_check_str("abc", 4));
    // Only the given number of characters is compared, so the texts are equal for three and differ
    // at the fourth.
    EXPECT_EQ(0, acfg_os_cmp_str("abcX", "abcY", 3));
    EXPECT_NE(0, acfg_os_cmp_str("abcX", "abcY", 4));
    uint32_t id = 0;
    ASSERT_EQ(0, get_acfgvapparam("pureg", &id));
    EXPECT_EQ(37u, id);
    ASSERT_EQ(0, get_acfgradioparam("txchainmask", &id));
    EXPECT_EQ(4097u, id);
    // An unknown name returns -1 and leaves the identifier as it was, here the 4097 of the lookup
    // before.
    EXPECT_EQ(-1, get_acfgvapparam("nosuch", &id));
    EXPECT_EQ(4097u, id);
    // Legacy codes and MCS codes are separate ranges, told apart by the top bit. Each function
    // returns null for a code outside its own range, so callers have to check before using the
    // text.
    EXPECT_STREQ("54M", acfg_get_legacy_rate(0x0c));
    EXPECT_EQ(nullptr, acfg_get_legacy_rate(0x80));
    // The text is one more than the low bits of the code: 0x80 gives 1, and 0x97, whose low bits
    // are 23, gives 24. 0x98 is just past the last one, and 0x7f lacks the top bit.
    EXPECT_STREQ("1", acfg_get_mcs_rate(0x80));
    EXPECT_STREQ("24", acfg_get_mcs_rate(0x97));
    EXPECT_EQ(nullptr, acfg_get_mcs_rate(0x98));
    EXPECT_EQ(nullptr, acfg_get_mcs_rate(0x7f));
    // Each is the inverse of acfg_parse_rate.
    uint32_t rate = 0;
    // 0x95 becomes the text "22", which is parsed back to 0x95 and repeated in all four bytes, the
    // form in which the driver takes a rate.
    acfg_parse_rate(acfg_get_mcs_rate(0x95), &rate);
    EXPECT_EQ(0x95959595u, rate);
    // Seventeen characters for six octets and five colons, plus the terminator.
    char text[18];
    acfg_mac_to_str(kMac, text);
    EXPECT_STREQ("00:1a:2b:c3:d4:e5", text);
    // The index is the number at the end of the name, with all its digits: ath12 gives 12, not 2.
    // A name without one gives -1.
    EXPECT_EQ(1, acfg_ifname_index("wifi1"));
    EXPECT_EQ(12, acfg_ifname_index("ath12"));
    EXPECT_EQ(-1, acfg_ifname_index("br-lan"));
    // Filled with 9 so that a failed parse can be seen to leave the array alone, although five
    // octets of the first text are valid. Both a missing octet and a trailing colon are refused.
    uint8_t m[6] = { 9, 9, 9, 9, 9, 9 };
    EXPECT_EQ(-1, hwaddr_aton("00:1a:2b:c3:d4", m));
    EXPECT_EQ(-1, hwaddr_aton("00:1a:2b:c3:d4:e5:", m));
    EXPECT_EQ(9, m[0]);
    ASSERT_EQ(0, hwaddr_aton("00:1a:2b:c3:d4:e5", m));
    EXPECT_EQ(0, memcmp(kMac, m, 6));
    // The valid driver values are not contiguous: 5 lies between the accepted 3 and 6 and is
    // refused, like 7 above them.
    EXPECT_EQ(IEEE80211_M_HOSTAP, acfg_convert_opmode(3));
    EXPECT_EQ(-1, acfg_convert_opmode(5));
    EXPECT_EQ(IEEE80211_M_MONITOR, acfg_convert_opmode(6));
    EXPECT_EQ(-1, acfg_convert_opmode(7));
}

TEST_F(AcfgTest, RadioUpDownAndAddress)
{
    // The effect is read from the simulation's own state, since the status alone would not show
    // that the interface flag changed.
    ASSERT_EQ(0u, acfg_set_radio_disable("wifi0"));
    EXPECT_NE(std::string::npos, simwifi_testing::state().find("up 0"));
    ASSERT_EQ(0u, acfg_set_radio_enable("wifi0"));
    EXPECT_NE(std::string::npos, simwifi_testing::state().find("up 1"));
    char mac[18] = "";
    ASSERT_EQ(0u, acfg_get_ifmac("wifi0", mac));
    // This address is written with upper-case digits, unlike the output of acfg_mac_to_str, so the
    // two texts cannot be compared byte by byte.
    EXPECT_STREQ("00:03:7F:00:00:10", mac);
}

} // namespace
