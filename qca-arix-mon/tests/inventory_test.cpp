// The inventory end to end: the simulated driver on one side, the stand-in
// configuration daemon on the other (the test runs in a private /tmp and
// /run).  Passes are called directly, as their timeouts would.
#include <gtest/gtest.h>

#include <signal.h>
#include <syslog.h>

#include <algorithm>
#include <cstring>
#include <map>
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
// wlan0 is in state run (2) with two stations, wlan1 merely up (1) with none. Tests that need
// stations on wlan1 therefore have to put it in state 2 themselves.
const std::string kState = kRadios +
    "vap wlan0 radio wifi0 state 2\n"
    "vap wlan1 radio wifi1 state 1\n"
    "sta wlan0 aa:bb:cc:dd:ee:01 inact 5\n"
    "sta wlan0 aa:bb:cc:dd:ee:02 inact 7\n";

const char *const kSta1 = "aa:bb:cc:dd:ee:01";
const char *const kSta2 = "aa:bb:cc:dd:ee:02";

// Events as "id name" lines.
Lines events;

// For ids 0 and 1 the second argument is the interface name itself; for higher ids it is taken as
// an interface whose name is read. Passing the wrong id would misread the pointer.
void recordIface(mon_context_t *, void *, void *b, int id)
{
    events.push_back(std::to_string(id) + " " + (id <= 1 ? (const char *)b : ((mon_interface_t *)b)->name));
}
// The first argument is the interface and the second points to six raw address bytes. Both are
// turned into text during the callback, so the recorded line does not depend on the interface or
// station living on afterwards. The buffer holds 17 characters and the terminator.
void recordSta(mon_context_t *, void *a, void *b, int id)
{
    char mac[18];
    const uint8_t *m = (const uint8_t *)b;
    snprintf(mac, sizeof(mac), "%02x:%02x:%02x:%02x:%02x:%02x", m[0], m[1], m[2], m[3], m[4], m[5]);
    events.push_back(std::to_string(id) + " " + ((mon_interface_t *)a)->name + " " + mac);
}
// A callback is not told which event it serves, so each of these wrappers supplies the number that
// appears at the start of the recorded line.
void onAdded(mon_context_t *c, void *a, void *b) { recordIface(c, a, b, 0); }
void onDeleted(mon_context_t *c, void *a, void *b) { recordIface(c, a, b, 1); }
void onStaAdded(mon_context_t *c, void *a, void *b) { recordSta(c, a, b, 4); }
void onStaDeleted(mon_context_t *c, void *a, void *b) { recordSta(c, a, b, 5); }

// Joins a simulated driver, a configuration daemon and a monitor context. SetUp leaves the
// inventory unstarted, so that a test can first plant nodes in the daemon or change the driver's
// state; the test then calls start() itself. TearDown calls stop() in any case.
class InventoryTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Writing to a socket whose peer has gone would otherwise kill the test process, and one
        // test does take the daemon away under an open session.
        signal(SIGPIPE, SIG_IGN);
        clearLogs();
        events.clear();
        global_log_level = LOG_DEBUG;
        arix_driver_ioctl = simwifi_ioctl;
        simwifi_testing::reset(kState);
        // Started before arix_db_init below, so a daemon is already running when the session is
        // set up.
        daemon = std::make_unique<cfgd_testing::Daemon>();
        memset(&context, 0, sizeof(context));
        // After memset the list heads hold null pointers, which is not an empty list: an empty one
        // points to itself. Both need this before anything walks or extends them.
        dl_list_init(&context.event_subs);
        dl_list_init(&context.controllers);
        ASSERT_EQ(1, arix_listener_init());
        ASSERT_EQ(1, arix_event_init(&context));
        ASSERT_EQ(1, arix_ioctls_init(&context));
        ASSERT_EQ(1, arix_db_init(&context));
        // Subscribed before start(), so the additions made while the first inventory is built are
        // recorded as well.
        arix_event_register(&context, ARIX_EVENT_IFACE_ADDED, onAdded);
        arix_event_register(&context, ARIX_EVENT_IFACE_DELETED, onDeleted);
        arix_event_register(&context, ARIX_EVENT_STATION_ADDED, onStaAdded);
        arix_event_register(&context, ARIX_EVENT_STATION_DELETED, onStaDeleted);
    }
    void TearDown() override
    {
        // The inventory goes first, while the timers, event bus, driver access and daemon session
        // it was built on still exist. The daemon itself is dropped only after the session has
        // been closed.
        stop();
        arix_listener_deinit();
        arix_event_deinit(&context);
        arix_ioctls_deinit(&context);
        arix_db_deinit(&context);
        daemon.reset();
        global_log_level = LOG_INFO;
    }

    // Radios come first, then their interfaces, then the interfaces' stations, since each level
    // hangs off the one before. The flag tells stop() that there is something to take down.
    void start()
    {
        arix_controllers_init(&context);
        arix_interfaces_init(&context);
        arix_stations_init(&context);
        started = true;
    }
    // Takes the levels down in the reverse order of start(). The flag makes a second call
    // harmless, which matters because some tests stop midway and TearDown then calls this again.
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
        // The driver's state is set before either pass reads it. The interface pass runs first so
        // that a VAP which has just appeared, or just changed state, is known by the time the
        // station pass decides whose lists to read.
        simwifi_testing::setState(state);
        arix_interfaces_sync(&context, nullptr);
        arix_stations_sync(&context, nullptr);
    }

    Lines dump() { return splitLines(daemon->control("dump monitor")); }
    // Traps since the last call.
    Lines newTraps()
    {
        // The daemon hands back its whole trap history, and seenTraps remembers how much of it
        // earlier calls have consumed. Calling this and ignoring the result discards the traps
        // seen so far.
        return newTrapLines(splitLines(daemon->control("traps")), seenTraps);
    }
    // The returned lines have the prefix removed, so tests compare with the remainder, such as
    // "status up".
    Lines under(const std::string &prefix) { return linesUnder(dump(), prefix); }
    bool has(const Lines &lines, const std::string &line)
    {
        return std::find(lines.begin(), lines.end(), line) != lines.end();
    }
    // Searches the inventory on each call and gives null once the interface is gone. A pointer
    // kept from before a pass may refer to an interface that the pass removed.
    mon_interface_t *vap(const char *name) { return arix_interfaces_find(&context, name); }

    std::unique_ptr<cfgd_testing::Daemon> daemon;
    mon_context_t context;
    bool started = false;
    // A position within one daemon's trap history, so it must return to zero when the daemon is
    // replaced, or the new daemon's first traps would be skipped.
    size_t seenTraps = 0;
};

