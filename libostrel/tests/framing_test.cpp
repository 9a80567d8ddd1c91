// Request and answer framing against a scripted peer on loopback TCP (text
// archives), for what the stand-in daemon cannot be made to send.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <functional>
#include <map>
#include <mutex>
#include <thread>

#include <boost/archive/archive_exception.hpp>

#include "../src/archive.h"
#include "ostrel.h"

using ostrel::Ostrel;
using Path = std::vector<std::string>;
using Map = std::map<std::string, std::string>;

namespace {

// One request as the peer took it off the wire. Three header lines carry the session id, the kind
// and the payload's byte count; the count is not kept, as payload is sized from it.
struct Request {
    std::string sid;
    int kind;
    std::string payload;
};

// An answer is its byte count in decimal, a newline, then the bytes with no terminator:
// frame("abc") gives "3\nabc". Joining several frames puts several answers into one reply.
std::string frame(const std::string& payload)
{
    return std::to_string(payload.size()) + "\n" + payload;
}

std::string mapAnswer(const Map& m)
{
    return frame(ostrel::archive::encode(m, true));
}

// Accepts one connection; answers each request with what script returns.
class Peer {
public:
    using Script = std::function<std::string(const Request&)>;

    // All the socket work is done here, so port() is valid as soon as the constructor returns. A
    // client may connect at once: the socket already listens, and the connection waits in the
    // queue until the thread reaches accept.
    explicit Peer(Script script) : script_(std::move(script))
    {
        listen_ = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // The port in addr is still zero, so the kernel picks a free one and getsockname below
        // reads it back. Test programs running side by side therefore do not collide.
        bind(listen_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
        socklen_t len = sizeof addr;
        getsockname(listen_, reinterpret_cast<sockaddr*>(&addr), &len);
        port_ = ntohs(addr.sin_port);
        ::listen(listen_, 1);
        // Started last, because run() uses the listening socket, the script and the mutex as soon
        // as it begins.
        thread_ = std::thread([this] { run(); });
    }
    // The join returns only when run() has ended, and with a client connected that means once the
    // client closes or the script says "close". A session must therefore be destroyed before its
    // peer, which declaring it after the peer ensures.
    ~Peer()
    {
        // Wakes a thread still blocked in accept because no client came. The descriptor is closed
        // only after the join, so its number cannot be reused while the thread still holds it.
        shutdown(listen_, SHUT_RDWR);
        thread_.join();
        close(listen_);
    }
    unsigned port() const { return port_; }
    // Returns a copy made under the lock, since the peer's thread may append meanwhile. A request
    // is recorded before its answer is sent, so a caller that has its answer finds the request
    // here.
    std::vector<Request> requests()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return requests_;
    }

private:
    // Reads one byte at a time so that nothing beyond the newline is consumed: the payload follows
    // directly and is read from the descriptor by run(). False means the stream ended or failed
    // before a newline.
    bool readLine(int fd, std::string& line)
    {
        line.clear();
        char c;
        while (read(fd, &c, 1) == 1) {
            if (c == '\n')
                return true;
            line += c;
        }
        return false;
    }

    void run()
    {
        const int fd = accept(listen_, nullptr, nullptr);
        if (fd < 0)
            return;
        for (;;) {
            Request r;
            std::string kind, length;
            if (!readLine(fd, r.sid) || !readLine(fd, kind) || !readLine(fd, length))
                break;
            r.kind = std::stoi(kind);
            r.payload.resize(std::stoul(length));
            std::size_t got = 0;
            // One read may return only part of a large payload, such as the 100000-character word
            // below, so reading goes on at offset got until the announced size is reached.
            while (got < r.payload.size()) {
                ssize_t n = read(fd, &r.payload[got], r.payload.size() - got);
                if (n <= 0)
                    break;
                got += n;
            }
            {
                // The lock covers only the append and is released before the script runs and the
                // reply is sent, so requests() never waits for either.
                std::lock_guard<std::mutex> lock(mutex_);
                requests_.push_back(r);
            }
            // The reply goes out as it is, so the script does its own framing. An empty string
            // sends nothing and keeps the connection; "close" ends it, and cannot be mistaken for
            // a framed answer, which starts with a digit.
            const std::string reply = script_(r);
            if (reply == "close")
                break;
            (void)send(fd, reply.data(), reply.size(), MSG_NOSIGNAL);
        }
        close(fd);
    }

