// plover's cost per datagram from the controller, against a trivial UDP
// echo doing its least per datagram: a generator thread stands in for the
// controller, sends a datagram, and waits for the answer before the next;
// the measured thread receives, handles and answers, so its CPU time is the
// daemon's (or the echo's) alone.  Two datagrams: an Echo Request in RUN
// (the counters, the timers, the answer), and a Korvan Configuration
// Request carrying one whole table row as the controller sends rows.
// Back to back, everything the handling touches stays in the caches; the
// cold figures space the datagrams apart with other work in between (not
// timed), as the controller's datagrams meet a daemon busy elsewhere.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>

#include "capwap.h"
#include "mibdrv.h"
#include "ratio.h"
#include "test_wtp.h"

namespace {

const uint8_t session_key[16] = {0x10, 0x32, 0x54, 0x76, 0x98, 0xba, 0xdc, 0xfe,
                                 0x01, 0x23, 0x45, 0x67, 0x89, 0xab, 0xcd, 0xef};

int loopback_socket(bool pktinfo, capwap_addr_t *addr)
{
    int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    int on = 1;
    if (pktinfo)
        setsockopt(fd, IPPROTO_IP, IP_PKTINFO, &on, sizeof on);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (bind(fd, reinterpret_cast<sockaddr *>(&sa), sizeof sa) != 0) {
        perror("bind");
        return -1;
    }
    socklen_t len = sizeof sa;
    getsockname(fd, reinterpret_cast<sockaddr *>(&sa), &len);
    addr->ip = sa.sin_addr.s_addr;
    addr->port = ntohs(sa.sin_port);
    return fd;
}

void send_to(int fd, const capwap_addr_t &to, const std::vector<uint8_t> &datagram)
{
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = to.ip;
    sa.sin_port = htons(to.port);
    sendto(fd, datagram.data(), datagram.size(), 0, reinterpret_cast<sockaddr *>(&sa), sizeof sa);
}

// False when nothing came within a second (the controller gave up).
bool wait_readable(int fd)
{
    pollfd p = {fd, POLLIN, 0};
    return poll(&p, 1, 1000) == 1;
}

// The controller: count datagrams, each once the previous one's answer is
// in (a missing answer ends it after a second, and the figures with it).
void generate(int fd, capwap_addr_t to, std::vector<uint8_t> datagram, long count)
{
    uint8_t answer[CAPWAP_MSG_BUFSIZE];
    for (long i = 0; i < count; i++) {
        send_to(fd, to, datagram);
        pollfd p = {fd, POLLIN, 0};
        if (poll(&p, 1, 1000) != 1 || recv(fd, answer, sizeof answer, 0) < 0) {
            fprintf(stderr, "plover_bench: no answer to datagram %ld\n", i);
            return;
        }
    }
}

// The other work between two cold datagrams: enough memory written to
// push the handling's code and data out of the processor's own caches.
void other_work()
{
    static std::vector<uint8_t> elsewhere(2 << 20);
    static uint8_t round;
    round++;
    for (size_t i = 0; i < elsewhere.size(); i += 64)
        elsewhere[i] = round;
    benchmark::DoNotOptimize(elsewhere.data());
}

// A keyed WTP in RUN on a loopback socket, the controller on another.
class Wtp {
public:
    Wtp()
    {
        wtp_ = test_wtp_new(CAPWAP_STATE_RUN);
        wtp_->log_level = 6; // as the daemon runs
        cglob->recv_cb = capwap_wtp_receive;
        wtp_->session_keyed = 1;
        wtp_->cipher_type = 1;
        memcpy(wtp_->session_key, session_key, sizeof session_key);
        fd_ = loopback_socket(true, &address_);
        ac_fd_ = loopback_socket(false, &wtp_->wtpw->ac_addr_v4);
        capwap_os_set_udp_socket(fd_);
    }
    ~Wtp()
    {
        capwap_os_set_udp_socket(-1);
        close(fd_);
        close(ac_fd_);
        test_wtp_free(wtp_);
        kiln_lbolt_release();
    }

    // A protected message from the controller, as it is on the wire;
    // flags: the CAPWAP header's (0x08 asks for an answer).
    std::vector<uint8_t> datagram(uint32_t type, const std::vector<uint8_t> &elems, uint8_t flags = 0x10) const
    {
        std::vector<uint8_t> ctl = {uint8_t(type >> 24), uint8_t(type >> 16), uint8_t(type >> 8), uint8_t(type),
                                    9, uint8_t(elems.size() >> 8), uint8_t(elems.size()), 0};
        ctl.insert(ctl.end(), elems.begin(), elems.end());
        std::vector<uint8_t> out = {1, 0, 0, 0, 0, 0, 0, 0, 0x00, 0x78, 0x03, flags,
                                    0, 0, 0, 0, 6, 0xaa, 0xbb, 0xcc, 0xdd, 0xee, 0xff};
        std::vector<uint8_t> sealed(ctl.size() + 32);
        int n = capwap_aes_encrypt(session_key, ctl.data(), int(ctl.size()), sealed.data());
        out.insert(out.end(), sealed.begin(), sealed.begin() + n);
        return out;
    }

