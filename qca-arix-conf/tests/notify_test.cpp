// Notifications against listeners this test opens: the band-steering
// daemon's datagrams byte-exact, the radio monitor's requests and replies,
// and the interface event.
#include <gtest/gtest.h>

#include <poll.h>
#include <stdio.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <string>
#include <thread>
#include <vector>

#include "acfg_api.h"
#include "acfg_notify.h"
#include "acfg_test_support.h"
#include "conf_model_fixture.h"

namespace {

using Lines = std::vector<std::string>;

using acfg_test::Listener;

// Access points with their 802.11k and v flags, and steering lists.
struct Device : conf_fixture::Model {
    // The flags are set on the interface that the fixture's ap returns, so one call describes an
    // access point completely for these tests.
    void iface(conf_controller_t *c, const char *name, const char *ssid, int k, int v)
    {
        conf_interface_t *i = ap(c, name, ssid);
        i->dot11k = k;
        i->dot11v = v;
    }
    void steer(conf_ssid_list_t *list, const char *ssid)
    {
        // Each call fills the slot at count and advances it, so repeated calls add further names.
        strncpy(list->ssid[list->count++], ssid, CONF_SSID_LEN);
    }
};

TEST(Notify, BandSteeringProfiles)
{
    // The socket is open before the first call, and datagrams wait in its queue, so one thread can
    // send and then read. One listener serves all rows; each row reads its datagrams before the
    // next one sends.
    Listener lbd(ACFG_LBD_SOCKET, SOCK_DGRAM);
    // build is a plain function pointer, which works because the lambdas capture nothing.
    struct Case {
        const char *what;
        void (*build)(Device &);
        Lines expected;
    } cases[] = {
        { "nothing to steer", [](Device &d) { d.iface(d.radio("wifi0"), "wlan0", "office", 1, 1); },
          { "SET IFACES NONE", "SET dot11k NONE", "SET dot11v NONE", "SET _5GhzPrio disabled", "SET APSTEER disabled",
            "COMMIT" } },
        { "two radios",
          [](Device &d) {
              // The name is on both radios, so each contributes a radio:interface pair. The
              // 802.11v flag is 0 on both and is still reported, as disabled.
              d.steer(&d.dev.lbd.band_steering, "office");
              d.dev.lbd.prio_5ghz = 1;
              d.iface(d.radio("wifi0"), "wlan0", "office", 1, 0);
              d.iface(d.radio("wifi1"), "wlan1", "office", 1, 0);
          },
          { "SET IFACES wifi0:wlan0,wifi1:wlan1", "SET dot11k wlan0:enabled,wlan1:enabled",
            "SET dot11v wlan0:disabled,wlan1:disabled", "SET _5GhzPrio enabled", "SET APSTEER disabled", "COMMIT" } },
        { "two on one radio, ap steering",
          [](Device &d) {
              // Only the access point steering list is filled, and that is enough to select
              // interfaces. wlan1 has another name and is left out. wlan0 and wlan2 both match on
              // wifi0: the flags list both, but IFACES holds one per radio, here the later wlan2.
              d.steer(&d.dev.lbd.ap_steering, std::string(31, 'x').c_str());
              conf_controller_t *r = d.radio("wifi0");
              d.iface(r, "wlan0", std::string(31, 'x').c_str(), 0, 1);
              d.iface(r, "wlan1", "other", 1, 1);
              d.iface(r, "wlan2", std::string(31, 'x').c_str(), 1, 0);
          },
          { "SET IFACES wifi0:wlan2", "SET dot11k wlan0:disabled,wlan2:enabled",
            "SET dot11v wlan0:enabled,wlan2:disabled", "SET _5GhzPrio disabled", "SET APSTEER enabled", "COMMIT" } },
    };
    for (const Case &c : cases) {
        // build adds radios and interfaces to the model, so each row needs a fresh one.
        Device d;
        c.build(d);
        EXPECT_EQ(0, acfg_configure_lbd_service(&d.dev)) << c.what << acfg_get_errstr();
        EXPECT_EQ(c.expected, lbd.datagrams()) << c.what;
    }
}

TEST(Notify, AbsentPeersFailWithoutWaiting)
{
    acfg_reset_errstr();
    // A socket file left by an earlier listener is removed, so that the connection fails at once.
    unlink(ACFG_LBD_SOCKET);
    acfg_lbd_profile_t p{};
    EXPECT_EQ(-1, acfg_send_lbd_profile(&p));
    // The text ends with the system's own error message, so only the fixed part before it is
    // looked for.
    EXPECT_NE(nullptr, strstr(acfg_get_errstr(),
                              "acfg_send_lbd_profile: Error connecting to lbd service from acfg tool : "));
    acfg_reset_errstr();
    // 28 is the length of the event text without its terminator. The error names the function that
    // opens the socket, not the one called here.
    EXPECT_EQ(-1, acfg_send_interface_event(ACFG_INTERFACE_EVENT, 28));
    EXPECT_NE(nullptr, strstr(acfg_get_errstr(), "acfg_open_app_sock: connect failed: "));
    acfg_wlan_profile_radio_params_t radio;
    acfg_init_radio_params(&radio);
    // A valid name is needed: a malformed one is refused with the same -1 and would hide whether
    // the absent monitor was noticed.
    snprintf(radio.radio_name, sizeof radio.radio_name, "wifi0");
    EXPECT_EQ(-1, acfg_send_cbs_enabled_path(&radio));
}

TEST(Notify, InterfaceEvent)
{
    Listener app(ACFG_APP_SOCKET, SOCK_DGRAM);
    // Sending twice shows that the first call leaves nothing behind that stops the second.
    for (int i = 0; i < 2; i++)
        EXPECT_EQ(0, acfg_send_interface_event(ACFG_INTERFACE_EVENT, strlen(ACFG_INTERFACE_EVENT)));
    EXPECT_EQ(Lines({ "ACFG-EVENT-INTERFACE-ADD-DEL", "ACFG-EVENT-INTERFACE-ADD-DEL" }), app.datagrams());
    // Counts socket files with the sender's prefix that are still in /tmp. grep -c prints 0 when
    // nothing matches, so there is a line to read in the good case as well.
    FILE *p = popen("ls /tmp | grep -c acfg_app-", "r");
    char buf[16] = "";
    ASSERT_NE(nullptr, fgets(buf, sizeof buf, p));
    pclose(p);
    EXPECT_STREQ("0\n", buf);
}

TEST(Notify, MonitorRequests)
{
    Listener mon(ACFG_MON_SOCKET, SOCK_STREAM);
    acfg_wlan_profile_radio_params_t radio;
    acfg_init_radio_params(&radio);
    snprintf(radio.radio_name, sizeof radio.radio_name, "wifi1");
    // Each row gives the monitor's reply with the exact request and result expected. "ok" passes
    // with or without a newline, while "o" and "error" fail with the text of the function called.
    struct Row {
        uint32_t enabled;
        int sweep; // 0: the enable request
        const char *reply;
        const char *request;
        int result;
        const char *text;
    } rows[] = {
        { 1, 0, "ok", "set controllers wlan radios wifi1 background-scanning enabled", 0, "" },
        { 0, 0, "ok\n", "set controllers wlan radios wifi1 background-scanning disabled", 0, "" },
        { 0, 0, "error", "set controllers wlan radios wifi1 background-scanning disabled", -1,
          "acfg_send_cbs_enabled_path: Fail on enabled option response\n" },
        { 0, 1, "ok", "set controllers wlan radios wifi1 background-scanning sweep-interval 600", 0, "" },
        { 0, 1, "o", "set controllers wlan radios wifi1 background-scanning sweep-interval 600", -1,
          "acfg_send_cbs_sweep_interval_path: Fail on swap interval response\n" },
    };
    for (const Row &r : rows) {
        radio.bgscan.enabled = r.enabled;
        radio.bgscan.sweep_interval = 600;
        std::string got;
        // The call under test waits for its reply, so the monitor's side has to run in another
        // thread; accepting in this one would block before the request was sent.
        std::thread peer([&] {
            int c = accept(mon.fd(), nullptr, nullptr);
            char buf[512];
            ssize_t n = recv(c, buf, sizeof buf, 0);
            if (n > 0)
                got.assign(buf, (size_t)n);
            // MSG_NOSIGNAL turns a connection already closed by the client into an error instead
            // of a SIGPIPE that would end the test program.
            send(c, r.reply, strlen(r.reply), MSG_NOSIGNAL);
            close(c);
        });
        acfg_reset_errstr();
        const int result = r.sweep ? acfg_send_cbs_sweep_interval_path(&radio) : acfg_send_cbs_enabled_path(&radio);
        // got is written by the peer thread and may be read only after the join.
        peer.join();
        EXPECT_EQ(r.result, result) << r.request;
        EXPECT_EQ(r.request, got);
        EXPECT_STREQ(r.text, acfg_get_errstr());
    }
    // A radio name that is not one never reaches the monitor.
    snprintf(radio.radio_name, sizeof radio.radio_name, "wifi0 x");
    // The request consists of words separated by spaces, so this name would add one. No peer
    // thread is running to answer, so the refusal has to come before any wait for a reply.
    EXPECT_EQ(-1, acfg_send_cbs_enabled_path(&radio));
}

} // namespace
