/* The statistics synchronisation against the monitoring tree as the radio
 * monitor's own writer leaves it in the stand-in configuration daemon
 * (plus the platform's "system" and "eth0" leaves): the rows and relations
 * are made here, as the trap handlers make them. */
#include "capwap_fixture.h"


#include <algorithm>
#include <memory>
#include <utility>

#include "arix_db.h"
#include "cfgd_testing.h"
#include "ostrel.h"

namespace {

// Numbers under which the MIB calls reach the tables. The rows of a table are named by number as
// well, so a table and a row number together identify what the tests read, change or look for in
// the queue.
constexpr int T_WLANIF = 256, T_WLANIF_PROFILE = 257, T_VSS = 259, T_VSS_PROFILE = 260,
              T_WLANIF_STAT = 264, T_VSS_STAT = 265, T_SCAN = 266, T_STATION = 267,
              T_WTP_STAT = 282;

// The station and BSSID addresses exist as bytes and as text because the monitor's writer and the
// MIB columns take bytes, while log lines, notices and configuration paths take text. Each pair
// must be changed together.
const uint8_t kSta[6] = {0x02, 0x00, 0x00, 0xaa, 0xbb, 0x01};
const char *const kStaText = "02:00:00:aa:bb:01";
const uint8_t kBssid[6] = {0x02, 0x00, 0x00, 0xcc, 0xdd, 0x01};
const char *const kBssidText = "02:00:00:cc:dd:01";
// Added to counters to show that just their low 32 bits reach a column: k2p32 + 5 has to read back
// as 5.
constexpr uint64_t k2p32 = 1ull << 32;

using Cols = std::vector<std::pair<const char *, int64_t>>;

// Flat copy of one entry of wtp->confmiblist, so that an expected entry can be written as a
// literal and compared field by field. The tests expect mask -1 with ack 0 for statistics rows,
// and a narrower mask with ack 1 for a radio's written-back channel.
struct queued {
    int table, rowno, mask, ack;
    bool operator==(const queued &o) const
    {
        return table == o.table && rowno == o.rowno && mask == o.mask && ack == o.ack;
    }
};

// Lets googletest print the four numbers when a comparison fails. It has to stay in the namespace
// of the type, where argument-dependent lookup finds it.
std::ostream &operator<<(std::ostream &os, const queued &q)
{
    return os << "{" << q.table << "," << q.rowno << "," << q.mask << "," << q.ack << "}";
}

// Fixture for one synchronisation round after another. A test makes controller rows with radio()
// and vss(), fills the monitoring tree with the mon_ helpers or seed(), and calls
// wtp_stats_sync(). It then reads the rows with col(), bytes() and rows(), the pending updates
// with queue(), and the messages already sent with sent_rows(). A new station or neighbour needs
// two rounds: the first makes its row, the second fills in the values.
class Stats : public WtpTest {
protected:
    // Started before the monitor's writer and the ostrel handle are opened, and destroyed after
    // both are closed, so that neither outlives it.
    std::unique_ptr<cfgd_testing::Daemon> cfgd;
    // The writer's context; whatever the mon_ helpers put into the tree goes through it.
    mon_context_t mon{};

    void SetUp() override
    {
        WtpTest::SetUp();
        cfgd = std::make_unique<cfgd_testing::Daemon>();
        ASSERT_EQ(arix_db_init(&mon), 1);
        ostrel_t *o = nullptr;
        ASSERT_EQ(ostrel_init(&o), 0);
        wtp->ostrel = o;
        // State 8 is the last one in which a round does its work, see RunsOnlyFromConfigureToRun,
        // so the other tests need not care about the state.
        capwap_row_setint(wtp->mib_info, "wlcWTPInfoState", 8, 1, nullptr);
        int rowno;
        // Unlike the rows made by insert(), this one is kept referenced in wtp->mib_stat for the
        // whole test; TearDown releases it.
        ASSERT_EQ(mib_insert(T_WTP_STAT, &rowno, &wtp->mib_stat, 0), 0);
        mib_setdefaults(T_WTP_STAT, wtp->mib_stat);
        // Usable values for each leaf of the device row, so that tests about radios or stations
        // need not supply them. The Ethernet leaves amount to link code 7, full duplex at 1000.
        for (const char *l : {"system status temperature 47", "system status cpu-1m 12.36",
                              "system info hardware memory 262144", "system status memory-used 81234",
                              "interfaces ethernet eth0 duplex full", "interfaces ethernet eth0 speed 1000",
                              "interfaces ethernet eth0 status up"})
            seed(l);
        /* without any radio or WLAN interface a round ends early */
        ASSERT_EQ(arix_db_controller_add(&mon, "wifi0"), 1);
        ASSERT_EQ(arix_db_interface_add(&mon, "wlan0"), 1);
    }

    void TearDown() override
    {
        // The captured log is shown for failing tests only.
        if (HasFailure())
            for (const auto &l : captured_log())
                printf("LOG %s\n", l.c_str());
        // The queue is emptied while the device row and the ostrel handle still exist. Both
        // pointers are then set to null, so that nothing run from WtpTest::TearDown can meet a
        // released row or a freed handle.
        capwap_confmiblist_clear(wtp);
        mib_release(wtp->mib_stat, 0);
        wtp->mib_stat = nullptr;
        ostrel_free(static_cast<ostrel_t *>(wtp->ostrel));
        wtp->ostrel = nullptr;
        arix_db_deinit(&mon);
        cfgd.reset();
        WtpTest::TearDown();
    }

    // Writes one leaf below "monitor": the words are the path and the last one is the value.
    // Seeding the same path again replaces the value, which the device tests depend on.
    void seed(const std::string &line) { cfgd->control("set monitor " + line); }
    void unseed(const std::string &path)
    {
        // Removes the whole subtree under the path, which is relative to "monitor" as in seed().
        // The path goes in as an argument of "%s", so a percent sign in it is not taken as a
        // format.
        ostrel_delete_monitor(static_cast<ostrel_t *>(wtp->ostrel), "%s", path.c_str());
    }

    // Changes one column of an existing row; the next round sees the value without a further
    // write-back step. A failing ASSERT leaves this helper only, and the calling test goes on.
    static void set_col(int table, int rowno, const char *column, int64_t value)
    {
        void *row = nullptr;
        int len;
        ASSERT_EQ(mib_get(table, rowno, 0, &row, &len), 0);
        EXPECT_EQ(capwap_row_setint(row, column, value, 1, nullptr), 0) << column;
        mib_release(row, 0);
    }

    static int insert(int table, const Cols &cols)
    {
        int rowno = -1;
        void *row = nullptr;
        EXPECT_EQ(mib_insert(table, &rowno, &row, 0), 0);
        // Defaults first, then the caller's columns: the other way round the defaults would
        // overwrite them. The checks here are EXPECT because ASSERT cannot be used in a function
        // that returns a value.
        mib_setdefaults(table, row);
        for (const auto &c : cols)
            EXPECT_EQ(capwap_row_setint(row, c.first, c.second, 1, nullptr), 0) << c.first;
        mib_release(row, 0);
        return rowno;
    }

    static int64_t col(int table, int rowno, const char *column)
    {
        void *row = nullptr;
        int len;
        // Two markers tell failures apart: -999 means there is no such row, -998 that the row
        // exists but the column could not be read, as v is then left untouched. The neighbour
        // limit test uses -999 to prove that a row was deleted.
        if (mib_get(table, rowno, 0, &row, &len) != 0 || !row)
            return -999;
        int64_t v = -998;
        capwap_row_getint(row, column, &v);
        mib_release(row, 0);
        return v;
    }

