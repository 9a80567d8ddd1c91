// Station security on wpa_supplicant's stand-in: adding, modifying and
// deleting a station's network, its supplicant file, refused keys.
#include <gtest/gtest.h>

#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "acfg_api.h"
#include "acfg_ctrl.h"
#include "acfg_security.h"
#include "acfg_test_support.h"
#include "simwifi.h"
#include "simwifi_testing.h"

namespace {

using Lines = std::vector<std::string>;
using Vap = acfg_wlan_profile_vap_params_t;

// The name joins the radio and the station, so each station has its own file. INTERFACE_ADD passes
// the same path to the supplicant.
const char kConf[] = "/tmp/wpa_supplicant.wifi0.sta0";

// The bridge stays unset, which gives the short form of INTERFACE_ADD. Both ciphers are set for
// pairwise and group use, which is why kAdd expects both names in each list and "proto WPA WPA2".
Vap station(const char *psk)
{
    Vap v = acfg_test::unsetVap("sta0", IEEE80211_M_STA);
    snprintf(v.ssid, sizeof v.ssid, "uplink");
    v.security_params.sec_method = ACFG_WLAN_PROFILE_SEC_METH_WPA_PSK;
    v.security_params.cipher_method = ACFG_WLAN_PROFILE_CIPHER_METH_TKIP | ACFG_WLAN_PROFILE_CIPHER_METH_AES_CCM;
    v.security_params.g_cipher_method = v.security_params.cipher_method;
    snprintf(v.security_params.psk, sizeof v.security_params.psk, "%s", psk);
    return v;
}

// A file that cannot be opened gives an empty string. Links are followed, so this alone cannot
// tell a file from a link to it.
std::string slurp(const char *path)
{
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// The daemon is a member, and gtest makes a new fixture for each test, so every test starts
// without interfaces, faults or journal entries and SetUp has nothing to remove.
class StationTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        acfg_driver_ioctl = simwifi_ioctl;
        simwifi_testing::reset("radio wifi0\nvap sta0 radio wifi0 opmode 2\n");
        acfg_reset_errstr();
    }
    ctrlsim_testing::Daemon ctrl_;
};

// The journal shows a tab as \x09. The 0 is the number of the network, which every later command
// carries; ENABLE_NETWORK comes last, once all settings are in. DeleteAndModify reuses this list
// with the psk line exchanged.
const Lines kAdd = {
    "global INTERFACE_ADD sta0\\x09/tmp/wpa_supplicant.wifi0.sta0\\x09athr",
    "sta0 ADD_NETWORK",
    "sta0 SET_NETWORK 0 ssid \"uplink\"",
    "sta0 SET_NETWORK 0 proto WPA WPA2",
    "sta0 SET_NETWORK 0 psk \"twelve-chars\"",
    "sta0 SET_NETWORK 0 key_mgmt WPA-PSK",
    "sta0 SET_NETWORK 0 ieee80211w 0",
    "sta0 SET_NETWORK 0 pairwise  TKIP CCMP",
    "sta0 SET_NETWORK 0 group  TKIP CCMP",
    "sta0 ENABLE_NETWORK 0",
};

TEST_F(StationTest, AddWritesTheFileAndSetsTheNetwork)
{
    // A link planted at the file's name is replaced, not followed.
    std::ofstream("/tmp/target") << "keep\n";
    // symlink does not replace an existing name, so the file must not be there yet.
    ASSERT_EQ(0, symlink("/tmp/target", kConf));
    Vap v = station("twelve-chars");
    int configured = 0;
    ASSERT_EQ(0u, acfg_wpa_supp_add_interface(&v, 0, &configured)) << acfg_get_errstr();
    EXPECT_EQ(1, configured);
    EXPECT_EQ(kAdd, ctrl_.commands());
    EXPECT_EQ("ctrl_interface=/var/run/wpa_supplicant\nap_scan=1\neapol_version=1\n", slurp(kConf));
    struct stat st;
    // lstat looks at the name itself; stat would follow a surviving link and report a regular
    // file.
    ASSERT_EQ(0, lstat(kConf, &st));
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(0600u, st.st_mode & 0777);
    // Had the write followed the link, this text would be gone.
    EXPECT_EQ("keep\n", slurp("/tmp/target"));
}

