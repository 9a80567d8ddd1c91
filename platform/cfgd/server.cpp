/*
 * Runs a poll loop on one thread over a stop pipe, the listening sockets and the open connections.
 * Request bytes gather in a connection's input buffer; takeRequest cuts out one whole request,
 * answer and answerRequest put it through the RequestHandler, and queueAnswer frames the result as
 * timed chunks that writeTo sends when due. A control connection instead runs one command line and
 * closes. The pending fault in fault_ is shared by all connections and alters an answer on its way
 * out. open must come before run, and requestStop ends the loop through the pipe.
 */
#include "server.h"

#include "codec.h"
#include "control.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <iostream>
#include <stdexcept>
#include <vector>

namespace cfgd {

namespace {

// Header lines are short: a session id, a kind, a length.
constexpr std::size_t kMaxHeaderLine = 255;
// A control line that grows past this without a newline is cut here and run as it stands.
constexpr std::size_t kMaxControlLine = 64 * 1024;
// Nesting of the hostile deep tree is capped so that writing it cannot
// exhaust the daemon's own stack.
constexpr unsigned long kMaxFaultDepth = 5000;

// Reads errno, so it must come right after the failing call, before another call can change it.
std::runtime_error systemError(const std::string& what)
{
    return std::runtime_error(what + ": " + std::strerror(errno));
}

// Returns a non-blocking listener that the caller owns. The size test leaves at least one zero
// byte after the path in the zeroed address, so the name stays terminated.
int listenUnix(const std::string& path)
{
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    if (path.empty() || path.size() >= sizeof addr.sun_path)
        throw std::runtime_error("socket path too long: " + path);
    std::memcpy(addr.sun_path, path.data(), path.size());
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0)
        throw systemError("socket");
    unlink(path.c_str()); // a stale socket left by an earlier run
    if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) < 0 || listen(fd, 64) < 0) {
        // The error is built before close, which may overwrite errno.
        const std::runtime_error e = systemError("bind " + path);
        close(fd);
        throw e;
    }
    return fd;
}

// Listens on loopback only. With port 0 the kernel picks a free port and getsockname reads it back
// into addr, so bound gets the real number either way.
int listenTcp(int port, unsigned& bound)
{
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0)
        throw systemError("socket");
    const int on = 1;
    // Lets a restarted daemon bind the port again while connections of the earlier run are still
    // in TIME_WAIT.
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(static_cast<uint16_t>(port));
    socklen_t len = sizeof addr;
    if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) < 0 || listen(fd, 64) < 0
        || getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) < 0) {
        const std::runtime_error e = systemError("bind tcp port " + std::to_string(port));
        close(fd);
        throw e;
    }
    bound = ntohs(addr.sin_port);
    return fd;
}

// Faults that wait for an answer of their type; the others take the next one.
bool waitsForItsAnswer(Fault::Kind k)
{
    return k == Fault::Refuse || k == Fault::NoSuccess || k == Fault::Comment;
}

bool isTreeFault(Fault::Kind k)
{
    // answerRequest applies these while it encodes a tree answer, so queueAnswer has to leave them
    // pending when an answer of another type passes.
    return k == Fault::TreeCycle || k == Fault::TreeShared || k == Fault::TreeNull || k == Fault::TreeDeep;
}

// std::stoul alone would accept "-1", leading blanks and trailing text as in "12 ", so header
// fields are tested here first. An empty field fails too.
bool allDigits(const std::string& s)
{
    return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

} // namespace

Server::Server(Store& store, ServerOptions options)
    : store_(store), handler_(store), options_(std::move(options))
{
}

Server::~Server()
{
    for (auto& entry : connections_)
        close(entry.first);
    for (int fd : {unixListener_, tcpListener_, controlListener_, stopPipe_[0], stopPipe_[1]})
        if (fd >= 0)
            close(fd);
    // The descriptors are closed by now, but their values still tell whether open got far enough
    // to create each socket file.
    if (unixListener_ >= 0)
        unlink(options_.socketPath.c_str());
    if (controlListener_ >= 0)
        unlink(options_.controlPath.c_str());
}