    static std::vector<uint8_t> bytes(int table, int rowno, const char *column)
    {
        void *row = nullptr;
        int len;
        char buf[64];
        // A missing row gives an empty vector, and so does a failed read. That differs from a
        // one-byte column holding zero, which comes back as a vector with one element.
        if (mib_get(table, rowno, 0, &row, &len) != 0 || !row)
            return {};
        // Copies at most the 64 bytes of buf, enough for the addresses, cipher bytes and 32-byte
        // SSIDs read here. The result is built from the returned length, so bytes of zero inside a
        // value are kept.
        int n = capwap_row_getstr(row, column, buf, sizeof(buf));
        mib_release(row, 0);
        return n < 0 ? std::vector<uint8_t>{} : std::vector<uint8_t>(buf, buf + n);
    }

    /* The row numbers of a table, in order. */
    static std::vector<int> rows(int table)
    {
        std::vector<int> out;
        // The position of the walk is carried in row, which starts as null for the first row;
        // rowno is only filled in by the call.
        void *row = nullptr;
        int rowno, len;
        while (mib_getnext(table, &rowno, 0, &row, &len, 0) == 0 && row)
            out.push_back(rowno);
        return out;
    }

    // Takes a snapshot of the pending updates from head to tail and leaves the list as it is, so
    // tests may call it repeatedly and may depend on the order.
    std::vector<queued> queue()
    {
        std::vector<queued> out;
        for (capwap_link_t *l = wtp->confmiblist.head; l; l = l->next) {
            // The cast holds only as long as the link is the first member of capwap_confmib_t.
            auto *e = reinterpret_cast<capwap_confmib_t *>(l);
            out.push_back({e->table, e->rowno, e->mask, e->ack});
        }
        return out;
    }

    // Matches on table and row alone, whatever the mask and ack. Tests that care about those two
    // compare whole queue() entries.
    bool queued_row(int table, int rowno)
    {
        for (const queued &q : queue())
            if (q.table == table && q.rowno == rowno)
                return true;
        return false;
    }

    /* A radio as the controller's rows and the relation make it: wifi<N>
     * for the N-th call. Answers the wlcWlanIfTable row number. */
    int radio(int index, Cols profile = {})
    {
        // The index keeps the keys of several radios apart and ties their rows together: radio(1)
        // makes interface 11, profile 101 and a statistics row for interface 11. The first call's
        // rows are number 0 in the profile and statistics tables, which the tests use directly.
        int rowno = insert(T_WLANIF, {{"wlcWlanIfIndex", 10 + index},
                                      {"wlcWlanIfWTPIndex", 7},
                                      {"wlcWlanIfProfIndex", 100 + index}});
        // This relation gives the row its interface name, and it is by call order, not by index,
        // that the name is numbered. Calling radio(1) before radio(0) would put index 11 on wifi0.
        EXPECT_NE(dll_zemorellist_insert_last(wtp, T_WLANIF, rowno, "wifi"), nullptr);
        // The key goes in front of the caller's columns, so the profile is tied to the radio
        // without each test having to name it.
        profile.insert(profile.begin(), {"wlcWlanIfProfileIndex", 100 + index});
        insert(T_WLANIF_PROFILE, profile);
        insert(T_WLANIF_STAT, {{"wlcWlanIfStatIndex", 10 + index}});
        return rowno;
    }

    /* A VSS (wlan<N> for the N-th call) with its profile's security. */
    int vss(int index, int security)
    {
        // Same scheme as for radios with other bases: vss(0, 4) makes VSS 20, profile 200 with
        // security 4 and a statistics row for VSS 20. Stations on wlan0 are therefore expected to
        // carry VSS index 20.
        int rowno = insert(T_VSS, {{"wlcVSSIndex", 20 + index}, {"wlcVSSProfIndex", 200 + index}});
        EXPECT_NE(dll_zemorellist_insert_last(wtp, T_VSS, rowno, "wlan"), nullptr);
        insert(T_VSS_PROFILE, {{"wlcVSSProfileIndex", 200 + index}, {"wlcVSSProfileSecurity", security}});
        insert(T_VSS_STAT, {{"wlcVSSStatVSSIndex", 20 + index}});
        return rowno;
    }

    void mon_radio(const char *name, const char *status, uint8_t channel,
                   const mon_radio_stats_t &stats = {})
    {
        // wifi0 is already there from SetUp, so the add has to answer 1 for an existing node too.
        // Tests that want no leftovers from an earlier case delete the node first.
        ASSERT_EQ(arix_db_controller_add(&mon, name), 1);
        mon_radio_info_t info{};
        info.status = status;
        info.channel = channel;
        // The 3 and the 17 are looked up again in RadioCountersKeepTheirLowBits.
        info.associated = 3;
        info.tx_power = 17;
        ASSERT_EQ(arix_db_controller_update_info(&mon, name, &info), 1);
        ASSERT_EQ(arix_db_controller_update_stats(&mon, name, &stats), 1);
    }

    void mon_iface(const char *name, const char *status = "up")
    {
        // May be called again for the same interface to change its status, since adding an
        // existing node also answers 1.
        ASSERT_EQ(arix_db_interface_add(&mon, name), 1);
        mon_iface_info_t info{};
        // Each interface is placed on wifi0 with the same BSSID, whatever its name; the 2
        // associated stations come back as wlcVSSStatCurrent.
        snprintf(info.radio, sizeof(info.radio), "wifi0");
        info.status = status;
        memcpy(info.mac, kBssid, 6);
        info.associated = 2;
        ASSERT_EQ(arix_db_interface_update_info(&mon, name, &info), 1);
    }

    void mon_station(const char *iface, const uint8_t mac[6], uint32_t keymgmt = 1u << 1)
    {
        ASSERT_EQ(arix_db_station_add(&mon, iface, mac), 1);
        mon_sta_info_t info{};
        info.phy = "11ac";
        info.bandwidth = "80MHz";
        const uint8_t ip[4] = {192, 168, 1, 20};
        memcpy(info.ipv4, ip, 4);
        info.uptime = 300;
        info.inactivity = 10;
        // Signal and noise are derived from this pair: the signal is the RSSI of -60, the noise is
        // RSSI minus SNR, -60 - 30 = -90.
        info.snr = 30;
        info.rssi = -60;
        info.keymgmt = keymgmt; /* the writer's bit 1 is "psk" */
        ASSERT_EQ(arix_db_station_update_info(&mon, iface, mac, &info), 1);
        mon_sta_stats_t s{};
        // Both byte counts exceed 32 bits, with different low parts, so that swapped directions
        // would show: 11 sent and 12 received must remain.
        s.tx_data_bytes = k2p32 + 11;
        s.rx_data_bytes = 3 * k2p32 + 12;
        s.rx_last_rate = 1000000; /* 2000 in 500 kbit/s steps, 976 in 10 bits */
        // Distinct powers of two, so that a sum shows which counters went into it: 1 + 2 + 4 = 7
        // transmit discards and 8 + 16 = 24 receive discards. A counter left out or added to the
        // wrong side changes the result.
        s.tx_discarded = 1;
        s.tx_enqueued_discarded = 2;
        s.tx_errors = 4;
        s.rx_errors = 8;
        s.rx_mic_errors = 16;
        ASSERT_EQ(arix_db_station_update_stats(&mon, iface, mac, &s), 1);
    }