TEST_F(InventoryTest, StartPublishesTheDriversInventory)
{
    // Leftovers such as an earlier run might have left. Neither wifi9 nor the interface named
    // stale is in the expected dump, so starting has to clear both subtrees before publishing.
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
    // Both interfaces are announced before the first station, in the same order as the traps.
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
    // A pass timer left behind would fire on an inventory that has already been taken down.
    EXPECT_EQ(0, arix_is_timeout_registered(arix_interfaces_sync, &context, nullptr));
}

TEST_F(InventoryTest, InterfacesComeAndGo)
{
    // Start reports the whole initial inventory. Those traps and events are dropped here so that
    // the checks below see just what the next pass causes.
    start();
    newTraps();
    events.clear();
    // wlan1 vanishes, wlan2 appears; wlan0 changes state silently.
    passes(kRadios + "vap wlan0 radio wifi0 state 3\nvap wlan2 radio wifi0 state 1\n");
    // The addition of wlan2 is reported before the removal of wlan1. The station removals follow
    // from the second pass, as the new state lists no stations for wlan0.
    EXPECT_EQ(Lines({ "interface wlan2 add", "interface wlan1 del", std::string("station wlan0 ") + kSta1 + " del",
                      std::string("station wlan0 ") + kSta2 + " del" }),
              newTraps());
    EXPECT_EQ(Lines({ "0 wlan2", "1 wlan1", std::string("5 wlan0 ") + kSta1, std::string("5 wlan0 ") + kSta2 }),
              events);
    // The new state is stored even though no trap or event announced it.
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
    // wlan1 is in state 2 here, unlike in kState, because stations are kept only on a VAP in state
    // run.
    const std::string vaps = kRadios + "vap wlan0 radio wifi0 state 2\nvap wlan1 radio wifi1 state 2\n";
    start();
    newTraps();

    // Reported twice: the smaller inactivity wins.
    passes(vaps + "sta wlan0 " + kSta1 + " inact 10\nsta wlan1 " + kSta1 + " inact 5\n");
    // The first station is listed with 10 on wlan0 and 5 on wlan1, so it moves to wlan1. The
    // second is no longer listed and goes too. Both removals are reported before the addition.
    EXPECT_EQ(Lines({ std::string("station wlan0 ") + kSta1 + " del", std::string("station wlan0 ") + kSta2 + " del",
                      std::string("station wlan1 ") + kSta1 + " add" }),
              newTraps());
    ASSERT_NE(nullptr, arix_stations_find(vap("wlan1"), kSta1));
    EXPECT_EQ(5, arix_stations_find(vap("wlan1"), kSta1)->inact);
    EXPECT_EQ(nullptr, arix_stations_find(vap("wlan0"), kSta1));

    // Roaming back to wlan0: removed from wlan1 (node, trap, event) before
    // it is added to wlan0.
    events.clear();
    passes(vaps + "sta wlan0 " + kSta1 + " inact 1\n");
    EXPECT_EQ(Lines({ std::string("station wlan1 ") + kSta1 + " del", std::string("station wlan0 ") + kSta1 + " add" }),
              newTraps());
    EXPECT_EQ(Lines({ std::string("5 wlan1 ") + kSta1, std::string("4 wlan0 ") + kSta1 }), events);

    // A VAP that leaves state run loses its stations at the next pass.
    passes(kRadios + "vap wlan0 radio wifi0 state 1\nvap wlan1 radio wifi1 state 2\nsta wlan0 " + kSta1 + "\n");
    // The driver still lists the station under wlan0, so the VAP's state alone is what removes it.
    EXPECT_EQ(Lines({ std::string("station wlan0 ") + kSta1 + " del" }), newTraps());

    // A VAP that goes down (event 3) loses them at once, without traps.
    passes(vaps + "sta wlan0 " + kSta1 + "\nsta wlan0 " + kSta2 + "\n");
    newTraps();
    // Delivered by hand with the radio first and the interface second, without running a pass. The
    // inventory's own handling of the event has to empty the list and remove the nodes in the
    // daemon.
    arix_event_deliver(&context, ARIX_EVENT_IFACE_DOWN, vap("wlan0")->controller, vap("wlan0"));
    EXPECT_TRUE(dl_list_empty(&vap("wlan0")->stations));
    EXPECT_FALSE(has(dump(), std::string("interfaces wlan wlan0 stations ") + kSta1));
    EXPECT_TRUE(newTraps().empty());
}