    Script script_;
    int listen_ = -1;
    unsigned port_ = 0;
    std::thread thread_;
    std::mutex mutex_;
    std::vector<Request> requests_;
};

// The teardown key is what tells this answer from a plain {"success", "1"} map, which the teardown
// tests send as a stray.
const Map teardownMap{{"success", "1"}, {"teardown", "1"}};

} // namespace

TEST(Framing, RequestHeaderAndEmptyPayload)
{
    Peer peer([](const Request& r) {
        if (r.kind == ostrel::CFGD_OP_TEARDOWN)
            return mapAnswer(teardownMap);
        return frame(ostrel::archive::encode(true, true));
    });
    {
        Ostrel o("1234", "127.0.0.1", peer.port());
        EXPECT_TRUE(o.sessionChanged());
        EXPECT_TRUE(o.exists("a b"));
    }
    // Taken after the session's scope has ended, so the teardown sent by its destructor is in the
    // list as the third request.
    const auto requests = peer.requests();
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_EQ(requests[0].sid, "1234");
    // The kinds are written as numbers here, so a CFGD_OP constant whose value changed fails the
    // test instead of changing both sides alike.
    EXPECT_EQ(requests[0].kind, 51);
    EXPECT_EQ(requests[0].payload, ostrel::archive::encode(0, true)) << "no argument: the int 0";
    EXPECT_EQ(requests[1].kind, 14);
    EXPECT_EQ(requests[1].payload, ostrel::archive::encode(std::vector<std::string>{"a b"}, true));
    EXPECT_EQ(requests[2].kind, 21);
}

// The header lines (session id, kind, payload size) for session ids around
// the length the header is composed in place for, and payload sizes of
// several digits.
TEST(Framing, RequestHeaderForEverySessionIdLength)
{
    const struct {
        std::size_t sid;
        // Length of the one path word sent. 20000 characters plus the archive's own few bytes make
        // a five-digit size line, 100000 a six-digit one.
        std::size_t word;
    } cases[] = {{1, 1}, {1, 20000}, {110, 3}, {111, 3}, {112, 3}, {113, 100000}, {300, 3}};
    for (const auto& c : cases) {
        // A peer accepts a single connection, so each case needs one of its own.
        Peer peer([](const Request& r) {
            if (r.kind == ostrel::CFGD_OP_TEARDOWN)
                return mapAnswer(teardownMap);
            return frame(ostrel::archive::encode(true, true));
        });
        const std::string sid(c.sid, '7');
        const std::string word(c.word, 'w');
        {
            Ostrel o(sid, "127.0.0.1", peer.port());
            EXPECT_TRUE(o.exists(word));
        }
        const auto requests = peer.requests();
        ASSERT_EQ(requests.size(), 2u) << c.sid;
        const int kinds[] = {14, 21};
        for (std::size_t i = 0; i < requests.size(); ++i) {
            EXPECT_EQ(requests[i].sid, sid) << c.sid;
            EXPECT_EQ(requests[i].kind, kinds[i]) << c.sid;
        }
        EXPECT_EQ(requests[0].payload, ostrel::archive::encode(Path{word}, true))
            << c.sid << " " << c.word;
    }
}

