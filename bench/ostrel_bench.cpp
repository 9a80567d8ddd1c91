// libostrel: tree codec, request round trip and the memory of a large
// monitoring write, each against a plain way of doing the same work.
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <new>
#include <string>
#include <thread>

#include <malloc.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include "archive.h"
#include "ostrel.h"
#include "ratio.h"

// --- heap accounting: every allocation of the process, for peak figures ---

namespace {
std::atomic<long long> heapNow{0};
std::atomic<long long> heapPeak{0};
// Only the memory figure counts: the timed figures run without the atomics.
std::atomic<bool> heapCounting{false};

void* counted(void* p)
{
    if (!p)
        throw std::bad_alloc();
    if (!heapCounting.load(std::memory_order_relaxed))
        return p;
    const long long now = heapNow += static_cast<long long>(malloc_usable_size(p));
    long long peak = heapPeak.load();
    while (now > peak && !heapPeak.compare_exchange_weak(peak, now)) {
    }
    return p;
}

// Frees what counted() counted; the pointers come from malloc.
void uncounted(void* p)
{
    if (p) {
        if (heapCounting.load(std::memory_order_relaxed))
            heapNow -= static_cast<long long>(malloc_usable_size(p));
        std::free(p);
    }
}
} // namespace

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void* operator new(std::size_t size) { return counted(std::malloc(size ? size : 1)); }
void* operator new[](std::size_t size) { return counted(std::malloc(size ? size : 1)); }
void operator delete(void* p) noexcept { uncounted(p); }
void operator delete[](void* p) noexcept { uncounted(p); }
void operator delete(void* p, std::size_t) noexcept { uncounted(p); }
void operator delete[](void* p, std::size_t) noexcept { uncounted(p); }
#pragma GCC diagnostic pop

namespace {

using ostrel::TreeNode;

// --- the trees ---

// A monitoring tree of about nodes nodes: stations, each with counters that
// hold one value each, as the radio monitor writes them.
void fillMonitorTree(TreeNode& root, std::size_t nodes)
{
    static const char* const counters[] = {"rssi", "noise", "tx-rate", "rx-rate", "tx-bytes", "rx-bytes",
                                           "tx-packets", "rx-packets", "retries", "idle", "uptime",
                                           "channel"};
    TreeNode* stations = root.addChild("stations");
    for (unsigned n = 0; stations->children.size() * 25 + 2 < nodes; ++n) {
        TreeNode* station = stations->addChild("00:11:22:" + std::to_string(n));
        for (const char* counter : counters)
            station->addChild(counter)->addChild(std::to_string(n * 7 % 1000));
    }
}

std::size_t countNodes(const TreeNode& node)
{
    std::size_t n = 1;
    for (const TreeNode* child : node.children)
        n += countNodes(*child);
    return n;
}

// --- the plain codec: length-prefixed names and child counts ---

void put32(std::string& out, uint32_t v)
{
    out.append(reinterpret_cast<const char*>(&v), sizeof v);
}

void encodePlain(const TreeNode& node, std::string& out)
{
    put32(out, static_cast<uint32_t>(node.name.size()));
    out += node.name;
    put32(out, static_cast<uint32_t>(node.children.size()));
    for (const TreeNode* child : node.children)
        encodePlain(*child, out);
}

bool get32(const char*& at, const char* end, uint32_t& v)
{
    if (end - at < 4)
        return false;
    std::memcpy(&v, at, sizeof v);
    at += 4;
    return true;
}

// With the checks a decoder of outside input needs: lengths within the
// input, bounded depth.
bool decodePlain(const char*& at, const char* end, TreeNode& node, unsigned depth)
{
    uint32_t length, count;
    if (depth > 1024 || !get32(at, end, length) || length > static_cast<std::size_t>(end - at))
        return false;
    node.name.assign(at, length);
    at += length;
    if (!get32(at, end, count) || count > static_cast<std::size_t>(end - at))
        return false;
    node.children.reserve(count);
    for (uint32_t i = 0; i < count; ++i) {
        TreeNode* child = node.addChild("");
        if (!decodePlain(at, end, *child, depth + 1))
            return false;
    }
    return true;
}

struct Trees {
    TreeNode tree{"monitor"};
    std::size_t nodes;
    std::string plain;
    std::string archive;
    Trees()
    {
        fillMonitorTree(tree, 100000);
        nodes = countNodes(tree);
        encodePlain(tree, plain);
        archive = ostrel::archive::encode(tree, false);
    }
};

const Trees& trees()
{
    static const Trees all;
    return all;
}

void treeEncodePlain(benchmark::State& state)
{
    const Trees& t = trees();
    // One buffer for all rounds: the figure is the encoding, not the
    // allocator's page faults on a fresh large block.
    std::string out;
    for (auto _ : state) {
        out.clear();
        encodePlain(t.tree, out);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * t.nodes));
}