// As many VAPs on wifi0 as its profile reply holds (32), named w0 to w31,
// and the names the inventory then holds with wlan1 of wifi1, sorted.
std::string fullProfile()
{
    std::string out;
    for (int i = 0; i < 32; i++)
        out += "vap w" + std::to_string(i) + " radio wifi0\n";
    return out;
}
Lines fullProfileNames()
{
    Lines out;
    for (int i = 0; i < 32; i++)
        out.push_back("w" + std::to_string(i));
    out.push_back("wlan1");
    // The order is textual, so w10 comes before w2. The names collected from the dump are sorted
    // the same way before they are compared.
    std::sort(out.begin(), out.end());
    return out;
}

TEST_F(InventoryTest, MalformedRepliesAreCheckedFirst)
{
    // One bad driver reply and what the inventory should hold afterwards. The loop adds a
    // well-behaved wlan1 on wifi1 to each state, so its presence in each expected list shows that
    // trouble on wifi0 does not stop the pass from reading the other radio.
    struct Case {
        const char *what;
        std::string state;
        Lines interfaces;
        const char *log; // none: no warning at all
    } cases[] = {
        { "count at the array's size", kRadios + fullProfile() + "quirk profile_count 32 wifi0\n", fullProfileNames(),
          nullptr },
        { "count one past the array", kRadios + fullProfile() + "quirk profile_count 33 wifi0\n", fullProfileNames(),
          "Controller 'wifi0' reports 33 interfaces, reading 32" },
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
    // Started once for the whole table, so each case works on what the previous one left. The case
    // after the 32 names, for instance, must also remove w0 to w31.
    start();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        clearLogs();
        passes(c.state + "vap wlan1 radio wifi1\n");
        Lines names;
        // "interfaces wlan" is 15 characters, so the name begins at index 16 and runs to the next
        // space: "interfaces wlan wlan0 stations" gives wlan0. The cases list no stations, so each
        // interface contributes a single line and no name appears twice.
        for (const std::string &line : dump())
            if (line.compare(0, 15, "interfaces wlan") == 0)
                names.push_back(line.substr(16, line.find(' ', 16) - 16));
        std::sort(names.begin(), names.end());
        EXPECT_EQ(c.interfaces, names);
        if (c.log) {
            EXPECT_TRUE(logged(c.log, LOG_WARNING));
        } else {
            // With no log text expected, a single warning of any wording fails the case. That is
            // what separates a count of exactly 32 from 33, although both yield the same names.
            for (const LogLine &line : capturedLogs())
                EXPECT_NE(LOG_WARNING, line.level) << line.text;
        }
    }

    // Station lists: a zero or oversized record length ends the walk; a
    // written-back length past the buffer is clamped and the zeros after
    // the records end it.
    const std::string vaps = kRadios + "vap wlan0 radio wifi0 state 2\n";
    const std::string two = vaps + "sta wlan0 " + kSta1 + "\nsta wlan0 " + kSta2 + "\n";
    // A record of length zero would never move the walk forward, so it has to stop there, before
    // taking even the first station.
    passes(two + "quirk sta_len 0\n");
    EXPECT_TRUE(dl_list_empty(&vap("wlan0")->stations));
    passes(two + "quirk sta_len 60000\n");
    EXPECT_TRUE(dl_list_empty(&vap("wlan0")->stations));
    passes(two + "quirk stalist_len 65535\n");
    EXPECT_EQ(2u, dl_list_len(&vap("wlan0")->stations));

    // Failures leave the inventory as it was: a VAP whose list cannot be
    // read keeps its stations, and the pass goes on.
    clearLogs();
    // The state lists no stations, so treating the failed request as an empty list would delete
    // the two kept from the previous pass.
    passes(vaps + "fault STA_INFO EIO\n");
    EXPECT_TRUE(logged("Cannot get 'wlan0' station list", LOG_ERR));
    EXPECT_FALSE(logged("Stations synchronization failed", LOG_ERR));
    EXPECT_EQ(2u, dl_list_len(&vap("wlan0")->stations));
    // This time the state request fails. The interface pass reports failure, yet wlan0 must stay
    // in the inventory.
    passes(vaps + "fault pvt:56 EIO\n");
    EXPECT_TRUE(logged("Cannot get interface 'wlan0' state", LOG_ERR));
    EXPECT_TRUE(logged("Cannot discover 'interfaces'", LOG_ERR));
    EXPECT_NE(nullptr, vap("wlan0"));
}