// Two kinds of stray answer are told apart. Text without an archive signature makes teardown
// throw, even though the right answer follows it; maps without the teardown key, and an archive
// that fails only after its signature, are passed over.
TEST(Framing, TeardownSkipsUnrelatedAnswers)
{
    // Two stray answers arrive in the same write as the teardown answer:
    // they are skipped, and bytes after one answer wait in the buffer for
    // the next read.
    Peer peer([](const Request&) {
        return mapAnswer({{"success", "1"}}) + frame("not an archive at all") +
               mapAnswer(teardownMap);
    });
    Ostrel o("s", "127.0.0.1", peer.port());
    EXPECT_THROW(o.teardown(), boost::archive::archive_exception) << "a stray answer that is not an archive";

    Peer good([](const Request&) {
        // A map whose key length is forged is skipped as well.
        return mapAnswer({{"success", "1"}}) + mapAnswer({{"message", "x"}}) +
               frame("22 serialization::archive 14 0 0 1 0 0 0 999999999 a 1 b\n") +
               mapAnswer(teardownMap);
    });
    Ostrel p("s", "127.0.0.1", good.port());
    EXPECT_TRUE(p.teardown());
}

TEST(Framing, AnswersSharingOneWrite)
{
    // Declared before the peer, so it outlives the thread that counts in it. Only that thread
    // touches it.
    int calls = 0;
    Peer peer([&calls](const Request& r) -> std::string {
        if (r.kind == ostrel::CFGD_OP_TEARDOWN)
            return mapAnswer(teardownMap);
        // The first request gets both answers at once, the second none.
        if (calls++ == 0)
            return frame(ostrel::archive::encode(std::string("first"), true)) +
                   frame(ostrel::archive::encode(std::string("second"), true));
        // Nothing is sent for the second command, so "second" can come only from bytes the client
        // kept after reading the first answer.
        return "";
    });
    Ostrel o("s", "127.0.0.1", peer.port());
    EXPECT_EQ(o.execOpCommand("one"), "first");
    EXPECT_EQ(o.execOpCommand("two"), "second");
}

// Forty well-formed answers arrive together and none has the teardown key, so the client has to
// end the skipping itself, with a ProtocolError.
TEST(Framing, TeardownWithoutTeardownKeyGivesUp)
{
    Peer peer([](const Request&) {
        std::string many;
        for (int i = 0; i < 40; ++i)
            many += mapAnswer({{"success", "1"}});
        return many;
    });
    Ostrel o("s", "127.0.0.1", peer.port());
    EXPECT_THROW(o.teardown(), ostrel::ProtocolError);
}

