// What the driver-request tests share: the simulated driver in a known
// state, and its journal's private requests decoded with the tests' own
// offsets.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "acfg_api.h"
#include "simwifi.h"
#include "simwifi_testing.h"

namespace acfg_test {

using Bytes = std::vector<unsigned char>;

inline const char kState[] =
    "radio wifi0 mac 00:03:7f:00:00:10 channel 36\n"
    "vap wlan0 radio wifi0 state 2 opmode 3\n";

inline uint32_t u32(const Bytes &b, size_t at) { return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | (uint32_t)b[at + 3] << 24; }
inline uint16_t u16(const Bytes &b, size_t at) { return (uint16_t)(b[at] | b[at + 1] << 8); }
inline std::string text(const Bytes &b, size_t at, size_t len) { return std::string((const char *)&b[at], strnlen((const char *)&b[at], len)); }
inline Bytes slice(const Bytes &b, size_t at, size_t len) { return Bytes(b.begin() + at, b.begin() + at + len); }

class AcfgTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        acfg_driver_ioctl = simwifi_ioctl;
        simwifi_testing::reset(kState);
        acfg_reset_errstr();
    }

    // The journal's private requests as {interface, cmd, data bytes}.
    struct Sent {
        std::string ifname;
        uint32_t cmd;
        Bytes data;
    };
    std::vector<Sent> sent()
    {
        std::vector<Sent> out;
        for (const std::string &line : simwifi_testing::journal()) {
            if (line.compare(0, 4, "pvt ") != 0)
                continue;
            size_t a = line.find(' ', 4), b = line.find(' ', a + 1);
            out.push_back({ line.substr(4, a - 4), (uint32_t)std::stoul(line.substr(a + 1, b - a - 1)),
                            simwifi_testing::requestBytes(line) });
        }
        return out;
    }

    // Each call sends exactly one request, to ifname with cmd, whose data
    // check accepts.
    struct Case {
        const char *what;
        std::function<uint32_t()> call;
        const char *ifname;
        uint32_t cmd;
        std::function<void(const Bytes &)> check;
    };
    void expectOneRequestEach(const Case *cases, size_t count)
    {
        for (size_t i = 0; i < count; i++) {
            const Case &c = cases[i];
            SCOPED_TRACE(c.what);
            simwifi_testing::clearJournal();
            ASSERT_EQ(0u, c.call());
            std::vector<Sent> s = sent();
            ASSERT_EQ(1u, s.size());
            EXPECT_EQ(c.ifname, s[0].ifname);
            EXPECT_EQ(c.cmd, s[0].cmd);
            c.check(s[0].data);
        }
    }
};

} // namespace acfg_test