TEST_F(InventoryTest, AListClaimingMoreThanItHoldsMovesNoStation)
{
    // wlan1's driver writes one record but claims five: what wlan0's list
    // left in the buffer must not be read as wlan1's.
    std::string state = kRadios + "vap wlan0 radio wifi0 state 2\nvap wlan1 radio wifi1 state 2\n"
                                  "sta wlan1 aa:bb:cc:dd:ee:0f\nquirk stalist_len " +
                        std::to_string(5 * ACFG_STA_INFO_SIZE) + " wlan1\n";
    // These are wlan0's stations 01 to 05. wifi0 is read first, so its five records can still be
    // in the buffer when wlan1 writes its one. Believing wlan1's claim would count the leftovers a
    // second time and could move those stations to wlan1.
    for (int i = 1; i <= 5; i++)
        state += "sta wlan0 aa:bb:cc:dd:ee:0" + std::to_string(i) + "\n";
    start();
    passes(state);
    EXPECT_EQ(5u, dl_list_len(&vap("wlan0")->stations));
    EXPECT_EQ(1u, dl_list_len(&vap("wlan1")->stations));
    EXPECT_NE(nullptr, arix_stations_find(vap("wlan1"), "aa:bb:cc:dd:ee:0f"));
}

// n stations on a VAP: "sta VAP 02:00:00:00:HH:LL" lines.
std::string manyStations(const char *vapName, int n)
{
    std::string out;
    char mac[32];
    for (int i = 0; i < n; i++) {
        // The index is spread over the last two address bytes, which keeps addresses distinct
        // beyond 256 stations: 300 is 0x12c and ends in 01:2c.
        snprintf(mac, sizeof mac, "02:00:00:00:%02x:%02x", i >> 8, i & 0xff);
        out += std::string("sta ") + vapName + " " + mac + "\n";
    }
    return out;
}

TEST_F(InventoryTest, StationListsUpToWhatOneRequestCarries)
{
    // The list request is sized for the radio's maximum clients (75
    // stations when the radio does not say) and grown once, to the 202
    // records a request's 16-bit length carries, when the driver finds it
    // too small.  A VAP whose list still cannot be read keeps its stations;
    // the other VAPs are synchronised all the same.
    const struct {
        const char *what;
        std::string radio; // wifi0's line
        int stations;      // on wlan0
        size_t listed;
        // A second request means the first buffer was too small: 100 stations fit a maximum of 128
        // at once, but neither a maximum of 10 nor the 75 assumed when the radio does not say.
        size_t requests;   // station-list requests on wlan0
    } cases[] = {
        { "within the maximum", "radio wifi0 maxclients 128\n", 100, 100, 1 },
        { "past a small maximum", "radio wifi0 maxclients 10\n", 100, 100, 2 },
        { "maximum unknown", "radio wifi0\nfault pvt:3 EIO wifi0\n", 100, 100, 2 },
        { "as many as a request carries", "radio wifi0 maxclients 10\n", 202, 202, 2 },
        { "one more", "radio wifi0 maxclients 10\n", 203, 2, 2 },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        const std::string vaps = c.radio + "radio wifi1\nvap wlan0 radio wifi0 state 2\nvap wlan1 radio wifi1 state 2\n";
        // Two stations are in place before the pass under test. In the last case 203 stations
        // exceed even the grown buffer, and finding these two still listed shows that the failure
        // changed nothing.
        simwifi_testing::reset(vaps + manyStations("wlan0", 2));
        start();
        ASSERT_EQ(2u, dl_list_len(&vap("wlan0")->stations));
        // Start has already asked for the station lists, so the journal is emptied to count just
        // the requests of the next pass.
        simwifi_testing::clearJournal();
        clearLogs();
        passes(vaps + manyStations("wlan0", c.stations) + "sta wlan1 " + kSta1 + "\n");
        EXPECT_EQ(c.listed, dl_list_len(&vap("wlan0")->stations));
        EXPECT_NE(nullptr, arix_stations_find(vap("wlan1"), kSta1));
        Lines lists;
        for (const std::string &line : simwifi_testing::journal())
            if (line == "STA_INFO wlan0")
                lists.push_back(line);
        EXPECT_EQ(Lines(c.requests, "STA_INFO wlan0"), lists);
        // The error is expected exactly when the list could not be read, which in this table is
        // the case of 203 stations.
        EXPECT_EQ(c.listed != (size_t)c.stations, logged("Cannot get 'wlan0' station list", LOG_ERR));
        EXPECT_FALSE(logged("Stations synchronization failed"));
        // Each case has its own radio settings, so the inventory is taken down here and built anew
        // by the next start().
        stop();
    }
}