namespace {

// Answers every request with a value of the type its kind answers.
std::string typedAnswer(const Request& r)
{
    using namespace ostrel;
    // The type encoded must be the one the calling member decodes. A kind answered with anything
    // but a result map needs a case here, since the default sends a success map.
    switch (r.kind) {
    case CFGD_OP_EXISTS: case CFGD_OP_EXISTS_W: case CFGD_OP_PATH_DELETED: case CFGD_OP_PATH_ADDED:
    case CFGD_OP_PATH_CHANGED: case CFGD_OP_PATH_EFFECTIVE: case CFGD_OP_GET_CONFIG_LOCK:
    case CFGD_OP_RELEASE_CONFIG_LOCK: case CFGD_OP_EXTERNAL_COMMIT: case CFGD_OP_GET_MONITOR_LOCK:
    case CFGD_OP_RELEASE_MONITOR_LOCK: case CFGD_OP_SESSION_CHANGED: case CFGD_OP_IS_DEFAULT:
    case CFGD_OP_IS_DEFAULT_W: case CFGD_OP_UNMARK_CFG_UNSAVED: case CFGD_OP_IS_UNSAVED:
        return frame(archive::encode(true, true));
    case CFGD_OP_GET_VALUE: case CFGD_OP_GET_VALUE_W: case CFGD_OP_GET_VALUE_E:
    case CFGD_OP_EXEC_OP_COMMAND: case CFGD_OP_GET_ALLOWED: case CFGD_OP_GET_SHOW: case CFGD_OP_EXPAND_VARS:
        return frame(archive::encode(std::string("text"), true));
    case CFGD_OP_GET_CHILDREN: case CFGD_OP_GET_VALUES: case CFGD_OP_GET_CHILDREN_W:
    case CFGD_OP_GET_VALUES_W: case CFGD_OP_GET_CHILDREN_E: case CFGD_OP_GET_VALUES_E:
    case CFGD_OP_GET_TMPL_CHILDREN: case CFGD_OP_GET_MON_TMPL_CHILDREN: case CFGD_OP_GET_OPER_TMPL_CHILDREN:
        return frame(archive::encode(std::vector<std::string>{"a"}, true));
    case CFGD_OP_GET_CONFIG: case CFGD_OP_GET_CONFIG_W: case CFGD_OP_GET_MONITOR: {
        // The root is named "val" on purpose: ValRootsOfMonitoringAnswers checks which calls strip
        // such a root and which return it.
        TreeNode root("val");
        root.addChild("channel")->addChild("36");
        return frame(archive::encode(root, true));
    }
    case CFGD_OP_TEARDOWN:
        return mapAnswer(teardownMap);
    default:
        return mapAnswer({{"success", "1"}});
    }
}

using ostrel::TreeNode;
using Paths = std::vector<std::vector<std::string>>;

// The expected payload for a value. T is deduced, so the argument's type decides the encoding:
// string payloads are written as std::string rather than as literals, and a call without an
// argument is text(0), an int.
template <class T> std::string text(const T& value)
{
    return ostrel::archive::encode(value, true);
}

} // namespace

