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

namespace {

using Lines = std::vector<std::string>;

// A bound Unix socket of the given type at path, removed when destroyed.
class Listener {
public:
    Listener(const char *path, int type) : path_(path)
    {
        mkdir("/var/run", 0755);
        unlink(path);
        fd_ = socket(AF_UNIX, type | SOCK_CLOEXEC, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        snprintf(addr.sun_path, sizeof addr.sun_path, "%s", path);
        EXPECT_EQ(0, bind(fd_, reinterpret_cast<sockaddr *>(&addr), sizeof addr));
        if (type == SOCK_STREAM) {
            EXPECT_EQ(0, listen(fd_, 4));
        }
    }
    ~Listener()
    {
        close(fd_);
        unlink(path_.c_str());
    }
    // Every datagram waiting now.
    Lines datagrams()
    {
        Lines out;
        char buf[4096];
        for (;;) {
            ssize_t n = recv(fd_, buf, sizeof buf, MSG_DONTWAIT);
            if (n < 0)
                break;
            out.emplace_back(buf, (size_t)n);
        }
        return out;
    }
    int fd() const { return fd_; }

private:
    std::string path_;
    int fd_;
};

struct Device {
    conf_device_t dev{};
    std::vector<conf_controller_t *> radios;
    Device() { dl_list_init(&dev.controllers); }
    ~Device()
    {
        for (conf_controller_t *c : radios) {
            while (!dl_list_empty(&c->interfaces)) {
                conf_interface_t *i = dl_list_entry(c->interfaces.next, conf_interface_t, list);
                dl_list_del(&i->list);
                delete i;
            }
            delete c;
        }
    }
    conf_controller_t *radio(const char *name)
    {
        auto *c = new conf_controller_t{};
        snprintf(c->name, sizeof c->name, "%s", name);
        dl_list_init(&c->interfaces);
        dl_list_add_tail(&dev.controllers, &c->list);
        radios.push_back(c);
        return c;
    }
    void iface(conf_controller_t *c, const char *name, const char *ssid, int k, int v)
    {
        auto *i = new conf_interface_t{};
        snprintf(i->name, sizeof i->name, "%s", name);
        snprintf(i->ssid, sizeof i->ssid, "%s", ssid);
        i->dot11k = k;
        i->dot11v = v;
        dl_list_add_tail(&c->interfaces, &i->list);
    }
    void steer(conf_ssid_list_t *list, const char *ssid)
    {
        strncpy(list->ssid[list->count++], ssid, CONF_SSID_LEN);
    }
};

TEST(Notify, BandSteeringProfiles)
{
    Listener lbd(ACFG_LBD_SOCKET, SOCK_DGRAM);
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
              d.steer(&d.dev.lbd.band_steering, "office");
              d.dev.lbd.prio_5ghz = 1;
              d.iface(d.radio("wifi0"), "wlan0", "office", 1, 0);
              d.iface(d.radio("wifi1"), "wlan1", "office", 1, 0);
          },
          { "SET IFACES wifi0:wlan0,wifi1:wlan1", "SET dot11k wlan0:enabled,wlan1:enabled",
            "SET dot11v wlan0:disabled,wlan1:disabled", "SET _5GhzPrio enabled", "SET APSTEER disabled", "COMMIT" } },
        { "two on one radio, ap steering",
          [](Device &d) {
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
        Device d;
        c.build(d);
        EXPECT_EQ(0, acfg_configure_lbd_service(&d.dev)) << c.what << acfg_get_errstr();
        EXPECT_EQ(c.expected, lbd.datagrams()) << c.what;
    }
}

TEST(Notify, AbsentPeersFailWithoutWaiting)
{
    acfg_reset_errstr();
    unlink(ACFG_LBD_SOCKET);
    acfg_lbd_profile_t p{};
    EXPECT_EQ(-1, acfg_send_lbd_profile(&p));
    EXPECT_NE(nullptr, strstr(acfg_get_errstr(),
                              "acfg_send_lbd_profile: Error connecting to lbd service from acfg tool : "));
    acfg_reset_errstr();
    EXPECT_EQ(-1, acfg_send_interface_event(ACFG_INTERFACE_EVENT, 28));
    EXPECT_NE(nullptr, strstr(acfg_get_errstr(), "acfg_open_app_sock: connect failed: "));
    acfg_wlan_profile_radio_params_t radio;
    acfg_init_radio_params(&radio);
    snprintf(radio.radio_name, sizeof radio.radio_name, "wifi0");
    EXPECT_EQ(-1, acfg_send_cbs_enabled_path(&radio));
}

TEST(Notify, InterfaceEvent)
{
    Listener app(ACFG_APP_SOCKET, SOCK_DGRAM);
    for (int i = 0; i < 2; i++)
        EXPECT_EQ(0, acfg_send_interface_event(ACFG_INTERFACE_EVENT, strlen(ACFG_INTERFACE_EVENT)));
    EXPECT_EQ(Lines({ "ACFG-EVENT-INTERFACE-ADD-DEL", "ACFG-EVENT-INTERFACE-ADD-DEL" }), app.datagrams());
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
        std::thread peer([&] {
            int c = accept(mon.fd(), nullptr, nullptr);
            char buf[512];
            ssize_t n = recv(c, buf, sizeof buf, 0);
            if (n > 0)
                got.assign(buf, (size_t)n);
            send(c, r.reply, strlen(r.reply), MSG_NOSIGNAL);
            close(c);
        });
        acfg_reset_errstr();
        const int result = r.sweep ? acfg_send_cbs_sweep_interval_path(&radio) : acfg_send_cbs_enabled_path(&radio);
        peer.join();
        EXPECT_EQ(r.result, result) << r.request;
        EXPECT_EQ(r.request, got);
        EXPECT_STREQ(r.text, acfg_get_errstr());
    }
    // A radio name that is not one never reaches the monitor.
    snprintf(radio.radio_name, sizeof radio.radio_name, "wifi0 x");
    EXPECT_EQ(-1, acfg_send_cbs_enabled_path(&radio));
}

} // namespace