TEST_F(InventoryTest, StationMergeAt512WithDuplicatesAndRoaming)
{
    // Four VAPs, read in the order wlan0, wlan2 (wifi0), wlan1, wlan3 (wifi1).
    const char *const order[] = { "wlan0", "wlan2", "wlan1", "wlan3" };
    const std::string vaps = kRadios + "vap wlan0 radio wifi0 state 2\nvap wlan2 radio wifi0 state 2\n"
                                       "vap wlan1 radio wifi1 state 2\nvap wlan3 radio wifi1 state 2\n";
    // One record in a driver's station list. The station is a plain index from which macOf derives
    // the address, so a station can be followed from one VAP to another by number.
    struct Rec {
        const char *vap;
        int station, inact;
    };
    auto macOf = [](int i) {
        char mac[32];
        snprintf(mac, sizeof mac, "02:00:00:00:%02x:%02x", i >> 8, i & 0xff);
        return std::string(mac);
    };
    auto range = [](std::vector<Rec> &out, const char *vap, int from, int to, int inact) {
        for (int i = from; i < to; i++)
            out.push_back({ vap, i, inact });
    };
    // The state for the records, and where the merge rule puts each station:
    // the smaller inactivity, the later record on a tie.
    auto state = [&](const std::vector<Rec> &recs) {
        std::string out = vaps;
        for (const Rec &r : recs)
            out += std::string("sta ") + r.vap + " " + macOf(r.station) + " inact " + std::to_string(r.inact) + "\n";
        return out;
    };
    // Works out the expected placement independently of the code under test, taking the VAPs in
    // reading order and the records in list order. The comparison includes equality so that a
    // later record wins a tie: a station with 10 on wlan0 and 10 on wlan2 ends on wlan2, while 10
    // followed by 20 stays on wlan0.
    auto model = [&](const std::vector<Rec> &recs) {
        std::map<int, std::pair<std::string, int>> where;
        for (const char *vap : order) {
            for (const Rec &r : recs) {
                if (strcmp(r.vap, vap) != 0)
                    continue;
                auto it = where.find(r.station);
                if (it == where.end() || r.inact <= it->second.second)
                    where[r.station] = { vap, r.inact };
            }
        }
        return where;
    };
    auto inventory = [&] {
        std::map<int, std::pair<std::string, int>> where;
        for (const char *name : order) {
            mon_station_t *sta;
            dl_list_for_each(sta, &vap(name)->stations, mon_station_t, list)
            {
                // Reverses macOf: an address ending in 01:2c gives 1 * 256 + 44 = 300.
                int i = sta->mac[4] << 8 | sta->mac[5];
                // A map would hide a station that sits on two VAPs by overwriting its entry, so
                // the duplicate is checked before storing.
                EXPECT_EQ(0u, where.count(i)) << "listed twice: " << i;
                where[i] = { name, sta->inact };
            }
        }
        return where;
    };

    std::vector<Rec> first;
    // Stations 0 to 511 in four equal blocks with equal inactivity, each reported once, which
    // gives a known starting place for every station.
    range(first, "wlan0", 0, 128, 10);
    range(first, "wlan2", 128, 256, 10);
    range(first, "wlan1", 256, 384, 10);
    range(first, "wlan3", 384, 512, 10);
    simwifi_testing::reset(state(first));
    start();
    auto before = model(first);
    ASSERT_EQ(512u, before.size());
    EXPECT_EQ(before, inventory());
    Lines added = newTraps();
    // Four interfaces and 512 stations are each announced once. The test looks at the last four
    // characters, so both kinds of trap are counted.
    EXPECT_EQ(4 + 512, std::count_if(added.begin(), added.end(), [](const std::string &t) {
                  return t.compare(t.size() - 4, 4, " add") == 0;
              }));

    // 64 stations roam to a later VAP, 64 to an earlier one; 48 are
    // reported twice across VAPs (smaller, equal and larger inactivity on
    // the later list) and one twice in one list.
    std::vector<Rec> second;
    range(second, "wlan0", 64, 128, 10);
    // Stations 384 to 447 were on wlan3, the last VAP read, and now appear on the first one. They
    // must leave wlan3 although its list is read after their new place is known.
    range(second, "wlan0", 384, 448, 3);
    range(second, "wlan2", 128, 256, 10);
    // These three groups are also on wlan0 with 10. Stations 64 to 79 move to wlan2 because 5 is
    // smaller, 80 to 95 move on the tie, and 96 to 111 stay because 20 is larger.
    range(second, "wlan2", 64, 80, 5);
    range(second, "wlan2", 80, 96, 10);
    range(second, "wlan2", 96, 112, 20);
    range(second, "wlan1", 256, 384, 10);
    // Stations 0 to 63 were on wlan0, read first, and are now listed on wlan1, read third.
    range(second, "wlan1", 0, 64, 1);
    // Station 256 is already in this list with 10. The second record lowers its inactivity to 4
    // without moving it, so it must cause no trap.
    range(second, "wlan1", 256, 257, 4);
    range(second, "wlan3", 448, 512, 10);
    // The journal keeps growing, so its length before the pass is noted and that many entries are
    // cut from the front afterwards.
    size_t journal = splitLines(daemon->control("journal")).size();
    passes(state(second));
    // The writes under one lock (45) and release (46), after the VAP pass's
    // session check.
    Lines kinds = splitLines(daemon->control("journal"));
    kinds.erase(kinds.begin(), kinds.begin() + journal);
    for (std::string &k : kinds)
        k = k.substr(k.find(' ') + 1);
    // Guards the index used below. More than three entries means that something was written
    // between taking and releasing the lock, besides the session check at the front.
    ASSERT_LT(3u, kinds.size());
    EXPECT_EQ("45", kinds[1]);
    EXPECT_EQ("46", kinds.back());
    // A count of one shows that the changes on all four VAPs share a single lock instead of taking
    // one each.
    EXPECT_EQ(1, std::count(kinds.begin(), kinds.end(), "45"));
    auto after = model(second);
    ASSERT_EQ(512u, after.size());
    EXPECT_EQ(after, inventory());
    Lines expected;
    for (const auto &entry : after) {
        const std::string &from = before[entry.first].first, &to = entry.second.first;
        if (from != to) {
            expected.push_back("station " + from + " " + macOf(entry.first) + " del");
            expected.push_back("station " + to + " " + macOf(entry.first) + " add");
        }
    }
    // 64 stations moved to a later VAP, 64 to an earlier one, and 32 of the doubly reported ones
    // moved. Each gives a removal and an addition, so 160 moves make 320 traps.
    EXPECT_EQ(2u * (64 + 64 + 32), expected.size());
    // Both lists are sorted because this check is about which traps were sent, not about their
    // order across stations.
    std::sort(expected.begin(), expected.end());
    Lines traps = newTraps();
    std::sort(traps.begin(), traps.end());
    EXPECT_EQ(expected, traps);

    // Nothing changes: the station pass asks the daemon nothing, the VAP
    // pass only whether the session still stands.
    journal = splitLines(daemon->control("journal")).size();
    arix_stations_sync(&context, nullptr);
    // Equality works because reading the journal through the control channel does not itself add
    // an entry.
    EXPECT_EQ(journal, splitLines(daemon->control("journal")).size());
    arix_interfaces_sync(&context, nullptr);
    EXPECT_EQ(journal + 1, splitLines(daemon->control("journal")).size());
    EXPECT_EQ(after, inventory());
    EXPECT_TRUE(newTraps().empty());
}