// What each member puts on the wire: kind and payload.
TEST(Framing, RequestPayloads)
{
    Peer peer(typedAnswer);
    struct Case {
        const char* name;
        std::function<void(Ostrel&)> call;
        // The kind and payload of each request the call causes, in order. Most calls cause one;
        // loadCfg with commit causes two, 40 and then 11.
        std::vector<std::pair<int, std::string>> sent;
    } cases[] = {
        {"exists", [](Ostrel& o) { o.exists("a b"); }, {{14, text(Path{"a b"})}}},
        {"getConfigLock", [](Ostrel& o) { o.getConfigLock(true); }, {{38, text(true)}}},
        {"releaseMonitorLock", [](Ostrel& o) { o.releaseMonitorLock(); }, {{46, text(0)}}},
        {"setPaths text", [](Ostrel& o) { o.setPaths("a b c"); }, {{7, text(Paths{{"a b c"}})}}},
        {"commit", [](Ostrel& o) { Map m; o.commit(m, true); }, {{11, text(true)}}},
        {"save", [](Ostrel& o) { Map m; o.save(m, ""); }, {{13, text(std::string())}}},
        {"sendTrap bare", [](Ostrel& o) { o.sendTrap("T", ""); }, {{34, text(std::string("T"))}}},
        {"sendTrap args", [](Ostrel& o) { o.sendTrap("T", "a b"); }, {{34, text(std::string("T,a b"))}}},
        {"registerTrap", [](Ostrel& o) { o.registerTrap("T", "cmd a:b:c", false); },
         {{35, text(std::string("T: cmd a\\:b\\:c"))}}},
        {"registerTrap runpy", [](Ostrel& o) { o.registerTrap("T", "x", true); },
         {{35, text(std::string("T:runpy: x"))}}},
        {"unregisterTrap runpy", [](Ostrel& o) { o.unregisterTrap("T", "a:b", true); },
         {{36, text(Path{"T", "runpy a:b"})}}},
        {"unregisterTrap", [](Ostrel& o) { o.unregisterTrap("T", "a:b", false); }, {{36, text(Path{"T", "a:b"})}}},
        {"getShow", [](Ostrel& o) { o.getShow("", "CFGD_GET_SHOW_ALL", "CFGD_GET_SHOW_DIFF"); },
         {{48, text(ostrel::CfgshowNode({}, ostrel::CFGD_GET_SHOW_ALL, ostrel::CFGD_GET_SHOW_DIFF))}}},
        {"getShow unknown names", [](Ostrel& o) { o.getShow("x", "bogus", "bogus"); },
         {{48, text(ostrel::CfgshowNode({"x"}, ostrel::CFGD_GET_SHOW_NOFLAG, ostrel::CFGD_GET_SHOW_RUNNING))}}},
        {"loadCfg with commit", [](Ostrel& o) { Map m; o.loadCfg("/config/f", m, true); },
         {{40, text(std::string("/config/f"))}, {11, text(true)}}},
        {"loadFactoryCfg", [](Ostrel& o) { Map m; o.loadFactoryCfg(m, false); }, {{41, text(0)}}},
        {"expandVars", [](Ostrel& o) { o.expandVars("$a", "b"); }, {{58, text(Path{"$a", "b"})}}},
        {"validateOperPath", [](Ostrel& o) { Map m; o.validateOperPath("x y", m); }, {{61, text(Path{"x y"})}}},
        {"getCompletion flag", [](Ostrel& o) { Map m; o.getCompletion(Path{"x"}, m, true); }, {{60, text(Path{"x"})}}},
        {"getOperTmpl flag", [](Ostrel& o) { Map m; o.getOperTmpl(Path{"x"}, m, true); }, {{59, text(Path{"x"})}}},
        {"getOperTmpl", [](Ostrel& o) { Map m; o.getOperTmpl(Path{"x"}, m, false); }, {{49, text(Path{"x"})}}},
        {"getConfiguration whole", [](Ostrel& o) { delete o.getConfiguration(""); }, {{27, text(Path{})}}},
        {"setMonitor data", [](Ostrel& o) {
             Map m;
             // The expected payload is encoded from a second object built alike, so the match
             // rests on contents and not on addresses.
             ostrel::MonData d(new TreeNode("t"), new std::vector<std::string>{"p"}, true);
             o.setMonitor(d, m);
         },
         {{30, text(ostrel::MonData(new TreeNode("t"), new std::vector<std::string>{"p"}, true))}}},
    };
    Ostrel o("s", "127.0.0.1", peer.port());
    // requests() returns the whole history of the one shared session, so each case looks only at
    // what follows the first seen entries. Before "loadCfg with commit" seen is 14; the size must
    // then be 16, and entries 14 and 15 are compared.
    std::size_t seen = 0;
    for (const Case& c : cases) {
        c.call(o);
        const auto requests = peer.requests();
        // Fatal, because the loop below indexes by this count and a missing request would shift
        // every later case.
        ASSERT_EQ(requests.size(), seen + c.sent.size()) << c.name;
        for (std::size_t i = 0; i < c.sent.size(); ++i) {
            EXPECT_EQ(requests[seen + i].kind, c.sent[i].first) << c.name;
            EXPECT_EQ(requests[seen + i].payload, c.sent[i].second) << c.name;
        }
        seen = requests.size();
    }
}

// Both calls get the same tree, val over channel over 36. The monitoring call returns it from
// "val" down, the configuration call returns the channel node as the root. The caller owns either
// tree, hence the unique_ptr.
TEST(Framing, ValRootsOfMonitoringAnswers)
{
    Peer peer(typedAnswer);
    Ostrel o("s", "127.0.0.1", peer.port());
    std::unique_ptr<TreeNode> monitor(o.getMonitoring("system channel"));
    ASSERT_TRUE(monitor);
    EXPECT_EQ(monitor->name, "val") << "kept as it came";
    std::unique_ptr<TreeNode> config(o.getConfiguration("system channel"));
    ASSERT_TRUE(config);
    EXPECT_EQ(config->name, "channel") << "configuration answers are always unwrapped";
    EXPECT_EQ(config->children.at(0)->name, "36");
}
