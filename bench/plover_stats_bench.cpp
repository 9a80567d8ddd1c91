// plover's statistics round against the neighbour count: the main loop
// serves no echo and no table request while a round runs, so the round's
// wall time is what the controller waits.  Two radios, N neighbours each
// in the monitoring tree (written by the radio monitor's own writer into
// the stand-in configuration daemon), every neighbour seen anew before each
// round so that every kept row is updated and queued.  The reference is the
// same round with 100 neighbours per radio; the goal: 2,000 per radio in
// half a second of wall time (most of it the configuration daemon reading
// out the tree; plover's own CPU time is the benchmark's CPU column).
//
// The second figure is plover's memory after statistics rounds at two
// radios x 16 VAPs x 16 stations: the private dirty memory of this process
// (what the device cannot hand to anyone else) after ten rounds, with what
// the C library holds of its heap beside it.  It runs first, so that no other
// figure's heap is counted in it.
#include <fcntl.h>
#include <malloc.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>

#include <benchmark/benchmark.h>

#include "arix_db.h"
#include "capwap.h"
#include "cfgd_testing.h"
#include "quiet_daemon.h"
#include "mibdrv.h"
#include "ostrel.h"
#include "ratio.h"
#include "test_wtp.h"

namespace {

constexpr int T_WLANIF = 103 + MIB_SHADOW_OFFSET, T_WLANIF_PROFILE = 104 + MIB_SHADOW_OFFSET,
              T_VSS = 106 + MIB_SHADOW_OFFSET, T_VSS_PROFILE = 107 + MIB_SHADOW_OFFSET,
              T_WLANIF_STAT = 111 + MIB_SHADOW_OFFSET, T_VSS_STAT = 112 + MIB_SHADOW_OFFSET,
              T_STATION = 114 + MIB_SHADOW_OFFSET, T_WTP_STAT = 129 + MIB_SHADOW_OFFSET;
constexpr int RADIOS = 2, VAPS = 16, STATIONS = 16, ROUNDS = 10;

int insert(int table, std::initializer_list<std::pair<const char *, int64_t>> cols)
{
    int rowno = -1;
    void *row = nullptr;
    mib_insert(table, &rowno, &row, 0);
    mib_setdefaults(table, row);
    for (const auto &c : cols)
        capwap_row_setint(row, c.first, c.second, 1, nullptr);
    mib_release(row, 0);
    return rowno;
}

double wall_seconds()
{
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}

class Round {
public:
    // neighbours per radio; with vaps, that many VAPs per radio, each with
    // stations stations.
    explicit Round(int neighbours, int vaps = 0, int stations = 0) : neighbours_(neighbours)
    {
        daemon_ = bench::quietDaemon();
        arix_db_init(&mon_);
        wtp_ = test_wtp_new(CAPWAP_STATE_RUN);
        wtp_->log_level = 6; // as the daemon runs
        ostrel_t *o = nullptr;
        ostrel_init(&o);
        wtp_->ostrel = o;
        capwap_row_setint(wtp_->mib_info, "wlcWTPInfoState", 8, 1, nullptr);
        int rowno;
        mib_insert(T_WTP_STAT, &rowno, &wtp_->mib_stat, 0);
        mib_setdefaults(T_WTP_STAT, wtp_->mib_stat);
        for (int r = 0; r < 2; r++) {
            int row = insert(T_WLANIF, {{"wlcWlanIfIndex", 10 + r}, {"wlcWlanIfWTPIndex", 7},
                                        {"wlcWlanIfProfIndex", 100 + r}});
            dll_zemorellist_insert_last(wtp_, T_WLANIF, row, "wifi");
            insert(T_WLANIF_PROFILE, {{"wlcWlanIfProfileIndex", 100 + r}});
            insert(T_WLANIF_STAT, {{"wlcWlanIfStatIndex", 10 + r}});
            std::string radio = "wifi" + std::to_string(r);
            arix_db_controller_add(&mon_, radio.c_str());
            mon_radio_info_t info{};
            info.status = "up";
            info.channel = r ? 6 : 36;
            arix_db_controller_update_info(&mon_, radio.c_str(), &info);
        }
        arix_db_interface_add(&mon_, "wlan0");
        for (int v = 0; v < RADIOS * vaps; v++)
            vap(v, stations);
        see(1000);
        wtp_stats_sync(wtp_); // the rows
        capwap_confmiblist_clear(wtp_);
    }
    ~Round()
    {
        capwap_confmiblist_clear(wtp_);
        mib_release(wtp_->mib_stat, 0);
        wtp_->mib_stat = nullptr;
        ostrel_free(static_cast<ostrel_t *>(wtp_->ostrel));
        wtp_->ostrel = nullptr;
        test_wtp_free(wtp_);
        kiln_lbolt_release();
        arix_db_deinit(&mon_);
    }

    // Every neighbour of both radios seen at a new time.
    void see(uint32_t when)
    {
        arix_db_get_monitor_lock(&mon_);
        for (int r = 0; r < 2; r++) {
            std::string radio = "wifi" + std::to_string(r);
            for (int i = 0; i < neighbours_; i++) {
                const uint8_t bssid[6] = {0x02, 0x10, uint8_t(r), uint8_t(i >> 8), uint8_t(i), 0x01};
                mon_neighbor_rec_t rec{};
                rec.ssid = "net";
                rec.phy = "11ac";
                rec.type = "access-point";
                rec.bandwidth = "80MHz";
                rec.rssi = -70;
                rec.channel = r ? 6 : 36;
                rec.last_seen = when + uint32_t(i);
                rec.rsn.present = 1;
                rec.rsn.keymgmt = 1;
                rec.rsn.pairwise = 0x2;
                if (when == 1000)
                    arix_db_neighbor_add(&mon_, radio.c_str(), bssid, &rec);
                else
                    arix_db_neighbor_refresh(&mon_, radio.c_str(), bssid, &rec);
            }
        }
        arix_db_release_monitor_lock(&mon_);
    }