    /* The texts of the Korvan Config Requests sent since the last call,
     * with their K flags. */
    std::vector<std::pair<std::string, bool>> sent_rows()
    {
        std::vector<std::pair<std::string, bool>> out;
        // sent() hands over the messages gathered so far and starts anew. Tests call it on its own
        // to drop older traffic before the round they want to look at.
        for (auto &m : sent()) {
            if (m.type != CAPWAP_MSG_KORVAN_CONF_REQ)
                continue;
            auto e = m.elems();
            /* one vendor element: type, length, vendor id, element id */
            EXPECT_GE(e.size(), 14u);
            // The EXPECT above records the failure but does not stop, so a short message has to be
            // skipped here; begin() + 14 would otherwise lie past its end. The 14 bytes are 2 + 2
            // + 4 + 2 for the element's header fields and 4 for the text length.
            if (e.size() < 14)
                continue;
            /* the row text behind its 4-byte length */
            out.emplace_back(std::string(e.begin() + 14, e.end()), (m.flags & 0x08) != 0);
        }
        return out;
    }

    // The text announcing that a row is gone, made from the table and row number without any row
    // contents. It is copied at once into a string, so it can be compared after the row itself has
    // been deleted. Tests fetch it while the row still exists.
    std::string delete_text(int table, int rowno)
    {
        const char *text = nullptr;
        int n = capwap_row_to_text(table, rowno, nullptr, 0, &text);
        EXPECT_GT(n, 0);
        return n > 0 ? std::string(text, static_cast<size_t>(n)) : std::string();
    }
};

/* ---- device ---------------------------------------------------------------------- */

TEST_F(Stats, DeviceRowFromSystemAndEthernetLeaves)
{
    // The codes rise with speed, half duplex before full: 2 and 3 for 10, 4 and 5 for 100, 6 and 7
    // for 1000, 8 and 9 for 2500. A speed of 5000 gives 9 even at half duplex. A status that is
    // down or absent gives 1 whatever the speed. An unknown duplex word, or duplex without speed
    // on a link that is up, keeps the whole device row out of the queue.
    struct link_case {
        std::vector<std::string> eth;
        int link; /* -1: the device row is not queued */
    } cases[] = {
        {{"duplex full", "speed 1000", "status up"}, 7},
        {{"duplex half", "speed 1000", "status up"}, 6},
        {{"duplex half", "speed 10", "status up"}, 2},
        {{"duplex full", "speed 10", "status up"}, 3},
        {{"duplex half", "speed 100", "status up"}, 4},
        {{"duplex full", "speed 100", "status up"}, 5},
        {{"duplex half", "speed 2500", "status up"}, 8},
        {{"duplex full", "speed 2500", "status up"}, 9},
        {{"duplex half", "speed 5000", "status up"}, 9},
        {{"duplex full", "speed 1000", "status down"}, 1},
        {{"duplex full", "speed 1000"}, 1},
        {{"status up"}, 9},
        {{"duplex other", "speed 1000", "status up"}, -1},
        {{"duplex full", "status up"}, -1},
    };
    radio(0);
    for (const auto &c : cases) {
        SCOPED_TRACE(c.eth[0] + " " + c.eth.back());
        // The whole eth0 subtree goes first. Otherwise the case without a status leaf would still
        // find "status up" from the one before it and yield 7 instead of 1.
        unseed("interfaces ethernet eth0");
        for (const auto &l : c.eth)
            seed("interfaces ethernet eth0 " + l);
        capwap_confmiblist_clear(wtp);
        // Puts the column back to 1, so that a code left by the previous case cannot satisfy the
        // check. Where 1 is itself the expected code, the queue check below shows that the round
        // did handle the row.
        capwap_row_setint(wtp->mib_stat, "wlcWTPStatPortLinkStatus", 1, 1, nullptr);
        wtp_stats_sync(wtp);
        int rowno = mib_rowno(wtp->mib_stat);
        if (c.link < 0) {
            EXPECT_FALSE(queued_row(T_WTP_STAT, rowno));
            continue;
        }
        EXPECT_EQ(col(T_WTP_STAT, rowno, "wlcWTPStatPortLinkStatus"), c.link);
        ASSERT_FALSE(queue().empty());
        // The device row has to be the first entry queued in a round, whole and without
        // acknowledgement.
        EXPECT_EQ(queue()[0], (queued{T_WTP_STAT, rowno, -1, 0}));
    }
    int rowno = mib_rowno(wtp->mib_stat);
    EXPECT_EQ(col(T_WTP_STAT, rowno, "wlcWTPStatWTPIndex"), 7);
    EXPECT_EQ(col(T_WTP_STAT, rowno, "wlcWTPStatTemperature"), 47);
    // Logged by the "duplex other" case; a missing speed would not produce this line.
    EXPECT_TRUE(log_has("Unexpected value at 'eth0 duplex'"));
}

TEST_F(Stats, DeviceValuesKeepTheirColumnsWidthAndFreeMemoryStopsAtZero)
{
    // Memory leaves are in units of 1024 bytes while the columns hold bytes in 32 bits. For
    // 5242880 the product is 5368709120, and taking off 4294967296 leaves 1073741824. Free memory
    // in that case is exactly 4 GiB, so its 0 comes from the cut to 32 bits and not from the stop
    // at zero. The CPU load drops its fraction and keeps 7 bits: 12.36 gives 12, and 130 gives 130
    // - 128 = 2.
    struct mem_case {
        const char *cpu, *memory, *used, *temperature;
        int64_t want_cpu, want_total, want_free, want_temperature;
    } cases[] = {
        {"12.36", "262144", "81234", "47", 12, 262144 * 1024LL, (262144 - 81234) * 1024LL, 47},
        {"127", "1", "0", "-5", 127, 1024, 1024, -5},
        {"130", "1", "1", "0", 2, 1024, 0, 0},
        /* used above total: no underflow */
        {"0", "1000", "1001", "0", 0, 1024000, 0, 0},
        /* 5 GiB: the low 32 bits of the byte count */
        {"0", "5242880", "1048576", "0", 0, 1073741824, 0, 0},
    };
    radio(0);
    for (const auto &c : cases) {
        SCOPED_TRACE(c.memory);
        seed(std::string("system status cpu-1m ") + c.cpu);
        seed(std::string("system info hardware memory ") + c.memory);
        seed(std::string("system status memory-used ") + c.used);
        seed(std::string("system status temperature ") + c.temperature);
        // One round is enough here: the device row exists from SetUp, so its values are filled in
        // straight away.
        wtp_stats_sync(wtp);
        int rowno = mib_rowno(wtp->mib_stat);
        EXPECT_EQ(col(T_WTP_STAT, rowno, "wlcWTPStatCPU"), c.want_cpu);
        EXPECT_EQ(col(T_WTP_STAT, rowno, "wlcWTPStatTotalMemory"), c.want_total);
        EXPECT_EQ(col(T_WTP_STAT, rowno, "wlcWTPStatFreeMemory"), c.want_free);
        EXPECT_EQ(col(T_WTP_STAT, rowno, "wlcWTPStatTemperature"), c.want_temperature);
    }
}

// Tries each state from 1 to 10 and expects the device row to be queued in 5, 6, 7 and 8. The
// queue is cleared every time, as an entry from state 8 would otherwise still be found in state 9.
TEST_F(Stats, RunsOnlyFromConfigureToRun)
{
    radio(0);
    for (int state = 1; state <= 10; state++) {
        SCOPED_TRACE(state);
        capwap_confmiblist_clear(wtp);
        capwap_row_setint(wtp->mib_info, "wlcWTPInfoState", state, 1, nullptr);
        wtp_stats_sync(wtp);
        EXPECT_EQ(queued_row(T_WTP_STAT, mib_rowno(wtp->mib_stat)), state >= 5 && state <= 8);
    }
}

/* ---- radios ---------------------------------------------------------------------- */

TEST_F(Stats, RadioChannelPartnerAndAutoChannelWrittenBackWithoutEvents)
{
    // The secondary channel is the other half of a 40 MHz pair, or 0 where none is expected, as
    // for 6 and 149. The automatic setting says on which side it lies: 2 for above, 1 for below or
    // none. So 44 gives 48 and 2, while 48 gives 44 and 1.
    struct channel_case {
        uint8_t channel;
        int secondary, auto_secondary;
    } cases[] = {{44, 48, 2}, {48, 44, 1}, {6, 0, 1}, {36, 40, 2}, {136, 132, 1}, {149, 0, 1}};
    int wlanif = radio(0);
    // Static because the handler must convert to a plain function pointer and so cannot capture
    // anything. It is set to zero explicitly, as a static keeps its value when the test is
    // repeated in one process.
    static int events;
    events = 0;
    auto handler = [](void *, int, int, int, void *) { events++; };
    ASSERT_EQ(mib_addtraphandler(T_WLANIF, -1, handler, nullptr), 0);
    for (const auto &c : cases) {
        SCOPED_TRACE(c.channel);
        // A fresh node for every case, so nothing of the former channel remains in the tree.
        arix_db_controller_del(&mon, "wifi0");
        mon_radio("wifi0", "up", c.channel);
        capwap_confmiblist_clear(wtp);
        wtp_stats_sync(wtp);
        EXPECT_EQ(col(T_WLANIF_STAT, 0, "wlcWlanIfStatChannel"), c.channel);
        EXPECT_EQ(col(T_WLANIF_STAT, 0, "wlcWlanIfStatSecondaryChannel"), c.secondary);
        EXPECT_EQ(col(T_WLANIF, wlanif, "wlcWlanIfAutoSelectedChannel"), c.channel);
        EXPECT_EQ(col(T_WLANIF, wlanif, "wlcWlanIfAutoSecondaryChannel"), c.auto_secondary);
        auto q = queue();
        // Only part of the radio's configuration row is queued, hence the narrower mask, and with
        // ack 1; the statistics row goes as a whole with ack 0.
        EXPECT_NE(std::find(q.begin(), q.end(), queued{T_WLANIF, wlanif, 0x2020, 1}), q.end());
        EXPECT_NE(std::find(q.begin(), q.end(), queued{T_WLANIF_STAT, 0, -1, 0}), q.end());
        /* the same channel again: nothing written back */
        capwap_confmiblist_clear(wtp);
        wtp_stats_sync(wtp);
        EXPECT_FALSE(queued_row(T_WLANIF, wlanif));
    }
    // Writing the channel back must not raise a trap on the table. If it did, every handler
    // registered for the radios' rows would run on the agent's own change.
    EXPECT_EQ(events, 0);
    // Removed by hand because the registration is not tied to the fixture and would otherwise stay
    // in force for later tests in the same process.
    mib_deltraphandler(T_WLANIF, -1, handler, nullptr);
}

TEST_F(Stats, RadioOperStateFromStatus)
{
    // "cac" counts as not operating, the same as "down". A word that is not known leaves the
    // statistics row out of the queue and is logged.
    struct status_case {
        const char *status;
        int oper; /* -1: the radio is not updated */
    } cases[] = {{"up", 1}, {"down", 2}, {"cac", 2}, {"scan", -1}};
    radio(0);
    for (const auto &c : cases) {
        SCOPED_TRACE(c.status);
        arix_db_controller_del(&mon, "wifi0");
        mon_radio("wifi0", c.status, 36);
        capwap_confmiblist_clear(wtp);
        wtp_stats_sync(wtp);
        EXPECT_EQ(queued_row(T_WLANIF_STAT, 0), c.oper > 0);
        if (c.oper > 0) {
            EXPECT_EQ(col(T_WLANIF_STAT, 0, "wlcWlanIfStatOperState"), c.oper);
        }
    }
    EXPECT_TRUE(log_has("Unknown controller 'status'"));
}

TEST_F(Stats, RadioModeWithoutAxAndBandwidthFromProfile)
{
    // Modes 18 to 23 are kept only if the radio lists 802.11ax among its capabilities; without it
    // each falls back to an older mode, for example 18 to 7 and 23 to 17. Modes 7, 17 and 24 pass
    // unchanged either way of those tried.
    struct mode_case {
        int mode;
        bool ax;
        int want;
    } modes[] = {{18, false, 7},  {19, false, 8}, {20, false, 10}, {21, false, 15}, {22, false, 16},
                 {23, false, 17}, {24, false, 24}, {17, false, 17}, {7, false, 7},  {18, true, 18},
                 {23, true, 23}};
    // Profile bandwidth 1 is reported as 2; the other values are passed on as they are.
    struct bw_case {
        int profile, want;
    } bws[] = {{1, 2}, {2, 2}, {3, 3}, {4, 4}};
    mon_radio("wifi0", "up", 36);
    radio(0, {{"wlcWlanIfProfileBand", 2},
              {"wlcWlanIfProfileFortyMHzOperation", 1},
              {"wlcWlanIfProfileShortGI", 2},
              {"wlcWlanIfProfileGreenfield", 1}});
    for (const auto &m : modes) {
        for (const auto &b : bws) {
            SCOPED_TRACE(std::to_string(m.mode) + (m.ax ? " ax" : "") + " bw " + std::to_string(b.profile));
            // The capability is switched on and off in the tree between rounds, so each round has
            // to read it anew; a remembered answer would fail the two last modes.
            if (m.ax)
                seed("controllers wlan radios wifi0 caps modes 802.11ax");
            else
                unseed("controllers wlan radios wifi0 caps");
            set_col(T_WLANIF_PROFILE, 0, "wlcWlanIfProfileMode", m.mode);
            set_col(T_WLANIF_PROFILE, 0, "wlcWlanIfProfileBandwidth", b.profile);
            wtp_stats_sync(wtp);
            EXPECT_EQ(col(T_WLANIF_STAT, 0, "wlcWlanIfStatMode"), m.want);
            EXPECT_EQ(col(T_WLANIF_STAT, 0, "wlcWlanIfStatBandwidth"), b.want);
        }
    }
    // These four columns are copied from the profile and do not depend on mode or bandwidth, so a
    // single look after all 44 combinations is enough.
    EXPECT_EQ(col(T_WLANIF_STAT, 0, "wlcWlanIfStatBand"), 2);
    EXPECT_EQ(col(T_WLANIF_STAT, 0, "wlcWlanIfStatFortyMHzOperation"), 1);
    EXPECT_EQ(col(T_WLANIF_STAT, 0, "wlcWlanIfStatShortGI"), 2);
    EXPECT_EQ(col(T_WLANIF_STAT, 0, "wlcWlanIfStatGreenfield"), 1);
}

TEST_F(Stats, RadioCountersKeepTheirLowBits)
{
    radio(0);
    mon_radio_stats_t s{};
    s.tx_data_frames = k2p32 + 5;
    s.tx_data_bytes = 7 * k2p32 + 6;
    // The largest value that still fits. It has to come back as 4294967295, not as -1, while k2p32
    // just below it in the other counter leaves 0.
    s.rx_data_frames = 0xffffffffull;
    s.rx_data_bytes = k2p32;
    s.chan_util_others = 200; /* 72 in 7 bits */
    mon_radio("wifi0", "up", 36, s);
    wtp_stats_sync(wtp);
    EXPECT_EQ(col(T_WLANIF_STAT, 0, "wlcWlanIfStatTxPackets"), 5);
    EXPECT_EQ(col(T_WLANIF_STAT, 0, "wlcWlanIfStatTxBytes"), 6);
    EXPECT_EQ(col(T_WLANIF_STAT, 0, "wlcWlanIfStatRxPackets"), 0xffffffffLL);
    EXPECT_EQ(col(T_WLANIF_STAT, 0, "wlcWlanIfStatRxBytes"), 0);
    EXPECT_EQ(col(T_WLANIF_STAT, 0, "wlcWlanIfStatChannelUtil"), 72);
    EXPECT_EQ(col(T_WLANIF_STAT, 0, "wlcWlanIfStatAssociated"), 3);
    EXPECT_EQ(col(T_WLANIF_STAT, 0, "wlcWlanIfStatTxPower"), 17);
}

/* ---- interfaces ------------------------------------------------------------------ */

TEST_F(Stats, InterfaceRowFromItsNode)
{
    // The second case updates the same node, which shows that the state follows a change and is
    // not set just once.
    struct iface_case {
        const char *status;
        int oper;
    } cases[] = {{"up", 1}, {"down", 2}};
    radio(0);
    vss(0, 4);
    for (const auto &c : cases) {
        SCOPED_TRACE(c.status);
        mon_iface("wlan0", c.status);
        mon_iface_stats_t s{};
        s.tx_data_bytes = 2 * k2p32 + 9;
        s.rx_data_bytes = 10;
        ASSERT_EQ(arix_db_interface_update_stats(&mon, "wlan0", &s), 1);
        capwap_confmiblist_clear(wtp);
        wtp_stats_sync(wtp);
        EXPECT_EQ(col(T_VSS_STAT, 0, "wlcVSSStatOperState"), c.oper);
        // The interface's own address in the monitor's record becomes the BSSID of the VSS.
        EXPECT_EQ(bytes(T_VSS_STAT, 0, "wlcVSSStatBSSID"), std::vector<uint8_t>(kBssid, kBssid + 6));
        EXPECT_EQ(col(T_VSS_STAT, 0, "wlcVSSStatBytesTx"), 9);
        EXPECT_EQ(col(T_VSS_STAT, 0, "wlcVSSStatBytesRx"), 10);
        EXPECT_EQ(col(T_VSS_STAT, 0, "wlcVSSStatCurrent"), 2);
        EXPECT_TRUE(queued_row(T_VSS_STAT, 0));
    }
}

/* ---- stations -------------------------------------------------------------------- */

TEST_F(Stats, StationArrivesThenFillsThenLeaves)
{
    radio(0);
    vss(0, 4);
    mon_iface("wlan0");
    mon_station("wlan0", kSta);

    /* first round: the row only */
    wtp_stats_sync(wtp);
    // The arrival round sets only identity and state: its own row number as index, the VSS, the
    // address and state 5. Counters keep their defaults, and the row is not queued until it has
    // values.
    ASSERT_EQ(rows(T_STATION).size(), 1u);
    int st = rows(T_STATION)[0];
    EXPECT_EQ(col(T_STATION, st, "wlcStationIndex"), st);
    EXPECT_EQ(col(T_STATION, st, "wlcStationVSSIndex"), 20);
    EXPECT_EQ(col(T_STATION, st, "wlcStationState"), 5);
    EXPECT_EQ(bytes(T_STATION, st, "wlcStationAddress"), std::vector<uint8_t>(kSta, kSta + 6));
    EXPECT_EQ(col(T_STATION, st, "wlcStationBytesTx"), 0);
    EXPECT_FALSE(queued_row(T_STATION, st));
    EXPECT_TRUE(log_has(std::string("Adding station ") + kStaText));

    /* second round: its values, queued */
    wtp_stats_sync(wtp);
    EXPECT_EQ(rows(T_STATION).size(), 1u);
    EXPECT_EQ(col(T_STATION, st, "wlcStationBytesTx"), 11);
    EXPECT_EQ(col(T_STATION, st, "wlcStationBytesRx"), 12);
    EXPECT_EQ(col(T_STATION, st, "wlcStationUpTime"), 300);
    // The time last seen is the current clock in seconds less the inactivity time, here 10.
    EXPECT_EQ(col(T_STATION, st, "wlcStationLastSeen"), T0 / 1000 - 10);
    EXPECT_EQ(col(T_STATION, st, "wlcStationSignal"), -60);
    EXPECT_EQ(col(T_STATION, st, "wlcStationNoise"), -90);
    EXPECT_EQ(col(T_STATION, st, "wlcStationRate"), 2000 & 0x3ff);
    EXPECT_EQ(col(T_STATION, st, "wlcStationTxDiscards"), 7);
    EXPECT_EQ(col(T_STATION, st, "wlcStationRxDiscards"), 24);
    EXPECT_EQ(col(T_STATION, st, "wlcStationInetAddressType"), 1);
    EXPECT_EQ(bytes(T_STATION, st, "wlcStationInetAddress"), (std::vector<uint8_t>{192, 168, 1, 20}));
    // The profile's security is 4 and the station's key management is "psk", so the two agree and
    // the profile's value is taken.
    EXPECT_EQ(col(T_STATION, st, "wlcStationSecurity"), 4);
    EXPECT_TRUE(queued_row(T_STATION, st));

    /* last seen only moves forward */
    advance(5000);
    wtp_stats_sync(wtp);
    EXPECT_EQ(col(T_STATION, st, "wlcStationLastSeen"), T0 / 1000 + 5 - 10);
    seed(std::string("interfaces wlan wlan0 stations ") + kStaText + " inactivity-time 20");
    wtp_stats_sync(wtp);
    EXPECT_EQ(col(T_STATION, st, "wlcStationLastSeen"), T0 / 1000 + 5 - 10);

    /* gone: the delete text with K, the row deleted, its queued update
     * never sent */
    std::string gone = delete_text(T_STATION, st);
    EXPECT_EQ(gone.back(), '#');
    sent();
    // The delete calls of the monitor's writer answer 0 on success, where the add and update calls
    // answer 1.
    ASSERT_EQ(arix_db_station_del(&mon, "wlan0", kSta), 0);
    wtp_stats_sync(wtp);
    EXPECT_TRUE(rows(T_STATION).empty());
    EXPECT_TRUE(log_has("Deleting station 02:00:00:aa:bb:01"));
    auto texts = sent_rows();
    ASSERT_EQ(texts.size(), 1u);
    EXPECT_EQ(texts[0], std::make_pair(gone, true));
    // Empties the queue as a controller would, by marking each waiting entry as answered. The
    // limit of 50 steps turns a queue that does not drain into a failed check instead of an
    // endless loop.
    for (int i = 0; i < 50 && wtp->confmiblist.head; i++) {
        wtp_confmib_step(wtp);
        auto *head = reinterpret_cast<capwap_confmib_t *>(wtp->confmiblist.head);
        if (head && head->state == 1) /* waits for its answer: count it as answered */
            head->state = 2;
    }
    EXPECT_EQ(wtp->confmiblist.head, nullptr);
    // Compares the beginning only: an update of the departed row would carry its values behind the
    // same leading text.
    for (const auto &t : sent_rows())
        EXPECT_NE(t.first.substr(0, gone.size()), gone) << "a row of the departed station was sent";
}

TEST_F(Stats, StationSecurityOfOweTransitionAndItsCompanion)
{
    /* The translation puts the OWE network of a transition pair on wlanN
     * and its open companion on wlanN+16: a station stays while either
     * interface lists it, round after round. */
    struct sec_case {
        // Profile 8 is the transition pair. There the station's own key management decides, not
        // the interface it is on: bit 16 gives 7 and no bits give 1, on wlan0 and wlan16 alike. A
        // "psk" station does not belong to either half, so it is logged and its security stays at
        // the default 0.
        int profile;
        const char *iface;
        uint32_t keymgmt;
        int want; /* -1: left as it was, with an error */
    } cases[] = {
        {4, "wlan0", 1u << 1, 4},
        {1, "wlan0", 0, 1},
        {8, "wlan0", 1u << 16, 7},
        {8, "wlan16", 0, 1},
        {8, "wlan0", 0, 1},
        {8, "wlan16", 1u << 16, 7},
        {8, "wlan0", 1u << 1, -1},
    };
    radio(0);
    vss(0, 4);
    mon_iface("wlan0");
    // wlan16 has no VSS row of its own; its stations are booked under the VSS of wlan0.
    mon_iface("wlan16");
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.iface) + " " + std::to_string(c.profile) + " " +
                     std::to_string(c.keymgmt));
        set_col(T_VSS_PROFILE, 0, "wlcVSSProfileSecurity", c.profile);
        capwap_confmiblist_clear(wtp);
        // Each case starts with no station row and none in the tree, so its two rounds are again
        // arrival and filling, and the row found is the one from this case.
        capwap_mib_delete_rows(T_STATION);
        arix_db_stations_del(&mon, "wlan0");
        arix_db_stations_del(&mon, "wlan16");
        mon_station(c.iface, kSta, c.keymgmt);
        // Cleared after the rows are removed, because the checks below also rely on lines being
        // absent.
        captured_log().clear();
        wtp_stats_sync(wtp);
        wtp_stats_sync(wtp);
        ASSERT_EQ(rows(T_STATION).size(), 1u);
        int st = rows(T_STATION)[0];
        EXPECT_EQ(col(T_STATION, st, "wlcStationSecurity"), c.want < 0 ? 0 : c.want);
        EXPECT_EQ(log_has("Unexpected authentication-suite found at station"), c.want < 0);
        if (c.want < 0)
            continue;
        /* later rounds keep the same row: never deleted and added again */
        for (int round = 0; round < 3; round++)
            wtp_stats_sync(wtp);
        // If one round looked only at wlan0, a station listed on wlan16 would be deleted and then
        // added again under a new row. The same row number and no "Deleting station" line rule
        // that out.
        EXPECT_EQ(rows(T_STATION), std::vector<int>{st});
        EXPECT_FALSE(log_has("Deleting station"));
    }
}

