// The daemon's sockets and its single poll loop: the Unix request socket
// (binary archives), the optional loopback TCP listener (text archives) and
// the control socket for tests.  Requests are framed as three header lines
// (session id, kind, payload length) and a payload; each answer is a length
// line and a payload.
#pragma once

#include "requests.h"
#include "store.h"

#include <chrono>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>

namespace cfgd {

// Largest payload accepted in either direction: the clients' own answer
// limit, 20 MiB.
constexpr std::size_t kMaxPayload = 20u * 1024 * 1024;

// One-shot misbehaviour for tests, armed through the control socket.
struct Fault {
    enum Kind {
        Refuse,    // next map answer (of request kind text, when set): a failure map
                   // with failure count arg and message (default "refused");
                   // the request is not applied
        NoSuccess, // next map answer: without "success"
        Split,     // next answer: many small writes with pauses
        Delay,     // next answer: held back arg milliseconds
        Oversize,  // next answer: length line announces arg
        BadLength, // next answer: a length line that is not a sane number
        Close,     // next answer: connection closed half-way through
        Hang,      // next request: never answered
        TreeCycle, // next tree answer: a child that is an ancestor
        TreeShared, // next tree answer: a child held by two parents
        TreeNull,  // next tree answer: a null child pointer
        TreeDeep,  // next tree answer: arg levels of nesting
        Garbage,   // next answer (to a request of kind text, when set): a
                   // payload that is not an archive
        LineApart, // next answer: the length line, then after a pause the
                   // payload, in two writes
        Stall,     // next answer: the length line and half the payload,
                   // then nothing more on that connection, which stays open
        Comment,   // next getShow answer: a "#" comment line before its text
        Trickle,   // next answer: one byte every arg milliseconds
    };
    Kind kind;
    unsigned long arg = 0;
    std::string text;
    std::string message;
    // When set ("... at KIND PATH"), the fault waits for a request of that
    // kind whose path is these words (of that kind alone when the kind
    // carries no path, "... at KIND"); other requests are answered as usual.
    std::string atKind;
    Words atPath;
};

// Parses "<kind> [arg] [at KIND [PATH]]" as given after "fault"; null with a
// reason on error.
std::optional<Fault> parseFault(const std::string& spec, std::string& error);

struct ServerOptions {
    std::string socketPath = "/tmp/qelt.socket.cfgd";
    std::string controlPath = "/tmp/cfgd.control";
    std::string trapRelay;
    int tcpPort = -1; // < 0: no TCP listener; 0: any free port
};

class Server {
public:
    Server(Store& store, ServerOptions options);
    ~Server();
    Server(const Server&) = delete;
    Server& operator=(const Server&) = delete;

    // Opens the listeners; throws std::runtime_error with the reason.
    void open();
    // Runs until requestStop(); returns normally.
    void run();
    // Async-signal-safe.
    void requestStop();

    unsigned tcpPort() const { return boundTcpPort_; }
    void setFault(const Fault& fault) { fault_ = fault; }
    void clearFault() { fault_.reset(); }
    const std::optional<Fault>& fault() const { return fault_; }

private:
    using Clock = std::chrono::steady_clock;
    enum class Kind { Unix, Tcp, Control };
    struct Chunk {
        std::string bytes;
        Clock::time_point notBefore;
    };
    struct Connection {
        int fd = -1;
        Kind kind = Kind::Unix;
        std::string in;
        std::deque<Chunk> out;
        bool hung = false;
        bool closeAfterWrite = false;
        bool eof = false;  // the peer will send nothing more
        bool dead = false; // to be closed by the loop
        std::set<std::string> sids;
    };

    void accept(int listener, Kind kind);
    void readFrom(Connection& c);
    void writeTo(Connection& c);
    void processRequests(Connection& c);
    void processControl(Connection& c);
    // Parses one complete request off c.in; false when more bytes are needed.
    // Marks the connection dead on a malformed header.
    bool takeRequest(Connection& c, std::string& sid, unsigned& kind, std::string& payload);
    void answer(Connection& c, const std::string& sid, unsigned kind, const std::string& payload);
    void answerRequest(Connection& c, const std::string& sid, unsigned kind, const std::string& payload);
    void queueAnswer(Connection& c, std::string payload, const RequestKind* rk);
    void relayTrap(const std::string& text);
    void closeConnection(Connection& c);
    std::string hostileTree(const Fault& fault, bool binary);

    Store& store_;
    RequestHandler handler_;
    ServerOptions options_;
    int unixListener_ = -1;
    int tcpListener_ = -1;
    int controlListener_ = -1;
    int stopPipe_[2] = {-1, -1};
    unsigned boundTcpPort_ = 0;
    std::map<int, std::unique_ptr<Connection>> connections_;
    std::optional<Fault> fault_;
};

} // namespace cfgd
