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

#include "../src/archive.h"
#include "ostrel.h"

using ostrel::Ostrel;
using Map = std::map<std::string, std::string>;

namespace {

struct Request {
    std::string sid;
    int kind;
    std::string payload;
};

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

    explicit Peer(Script script) : script_(std::move(script))
    {
        listen_ = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(listen_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
        socklen_t len = sizeof addr;
        getsockname(listen_, reinterpret_cast<sockaddr*>(&addr), &len);
        port_ = ntohs(addr.sin_port);
        ::listen(listen_, 1);
        thread_ = std::thread([this] { run(); });
    }
    ~Peer()
    {
        shutdown(listen_, SHUT_RDWR);
        thread_.join();
        close(listen_);
    }
    unsigned port() const { return port_; }
    std::vector<Request> requests()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return requests_;
    }

private:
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
            while (got < r.payload.size()) {
                ssize_t n = read(fd, &r.payload[got], r.payload.size() - got);
                if (n <= 0)
                    break;
                got += n;
            }
            {
                std::lock_guard<std::mutex> lock(mutex_);
                requests_.push_back(r);
            }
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
    const auto requests = peer.requests();
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_EQ(requests[0].sid, "1234");
    EXPECT_EQ(requests[0].kind, 51);
    EXPECT_EQ(requests[0].payload, ostrel::archive::encode(0, true)) << "no argument: the int 0";
    EXPECT_EQ(requests[1].kind, 14);
    EXPECT_EQ(requests[1].payload, ostrel::archive::encode(std::vector<std::string>{"a b"}, true));
    EXPECT_EQ(requests[2].kind, 21);
}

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
    EXPECT_THROW(o.teardown(), std::exception) << "a stray answer that is not an archive";

    Peer good([](const Request&) {
        return mapAnswer({{"success", "1"}}) + mapAnswer({{"message", "x"}}) +
               mapAnswer(teardownMap);
    });
    Ostrel p("s", "127.0.0.1", good.port());
    EXPECT_TRUE(p.teardown());
}

TEST(Framing, AnswersSharingOneWrite)
{
    int calls = 0;
    Peer peer([&calls](const Request& r) -> std::string {
        if (r.kind == ostrel::CFGD_OP_TEARDOWN)
            return mapAnswer(teardownMap);
        // The first request gets both answers at once, the second none.
        if (calls++ == 0)
            return frame(ostrel::archive::encode(std::string("first"), true)) +
                   frame(ostrel::archive::encode(std::string("second"), true));
        return "";
    });
    Ostrel o("s", "127.0.0.1", peer.port());
    EXPECT_EQ(o.execOpCommand("one"), "first");
    EXPECT_EQ(o.execOpCommand("two"), "second");
}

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