TEST_F(Stats, StationLastSeenFollowsTheClockPastItsWrap)
{
    radio(0);
    vss(0, 4);
    mon_iface("wlan0");
    mon_station("wlan0", kSta); /* inactive for 10 s */
    wtp_stats_sync(wtp);
    wtp_stats_sync(wtp);
    int st = rows(T_STATION)[0];
    const int64_t first = col(T_STATION, st, "wlcStationLastSeen");
    EXPECT_EQ(first, T0 / 1000 - 10);
    /* The millisecond clock wraps after 49.7 days; rounds every 25 days. */
    const uint32_t day = 86400u * 1000u;
    for (int days : {25, 50, 75}) {
        SCOPED_TRACE(days);
        advance(25 * day);
        wtp_stats_sync(wtp);
        EXPECT_EQ(col(T_STATION, st, "wlcStationLastSeen"), first + int64_t(days) * 86400);
    }
}

/* ---- neighbours ------------------------------------------------------------------ */

struct nb_case {
    const char *name;
    uint8_t wep;
    // Wider than the 32-bit mask, so that -1 for an absent element stays distinct from 0, an
    // element that is present but names no key management.
    int64_t wpa; /* key management bits, -1: no WPA element */
    int64_t rsn; /* -1: no RSN element */
    uint16_t rsn_caps;
    int privacy; /* -1: as before */
};