TEST_F(StationTest, BridgeAndKeysOfOtherForms)
{
    // A key of 64 hex digits is sent without quotes, while the passphrase in kAdd is quoted.
    Vap v = station(std::string(64, 'b').c_str());
    snprintf(v.bridge, sizeof v.bridge, "br-lan");
    v.security_params.ieee80211w = 1;
    int configured = 0;
    ASSERT_EQ(0u, acfg_wpa_supp_add_interface(&v, 0, &configured)) << acfg_get_errstr();
    Lines got = ctrl_.commands();
    // The fields go by position and the bridge is the sixth, so the control directory and a 0 are
    // filled in before it. "\x090\x09" reads as tab, 0, tab.
    EXPECT_EQ("global INTERFACE_ADD sta0\\x09/tmp/wpa_supplicant.wifi0.sta0\\x09athr\\x09/var/run/wpa_supplicant"
              "\\x090\\x09br-lan",
              got.at(0));
    EXPECT_EQ("sta0 SET_NETWORK 0 psk " + std::string(64, 'b'), got.at(4));
    // With ieee80211w at 1 the SHA256 variant is offered beside the plain one.
    EXPECT_EQ("sta0 SET_NETWORK 0 key_mgmt WPA-PSK WPA-PSK-SHA256", got.at(5));
    EXPECT_EQ("sta0 SET_NETWORK 0 ieee80211w 1", got.at(6));
}

TEST_F(StationTest, RefusedKeysSendNothing)
{
    for (const char *psk : { "1234567", "" }) {
        Vap v = station(psk);
        int configured = 0;
        // The message is compared as a whole, so text from the previous key must be gone.
        acfg_reset_errstr();
        EXPECT_EQ(16u, acfg_wpa_supp_add_interface(&v, 0, &configured)) << psk;
        EXPECT_STREQ("Invalid PSK\n", acfg_get_errstr());
    }
    // This makes 64 characters, too long for a passphrase, with a last one that is no hex digit.
    // The check for an empty journal below covers all three keys.
    Vap hex = station(std::string(63, 'c').append("z").c_str());
    int configured = 0;
    EXPECT_EQ(16u, acfg_wpa_supp_add_interface(&hex, 0, &configured));
    EXPECT_TRUE(ctrl_.commands().empty());
}

