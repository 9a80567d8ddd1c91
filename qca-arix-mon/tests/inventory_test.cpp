// The inventory end to end: the simulated driver on one side, the stand-in
// configuration daemon on the other (the test runs in a private /tmp and
// /run).  Passes are called directly, as their timeouts would.
#include <gtest/gtest.h>

#include <signal.h>
#include <syslog.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "arix_db.h"
#include "arix_event.h"
#include "arix_inventory.h"
#include "arix_driver.h"
#include "arix_ioctls.h"
#include "arix_listener.h"
#include "arix_log.h"
#include "arix_utils.h"
#include "cfgd_testing.h"
#include "log_capture.h"
#include "tree_lines.h"
#include "simwifi.h"
#include "simwifi_testing.h"

namespace {


const std::string kRadios =
    "radio wifi0 mac 00:03:7f:00:00:10 channel 36 txpow 20\n"
    "radio wifi1 mac 00:03:7f:00:00:11 channel 6 txpow 17\n";
const std::string kState = kRadios +
    "vap wlan0 radio wifi0 state 2\n"
    "vap wlan1 radio wifi1 state 1\n"
    "sta wlan0 aa:bb:cc:dd:ee:01 inact 5\n"
    "sta wlan0 aa:bb:cc:dd:ee:02 inact 7\n";

const char *const kSta1 = "aa:bb:cc:dd:ee:01";
const char *const kSta2 = "aa:bb:cc:dd:ee:02";

// Events as "id name" lines.
Lines events;

void recordIface(mon_context_t *, void *, void *b, int id)
{
    events.push_back(std::to_string(id) + " " + (id <= 1 ? (const char *)b : ((mon_interface_t *)b)->name));
}
void recordSta(mon_context_t *, void *a, void *b, int id)
{
    char mac[18];
    const uint8_t *m = (const uint8_t *)b;
    snprintf(mac, sizeof(mac), "%02x:%02x:%02x:%02x:%02x:%02x", m[0], m[1], m[2], m[3], m[4], m[5]);
    events.push_back(std::to_string(id) + " " + ((mon_interface_t *)a)->name + " " + mac);
}
void onAdded(mon_context_t *c, void *a, void *b) { recordIface(c, a, b, 0); }
void onDeleted(mon_context_t *c, void *a, void *b) { recordIface(c, a, b, 1); }
void onStaAdded(mon_context_t *c, void *a, void *b) { recordSta(c, a, b, 4); }
void onStaDeleted(mon_context_t *c, void *a, void *b) { recordSta(c, a, b, 5); }

class InventoryTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        signal(SIGPIPE, SIG_IGN);
        clearLogs();
        events.clear();
        global_log_level = LOG_DEBUG;
        arix_driver_ioctl = simwifi_ioctl;
        simwifi_testing::reset(kState);
        daemon = std::make_unique<cfgd_testing::Daemon>();
        memset(&context, 0, sizeof(context));
        dl_list_init(&context.event_subs);
        dl_list_init(&context.controllers);
        ASSERT_EQ(1, arix_listener_init());
        ASSERT_EQ(1, arix_event_init(&context));
        ASSERT_EQ(1, arix_ioctls_init(&context));
        ASSERT_EQ(1, arix_db_init(&context));
        arix_event_register(&context, ARIX_EVENT_IFACE_ADDED, onAdded);
        arix_event_register(&context, ARIX_EVENT_IFACE_DELETED, onDeleted);
        arix_event_register(&context, ARIX_EVENT_STATION_ADDED, onStaAdded);
        arix_event_register(&context, ARIX_EVENT_STATION_DELETED, onStaDeleted);
    }
    void TearDown() override
    {
        stop();
        arix_listener_deinit();
        arix_event_deinit(&context);
        arix_ioctls_deinit(&context);
        arix_db_deinit(&context);
        daemon.reset();
        global_log_level = LOG_INFO;
    }

    void start()
    {
        arix_controllers_init(&context);
        arix_interfaces_init(&context);
        arix_stations_init(&context);
        started = true;
    }
    void stop()
    {
        if (!started)
            return;
        started = false;
        arix_stations_deinit(&context);
        arix_interfaces_deinit(&context);
        arix_controllers_deinit(&context);
    }
    // Both passes, as the loop would turn them.
    void passes(const std::string &state)
    {
        simwifi_testing::setState(state);
        arix_interfaces_sync(&context, nullptr);
        arix_stations_sync(&context, nullptr);
    }

    Lines dump() { return splitLines(daemon->control("dump monitor")); }
    // Traps since the last call.
    Lines newTraps()
    {
        return newTrapLines(splitLines(daemon->control("traps")), seenTraps);
    }
    Lines under(const std::string &prefix) { return linesUnder(dump(), prefix); }
    bool has(const Lines &lines, const std::string &line)
    {
        return std::find(lines.begin(), lines.end(), line) != lines.end();
    }
    mon_interface_t *vap(const char *name) { return arix_interfaces_find(&context, name); }

    std::unique_ptr<cfgd_testing::Daemon> daemon;
    mon_context_t context;
    bool started = false;
    size_t seenTraps = 0;
};

