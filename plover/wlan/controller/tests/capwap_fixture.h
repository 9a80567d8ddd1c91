/*
 * Shared fixture of plover's WTP tests: a WTP context made by hand (see
 * test_wtp.h; the program's own start is tried end to end in
 * test_daemon.py), its rows, a frozen kiln clock, and a "controller" socket
 * on the loopback to which the WTP sends.
 */
#ifndef PLOVER_CAPWAP_FIXTURE_H
#define PLOVER_CAPWAP_FIXTURE_H

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "capwap.h"
#include "cfgd_testing.h"
#include "kiln.h"
#include "mbflookup.h"
#include "mibdrv.h"
#include "ostrel.h"
#include "test_wtp.h"

inline std::vector<std::string> &captured_log()
{
    static std::vector<std::string> lines;
    return lines;
}

inline void capture_hook(int, const char *text)
{
    captured_log().push_back(text);
}

inline std::vector<uint32_t> &clock_settings()
{
    static std::vector<uint32_t> seconds;
    return seconds;
}

inline void clock_hook(uint32_t seconds)
{
    clock_settings().push_back(seconds);
}

inline bool log_has(const std::string &needle)
{
    for (const auto &l : captured_log())
        if (l.find(needle) != std::string::npos)
            return true;
    return false;
}

/* A message the WTP sent, as the controller sees it after deciphering. */
struct sent_msg {
    bool prot = false;
    std::vector<uint8_t> wire;  /* as received */
    std::vector<uint8_t> plain; /* control header and elements */
    uint32_t type = 0;
    uint8_t seq = 0;
    uint8_t flags = 0; /* CAPWAP header byte 3 */
    std::vector<uint8_t> elems() const
    {
        return std::vector<uint8_t>(plain.begin() + 8, plain.end());
    }
};

class WtpTest : public ::testing::Test {
protected:
    static constexpr uint32_t T0 = 1000000;
    capwap_wtp_t *wtp = nullptr;
    int ac_fd = -1, wtp_fd = -1;
    capwap_addr_t ac{};
    /* A configuration daemon and the WTP's session with it (use_cfgd). */
    std::unique_ptr<cfgd_testing::Daemon> cfgd;

    void use_cfgd()
    {
        cfgd = std::make_unique<cfgd_testing::Daemon>();
        ostrel_t *o = nullptr;
        ASSERT_EQ(ostrel_init(&o), 0);
        wtp->ostrel = o;
    }

    void SetUp() override
    {
        captured_log().clear();
        capwap_log_set_hook_ForTest(capture_hook);
        clock_settings().clear();
        wtp = test_wtp_new(CAPWAP_STATE_IDLE);
        capwap_os_set_clock_hook_ForTest(clock_hook);
        wtp->log_level = 7;
        wtp->laststate = CAPWAP_STATE_IDLE;
        const uint8_t mac[6] = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55};
        memcpy(wtp->mac, mac, 6);
        wtp->wtpw->report_interval = 120;