// Call once, before run. If a later step throws, the descriptors opened so far stay in the members
// and the destructor closes them.
void Server::open()
{
    if (pipe2(stopPipe_, O_CLOEXEC | O_NONBLOCK) < 0)
        throw systemError("pipe");
    unixListener_ = listenUnix(options_.socketPath);
    controlListener_ = listenUnix(options_.controlPath);
    if (options_.tcpPort >= 0)
        tcpListener_ = listenTcp(options_.tcpPort, boundTcpPort_);
}

// Called from a signal handler, so it does no more than write, which is async-signal-safe. The
// pipe is non-blocking: when it is full the write fails, but then bytes are already waiting to
// wake run, so the result can be ignored.
void Server::requestStop()
{
    const char b = 1;
    if (stopPipe_[1] >= 0) {
        ssize_t r = write(stopPipe_[1], &b, 1);
        (void)r;
    }
}

// Each round rebuilds the poll set in a fixed order: stop pipe, listeners, connections. The loop
// returns once the stop pipe is readable, leaving queued answers unsent.
void Server::run()
{
    for (;;) {
        std::vector<pollfd> fds;
        fds.push_back({stopPipe_[0], POLLIN, 0});
        for (int fd : {unixListener_, tcpListener_, controlListener_})
            if (fd >= 0)
                fds.push_back({fd, POLLIN, 0});
        // Entries from here on are connections. One accepted later in this round is not among them
        // and waits for the next poll.
        const std::size_t firstConnection = fds.size();
        const Clock::time_point now = Clock::now();
        int timeout = -1;
        for (auto& entry : connections_) {
            Connection& c = *entry.second;
            // A buffer above the limit is not read further until requests are taken from it. This
            // cannot stall a request: three header lines take at most 3 * 256 = 768 bytes with
            // their newlines, and 4 * 255 = 1020 are allowed on top of the payload. After end of
            // stream reading stops as well, or poll would report it again every round.
            short events = !c.eof && c.in.size() <= kMaxPayload + 4 * kMaxHeaderLine ? POLLIN : 0;
            if (!c.out.empty()) {
                if (c.out.front().notBefore <= now) {
                    events |= POLLOUT;
                } else {
                    // Re-checked at least once a minute, so any delay fits an int.
                    const int wait = static_cast<int>(std::min<long long>(
                        std::chrono::duration_cast<std::chrono::milliseconds>(c.out.front().notBefore - now).count() + 1,
                        60000));
                    // The nearest due time wins. The cast drops fractions, so 2.4 ms left gives 2
                    // + 1 = 3; without the added millisecond poll could wake too early and spin.
                    timeout = timeout < 0 ? wait : std::min(timeout, wait);
                }
            }
            fds.push_back({c.fd, events, 0});
        }
        if (poll(fds.data(), fds.size(), timeout) < 0) {
            if (errno == EINTR)
                continue;
            throw systemError("poll");
        }
        if (fds[0].revents)
            return;
        for (std::size_t i = 1; i < firstConnection; ++i) {
            if (!(fds[i].revents & POLLIN))
                continue;
            const int fd = fds[i].fd;
            accept(fd, fd == unixListener_ ? Kind::Unix : fd == tcpListener_ ? Kind::Tcp : Kind::Control);
        }
        for (std::size_t i = firstConnection; i < fds.size(); ++i) {
            auto it = connections_.find(fds[i].fd);
            if (it == connections_.end())
                continue;
            Connection& c = *it->second;
            if (fds[i].revents & POLLOUT)
                writeTo(c);
            if (!c.dead && (fds[i].revents & (POLLIN | POLLHUP | POLLERR)))
                readFrom(c);
            // Done every round, whether or not new bytes came: requests already buffered behind an
            // answer cause no further POLLIN, so they must be looked at again once that answer is
            // written.
            if (!c.dead && c.kind == Kind::Control)
                processControl(c);
            else if (!c.dead)
                processRequests(c);
            // The steps above just mark a connection dead; it is destroyed here, when c is no
            // longer used.
            if (c.dead)
                closeConnection(c);
        }
    }
}

