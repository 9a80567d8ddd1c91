// Interface presence, up and down on the simulated driver: only IFF_UP
// changes; access points and stations go through their daemon first.
#include <gtest/gtest.h>

#include <net/if.h>
#include <stdio.h>

#include <string>
#include <vector>

#include "acfg_api.h"
#include "simwifi.h"
#include "acfg_test_support.h"
#include "simwifi_testing.h"

namespace {

using Lines = std::vector<std::string>;

class IfaceTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        acfg_driver_ioctl = simwifi_ioctl;
        simwifi_testing::reset("radio wifi0\nvap ath1 radio wifi0 up 0\n");
        acfg_reset_errstr();
    }
};

TEST_F(IfaceTest, PresentAnswersTheDriver)
{
    EXPECT_EQ(0u, acfg_wlan_iface_present("ath1"));
    EXPECT_EQ(0u, acfg_wlan_iface_present("lo")); // a kernel interface
    EXPECT_EQ(16u, acfg_wlan_iface_present("nosuchif0")); // ENODEV has no code of its own
    EXPECT_STREQ("Interface nosuchif0 Not Present\n", acfg_get_errstr());
}

TEST_F(IfaceTest, UpAndDownChangeOnlyTheUpFlag)
{
    // What the driver reports besides IFF_UP (and IFF_RUNNING while up).
    const unsigned others = IFF_BROADCAST | IFF_MULTICAST;
    ASSERT_EQ(0u, acfg_wlan_iface_up("ath1", nullptr));
    ASSERT_EQ(0u, acfg_wlan_iface_down("ath1", nullptr));
    Lines expected = { "SIOCGIFFLAGS ath1", "SIOCSIFFLAGS ath1 " + std::to_string(others | IFF_UP),
                       "SIOCGIFFLAGS ath1", "SIOCSIFFLAGS ath1 " + std::to_string(others | IFF_RUNNING) };
    EXPECT_EQ(expected, simwifi_testing::journal());

    simwifi_testing::setState("radio wifi0\nvap ath1 radio wifi0\nfault SIOCSIFFLAGS EPERM\n");
    EXPECT_EQ(16u, acfg_wlan_iface_up("ath1", nullptr));
    EXPECT_STREQ("acfg_wlan_iface_up: IOCTL failed (status=16)\n", acfg_get_errstr());
    EXPECT_EQ(16u, acfg_wlan_iface_up("", nullptr));
}

acfg_wlan_profile_vap_params_t vapBlock(const char *name, uint32_t opmode, uint8_t disabled)
{
    acfg_wlan_profile_vap_params_t vap = acfg_test::unsetVap(name, opmode);
    vap.disabled = disabled;
    return vap;
}

TEST_F(IfaceTest, DaemonServedVaps)
{
    ctrlsim_testing::Daemon ctrl;
    // A disabled VAP stays down without a request.
    acfg_wlan_profile_vap_params_t off = vapBlock("ath1", IEEE80211_M_HOSTAP, 1);
    EXPECT_EQ(0u, acfg_wlan_iface_up("ath1", &off));
    EXPECT_TRUE(simwifi_testing::journal().empty());
    EXPECT_TRUE(ctrl.journal().empty());

    // hostapd without the BSS: the access point fails without touching the
    // flags, and counts as down.
    acfg_wlan_profile_vap_params_t ap = vapBlock("ath1", IEEE80211_M_HOSTAP, 0);
    EXPECT_EQ(16u, acfg_wlan_iface_up("ath1", &ap));
    EXPECT_NE(std::string::npos,
              std::string(acfg_get_errstr()).find("acfg_wlan_app_iface_up: cmd --> STATUS failed for ath1\n"));
    EXPECT_EQ(0u, acfg_wlan_iface_down("ath1", &ap));

    // With the BSS: an enabled one is only asked; down and up again.
    ASSERT_EQ("OK", ctrl.send("/var/run/hostapd/global", "ADD ath1 /var/run/hostapd atheros"));
    ctrl.clearJournal();
    EXPECT_EQ(0u, acfg_wlan_iface_up("ath1", &ap));
    EXPECT_EQ(0u, acfg_wlan_iface_down("ath1", &ap));
    EXPECT_EQ(0u, acfg_wlan_iface_down("ath1", &ap));
    EXPECT_EQ(0u, acfg_wlan_iface_up("ath1", &ap));
    Lines expected = { "ath1 STATUS", "ath1 STATUS", "ath1 DISABLE", "ath1 STATUS", "ath1 STATUS", "ath1 ENABLE" };
    EXPECT_EQ(expected, ctrl.commands());
    EXPECT_TRUE(simwifi_testing::journal().empty());

    // A refused ENABLE fails the bring-up.
    ASSERT_EQ(0u, acfg_wlan_iface_down("ath1", &ap));
    ctrl.setFaults("ENABLE\tfail\n");
    acfg_reset_errstr();
    EXPECT_EQ(16u, acfg_wlan_iface_up("ath1", &ap));
    EXPECT_STREQ("acfg_wlan_app_iface_up: cmd --> ENABLE failed for ath1\n", acfg_get_errstr());
    ctrl.setFaults("");

    // A station whose supplicant does not answer counts as down and then has
    // its flag cleared; one that answers is enabled, then flagged up.
    acfg_wlan_profile_vap_params_t sta = vapBlock("sta0", IEEE80211_M_STA, 0);
    simwifi_testing::reset("radio wifi0\nvap sta0 radio wifi0 up 1\n");
    const unsigned others = IFF_BROADCAST | IFF_MULTICAST;
    EXPECT_EQ(0u, acfg_wlan_iface_down("sta0", &sta));
    Lines flags = { "SIOCGIFFLAGS sta0", "SIOCSIFFLAGS sta0 " + std::to_string(others | IFF_RUNNING) };
    EXPECT_EQ(flags, simwifi_testing::journal());
    ASSERT_EQ("OK", ctrl.send("/var/run/wpa_supplicant/global",
                              "INTERFACE_ADD sta0\t/tmp/wpa_supplicant.wifi0.sta0\tathr\t/var/run/wpa_supplicant"));
    ctrl.clearJournal();
    EXPECT_EQ(0u, acfg_wlan_iface_up("sta0", &sta));
    EXPECT_EQ(Lines({ "sta0 ENABLE_NETWORK 0" }), ctrl.commands());
    flags.push_back("SIOCGIFFLAGS sta0");
    flags.push_back("SIOCSIFFLAGS sta0 " + std::to_string(others | IFF_UP));
    EXPECT_EQ(flags, simwifi_testing::journal());
}

} // namespace
