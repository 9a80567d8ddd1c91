// kyt-client: the neighbours report of a dense site (role ap), 5,000
// neighbours over two radios, against the same report with none, on the
// stand-in configuration daemon on its fixed socket (./run bench runs this
// in a private namespace). Figure: the heap the report's body costs at its
// peak while it is written, above what the snapshot holds already, counted
// by this program's own operator new; the body's size for comparison.
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "GlobalSettings.h"
#include "RestAPI_SendNeighborsInfo.h"
#include "WlanMapHelper.h"
#include "cfgd_testing.h"
#include "quiet_daemon.h"

namespace {

// Bytes handed out by operator new and not yet given back, and the highest
// that figure reached since the last reset.
std::atomic<std::size_t> heapNow{0};
std::atomic<std::size_t> heapPeak{0};

void* counted(std::size_t size)
{
    // The block's size is kept in front of it, so delete can count it back.
    constexpr std::size_t header = alignof(std::max_align_t);
    auto* block = static_cast<unsigned char*>(std::malloc(size + header));
    if (!block)
        throw std::bad_alloc();
    *reinterpret_cast<std::size_t*>(block) = size;
    const std::size_t now = heapNow += size;
    for (std::size_t peak = heapPeak; now > peak && !heapPeak.compare_exchange_weak(peak, now);)
        ;
    return block + header;
}

void uncounted(void* p)
{
    if (!p)
        return;
    constexpr std::size_t header = alignof(std::max_align_t);
    auto* block = static_cast<unsigned char*>(p) - header;
    heapNow -= *reinterpret_cast<std::size_t*>(block);
    std::free(block);
}

} // namespace

void* operator new(std::size_t size)
{
    return counted(size);
}
void* operator new[](std::size_t size)
{
    return counted(size);
}
void operator delete(void* p) noexcept
{
    uncounted(p);
}
void operator delete[](void* p) noexcept
{
    uncounted(p);
}
void operator delete(void* p, std::size_t) noexcept
{
    uncounted(p);
}
void operator delete[](void* p, std::size_t) noexcept
{
    uncounted(p);
}

namespace {

constexpr int radios = 2;
constexpr int neighbors = 5000;
const char* const seedPath = "/tmp/kyt_neighbors_bench.seed";

std::string mac(int n)
{
    char text[18];
    std::snprintf(text, sizeof text, "a0:b1:c2:%02x:%02x:%02x", (n >> 16) & 0xff, (n >> 8) & 0xff, n & 0xff);
    return text;
}

// Two radios with their capabilities, and the neighbours as the radio
// monitor writes them (half of them heard by each radio).
void writeSeed()
{
    std::ofstream out(seedPath);
    for (int r = 0; r < radios; ++r) {
        const std::string radio = "controllers wlan radios wifi" + std::to_string(r);
        for (const std::string& line : {"monitor " + radio + " status up", "monitor " + radio + " channel 6",
                                        "monitor " + radio + " mac-address " + mac(0xa00000 + r),
                                        "config " + radio + " channel auto"})
            out << line << "\n";
        for (const char* caps : {"bands 2.4GHz", "modes 802.11g", "bandwidths 20MHz", "spatial-streams 1",
                                 "tx-power 20"})
            out << "add monitor " << radio << " caps " << caps << "\n";
    }
    for (int n = 0; n < neighbors; ++n) {
        const std::string neighbor =
            "monitor controllers wlan radios wifi" + std::to_string(n % radios) + " neighbors " + mac(n) + " ";
        for (const char* leaf : {"rssi -71", "snr 25", "last-seen 12", "channel 1",
                                 "security rsn authentication-suites psk"})
            out << neighbor << leaf << "\n";
        out << neighbor << "ssid Guest-" << n << "\n";
    }
}

cfgd_testing::Daemon& daemon()
{
    static std::unique_ptr<cfgd_testing::Daemon> running;
    if (running)
        return *running;
    writeSeed();
    running = bench::quietDaemon({"--seed", seedPath});
    const char* const settings[] = {"kyt-client", "--url", "https://127.0.0.1:1", "--role", "ap", "--serial-number",
                                    "S", "--base-mac", "00:11:22:33:44:55"};
    std::vector<std::string> words(std::begin(settings), std::end(settings));
    std::vector<char*> argv;
    for (auto& w : words)
        argv.push_back(w.data());
    kyt::GlobalSettings::init(static_cast<int>(argv.size()), argv.data());
    return *running;
}

// The report's body as the transfer would be handed it, without a server.
class Report : public kyt::RestAPI_SendNeighborsInfo {
public:
    std::size_t build()
    {
        buildRequest();
        return request.str().size();
    }
};

void report(benchmark::State& state)
{
    (void)daemon();
    if (state.range(0) == 0) {
        for (int r = 0; r < radios; ++r)
            (void)daemon().control("delete monitor controllers wlan radios wifi" + std::to_string(r) + " neighbors");
    }
    kyt::WlanMapHelper::readStatistics();
    std::size_t heard = 0;
    for (const auto& radio : kyt::WlanMapHelper::getInstance().getStatistics().radios)
        heard += radio.neighbors.size();
    double peakMiB = 0;
    std::size_t body = 0;
    for (auto _ : state) {
        const std::size_t before = heapNow;
        heapPeak = before;
        {
            Report r;
            body = r.build();
        }
        peakMiB = static_cast<double>(heapPeak - before) / (1024.0 * 1024.0);
    }
    kyt::WlanMapHelper::dropStatistics();
    state.counters["neighbours"] = static_cast<double>(heard);
    state.counters["heap_peak_MiB"] = peakMiB;
    state.counters["body_MiB"] = static_cast<double>(body) / (1024.0 * 1024.0);
}

struct Registration {
    Registration()
    {
        // With the neighbours first: the empty report then comes from the
        // same snapshot reader with its subtree deleted.
        benchmark::RegisterBenchmark("kyt_neighbors_report", report)
            ->Arg(neighbors)
            ->Arg(0)
            ->Unit(benchmark::kMillisecond)
            ->Iterations(5);
        std::printf("kyt-client neighbours report: heap at its peak while written, 5,000 neighbours against none; "
                    "goal: a few times the body, not kilobytes per neighbour\n");
    }
} registration;

} // namespace
