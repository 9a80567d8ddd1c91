// The radio monitor's periodic passes on the simulated driver, against the
// stand-in configuration daemon: the daemon requests of a VAP pass and a
// station pass that find nothing changed (a pass with one change measured
// beside them), and the cost of a station pass over 512 stations against
// eight passes over 64 (a merge linear in the stations costs no more), the
// driver's lists replayed.
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <string.h>
#include <sys/ioctl.h>
#include <syslog.h>
#include <unistd.h>

#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "arix_db.h"
#include "arix_driver.h"
#include "arix_event.h"
#include "arix_inventory.h"
#include "arix_ioctls.h"
#include "arix_listener.h"
#include "arix_log.h"
#include "cfgd_testing.h"
#include "quiet_daemon.h"
#include "ratio.h"
#include "simwifi.h"
#include "simwifi_testing.h"

namespace {

// Two radios with two VAPs each, stations spread evenly over the four.
std::string driverState(int stations)
{
    std::string out = "radio wifi0\nradio wifi1\n"
                      "vap wlan0 radio wifi0 state 2\nvap wlan2 radio wifi0 state 2\n"
                      "vap wlan1 radio wifi1 state 2\nvap wlan3 radio wifi1 state 2\n";
    const char *const vaps[] = { "wlan0", "wlan2", "wlan1", "wlan3" };
    char mac[32];
    for (int i = 0; i < stations; i++) {
        snprintf(mac, sizeof mac, "02:00:00:00:%02x:%02x", i >> 8, i & 0xff);
        out += std::string("sta ") + vaps[i * 4 / stations] + " " + mac + " inact 5\n";
    }
    return out;
}

// The monitor's inventory over the simulated driver, written to a daemon of
// its own.
class Monitor {
public:
    explicit Monitor(int stations)
    {
        signal(SIGPIPE, SIG_IGN);
        global_log_level = LOG_ERR;
        arix_driver_ioctl = simwifi_ioctl;
        simwifi_testing::reset(driverState(stations));
        daemon_ = bench::quietDaemon();
        memset(&context_, 0, sizeof context_);
        dl_list_init(&context_.event_subs);
        dl_list_init(&context_.controllers);
        arix_listener_init();
        arix_event_init(&context_);
        arix_ioctls_init(&context_);
        arix_db_init(&context_);
        arix_controllers_init(&context_);
        arix_interfaces_init(&context_);
        arix_stations_init(&context_);
    }
    ~Monitor()
    {
        arix_stations_deinit(&context_);
        arix_interfaces_deinit(&context_);
        arix_controllers_deinit(&context_);
        arix_db_deinit(&context_);
        arix_ioctls_deinit(&context_);
        arix_event_deinit(&context_);
        arix_listener_deinit();
    }