void treeEncode(benchmark::State& state)
{
    const Trees& t = trees();
    // A fresh payload per round, as the library makes one per request; the
    // heap keeps what a round freed, so that, as for the reference's reused
    // buffer, the figure is the encoding and not the page faults of memory
    // given back and taken again (about one per 4 KiB of archive).
    mallopt(M_TRIM_THRESHOLD, 256 << 20);
    mallopt(M_MMAP_THRESHOLD, 32 << 20);
    for (auto _ : state) {
        ostrel::archive::Payload out;
        ostrel::archive::encode(t.tree, false, out);
        benchmark::DoNotOptimize(out.size());
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * t.nodes));
}

void treeDecodePlain(benchmark::State& state)
{
    const Trees& t = trees();
    for (auto _ : state) {
        TreeNode node;
        const char* at = t.plain.data();
        if (!decodePlain(at, at + t.plain.size(), node, 0))
            state.SkipWithError("plain decode failed");
        benchmark::DoNotOptimize(node.children.data());
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * t.nodes));
}

void treeDecode(benchmark::State& state)
{
    const Trees& t = trees();
    for (auto _ : state) {
        TreeNode node;
        ostrel::archive::decode(t.archive.data(), t.archive.size(), false, node);
        benchmark::DoNotOptimize(node.children.data());
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * t.nodes));
}

// --- peers ---