TEST_F(StationTest, DeleteAndModify)
{
    Vap v = station("twelve-chars");
    // No supplicant interface: nothing to do.
    EXPECT_EQ(0u, acfg_wpa_supp_delete(&v));
    EXPECT_TRUE(ctrl_.commands().empty());

    int configured = 0;
    ASSERT_EQ(0u, acfg_wpa_supp_add_interface(&v, 0, &configured));
    ctrl_.clearJournal();
    // Unchanged: nothing.
    Vap same = v;
    EXPECT_EQ(0u, acfg_set_security(&same, &v, PROFILE_MODIFY, &configured));
    EXPECT_EQ(1, configured);
    EXPECT_TRUE(ctrl_.commands().empty());

    // A new key: the network is removed and added again.
    Vap changed = station("another-pass");
    simwifi_testing::clearJournal();
    EXPECT_EQ(0u, acfg_set_security(&changed, &v, PROFILE_MODIFY, &configured)) << acfg_get_errstr();
    // An interface is taken down from the inside out: scanning off, network disabled and removed,
    // then the interface itself.
    Lines expected = { "sta0 SET ap_scan 0", "sta0 DISABLE_NETWORK 0", "sta0 REMOVE_NETWORK 0",
                       "global INTERFACE_REMOVE sta0" };
    // Copied by value, so exchanging the key line leaves kAdd as it is.
    for (std::string line : kAdd) {
        if (line.find("twelve-chars") != std::string::npos)
            line = "sta0 SET_NETWORK 0 psk \"another-pass\"";
        expected.push_back(line);
    }
    EXPECT_EQ(expected, ctrl_.commands());
    EXPECT_EQ(1, configured);

    // A refused REMOVE_NETWORK fails the modification, its text shows no key.
    ctrl_.clearJournal();
    ctrl_.setFaults("REMOVE_NETWORK\tfail\n");
    acfg_reset_errstr();
    // Goes back to the first key, so there is a difference to apply and the removal is reached.
    EXPECT_EQ(16u, acfg_set_security(&v, &changed, PROFILE_MODIFY, &configured));
    std::string err = acfg_get_errstr();
    EXPECT_NE(std::string::npos, err.find("acfg_wpa_supp_delete: cmd --> REMOVE_NETWORK 0 failed for sta0\n"));
    EXPECT_NE(std::string::npos, err.find("acfg_set_security: Failed to MODIFY sta0 with security\n"));
    EXPECT_EQ(std::string::npos, err.find("pass"));

    // Deleting removes the network and the interface.
    ctrl_.setFaults("");
    ctrl_.clearJournal();
    EXPECT_EQ(0u, acfg_set_security(&changed, nullptr, PROFILE_DELETE, nullptr));
    // The full sequence shows that the failed modification left the network and its interface in
    // place.
    EXPECT_EQ(Lines({ "sta0 SET ap_scan 0", "sta0 DISABLE_NETWORK 0", "sta0 REMOVE_NETWORK 0",
                      "global INTERFACE_REMOVE sta0" }),
              ctrl_.commands());
    EXPECT_EQ(-1, acfg_ctrl_iface_present("sta0", IEEE80211_M_STA));
}

TEST_F(StationTest, ClientRefusals)
{
    char reply[8];
    // Holds the buffer's size on the way in and the reply's length on the way out, so it is set
    // again before the next call that counts.
    size_t len = sizeof reply;
    EXPECT_EQ(-1, acfg_ctrl_req("sta0", "PING", 4, reply, &len, IEEE80211_M_WDS));
    EXPECT_STREQ("acfg_ctrl_req: unsupported opmode\n", acfg_get_errstr());
    for (const char *bad : { "../global", "", "a/b", "0123456789abcdef" })
        EXPECT_EQ(-1, acfg_ctrl_req(bad, "PING", 4, reply, &len, IEEE80211_M_STA)) << bad;
    // A reply longer than the buffer is cut and terminated within it.
    ctrl_.setFaults("PING\treply\t0123456789abcdef\n");
    len = sizeof reply;
    ASSERT_EQ(0, acfg_ctrl_req("global", "PING", 4, reply, &len, IEEE80211_M_STA));
    // Of the 16 characters, 7 fit beside the terminator in 8 bytes.
    EXPECT_EQ(7u, len);
    EXPECT_STREQ("0123456", reply);

    // Control directories from the common file; a value too long is ignored.
    char hapd[ACFG_CTRL_DIR_LEN] = "old", wpa[ACFG_CTRL_DIR_LEN] = "old";
    // Without the file the call fails; the values set before it stay in use.
    EXPECT_EQ(-1, acfg_get_ctrl_iface_path("/etc/acfg_common.conf", hapd, wpa));
    std::ofstream("/etc/acfg_common.conf") << "hostapd_ctrl_iface_dir=/run/h\nwpa_supp_ctrl_iface_dir="
                                            << std::string(40, 'x') << "\nother=1\n";
    // One value that is too long does not fail the call, and neither does an unknown key: the good
    // directory is taken and the other keeps "old".
    EXPECT_EQ(0, acfg_get_ctrl_iface_path("/etc/acfg_common.conf", hapd, wpa));
    EXPECT_STREQ("/run/h", hapd);
    EXPECT_STREQ("old", wpa);
}

} // namespace
