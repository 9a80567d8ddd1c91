// The private request records as the driver receives them, decoded with
// this test's own offsets from the simulated driver's journal; the errno
// map; the checks that keep a request from the driver; the error buffer.
#include <gtest/gtest.h>

#include <errno.h>
#include <stdio.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "acfg_api.h"
#include "simwifi.h"
#include "simwifi_testing.h"
#include "acfg_ops.h"
#include "acfg_request_support.h"

namespace {

using namespace acfg_test;

const uint8_t kMac[6] = { 0x00, 0x1a, 0x2b, 0xc3, 0xd4, 0xe5 };

// A WEP key text of 132 digits without separators: byte i is i + 1.
std::string longKeyText()
{
    std::string text;
    // Two digits and the terminator. The values run from 01 to 42 in hexadecimal, so two digits
    // are always enough.
    char two[3];
    for (int i = 0; i < 66; i++) {
        snprintf(two, sizeof two, "%02x", i + 1);
        text += two;
    }
    return text;
}
// It has static storage, so the lambda in the case table can use it without a capture and its
// c_str() stays valid during the call.
const std::string kLongKey = longKeyText();
// Gives the first n bytes that longKeyText spells out, for comparison with what was sent.
Bytes longKeyBytes(size_t n)
{
    Bytes out;
    for (size_t i = 0; i < n; i++)
        out.push_back((unsigned char)(i + 1));
    return out;
}

// The driver keeps an SSID with blanks, quotes and a backslash as one value:
// it reads back whole, and the VAP's other values stay readable.
TEST_F(AcfgTest, AnSsidWithBlanksReadsBackWhole)
{
    const char *ssid = "Staff \"A\" \\ 1";
    ASSERT_EQ(0u, acfg_set_ssid("wlan0", ssid));
    char text[ACFG_MAX_SSID_LEN + 1] = {};
    uint32_t len = 0;
    ASSERT_EQ(0u, acfg_get_ssid("wlan0", text, &len));
    // Building the string from text and len checks the reported length along with the characters.
    EXPECT_EQ(std::string(ssid), std::string(text, len));
    // Changing another value of the same VAP makes the driver update its state with the SSID
    // already in it. The second read shows that the blanks and quotes survived that.
    ASSERT_EQ(0u, acfg_set_vap_param("wlan0", 28, 3));
    ASSERT_EQ(0u, acfg_get_ssid("wlan0", text, &len));
    EXPECT_EQ(std::string(ssid), std::string(text, len));
}

TEST_F(AcfgTest, RequestRecordsAsTheDriverReadsThem)
{
    // Each row holds a label, the library call, the interface and number of the request it must
    // produce, and a check that decodes the recorded bytes. The offsets are plain numbers and not
    // taken from the library's structures, so a change of layout there fails here.
    const Case cases[] = {
        { "create vap", [] { return acfg_create_vap("wifi0", "wlan7", 6, -1, 1); }, "wifi0", 1,
          [](const Bytes &d) {
              // The name fills bytes 0 to 15 and the mode follows at 16. The last argument, 1,
              // lands at 20, while the -1 passed before it is found at 32 with all bits set.
              EXPECT_EQ("wlan7", text(d, 0, 16));
              EXPECT_EQ(6, u16(d, 16));
              EXPECT_EQ(1u, u32(d, 20));
              EXPECT_EQ(0xffffffffu, u32(d, 32));
          } },
        { "ssid", [] { return acfg_set_ssid("wlan0", "cafe \"ap\" with a very long name!!"); }, "wlan0", 25,
          [](const Bytes &d) {
              // The text passed in has 33 characters. The length field must give the 32 that are
              // kept, not the length of the input.
              EXPECT_EQ(32u, u32(d, 0));
              EXPECT_EQ("cafe \"ap\" with a very long name!", text(d, 4, 32)); // cut at 32
              // Byte 36 follows the 4 bytes of length and the 32 of text, so even a full SSID
              // stays terminated.
              EXPECT_EQ(0, d[36]);
          } },
        { "channel", [] { return acfg_set_channel("wifi0", 149); }, "wifi0", 27,
          [](const Bytes &d) { EXPECT_EQ(149, d[0]); } },
        { "vap param", [] { return acfg_set_vap_param("wlan0", 380, 1); }, "wlan0", 55,
          [](const Bytes &d) {
              EXPECT_EQ(380u, u32(d, 0));
              EXPECT_EQ(1u, u32(d, 4));
          } },
        { "radio param", [] { return acfg_set_radio_param("wifi0", 0x21, 7); }, "wifi0", 4,
          [](const Bytes &d) { EXPECT_EQ(0x21u, u32(d, 0)); EXPECT_EQ(7u, u32(d, 4)); } },
        { "phymode", [] { return acfg_set_phymode("wlan0", 23); }, "wlan0", 61,
          [](const Bytes &d) { EXPECT_EQ(23u, u32(d, 0)); } },
        { "acl add", [] { return acfg_acl_addmac("wlan0", kMac); }, "wlan0", 82,
          [](const Bytes &d) { EXPECT_EQ(Bytes(kMac, kMac + 6), slice(d, 0, 6)); } },
        { "acl del secondary", [] { return acfg_acl_delmac_secondary("wlan0", kMac); }, "wlan0", 87,
          [](const Bytes &d) { EXPECT_EQ(Bytes(kMac, kMac + 6), slice(d, 0, 6)); } },
        { "wep key", [] { return acfg_set_enc("wlan0", 2, "01:23:45:67:89"); }, "wlan0", 64,
          [](const Bytes &d) {
              // The key length is at 4, the index passed by the caller at 8 and the key bytes
              // start at 12. The colons are not sent.
              EXPECT_EQ(5u, u32(d, 4));
              EXPECT_EQ(2u, u32(d, 8));
              EXPECT_EQ(Bytes({ 0x01, 0x23, 0x45, 0x67, 0x89 }), slice(d, 12, 5));
          } },
        { "wep odd group", [] { return acfg_set_enc("wlan0", 1, "abc-12"); }, "wlan0", 64,
          [](const Bytes &d) {
              // A group with an odd number of digits gets a leading zero: abc becomes 0a bc, and
              // 12 follows after the separator, which makes three bytes.
              EXPECT_EQ(3u, u32(d, 4));
              EXPECT_EQ(Bytes({ 0x0a, 0xbc, 0x12 }), slice(d, 12, 3));
          } },
        { "wep key bound", [] { return acfg_set_enc("wlan0", 3, kLongKey.c_str()); }, "wlan0", 64,
          [](const Bytes &d) {
              // 132 digits make 66 bytes: the first 64 are sent, nothing after.
              EXPECT_EQ(64u, u32(d, 4));
              EXPECT_EQ(longKeyBytes(64), slice(d, 12, 64));
              // The key starts at 12 and its 64 bytes end at 76. The rest of the record must be
              // zero, so bytes 65 and 66 of the long key did not spill into it.
              EXPECT_EQ(Bytes(d.size() - 76, 0), slice(d, 76, d.size() - 76));
          } },
        { "wep off", [] { return acfg_set_enc("wlan0", ACFG_ENCODE_DISABLED, "0102030405"); }, "wlan0", 64,
          [](const Bytes &d) {
              // With encryption switched off the key text is ignored, and a length of 0 goes out
              // although a key was given.
              EXPECT_EQ(0u, u32(d, 4));
              EXPECT_EQ(0x8800u, u32(d, 8));
          } },
        { "vendor", [] { static const uint8_t v[3] = { 9, 8, 7 }; return acfg_set_vap_vendor_param("wlan0", 5, v, 3, 2, 0); },
          "wlan0", 122,
          [](const Bytes &d) {
              // The parameter number comes first, then the argument given after the length, here
              // 2, and the data itself starts at 8.
              EXPECT_EQ(5u, u32(d, 0));
              EXPECT_EQ(2u, u32(d, 4));
              EXPECT_EQ(Bytes({ 9, 8, 7 }), slice(d, 8, 3));
          } },
        { "atf ssid", [] { return acfg_vap_atf_addssid("wlan0", "office", 40); }, "wlan0", 133,
          [](const Bytes &d) {
              EXPECT_EQ("office", text(d, 2, 33));
              // The share is sent times ten, so 40 goes out as 400. The name takes bytes 2 to 34,
              // and the number sits at the next multiple of four.
              EXPECT_EQ(400u, u32(d, 36));
          } },
        { "atf sta", [] { return acfg_vap_atf_addsta("wlan0", kMac, 25, "office"); }, "wlan0", 135,
          [](const Bytes &d) {
              EXPECT_EQ(Bytes(kMac, kMac + 6), slice(d, 2, 6));
              EXPECT_EQ("office", text(d, 8, 33));
              // Again times ten, 25 to 250. The address in front moves the name to 8, so it ends
              // at 40 and the number follows at 44.
              EXPECT_EQ(250u, u32(d, 44));
          } },
        { "blocked channels", [] { acfg_blocked_chans_t l = {}; l.count = 2; l.chans[0] = 52; l.chans[1] = 56; return acfg_set_blocked_chans("wlan0", &l); },
          "wlan0", 138,
          [](const Bytes &d) { EXPECT_EQ(Bytes({ 2, 52, 56 }), slice(d, 0, 3)); } },
        { "snr threshold", [] { return acfg_set_snr_threshold("wlan0", 20, 5); }, "wlan0", 139,
          [](const Bytes &d) { EXPECT_EQ(Bytes({ 20, 5 }), slice(d, 0, 2)); } },
        { "radio mac", [] { return acfg_set_ifmac("wifi0", "0:3:7f:a:b:c", ACFG_ARPHRD_IEEE80211); }, "wifi0", 9,
          [](const Bytes &d) {
              // 801 is the value of ACFG_ARPHRD_IEEE80211, stored in two bytes ahead of the
              // address.
              EXPECT_EQ(801, u16(d, 0));
              // Groups of a single digit are accepted, so 3 is read as 0x03 and a as 0x0a.
              EXPECT_EQ(Bytes({ 0x00, 0x03, 0x7f, 0x0a, 0x0b, 0x0c }), slice(d, 2, 6));
          } },
    };
    expectOneRequestEach(cases, sizeof cases / sizeof cases[0]);
    // The driver took the changes it keeps.
    EXPECT_NE(std::string::npos, simwifi_testing::state().find("vap wlan7 radio wifi0"));
    // The driver's state shows the address in full two-digit form, although it was given as
    // 0:3:7f:a:b:c.
    EXPECT_NE(std::string::npos, simwifi_testing::state().find("mac 00:03:7f:0a:0b:0c"));
}

TEST(AcfgStatus, ErrnoMap)
{
    // EPERM, ENODEV and 0 all map to 16, the general failure. Even with errno at 0 the result is a
    // failure status, never success.
    const struct {
        int err;
        uint32_t status;
    } table[] = {
        { ENOENT, 17 }, { EIO, 23 },   { ENXIO, 21 },  { E2BIG, 18 },     { ENOMEM, 2 },
        { EFAULT, 5 },  { EBUSY, 8 },  { EEXIST, 14 }, { EINVAL, 4 },     { EOPNOTSUPP, 11 },
        { EADDRNOTAVAIL, 20 }, { ENETDOWN, 22 }, { ENETRESET, 25 }, { EINPROGRESS, 6 },
        { EPERM, 16 },  { ENODEV, 16 }, { 0, 16 },
    };
    for (const auto &row : table) {
        // errno is set right before the call, because the test macros and their output may change
        // it in between.
        errno = row.err;
        EXPECT_EQ(row.status, acfg_get_err_status()) << row.err;
    }
}

TEST_F(AcfgTest, DriverFailureIsMappedAndLogged)
{
    // The added line makes private request 27, the one that sets a channel, fail with EBUSY. By
    // the errno map that has to come back as status 8.
    simwifi_testing::setState(std::string(kState) + "fault pvt:27 EBUSY\n");
    EXPECT_EQ(8u, acfg_set_channel("wlan0", 6));
    EXPECT_STREQ("acfg_os_send_req: IOCTL failed (cmd=27 status=8)\n", acfg_get_errstr());
    // An interface the driver does not know.
    acfg_reset_errstr();
    // The buffer was cleared just before, since messages add up and the next comparison expects
    // this one alone.
    EXPECT_EQ(16u, acfg_set_vap_param("wlan9", 1, 1));
    EXPECT_STREQ("acfg_os_send_req: IOCTL failed (cmd=55 status=16)\n", acfg_get_errstr());
}

TEST_F(AcfgTest, RefusedWithoutReachingTheDriver)
{
    // An interface name field has 16 bytes, so 16 characters leave no room for the terminator.
    const char *const longName = "wlan0123456789ab"; // 16 characters
    acfg_os_req_t req = {};
    req.cmd = ACFG_REQ_SET_RTS;
    EXPECT_EQ(4u, acfg_os_send_req(longName, &req));
    // The setters and the opmode getter report 17 for an overlong name, while the plain send and
    // the VAP create and delete calls report 4. Callers may tell these apart, so the difference is
    // fixed here.
    EXPECT_EQ(17u, acfg_set_ssid(longName, "x"));
    EXPECT_EQ(17u, acfg_set_channel(longName, 1));
    EXPECT_EQ(17u, acfg_set_phymode(longName, 1));
    int32_t mode = 5;
    EXPECT_EQ(17u, acfg_get_opmode(longName, &mode));
    // A name refused up front leaves the caller's value alone. This differs from a failed
    // conversion, which stores -1.
    EXPECT_EQ(5, mode);
    EXPECT_EQ(4u, acfg_create_vap(longName, "wlan1", 6, -1, 1));
    EXPECT_EQ(4u, acfg_delete_vap("wifi0", longName));
    EXPECT_EQ(16u, acfg_set_radio_param("wlan0", 1, 1));
    EXPECT_NE(nullptr, strstr(acfg_get_errstr(), "Should use wifiX to set radio param.\n"));
    uint8_t big[101] = {};
    EXPECT_EQ(16u, acfg_set_vap_vendor_param("wlan0", 1, big, sizeof(big), 0, 0));
    // This call reports a bad key as -1, seen as 0xffffffff in its unsigned result, and not as one
    // of the status numbers.
    EXPECT_EQ((uint32_t)-1, acfg_set_enc("wlan0", 1, "01:zz"));
    // The texts have too few groups, too many, a digit that is not hexadecimal, a group of three
    // digits, the wrong separator and nothing at all.
    for (const char *bad : { "00:11:22:33:44", "00:11:22:33:44:55:66", "00:11:22:33:44:5g",
                             "001:1:2:3:4:5", "00-11-22-33-44-55", "" })
        EXPECT_EQ(16u, acfg_set_ifmac("wifi0", bad, 801)) << bad;
    // The journal records what reaches the driver, so an empty one shows that every call above was
    // stopped in the library.
    EXPECT_TRUE(simwifi_testing::journal().empty());
}

TEST_F(AcfgTest, OpmodeConversion)
{
    // Each row maps the driver's mode number to the returned status and the library's mode.
    // Numbers 5 and 7 have no counterpart, so they give status 16 and mode -1.
    const struct {
        int driver;
        uint32_t status;
        int32_t mode;
    } table[] = { { 1, 0, 0 }, { 2, 0, 1 }, { 3, 0, 6 }, { 4, 0, 2 }, { 5, 16, -1 }, { 6, 0, 8 }, { 7, 16, -1 } };
    for (const auto &row : table) {
        simwifi_testing::setState("radio wifi0\nvap wlan0 radio wifi0 opmode " + std::to_string(row.driver) + "\n");
        acfg_reset_errstr();
        // 99 is not an expected result, so a mode that was never stored cannot pass.
        int32_t mode = 99;
        EXPECT_EQ(row.status, acfg_get_opmode("wlan0", &mode)) << row.driver;
        EXPECT_EQ(row.mode, mode) << row.driver;
    }
    // The buffer is cleared for every row, so it holds only the message of the last one. Row 7 has
    // to stay last for this to match.
    EXPECT_STREQ("acfg_get_opmode: Failed to convert opmode (vap=wlan0, opmode=7)\n", acfg_get_errstr());
}

TEST(AcfgErrstr, FillsUpAndDropsLaterTexts)
{
    acfg_reset_errstr();
    // Each round adds 100 letters and a newline, so ten rounds make 1,010 bytes.
    std::string chunk(100, 'a');
    for (int i = 0; i < 10; i++)
        _acfg_log_errstr("%s\n", chunk.c_str()); // 1,010 bytes
    EXPECT_EQ(1010u, strlen(acfg_get_errstr()));
    // Up to 1,023 characters fit, which leaves 13 here. 0123456789abc is kept and the rest
    // dropped, so c at index 1022 is the last character.
    _acfg_log_errstr("%s", "0123456789abcdefghij"); // does not fit: cut, buffer full
    EXPECT_EQ(1023u, strlen(acfg_get_errstr()));
    // A full buffer ignores further text, and the earlier messages are not pushed out.
    _acfg_log_errstr("%s", "z");
    EXPECT_EQ(1023u, strlen(acfg_get_errstr()));
    EXPECT_EQ('c', acfg_get_errstr()[1022]);
    acfg_reset_errstr();
    EXPECT_STREQ("", acfg_get_errstr());
}

TEST(AcfgText, Rates)
{
    // A text ending in M is looked up as a speed. A plain number n from 1 to 24 becomes 0x80 plus
    // n - 1, so 24 gives 0x97. The resulting byte is repeated four times, and anything else gives
    // 0.
    const struct {
        const char *text;
        uint32_t rate;
    } table[] = {
        { "54M", 0x0c0c0c0c }, { "1M", 0x1b1b1b1b }, { "5.5M", 0x19191919 }, { "11M", 0x18181818 },
        { "7M", 0 },           { "8", 0x87878787 },  { "1", 0x80808080 },    { "24", 0x97979797 },
        { "25", 0 },           { "0", 0 },           { "-3", 0 },            { "M", 0 },
    };
    for (const auto &row : table) {
        // The start value shows that the function stores a 0 for unknown texts and does not just
        // leave the variable alone.
        uint32_t rate = 0xdeadbeef;
        acfg_parse_rate(row.text, &rate);
        EXPECT_EQ(row.rate, rate) << row.text;
    }
}

TEST(AcfgText, MacAddresses)
{
    uint8_t mac[6] = {};
    EXPECT_EQ(0, acfg_mac_str_to_octet("0:1a:2B:c3:d4:e5", mac));
    EXPECT_EQ(Bytes({ 0x00, 0x1a, 0x2b, 0xc3, 0xd4, 0xe5 }), Bytes(mac, mac + 6));
    // A short address is accepted here, though acfg_set_ifmac refuses one. The array still holds
    // the previous address, so the four zeros prove that the remaining bytes are cleared.
    EXPECT_EQ(0, acfg_mac_str_to_octet("aa:bb", mac));
    EXPECT_EQ(Bytes({ 0xaa, 0xbb, 0, 0, 0, 0 }), Bytes(mac, mac + 6));
    // Refused are an empty text, a group of three digits, a wrong separator, a seventh group and
    // letters that are not hexadecimal.
    for (const char *bad : { "", "aaa:bb", "aa;bb", "aa:bb:cc:dd:ee:ff:00", "xx" })
        EXPECT_EQ(-1, acfg_mac_str_to_octet(bad, mac)) << bad;
}

// The one rule for radio, VAP and bridge names.  Read from a buffer larger
// than a name field, so that only the rule's own length bound counts; the
// characters next to each allowed range or sign are refused.
TEST(AcfgText, InterfaceNames)
{
    const struct {
        std::string name;
        int valid;
        // Rows that leave this out get the whole buffer. With abcd, a size of 5 includes the
        // terminator and passes, while a size of 4 ends just before it and is refused.
        size_t size = 64; // bytes the rule may read
    } table[] = {
        { "abcdefghijklmno", 1 },  // 15 characters
        { "abcdefghijklmnop", 0 }, // 16: no room for the terminator of a name field
        { "abcdefghijklmno", 1, 16 },
        { "abcd", 1, 5 },
        { "abcd", 0, 4 }, // not terminated within size
        { "", 0 },
        { ".", 0 },
        { "..", 0 },
        { "...", 1 },
        { ".a", 1 },
        { "a.", 1 },
        { "az", 1 },
        { "AZ", 1 },
        { "09", 1 },
        { "a_b", 1 },
        { "a.b", 1 },
        { "a-b", 1 },
        { "a`", 0 },
        { "a{", 0 },
        { "a@", 0 },
        { "a[", 0 },
        { "a/", 0 },
        { "a:", 0 },
        { "a,", 0 },
        { "a^", 0 },
        { "a b", 0 },
        { "a\tb", 0 },
        { "a\"b", 0 },
        { "a\\b", 0 },
        { "a\x7f", 0 },
        { "a\xc3\xa9", 0 },
    };
    for (const auto &row : table) {
        char buffer[64] = {};
        // Only the characters are copied, and the zeroed buffer supplies the terminator. In the
        // row with size 4 a terminator does exist at index 4, but the rule must not look that far.
        memcpy(buffer, row.name.data(), row.name.size());
        EXPECT_EQ(row.valid, acfg_ifname_valid(buffer, row.size)) << row.name << " in " << row.size;
    }
    // A null pointer counts as an invalid name whatever size is given with it.
    EXPECT_EQ(0, acfg_ifname_valid(nullptr, 64));
}

} // namespace