/* Key management bits of the monitor's record. */
constexpr int64_t PSK = 1 << 0, PSK_256 = 1 << 1, DOT1X = 1 << 2, DOT1X_256 = 1 << 3,
                  FT_DOT1X = 1 << 4, FT_PSK = 1 << 5, TDLS = 1 << 6, SAE = 1 << 7, FT_SAE = 1 << 8,
                  SUITEB = 1 << 11, OWE = 1 << 13;
// "Capable" alone stands for optional management frame protection. With FT_DOT1X it changes the
// expected class from 8 to 11.
constexpr uint16_t OPTIONAL = ARIX_SECCAP_PMF_CAPABLE, REQUIRED = ARIX_SECCAP_PMF_REQUIRED;

TEST_F(Stats, NeighbourSecurityClassification)
{
    // The order of the checks is what matters, as many networks match several classes. SAE with
    // PSK (9) comes before WPA and RSN PSK (4), then 802.1X with and without protection (11), then
    // WPA and RSN 802.1X (7). Single suites follow: OWE 13, Suite B 15, SAE 10, PSK 5, WPA PSK 3,
    // protected 802.1X 12, plain 802.1X 8, WPA 802.1X 6. WEP (2) and open (1) count only if none
    // of these match.
    const nb_case cases[] = {
        {"open", 0, -1, -1, 0, 1},
        {"wep", 1, -1, -1, 0, 2},
        {"sae and psk", 0, -1, SAE | PSK, 0, 9},
        {"psk_256 is psk and sae", 0, -1, PSK_256, 0, 9},
        {"wpa psk and psk", 0, PSK, PSK, 0, 4},
        {"dot1x-pmf and dot1x", 0, -1, DOT1X | DOT1X_256, REQUIRED, 11},
        {"dot1x_256 optional pmf", 0, -1, DOT1X_256, OPTIONAL, 11},
        {"ft_dot1x optional pmf", 0, -1, FT_DOT1X, OPTIONAL, 11},
        {"wpa dot1x and dot1x", 0, DOT1X, DOT1X, 0, 7},
        {"sae and psk before wpa psk and psk", 0, PSK, SAE | PSK, 0, 9},
        {"wpa psk and psk before dot1x-pmf and dot1x", 0, PSK, PSK | DOT1X | DOT1X_256, REQUIRED, 4},
        {"dot1x-pmf and dot1x before wpa dot1x and dot1x", 0, DOT1X, DOT1X | DOT1X_256, REQUIRED, 11},
        {"wpa dot1x and dot1x before owe", 0, DOT1X, DOT1X | OWE, 0, 7},
        {"owe", 0, -1, OWE, 0, 13},
        {"owe before suiteb", 0, -1, OWE | SUITEB, 0, 13},
        {"owe before sae", 0, -1, OWE | SAE, 0, 13},
        {"suiteb", 0, -1, SUITEB, 0, 15},
        {"suiteb before sae", 0, -1, SUITEB | SAE, 0, 15},
        {"sae", 0, -1, SAE, 0, 10},
        {"ft_sae", 0, -1, FT_SAE, 0, 10},
        {"psk", 0, -1, PSK, 0, 5},
        {"ft_psk", 0, -1, FT_PSK, 0, 5},
        {"psk before wpa psk", 0, DOT1X, PSK, 0, 5},
        {"wpa psk only", 0, PSK, -1, 0, 3},
        {"wpa psk before dot1x-pmf", 0, PSK, DOT1X_256, REQUIRED, 3},
        {"dot1x-pmf", 0, -1, DOT1X_256, REQUIRED, 12},
        {"dot1x", 0, -1, DOT1X, 0, 8},
        {"ft_dot1x without pmf", 0, -1, FT_DOT1X, 0, 8},
        {"dot1x before wpa dot1x", 0, DOT1X, DOT1X_256, 0, 7},
        {"wpa dot1x only", 0, DOT1X, -1, 0, 6},
        {"wep then wpa psk", 1, PSK, -1, 0, 3},
        {"wpa with both suites", 0, PSK | DOT1X, -1, 0, 3},
        {"rsn without a known suite", 0, -1, TDLS, 0, -1},
        {"unknown rsn keeps wep", 1, -1, 0, 0, 2},
    };
    int wlanif = radio(0);
    mon_radio("wifi0", "up", 36);
    (void)wlanif;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // In the first case there is nothing to delete yet, so the result is not checked.
        arix_db_neighbor_del(&mon, "wifi0", kBssid);
        wtp_stats_sync(wtp); /* the old row goes */
        ASSERT_TRUE(rows(T_SCAN).empty());
        mon_neighbor_rec_t r{};
        r.ssid = "net";
        r.phy = "11ac";
        r.type = "access-point";
        r.bandwidth = "80MHz";
        r.last_seen = 5;
        r.channel = 36;
        r.wep = c.wep;
        r.wpa.present = c.wpa >= 0;
        r.wpa.keymgmt = c.wpa >= 0 ? static_cast<uint32_t>(c.wpa) : 0;
        r.wpa.pairwise = 0x3; /* tkip, aes-ccmp */
        r.rsn.present = c.rsn >= 0;
        r.rsn.keymgmt = c.rsn >= 0 ? static_cast<uint32_t>(c.rsn) : 0;
        r.rsn.caps = c.rsn_caps;
        r.rsn.pairwise = 0x73; /* tkip, aes-ccmp, aes-ccmp_256, aes-gcm, aes-gcm-256 */
        ASSERT_EQ(arix_db_neighbor_add(&mon, "wifi0", kBssid, &r), 1);
        wtp_stats_sync(wtp);
        ASSERT_EQ(rows(T_SCAN).size(), 1u);
        int nb = rows(T_SCAN)[0];
        // The value between arrival and filling. Where no class applies, the next round must leave
        // exactly this value in place.
        int64_t before = col(T_SCAN, nb, "wlcScanResultsPrivacy");
        wtp_stats_sync(wtp);
        EXPECT_EQ(col(T_SCAN, nb, "wlcScanResultsPrivacy"), c.privacy < 0 ? before : c.privacy);
        // The column uses other bits than the record: 0 and 1 move to 3 and 4, so 0x3 becomes
        // 0x18. The three higher RSN ciphers, bits 4 to 6, fill 5 to 7, so 0x73 becomes 0xf8.
        // Without the element the column is one byte of zero, not empty.
        EXPECT_EQ(bytes(T_SCAN, nb, "wlcScanResultsWPAUnicastCipher"),
                  std::vector<uint8_t>{static_cast<uint8_t>(c.wpa >= 0 ? 0x18 : 0)});
        EXPECT_EQ(bytes(T_SCAN, nb, "wlcScanResultsRSNUnicastCipher"),
                  std::vector<uint8_t>{static_cast<uint8_t>(c.rsn >= 0 ? 0xf8 : 0)});
    }
}