void Server::accept(int listener, Kind kind)
{
    const int fd = accept4(listener, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    // A failed accept is dropped; a client still waiting makes the listener readable again in the
    // next round.
    if (fd < 0)
        return;
    if (kind == Kind::Tcp) {
        // Without this the kernel could hold back small writes and join chunks that are meant to
        // arrive apart.
        const int on = 1;
        setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    }
    auto c = std::make_unique<Connection>();
    c->fd = fd;
    c->kind = kind;
    connections_[fd] = std::move(c);
}

void Server::readFrom(Connection& c)
{
    char buf[65536];
    // At most 16 reads of 64 KiB, 1 MiB in all, so one busy client cannot keep the loop from the
    // others; poll reports what is left.
    for (int rounds = 0; rounds < 16; ++rounds) {
        const ssize_t n = recv(c.fd, buf, sizeof buf, 0);
        if (n > 0) {
            c.in.append(buf, static_cast<std::size_t>(n));
            if (c.in.size() > kMaxPayload + 4 * kMaxHeaderLine)
                return;
            continue;
        }
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR))
            return;
        c.eof = true; // end of stream or error
        // A control client may shut its sending side and still wait for the reply, so its
        // connection stays. For the others the end of stream is final, and requests still buffered
        // are dropped.
        if (c.kind != Kind::Control)
            c.dead = true;
        return;
    }
}

// Sends chunks in order until one is not yet due or the socket takes no more. After a partial send
// the rest stays at the front of the queue, and POLLOUT brings the loop back for it.
void Server::writeTo(Connection& c)
{
    while (!c.out.empty() && c.out.front().notBefore <= Clock::now()) {
        Chunk& chunk = c.out.front();
        const ssize_t n = send(c.fd, chunk.bytes.data(), chunk.bytes.size(), MSG_NOSIGNAL);
        if (n < 0) {
            if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)
                c.dead = true;
            return;
        }
        chunk.bytes.erase(0, static_cast<std::size_t>(n));
        if (!chunk.bytes.empty())
            return;
        c.out.pop_front();
    }
    if (c.out.empty() && c.closeAfterWrite)
        c.dead = true;
}

void Server::closeConnection(Connection& c)
{
    // Copied first, because erasing the map entry destroys c. Each session in sids was attached
    // once by answerRequest and is detached once here.
    const int fd = c.fd;
    for (const std::string& sid : c.sids)
        store_.detach(sid);
    close(fd);
    connections_.erase(fd); // destroys c
}

// Takes one request off the buffer: session id, kind and length, each ended by a newline, then the
// payload. For "s1\n2\n5\nhello" the position moves to 3, 5 and 7, and the 5 bytes from 7 are the
// payload. Nothing is removed until the whole request is there, so a false result means either
// wait for more, and parse again from the start, or, with dead set, a bad header.
bool Server::takeRequest(Connection& c, std::string& sid, unsigned& kind, std::string& payload)
{
    std::string lines[3];
    std::size_t at = 0;
    for (std::string& line : lines) {
        const std::size_t nl = c.in.find('\n', at);
        if (nl == std::string::npos) {
            if (c.in.size() - at > kMaxHeaderLine) {
                std::cerr << "cfgd: header line too long, closing connection\n";
                c.dead = true;
            }
            return false;
        }
        if (nl - at > kMaxHeaderLine) {
            std::cerr << "cfgd: header line too long, closing connection\n";
            c.dead = true;
            return false;
        }
        line = c.in.substr(at, nl - at);
        at = nl + 1;
    }
    // The digit limit is tested before stoul, which would throw on a number too large for its
    // type.
    const bool lengthOk = allDigits(lines[2]) && lines[2].size() <= 9
        && std::stoul(lines[2]) <= kMaxPayload;
    if (lines[0].empty() || !allDigits(lines[1]) || lines[1].size() > 9 || !lengthOk) {
        std::cerr << "cfgd: malformed request header (sid '" << lines[0].substr(0, 64) << "', kind '"
                  << lines[1].substr(0, 16) << "', length '" << lines[2].substr(0, 16)
                  << "'), closing connection\n";
        c.dead = true;
        return false;
    }
    const std::size_t length = std::stoul(lines[2]);
    if (c.in.size() - at < length)
        return false;
    sid = lines[0];
    kind = static_cast<unsigned>(std::stoul(lines[1]));
    payload = c.in.substr(at, length);
    c.in.erase(0, at + length);
    return true;
}