    capwap_wtp_t *wtp_;

private:
    // wlan<v> on radio v / vaps with its rows, relation and stations.
    void vap(int v, int stations)
    {
        int row = insert(T_VSS, {{"wlcVSSIndex", 20 + v}, {"wlcVSSProfIndex", 200 + v}});
        dll_zemorellist_insert_last(wtp_, T_VSS, row, "wlan");
        insert(T_VSS_PROFILE, {{"wlcVSSProfileIndex", 200 + v}, {"wlcVSSProfileSecurity", 3}});
        insert(T_VSS_STAT, {{"wlcVSSStatVSSIndex", 20 + v}});
        std::string name = "wlan" + std::to_string(v);
        if (v)
            arix_db_interface_add(&mon_, name.c_str());
        mon_iface_info_t info{};
        snprintf(info.radio, sizeof(info.radio), "wifi%d", v / VAPS);
        info.status = "up";
        const uint8_t bssid[6] = {0x02, 0x20, 0x00, 0x00, uint8_t(v), 0x01};
        memcpy(info.mac, bssid, 6);
        info.associated = uint32_t(stations);
        arix_db_interface_update_info(&mon_, name.c_str(), &info);
        for (int s = 0; s < stations; s++) {
            const uint8_t mac[6] = {0x02, 0x30, 0x00, uint8_t(v), uint8_t(s), 0x01};
            arix_db_station_add(&mon_, name.c_str(), mac);
            mon_sta_info_t sta{};
            sta.phy = "11ac";
            sta.bandwidth = "80MHz";
            const uint8_t ip[4] = {192, 168, uint8_t(v), uint8_t(s + 2)};
            memcpy(sta.ipv4, ip, 4);
            sta.uptime = 300;
            sta.inactivity = 10;
            sta.snr = 30;
            sta.rssi = -60;
            sta.keymgmt = 1u << 1;
            arix_db_station_update_info(&mon_, name.c_str(), mac, &sta);
            mon_sta_stats_t st{};
            st.tx_data_bytes = 1000000 + uint64_t(s);
            st.rx_data_bytes = 2000000 + uint64_t(s);
            st.rx_last_rate = 1000000;
            arix_db_station_update_stats(&mon_, name.c_str(), mac, &st);
        }
    }

    int neighbours_;
    std::unique_ptr<cfgd_testing::Daemon> daemon_;
    mon_context_t mon_{};
};

void statisticsRound(benchmark::State &state)
{
    Round round(int(state.range(0)));
    uint32_t when = 2000;
    double total = 0;
    for (auto _ : state) {
        state.PauseTiming();
        round.see(when += 100000);
        capwap_confmiblist_clear(round.wtp_);
        state.ResumeTiming();
        double start = wall_seconds();
        wtp_stats_sync(round.wtp_);
        total += wall_seconds() - start;
    }
    state.counters["s"] = total / double(state.iterations());
}

// One "Name: N kB" figure of this process's memory, in bytes.
double smaps_bytes(const char *name)
{
    std::ifstream in("/proc/self/smaps_rollup");
    const std::string key = std::string(name) + ":";
    std::string word;
    while (in >> word) {
        if (word == key) {
            double kib = 0;
            in >> kib;
            return kib * 1024;
        }
    }
    return 0;
}

void memoryAfterRounds(benchmark::State &state)
{
    constexpr double MiB = 1024 * 1024;
    for (auto _ : state) {
        Round round(0, VAPS, STATIONS);
        for (int i = 0; i < ROUNDS; i++) {
            // What the daemon does with the queued rows between rounds.
            capwap_confmiblist_clear(round.wtp_);
            wtp_stats_sync(round.wtp_);
        }
        capwap_confmiblist_clear(round.wtp_);
        // Written pages only: clean ones are the programs' and libraries'
        // code, which the kernel can drop and read again, and which count
        // as private here only while no other process maps them.
        state.counters["private_MiB"] = smaps_bytes("Private_Dirty") / MiB;
        state.counters["private_clean_MiB"] = smaps_bytes("Private_Clean") / MiB;
        int stations = 0, rowno, len;
        void *row = nullptr;
        while (mib_getnext(T_STATION, &rowno, 0, &row, &len, 0) == 0 && row)
            stations++;
        state.counters["stations"] = stations;
        struct mallinfo2 m = mallinfo2();
        state.counters["heap_used_MiB"] = double(m.uordblks) / MiB;
        state.counters["heap_free_MiB"] = double(m.fordblks) / MiB;
    }
}

struct Registration {
    Registration()
    {
        benchmark::RegisterBenchmark("plover_stats/memory", memoryAfterRounds)->Iterations(1);
        bench::compareCounter("plover private dirty memory after ten statistics rounds, 2 radios x 16 VAPs x 16 "
                              "stations (MiB)",
                              "plover_stats/memory/iterations:1", "private_MiB", "goal 4 MiB", 4.0);
        for (int n : {100, 2000})
            benchmark::RegisterBenchmark("plover_stats/round", statisticsRound)
                ->Arg(n)
                ->Iterations(3)
                ->UseRealTime()
                ->Unit(benchmark::kMillisecond);
        bench::compare("plover statistics round, 2,000 neighbours per radio against 100",
                       "plover_stats/round/2000/iterations:3/real_time", "plover_stats/round/100/iterations:3/real_time", 0);
        bench::compareCounter("plover statistics round with 2,000 neighbours per radio (s)",
                              "plover_stats/round/2000/iterations:3/real_time", "s", "goal 0.5 s", 0.5);
    }
} registration;

} // namespace
