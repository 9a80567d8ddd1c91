// Interface presence, up and down on the simulated driver: only IFF_UP
// changes; access points and stations go through their daemon first.
#include <gtest/gtest.h>

#include <net/if.h>

#include <string>
#include <vector>

#include "acfg_api.h"
#include "simwifi.h"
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
    EXPECT_NE(0u, acfg_wlan_iface_present("nosuchif0"));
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

TEST_F(IfaceTest, DaemonServedVaps)
{
    // A disabled VAP stays down without a request.
    acfg_iface_vap_t off = { "ath1", IEEE80211_M_HOSTAP, 1 };
    EXPECT_EQ(0u, acfg_wlan_iface_up("ath1", &off));
    EXPECT_TRUE(simwifi_testing::journal().empty());

    // Until the control client exists, its daemon cannot be reached: an
    // access point fails without touching the flags; a station that does
    // not answer counts as down and then has its flag cleared.
    acfg_iface_vap_t ap = { "ath1", IEEE80211_M_HOSTAP, 0 };
    EXPECT_EQ(16u, acfg_wlan_iface_up("ath1", &ap));
    EXPECT_NE(std::string::npos,
              std::string(acfg_get_errstr()).find("acfg_wlan_app_iface_up: cmd --> STATUS failed for ath1\n"));
    EXPECT_EQ(0u, acfg_wlan_iface_down("ath1", &ap));
    EXPECT_TRUE(simwifi_testing::journal().empty());
    acfg_iface_vap_t sta = { "ath1", IEEE80211_M_STA, 0 };
    EXPECT_EQ(0u, acfg_wlan_iface_down("ath1", &sta));
    EXPECT_EQ(2u, simwifi_testing::journal().size());
}

} // namespace