void Server::processRequests(Connection& c)
{
    // Strictly one answer at a time: a client waits for each answer, and a
    // held-back answer must not be overtaken by the next one.
    while (!c.dead && !c.hung && c.out.empty()) {
        std::string sid, payload;
        unsigned kind = 0;
        if (!takeRequest(c, sid, kind, payload))
            return;
        answer(c, sid, kind, payload);
    }
    // A hung connection is still read, so the client's disconnect is noticed, but its bytes are
    // thrown away to keep the buffer from filling up.
    if (c.hung)
        c.in.clear();
}

void Server::answer(Connection& c, const std::string& sid, unsigned kind, const std::string& payload)
{
    // A fault aimed at one read sits out every other request.
    std::optional<Fault> waiting;
    // For a request that does not match, the fault is moved out of fault_, so nothing below can
    // use it up, and put back afterwards. With atKind getConfig and atPath {system}, a getConfig
    // for {interfaces} leaves it pending.
    if (fault_ && !fault_->atKind.empty()) {
        const RequestKind* rk = requestKind(kind);
        if (!rk || rk->name != fault_->atKind
            || (!fault_->atPath.empty() && requestPath(kind, payload, c.kind == Kind::Unix) != fault_->atPath))
            waiting.swap(fault_);
    }
    answerRequest(c, sid, kind, payload);
    if (waiting)
        fault_ = std::move(waiting);
}

void Server::answerRequest(Connection& c, const std::string& sid, unsigned kind, const std::string& payload)
{
    // Unix clients exchange binary archives, TCP clients text ones.
    const bool binary = c.kind == Kind::Unix;
    const RequestKind* rk = requestKind(kind);
    std::cerr << "cfgd: sid " << sid << " request " << kind << " (" << (rk ? rk->name : "unknown")
              << ", " << payload.size() << " bytes)\n";
    store_.journal(sid, kind);
    // insert reports true just the first time this connection names the session, which keeps
    // attach and the detach in closeConnection paired.
    if (c.sids.insert(sid).second)
        store_.attach(sid);

    // Tested before the handler runs, so a refused request never reaches it and is not applied.
    // The fault's number becomes the failure value.
    if (fault_ && fault_->kind == Fault::Refuse && rk && rk->answer == AnswerType::Map
        && (fault_->text.empty() || fault_->text == rk->name)) {
        ResultMap refusal = failureMap(fault_->message.empty() ? "refused" : fault_->message);
        refusal["failure"] = std::to_string(fault_->arg);
        fault_.reset();
        queueAnswer(c, encodeArchive(refusal, binary), rk);
        return;
    }
    Answer a;
    try {
        a = handler_.handle(sid, kind, payload, binary);
    } catch (const MalformedRequest& e) {
        std::cerr << "cfgd: sid " << sid << ": " << e.what() << "\n";
        if (rk && rk->answer == AnswerType::Map) {
            queueAnswer(c, encodeArchive(failureMap(e.what()), binary), rk);
        } else {
            // No failure form of this answer type: the client must not read
            // an answer into something it is not.
            c.dead = true;
        }
        return;
    }
    // apply has just recorded this trap, so it is the last one. This must stay ahead of the
    // NoSuccess step, which removes the key tested here.
    if (kind == 34 && a.map.count("success"))
        relayTrap(store_.traps().back());
    // A real daemon's show text may carry comment lines; clients must not
    // read them as configuration.
    if (fault_ && fault_->kind == Fault::Comment && kind == 48) {
        fault_.reset();
        a.text = "# comment line from the configuration daemon\n" + a.text;
    }
    if (fault_ && fault_->kind == Fault::NoSuccess && a.type == AnswerType::Map) {
        fault_.reset();
        a.map.erase("success");
    }
    std::string bytes;
    if (fault_ && a.type == AnswerType::Tree && isTreeFault(fault_->kind)) {
        bytes = hostileTree(*fault_, binary);
        // tree-deep's number is its depth; the others' is a count of answers.
        if (fault_->kind == Fault::TreeDeep || fault_->arg <= 1)
            fault_.reset();
        else
            --fault_->arg;
    } else {
        bytes = encodeAnswer(a, binary);
    }
    queueAnswer(c, std::move(bytes), rk);
}