TEST_F(InventoryTest, StartPublishesTheDriversInventory)
{
    ASSERT_EQ("ok\n", daemon->control("set monitor controllers wlan radios wifi9 channel 1"));
    ASSERT_EQ("ok\n", daemon->control("set monitor interfaces wlan stale stations"));
    start();
    Lines expected = { "controllers wlan radios wifi0 neighbors",
                       "controllers wlan radios wifi1 neighbors",
                       std::string("interfaces wlan wlan0 stations ") + kSta1,
                       std::string("interfaces wlan wlan0 stations ") + kSta2,
                       "interfaces wlan wlan1 stations" };
    EXPECT_EQ(expected, dump());
    EXPECT_EQ(Lines({ "interface wlan0 add", "interface wlan1 add", std::string("station wlan0 ") + kSta1 + " add",
                      std::string("station wlan0 ") + kSta2 + " add" }),
              newTraps());
    EXPECT_EQ(Lines({ "0 wlan0", "0 wlan1", std::string("4 wlan0 ") + kSta1, std::string("4 wlan0 ") + kSta2 }),
              events);
    mon_controller_t *wifi0 = arix_controllers_find(&context, "wifi0");
    ASSERT_NE(nullptr, wifi0);
    EXPECT_EQ(36, wifi0->channel);
    EXPECT_EQ(ARIX_IFACE_UP, vap("wlan1")->state);
    EXPECT_EQ(2u, dl_list_len(&context.controllers));
    // Timers for both passes are pending.
    EXPECT_EQ(1, arix_is_timeout_registered(arix_interfaces_sync, &context, nullptr));
    EXPECT_EQ(1, arix_is_timeout_registered(arix_stations_sync, &context, nullptr));

    // At shutdown the radio nodes stay; interfaces and neighbours go, with
    // no trap.
    stop();
    EXPECT_EQ(Lines({ "controllers wlan radios wifi0", "controllers wlan radios wifi1", "interfaces" }), dump());
    EXPECT_TRUE(newTraps().empty());
    EXPECT_EQ(0, arix_is_timeout_registered(arix_interfaces_sync, &context, nullptr));
}

