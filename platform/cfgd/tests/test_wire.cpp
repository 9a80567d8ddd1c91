// The wire itself: archive header versions, text archives on TCP, framing,
// malformed requests and injected faults.
#include "cfgd_testing.h"
#include "wire_client.h"

#include <gtest/gtest.h>

#include <fstream>

using namespace cfgd_test;

namespace {

enum Kind : unsigned {
    GetValue = 3, SetPaths = 7, Commit = 11, Exists = 14, GetConfig = 27, GetMonitor = 29,
    SetMonitor = 37, GetShow = 48,
};

template <class T>
std::string native(T value)
{
    // Copies the object's bytes in this machine's size and order, so a std::size_t gives 8 bytes
    // on a 64-bit build. Use it with plain arithmetic types only.
    return std::string(reinterpret_cast<const char*>(&value), sizeof value);
}

// A binary archive header as this machine's Boost writes it: the signature
// with a native size_t length, the library version as 16 bits, the sizes of
// int, long, float and double, and an int 1 for the byte order.
std::string binaryHeader(uint16_t version)
{
    // 22 is the length of "serialization::archive": 13 letters, two colons and 7 letters.
    return native(std::size_t{22}) + "serialization::archive" + native(version)
        + std::string{char(sizeof(int)), char(sizeof(long)), char(sizeof(float)), char(sizeof(double))}
        + native(int{1});
}

std::string unpatched(const std::vector<std::string>& path, bool binary)
{
    // Each archive lives in its own branch so that it is destroyed before out.str() is read. The
    // text archive writes its closing newline on destruction, and the bytes would otherwise be
    // incomplete.
    std::ostringstream out;
    if (binary) {
        boost::archive::binary_oarchive ar(out);
        ar << path;
    } else {
        boost::archive::text_oarchive ar(out);
        ar << path;
    }
    return out.str();
}

TEST(Wire, AnswersCarryVersion14AndRequestsOf14Or18AreRead)
{
    cfgd_testing::Daemon daemon({"--tcp", "0", "--seed", "/dev/null"});
    daemon.control("set config system host-name ap1");
    // Port 0 makes the client use the Unix socket with binary archives, and the daemon's TCP port
    // makes it use text archives, so each check below runs on both encodings.
    for (unsigned port : {0u, daemon.tcpPort()}) {
        WireClient c("7", port);
        const bool binary = c.binary();
        // The local Boost writes 18; the patched form says 14.  Both are read.
        std::string v18 = unpatched({"system host-name"}, binary);
        ASSERT_EQ(cfgd::archiveVersion(v18, binary), 18);
        std::string v14 = v18;
        // Patching works in place, hence the copy: v18 is still needed unchanged for the loop and
        // for building v19.
        ASSERT_TRUE(binary ? cfgd::patchBinaryArchiveVersion(v14) : cfgd::patchTextArchiveVersion(v14));
        for (const std::string& payload : {v18, v14}) {
            c.sendRequest(GetValue, payload);
            const std::string answer = c.readAnswer();
            EXPECT_EQ(cfgd::archiveVersion(answer, binary), 14);
            std::string value;
            cfgd::decodeArchive(answer, binary, value);
            EXPECT_EQ(value, "ap1");
        }
        // Golden answer bytes: text is portable, binary is built for this
        // machine's sizes.
        c.sendRequest(GetValue, v14);
        // The text form reads as signature length 22, signature, version 14, string length 3 and
        // the string. The binary form has the same fields, but its lengths are native size_t
        // values and the header also carries the type sizes and byte order.
        const std::string golden = binary
            ? binaryHeader(14) + native(std::size_t{3}) + "ap1"
            : "22 serialization::archive 14 3 ap1\n";
        EXPECT_EQ(c.readAnswer(), golden);
        // Every answer type says 14.
        for (unsigned kind : {SetPaths, Exists, GetConfig}) {
            // SetPaths takes a list of paths, so the single path in v14 would be the wrong type
            // for it. Exists and GetConfig can both reuse v14.
            if (kind == SetPaths)
                c.sendRequest(kind, cfgd::encodeArchive(PathList{{"system location x"}}, binary));
            else
                c.sendRequest(kind, v14);
            EXPECT_EQ(cfgd::archiveVersion(c.readAnswer(), binary), 14) << kind;
        }
        // A newer library than ours is refused.
        std::string v19 = v18;
        binary ? cfgd::patchBinaryArchiveVersion(v19, 19) : cfgd::patchTextArchiveVersion(v19, 19);
        // The refusal arrives as an ordinary framed answer and not as a closed connection.
        // SetPaths is used because its answer is a map in which the failure can be looked up.
        c.sendRequest(SetPaths, v19);
        Map m;
        cfgd::decodeArchive(c.readAnswer(), binary, m);
        EXPECT_EQ(m["failure"], "1");
    }
    EXPECT_EQ(daemon.stop(), 0);
}

TEST(Wire, TcpCarriesTextArchivesOnTheSameTrees)
{
    cfgd_testing::Daemon daemon({"--tcp", "0"});
    ASSERT_NE(daemon.tcpPort(), 0u);
    WireClient tcp("55", daemon.tcpPort());
    EXPECT_EQ(tcp.call<Map>(SetPaths, PathList{{"interfaces wlan wlan0 ssid lab"}})["success"], "1");
    // The value is set and committed under session 55 before session 56 reads it over the other
    // transport, which shows that both sockets serve the same trees.
    EXPECT_EQ(tcp.call<Map>(Commit, true)["success"], "1");
    cfgd::NodePtr t = tcp.tree(GetConfig, {"interfaces wlan wlan0"});
    ASSERT_EQ(t->children.size(), 1u);
    EXPECT_NE(t->children[0]->find({"ssid", "lab"}), nullptr);
    WireClient unix("56");
    EXPECT_EQ(unix.call<std::string>(GetValue, Strings{"interfaces wlan wlan0 ssid"}), "lab");
    // Each journal line is the session id and the request kind, in order of arrival: SetPaths,
    // Commit and GetConfig from 55, then GetValue from 56.
    EXPECT_EQ(daemon.control("journal"), "55 7\n55 11\n55 27\n56 3\n");
    EXPECT_EQ(daemon.stop(), 0);
}

TEST(Wire, FramingSurvivesSplitAndPipelinedRequests)
{
    cfgd_testing::Daemon daemon;
    daemon.control("set config a b");
    WireClient c("9");
    const std::string payload = cfgd::encodeArchive(Strings{"a"}, true);
    // Three header lines (session, kind, payload size) and then the payload. Only the size marks
    // the end of the payload, since binary data may itself contain newline bytes.
    const std::string request = "9\n3\n" + std::to_string(payload.size()) + "\n" + payload;
    // One byte per send makes the daemon gather a request from many reads, with breaks inside the
    // header as well as the payload.
    for (char byte : request)
        c.sendRaw(std::string(1, byte));
    std::string v;
    cfgd::decodeArchive(c.readAnswer(), true, v);
    EXPECT_EQ(v, "b");
    // Two whole requests in one write: the daemon has to keep what follows the first one and
    // answer both, in order.
    c.sendRaw(request + request);
    for (int i = 0; i < 2; ++i) {
        cfgd::decodeArchive(c.readAnswer(), true, v);
        EXPECT_EQ(v, "b");
    }
    EXPECT_EQ(daemon.stop(), 0);
}

TEST(Wire, SeedFileFillsBothTrees)
{
    {
        // The inner block closes the stream, which flushes the file before the daemon starts and
        // reads it. The other seed files here depend on the same scoping.
        std::ofstream seed("/tmp/seed");
        seed << "# platform values\n\nconfig system host-name ap1\n"
                "monitor system info os version \"1.2 beta\"\nmonitor system info os version 1.3\n";
    }
    cfgd_testing::Daemon daemon({"--seed", "/tmp/seed"});
    EXPECT_EQ(daemon.control("dump config"), "system host-name ap1\n");
    EXPECT_EQ(daemon.control("dump monitor"), "system info os version 1.3\n");
    {
        // "add" builds a value set; a plain line after it replaces the set.
        std::ofstream seed("/tmp/seed-add");
        seed << "add monitor caps bands 2.4GHz\nadd monitor caps bands 5GHz\nadd monitor caps bands 5GHz\n"
                "monitor caps modes 802.11a\nadd monitor caps modes 802.11n\n"
                "add monitor wlan0 ssid \"\"\nadd monitor wlan0 rssi -70\n"
                "monitor caps vaps 8\nmonitor caps vaps 16\n"
                // An empty value leaves the leaf without one, and its
                // neighbours alone.
                "monitor wlan1 status up\nmonitor wlan1 rssi -60\nmonitor wlan1 status \"\"  \n"
                "monitor wlan1 ssid \"a\\\"\"\n";
    }
    cfgd_testing::Daemon added({"--seed", "/tmp/seed-add"});
    // The repeated 5GHz is kept once, and 802.11n joins 802.11a because "add" follows a plain
    // line. For vaps the second plain line wins, leaving 16. The leaves given an empty value print
    // as a path alone.
    EXPECT_EQ(added.control("dump monitor"), "caps bands 2.4GHz\ncaps bands 5GHz\ncaps modes 802.11a\n"
                                             "caps modes 802.11n\ncaps vaps 16\nwlan0 ssid\nwlan0 rssi -70\n"
                                             "wlan1 status\nwlan1 rssi -60\nwlan1 ssid a\"\n");
    // Clearing rssi and then setting -61 leaves one value in the old position, ahead of ssid.
    // Clearing a status that is already empty is accepted as well.
    EXPECT_EQ(added.control("set monitor wlan1 rssi \"\""), "ok\n");
    EXPECT_EQ(added.control("set monitor wlan1 rssi -61"), "ok\n");
    EXPECT_EQ(added.control("set monitor wlan1 status \"\""), "ok\n");
    EXPECT_EQ(added.control("add monitor caps vaps 32"), "ok\n");
    EXPECT_EQ(added.control("set monitor caps bands 2.4GHz"), "ok\n");
    // Only config and monitor name a tree; other words are refused with the usage text, and the
    // dump below shows no trace of them.
    EXPECT_EQ(added.control("add other x y"), "error: add config|monitor <path> <value>\n");
    EXPECT_EQ(added.control("dump monitor"), "caps bands 2.4GHz\ncaps modes 802.11a\ncaps modes 802.11n\n"
                                             "caps vaps 16\ncaps vaps 32\nwlan0 ssid\nwlan0 rssi -70\n"
                                             "wlan1 status\nwlan1 rssi -61\nwlan1 ssid a\"\n");
    EXPECT_EQ(added.stop(), 0);
    {
        std::ofstream seed("/tmp/bad-seed");
        seed << "config system\n";
    }
    EXPECT_THROW(cfgd_testing::Daemon({"--seed", "/tmp/bad-seed"}), std::runtime_error);
    {
        std::ofstream seed("/tmp/bad-seed");
        // Opening the file again truncates it, so this line stands alone. Like "config system"
        // before it, it has a path but no value, and the daemon is expected not to start.
        seed << "add monitor x\n";
    }
    EXPECT_THROW(cfgd_testing::Daemon({"--seed", "/tmp/bad-seed"}), std::runtime_error);
}

} // namespace