// Frames the payload as its decimal length, a newline and the bytes, and queues it. A fault that
// acts on the framing is cleared as it is picked up, so it alters one answer. Faults that wait for
// a certain answer type are left in place and this answer goes out whole.
void Server::queueAnswer(Connection& c, std::string payload, const RequestKind* rk)
{
    const Clock::time_point now = Clock::now();
    std::optional<Fault> f;
    // Garbage may wait for a request of one kind; the other faults here
    // use their text for other things.
    const bool forThisRequest =
        fault_ && (fault_->kind != Fault::Garbage || fault_->text.empty() || (rk && fault_->text == rk->name));
    if (forThisRequest && !waitsForItsAnswer(fault_->kind) && !isTreeFault(fault_->kind)) {
        f = fault_;
        fault_.reset();
    }
    if (!f) {
        c.out.push_back({std::to_string(payload.size()) + "\n" + payload, now});
        return;
    }
    switch (f->kind) {
    // Cuts the frame into about 200 pieces, but none planned shorter than 3 bytes, 2 ms apart. A
    // frame of 1000 bytes gives steps of 5 and 200 pieces, the last due after 398 ms; one of 100
    // bytes gives steps of 3 and 34 pieces.
    case Fault::Split: {
        const std::string all = std::to_string(payload.size()) + "\n" + payload;
        const std::size_t step = std::max<std::size_t>(3, all.size() / 200);
        Clock::time_point when = now;
        for (std::size_t i = 0; i < all.size(); i += step) {
            c.out.push_back({all.substr(i, step), when});
            when += std::chrono::milliseconds(2);
        }
        break;
    }
    case Fault::Delay:
        c.out.push_back({std::to_string(payload.size()) + "\n" + payload,
                         now + std::chrono::milliseconds(f->arg)});
        break;
    // Under the limit resize can also shorten: a number of 10 with a payload of 100 bytes
    // announces 10 and sends the first 10.
    case Fault::Oversize: {
        std::string body = payload;
        // Up to the clients' limit the announced length is honoured (the
        // payload padded out); beyond it only the real payload follows.
        if (f->arg <= kMaxPayload)
            body.resize(f->arg, '\0');
        c.out.push_back({std::to_string(f->arg) + "\n" + body, now});
        break;
    }
    case Fault::BadLength: {
        // This line is sent when the fault's text is none of those below.
        std::string line = "x12y";
        if (f->text == "huge")
            line = "184467440737095516160";
        else if (f->text == "wrap")
            line = "4294967297";
        else if (f->text == "long")
            line = std::string(2048, '1');
        else if (f->text == "negative")
            line = "-1";
        else if (f->text == "empty")
            line = "";
        else if (f->text == "trailing")
            line = "12 ";
        c.out.push_back({line + "\n" + payload, now});
        break;
    }
    // Announces the full length but sends half the payload, then lets writeTo close the connection
    // once the queue is empty.
    case Fault::Close:
        c.out.push_back({std::to_string(payload.size()) + "\n" + payload.substr(0, payload.size() / 2), now});
        c.closeAfterWrite = true;
        break;
    // Queues nothing, so the client gets no answer while the connection stays open; hung also
    // stops further requests from being taken.
    case Fault::Hang:
        c.hung = true;
        break;
    case Fault::LineApart:
        c.out.push_back({std::to_string(payload.size()) + "\n", now});
        c.out.push_back({payload, now + std::chrono::milliseconds(100)});
        break;
    // Like Close, half the payload is sent, but the connection stays open and silent.
    case Fault::Stall:
        c.out.push_back({std::to_string(payload.size()) + "\n" + payload.substr(0, payload.size() / 2), now});
        c.hung = true;
        break;
    case Fault::Trickle: {
        // Each byte a write of its own, so the client sees them come apart.
        const std::string all = std::to_string(payload.size()) + "\n" + payload;
        Clock::time_point when = now;
        for (char byte : all) {
            c.out.push_back({std::string(1, byte), when});
            when += std::chrono::milliseconds(f->arg);
        }
        break;
    }
    case Fault::Garbage: {
        const std::string junk = "this is not an archive\n";
        c.out.push_back({std::to_string(junk.size()) + "\n" + junk, now});
        break;
    }
    // A kind without a case here leaves the answer as it is, though the fault has already been
    // cleared.
    default:
        c.out.push_back({std::to_string(payload.size()) + "\n" + payload, now});
    }
}