TEST_F(InventoryTest, InterfacesComeAndGo)
{
    start();
    newTraps();
    events.clear();
    // wlan1 vanishes, wlan2 appears; wlan0 changes state silently.
    passes(kRadios + "vap wlan0 radio wifi0 state 3\nvap wlan2 radio wifi0 state 1\n");
    EXPECT_EQ(Lines({ "interface wlan2 add", "interface wlan1 del", std::string("station wlan0 ") + kSta1 + " del",
                      std::string("station wlan0 ") + kSta2 + " del" }),
              newTraps());
    EXPECT_EQ(Lines({ "0 wlan2", "1 wlan1", std::string("5 wlan0 ") + kSta1, std::string("5 wlan0 ") + kSta2 }),
              events);
    EXPECT_EQ(ARIX_IFACE_CAC, vap("wlan0")->state);
    EXPECT_EQ(nullptr, vap("wlan1"));
    EXPECT_EQ(Lines({ "controllers wlan radios wifi0 neighbors", "controllers wlan radios wifi1 neighbors",
                      "interfaces wlan wlan0 stations", "interfaces wlan wlan2 stations" }),
              dump());
    // No trap without a change.
    passes(kRadios + "vap wlan0 radio wifi0 state 3\nvap wlan2 radio wifi0 state 1\n");
    EXPECT_TRUE(newTraps().empty());
}

TEST_F(InventoryTest, StationEdgeCases)
{
    const std::string vaps = kRadios + "vap wlan0 radio wifi0 state 2\nvap wlan1 radio wifi1 state 2\n";
    start();
    newTraps();

    // Reported twice: the smaller inactivity wins.
    passes(vaps + "sta wlan0 " + kSta1 + " inact 10\nsta wlan1 " + kSta1 + " inact 5\n");
    EXPECT_EQ(Lines({ std::string("station wlan0 ") + kSta1 + " del", std::string("station wlan0 ") + kSta2 + " del",
                      std::string("station wlan1 ") + kSta1 + " add" }),
              newTraps());
    ASSERT_NE(nullptr, arix_stations_find(vap("wlan1"), kSta1));
    EXPECT_EQ(5, arix_stations_find(vap("wlan1"), kSta1)->inact);
    EXPECT_EQ(nullptr, arix_stations_find(vap("wlan0"), kSta1));
    EXPECT_TRUE(logged(std::string("Station '") + kSta1 + "' doesn't exist", LOG_ERR));

    // Roaming back to wlan0: removed from wlan1 (node, trap, event) before
    // it is added to wlan0.
    events.clear();
    passes(vaps + "sta wlan0 " + kSta1 + " inact 1\n");
    EXPECT_EQ(Lines({ std::string("station wlan1 ") + kSta1 + " del", std::string("station wlan0 ") + kSta1 + " add" }),
              newTraps());
    EXPECT_EQ(Lines({ std::string("5 wlan1 ") + kSta1, std::string("4 wlan0 ") + kSta1 }), events);

    // A VAP that leaves state run loses its stations at the next pass.
    passes(kRadios + "vap wlan0 radio wifi0 state 1\nvap wlan1 radio wifi1 state 2\nsta wlan0 " + kSta1 + "\n");
    EXPECT_EQ(Lines({ std::string("station wlan0 ") + kSta1 + " del" }), newTraps());

    // A VAP that goes down (event 3) loses them at once, without traps.
    passes(vaps + "sta wlan0 " + kSta1 + "\nsta wlan0 " + kSta2 + "\n");
    newTraps();
    arix_event_deliver(&context, ARIX_EVENT_IFACE_DOWN, vap("wlan0")->controller, vap("wlan0"));
    EXPECT_TRUE(dl_list_empty(&vap("wlan0")->stations));
    EXPECT_FALSE(has(dump(), std::string("interfaces wlan wlan0 stations ") + kSta1));
    EXPECT_TRUE(newTraps().empty());
}

