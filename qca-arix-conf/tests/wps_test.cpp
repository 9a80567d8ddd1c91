// WPS and Hotspot 2.0 on the control-socket stand-in: the device and
// Hotspot commands of hostapd's list, PIN and push-button sessions, the
// credential and device files (planted links, hostile names), hostapd's
// configuration read back, and no PIN or key in the error buffer.
#include <gtest/gtest.h>

#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "acfg_api.h"
#include "acfg_ctrl.h"
#include "acfg_security.h"
#include "acfg_vap.h"
#include "acfg_test_support.h"
#include "acfg_wps.h"
#include "simwifi.h"
#include "simwifi_testing.h"

namespace {

using Lines = std::vector<std::string>;
using Vap = acfg_wlan_profile_vap_params_t;

// Kept in one place because it is both the key of the profiles and the text that must not turn up
// in the error buffer.
const char kPsk[] = "correct horse battery";

// Builds the access point most tests start from: WPA-PSK with CCM and WPS in the configured state.
// The manufacturer is the only WPS text it sets, so the other device texts seen in the commands
// are defaults.
Vap wpsAp()
{
    Vap v = acfg_test::unsetVap("ath0", IEEE80211_M_HOSTAP);
    snprintf(v.ssid, sizeof v.ssid, "office");
    v.security_params.sec_method = ACFG_WLAN_PROFILE_SEC_METH_WPA_PSK;
    v.security_params.cipher_method = ACFG_WLAN_PROFILE_CIPHER_METH_AES_CCM;
    snprintf(v.security_params.psk, sizeof v.security_params.psk, "%s", kPsk);
    v.security_params.wps_flag = WPS_FLAG_CONFIGURED;
    snprintf(v.security_params.wps_manufacturer, 64, "Acme");
    return v;
}

// Builds hostapd's command list for a VAP and expects that to succeed. The static buffer is filled
// again by each call, but the commands are copied into strings, so a list returned earlier stays
// as it was.
Lines hapdList(const Vap &v)
{
    static char cmds[ACFG_HAPD_MAX_CMDS][ACFG_HAPD_CMD_LEN];
    int count = 0;
    EXPECT_EQ(0u, acfg_build_hapd_config(&v, cmds, &count));
    return Lines(cmds, cmds + count);
}

// The commands from the first that begins with from, count of them.
Lines after(const Lines &all, const std::string &from, size_t count)
{
    // rfind from position 0 matches at the start of a command only. It is a prefix match, so a
    // short prefix can also meet a longer setting name, and the first hit in list order wins.
    auto it = std::find_if(all.begin(), all.end(), [&](const std::string &l) { return l.rfind(from, 0) == 0; });
    if (it == all.end())
        return {};
    // The count is cut to what is left of the list, so asking for too many commands gives a
    // shorter result and a failed comparison instead of a read past the end.
    return Lines(it, it + std::min<size_t>(count, all.end() - it));
}

// A file that cannot be opened gives an empty string, so a search in it fails as an ordinary test
// failure.
std::string slurp(const std::string &path)
{
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

class WpsTest : public acfg_test::CtrlsimSuite {
protected:
    void SetUp() override
    {
        // Sends the library's driver calls to the simulated driver, whose state the next statement
        // sets to one radio with one access point. Its address is the one the Hotspot test expects
        // to find as HESSID.
        acfg_driver_ioctl = simwifi_ioctl;
        simwifi_testing::reset("radio wifi0 mac 00:03:7f:00:00:10\n"
                               "vap ath0 radio wifi0 opmode 3 mac 00:03:7f:00:00:11\n");
        acfg_reset_errstr();
        // Faults from an earlier test have to go before ADD is sent, or a planted failure would
        // break the setup.
        ctrl_->setFaults("");
        // The reply is not checked, because ath0 may not exist yet. The ADD that follows must
        // succeed, which gives each test a new BSS.
        ctrl_->send("/var/run/hostapd/global", "REMOVE ath0");
        ASSERT_EQ("OK", ctrl_->send("/var/run/hostapd/global", "ADD ath0 /var/run/hostapd atheros"));
        // Empties the journal so that the commands of the setup do not show up among those a test
        // compares.
        ctrl_->clearJournal();
        // Leftover files would act as stored credentials or device data in the next test. A file
        // that does not exist is fine, so the result is ignored.
        for (const char *f : { "/etc/acfg_wps_ath0.conf", "/etc/acfg_wps_dev_ath0.conf", "/etc/victim" })
            unlink(f);
    }
};

TEST_F(WpsTest, DeviceCommandsFollowTheWpsState)
{
    Vap v = wpsAp();
    // Twelve commands in a fixed order, all but the manufacturer's and the state filled from
    // defaults. The UPnP interface, manufacturer URL and UPC have no default: they are not among
    // the twelve and are sent once the profile sets them.
    EXPECT_EQ(Lines({ "SET wps_state 2", "SET config_methods push_button keypad label display",
                      "SET device_type 6-0050F204-1", "SET manufacturer Acme", "SET model_name Access Point",
                      "SET model_number 1", "SET serial_number 1", "SET device_name Wireless Access Point",
                      "SET friendly_name Wireless Access Point", "SET model_description Wireless Access Point",
                      "SET pbc_in_m1 0", "SET wps_rf_bands ag" }),
              after(hapdList(v), "SET wps_state", 12));
    snprintf(v.security_params.wps_upnp_iface, 16, "br0");
    snprintf(v.security_params.wps_man_url, 64, "http://acme.example");
    snprintf(v.security_params.wps_upc, 64, "0123");
    Lines all = hapdList(v);
    EXPECT_EQ(Lines({ "SET upnp_iface br0" }), after(all, "SET upnp_iface", 1));
    EXPECT_EQ(Lines({ "SET manufacturer_url http://acme.example" }), after(all, "SET manufacturer_url", 1));
    EXPECT_EQ(Lines({ "SET upc 0123" }), after(all, "SET upc", 1));
    // Unconfigured, and off.
    v.security_params.wps_flag = WPS_FLAG_UNCONFIGURED;
    EXPECT_EQ(Lines({ "SET wps_state 1" }), after(hapdList(v), "SET wps_state", 1));
    // Disabled still sends the state, as 0, so hostapd is told to switch WPS off; the device
    // commands are left out.
    v.security_params.wps_flag = WPS_FLAG_DISABLED;
    EXPECT_EQ(Lines({ "SET wps_state 0" }), after(hapdList(v), "SET wps_state", 1));
    EXPECT_TRUE(after(hapdList(v), "SET config_methods", 1).empty());
    // A WEP BSS has WPS switched off.
    Vap wep = acfg_test::unsetVap("ath0", IEEE80211_M_HOSTAP);
    wep.security_params.sec_method = ACFG_WLAN_PROFILE_SEC_METH_OPEN;
    wep.security_params.cipher_method = ACFG_WLAN_PROFILE_CIPHER_METH_WEP;
    wep.security_params.wps_flag = WPS_FLAG_CONFIGURED;
    // The notice goes to standard error, so the capture is wrapped around this one call. The
    // profile asks for WPS, but WEP overrides that and the state is sent as 0.
    testing::internal::CaptureStderr();
    Lines wepList = hapdList(wep);
    EXPECT_EQ("configuring wep: Disabling wps\n", testing::internal::GetCapturedStderr());
    EXPECT_EQ(Lines({ "SET wps_state 0" }), after(wepList, "SET wps_state", 1));
    EXPECT_TRUE(after(wepList, "SET config_methods", 1).empty());
}

TEST_F(WpsTest, HotspotCommandsWithTheirDefaults)
{
    Vap v = wpsAp();
    // A reference into v, so the settings made through it are part of the profile handed to the
    // calls below.
    acfg_wlan_profile_hs_iw_param_t &hs = v.security_params.hs_iw_param;
    hs.hs_enabled = 1;
    hs.access_network_type = 16; // out of range
    hs.internet = 2;
    hs.asra = 1;
    hs.venue_group = 12;
    hs.venue_type = 3;
    // Values out of range are replaced by 0: access network type 16, internet 2 and venue group
    // 12. The venue type 3 is kept even though its group is replaced.
    const Lines expected = { "SET hs20 1", "SET interworking 1", "SET access_network_type 0", "SET internet 0",
                             "SET asra 1", "SET esr 0", "SET uesa 0", "SET venue_group 0", "SET venue_type 3",
                             "SET hessid 00:03:7F:00:00:11", "SET venue_name eng:Wi-Fi Hotspot", "SET disable_dgaf 0",
                             "SET osen 0", "SET subscr_remediation_method 0" };
    // Only with both switches.
    EXPECT_TRUE(after(hapdList(v), "SET hs20", 1).empty());
    hs.iw_enabled = 1;
    // In range the values pass: the last in range of each.
    Vap edge = v;
    edge.security_params.hs_iw_param.access_network_type = 15;
    edge.security_params.hs_iw_param.venue_group = 11;
    Lines edgeList = hapdList(edge);
    EXPECT_EQ(Lines({ "SET access_network_type 15" }), after(edgeList, "SET access_network_type", 1));
    EXPECT_EQ(Lines({ "SET venue_group 11" }), after(edgeList, "SET venue_group", 1));
    // The modification fills the HESSID from the VAP's address and the rest.
    ASSERT_EQ(0u, acfg_set_hs_iw_vap_param(&v));
    // The address comes from the driver and is written in upper case. An address set in the
    // profile, as in the case further down, is used as it was typed.
    EXPECT_STREQ("00:03:7F:00:00:11", hs.hessid);
    EXPECT_EQ(0, hs.access_network_type);
    EXPECT_EQ(0, hs.internet);
    EXPECT_EQ(0, hs.venue_group);
    EXPECT_STREQ(ACFG_HS_DEFAULT_VENUE, hs.venue_name);
    EXPECT_EQ(expected, after(hapdList(v), "SET hs20", expected.size()));
    // A set address comes first; set texts are kept.
    Vap own = wpsAp();
    own.security_params.hs_iw_param.hs_enabled = own.security_params.hs_iw_param.iw_enabled = 1;
    snprintf(own.vap_mac, sizeof own.vap_mac, "02:00:00:aa:bb:cc");
    snprintf(own.security_params.hs_iw_param.venue_name, 256, "eng:Lobby");
    ASSERT_EQ(0u, acfg_set_hs_iw_vap_param(&own));
    EXPECT_STREQ("02:00:00:aa:bb:cc", own.security_params.hs_iw_param.hessid);
    EXPECT_STREQ("eng:Lobby", own.security_params.hs_iw_param.venue_name);
    // Control characters never reach the list.
    snprintf(own.security_params.hs_iw_param.venue_name, 256, "eng:Lobby\nSET wpa 0");
    static char cmds[ACFG_HAPD_MAX_CMDS][ACFG_HAPD_CMD_LEN];
    int count = 0;
    // Calls the builder directly, because hapdList expects status 0 and this list has to be
    // refused with 16.
    EXPECT_EQ(16u, acfg_build_hapd_config(&own, cmds, &count));
}

TEST_F(WpsTest, WholeListSentWithWpsAndHotspot)
{
    Vap v = wpsAp();
    v.security_params.hs_iw_param.hs_enabled = v.security_params.hs_iw_param.iw_enabled = 1;
    ASSERT_EQ(0u, acfg_set_hapd_config_params(&v));
    Lines got = ctrl_->commands();
    EXPECT_NE(got.end(), std::find(got.begin(), got.end(), "ath0 SET manufacturer Acme"));
    EXPECT_NE(got.end(), std::find(got.begin(), got.end(), "ath0 SET subscr_remediation_method 0"));
    // The WPS part alone, then a reload.
    ctrl_->clearJournal();
    ASSERT_EQ(0u, acfg_set_hapd_wps_params(&v));
    got = ctrl_->commands();
    // The twelve WPS commands and the RELOAD that makes hostapd take them up.
    ASSERT_EQ(13u, got.size());
    EXPECT_EQ("ath0 SET wps_state 2", got.front());
    EXPECT_EQ("ath0 RELOAD", got.back());
}

// Runs the session calls from a table of status and exact commands. Status 4 goes with an empty
// command list: the arguments were refused before anything was sent. Status 16 is the PIN with the
// wrong checksum, which hostapd was asked about, so WPS_CHECK_PIN is in the journal but WPS_PIN is
// not.
TEST_F(WpsTest, Sessions)
{
    const struct {
        const char *what;
        std::function<uint32_t()> call;
        uint32_t status;
        // A timeout of 120 is appended to WPS_PIN, and 0 leaves it out. PINs of 4 and 8 digits
        // pass, 5 and 9 do not. WPS_CONFIG carries SSID and key in hexadecimal, so ab is sent as
        // 6162 and no character of theirs can split the command.
        Lines commands;
    } rows[] = {
        { "ap pin", [] { return acfg_set_wps_pin("ath0", IEEE80211_M_HOSTAP, "12345670", 120); }, 0,
          { "ath0 WPS_CHECK_PIN 12345670", "ath0 WPS_PIN any 12345670 120" } },
        { "ap pin of 4", [] { return acfg_set_wps_pin("ath0", IEEE80211_M_HOSTAP, "1234", 0); }, 0,
          { "ath0 WPS_CHECK_PIN 1234", "ath0 WPS_PIN any 1234" } },
        { "ap pin bad checksum", [] { return acfg_set_wps_pin("ath0", IEEE80211_M_HOSTAP, "12345678", 0); }, 16,
          { "ath0 WPS_CHECK_PIN 12345678" } },
        { "pin not digits", [] { return acfg_set_wps_pin("ath0", IEEE80211_M_HOSTAP, "1234567a", 0); }, 4, {} },
        { "pin of 5", [] { return acfg_set_wps_pin("ath0", IEEE80211_M_HOSTAP, "12345", 0); }, 4, {} },
        { "pin of 9", [] { return acfg_set_wps_pin("ath0", IEEE80211_M_HOSTAP, "123456700", 0); }, 4, {} },
        { "pbc", [] { return acfg_set_wps_pbc("ath0", IEEE80211_M_HOSTAP); }, 0, { "ath0 WPS_PBC" } },
        { "cancel", [] { return acfg_wps_cancel("ath0", IEEE80211_M_HOSTAP); }, 0, { "ath0 WPS_CANCEL" } },
        { "pbc other mode", [] { return acfg_set_wps_pbc("ath0", IEEE80211_M_MONITOR); }, 4, {} },
        { "config", [] { return acfg_wps_config("ath0", "ab", "WPA2PSK", "CCMP", "secret12"); }, 0,
          { "ath0 WPS_CONFIG 6162 WPA2PSK CCMP 7365637265743132" } },
        { "config bad auth", [] { return acfg_wps_config("ath0", "ab", "WPA3 x", "CCMP", "secret12"); }, 4, {} },
        { "config long ssid", [] { return acfg_wps_config("ath0", std::string(33, 'a').c_str(), "OPEN", "NONE", nullptr); },
          4, {} },
        { "mode", [] { return acfg_set_wps_mode("ath0", "push_button"); }, 0, { "ath0 SET config_methods push_button" } },
        { "mode with line feed", [] { return acfg_set_wps_mode("ath0", "label\nSET wpa 0"); }, 4, {} },
        { "state", [] { return acfg_set_wps("ath0", IEEE80211_M_HOSTAP, WPS_FLAG_UNCONFIGURED); }, 0,
          { "ath0 SET wps_state 1", "ath0 RELOAD" } },
        { "state out of range", [] { return acfg_set_wps("ath0", IEEE80211_M_HOSTAP, 3); }, 4, {} },
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.what);
        ctrl_->clearJournal();
        acfg_reset_errstr();
        EXPECT_EQ(r.status, r.call());
        EXPECT_EQ(r.commands, ctrl_->commands());
        // Looks for the digits the eight-digit PINs have in common, and on the next line for the
        // start of the configured key in its hexadecimal form, since that is how it is sent.
        EXPECT_EQ(nullptr, strstr(acfg_get_errstr(), "1234567"));
        EXPECT_EQ(nullptr, strstr(acfg_get_errstr(), "736563"));
    }
}

TEST_F(WpsTest, StationSession)
{
    ctrl_->send("/var/run/wpa_supplicant/global", "INTERFACE_REMOVE sta0");
    // The fields are separated by tabs. Interfaces of wpa_supplicant are not part of the common
    // setup, so the test adds its own and then clears the journal.
    ASSERT_EQ("OK", ctrl_->send("/var/run/wpa_supplicant/global", "INTERFACE_ADD sta0\t/tmp/x\tathr\t"));
    ctrl_->clearJournal();
    Vap sta = acfg_test::unsetVap("sta0", IEEE80211_M_STA);
    sta.security_params.wps_flag = WPS_FLAG_UNCONFIGURED;
    // No PIN is set yet, so the session starts by push button. The same call after a PIN is stored
    // sends WPS_PIN instead.
    ASSERT_EQ(0u, acfg_wpa_supp_set_wps(&sta));
    sta.security_params.wps_pin = 12345670;
    ASSERT_EQ(0u, acfg_wpa_supp_set_wps(&sta));
    // The PIN is passed as text here, which keeps its leading zero; a number could not hold it. On
    // a station no WPS_CHECK_PIN comes first.
    ASSERT_EQ(0u, acfg_set_wps_pin("sta0", IEEE80211_M_STA, "02345673", 0));
    EXPECT_EQ(Lines({ "sta0 WPS_PBC", "sta0 WPS_PIN any 12345670", "sta0 WPS_PIN any 02345673" }), ctrl_->commands());
    // A refused PIN is not shown.
    sta.security_params.wps_pin = 12345678;
    EXPECT_EQ(16u, acfg_wpa_supp_set_wps(&sta));
    // The error names the command that failed but puts a placeholder where the PIN was.
    EXPECT_NE(nullptr, strstr(acfg_get_errstr(), "WPS_PIN <hidden>"));
    EXPECT_EQ(nullptr, strstr(acfg_get_errstr(), "12345678"));
}

TEST_F(WpsTest, CredentialsStoredAfterASessionAndAppliedOnModification)
{
    Vap v = wpsAp();
    // hostapd has to hold the configuration first, because the calls that follow read the settings
    // back from it and not from v.
    ASSERT_EQ(0u, acfg_set_hapd_config_params(&v));
    acfg_hapd_params_t p;
    ASSERT_EQ(0u, acfg_get_hapd_params("ath0", &p));
    EXPECT_STREQ("office", p.ssid);
    EXPECT_EQ(WPS_FLAG_CONFIGURED, p.wps_state);
    EXPECT_EQ(2, p.wpa);
    EXPECT_EQ(ACFG_WLAN_PROFILE_SEC_METH_WPA_PSK, p.sec_method);
    // Starts at -1 so that the 0 expected below must have been written by the call.
    int open = -1;
    ASSERT_EQ(0u, acfg_get_open_wep_state("ath0", &open));
    EXPECT_EQ(0, open);

    // A session ends: hostapd's settings become the VAP's credentials.
    ASSERT_EQ(0u, acfg_handle_wps_event("ath0", "<3>WPS-SUCCESS"));
    struct stat st;
    // lstat looks at the entry itself and not at what a link points to. The file holds the key in
    // use, hence access for the owner alone.
    ASSERT_EQ(0, lstat("/etc/acfg_wps_ath0.conf", &st));
    EXPECT_EQ(0600u, st.st_mode & 0777);
    EXPECT_NE(std::string::npos, slurp("/etc/acfg_wps_ath0.conf").find("ssid=office\n"));
    acfg_wps_cred_t cred;
    ASSERT_EQ(0u, acfg_get_wps_cred("ath0", &cred));
    EXPECT_STREQ(kPsk, cred.key);
    EXPECT_EQ(ACFG_WLAN_PROFILE_CIPHER_METH_AES_CCM, cred.cipher_method);
    // Other events store nothing.
    unlink("/etc/acfg_wps_ath0.conf");
    ASSERT_EQ(0u, acfg_handle_wps_event("ath0", "<3>WPS-PBC-ACTIVE"));
    EXPECT_NE(0, access("/etc/acfg_wps_ath0.conf", F_OK));

    // The modification takes stored credentials over the profile's.
    acfg_wps_cred_t stored = {};
    snprintf(stored.ssid, sizeof stored.ssid, "fromwps");
    stored.sec_method = ACFG_WLAN_PROFILE_SEC_METH_WPA_PSK;
    stored.cipher_method = ACFG_WLAN_PROFILE_CIPHER_METH_AES_CCM;
    stored.wps_state = WPS_FLAG_CONFIGURED;
    snprintf(stored.key, sizeof stored.key, "another passphrase");
    // Stores credentials that differ from the profile in both SSID and key, so the checks below
    // show which of the two sources was used.
    ASSERT_EQ(0u, acfg_update_wps_config_file("ath0", &stored));
    Vap m = wpsAp();
    ASSERT_EQ(0u, acfg_set_wps_vap_params(&m));
    EXPECT_STREQ("fromwps", m.ssid);
    EXPECT_STREQ("another passphrase", m.security_params.psk);
    // ... and writes the device file with defaults filled.
    EXPECT_NE(std::string::npos, slurp("/etc/acfg_wps_dev_ath0.conf").find("manufacturer=Acme\n"));
    Vap back = acfg_test::unsetVap("ath0", IEEE80211_M_HOSTAP);
    ASSERT_EQ(0u, acfg_get_wps_dev_config(&back));
    EXPECT_STREQ("Acme", back.security_params.wps_manufacturer);
    // wpsAp does not set the device type, so finding it here shows that defaults are filled in
    // before the file is written.
    EXPECT_STREQ("6-0050F204-1", back.security_params.wps_device_type);
    // No file: the profile's own settings stand.
    ASSERT_EQ(0u, acfg_rem_wps_config_file("ath0"));
    Vap plain = wpsAp();
    ASSERT_EQ(0u, acfg_set_wps_vap_params(&plain));
    EXPECT_STREQ("office", plain.ssid);
}

TEST_F(WpsTest, FilesNeverThroughALinkNorForHostileNames)
{
    { std::ofstream("/etc/victim") << "keep"; }
    acfg_wps_cred_t cred = {};
    snprintf(cred.ssid, sizeof cred.ssid, "office");
    snprintf(cred.key, sizeof cred.key, "%s", kPsk);
    cred.sec_method = ACFG_WLAN_PROFILE_SEC_METH_WPA_PSK;
    for (const char *f : { "/etc/acfg_wps_ath0.conf", "/etc/acfg_wps_dev_ath0.conf" }) {
        SCOPED_TRACE(f);
        unlink(f);
        ASSERT_EQ(0, symlink("/etc/victim", f));
    }
    acfg_wps_cred_t got;
    Vap v = wpsAp();
    // Reading comes before writing on purpose: the writes below replace the links, and after them
    // there would be no link left to refuse.
    EXPECT_EQ(16u, acfg_get_wps_config("ath0", &got));
    EXPECT_EQ(16u, acfg_get_wps_dev_config(&v));
    EXPECT_EQ(16u, acfg_set_wps_vap_params(&v));
    // Writing succeeds although a link stands at the path. The link is replaced by a regular file,
    // and its target keeps its content.
    ASSERT_EQ(0u, acfg_update_wps_config_file("ath0", &cred));
    ASSERT_EQ(0u, acfg_update_wps_dev_config_file(&v));
    EXPECT_EQ("keep", slurp("/etc/victim"));
    struct stat st;
    ASSERT_EQ(0, lstat("/etc/acfg_wps_ath0.conf", &st));
    EXPECT_TRUE(S_ISREG(st.st_mode));

    // The interface name becomes part of the file's path. Names with a slash, dots or a blank and
    // the empty name are refused with 4 by all three calls.
    for (const char *name : { "../x", "ath0/../../tmp", "", "a b" }) {
        SCOPED_TRACE(name);
        EXPECT_EQ(4u, acfg_update_wps_config_file(name, &cred));
        EXPECT_EQ(4u, acfg_get_wps_config(name, &got));
        EXPECT_EQ(4u, acfg_rem_wps_config_file(name));
    }
    // A line feed in a credential would forge a line of the file.
    snprintf(cred.key, sizeof cred.key, "abcdefgh\nssid=evil");
    EXPECT_EQ(4u, acfg_update_wps_config_file("ath0", &cred));
}

TEST_F(WpsTest, RepliesStayWithinTheBuffer)
{
    Vap v = wpsAp();
    snprintf(v.ssid, sizeof v.ssid, "%s", std::string(32, 's').c_str());
    ASSERT_EQ(0u, acfg_set_hapd_config_params(&v));
    char reply[16];
    // Fills the buffer with a character other than zero, so a length of 15 proves that the call
    // cut the reply and wrote the terminating zero in the last byte.
    memset(reply, 'x', sizeof reply);
    ASSERT_EQ(0u, acfg_hostapd_getconfig("ath0", reply, sizeof reply));
    EXPECT_EQ(15u, strlen(reply));
    char value[8];
    // Eight bytes hold seven characters and the zero. A value that is cut still counts as found,
    // and the call returns 0.
    ASSERT_EQ(0, acfg_parse_hapd_param("ssid=abcdefghijk\nwpa=2", "ssid", value, sizeof value));
    EXPECT_STREQ("abcdefg", value);
    // The name has to match as a whole: neither a longer nor a shorter name will do. Cipher names
    // follow the same rule, so CCMPX gives 0.
    EXPECT_EQ(-1, acfg_parse_hapd_param("xssid=a\nssi=b", "ssid", value, sizeof value));
    EXPECT_EQ(ACFG_WLAN_PROFILE_CIPHER_METH_AES_CCM | ACFG_WLAN_PROFILE_CIPHER_METH_TKIP,
              acfg_parse_cipher("CCMP TKIP"));
    EXPECT_EQ(0, acfg_parse_cipher("CCMPX"));
    EXPECT_EQ(ACFG_WLAN_PROFILE_SEC_METH_SAE | ACFG_WLAN_PROFILE_SEC_METH_WPA_PSK, acfg_parse_wpa_key_mgmt("WPA-PSK SAE"));
}

TEST_F(WpsTest, CreateActionForAStation)
{
    ctrl_->send("/var/run/wpa_supplicant/global", "INTERFACE_REMOVE sta1");
    ctrl_->clearJournal();
    Vap sta = acfg_test::unsetVap("sta1", IEEE80211_M_STA);
    snprintf(sta.ssid, sizeof sta.ssid, "uplink");
    sta.security_params.sec_method = ACFG_WLAN_PROFILE_SEC_METH_WPA_PSK;
    sta.security_params.cipher_method = ACFG_WLAN_PROFILE_CIPHER_METH_AES_CCM;
    snprintf(sta.security_params.psk, sizeof sta.security_params.psk, "%s", kPsk);
    int configured = 0;
    ASSERT_EQ(0u, acfg_set_security(&sta, nullptr, PROFILE_CREATE, &configured));
    EXPECT_EQ(1, configured);
    // Compares the first 25 characters, which end with the interface name; the fields after it are
    // left open.
    EXPECT_EQ("global INTERFACE_ADD sta1", ctrl_->commands().at(0).substr(0, 25));
    // A failing daemon: the create reports it, without the key.
    ctrl_->setFaults("ADD \tfail\n");
    Vap bad = wpsAp();
    snprintf(bad.vap_name, sizeof bad.vap_name, "ath9");
    EXPECT_EQ(16u, acfg_set_security(&bad, nullptr, PROFILE_CREATE, nullptr));
    EXPECT_NE(nullptr, strstr(acfg_get_errstr(), "acfg_hostapd_add_bss: Failed to configure security for ath9\n"));
    EXPECT_EQ(nullptr, strstr(acfg_get_errstr(), kPsk));
}

TEST_F(WpsTest, ModificationReappliesOrForgetsWps)
{
    acfg_wlan_profile_radio_params_t radio;
    acfg_init_radio_params(&radio);
    snprintf(radio.radio_name, sizeof radio.radio_name, "wifi0");
    acfg_wps_cred_t stored = {};
    snprintf(stored.ssid, sizeof stored.ssid, "fromwps");
    stored.sec_method = ACFG_WLAN_PROFILE_SEC_METH_WPA_PSK;
    stored.cipher_method = ACFG_WLAN_PROFILE_CIPHER_METH_AES_CCM;
    snprintf(stored.key, sizeof stored.key, "another passphrase");
    ASSERT_EQ(0u, acfg_update_wps_config_file("ath0", &stored));
    // WPS on and its inputs unchanged: the stored credentials are taken and
    // sent to hostapd.
    Vap n = wpsAp(), c = wpsAp();
    c.security_params.wpa_group_rekey = 60; // a change hostapd must hear of
    // The new profile comes first and the current one second. The stored credentials are written
    // into the new one, which is why n.ssid has changed afterwards.
    ASSERT_EQ(0u, acfg_wlan_vap_profile_modify(&n, &c, &radio)) << acfg_get_errstr();
    EXPECT_STREQ("fromwps", n.ssid);
    Lines got = ctrl_->commands();
    EXPECT_NE(got.end(), std::find(got.begin(), got.end(), "ath0 SET ssid fromwps"));
    EXPECT_NE(got.end(), std::find(got.begin(), got.end(), "ath0 SET manufacturer Acme"));
    EXPECT_EQ(0, access("/etc/acfg_wps_dev_ath0.conf", F_OK));
    // WPS off: the credentials are forgotten.
    Vap off = wpsAp(), was = wpsAp();
    // WPS was on in the current profile and is off in the new one. This change deletes the
    // credential file the first half of the test relied on.
    off.security_params.wps_flag = WPS_FLAG_DISABLED;
    ASSERT_EQ(0u, acfg_wlan_vap_profile_modify(&off, &was, &radio)) << acfg_get_errstr();
    EXPECT_NE(0, access("/etc/acfg_wps_ath0.conf", F_OK));
}

} // namespace