TEST_F(InventoryTest, AFailedProfileRequestKeepsTheRadiosInterfaces)
{
    start();
    newTraps();
    // wifi0 does not answer: wlan0 stays, with its stations; wifi1 is read.
    passes(kRadios + "vap wlan0 radio wifi0 state 2\nsta wlan0 " + kSta1 + "\nsta wlan0 " + kSta2 +
           "\nfault pvt:12 EIO wifi0\n");
    // wlan1 is missing from the state and wifi1 did answer, so its absence is real and it is
    // removed. The absence of an answer from wifi0 proves nothing about wlan0.
    EXPECT_EQ(Lines({ "interface wlan1 del" }), newTraps());
    ASSERT_NE(nullptr, vap("wlan0"));
    EXPECT_EQ(nullptr, vap("wlan1"));
    // A pass that reads wifi0 without wlan0 removes it.
    EXPECT_EQ(2u, dl_list_len(&vap("wlan0")->stations));
    passes(kRadios);
    // wlan0 still had two stations, yet one trap is sent for the interface and none for the
    // stations that go with it.
    EXPECT_EQ(Lines({ "interface wlan0 del" }), newTraps());
    EXPECT_EQ(nullptr, vap("wlan0"));
}

TEST_F(InventoryTest, RestartedDaemonGetsTheInventoryBack)
{
    start();
    Lines before = dump();
    // The old daemon is destroyed before the new one is constructed. A plain assignment would
    // build the replacement first and have both running at once.
    daemon.reset();
    daemon = std::make_unique<cfgd_testing::Daemon>();
    seenTraps = 0;
    EXPECT_TRUE(dump().empty());

    arix_interfaces_sync(&context, nullptr); // notices the lost session first
    EXPECT_EQ(before, dump());
    // The order differs from a normal start: here each interface is followed directly by its own
    // stations, as the tree is written back one interface at a time.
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
    // A lambda without captures converts to a plain function pointer. Keeping it in one variable
    // means that registering and cancelling use the same pointer, by which the timers are matched.
    auto handler = [](void *, void *) {};
    start();
    mon_interface_t *wlan0 = vap("wlan0");
    mon_station_t *sta = dl_list_first(&wlan0->stations, mon_station_t, list);
    ASSERT_EQ(0, arix_register_timeout(100, 0, handler, wlan0, nullptr));
    // The first timer has the interface as its first argument; this one has the station as its
    // second, next to the shared context. Removal must therefore look for the object in either
    // position. At 100 seconds neither fires during the test.
    ASSERT_EQ(0, arix_register_timeout(100, 0, handler, &context, sta));
    passes(kRadios);
    EXPECT_EQ(nullptr, vap("wlan0"));
    // Cancelling with wildcards returns how many timers were found, so zero means both had already
    // gone with the interface.
    EXPECT_EQ(0, arix_cancel_timeout(handler, ARIX_ALL_CTX, ARIX_ALL_CTX));
    // The pass timer uses the same context as the station's timer, so it would be lost if removal
    // matched on the context alone.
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
        // wlan0 gets the first state and the added interface the second. With 1 and 3 the added
        // one decides (cac); with 2 and 3 wlan0 comes first (up); with 1 and 0 neither counts, so
        // the radio is down and its channel is reported as 0.
        int first, second;
        const char *status;
    } order[] = { { 1, 3, "cac" }, { 2, 3, "up" }, { 1, 0, "down" } };
    // Lives on the stack and is linked into the radio's list by hand. Its own station list needs
    // initialising because a zeroed head is not an empty list.
    mon_interface_t extra = {};
    strcpy(extra.name, "wlan9");
    dl_list_init(&extra.stations);
    extra.controller = wifi0;
    // Added at the tail so that wlan0 stays ahead of it, which the order of states in the table
    // relies on.
    dl_list_add_tail(&wifi0->interfaces, &extra.list);
    for (const auto &row : order) {
        vap("wlan0")->state = row.first;
        extra.state = row.second;
        ASSERT_EQ(1, arix_controller_update_info(wifi0));
        info = under("controllers wlan radios wifi0");
        EXPECT_TRUE(has(info, std::string("status ") + row.status)) << row.status;
        EXPECT_TRUE(has(info, strcmp(row.status, "down") ? "channel 36" : "channel 0")) << row.status;
    }
    // Must be unlinked before the test ends, or the list would keep a pointer to a stack object
    // when TearDown takes the inventory down.
    dl_list_del(&extra.list);

    // Capabilities: the driver's mode bits reordered; the board's limits
    // for wifi0, the driver's for others.
    ASSERT_EQ(1, arix_controller_update_caps(wifi2));
    // The driver's maximum power of 12 is halved, so levels 5 and 6 are listed. Two spatial
    // streams are written as the values 1 and 2, not as a single count.
    EXPECT_EQ(Lines({ "bands 5GHz", "modes 802.11n", "modes 802.11a", "modes 802.11ac", "bandwidths 20MHz",
                      "bandwidths 80MHz", "spatial-streams 1", "spatial-streams 2", "tx-power 5", "tx-power 6",
                      "vaps 4", "stations 32" }),
              under("controllers wlan radios wifi2 caps"));
    // The board's rows win over what the driver reports for wifi0 and wifi1:
    // tx-power from 5 to half the row's maximum.
    simwifi_testing::setState("radio wifi0 maxvaps 4 maxclients 32 maxtxpow 12\n"
                              "radio wifi1 maxvaps 4 maxclients 32 maxtxpow 12\n");
    // Following the driver's values would give power levels 5 and 6, 4 vaps and 32 stations for
    // both radios, so none of these expectations can be met by accident.
    const struct {
        const char *radio;
        unsigned maxTxPower;
    } limits[] = { { "wifi0", 20 }, { "wifi1", 23 } };
    for (const auto &row : limits) {
        SCOPED_TRACE(row.radio);
        ASSERT_EQ(1, arix_controller_update_caps(arix_controllers_find(&context, row.radio)));
        Lines expected;
        for (unsigned p = 5; p <= row.maxTxPower; p++)
            expected.push_back("tx-power " + std::to_string(p));
        expected.push_back("vaps 8");
        expected.push_back("stations 64");
        Lines got;
        // Searching backwards from position 0 is a starts-with test. It keeps the three kinds of
        // line that the limits govern and leaves out the other capabilities.
        for (const std::string &line : under(std::string("controllers wlan radios ") + row.radio + " caps"))
            if (line.rfind("tx-power ", 0) == 0 || line.rfind("vaps ", 0) == 0 || line.rfind("stations ", 0) == 0)
                got.push_back(line);
        EXPECT_EQ(expected, got);
    }
    // Set again because the state used for the limits replaced the one with the stations, the
    // counters and wifi2.
    simwifi_testing::setState(kState + "radio wifi2 modes 0x19 bands 2 bw 0x5 nss 2 maxvaps 4 maxclients 32 maxtxpow 12"
                                       " temp 48 nf -97 busyself 128 busyothers 51 up 1\n"
                                       "vap wlan2 radio wifi2 state 2\n"
                                       "stats wlan0 752 5\nstats wlan0 1096 7\nstats wlan2 752 1\n");

    // Statistics: the VAPs' counters summed; thermal and busy values.
    ASSERT_EQ(1, arix_controller_update_stats(wifi2));
    // Busy values are turned into percentages of 255: 128 gives 50 and 51 gives 20, with the
    // fraction dropped.
    Lines stats = under("controllers wlan radios wifi2 stats");
    for (const char *leaf : { "tx-data-frames 1", "temperature 48", "channel-utilization-self 50",
                              "channel-utilization-others 20", "noise-floor -97" })
        EXPECT_TRUE(has(stats, leaf)) << leaf;
    ASSERT_EQ(1, arix_controller_update_stats(wifi0));
    // The two counters set for wlan0 add up, 5 + 7 = 12, while the unicast figure is the first of
    // them alone.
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
    // The total is 5 + 7 = 12 and the broadcast figure is 7 - 2 = 5, the second counter less the
    // third. The value with all bits set is published as 0.
    for (const char *leaf : { "phy wifi0", "status up", "mac-address 00:03:7f:00:01:10", "associated-stations 1",
                              "max-rate 866700", "stats tx-data-frames 12", "stats tx-broadcast-data-frames 5",
                              "stats tx-unicast-last-mcs 0" })
        EXPECT_TRUE(has(info, leaf)) << leaf;

    Lines sta = under(std::string("interfaces wlan wlan0 stations ") + kSta1);
    // The signal level is derived from the noise floor, -95 + 40 = -55. The pairwise mask has two
    // bits set and yields two cipher names joined by a comma.
    for (const char *leaf : { "phy 802.11ac", "bandwidth 80Mhz", "ipv4-address 192.168.0.1", "uptime 600",
                              "inactivity-time 3", "snr 40", "rssi -55", "security authentication-mode rsn",
                              "security authentication-suite none", "security pairwise-cipher aes_ccm,aes_gcm",
                              "security pmf optional", "caps spatial-streams 2", "caps bands 5GHz",
                              "stats tx-errors 7", "stats rx-retries 7" })
        EXPECT_TRUE(has(sta, leaf)) << leaf;

    // The mode table's last entry, and the first index past it (each on a
    // station of its own, so no earlier value is left in its node).
    const struct {
        // Modes 0, 22 and 65535 all fall back to "auto" with an empty bandwidth, and 21 is the
        // last with a name of its own. Lines are compared whole, so "bandwidth" matches only a
        // node without a value.
        const char *mac;
        int mode;
        const char *phy, *bandwidth;
    } modes[] = { { "aa:bb:cc:dd:ee:10", 0, "phy auto", "bandwidth" },
                  { "aa:bb:cc:dd:ee:11", 21, "phy 802.11ac", "bandwidth 80+80Mhz" },
                  { "aa:bb:cc:dd:ee:12", 22, "phy auto", "bandwidth" },
                  { "aa:bb:cc:dd:ee:13", 65535, "phy auto", "bandwidth" } };
    for (const auto &row : modes) {
        SCOPED_TRACE(row.mode);
        simwifi_testing::setState(kRadios + "vap wlan0 radio wifi0 state 2\nsta wlan0 " + row.mac + " mode " +
                                  std::to_string(row.mode) + "\n");
        uint8_t mac[6];
        ASSERT_EQ(6, sscanf(row.mac, "%hhx:%hhx:%hhx:%hhx:%hhx:%hhx", &mac[0], &mac[1], &mac[2], &mac[3], &mac[4],
                            &mac[5]));
        // No station pass runs here, so the station is added by hand. Its address has to match the
        // one in the driver's state for the update to find its record.
        ASSERT_EQ(1, arix_station_update_info(arix_stations_add(wlan0, mac)));
        sta = under(std::string("interfaces wlan wlan0 stations ") + row.mac);
        EXPECT_TRUE(has(sta, row.phy));
        EXPECT_TRUE(has(sta, row.bandwidth));
    }

    // A failing request writes nothing.
    simwifi_testing::setState(kRadios + "vap wlan0 radio wifi0 state 2\nfault pvt:57 EIO\n");
    // The update functions return 1 on success, so 0 here means that the failed request was passed
    // on to the caller.
    EXPECT_EQ(0, arix_interface_update_info(wlan0));
}

// A plain test without the fixture, as the check needs neither driver nor daemon. Fifteen
// characters and a terminator just fill a 16-byte field, so the name of 16 characters is refused.
// Only "." and ".." are special among names made of dots, so "..." is accepted.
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