TEST_F(InventoryTest, MalformedRepliesAreCheckedFirst)
{
    struct Case {
        const char *what;
        std::string state;
        Lines interfaces;
        const char *log;
    } cases[] = {
        { "count beyond the array", kRadios + "vap wlan0 radio wifi0 state 2\nquirk profile_count 200 wifi0\n",
          { "wlan0", "wlan1" }, "Controller 'wifi0' reports 200 interfaces, reading 32" },
        { "name without terminator",
          kRadios + "vap wlan0 radio wifi0 state 2\nvap wlan3 radio wifi0\nquirk profile_unterminated 1 wifi0\n",
          { "wlan1", "wlan3" }, "Ignoring an unterminated interface name from controller 'wifi0'" },
        { "quote in a name", kRadios + "vap wl\"an radio wifi0\nvap wlan0 radio wifi0\n", { "wlan0", "wlan1" },
          "Ignoring interface name 'wl\"an' from controller 'wifi0'" },
        { "dot-dot", kRadios + "vap .. radio wifi0\n", { "wlan1" }, "Ignoring interface name '..' from controller 'wifi0'" },
        { "unknown state", kRadios + "vap wlan0 radio wifi0 state 77\n", { "wlan0", "wlan1" },
          "Interface 'wlan0' reports unknown state 77" },
    };
    start();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        clearLogs();
        passes(c.state + "vap wlan1 radio wifi1\n");
        Lines names;
        for (const std::string &line : dump())
            if (line.compare(0, 15, "interfaces wlan") == 0)
                names.push_back(line.substr(16, line.find(' ', 16) - 16));
        std::sort(names.begin(), names.end());
        EXPECT_EQ(c.interfaces, names);
        EXPECT_TRUE(logged(c.log, LOG_WARNING));
    }

    // Station lists: a zero or oversized record length ends the walk; a
    // written-back length past the buffer is clamped and the zeros after
    // the records end it.
    const std::string vaps = kRadios + "vap wlan0 radio wifi0 state 2\n";
    const std::string two = vaps + "sta wlan0 " + kSta1 + "\nsta wlan0 " + kSta2 + "\n";
    passes(two + "quirk sta_len 0\n");
    EXPECT_TRUE(dl_list_empty(&vap("wlan0")->stations));
    passes(two + "quirk sta_len 60000\n");
    EXPECT_TRUE(dl_list_empty(&vap("wlan0")->stations));
    passes(two + "quirk stalist_len 65535\n");
    EXPECT_EQ(2u, dl_list_len(&vap("wlan0")->stations));

    // Failures leave the inventory as it was.
    clearLogs();
    passes(vaps + "fault STA_INFO EIO\n");
    EXPECT_TRUE(logged("Cannot get 'wlan0' station list", LOG_ERR));
    EXPECT_TRUE(logged("Stations synchronization failed", LOG_ERR));
    EXPECT_EQ(2u, dl_list_len(&vap("wlan0")->stations));
    passes(vaps + "fault pvt:56 EIO\n");
    EXPECT_TRUE(logged("Cannot get interface 'wlan0' state", LOG_ERR));
    EXPECT_TRUE(logged("Cannot discover 'interfaces'", LOG_ERR));
    EXPECT_NE(nullptr, vap("wlan0"));
}

TEST_F(InventoryTest, RestartedDaemonGetsTheInventoryBack)
{
    start();
    Lines before = dump();
    daemon.reset();
    daemon = std::make_unique<cfgd_testing::Daemon>();
    seenTraps = 0;
    EXPECT_TRUE(dump().empty());

    arix_interfaces_sync(&context, nullptr); // notices the lost session first
    EXPECT_EQ(before, dump());
    EXPECT_EQ(Lines({ "interface wlan0 add", std::string("station wlan0 ") + kSta1 + " add",
                      std::string("station wlan0 ") + kSta2 + " add", "interface wlan1 add" }),
              newTraps());
    EXPECT_TRUE(logged("Session with the configuration daemon renewed", LOG_INFO));
    // Said once: the next pass writes nothing again.
    arix_interfaces_sync(&context, nullptr);
    EXPECT_TRUE(newTraps().empty());
}

