// Link and wireless events fed to the walks as the bytes of one read, with
// the simulated driver and the stand-in configuration daemon around them.
// The clock is the hand-driven one: the scan timers run from arix_run_pass.
#include <sched.h>
#include <time.h>

#include <stdexcept>

#include "arix_neighbors.h"
#include "arix_netlink.h"
#include "arix_system.h"
#include "fake_time.h"
#include "mon_fixture.h"
#include "netlink_bytes.h"
#include "scan_records.h"

namespace {

using namespace nlbytes;
using simwifi_testing::scanDone;

// Checks how link and wireless messages change the monitor's interfaces, stations, radios and
// timers. Built message bytes go to the walks through feed or feedWireless, and cached state, log
// lines, traps and script calls are compared afterwards; the last test uses a real socket instead.
// What the driver answers is set separately with setState, so a test can make message and driver
// agree or contradict each other. Events, traps and logs pile up until they are cleared or
// drained, so the place of those calls decides what a later check sees.
const std::string kRadios = "radio wifi0 mac 00:03:7f:00:00:10 channel 36 cbs 3\n"
                            "radio wifi1 mac 00:03:7f:00:00:11 channel 6\n";
// Kept apart from wlan0 so that a test can restate wlan0 with another state or flag and still hand
// setState the full set of VAPs.
const std::string kOthers = "vap wlan1 radio wifi0 state 2\n"
                            "vap wlan5 radio wifi1 state 2\n";
const std::string kVaps = "vap wlan0 radio wifi0 state 2\n" + kOthers;
const uint8_t kMac[6] = { 0xaa, 0xbb, 0xcc, 0xdd, 0xee, 0x02 };

// Filled by the two callbacks below in order of delivery. It outlives a single test, which is why
// SetUp empties it.
Lines events;
void onRun(mon_context_t *, void *, void *b) { events.push_back(std::string("run ") + ((mon_interface_t *)b)->name); }
void onDown(mon_context_t *, void *, void *b) { events.push_back(std::string("down ") + ((mon_interface_t *)b)->name); }

// Payload of a join: 6 MAC bytes, 2 bytes of padding and a 4-byte flag appended by put, 12 bytes
// in all. The leave events reuse it, since they need just the first 6 bytes.
Bytes staData(uint32_t flag)
{
    Bytes b(kMac, kMac + 6);
    b.resize(8, 0);
    put(b, flag, 4);
    return b;
}

// The reason follows 12 leading bytes, so the payload is 16 bytes long; a payload of 12 is the
// too-short case in WirelessWalkChecksLengths.
Bytes bkscanData(uint32_t reason)
{
    Bytes b(12, 0);
    put(b, reason, 4);
    return b;
}

class NetlinkTest : public MonFixture {
protected:
    std::string driverState() override { return kRadios + kVaps; }
    void SetUp() override
    {
        // The base set-up comes first because the subscriptions below need a working context, and
        // the logs are cleared last so that no test sees lines from the set-up.
        MonFixture::SetUp();
        events.clear();
        arix_event_register(&context, ARIX_EVENT_IFACE_RUN, onRun);
        arix_event_register(&context, ARIX_EVENT_IFACE_DOWN, onDown);
        clearLogs();
    }
    void feed(const Bytes &b) { arix_netlink_process(&context, b.data(), b.size()); }
    void feedWireless(const std::string &name, const Bytes &events)
    {
        netlink_process_wireless(&context, name.c_str(), events.data(), events.size());
    }
    // Runs the timers that are due after secs seconds, one a pass.
    void advance(int secs)
    {
        fakeAdvance(secs);
        for (;;) {
            // Only the head of the list is looked at, which relies on the list being ordered by
            // due time. The comparison is strict, so a timer due exactly now still runs:
            // advance(5) fires one set for 5 seconds ahead. The head is read again after each pass
            // because a handler may have added or removed timers.
            mon_timeout_t *first = dl_list_first(&arix_mon.timeouts, mon_timeout_t, list);
            if (!first || arix_time_before(&fake_now, &first->time))
                return;
            arix_run_pass();
        }
    }
};

TEST_F(NetlinkTest, NewLinkChangesStateOnce)
{
    // The cached state is forced down while the driver reports state 2, so the message has a real
    // change to find.
    vap("wlan0")->state = ARIX_IFACE_DOWN;
    Bytes up = link(RTM_NEWLINK, { ifname("wlan0") }, IFF_UP);
    feed(up);
    EXPECT_EQ(ARIX_IFACE_RUN, vap("wlan0")->state);
    EXPECT_EQ(Lines({ "run wlan0" }), events);
    EXPECT_EQ(Lines({ "interface wlan0 chg" }), newTraps());
    EXPECT_TRUE(logged("Interface 'wlan0' changed from 'down' to 'run'", LOG_INFO));
    // The same message again finds the cached state already equal to the driver's, so neither an
    // event nor a trap may follow.
    feed(up);
    EXPECT_EQ(Lines({ "run wlan0" }), events);
    EXPECT_TRUE(newTraps().empty());

    // The message disagrees with the interface flags: no check.
    simwifi_testing::setState(kRadios + "vap wlan0 radio wifi0 state 2 up 0\n" + kOthers);
    // UP serves as a marker here: a state read would turn it into RUN, because the driver still
    // reports state 2. That it stays UP shows the contradictory message was dropped before the
    // state was read.
    vap("wlan0")->state = ARIX_IFACE_UP;
    feed(up);
    EXPECT_EQ(ARIX_IFACE_UP, vap("wlan0")->state);

    // Down: event 3 and the station list goes.
    simwifi_testing::setState(kRadios + "vap wlan0 radio wifi0 state 0 up 0\n" + kOthers);
    // Now the message flags and the driver's flags are both down, so the check goes ahead and
    // moves the VAP from UP to DOWN.
    feed(link(RTM_NEWLINK, { ifname("wlan0") }, 0));
    EXPECT_EQ(Lines({ "run wlan0", "down wlan0" }), events);
    EXPECT_EQ(Lines({ "interface wlan0 chg" }), newTraps());
}

TEST_F(NetlinkTest, StateReadFailures)
{
    // The same EIO is judged by the reason for the read. For a radio coming up it is an error; for
    // a link going down it is taken as a sign that the interface has gone, and is logged at info
    // level.
    simwifi_testing::setState(kRadios + kVaps + "fault pvt:56 EIO wlan0\n");
    clearLogs();
    interface_change_state(vap("wlan0"), ARIX_CHG_RADIO_UP);
    EXPECT_TRUE(logged("Cannot get interface 'wlan0' state", LOG_ERR));
    clearLogs();
    interface_change_state(vap("wlan0"), ARIX_CHG_LINK_DOWN);
    EXPECT_TRUE(logged("Cannot get interface 'wlan0' state interface deleted", LOG_INFO));
    // A VAP that is gone is no error, whatever the reason.
    simwifi_testing::setState(kRadios + kVaps + "fault pvt:56 ENODEV wlan0\n");
    clearLogs();
    interface_change_state(vap("wlan0"), ARIX_CHG_RADIO_UP);
    EXPECT_TRUE(logged("Cannot get interface 'wlan0' state interface deleted", LOG_INFO));
    EXPECT_FALSE(logged("Cannot get interface 'wlan0' state", LOG_ERR));
    EXPECT_TRUE(newTraps().empty());
}

TEST_F(NetlinkTest, NewInterfacesAndRefusedNames)
{
    // The driver now knows two more VAPs, but the monitor has not synchronized, so they can only
    // become known through a message. wlan3 sits on wifi7, a radio the monitor does not have.
    simwifi_testing::setState(kRadios + kVaps + "vap wlan2 radio wifi0 state 2\nvap wlan3 radio wifi7\n");
    const struct {
        const char *what;
        Bytes msg;
        const char *log;
    } cases[] = {
        { "not a VAP", link(RTM_NEWLINK, { ifname("eth0") }), nullptr },
        { "radio unknown to the driver", link(RTM_NEWLINK, { ifname("wlan9") }),
          "Cannot find controller for interface 'wlan9'" },
        { "radio unknown here", link(RTM_NEWLINK, { ifname("wlan3") }), "Controller 'wifi7' doesn't exist" },
        { "name not terminated in its attribute", link(RTM_NEWLINK, { attr(IFLA_IFNAME, text("wlan2", false)) }),
          nullptr },
        { "name with a blank", link(RTM_NEWLINK, { ifname("wlan2 x") }), nullptr },
        { "name with a quote", link(RTM_NEWLINK, { ifname("wlan\"2") }), nullptr },
        { "name attribute too long", link(RTM_NEWLINK, { attr(IFLA_IFNAME, text("wlan0123456789ab")) }), nullptr },
        { "attribute shorter than its header", link(RTM_NEWLINK, { attr(IFLA_IFNAME, text("wlan2"), 3) }),
          nullptr },
        { "attribute past the message", link(RTM_NEWLINK, { attr(IFLA_IFNAME, text("wlan2"), 200) }), nullptr },
    };
    // The malformed names are variants of wlan2, a VAP the driver would accept, so its absence
    // shows that the name itself was refused. The overlong one has 16 characters plus a
    // terminator, 17 bytes against the 16 of IFNAMSIZ. The attribute length 3 is below the 4-byte
    // attribute header, and 200 runs past the end of the message.
    for (const auto &c : cases) {
        clearLogs();
        feed(c.msg);
        EXPECT_EQ(nullptr, vap("wlan2")) << c.what;
        if (c.log) {
            EXPECT_TRUE(logged(c.log, LOG_ERR)) << c.what;
        }
    }
    EXPECT_TRUE(newTraps().empty());
    feed(link(RTM_NEWLINK, { ifname("wlan2") }));
    ASSERT_NE(nullptr, vap("wlan2"));
    // The message that makes a VAP known only adds it. It starts as down, although the driver
    // already reports state 2, and the single trap is the add.
    EXPECT_EQ(ARIX_IFACE_DOWN, vap("wlan2")->state);
    EXPECT_EQ(Lines({ "interface wlan2 add" }), newTraps());
}

TEST_F(NetlinkTest, DeletedLinksAndBridgePorts)
{
    // The kernel also sends RTM_DELLINK in the bridge family when a port leaves its bridge, and
    // the device lives on. Only the pair of AF_BRIDGE and a master attribute means that; either
    // one alone is a real deletion.
    const struct {
        const char *what;
        uint8_t family;
        bool master;
        bool deleted;
    } cases[] = {
        { "a bridge port leaving its bridge", AF_BRIDGE, true, false },
        { "a bridge message without master", AF_BRIDGE, false, true },
        { "a plain link with a master", AF_UNSPEC, true, true },
        { "a plain link", AF_UNSPEC, false, true },
    };
    for (const auto &c : cases) {
        simwifi_testing::setState(kRadios + kVaps);
        // Brings wlan1 back when an earlier case has deleted it. The add trap this may cause is
        // drained below, so that the check sees nothing but the traps of the message.
        arix_interfaces_sync(&context, nullptr);
        ASSERT_NE(nullptr, vap("wlan1"));
        newTraps();
        std::vector<Bytes> attrs = { ifname("wlan1") };
        if (c.master)
            attrs.push_back(attr(IFLA_MASTER, u32(7)));
        feed(link(RTM_DELLINK, attrs, 0, c.family));
        EXPECT_EQ(c.deleted, vap("wlan1") == nullptr) << c.what;
        EXPECT_EQ(c.deleted ? Lines({ "interface wlan1 del" }) : Lines(), newTraps()) << c.what;
    }
}

TEST_F(NetlinkTest, MessageWalkStopsAtWhatDoesNotFit)
{
    vap("wlan0")->state = ARIX_IFACE_DOWN;
    // This message is 44 bytes long: 16 of netlink header, 16 of link header, and a name attribute
    // of 4 + 6 bytes padded to 12. The leftover counts in the table follow from that. A bad length
    // in the first of two messages leaves all 88 bytes, while a length of 20 fits the read but not
    // the link header, so 20 are consumed and 24 remain.
    Bytes good = link(RTM_NEWLINK, { ifname("wlan0") });
    const struct {
        const char *what;
        Bytes read;
        bool handled;
        const char *extra;
    } cases[] = {
        { "shorter than a header", Bytes(good.begin(), good.begin() + 15), false,
          "extra '15' bytes left at the end of the message" },
        { "length below a header", concat({ link(RTM_NEWLINK, { ifname("wlan0") }, 1, 0, 12), good }), false,
          "extra '88' bytes left at the end of the message" },
        { "length past the read", link(RTM_NEWLINK, { ifname("wlan0") }, 1, 0, 100), false,
          "extra '44' bytes left at the end of the message" },
        { "no room for the link header", link(RTM_NEWLINK, { ifname("wlan0") }, 1, 0, 20), false,
          "extra '24' bytes left at the end of the message" },
        { "other types are skipped", concat({ link(RTM_NEWADDR, { ifname("wlan0") }), good }), true, nullptr },
    };
    for (const auto &c : cases) {
        // The driver reports wlan0 as running, so a handled message must turn this DOWN into RUN,
        // and a skipped one leaves it.
        vap("wlan0")->state = ARIX_IFACE_DOWN;
        clearLogs();
        feed(c.read);
        EXPECT_EQ(c.handled, vap("wlan0")->state == ARIX_IFACE_RUN) << c.what;
        if (c.extra) {
            EXPECT_TRUE(logged(c.extra, LOG_ERR)) << c.what;
        }
        else
            EXPECT_FALSE(loggedContaining("extra '")) << c.what;
    }
}

TEST_F(NetlinkTest, WirelessWalkChecksLengths)
{
    // A wireless event has a 4-byte header, and a custom event 4 more bytes of data length and
    // flags before its payload. The join therefore takes 8 + 12 = 20 bytes, which is the 20 in
    // '40>20', and the 12 in '30<12' is what remains for its data. The bytes 0x02, 0x8C are
    // IWEVCUSTOM in little-endian order.
    const struct {
        const char *what;
        Bytes events;
        const char *log;
    } cases[] = {
        { "event of its header only", Bytes{ 4, 0, 0x02, 0x8C }, "Unexpected 'iw_event' length '4<4'" },
        { "event past the payload", custom(10, staData(0), -1, 40), "Unexpected 'iw_event' length '40>20'" },
        { "custom event without its point header", Bytes{ 6, 0, 0x02, 0x8C, 0, 0 },
          "Unexpected 'iw_event' length '6<8'" },
        { "custom data past the event", custom(10, staData(0), 30), "Unexpected 'IWEVCUSTOM' event length '30<12'" },
        { "join shorter than its fields", custom(10, Bytes(kMac, kMac + 6)),
          "Unexpected custom event '10' length '6<12'" },
        { "leave shorter than a MAC", custom(19, Bytes(kMac, kMac + 5)), "Unexpected custom event '19' length '5<6'" },
        { "scan event without its reason", custom(37, Bytes(12, 0)), "Unexpected custom event '37' length '12<16'" },
        { "channel event without data", custom(28, Bytes()), "Unexpected custom event '28' length '0<1'" },
    };
    for (const auto &c : cases) {
        clearLogs();
        feedWireless("wlan0", c.events);
        EXPECT_TRUE(logged(c.log, LOG_ERR)) << c.what;
        EXPECT_FALSE(arix_station_exist(vap("wlan0"), kMac)) << c.what;
    }
    // The events before a bad one still count.
    feedWireless("wlan0", concat({ custom(10, staData(0)), Bytes{ 2, 0, 0, 0 } }));
    EXPECT_TRUE(arix_station_exist(vap("wlan0"), kMac));
}

TEST_F(NetlinkTest, CustomEvents)
{
    // Station joins and leaves.
    feed(wireless("wlan0", custom(10, staData(1))));
    EXPECT_FALSE(arix_station_exist(vap("wlan0"), kMac));
    // Three pairs of join and leave ids: 10 with 19, 21 with 20, and 22 with 33. Each leave
    // removes the station again, so the next join has to add it afresh.
    for (uint16_t id : { 10, 21, 22 }) {
        feed(wireless("wlan0", custom(id, staData(0))));
        EXPECT_TRUE(arix_station_exist(vap("wlan0"), kMac)) << id;
        feed(wireless("wlan0", custom(id == 10 ? 19 : id == 21 ? 20 : 33, staData(0))));
        EXPECT_FALSE(arix_station_exist(vap("wlan0"), kMac)) << id;
    }
    newTraps();

    // A channel change to the same channel still traps every VAP of the radio.
    radio("wifi0")->channel = 36;
    clearLogs();
    feed(wireless("wlan0", custom(28, Bytes{ 36 })));
    EXPECT_EQ(Lines({ "interface wlan0 chg", "interface wlan1 chg" }), newTraps());
    EXPECT_FALSE(loggedContaining("is now using channel"));
    feed(wireless("wlan0", custom(28, Bytes{ 40 })));
    EXPECT_EQ(40, radio("wifi0")->channel);
    EXPECT_TRUE(logged("Controller 'wifi0' is now using channel '40'", LOG_INFO));
    EXPECT_EQ(2u, newTraps().size());

    // Radio events name the radio.
    clearLogs();
    feed(wireless("wifi0", custom(41, Bytes{ 52 })));
    EXPECT_TRUE(logged("Controller 'wifi0' detected a radar at channel '52'", LOG_INFO));
    feed(wireless("wifi0", custom(44, Bytes{ 52 })));
    EXPECT_TRUE(logged("Channel '52' from controller 'wifi0' added to the non-occupancy list", LOG_INFO));
    feed(wireless("wifi0", custom(45, Bytes{ 52 })));
    EXPECT_TRUE(logged("Channel '52' from controller 'wifi0' removed from the non-occupancy list", LOG_INFO));
    // State 3 is read as CAC. The event makes the monitor read the VAPs of wifi0 again, and wlan1
    // is still in state 2, so only wlan0 traps.
    simwifi_testing::setState(kRadios + "vap wlan0 radio wifi0 state 3\nvap wlan1 radio wifi0 state 2\n");
    feed(wireless("wifi0", custom(42, Bytes())));
    EXPECT_EQ(ARIX_IFACE_CAC, vap("wlan0")->state);
    EXPECT_EQ(Lines({ "interface wlan0 chg" }), newTraps());

    // Unknown objects and notes are dropped.
    clearLogs();
    feed(wireless("wlan9", custom(10, staData(0))));
    EXPECT_TRUE(logged("Interface 'wlan9' doesn't exist", LOG_ERR));
    feed(wireless("wifi9", custom(41, Bytes{ 1 })));
    EXPECT_TRUE(logged("Controller 'wifi9' doesn't exist", LOG_ERR));
    clearLogs();
    // The interface does not exist, yet no error is logged: these ids are dropped before the name
    // is looked up.
    feedWireless("wlan9", custom(0, text("Channel Utilization: 12 34")));
    feedWireless("wlan9", custom(99, Bytes()));
    EXPECT_TRUE(capturedLogs().empty());
}

TEST_F(NetlinkTest, BackgroundScanTimers)
{
    mon_controller_t *wifi0 = radio("wifi0");
    ScanRec r;
    r.stamp_ms = (int64_t)time(nullptr) * 1000;
    wifi0->sweep_interval = 600;
    // The scan result belongs to wlan0, while the events below arrive on wlan1.
    simwifi_testing::setState(kRadios + kVaps + "scanraw wlan0 " + hexText(scanBytes(r)) + "\n");

    feed(wireless("wlan1", custom(37, bkscanData(1))));
    EXPECT_TRUE(logged("Avoid background scanning event on not running state", LOG_DEBUG));

    wifi0->bkscan_running = 1;
    // Two completion events five seconds apart must not leave a second reading behind. The
    // neighbors are there after another five seconds, and ten more seconds bring nothing.
    feed(wireless("wlan1", custom(37, bkscanData(1))));
    advance(5);
    feed(wireless("wlan1", custom(37, bkscanData(1))));
    EXPECT_TRUE(logged("Scan complete wlan1\n", LOG_DEBUG));
    clearLogs();
    advance(5);
    // one completion, from the first running VAP
    EXPECT_TRUE(logged("Synchronizing neighbors from controller 'wifi0'", LOG_INFO));
    EXPECT_EQ(1u, dl_list_len(&wifi0->neighbors));
    clearLogs();
    advance(10);
    EXPECT_FALSE(loggedContaining("Synchronizing neighbors"));

    // Cancelled: after 30 s a driver still scanning is restarted.
    wifi0->bkscan_enabled = 1;
    simwifi_testing::setState("radio wifi0 cbs 1\nradio wifi1\n" + kVaps);
    feed(wireless("wlan1", custom(37, bkscanData(2))));
    EXPECT_TRUE(logged("Scan cancelled wlan1\n", LOG_DEBUG));
    // Stops one second short of the 30, to show that the restart does not come early. The next
    // second brings it as three calls in a fixed order: off, wait time, on.
    advance(29);
    EXPECT_TRUE(scriptCalls("iwpriv").empty());
    advance(1);
    EXPECT_EQ(Lines({ "[\"wifi0\", \"cbs_bkscanen\", \"0\"]", "[\"wifi0\", \"cbs_waittime\", \"60000\"]",
                      "[\"wifi0\", \"cbs_bkscanen\", \"1\"]" }),
              scriptCalls("iwpriv"));

    feed(wireless("wlan1", custom(37, bkscanData(5))));
    EXPECT_TRUE(logged("Unknown scan complete reason wlan1 reason : 5\n", LOG_ERR));

    // A deleted VAP takes its pending timers with it.
    feed(wireless("wlan1", custom(37, bkscanData(1))));
    feed(wireless("wlan1", custom(37, bkscanData(2))));
    feed(link(RTM_DELLINK, { ifname("wlan1") }, 0));
    EXPECT_EQ(nullptr, vap("wlan1"));
    clearLogs();
    advance(30);
    EXPECT_FALSE(loggedContaining("Synchronizing neighbors"));
    EXPECT_FALSE(loggedContaining("cbs"));
}

TEST_F(NetlinkTest, ActiveScanCompletion)
{
    mon_controller_t *wifi0 = radio("wifi0");
    ScanRec r;
    r.stamp_ms = (int64_t)time(nullptr) * 1000;
    wifi0->sweep_interval = 600;
    simwifi_testing::setState(kRadios + kVaps + "scanraw wlan0 " + hexText(scanBytes(r)) + "\n");

    // While background scanning runs, a scan-done event is taken as its own and ignored, so the
    // waiting scan record is not read into the neighbor list.
    wifi0->bkscan_running = 1;
    feed(wireless("wlan0", scanDone()));
    EXPECT_TRUE(logged("CBS scan finalized event. Ignore", LOG_DEBUG));
    EXPECT_EQ(0u, dl_list_len(&wifi0->neighbors));

    wifi0->bkscan_running = 0;
    // Once the active scan has ended, its flag is cleared, the results are read, and background
    // scanning starts again because it is enabled.
    wifi0->bkscan_enabled = 1;
    wifi0->active_scan = 1;
    feed(wireless("wlan0", scanDone()));
    EXPECT_TRUE(logged("Active scan finalized\n", LOG_INFO));
    EXPECT_EQ(0, wifi0->active_scan);
    EXPECT_EQ(1u, dl_list_len(&wifi0->neighbors));
    EXPECT_EQ(1, wifi0->bkscan_running);
    EXPECT_EQ(2u, scriptCalls("iwpriv").size());

    clearLogs();
    feed(wireless("wlan9", scanDone()));
    EXPECT_TRUE(logged("netlink_process_active_scan: Interface 'wlan9' doesn't exist", LOG_ERR));
}

TEST_F(NetlinkTest, LedRefreshEveryTenSeconds)
{
    arix_system_init(&context);
    const Lines first = { "[\"normal\", \"0\", \"0\"]" };
    EXPECT_EQ(first, scriptCalls("leds"));
    // The state is written directly, so no event reaches the LED code and only the periodic
    // refresh can notice the change.
    vap("wlan5")->state = ARIX_IFACE_UP; // wifi1 stops running, unannounced
    advance(9);
    EXPECT_EQ(first, scriptCalls("leds"));
    advance(1);
    EXPECT_EQ(Lines({ first[0], "[\"normal\", \"0\", \"disabled\"]" }), scriptCalls("leds"));
    arix_system_deinit(&context);
    // Changes the state once more after the shutdown; a refresh timer left behind would run the
    // script a third time.
    vap("wlan5")->state = ARIX_IFACE_RUN;
    advance(10);
    EXPECT_EQ(2u, scriptCalls("leds").size());
}

// Last: it moves the test process into a network namespace of its own.
TEST_F(NetlinkTest, EventsThroughTheLinkGroup)
{
    Bytes join = simwifi_testing::customEvent(10, staData(0));
    // Without a network namespace of its own and a listening socket, the injection must throw. The
    // same bytes are delivered further down, once both exist.
    EXPECT_THROW(simwifi_testing::injectWireless("wlan0", join), std::runtime_error);
    // Needs the privilege to create a network namespace, and nothing moves the process back
    // afterwards, so later tests would run without the original network.
    ASSERT_EQ(0, unshare(CLONE_NEWNET));
    ASSERT_EQ(1, arix_netlink_init(&context));
    EXPECT_GT(context.netlink_sock, 0);
    simwifi_testing::injectWireless("wlan0", join);
    arix_run_pass();
    EXPECT_TRUE(arix_station_exist(vap("wlan0"), kMac));
    arix_netlink_deinit(&context);
    EXPECT_EQ(0, context.netlink_sock);
}

} // namespace