        ac_fd = udp_socket(&ac.port);
        wtp_fd = udp_socket(nullptr);
        inet_pton(AF_INET, "127.0.0.1", &ac.ip);
        wtp->wtpw->ac_addr_v4 = ac;
        capwap_os_set_udp_socket(wtp_fd);
    }

    void TearDown() override
    {
        if (cfgd) {
            ostrel_free(static_cast<ostrel_t *>(wtp->ostrel));
            wtp->ostrel = nullptr;
            cfgd.reset();
        }
        test_wtp_free(wtp);
        close(ac_fd);
        close(wtp_fd);
        capwap_os_set_udp_socket(-1);
        kiln_lbolt_release();
        capwap_log_set_hook_ForTest(nullptr);
        capwap_os_set_clock_hook_ForTest(nullptr);
    }

    static int udp_socket(uint16_t *port)
    {
        int fd = socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        sockaddr_in sa{};
        sa.sin_family = AF_INET;
        inet_pton(AF_INET, "127.0.0.1", &sa.sin_addr);
        EXPECT_EQ(bind(fd, reinterpret_cast<sockaddr *>(&sa), sizeof(sa)), 0);
        socklen_t len = sizeof(sa);
        getsockname(fd, reinterpret_cast<sockaddr *>(&sa), &len);
        if (port)
            *port = ntohs(sa.sin_port);
        return fd;
    }

    /* Time passes: the typed timers and then the millisecond timeouts
     * that are due run, as in the main loop. */
    void advance(uint32_t ms)
    {
        kiln_lbolt_set(static_cast<uint32_t>(getlbolt()) + ms);
        capwap_timer_expire();
        capwap_timeout_run();
    }

    /* Past the guard after a request number's release (its longest):
     * the number may go out again. */
    void past_guard()
    {
        advance(250);
    }

    /* Every message the WTP sent since the last call, deciphered with the
     * session key the WTP holds. */
    std::vector<sent_msg> sent()
    {
        std::vector<sent_msg> out;
        uint8_t buf[2048];
        for (;;) {
            ssize_t n = recv(ac_fd, buf, sizeof(buf), 0);
            if (n <= 0)
                break;
            sent_msg m;
            m.wire.assign(buf, buf + n);
            m.prot = buf[0] == 1;
            const uint8_t *hdr = m.prot ? buf + 8 : buf;
            m.flags = hdr[3];
            std::vector<uint8_t> rest(hdr + 15, static_cast<const uint8_t *>(buf) + n);
            if (m.prot && wtp->cipher_type) {
                std::vector<uint8_t> p(rest.size() + 16);
                int k = capwap_aes_decrypt(wtp->session_key, rest.data(), static_cast<int>(rest.size()),
                                           p.data());
                EXPECT_GE(k, 8);
                p.resize(k < 0 ? 0 : static_cast<size_t>(k));
                rest = p;
            }
            m.plain = rest;
            if (rest.size() >= 8) {
                m.type = static_cast<uint32_t>(rest[0]) << 24 | rest[1] << 16 | rest[2] << 8 | rest[3];
                m.seq = rest[4];
            }
            out.push_back(m);
        }
        return out;
    }

    std::vector<uint32_t> sent_types()
    {
        std::vector<uint32_t> t;
        for (auto &m : sent())
            t.push_back(m.type);
        return t;
    }

    /* Frames a message from the controller as the WTP receives it. */
    std::vector<uint8_t> frame(uint32_t type, uint8_t seq, const std::vector<uint8_t> &elems,
                               bool prot, bool kflag = false)
    {
        std::vector<uint8_t> ctl = {static_cast<uint8_t>(type >> 24), static_cast<uint8_t>(type >> 16),
                                    static_cast<uint8_t>(type >> 8), static_cast<uint8_t>(type), seq,
                                    static_cast<uint8_t>(elems.size() >> 8),
                                    static_cast<uint8_t>(elems.size()), 0};
        ctl.insert(ctl.end(), elems.begin(), elems.end());
        std::vector<uint8_t> hdr = {0x00, 0x78, 0x03, static_cast<uint8_t>(0x10 | (kflag ? 0x08 : 0)),
                                    0, 0, 0, 0, 6, 0xaa, 0xbb, 0xcc, 0xdd, 0xee, 0xff};
        std::vector<uint8_t> pkt;
        if (prot) {
            pkt = {1, 0, 0, 0, 0, 0, 0, 0};
            pkt.insert(pkt.end(), hdr.begin(), hdr.end());
            if (wtp->cipher_type) {
                std::vector<uint8_t> c(ctl.size() + 16);
                int n = capwap_aes_encrypt(wtp->session_key, ctl.data(), static_cast<int>(ctl.size()),
                                           c.data());
                c.resize(static_cast<size_t>(n));
                ctl = c;
            }
        } else {
            pkt = hdr;
        }
        pkt.insert(pkt.end(), ctl.begin(), ctl.end());
        return pkt;
    }

    void deliver(const std::vector<uint8_t> &pkt, const capwap_addr_t *from = nullptr)
    {
        std::vector<uint8_t> copy = pkt;
        capwap_addr_t dst{};
        capwap_wtp_receive(wtp_fd, from ? from : &ac, &dst, copy.data(), static_cast<int>(copy.size()));
    }
};

/* Element helpers. */
inline std::vector<uint8_t> elem(unsigned type, const std::vector<uint8_t> &value)
{
    std::vector<uint8_t> e = {static_cast<uint8_t>(type >> 8), static_cast<uint8_t>(type),
                              static_cast<uint8_t>(value.size() >> 8),
                              static_cast<uint8_t>(value.size())};
    e.insert(e.end(), value.begin(), value.end());
    return e;
}