TEST_F(InventoryTest, TimersGoWithTheirInterface)
{
    auto handler = [](void *, void *) {};
    start();
    mon_interface_t *wlan0 = vap("wlan0");
    mon_station_t *sta = dl_list_first(&wlan0->stations, mon_station_t, list);
    ASSERT_EQ(0, arix_register_timeout(100, 0, handler, wlan0, nullptr));
    ASSERT_EQ(0, arix_register_timeout(100, 0, handler, &context, sta));
    passes(kRadios);
    EXPECT_EQ(nullptr, vap("wlan0"));
    EXPECT_EQ(0, arix_cancel_timeout(handler, ARIX_ALL_CTX, ARIX_ALL_CTX));
    EXPECT_EQ(1, arix_is_timeout_registered(arix_interfaces_sync, &context, nullptr));
}

TEST_F(InventoryTest, RadioInformationCapsAndStats)
{
    simwifi_testing::setState(kState + "radio wifi2 modes 0x19 bands 2 bw 0x5 nss 2 maxvaps 4 maxclients 32 maxtxpow 12"
                                       " temp 48 nf -97 busyself 128 busyothers 51 up 1\n"
                                       "vap wlan2 radio wifi2 state 2\n"
                                       "stats wlan0 752 5\nstats wlan0 1096 7\nstats wlan2 752 1\n");
    start();
    mon_controller_t *wifi0 = arix_controllers_find(&context, "wifi0");
    mon_controller_t *wifi2 = arix_controllers_find(&context, "wifi2");
    ASSERT_EQ(1, arix_controller_update_info(wifi0));
    Lines info = under("controllers wlan radios wifi0");
    for (const char *leaf : { "status up", "channel 36", "mac-address 00:03:7f:00:00:10", "associated-stations 2",
                              "tx-power 20" })
        EXPECT_TRUE(has(info, leaf)) << leaf;

    // Status by the first VAP in cac or run.
    struct {
        int first, second;
        const char *status;
    } order[] = { { 1, 3, "cac" }, { 2, 3, "up" }, { 1, 0, "down" } };
    mon_interface_t extra = {};
    strcpy(extra.name, "wlan9");
    dl_list_init(&extra.stations);
    extra.controller = wifi0;
    dl_list_add_tail(&wifi0->interfaces, &extra.list);
    for (const auto &row : order) {
        vap("wlan0")->state = row.first;
        extra.state = row.second;
        ASSERT_EQ(1, arix_controller_update_info(wifi0));
        info = under("controllers wlan radios wifi0");
        EXPECT_TRUE(has(info, std::string("status ") + row.status)) << row.status;
        EXPECT_TRUE(has(info, strcmp(row.status, "down") ? "channel 36" : "channel 0")) << row.status;
    }
    dl_list_del(&extra.list);

    // Capabilities: the driver's mode bits reordered; the board's limits
    // for wifi0, the driver's for others.
    ASSERT_EQ(1, arix_controller_update_caps(wifi2));
    EXPECT_EQ(Lines({ "bands 5GHz", "modes 802.11n", "modes 802.11a", "modes 802.11ac", "bandwidths 20MHz",
                      "bandwidths 80MHz", "spatial-streams 1", "spatial-streams 2", "tx-power 5", "tx-power 6",
                      "vaps 4", "stations 32" }),
              under("controllers wlan radios wifi2 caps"));
    ASSERT_EQ(1, arix_controller_update_caps(wifi0));
    Lines caps = under("controllers wlan radios wifi0 caps");
    EXPECT_TRUE(has(caps, "tx-power 20") && !has(caps, "tx-power 21") && has(caps, "vaps 8") && has(caps, "stations 64"));

    // Statistics: the VAPs' counters summed; thermal and busy values.
    ASSERT_EQ(1, arix_controller_update_stats(wifi2));
    Lines stats = under("controllers wlan radios wifi2 stats");
    for (const char *leaf : { "tx-data-frames 1", "temperature 48", "channel-utilization-self 50",
                              "channel-utilization-others 20", "noise-floor -97" })
        EXPECT_TRUE(has(stats, leaf)) << leaf;
    ASSERT_EQ(1, arix_controller_update_stats(wifi0));
    EXPECT_TRUE(has(under("controllers wlan radios wifi0 stats"), "tx-data-frames 12"));
    EXPECT_TRUE(has(under("controllers wlan radios wifi0 stats"), "tx-unicast-data-frames 5"));
}