TEST_F(Stats, NeighbourColumnsAndRounds)
{
    struct bw_case {
        const char *bandwidth;
        int code;
    } bws[] = {{"160MHz", 5}, {"80+80MHz", 4}, {"80MHz", 3}, {"40MHz", 2}, {"20MHz", 1}};
    // Two radios, with the neighbour on the second, so that index 11 in the row proves it was
    // booked under the right one.
    radio(0);
    radio(1);
    mon_radio("wifi0", "up", 36);
    mon_radio("wifi1", "up", 6);
    // Raised for every case, since a neighbour whose time last seen has not changed is not queued
    // again.
    uint32_t seen = 100;
    for (const auto &b : bws) {
        SCOPED_TRACE(b.bandwidth);
        // Deleted and added again with no round in between, so the synchronisation sees a changed
        // neighbour and not one that left; the row from the first case stays.
        arix_db_neighbor_del(&mon, "wifi1", kBssid);
        mon_neighbor_rec_t r{};
        // Contains a two-byte UTF-8 character, which must reach the column byte for byte. The
        // space behind it ends the hex escape.
        r.ssid = "caf\xc3\xa9 net";
        r.phy = "11ac";
        r.type = b.code == 1 ? "station" : "access-point";
        r.bandwidth = b.bandwidth;
        r.rssi = -71;
        r.last_seen = ++seen;
        r.channel = 40;
        r.channel0 = 42;
        r.channel1 = 155;
        ASSERT_EQ(arix_db_neighbor_add(&mon, "wifi1", kBssid, &r), 1);
        capwap_confmiblist_clear(wtp);
        if (rows(T_SCAN).empty())
            wtp_stats_sync(wtp); /* the row; its values on the next round */
        wtp_stats_sync(wtp);
        ASSERT_EQ(rows(T_SCAN).size(), 1u);
        int nb = rows(T_SCAN)[0];
        EXPECT_EQ(col(T_SCAN, nb, "wlcScanResultswlanIfIndex"), 11);
        EXPECT_EQ(bytes(T_SCAN, nb, "wlcScanResultsBSSID"), std::vector<uint8_t>(kBssid, kBssid + 6));
        EXPECT_EQ(col(T_SCAN, nb, "wlcScanResultsLastSeen"), seen);
        EXPECT_EQ(bytes(T_SCAN, nb, "wlcScanResultsSSID"),
                  std::vector<uint8_t>(r.ssid, r.ssid + strlen(r.ssid)));
        EXPECT_EQ(col(T_SCAN, nb, "wlcScanResultsChannel"), 40);
        EXPECT_EQ(col(T_SCAN, nb, "wlcScanResultsRSSI"), -71);
        EXPECT_EQ(col(T_SCAN, nb, "wlcScanResultsBandwidth"), b.code);
        EXPECT_EQ(col(T_SCAN, nb, "wlcScanResultsFirstChannel0"), 42);
        EXPECT_EQ(col(T_SCAN, nb, "wlcScanResultsFirstChannel1"), 155);
        EXPECT_EQ(col(T_SCAN, nb, "wlcScanResultsType"), b.code == 1 ? 2 : 1);
        EXPECT_EQ(col(T_SCAN, nb, "wlcScanResultsAPType"), 1);
        EXPECT_TRUE(queued_row(T_SCAN, nb));
        /* last-seen unchanged: not queued again */
        capwap_confmiblist_clear(wtp);
        wtp_stats_sync(wtp);
        EXPECT_FALSE(queued_row(T_SCAN, nb));
    }
    /* centre channels wider than 8 bits keep 9; an SSID text longer than
     * the column its first 32 bytes */
    const std::string long_ssid = "0123456789abcdef0123456789ABCDEF-tail";
    seed(std::string("controllers wlan radios wifi1 neighbors ") + kBssidText + " ssid " + long_ssid);
    seed(std::string("controllers wlan radios wifi1 neighbors ") + kBssidText + " channel0 600");
    // The last case left 105 here. Going down to 1 is enough of a change to have the two values
    // above taken over.
    seed(std::string("controllers wlan radios wifi1 neighbors ") + kBssidText + " last-seen 1");
    wtp_stats_sync(wtp);
    int nb = rows(T_SCAN)[0];
    // 600 in 9 bits is 600 - 512 = 88.
    EXPECT_EQ(col(T_SCAN, nb, "wlcScanResultsFirstChannel0"), 600 & 0x1ff);
    EXPECT_EQ(bytes(T_SCAN, nb, "wlcScanResultsSSID"),
              std::vector<uint8_t>(long_ssid.begin(), long_ssid.begin() + 32));

    /* gone: sent at once without K, row deleted */
    std::string gone = delete_text(T_SCAN, nb);
    sent();
    ASSERT_EQ(arix_db_neighbor_del(&mon, "wifi1", kBssid), 0);
    wtp_stats_sync(wtp);
    EXPECT_TRUE(rows(T_SCAN).empty());
    auto texts = sent_rows();
    ASSERT_EQ(texts.size(), 1u);
    // Unlike a departed station's, this message is sent without the K flag.
    EXPECT_EQ(texts[0], std::make_pair(gone, false));
    EXPECT_TRUE(log_has("Deleting neighbor 02:00:00:cc:dd:01"));
}