bool readFull(int fd, char* into, std::size_t size)
{
    while (size > 0) {
        const ssize_t n = ::read(fd, into, size);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        into += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

bool writeFull(int fd, const std::string& bytes)
{
    std::size_t at = 0;
    while (at < bytes.size()) {
        const ssize_t n = ::send(fd, bytes.data() + at, bytes.size() - at, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        at += static_cast<std::size_t>(n);
    }
    return true;
}

std::string frame(const std::string& payload)
{
    return std::to_string(payload.size()) + "\n" + payload;
}

// A daemon that answers every request of a connection from a table by
// kind, reading the payloads into a fixed buffer (its memory stays out of
// the client's figures).
class FakeDaemon {
public:
    explicit FakeDaemon(std::function<std::string(int kind)> answer) : answer_(std::move(answer))
    {
        listener_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, ostrel::Ostrel::socketPath, sizeof address.sun_path - 1);
        // Never takes the path from a daemon that is there: the benchmark
        // runs in a private /tmp (./run bench).
        if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            ::listen(listener_, 4) != 0) {
            ::close(listener_);
            listener_ = -1;
            return;
        }
        thread_ = std::thread([this] { serve(); });
    }
    ~FakeDaemon()
    {
        if (listener_ < 0)
            return;
        ::shutdown(listener_, SHUT_RDWR);
        thread_.join();
        ::close(listener_);
        ::unlink(ostrel::Ostrel::socketPath);
    }
    bool up() const { return listener_ >= 0; }

private:
    void serve()
    {
        for (;;) {
            const int fd = ::accept(listener_, nullptr, nullptr);
            if (fd < 0)
                return;
            converse(fd);
            ::close(fd);
        }
    }

    void converse(int fd)
    {
        char buffer[64 * 1024];
        std::size_t have = 0;
        for (;;) {
            // Header: session id, kind, payload size, one line each.
            std::size_t lines[3];
            std::size_t found = 0;
            std::size_t at = 0;
            while (found < 3) {
                while (at < have && found < 3)
                    if (buffer[at++] == '\n')
                        lines[found++] = at;
                if (found == 3)
                    break;
                const ssize_t n = ::read(fd, buffer + have, sizeof buffer - have);
                if (n <= 0)
                    return;
                have += static_cast<std::size_t>(n);
            }
            const int kind = std::atoi(buffer + lines[0]);
            std::size_t left = std::strtoull(buffer + lines[1], nullptr, 10);
            std::size_t rest = have - lines[2];
            const std::size_t inBuffer = std::min(rest, left);
            left -= inBuffer;
            std::memmove(buffer, buffer + lines[2] + inBuffer, rest - inBuffer);
            have = rest - inBuffer;
            while (left > 0) {
                const ssize_t n = ::read(fd, buffer, std::min(left, sizeof buffer));
                if (n <= 0)
                    return;
                left -= static_cast<std::size_t>(n);
            }
            if (!writeFull(fd, answer_(kind)))
                return;
        }
    }

    std::function<std::string(int)> answer_;
    int listener_ = -1;
    std::thread thread_;
};

const std::string& mapAnswer(int kind)
{
    using Map = std::map<std::string, std::string>;
    static const std::string success = frame(ostrel::archive::encode(Map{{"success", "1"}}, false));
    static const std::string teardown =
        frame(ostrel::archive::encode(Map{{"success", "1"}, {"teardown", "1"}}, false));
    return kind == ostrel::CFGD_OP_TEARDOWN ? teardown : success;
}

const std::string& valueAnswer()
{
    static const std::string value = frame(ostrel::archive::encode(std::string("1500"), false));
    return value;
}

const ostrel::Ostrel::Path& valuePath()
{
    static const ostrel::Ostrel::Path path{"interfaces", "ethernet", "eth0", "mtu"};
    return path;
}

void requestRoundTrip(benchmark::State& state)
{
    FakeDaemon daemon([](int kind) {
        return kind == ostrel::CFGD_OP_GET_VALUE ? valueAnswer() : mapAnswer(kind);
    });
    if (!daemon.up()) {
        state.SkipWithError("cannot listen on the daemon's socket (run through ./run bench)");
        return;
    }
    ostrel::Ostrel session(std::string("4242"));
    std::string value;
    for (auto _ : state) {
        session.getValue(valuePath(), value);
        benchmark::DoNotOptimize(value.data());
    }
}

// The same bytes over a Unix socket, with nothing but write and read.
void requestEcho(benchmark::State& state)
{
    int pair[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) {
        state.SkipWithError("socketpair");
        return;
    }
    const std::string payload = ostrel::archive::encode(valuePath(), false);
    const std::string request = "4242\n3\n" + std::to_string(payload.size()) + "\n" + payload;
    const std::string& answer = valueAnswer();
    std::thread peer([&] {
        std::string got(request.size(), '\0');
        while (readFull(pair[1], &got[0], got.size()) && writeFull(pair[1], answer)) {
        }
    });
    std::string got(answer.size(), '\0');
    for (auto _ : state) {
        writeFull(pair[0], request);
        readFull(pair[0], &got[0], got.size());
        benchmark::DoNotOptimize(got.data());
    }
    ::shutdown(pair[0], SHUT_RDWR);
    peer.join();
    ::close(pair[0]);
    ::close(pair[1]);
}

// Peak heap of the client while it sends the tree, against the archive's
// size.
void setMonitorMemory(benchmark::State& state)
{
    const Trees& t = trees();
    FakeDaemon daemon([](int kind) { return mapAnswer(kind); });
    if (!daemon.up()) {
        state.SkipWithError("cannot listen on the daemon's socket (run through ./run bench)");
        return;
    }
    ostrel::Ostrel session(std::string("4243"));
    double worst = 0;
    for (auto _ : state) {
        // Counting starts from zero: what is freed during the call but was
        // allocated before only lowers the figure below the true peak, and
        // the call allocates nothing it keeps.
        heapNow.store(0);
        heapPeak.store(0);
        const long long before = 0;
        heapCounting.store(true);
        session.setMonitor(t.tree);
        heapCounting.store(false);
        const double ratio = static_cast<double>(heapPeak.load() - before) / static_cast<double>(t.archive.size());
        worst = std::max(worst, ratio);
    }
    state.counters["peak/archive"] = worst;
    state.counters["archive_kB"] = static_cast<double>(t.archive.size()) / 1024;
}

struct Registration {
    Registration()
    {
        benchmark::RegisterBenchmark("tree_encode/plain", treeEncodePlain)->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark("tree_encode/ostrel", treeEncode)->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark("tree_decode/plain", treeDecodePlain)->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark("tree_decode/ostrel", treeDecode)->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark("request/echo", requestEcho)->Unit(benchmark::kMicrosecond);
        benchmark::RegisterBenchmark("request/ostrel", requestRoundTrip)->Unit(benchmark::kMicrosecond);
        benchmark::RegisterBenchmark("set_monitor_memory/ostrel", setMonitorMemory)
            ->Unit(benchmark::kMillisecond)
            ->Iterations(5);
        bench::compare("tree encode (100k nodes)", "tree_encode/ostrel", "tree_encode/plain", 1.5);
        bench::compare("tree decode (100k nodes)", "tree_decode/ostrel", "tree_decode/plain", 1.0);
        bench::compare("small request, client CPU", "request/ostrel", "request/echo", 1.2);
        bench::compareCounter("setMonitor peak heap (100k nodes)", "set_monitor_memory/ostrel", "peak/archive",
                              "archive size", 1.5);
    }
} registration;

} // namespace