TEST_F(InventoryTest, InterfaceAndStationValues)
{
    // U(4) = 5, M(4) = 7, M(6) = 2, U(39) all bits set.
    simwifi_testing::setState(
        kRadios + "vap wlan0 radio wifi0 state 2 mac 00:03:7f:00:01:10 rate 866700\n"
                  "sta wlan0 aa:bb:cc:dd:ee:01 mode 19 nss 0x12 bands 2 rssi 40 nf -95 ip 192.168.0.1 assoc 600"
                  " inact 3 authmodes 0x40 ucipher 0x208 mcipher 0x8 mmgcipher 0x40 keymgmt 0 seccaps 0x80\n"
                  "stats wlan0 752 5\nstats wlan0 1096 7\nstats wlan0 1112 2\nstats wlan0 1032 0xffffffffffffffff\n"
                  "stastats wlan0 aa:bb:cc:dd:ee:01 124 10\nstastats wlan0 aa:bb:cc:dd:ee:01 128 3\n"
                  "stastats wlan0 aa:bb:cc:dd:ee:01 488 0x100000007 8\n");
    start();
    mon_interface_t *wlan0 = vap("wlan0");
    ASSERT_EQ(1, arix_interface_update(wlan0));
    Lines info = under("interfaces wlan wlan0");
    for (const char *leaf : { "phy wifi0", "status up", "mac-address 00:03:7f:00:01:10", "associated-stations 1",
                              "max-rate 866700", "stats tx-data-frames 12", "stats tx-broadcast-data-frames 5",
                              "stats tx-unicast-last-mcs 0" })
        EXPECT_TRUE(has(info, leaf)) << leaf;

    Lines sta = under(std::string("interfaces wlan wlan0 stations ") + kSta1);
    for (const char *leaf : { "phy 802.11ac", "bandwidth 80Mhz", "ipv4-address 192.168.0.1", "uptime 600",
                              "inactivity-time 3", "snr 40", "rssi -55", "security authentication-mode rsn",
                              "security authentication-suite none", "security pairwise-cipher aes_ccm,aes_gcm",
                              "security pmf optional", "caps spatial-streams 2", "caps bands 5GHz",
                              "stats tx-errors 7", "stats rx-retries 7" })
        EXPECT_TRUE(has(sta, leaf)) << leaf;

    // A failing request writes nothing.
    simwifi_testing::setState(kRadios + "vap wlan0 radio wifi0 state 2\nfault pvt:57 EIO\n");
    EXPECT_EQ(0, arix_interface_update_info(wlan0));
}

TEST(InterfaceNames, OnlyPlainNamesAreTaken)
{
    const struct {
        const char *name;
        int valid;
    } table[] = {
        { "wlan0", 1 }, { "ath1.sta", 1 }, { "veth-a_b", 1 }, { "abcdefghijklmno", 1 }, { "abcdefghijklmnop", 0 },
        { "", 0 },      { ".", 0 },        { "..", 0 },       { "...", 1 },             { "wl an", 0 },
        { "wl\"an", 0 }, { "wl\\an", 0 },  { "wl/an", 0 },    { "wl\tan", 0 },
    };
    for (const auto &row : table)
        EXPECT_EQ(row.valid, arix_utils_valid_ifname(row.name, 16)) << row.name;
    char field[16];
    memset(field, 'a', sizeof(field));
    EXPECT_EQ(0, arix_utils_valid_ifname(field, sizeof(field))); // no terminator inside
}

} // namespace
