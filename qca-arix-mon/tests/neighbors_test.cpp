// The neighbour table: scan records through the simulated driver into the
// stand-in configuration daemon's tree, and the background-scanning switch
// through the recording "/sbin/iwpriv".
#include <time.h>

#include <fstream>
#include <iterator>

#include "arix_neighbors.h"
#include "arix_persist.h"
#include "arix_scan_record.h"
#include "mon_fixture.h"
#include "scan_records.h"

namespace {

// Tree path of the neighbour an unmodified ScanRec describes; a test that needs a second one
// changes the last address byte.
const char *const kNode = "controllers wlan radios wifi0 neighbors 02:00:00:00:00:01";
// cbs is the driver's scanning state. With 3 an update pass reads the results; other tests use 1
// for a scan in progress and 0 for a driver back in its initial state.
const std::string kRadios = "radio wifi0 mac 00:03:7f:00:00:10 channel 36 cbs 3\n"
                            "radio wifi1 mac 00:03:7f:00:00:11 channel 6\n";

// Whole seconds only, so dividing a stamp by 1000 gives exactly the last-seen value expected in
// the tree.
int64_t nowMs()
{
    return (int64_t)time(nullptr) * 1000;
}

// Gives wifi0 a running VAP and wifi1 one that is down, so wifi0's neighbours can be read while
// wifi1 has to be left alone.
class NeighborsTest : public MonFixture {
protected:
    std::string driverState() override
    {
        return kRadios + "vap wlan0 radio wifi0 state 2\nvap wlan1 radio wifi1 state 0\n";
    }
    // The driver reports these records on wlan0; one update pass.
    int scan(const Bytes &reply, const std::string &radios = kRadios)
    {
        simwifi_testing::setState(radios + "vap wlan0 radio wifi0 state 2\n"
                                           "vap wlan1 radio wifi1 state 0\n"
                                           "scanraw wlan0 " + hexText(reply) + "\n");
        // Cleared just before the pass, so a later logged() or loggedContaining() speaks of this
        // pass alone.
        clearLogs();
        return arix_neighbors_update(vap("wlan0"));
    }
    // Counts the monitor's own list for wifi0, not the daemon's tree; tests look at both, because
    // a refused write must not leave them disagreeing.
    size_t count() { return dl_list_len(&radio("wifi0")->neighbors); }
};

// The shown text has room for 64 characters. Plain text of 65 bytes becomes 61 characters and
// three dots. One control byte switches the whole SSID to hex, two digits a byte after "0x": 31
// bytes give 2 + 62 = 64 and fit, 32 give 66 and are cut.
TEST(ScanRecordTest, SsidDisplayText)
{
    std::string hex31 = "0x01" + std::string(60, '6') ; // "01" then 30 x 0x66
    const struct {
        const char *what;
        std::string ssid;
        std::string shown;
    } cases[] = {
        { "printable", "home", "home" },
        { "hidden", "", "" },
        { "high bytes count as printable", "caf\xc3\xa9", "caf\xc3\xa9" },
        { "64 printable bytes fit", std::string(64, 'a'), std::string(64, 'a') },
        { "65 bytes are cut", std::string(65, 'a'), std::string(61, 'a') + "..." },
        { "31 bytes with a control byte fit in hex", "\x01" + std::string(30, 'f'), hex31 },
        { "32 bytes with a control byte are cut", "\x01" + std::string(31, 'f'),
          hex31.substr(0, 61) + "..." },
        { "a byte of 31 is a control byte", "a\x1f", "0x611f" },
    };
    for (const auto &c : cases) {
        ScanRec r;
        r.ssid = c.ssid;
        char text[ARIX_SSID_TEXT_LEN + 1];
        // The temporary vector lives until the end of this statement, so the record pointer is
        // valid only during the call.
        arix_scan_ssid_text(scanBytes(r).data(), text);
        EXPECT_EQ(c.shown, text) << c.what;
        EXPECT_LE(strlen(text), 64u) << c.what;
    }
}

// A record header takes 152 bytes. Fewer bytes left, or a length of 0, end the walk normally; a
// length of 151, a length past the reply or an SSID reaching beyond its record stops it as
// malformed.
TEST(ScanRecordTest, WalkRefusesRecordsThatDoNotFit)
{
    ScanRec good;
    ScanRec shortLen, pastReply, ssidPast, zero;
    shortLen.length = 151;
    pastReply.length = 400;
    ssidPast.ssid_len = 5; // "home" is 4 bytes
    zero.length = 0;
    Bytes whole = scanBytes(good);
    const struct {
        const char *what;
        Bytes reply;
        int records;
        bool malformed;
    } cases[] = {
        { "one record", scanBytes(good), 1, false },
        { "two records", concat({ scanBytes(good), scanBytes(good) }), 2, false },
        { "less than a header left", Bytes(151, 0xff), 0, false },
        { "a zero length ends the walk", concat({ scanBytes(zero), scanBytes(good) }), 0, false },
        { "length below the header", scanBytes(shortLen), 0, true },
        { "length past the reply", scanBytes(pastReply), 0, true },
        { "SSID past the record", scanBytes(ssidPast), 0, true },
        { "a bad record after a good one", concat({ scanBytes(good), scanBytes(shortLen) }), 1, true },
        { "a header without its SSID", Bytes(whole.begin(), whole.begin() + 152), 0, true },
    };
    for (const auto &c : cases) {
        clearLogs();
        // offset has to start at 0 and carries the position from call to call. step is 1 for a
        // record, 0 at the end and -1 for a malformed one.
        size_t offset = 0, length;
        const uint8_t *rec;
        int step, records = 0;
        while ((step = arix_scan_record_next(c.reply.data(), c.reply.size(), &offset, &rec, &length)) == 1)
            records++;
        EXPECT_EQ(c.records, records) << c.what;
        EXPECT_EQ(c.malformed ? -1 : 0, step) << c.what;
        EXPECT_EQ(c.malformed, loggedContaining("Malformed scan record")) << c.what;
    }
}

// The driver and the tree writer number ciphers differently. Pairwise bits 4, 3 and 1 become bits
// 1, 0 and 2, and group code 3 becomes 1, while the key management and capability values pass
// through unchanged.
TEST(ScanRecordTest, SecurityIsConvertedToTheWritersCodes)
{
    ScanRec r;
    r.security = 1;
    r.rsn = { 1, (1 << 4) | (1 << 3) | (1 << 1), 3, 0x81, 0x80 }; // ccmp, tkip, wep-40; group ccmp
    r.wpa = { 1, 1 << 10, 12, 0, 0 };                              // ckip; unknown group
    mon_neighbor_rec_t rec;
    arix_scan_record_fill(scanBytes(r).data(), "home", 1, &rec);
    EXPECT_EQ(0, rec.wep);
    EXPECT_EQ((1 << 1) | (1 << 0) | (1 << 2), rec.rsn.pairwise);
    EXPECT_EQ(1u, rec.rsn.group_cipher); // aes-ccmp
    EXPECT_EQ(0x81u, rec.rsn.keymgmt);
    EXPECT_EQ(0x80, rec.rsn.caps);
    EXPECT_EQ(1 << 9, rec.wpa.pairwise);
    EXPECT_GT(rec.wpa.group_cipher, 9u); // nothing shown, never "tkip"
    // With the security flag set but neither RSN nor WPA present, the network is taken to use WEP.
    r.rsn.present = 0;
    r.wpa.present = 0;
    arix_scan_record_fill(scanBytes(r).data(), "home", 1, &rec);
    EXPECT_EQ(1, rec.wep);
}

// Three passes over one neighbour: the first adds it, the second sees only its signal move, the
// third sees its security change. One entry at the end shows that no pass added a duplicate.
TEST_F(NeighborsTest, AddRefreshUpdate)
{
    ScanRec r;
    r.stamp_ms = nowMs();
    r.security = 1;
    r.rsn = { 1, 1 << 4, 3, 1 << 0, 0 };
    // Keeps the entry from ageing out if the clock ticks between stamping and the pass; with an
    // interval of 0, a record one second old would be dropped.
    radio("wifi0")->sweep_interval = 600;
    ASSERT_EQ(1, scan(scanBytes(r)));
    EXPECT_TRUE(logged("Synchronizing neighbors from controller 'wifi0'", LOG_INFO));
    Lines added = under(kNode);
    std::string seen = "last-seen " + std::to_string(r.stamp_ms / 1000);
    for (const char *leaf : { "rssi -40", "snr 50", "ssid home", "phy 802.11ac", "type access-point",
                              "bandwidth 80MHz", "channel 36", "channel0 42", "dtim-period 1",
                              "beacon-interval 100", "security rsn group-cipher aes-ccmp",
                              "security rsn pairwise-ciphers aes-ccmp",
                              "security rsn authentication-suites psk" })
        EXPECT_NE(added.end(), std::find(added.begin(), added.end(), leaf)) << leaf;
    EXPECT_NE(added.end(), std::find(added.begin(), added.end(), seen));

    // Only the signal moved: a refresh.
    r.signal = 95 - 50;
    // The raw signal is 95 above the rssi in the tree, so 45 must come out as -50.
    ASSERT_EQ(1, scan(scanBytes(r)));
    EXPECT_TRUE(loggedContaining("refreshed at controller 'wifi0'"));
    EXPECT_FALSE(loggedContaining("updated at"));
    Lines refreshed = under(kNode);
    EXPECT_NE(refreshed.end(), std::find(refreshed.begin(), refreshed.end(), "rssi -50"));

    // WPA2 to WPA3: the old security subtree goes.
    r.rsn.keymgmt = 1 << 7;
    ASSERT_EQ(1, scan(scanBytes(r)));
    EXPECT_TRUE(loggedContaining("updated at controller 'wifi0'"));
    Lines updated = under(kNode);
    EXPECT_NE(updated.end(), std::find(updated.begin(), updated.end(), "security rsn authentication-suites sae"));
    // Adding the new leaves without removing the old ones would leave psk beside sae, so the
    // absence is checked too.
    EXPECT_EQ(updated.end(), std::find(updated.begin(), updated.end(), "security rsn authentication-suites psk"));
    EXPECT_EQ(1u, count());
}

// Asks the comparison directly instead of running a pass. In a false row the signal, noise or time
// stamp moved, which calls for a refresh and not a full update.
TEST_F(NeighborsTest, WhatCountsAsAChange)
{
    // Each row changes one field: true when it makes a full update.
    const struct {
        const char *what;
        void (*change)(ScanRec &);
        bool update;
    } cases[] = {
        { "rssi", [](ScanRec &r) { r.signal = 10; }, false },
        { "time stamp", [](ScanRec &r) { r.stamp_ms += 1000; }, false },
        { "noise floor", [](ScanRec &r) { r.noise = -80; }, false },
        { "ssid", [](ScanRec &r) { r.ssid = "work"; }, true },
        { "beacon interval", [](ScanRec &r) { r.beacon = 200; }, true },
        { "channel", [](ScanRec &r) { r.channel = 40; }, true },
        { "dtim", [](ScanRec &r) { r.dtim = 3; }, true },
        { "security present", [](ScanRec &r) { r.security = 1; }, true },
        { "phy", [](ScanRec &r) { r.phy = 1; }, true },
        { "operating mode", [](ScanRec &r) { r.opmode = 0; }, true },
        { "bandwidth", [](ScanRec &r) { r.bandwidth = 4; }, true },
        { "centre 0", [](ScanRec &r) { r.centre0 = 50; }, true },
        { "centre 1", [](ScanRec &r) { r.centre1 = 50; }, true },
        { "wpa present", [](ScanRec &r) { r.wpa.present = 1; }, true },
        { "rsn pairwise", [](ScanRec &r) { r.rsn.pairwise = 8; }, true },
        { "rsn group", [](ScanRec &r) { r.rsn.group = 2; }, true },
        { "wpa keymgmt", [](ScanRec &r) { r.wpa.keymgmt = 2; }, true },
        { "rsn caps", [](ScanRec &r) { r.rsn.caps = 0x40; }, true },
    };
    for (const auto &c : cases) {
        ScanRec before;
        before.stamp_ms = nowMs();
        Bytes old = scanBytes(before);
        // Copied from before, stamp included, so the row's own change is the only difference
        // between the two records.
        ScanRec after = before;
        c.change(after);
        Bytes now = scanBytes(after);
        char a[65], b[65];
        // The comparison takes the SSIDs as display text beside the records. The ssid row swaps
        // "home" for "work", equal in length, so only the characters tell them apart.
        arix_scan_ssid_text(old.data(), a);
        arix_scan_ssid_text(now.data(), b);
        EXPECT_EQ(c.update, arix_scan_record_changed(old.data(), a, now.data(), b) != 0) << c.what;
    }
}

// An entry goes when its age exceeds the interval. At an age of 100 s, 100 > 100 is false and it
// stays, while 100 > 99 is true and it goes.
TEST_F(NeighborsTest, ObsoleteNeighbours)
{
    // The old neighbour was last seen 100 s ago.
    const struct {
        const char *what;
        // The largest value guards against 32-bit arithmetic: stamp + 4294967295 would wrap to
        // stamp - 1, which lies in the past, and the old entry would wrongly be dropped.
        uint32_t sweep;
        size_t kept;
    } cases[] = {
        { "interval 0 drops what is not seen this second", 0, 1 },
        { "a long interval keeps both", 600, 2 },
        { "an age exactly at the interval is kept", 100, 2 },
        { "an age one second past the interval is removed", 99, 1 },
        { "the largest interval does not wrap", UINT32_MAX, 2 },
        { "a negative persisted interval does not wrap", (uint32_t)-1, 2 },
    };
    for (const auto &c : cases) {
        // The boundary rows hold only when the pass runs in the second the
        // records were made in: a row that straddles a second runs again.
        for (int attempt = 0; attempt < 5; attempt++) {
            time_t start = time(nullptr);
            ScanRec fresh, old;
            // Five seconds ahead of the clock, so the age is negative. Treated as unsigned it
            // would become huge, and this entry would be dropped as well.
            fresh.stamp_ms = (int64_t)start * 1000 + 5000;
            old.bssid[5] = 2;
            old.stamp_ms = ((int64_t)start - 100) * 1000;
            // Rows and repeated attempts share one fixture; clearing makes each start from an
            // empty list instead of refreshing entries left by the one before.
            arix_neighbors_clear(radio("wifi0"));
            radio("wifi0")->sweep_interval = c.sweep;
            ASSERT_EQ(1, scan(concat({ scanBytes(fresh), scanBytes(old) })));
            // One second later the old entry's age is 101, and the row with interval 100 would
            // lose an entry it expects to keep.
            if (time(nullptr) != start)
                continue;
            EXPECT_EQ(c.kept, count()) << c.what;
            // Compared both ways: the removal line has to be present when one entry is kept and
            // absent when both are.
            EXPECT_EQ(c.kept == 1,
                      logged("Neighbor '02:00:00:00:00:02' entry from radio wifi0 is obsoleted", LOG_DEBUG))
                << c.what;
            EXPECT_EQ(c.kept == 2, !under("controllers wlan radios wifi0 neighbors 02:00:00:00:00:02").empty())
                << c.what;
            break;
        }
    }
}

// A pass that finds a scan running, or cannot read the scanning state, returns 1 and leaves the
// list alone. Failing to read the results themselves returns 0.
TEST_F(NeighborsTest, NoChangeWhileScanningOrUnreadable)
{
    ScanRec r;
    r.stamp_ms = nowMs();
    std::string scanning = "radio wifi0 cbs 1\nradio wifi1\n";
    ASSERT_EQ(1, scan(scanBytes(r), scanning));
    EXPECT_TRUE(logged("Scan in progress on controller : wifi0", LOG_INFO));
    EXPECT_EQ(0u, count());
    // cbs is 3 again here, so the injected EIO is what stops this pass, not a running scan.
    ASSERT_EQ(1, scan(scanBytes(r), kRadios + "fault pvt:2 EIO wifi0\n"));
    EXPECT_TRUE(logged("Cannot get cbs state on controller : wifi0", LOG_ERR));
    EXPECT_EQ(0u, count());
    EXPECT_EQ(0, scan(scanBytes(r), kRadios + "fault SCAN_RESULTS EIO wlan0\n"));
    EXPECT_TRUE(logged("Cannot get 'wlan0' neighbors list", LOG_ERR));
}

TEST_F(NeighborsTest, AFailedWriteIsRetriedNextPass)
{
    ScanRec r;
    r.stamp_ms = nowMs();
    radio("wifi0")->sweep_interval = 600;
    ASSERT_EQ("ok\n", daemon->control("fault refuse"));
    EXPECT_EQ(0, scan(scanBytes(r)));
    EXPECT_TRUE(logged("Cannot add neighbor '02:00:00:00:00:01'", LOG_ERR));
    // Had the refused neighbour stayed in the list, the next pass would take it for a known one
    // and refresh it rather than add it.
    EXPECT_EQ(0u, count());
    ASSERT_EQ(1, scan(scanBytes(r)));
    EXPECT_EQ(1u, count());
    EXPECT_FALSE(under(kNode).empty());

    // A failed update keeps the old copy, so the next pass updates again.
    r.channel = 40;
    // Refuses one setMonitor request, so the next pass fails and the one after it goes through.
    ASSERT_EQ("ok\n", daemon->control("fault refuse 1 setMonitor"));
    EXPECT_EQ(0, scan(scanBytes(r)));
    EXPECT_TRUE(logged("Cannot update neighbor '02:00:00:00:00:01'", LOG_ERR));
    ASSERT_EQ(1, scan(scanBytes(r)));
    // Had the refused record replaced the old copy, this pass would compare channel 40 with 40 and
    // log a refresh instead.
    EXPECT_TRUE(loggedContaining("updated at controller 'wifi0'"));
}

TEST_F(NeighborsTest, BackgroundScanningSettings)
{
    mon_controller_t *wifi0 = radio("wifi0");
    // The wait time is set before scanning is switched on, and comparing whole lists holds the
    // code to that order.
    const Lines start = { "[\"wifi0\", \"cbs_waittime\", \"60000\"]", "[\"wifi0\", \"cbs_bkscanen\", \"1\"]" };
    const Lines stop = { "[\"wifi0\", \"cbs_bkscanen\", \"0\"]" };

    EXPECT_EQ(1, arix_neighbor_set_path(&context, "wifi0", "enabled"));
    EXPECT_EQ(start, scriptCalls("iwpriv"));
    EXPECT_EQ(1, wifi0->bkscan_enabled);
    EXPECT_EQ(1, wifi0->bkscan_running);
    // Byte 8 of the settings file holds wifi0's enabled flag. at() throws on a shorter file, so a
    // missing one fails the test instead of being read out of bounds.
    EXPECT_EQ(1, persistFile().at(8));
    // Already running: the driver is not asked again.
    EXPECT_EQ(1, arix_neighbor_set_path(&context, "wifi0", "enabled"));
    // The script's log grows with each call, so an unchanged list proves that no further command
    // ran.
    EXPECT_EQ(start, scriptCalls("iwpriv"));

    forgetScript("iwpriv");
    ScanRec r;
    r.stamp_ms = nowMs();
    wifi0->sweep_interval = 600;
    ASSERT_EQ(1, scan(scanBytes(r)));
    EXPECT_EQ(1, arix_neighbor_set_path(&context, "wifi0", "disabled"));
    EXPECT_EQ(stop, scriptCalls("iwpriv"));
    EXPECT_EQ(0, wifi0->bkscan_enabled);
    EXPECT_EQ(0, wifi0->bkscan_running);
    // Disabling drops the neighbours already found, although their age is well within the
    // interval.
    EXPECT_EQ(0u, count());
    EXPECT_TRUE(under("controllers wlan radios wifi0").empty() ||
                under("controllers wlan radios wifi0 neighbors").empty());
    EXPECT_EQ(0, persistFile().at(8));

    // The driver tool fails: not running, but enabled and kept for a retry.
    forgetScript("iwpriv");
    // Has to follow forgetScript(), which deletes the answer file along with the log.
    scriptAnswers("iwpriv", 1);
    clearLogs();
    EXPECT_EQ(0, arix_neighbor_set_path(&context, "wifi0", "enabled"));
    EXPECT_TRUE(logged("Cannot start cbs scanning", LOG_ERR));
    EXPECT_EQ(1, wifi0->bkscan_enabled);
    EXPECT_EQ(0, wifi0->bkscan_running);
    EXPECT_EQ(1, persistFile().at(8));
    // Stopping runs the tool even though bkscan_running is already 0, so its failure shows here;
    // starting is skipped when scanning already runs.
    EXPECT_EQ(0, arix_neighbor_set_path(&context, "wifi0", "disabled"));
    EXPECT_TRUE(logged("Cannot stop cbs scanning", LOG_ERR));
}

// Each row starts with a sweep of 7, so 7 afterwards means the text was refused. Matching is
// exact: a trailing newline, a second word or a longer keyword is enough for refusal. The number
// may go up to 999999999; one more is refused.
TEST_F(NeighborsTest, SettingsRefusedOrTaken)
{
    const struct {
        const char *radio;
        const char *text;
        int result;
        uint32_t sweep;
    } cases[] = {
        { "wifi0", "sweep-interval 600", 1, 600 },
        { "wifi0", "sweep-interval 0", 1, 0 },
        { "wifi0", "sweep-interval 999999999", 1, 999999999 },
        { "wifi0", "sweep-interval 1000000000", 0, 7 },
        { "wifi0", "sweep-interval abc", 0, 7 },
        { "wifi0", "sweep-interval -5", 0, 7 },
        { "wifi0", "sweep-interval", 0, 7 },
        { "wifi0", "sweep-interval ", 0, 7 },
        { "wifi0", "sweep-interval 600 700", 0, 7 },
        { "wifi0", "sweep-interval 600\n", 0, 7 },
        { "wifi0", "sweep-intervals 600", 0, 7 },
        { "wifi0", "enabled now", 0, 7 },
        { "wifi0", "disabledx", 0, 7 },
        { "wifi0", "bogus", 0, 7 },
        { "wifi9", "sweep-interval 600", 0, 7 },
    };
    for (const auto &c : cases) {
        radio("wifi0")->sweep_interval = 7;
        // persistFile() returns no bytes for a missing file, so deleting it first makes an empty
        // result mean that nothing was saved.
        unlink(ARIX_PERSIST_FILE);
        clearLogs();
        EXPECT_EQ(c.result, arix_neighbor_set_path(&context, c.radio, c.text)) << c.text;
        EXPECT_EQ(c.sweep, radio("wifi0")->sweep_interval) << c.text;
        Bytes file = persistFile();
        if (c.result) {
            ASSERT_EQ(40u, file.size()) << c.text;
            // The interval sits in bytes 12 to 15, low byte first: 600 is stored as 88, 2, 0, 0,
            // and 88 + 2 * 256 = 600.
            EXPECT_EQ(c.sweep, (uint32_t)(file[12] | file[13] << 8 | file[14] << 16 | file[15] << 24));
        } else {
            EXPECT_TRUE(file.empty()) << c.text;
        }
    }
    // Each row clears the log, so only the last row's lines are left here and the wifi9 row has to
    // stay last.
    EXPECT_TRUE(logged("Controller 'wifi9' doesn't exist", LOG_ERR));
    // Covers all rows together: sweep settings do not involve the tool, and near misses such as
    // "enabled now" must not start or stop scanning.
    EXPECT_TRUE(scriptCalls("iwpriv").empty());
}

TEST_F(NeighborsTest, PollPerRadio)
{
    mon_controller_t *wifi0 = radio("wifi0"), *wifi1 = radio("wifi1");
    ScanRec r;
    r.stamp_ms = nowMs();
    wifi0->sweep_interval = 600;
    wifi0->bkscan_enabled = 1;
    // Set by hand, so the poll finds scanning already running and no start command is recorded.
    wifi0->bkscan_running = 1;
    wifi1->bkscan_enabled = 1; // its only VAP is down: ignored
    simwifi_testing::setState(kRadios + "vap wlan0 radio wifi0 state 2\nvap wlan1 radio wifi1 state 0\n"
                                        "scanraw wlan0 " + hexText(scanBytes(r)) + "\n");
    // Drops the driver requests made so far, leaving only the poll's own in the journal checked
    // below.
    simwifi_testing::clearJournal();
    arix_neighbors_poll(&context, nullptr);
    EXPECT_EQ(1u, count());
    for (const std::string &line : simwifi_testing::journal())
        EXPECT_EQ(std::string::npos, line.find("wifi1")) << line;
    // The poll registers itself again as a timeout, so one call keeps the periodic reading going.
    EXPECT_EQ(1, arix_is_timeout_registered(arix_neighbors_poll, &context, nullptr));

    // The driver went back to its initial state while we had it running:
    // switched off and on again.
    wifi0->bkscan_running = 1;
    simwifi_testing::setState("radio wifi0 cbs 0\nradio wifi1\nvap wlan0 radio wifi0 state 2\n");
    arix_neighbors_poll(&context, nullptr);
    // Nothing cleared the script's log since the start of the case, so this list also proves that
    // the first poll ran no command.
    EXPECT_EQ(Lines({ "[\"wifi0\", \"cbs_bkscanen\", \"0\"]", "[\"wifi0\", \"cbs_waittime\", \"60000\"]",
                      "[\"wifi0\", \"cbs_bkscanen\", \"1\"]" }),
              scriptCalls("iwpriv"));
    // Cancels the pending timeout, which would otherwise still refer to this case's context.
    arix_neighbors_deinit(&context);
    EXPECT_EQ(0, arix_is_timeout_registered(arix_neighbors_poll, &context, nullptr));
}

// bkscan_enabled is what was asked for and bkscan_running what was achieved. The poll works to
// close the gap between them, and the steps below take it through failure, success, a pause for
// another scan, disabling and lasting failure.
TEST_F(NeighborsTest, AFailedStartIsRetriedByThePoll)
{
    mon_controller_t *wifi0 = radio("wifi0"), *wifi1 = radio("wifi1");
    const Lines start = { "[\"wifi0\", \"cbs_waittime\", \"60000\"]", "[\"wifi0\", \"cbs_bkscanen\", \"1\"]" };
    wifi0->sweep_interval = 600;
    wifi1->bkscan_enabled = 1; // its only VAP is down: left alone

    scriptAnswers("iwpriv", 1);
    EXPECT_EQ(0, arix_neighbor_set_path(&context, "wifi0", "enabled"));
    EXPECT_EQ(0, wifi0->bkscan_running);
    forgetScript("iwpriv"); // the tool works again

    arix_neighbors_poll(&context, nullptr);
    EXPECT_EQ(start, scriptCalls("iwpriv"));
    EXPECT_EQ(1, wifi0->bkscan_running);
    EXPECT_EQ(0, wifi1->bkscan_running);
    // Running now: later polls leave the switch alone.
    arix_neighbors_poll(&context, nullptr);
    EXPECT_EQ(start, scriptCalls("iwpriv"));

    // A query's scan switched it off: the poll waits for the scan's end,
    // but not past one poll.
    forgetScript("iwpriv");
    wifi0->bkscan_running = 0;
    // active_scan holds the restart back for one poll, which clears the flag; the second poll then
    // starts scanning.
    wifi0->active_scan = 1;
    arix_neighbors_poll(&context, nullptr);
    EXPECT_TRUE(scriptCalls("iwpriv").empty());
    EXPECT_EQ(0, wifi0->active_scan);
    arix_neighbors_poll(&context, nullptr);
    EXPECT_EQ(start, scriptCalls("iwpriv"));

    // Disabled: not started again.
    EXPECT_EQ(1, arix_neighbor_set_path(&context, "wifi0", "disabled"));
    // Removes the record of the stop command just issued, so an empty list below speaks of the
    // poll alone.
    forgetScript("iwpriv");
    arix_neighbors_poll(&context, nullptr);
    EXPECT_TRUE(scriptCalls("iwpriv").empty());

    // Still failing: tried at every poll, and the results are read meanwhile.
    ScanRec r;
    r.stamp_ms = nowMs();
    simwifi_testing::setState(kRadios + "vap wlan0 radio wifi0 state 2\nvap wlan1 radio wifi1 state 0\n"
                                        "scanraw wlan0 " + hexText(scanBytes(r)) + "\n");
    wifi0->bkscan_enabled = 1;
    scriptAnswers("iwpriv", 1);
    arix_neighbors_poll(&context, nullptr);
    arix_neighbors_poll(&context, nullptr);
    // A failed wait time command ends the start attempt before cbs_bkscanen is tried, so two polls
    // leave two calls, not four.
    EXPECT_EQ(2u, scriptCalls("iwpriv").size()); // the first of the two runs, twice
    EXPECT_EQ(0, wifi0->bkscan_running);
    EXPECT_EQ(1u, count());
    arix_neighbors_deinit(&context);
}

TEST_F(NeighborsTest, EnabledScanningStartsAfterTheSettingsAreRestored)
{
    radio("wifi0")->bkscan_enabled = 1;
    ASSERT_EQ(0, arix_utils_write_persist(&context));
    // Zeroed between saving and loading, so a set flag afterwards can only have come from the
    // file. Both persist calls report success as 0, unlike the neighbour functions, which return
    // 1.
    radio("wifi0")->bkscan_enabled = 0;
    ASSERT_EQ(0, arix_utils_read_persist(&context));
    // Starting is a separate step after loading, since bkscan_running is not set by the restored
    // flag alone.
    arix_neighbors_resume(&context);
    EXPECT_EQ(Lines({ "[\"wifi0\", \"cbs_waittime\", \"60000\"]", "[\"wifi0\", \"cbs_bkscanen\", \"1\"]" }),
              scriptCalls("iwpriv"));
    EXPECT_EQ(1, radio("wifi0")->bkscan_running);
    EXPECT_EQ(0, radio("wifi1")->bkscan_running);
}

// An access point counts as running at state 2, while a station (opmode 2) already counts at state
// 1. When several qualify, wlan0 comes before wlan2.
TEST_F(NeighborsTest, FirstRunningInterface)
{
    const struct {
        const char *what;
        std::string vaps;
        const char *first;
    } cases[] = {
        { "a running access point", "vap wlan0 radio wifi0 state 1\nvap wlan2 radio wifi0 state 2\n", "wlan2" },
        { "a station counts while up", "vap wlan0 radio wifi0 state 1 opmode 2\nvap wlan2 radio wifi0 state 2\n",
          "wlan0" },
        { "an unreadable mode is skipped",
          "vap wlan0 radio wifi0 state 2\nvap wlan2 radio wifi0 state 2\nfault pvt:31 EIO wlan0\n", "wlan2" },
        { "all down", "vap wlan0 radio wifi0 state 0\n", nullptr },
    };
    for (const auto &c : cases) {
        simwifi_testing::setState(kRadios + c.vaps);
        // Brings the interface list in line with the row's VAPs; wlan2 is unknown to the monitor
        // until this runs.
        arix_interfaces_sync(&context, nullptr);
        mon_interface_t *found = arix_get_first_interface_run(radio("wifi0"));
        // Null is mapped to an empty string on both sides, because a std::string cannot be built
        // from a null pointer.
        EXPECT_EQ(c.first ? std::string(c.first) : "", found ? std::string(found->name) : "") << c.what;
    }
}

TEST_F(NeighborsTest, SessionRebuildWritesNeighboursAgain)
{
    ScanRec r;
    r.stamp_ms = nowMs();
    radio("wifi0")->sweep_interval = 600;
    ASSERT_EQ(1, scan(scanBytes(r)));
    Lines before = under(kNode);
    // A restarted configuration daemon has an empty tree.
    daemon.reset();
    // The old daemon is destroyed by the reset above before this one is built; a plain assignment
    // would construct the new one while the old was still alive.
    daemon = std::make_unique<cfgd_testing::Daemon>();
    EXPECT_TRUE(under(kNode).empty());
    // No scan takes place in between, so the leaves, last-seen included, have to come from the
    // monitor's own copy.
    arix_interfaces_sync(&context, nullptr);
    EXPECT_EQ(before, under(kNode));
}

} // namespace