TEST_F(Stats, NeighboursPerRadioAreBoundedTheOldestLeftOut)
{
    /* 256 kept per radio: two more than that on wifi0, the limit on wifi1. */
    radio(0);
    radio(1);
    mon_radio("wifi0", "up", 36);
    mon_radio("wifi1", "up", 6);
    auto bssid = [](int radio, int i, uint8_t out[6]) {
        // The counter takes two bytes because 258 neighbours do not fit in one: number 257 is
        // written as 1 and 1. The radio number keeps the two sets apart.
        const uint8_t b[6] = {0x02, 0x20, uint8_t(radio), uint8_t(i >> 8), uint8_t(i), 0x01};
        memcpy(out, b, 6);
    };
    const int counts[2] = {258, 256};
    for (int r = 0; r < 2; r++) {
        for (int i = 0; i < counts[r]; i++) {
            // The times on wifi0 are 1000 and 1001 for the first two and 1102 to 1357 for the
            // rest, so it is clear which two have to give way.
            mon_neighbor_rec_t rec{};
            rec.ssid = "net";
            rec.type = "access-point";
            /* wifi0's first two are the least recently seen */
            rec.last_seen = 1000 + uint32_t(i < 2 ? i : 100 + i);
            uint8_t b[6];
            bssid(r, i, b);
            ASSERT_EQ(arix_db_neighbor_add(&mon, r ? "wifi1" : "wifi0", b, &rec), 1);
        }
    }
    captured_log().clear();
    wtp_stats_sync(wtp);
    // 256 for each radio, which shows that the limit is counted per radio and not over the whole
    // table.
    EXPECT_EQ(rows(T_SCAN).size(), 512u);
    int lines = 0;
    for (const auto &l : captured_log())
        lines += l.find("Left out 2 neighbors seen least recently (256 kept per radio)") != std::string::npos;
    // Exactly one line: wifi0 reports its two, and wifi1, which is exactly at the limit, reports
    // nothing of the kind.
    EXPECT_EQ(lines, 1);
    std::vector<std::vector<uint8_t>> kept;
    for (int rowno : rows(T_SCAN))
        kept.push_back(bytes(T_SCAN, rowno, "wlcScanResultsBSSID"));
    for (int i = 0; i < 3; i++) {
        uint8_t b[6];
        bssid(0, i, b);
        bool found = std::find(kept.begin(), kept.end(), std::vector<uint8_t>(b, b + 6)) != kept.end();
        EXPECT_EQ(found, i == 2) << i;
    }
    /* A row kept so far goes once newer ones push it out. */
    int first_kept = rows(T_SCAN)[0];
    for (int i = 0; i < 2; i++) {
        uint8_t b[6];
        bssid(0, i, b);
        mon_neighbor_rec_t rec{};
        rec.last_seen = 5000;
        ASSERT_EQ(arix_db_neighbor_refresh(&mon, "wifi0", b, &rec), 1);
    }
    captured_log().clear();
    sent();
    wtp_stats_sync(wtp);
    EXPECT_EQ(rows(T_SCAN).size(), 512u);
    EXPECT_TRUE(log_has("Left out 2 neighbors"));
    EXPECT_EQ(col(T_SCAN, first_kept, "wlcScanResultsIndex"), -999) << "the oldest kept row stays";
    // The values of the remaining rows are only queued, and the queue is not stepped here, so the
    // delete texts are all that has gone out.
    EXPECT_EQ(sent_rows().size(), 2u) << "one delete text per row left out";
}