inline std::vector<uint8_t> vendor(unsigned id, const std::vector<uint8_t> &data)
{
    std::vector<uint8_t> v = {0, 0, 1, 0x10, static_cast<uint8_t>(id >> 8), static_cast<uint8_t>(id)};
    v.insert(v.end(), data.begin(), data.end());
    return elem(37, v);
}

inline std::vector<uint8_t> be32(uint32_t v)
{
    return {static_cast<uint8_t>(v >> 24), static_cast<uint8_t>(v >> 16), static_cast<uint8_t>(v >> 8),
            static_cast<uint8_t>(v)};
}

inline std::vector<uint8_t> cat(std::vector<uint8_t> a, const std::vector<uint8_t> &b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

/* Element types of an element list, in order (vendor elements as
 * 37000 + id). */
inline std::vector<unsigned> elem_types(const std::vector<uint8_t> &e)
{
    std::vector<unsigned> t;
    size_t pos = 0;
    while (pos + 4 <= e.size()) {
        unsigned type = e[pos] << 8 | e[pos + 1];
        unsigned len = e[pos + 2] << 8 | e[pos + 3];
        if (type == 37 && len >= 6)
            type = 37000 + (e[pos + 8] << 8 | e[pos + 9]);
        t.push_back(type);
        pos += 4 + len;
    }
    EXPECT_EQ(pos, e.size()) << "element list does not end on an element boundary";
    return t;
}

/* A WTP with the protection key in place, driven through the receive path. */
inline const uint8_t session_key[16] = {0x10, 0x32, 0x54, 0x76, 0x98, 0xba, 0xdc, 0xfe,
                                 0x01, 0x23, 0x45, 0x67, 0x89, 0xab, 0xcd, 0xef};

class LifeCycle : public WtpTest {
protected:
    void SetUp() override
    {
        WtpTest::SetUp();
        use_cfgd(); /* configuration control is taken in AUTHORIZE */
        mkdir("/etc/zemo", 0755);
        FILE *f = fopen(CAPWAP_PROTECTION_KEY_FILE, "w");
        ASSERT_TRUE(f) << "run the test in a private namespace (root, private /etc)";
        fputs("3c1f8e27a94b06d2e5713f9c42b8d06a\n", f);
        fclose(f);
        chmod(CAPWAP_PROTECTION_KEY_FILE, 0600);
    }

    std::vector<uint8_t> key_element()
    {
        uint8_t data[64];
        int n = capwap_build_spec_key(1, session_key, data, sizeof(data));
        EXPECT_EQ(n, 35);
        return vendor(SPEC_KEY, std::vector<uint8_t>(data, data + n));
    }

    void to_authorize()
    {
        capwap_dispatch_event(wtp, CAPWAP_EVT_START_DISCOVERY, nullptr, 0);
        deliver(frame(CAPWAP_MSG_DISC_RSP, 1, {}, false));
        ASSERT_EQ(wtp->state, CAPWAP_STATE_AUTHORIZE);
        sent();
    }

    /* Between the rows of a table: no timer, request or queued row left,
     * nothing unread. */
    void empty_lists()
    {
        capwap_timer_clear(wtp);
        capwap_retranslist_clear(wtp);
        capwap_confmiblist_clear(wtp);
        sent();
    }

    /* A row of the WLAN interface table for confirmation-queue entries to
     * carry (the caller releases it: mib_release(row, 0)). */
    void *interface_row(int *table, int *rowno)
    {
        *table = 129 + MIB_SHADOW_OFFSET;
        *rowno = 0;
        void *row = nullptr;
        EXPECT_EQ(mib_insert(*table, rowno, &row, 0), 0);
        return row;
    }

    /* Discovery, the session key and the join, as a controller does them:
     * CONFIGURE with an enciphered session, nothing left to read. */
    void to_configure()
    {
        to_authorize();
        deliver(frame(CAPWAP_MSG_KORVAN_INIT, 0, key_element(), false));
        ASSERT_EQ(wtp->state, CAPWAP_STATE_JOIN);
        deliver(frame(CAPWAP_MSG_JOIN_RSP, 1, {}, true));
        ASSERT_EQ(wtp->state, CAPWAP_STATE_CONFIGURE);
        sent();
    }
};

#endif