    // One pass, as its timeout would run it (the re-armed timeout dropped).
    void vapPass()
    {
        arix_interfaces_sync(&context_, nullptr);
        arix_cancel_timeout(arix_interfaces_sync, &context_, ARIX_ALL_CTX);
    }
    void stationPass()
    {
        arix_stations_sync(&context_, nullptr);
        arix_cancel_timeout(arix_stations_sync, &context_, ARIX_ALL_CTX);
    }
    // Requests the daemon has received so far.
    size_t requests()
    {
        std::string journal = daemon_->control("journal");
        size_t lines = 0;
        for (char c : journal)
            lines += c == '\n';
        return lines;
    }

private:
    std::unique_ptr<cfgd_testing::Daemon> daemon_;
    mon_context_t context_;
};

constexpr int stations = 512;

// Daemon requests per pass, as the counter "requests".  With change set,
// every other pass finds a fifth VAP (or 16 more stations) and the next
// loses it again.
void requestsPerPass(benchmark::State &state, bool stationPass, bool change)
{
    Monitor monitor(stations);
    const std::string steady = driverState(stations);
    std::string changed = steady;
    if (stationPass) {
        for (int i = 0; i < 16; i++)
            changed += "sta wlan0 02:00:00:01:00:" + std::to_string(10 + i) + "\n";
    } else {
        changed += "vap wlan4 radio wifi0 state 1\n";
    }
    size_t before = monitor.requests();
    long passes = 0;
    for (auto _ : state) {
        if (change)
            simwifi_testing::setState(passes % 2 ? steady : changed);
        if (stationPass)
            monitor.stationPass();
        else
            monitor.vapPass();
        ++passes;
    }
    state.counters["requests"] = double(monitor.requests() - before) / double(passes);
}

void vapPassSteady(benchmark::State &state) { requestsPerPass(state, false, false); }
void vapPassChanging(benchmark::State &state) { requestsPerPass(state, false, true); }
void stationPassSteady(benchmark::State &state) { requestsPerPass(state, true, false); }
void stationPassChanging(benchmark::State &state) { requestsPerPass(state, true, true); }

// The simulated driver's station lists, each read once and then replayed:
// the driver parses its whole state file per request, which would hide the
// merge's own cost.
std::map<std::string, std::vector<uint8_t>> replies;

int replayIoctl(int fd, unsigned long request, void *arg)
{
    if (request != IEEE80211_IOCTL_STA_INFO)
        return simwifi_ioctl(fd, request, arg);
    acfg_iwreq_t *wrq = (acfg_iwreq_t *)arg;
    std::string ifname(wrq->name, strnlen(wrq->name, sizeof wrq->name));
    auto it = replies.find(ifname);
    if (it == replies.end()) {
        if (simwifi_ioctl(fd, request, arg) < 0)
            return -1;
        const uint8_t *data = (const uint8_t *)wrq->u.data.pointer;
        replies[ifname].assign(data, data + wrq->u.data.length);
        return 0;
    }
    if (it->second.size() > wrq->u.data.length) {
        errno = E2BIG;
        return -1;
    }
    memcpy(wrq->u.data.pointer, it->second.data(), it->second.size());
    wrq->u.data.length = (uint16_t)it->second.size();
    return 0;
}

// Steady station passes over n stations, repeat times per iteration, with
// the station lists replayed; the counter "instructions" per pass where the
// machine counts them.
void stationPasses(benchmark::State &state, int n, int repeat)
{
    Monitor monitor(n);
    replies.clear();
    arix_driver_ioctl = replayIoctl;
    monitor.stationPass(); // reads each list once
    bench::Instructions counter;
    uint64_t instructions = 0;
    long passes = 0;
    for (auto _ : state) {
        uint64_t start = counter.read();
        for (int i = 0; i < repeat; i++)
            monitor.stationPass();
        instructions += counter.read() - start;
        passes += repeat;
    }
    arix_driver_ioctl = simwifi_ioctl;
    if (counter.available())
        state.counters["instructions"] = double(instructions) / double(passes);
    state.counters["stations"] = n;
}

void stationPass512(benchmark::State &state) { stationPasses(state, 512, 1); }
void stationPass64x8(benchmark::State &state) { stationPasses(state, 64, 8); }

struct Registration {
    Registration()
    {
        benchmark::RegisterBenchmark("mon_vap_pass/steady", vapPassSteady)->Iterations(50);
        benchmark::RegisterBenchmark("mon_vap_pass/one_change", vapPassChanging)->Iterations(50);
        benchmark::RegisterBenchmark("mon_station_pass/steady", stationPassSteady)->Iterations(50);
        benchmark::RegisterBenchmark("mon_station_pass/one_change", stationPassChanging)->Iterations(50);
        benchmark::RegisterBenchmark("mon_station_pass/512", stationPass512)->Iterations(40)->Unit(benchmark::kMicrosecond);
        benchmark::RegisterBenchmark("mon_station_pass/64x8", stationPass64x8)->Iterations(40)->Unit(benchmark::kMicrosecond);
        bench::compareCounter("daemon requests per steady VAP pass", "mon_vap_pass/steady", "requests",
                              "goal 1; a changing pass: mon_vap_pass/one_change", 1.0);
        // A goal of none at all: any request shows as a miss.
        bench::compareCounter("daemon requests per steady station pass", "mon_station_pass/steady", "requests",
                              "goal 0; a changing pass: mon_station_pass/one_change", 0.001);
        bench::compare("station pass, 512 against 8 x 64 stations", "mon_station_pass/512", "mon_station_pass/64x8",
                       1.0);
    }
} registration;

} // namespace
