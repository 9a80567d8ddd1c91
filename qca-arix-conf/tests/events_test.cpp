// Control sockets kept open and attached on the control-socket stand-in,
// the daemons' event lines and the application socket handed to the
// registered handler, the netlink message checks and the bridge lists.
#include <gtest/gtest.h>

#include <linux/if_bridge.h>
#include <linux/netlink.h>
#include <linux/sockios.h>
#include <net/if.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

#include "acfg_api.h"
#include "acfg_events.h"
#include "acfg_notify.h"
#include "acfg_test_support.h"
#include "simwifi.h"
#include "simwifi_testing.h"

namespace {

using Lines = std::vector<std::string>;

std::vector<acfg_event_t> seen;
void record(const acfg_event_t *ev, void *) { seen.push_back(*ev); }

// The daemon sends text to the client as its next reply: an event line
// arrives as the daemon sends them, from its own socket.
void daemonSends(acfg_test::CtrlsimSuite *, acfg_ctrl_sock_t *c, const std::string &text, ctrlsim_testing::Daemon *d)
{
    d->setFaults("PING\treply\t" + text + "\tonce\n");
    ASSERT_EQ(0, acfg_ctrl_iface_send(c, "PING", 4, nullptr, nullptr));
    pollfd p = { c->sock, POLLIN, 0 };
    ASSERT_EQ(1, poll(&p, 1, 10000)); // the line has arrived
}

class EventsTest : public acfg_test::CtrlsimSuite {
protected:
    void SetUp() override
    {
        acfg_driver_ioctl = simwifi_ioctl;
        simwifi_testing::reset("radio wifi0\nvap ath0 radio wifi0 opmode 3\n");
        acfg_reset_errstr();
        ctrl_->send("/var/run/hostapd/global", "REMOVE ath0");
        ASSERT_EQ("OK", ctrl_->send("/var/run/hostapd/global", "ADD ath0 /var/run/hostapd atheros"));
        ctrl_->clearJournal();
        seen.clear();
        acfg_set_event_handler(record, nullptr);
    }
    void TearDown() override { acfg_set_event_handler(nullptr, nullptr); }
};

TEST_F(EventsTest, AttachedSocketPassesEventsOverForItsReply)
{
    acfg_ctrl_sock_t c;
    ASSERT_EQ(0, acfg_open_ev_sock("ath0", IEEE80211_M_HOSTAP, &c));
    EXPECT_EQ(1, c.attached);
    std::string local = c.local.sun_path;
    daemonSends(this, &c, "<3>AP-STA-CONNECTED 00:1a:2b:c3:d4:e5", ctrl_);
    char reply[32];
    size_t len = sizeof reply;
    ASSERT_EQ(0, acfg_ctrl_iface_send(&c, "STATUS", 6, reply, &len));
    EXPECT_STREQ("state=ENABLED\n", reply);
    acfg_close_ev_sock(&c);
    EXPECT_EQ(Lines({ "ath0 ATTACH", "ath0 PING", "ath0 STATUS", "ath0 DETACH" }), ctrl_->commands());
    EXPECT_NE(0, access(local.c_str(), F_OK)); // the client name is gone
    // A socket the daemon does not hold cannot be opened.
    EXPECT_EQ(-1, acfg_open_ev_sock("ath9", IEEE80211_M_HOSTAP, &c));
    EXPECT_EQ(-1, acfg_open_ev_sock("../x", IEEE80211_M_HOSTAP, &c));
}

TEST_F(EventsTest, DaemonLinesHandedToTheHandler)
{
    const struct {
        std::string line;
        int handed;
        uint32_t type;
        uint8_t mac0;
    } rows[] = {
        { "<3>AP-STA-CONNECTED 00:1a:2b:c3:d4:e5", 1, ACFG_EV_AP_STA_CONNECTED, 0x00 },
        { "<3>AP-STA-DISCONNECTED 02:1a:2b:c3:d4:e5", 1, ACFG_EV_AP_STA_DISCONNECTED, 0x02 },
        { "<3>CTRL-EVENT-CONNECTED - Connection to 00:11:22:33:44:55 completed", 1, ACFG_EV_STA_CONNECTED, 0 },
        { "<3>CTRL-EVENT-DISCONNECTED bssid=00:11:22:33:44:55 reason=3", 1, ACFG_EV_STA_DISCONNECTED, 0 },
        { "<3>CTRL-EVENT-ASSOC-REJECT status_code=1", 1, ACFG_EV_ASSOC_REJECT, 0 },
        { "<3>AP-STA-CONNECTED zz:1a:2b:c3:d4:e5", 0, 0, 0 },
        { "<3>AP-STA-CONNECTED 00:1a", 0, 0, 0 },
        { "<3>CTRL-EVENT-SCAN-STARTED", 0, 0, 0 },
        { "<3AP-STA-CONNECTED 00:1a:2b:c3:d4:e5", 0, 0, 0 },
        { std::string(5000, 'x'), 0, 0, 0 },
    };
    int app = acfg_app_open_socket();
    ASSERT_GE(app, 0);
    acfg_ctrl_sock_t c;
    ASSERT_EQ(0, acfg_open_ev_sock("ath0", IEEE80211_M_HOSTAP, &c));
    for (const auto &r : rows) {
        SCOPED_TRACE(r.line.substr(0, 40));
        seen.clear();
        // The daemon's line, then the interface event that ends the wait.
        daemonSends(this, &c, r.line, ctrl_);
        ASSERT_EQ(0, acfg_send_interface_event(ACFG_INTERFACE_EVENT, strlen(ACFG_INTERFACE_EVENT)));
        ASSERT_EQ(1, wait_for_event_all(&c, 1, app, 10000));
        ASSERT_EQ((size_t)r.handed, seen.size());
        if (r.handed) {
            EXPECT_EQ(r.type, seen[0].type);
            EXPECT_STREQ("ath0", seen[0].ifname);
            EXPECT_EQ(r.mac0, seen[0].mac[0]);
        }
    }
    // Without a handler nothing is taken.
    acfg_set_event_handler(nullptr, nullptr);
    acfg_event_t ev = {};
    EXPECT_EQ(-1, notify_event(&ev));
    // The timer, and signals.
    acfg_reset_errstr();
    EXPECT_EQ(0, wait_for_event_all(&c, 1, app, 0));
    EXPECT_STREQ("Timer expired\n", acfg_get_errstr());
    acfg_reset_errstr();
    sig_handler(SIGUSR1);
    sig_handler(SIGTERM);
    EXPECT_EQ(2, wait_for_event_all(&c, 1, app, 10000));
    EXPECT_STREQ("sig_handler:Unknown signal(10) received\n\r", acfg_get_errstr());
    EXPECT_EQ(-1, wait_for_event_all(&c, ACFG_MAX_EVENT_SOCKS + 1, app, 0));
    acfg_close_ev_sock(&c);
    close(app);
}

TEST_F(EventsTest, ReceiveOpensEventSocketsForTheDaemonsVaps)
{
    simwifi_testing::setState("radio wifi0\nvap ath0 radio wifi0 opmode 3\nvap ath1 radio wifi0 opmode 3\n");
    // The directories come from the common file.
    std::ofstream("/etc/acfg_common.conf") << "hostapd_ctrl_iface_dir=/var/run/hostapd\n"
                                              "wpa_supp_ctrl_iface_dir=/var/run/wpa_supplicant\n";
    snprintf(ctrl_hapd, sizeof ctrl_hapd, "/run/nowhere");
    EXPECT_EQ(0, acfg_recv_events(0)) << acfg_get_errstr();
    EXPECT_STREQ("/var/run/hostapd", ctrl_hapd);
    unlink("/etc/acfg_common.conf");
    // ath1 has no hostapd socket: not opened.
    EXPECT_EQ(Lines({ "ath0 ATTACH", "ath0 DETACH" }), ctrl_->commands()) << acfg_get_errstr();
    EXPECT_NE(0, access(ACFG_APP_SOCKET, F_OK));
}

TEST(AcfgNetlink, MessagesChecked)
{
    int sv[2];
    ASSERT_EQ(0, socketpair(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0, sv));
    char buf[64];
    // A header that claims more than arrived.
    struct {
        nlmsghdr h;
        char body[8];
    } msg = {};
    msg.h.nlmsg_len = NLMSG_LENGTH(sizeof msg.body) + 1;
    ASSERT_EQ((ssize_t)sizeof msg, send(sv[1], &msg, sizeof msg, 0));
    EXPECT_EQ(-1, appbr_if_wait_for_response(sv[0], buf, sizeof buf, 10000));
    // A sound one, cut to the caller's buffer.
    msg.h.nlmsg_len = NLMSG_LENGTH(sizeof msg.body);
    memcpy(msg.body, "abcdefgh", 8);
    ASSERT_EQ((ssize_t)sizeof msg, send(sv[1], &msg, sizeof msg, 0));
    EXPECT_EQ(4, appbr_if_wait_for_response(sv[0], buf, 4, 10000));
    EXPECT_EQ(0, memcmp(buf, "abcd", 4));
    EXPECT_EQ(0, appbr_if_wait_for_response(sv[0], buf, sizeof buf, 0)); // nothing waiting
    close(sv[0]);
    close(sv[1]);
    EXPECT_EQ(-1, appbr_if_send_cmd_remote(-1, buf, 1));
    // Refused before any socket.
    static const uint8_t frame[24] = { 0x80 };
    EXPECT_EQ(4u, acfg_send_raw_pkt("../x", frame, sizeof frame, 6, 0));
    EXPECT_EQ(4u, acfg_send_raw_pkt("ath0", frame, 0, 6, 0));
    EXPECT_EQ(4u, acfg_send_raw_multi("ath0", frame, sizeof frame, ACFG_NL_MSG_MAX / sizeof frame + 1, 6));
    EXPECT_EQ(4u, acfg_offchan_rx("ath0 x", 36, 100));
}

// The kernel's bridge requests as a driver door: bridge "lo" holding "lo",
// and a bridge count past the array.
int bridgeCount = 1;
int fakeBridges(int, unsigned long request, void *arg)
{
    unsigned long *args = static_cast<unsigned long *>(arg);
    if (request == SIOCGIFBR && args[0] == BRCTL_GET_BRIDGES) {
        reinterpret_cast<int *>(args[1])[0] = (int)if_nametoindex("lo");
        return bridgeCount;
    }
    if (request == SIOCDEVPRIVATE) {
        unsigned long *a = reinterpret_cast<unsigned long *>(static_cast<ifreq *>(arg)->ifr_data);
        if (a[0] == BRCTL_GET_PORT_LIST) {
            reinterpret_cast<int *>(a[1])[3] = (int)if_nametoindex("lo");
            return 0;
        }
    }
    errno = EINVAL;
    return -1;
}

TEST(AcfgBridges, ListsFromTheBridgeRequests)
{
    acfg_driver_ioctl = fakeBridges;
    char names[4][ACFG_IFNAME_LEN];
    ASSERT_EQ(1, acfg_get_br_list(names, 4));
    EXPECT_STREQ("lo", names[0]);
    char bridge[ACFG_IFNAME_LEN] = "";
    ASSERT_EQ(0, acfg_get_br_name("lo", bridge));
    EXPECT_STREQ("lo", bridge);
    EXPECT_EQ(-1, acfg_get_br_name("nosuch0", bridge));
    bridgeCount = 100000; // a count past the array is clamped
    EXPECT_EQ(1, acfg_get_br_list(names, 4));
    bridgeCount = 1;
    acfg_driver_ioctl = simwifi_ioctl;
}

} // namespace