/* ---- notices --------------------------------------------------------------------- */

TEST_F(Stats, StationNotices)
{
    // The cases build on each other. The second notice finds the row made by the first and so
    // updates it, the third removes it, and the companion interface then starts with an empty
    // table. A trailing " x" must be refused, not cut off. An address that is well formed but
    // missing from the tree fails as well and adds no row. Control characters have to appear
    // escaped in the log.
    struct notice_case {
        const char *iface, *mac;
        int del;
        int result;
        size_t rows_after;
        const char *log;
    } cases[] = {
        {"wlan0", kStaText, 0, 0, 1, "Adding station 02:00:00:aa:bb:01"},
        {"wlan0", kStaText, 0, 0, 1, "Updating statistics station 02:00:00:aa:bb:01"},
        {"wlan0", kStaText, 1, 0, 0, "Deleting station 02:00:00:aa:bb:01"},
        {"wlan16", kStaText, 0, 0, 1, "Adding station 02:00:00:aa:bb:01"},
        {"wlan16", kStaText, 1, 0, 0, "Deleting station 02:00:00:aa:bb:01"},
        {"wlan1", kStaText, 0, -1, 0, "Cannot find confzemo for 'wlan1'"},
        {"wlan0 x", kStaText, 0, -1, 0, "Cannot find confzemo for 'wlan0 x'"},
        {"wlan0", "02:00:00:aa:bb", 0, -1, 0, "Cannot format mac address '02:00:00:aa:bb'"},
        {"wlan0", "02:00:00:aa:bb:01 x", 0, -1, 0, "Cannot format mac address"},
        {"wlan0", "02:00:00:aa:bb:02", 0, -1, 0, "Cannot get 'station 02:00:00:aa:bb:02'"},
        {"wlan0", "\x1b[2J", 0, -1, 0, "Processing trap station '\\x1b[2J' on interface 'wlan0'"},
    };
    radio(0);
    vss(0, 8);
    mon_iface("wlan0");
    mon_iface("wlan16");
    // The same address is listed on both interfaces, so a notice for either finds its station in
    // the tree; the key management fits the open half on one and the OWE half on the other.
    mon_station("wlan0", kSta, 0);
    mon_station("wlan16", kSta, 1u << 16);
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.iface) + " " + c.mac);
        // Each case must produce its own line; "Adding station" from an earlier one would
        // otherwise satisfy a later check.
        captured_log().clear();
        EXPECT_EQ(wtp_station_notice(wtp, c.iface, c.mac, c.del), c.result);
        EXPECT_EQ(rows(T_STATION).size(), c.rows_after);
        EXPECT_TRUE(log_has(c.log));
    }
}

} // namespace