// Builds a small tree with the requested irregular shape and encodes it. The arena owns the nodes,
// so a node reachable twice is still freed once. Encoding a cycle ends because the archive tracks
// objects reached through pointers and writes a repeated one as a reference to the first.
std::string Server::hostileTree(const Fault& fault, bool binary)
{
    NodeArena arena;
    TreeNode* root = new TreeNode;
    TreeNode* system = root->addChild("system");
    switch (fault.kind) {
    case Fault::TreeCycle: {
        TreeNode* info = system->addChild("info");
        info->children.push_back(system); // back at an ancestor
        break;
    }
    case Fault::TreeShared: {
        TreeNode* shared = system->addChild("a")->addChild("shared");
        system->addChild("b")->children.push_back(shared);
        break;
    }
    case Fault::TreeNull:
        system->children.push_back(nullptr);
        break;
    default: {
        TreeNode* at = system;
        // The count starts at system: a depth of 3 adds two nodes named d below it, while 0 and 1
        // add none.
        const unsigned long depth = std::min(fault.arg, kMaxFaultDepth);
        for (unsigned long i = 1; i < depth; ++i)
            at = at->addChild("d");
        break;
    }
    }
    return encodeArchive(*root, binary);
}

// Runs one command per connection. The line is complete at its newline, at end of stream or when
// it passes the size limit; anything after it is discarded. closeAfterWrite then keeps a second
// command from being run while the reply is still going out.
void Server::processControl(Connection& c)
{
    if (!c.out.empty() || c.closeAfterWrite)
        return;
    const std::size_t nl = c.in.find('\n');
    if (nl == std::string::npos && c.in.size() <= kMaxControlLine && !c.eof)
        return;
    std::string line = c.in.substr(0, std::min(nl, kMaxControlLine));
    if (!line.empty() && line.back() == '\r')
        line.pop_back();
    c.in.clear();
    c.out.push_back({runControl(line, store_, *this), Clock::now()});
    c.closeAfterWrite = true;
    // Tried at once rather than on the next POLLOUT; what does not fit is left to the loop.
    writeTo(c);
}

// Sends the trap as one datagram, if a relay path is set and fits the address. MSG_DONTWAIT keeps
// a slow receiver from blocking the loop. A failed send is logged and the trap is not sent again;
// the client's answer does not depend on it.
void Server::relayTrap(const std::string& text)
{
    if (options_.trapRelay.empty())
        return;
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    if (options_.trapRelay.size() >= sizeof addr.sun_path)
        return;
    std::memcpy(addr.sun_path, options_.trapRelay.data(), options_.trapRelay.size());
    const int fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return;
    if (sendto(fd, text.data(), text.size(), MSG_DONTWAIT, reinterpret_cast<sockaddr*>(&addr), sizeof addr) < 0)
        std::cerr << "cfgd: trap relay " << options_.trapRelay << ": " << std::strerror(errno) << "\n";
    close(fd);
}

} // namespace cfgd
