// kyt-client: the WLAN snapshot of a CONNECTED turn (role ap) on a busy
// access point, 2 radios x 16 networks x 4,096 stations, against the
// stand-in configuration daemon on its fixed socket (./run bench runs this
// in a private namespace). Figures: daemon requests, CPU per turn (the
// snapshot read, then freed as the turn ends) and private dirty memory
// while the snapshot is held; the reference is the same snapshot read item
// by item (a request per radio, network and leaf, each subtree decoded node
// by node), as the client read it before, in the same run.
#include <cstdio>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <utility>

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include "GlobalSettings.h"
#include "OstrelWrapper.h"
#include "WlanMapHelper.h"
#include "cfgd_testing.h"
#include "ostrel.h"
#include "ratio.h"

namespace {

constexpr int radios = 2;
constexpr int networksPerRadio = 16;
constexpr int stations = 4096;
constexpr int neighborsPerRadio = 32;
const char* const seedPath = "/tmp/kyt_wlan_bench.seed";

std::string mac(int a, int b)
{
    char text[18];
    std::snprintf(text, sizeof text, "f0:de:%02x:%02x:%02x:%02x", (a >> 8) & 0xff, a & 0xff, (b >> 8) & 0xff,
                  b & 0xff);
    return text;
}

// The radio monitor's tree and the configuration of such an access point,
// each station with the leaves the radio monitor writes.
void writeSeed()
{
    std::ofstream out(seedPath);
    for (int r = 0; r < radios; ++r) {
        const std::string radio = "monitor controllers wlan radios wifi" + std::to_string(r) + " ";
        out << radio << "status up\n" << radio << "channel " << (r ? 36 : 6) << "\n";
        out << radio << "mac-address " << mac(0xa, r) << "\n";
        out << "config controllers wlan radios wifi" << r << " channel " << (r ? "36" : "auto") << "\n";
        for (const char* caps : {"bands 2.4GHz", "bands 5GHz", "modes 802.11a", "modes 802.11g", "modes 802.11n",
                                 "bandwidths 20MHz", "bandwidths 40MHz", "spatial-streams 1", "spatial-streams 2"})
            out << "add " << radio << "caps " << caps << "\n";
        for (int p = 5; p <= 20; ++p)
            out << "add " << radio << "caps tx-power " << p << "\n";
        for (int n = 0; n < neighborsPerRadio; ++n) {
            const std::string neighbor = radio + "neighbors " + mac(0xb00 + r, n) + " ";
            for (const char* leaf : {"rssi -71", "snr 25", "last-seen 12", "ssid Cafe", "channel 1",
                                     "security rsn authentication-suites psk"})
                out << neighbor << leaf << "\n";
        }
        for (int n = 0; n < networksPerRadio; ++n) {
            const std::string name = "wlan" + std::to_string(r * networksPerRadio + n);
            out << "config interfaces wlan " << name << " phy wifi" << r << "\n";
            out << "config interfaces wlan " << name << " type access-point ssid net" << n << "\n";
            out << "monitor interfaces wlan " << name << " mac-address " << mac(0xc00 + r, n) << "\n";
        }
    }
    static const char* const leaves[] = {
        "phy 802.11ng", "bandwidth 40Mhz", "uptime 3600", "inactivity-time 2", "snr 35", "rssi -60",
        "security authentication-mode rsn", "security authentication-suite psk", "security pairwise-cipher aes_ccm",
        "security group-cipher aes_ccm", "caps spatial-streams 2", "caps bands 2.4GHz", "stats tx-data-frames 5120",
        "stats tx-unicast-data-frames 5000", "stats tx-management-frames 12", "stats tx-data-bytes 7340032",
        "stats tx-last-rate 270", "stats tx-enqueued-frames 5130", "stats tx-discarded 3",
        "stats tx-enqueued-discarded 1", "stats tx-errors 0", "stats rx-data-frames 4100",
        "stats rx-unicast-data-frames 4000", "stats rx-management-frames 9", "stats rx-data-bytes 1048576",
        "stats rx-last-rate 300", "stats rx-errors 0", "stats rx-mic-errors 0", "stats rx-retries 17",
    };
    const int networks = radios * networksPerRadio;
    for (int s = 0; s < stations; ++s) {
        const std::string station =
            "monitor interfaces wlan wlan" + std::to_string(s % networks) + " stations " + mac(s, s) + " ";
        out << station << "ipv4-address 10.0." << s / 250 << "." << s % 250 + 1 << "\n";
        for (const char* leaf : leaves)
            out << station << leaf << "\n";
    }
}

cfgd_testing::Daemon& daemon()
{
    static std::unique_ptr<cfgd_testing::Daemon> running;
    if (!running) {
        writeSeed();
        // The stand-in logs every request on its standard error: not into
        // the figures.
        std::fflush(stderr);
        const int saved = ::dup(2);
        const int null = ::open("/dev/null", O_WRONLY);
        (void)::dup2(null, 2);
        running = std::make_unique<cfgd_testing::Daemon>(std::vector<std::string>{"--seed", seedPath});
        (void)::dup2(saved, 2);
        ::close(saved);
        ::close(null);
        std::vector<std::string> args = {"kyt-client", "--url", "https://127.0.0.1:1", "--role", "ap",
                                         "--serial-number", "S", "--base-mac", "00:11:22:33:44:55"};
        std::vector<char*> argv;
        for (auto& a : args)
            argv.push_back(a.data());
        kyt::GlobalSettings::init(static_cast<int>(argv.size()), argv.data());
        // The capability tables are read once per process, not per turn.
        (void)kyt::WlanMapHelper::getInstance();
    }
    return *running;
}

int journalLength()
{
    std::istringstream lines(daemon().control("journal"));
    int count = 0;
    for (std::string line; std::getline(lines, line);)
        ++count;
    return count;
}

// Private dirty memory of this process, in MiB.
double privateDirtyMiB()
{
    std::ifstream in("/proc/self/smaps_rollup");
    std::string key;
    long kib = 0;
    while (in >> key) {
        if (key == "Private_Dirty:") {
            in >> kib;
            break;
        }
        in.ignore(1 << 12, '\n');
    }
    return static_cast<double>(kib) / 1024.0;
}

// User and system CPU of this process so far, in ms: the system part is
// mostly the answers' bytes crossing the socket and the pages they fill.
std::pair<double, double> cpuMs()
{
    rusage usage{};
    (void)::getrusage(RUSAGE_SELF, &usage);
    const auto ms = [](const timeval& t) { return static_cast<double>(t.tv_sec) * 1e3 + t.tv_usec / 1e3; };
    return {ms(usage.ru_utime), ms(usage.ru_stime)};
}

void snapshot(benchmark::State& state)
{
    (void)daemon();
    const double baseline = privateDirtyMiB();
    const int before = journalLength();
    std::size_t read = 0;
    const bench::Instructions instructions;
    const uint64_t startInstructions = instructions.available() ? instructions.read() : 0;
    const auto start = cpuMs();
    double held = 0;
    for (auto _ : state) {
        kyt::WlanMapHelper::readStatistics();
        for (const auto& radio : kyt::WlanMapHelper::getInstance().getStatistics().radios)
            for (const auto& network : radio.networks)
                read += network.stations.size();
        // While the turn's reports are built from it.
        held = privateDirtyMiB();
        kyt::WlanMapHelper::dropStatistics();
    }
    const auto end = cpuMs();
    const double turns = static_cast<double>(state.iterations());
    if (instructions.available()) {
        const auto used = static_cast<double>(instructions.read() - startInstructions);
        state.counters["Minstructions/turn"] = used / turns / 1e6;
    }
    state.counters["user_ms/turn"] = (end.first - start.first) / turns;
    state.counters["sys_ms/turn"] = (end.second - start.second) / turns;
    state.counters["requests/turn"] = (journalLength() - before) / turns;
    state.counters["stations/turn"] = static_cast<double>(read) / turns;
    state.counters["private_dirty_MiB"] = held;
    // The process before its first snapshot: libraries, the capability
    // tables, the benchmark itself.
    state.counters["before_MiB"] = baseline;
}

// The reference: the requests of an item-by-item read, each answer decoded
// into nodes, the values taken into property maps.
void itemByItem(benchmark::State& state)
{
    (void)daemon();
    auto& wrapper = *kyt::OstrelWrapper::getInstance();
    for (auto _ : state) {
        std::vector<kyt::WlanProperties> records;
        for (const auto& radio : kyt::WlanMapHelper::getInstance().getRadios()) {
            const std::string path = "controllers wlan radios " + radio.cliName;
            kyt::WlanProperties p;
            p["mac"] = wrapper.getMonVal(path + " mac-address");
            if (wrapper.getMonVal(path + " status") == "up")
                p["status"] = wrapper.getCfgVal(path + " channel");
            p["channel"] = wrapper.getMonVal(path + " channel");
            const auto neighbors = wrapper.getMonTree(path + " neighbors");
            for (ostrel::TreeNode* node : neighbors->children) {
                kyt::WlanProperties n;
                for (const char* leaf : {"last-seen", "rssi", "channel"})
                    n[leaf] = kyt::OstrelWrapper::getSubVal(*node, leaf);
                records.push_back(std::move(n));
            }
            records.push_back(std::move(p));
        }
        for (const auto& name : wrapper.optCfgVals("interfaces wlan")) {
            const std::string path = "interfaces wlan " + name;
            kyt::WlanProperties p;
            p["phy"] = wrapper.getCfgVal(path + " phy");
            p["ssid"] = wrapper.getCfgVal(path + " type access-point ssid");
            p["mac"] = wrapper.getMonVal(path + " mac-address");
            const auto stations = wrapper.getMonTree(path + " stations");
            for (ostrel::TreeNode* node : stations->children) {
                kyt::WlanProperties s;
                s["mac"] = node->name;
                for (const char* leaf : {"uptime", "ipv4-address", "stats rx-last-rate", "stats tx-last-rate", "rssi",
                                         "snr"})
                    s[leaf] = kyt::OstrelWrapper::getSubVal(*node, leaf);
                records.push_back(std::move(s));
            }
            records.push_back(std::move(p));
        }
        benchmark::DoNotOptimize(records.data());
    }
}

struct Registration {
    Registration()
    {
        // Turns in a row, as the client makes them: the first one alone
        // would mostly measure the heap growing into fresh pages.
        benchmark::RegisterBenchmark("kyt_wlan_snapshot/4096_stations", snapshot)
            ->Unit(benchmark::kMillisecond)
            ->MeasureProcessCPUTime()
            ->Iterations(10);
        benchmark::RegisterBenchmark("kyt_wlan_item_by_item/4096_stations", itemByItem)
            ->Unit(benchmark::kMillisecond)
            ->MeasureProcessCPUTime()
            ->Iterations(10);
        bench::compare("kyt-client WLAN snapshot vs item by item", "kyt_wlan_snapshot", "kyt_wlan_item_by_item",
                       1.0 / 3);
        std::printf("kyt-client goal per CONNECTED turn at 4,096 stations: <= 5 daemon requests, CPU <= 1/3 of the "
                    "item-by-item read, <= 8 MiB private dirty\n");
    }
} registration;

} // namespace
