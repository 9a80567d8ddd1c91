// A small client for the daemon's tests: frames requests by hand and decodes
// answers with the daemon's record declarations, so the tests see exactly
// the bytes on the socket.
#pragma once

#include "codec.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <stdexcept>
#include <string>

namespace cfgd_test {

// Holds one connection and the bytes read from it but not yet used. readLine and readExactly take
// from pending_ first and call readSome only when it runs short, so bytes of a following answer
// are not lost. readSome and closedByPeer read the socket directly and skip pending_; use
// takePending to get at what is buffered.
class WireClient {
public:
    // Unix socket (binary archives) when port is 0, else TCP to 127.0.0.1.
    explicit WireClient(std::string sid, unsigned port = 0) : sid_(std::move(sid)), binary_(port == 0)
    {
        if (binary_) {
            fd_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
            sockaddr_un addr{};
            addr.sun_family = AF_UNIX;
            std::strcpy(addr.sun_path, "/tmp/qelt.socket.cfgd");
            if (connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) < 0)
                throw std::runtime_error("connect unix");
        } else {
            fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
            sockaddr_in addr{};
            addr.sin_family = AF_INET;
            addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            addr.sin_port = htons(static_cast<uint16_t>(port));
            if (connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) < 0)
                throw std::runtime_error("connect tcp");
            // Header and payload go out in two writes, as the clients send them.
            const int on = 1;
            // With Nagle's algorithm on, the small second write could wait for the acknowledgement
            // of the first.
            setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
        }
        setTimeout(10000);
    }
    void setTimeout(long ms)
    {
        // Splits milliseconds into seconds and microseconds: 1500 becomes 1 s and 500000 us. Zero
        // would switch the limit off, and a silent daemon would then hang the test.
        timeval tv{ms / 1000, (ms % 1000) * 1000};
        setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    }
    ~WireClient() { close(fd_); }
    // A copy would close the same descriptor twice.
    WireClient(const WireClient&) = delete;
    WireClient& operator=(const WireClient&) = delete;

    bool binary() const { return binary_; }
    // Affects later requests only; the connection stays the same.
    void setSid(const std::string& sid) { sid_ = sid; }

    void sendRaw(const std::string& bytes)
    {
        for (std::size_t sent = 0; sent < bytes.size();) {
            // send may accept only part of the data, so the loop goes on from the offset reached.
            // MSG_NOSIGNAL turns a write to a closed connection into an error that can be thrown,
            // where SIGPIPE would end the test process.
            const ssize_t n = send(fd_, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
            if (n <= 0)
                throw std::runtime_error("send");
            sent += static_cast<std::size_t>(n);
        }
    }
    void sendRequest(unsigned kind, const std::string& payload)
    {
        // For session "9", kind 3 and a payload of 5 bytes this sends "9\n3\n5\n".
        sendRaw(sid_ + "\n" + std::to_string(kind) + "\n" + std::to_string(payload.size()) + "\n");
        sendRaw(payload);
    }
    // Reads up to n bytes; "" at end of stream.
    std::string readSome(std::size_t n = 65536)
    {
        std::string buf(n, '\0');
        const ssize_t got = recv(fd_, &buf[0], n, 0);
        if (got < 0)
            throw std::runtime_error("recv timed out or failed");
        buf.resize(static_cast<std::size_t>(got));
        return buf;
    }
    std::string readLine()
    {
        for (;;) {
            const std::size_t nl = pending_.find('\n');
            if (nl != std::string::npos) {
                // What follows the newline stays in pending_; after an answer's length line that
                // is often the start of its payload.
                std::string line = pending_.substr(0, nl);
                pending_.erase(0, nl + 1);
                return line;
            }
            const std::string more = readSome();
            if (more.empty())
                throw std::runtime_error("connection closed");
            pending_ += more;
        }
    }
    std::string readExactly(std::size_t n)
    {
        // pending_ may already hold some or all of the n bytes, and then fewer reads or none are
        // needed. Anything beyond n is kept for the next call.
        while (pending_.size() < n) {
            const std::string more = readSome();
            if (more.empty())
                throw std::runtime_error("connection closed");
            pending_ += more;
        }
        std::string out = pending_.substr(0, n);
        pending_.erase(0, n);
        return out;
    }
    // One framed answer's payload.
    std::string readAnswer()
    {
        const std::string line = readLine();
        // An answer is a decimal length line and then that many bytes. std::stoul throws if the
        // line does not start with a number.
        return readExactly(std::stoul(line));
    }
    std::string takePending()
    {
        std::string out;
        out.swap(pending_);
        return out;
    }
    // True when the daemon closed the connection (after any pending bytes).
    bool closedByPeer()
    {
        // Bytes still arriving are read and dropped until end of stream. A receive timeout or a
        // failed recv makes readSome throw and gives false, so an open, idle connection costs the
        // full timeout.
        try {
            for (;;) {
                if (readSome().empty())
                    return true;
            }
        } catch (const std::exception&) {
            return false;
        }
    }

    template <class Answer, class Payload>
    Answer call(unsigned kind, const Payload& payload)
    {
        // Encoding and decoding both follow binary_, so a test can use the same call on either
        // transport. Answers are matched by order alone: read outstanding ones before calling
        // this.
        sendRequest(kind, cfgd::encodeArchive(payload, binary_));
        Answer answer{};
        cfgd::decodeArchive(readAnswer(), binary_, answer);
        return answer;
    }
    template <class Answer>
    Answer call(unsigned kind)
    {
        // Sends an archived int 0 as the payload, so the frame has the usual form.
        return call<Answer>(kind, 0);
    }
    cfgd::NodePtr tree(unsigned kind, const std::vector<std::string>& path)
    {
        sendRequest(kind, cfgd::encodeArchive(path, binary_));
        // Trees go through decodeTree, which returns an owning NodePtr, and so cannot use call().
        return cfgd::decodeTree(readAnswer(), binary_);
    }

private:
    std::string sid_;
    bool binary_;
    int fd_ = -1;
    std::string pending_;
};

using Map = std::map<std::string, std::string>;
using Strings = std::vector<std::string>;
using PathList = std::vector<std::vector<std::string>>;

} // namespace cfgd_test