    // Datagrams as the daemon's poll loop takes them, answered by the
    // controller's thread; the counter "instructions" per datagram where
    // the machine counts them.
    void run(benchmark::State &state, const std::vector<uint8_t> &datagram, bool cold = false)
    {
        std::thread controller(generate, ac_fd_, address_, datagram, long(state.max_iterations));
        bench::Instructions counter;
        uint64_t instructions = 0;
        timespec begin, end;
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &begin);
        for (auto _ : state) {
            if (cold) {
                state.PauseTiming();
                other_work();
                state.ResumeTiming();
            }
            if (!wait_readable(fd_))
                break;
            uint64_t start = counter.read();
            capwap_os_udp_recv(fd_, cglob, 1);
            instructions += counter.read() - start;
        }
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &end);
        controller.join();
        if (!cold) // the other work is in the thread's time
            state.counters["us"] = (double(end.tv_sec - begin.tv_sec) * 1e6 + double(end.tv_nsec - begin.tv_nsec) / 1e3) /
                               double(state.iterations());
        if (counter.available())
            state.counters["kinstructions"] = double(instructions) / 1000.0 / double(state.iterations());
        int64_t received = 0;
        capwap_row_getint(wtp_->mib_info, "wlcWTPInfoRxPackets", &received);
        if (received != int64_t(state.iterations()))
            state.SkipWithError("the daemon did not count every datagram");
    }

    capwap_wtp_t *wtp_;
    int fd_, ac_fd_;
    capwap_addr_t address_{};
};

void echoRequest(benchmark::State &state)
{
    Wtp wtp;
    wtp.run(state, wtp.datagram(CAPWAP_MSG_ECHO_REQ, {}));
}

void echoRequestCold(benchmark::State &state)
{
    Wtp wtp;
    wtp.run(state, wtp.datagram(CAPWAP_MSG_ECHO_REQ, {}), true);
}

// One row of the profiles' table, every column, as the controller sends it
// (and as the daemon itself writes it).
std::vector<uint8_t> profile_row_element()
{
    const int table = 107 + MIB_SHADOW_OFFSET;
    void *row = nullptr;
    int rowno = 0;
    mib_insert(table, &rowno, &row, 0);
    mib_setdefaults(table, row);
    capwap_row_setint(row, "wlcVSSProfileIndex", 1, 1, nullptr);
    const char *text = nullptr;
    int n = capwap_row_to_text(table, rowno, row, -1, &text);
    mib_release(row, 0);
    std::vector<uint8_t> value = {0, 0, 1, 0x10, uint8_t(SPEC_MIB >> 8), uint8_t(SPEC_MIB),
                                  uint8_t(n >> 24), uint8_t(n >> 16), uint8_t(n >> 8), uint8_t(n)};
    value.insert(value.end(), text, text + (n > 0 ? n : 0));
    std::vector<uint8_t> element = {0, 37, uint8_t(value.size() >> 8), uint8_t(value.size())};
    element.insert(element.end(), value.begin(), value.end());
    return element;
}

void controllerRow(benchmark::State &state)
{
    Wtp wtp;
    wtp.run(state, wtp.datagram(CAPWAP_MSG_KORVAN_CONF_REQ, profile_row_element(), 0x18));
}

// The same round trips to an echo that answers with what it received.
void udpEcho(benchmark::State &state, bool cold)
{
    capwap_addr_t echo{}, generator{};
    int fd = loopback_socket(false, &echo);
    int ac = loopback_socket(false, &generator);
    Wtp shape; // only for the datagram's size
    std::thread controller(generate, ac, echo, shape.datagram(CAPWAP_MSG_ECHO_REQ, {}),
                           long(state.max_iterations));
    uint8_t buf[CAPWAP_MSG_BUFSIZE];
    for (auto _ : state) {
        if (cold) {
            state.PauseTiming();
            other_work();
            state.ResumeTiming();
        }
        if (!wait_readable(fd))
            break;
        sockaddr_in from{};
        socklen_t len = sizeof from;
        ssize_t n = recvfrom(fd, buf, sizeof buf, 0, reinterpret_cast<sockaddr *>(&from), &len);
        sendto(fd, buf, size_t(n), 0, reinterpret_cast<sockaddr *>(&from), len);
    }
    controller.join();
    close(fd);
    close(ac);
}

struct Registration {
    Registration()
    {
        const int n = 20000;
        const int cold = 2000;
        benchmark::RegisterBenchmark("plover_datagram/udp_echo", udpEcho, false)->Iterations(n)->Unit(benchmark::kMicrosecond);
        benchmark::RegisterBenchmark("plover_datagram/echo_request", echoRequest)->Iterations(n)->Unit(benchmark::kMicrosecond);
        benchmark::RegisterBenchmark("plover_datagram/controller_row", controllerRow)->Iterations(n / 4)->Unit(benchmark::kMicrosecond);
        benchmark::RegisterBenchmark("plover_cold_datagram/udp_echo", udpEcho, true)->Iterations(cold)->Unit(benchmark::kMicrosecond);
        benchmark::RegisterBenchmark("plover_cold_datagram/echo_request", echoRequestCold)->Iterations(cold)->Unit(benchmark::kMicrosecond);
        bench::compare("plover CPU per datagram against a UDP echo", "plover_datagram/echo_request",
                       "plover_datagram/udp_echo", 2.0);
        bench::compare("plover CPU per cold datagram against a UDP echo", "plover_cold_datagram/echo_request",
                       "plover_cold_datagram/udp_echo", 2.0);
        bench::compareCounter("plover instructions per datagram (thousands)", "plover_datagram/echo_request",
                              "kinstructions", "goal 50 k", 50.0);
        bench::compare("plover CPU per controller row against the echo", "plover_datagram/controller_row",
                       "plover_datagram/udp_echo", 0);
        bench::compareCounter("plover CPU per controller row (us)", "plover_datagram/controller_row", "us",
                              "goal 40 us", 40.0);
    }
} registration;

} // namespace
