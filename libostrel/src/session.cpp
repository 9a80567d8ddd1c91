// Session with the configuration daemon: connection, session id, request
// and answer framing, teardown.
#include "ostrel.h"

#include <cerrno>
#include <algorithm>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdarg>
#include <cstdlib>
#include <cstring>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <syslog.h>
#include <unistd.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/error.hpp>
#include <boost/locale/encoding_utf.hpp>

#include "archive.h"
#include "plain_archive.h"

namespace ostrel {

namespace {

// The upper limit of the input buffer, and so the longest length line readLine accepts, its
// newline included. Larger answers are gathered elsewhere and are not bound by it.
constexpr std::size_t inputBufferSize = 1024;
// The part of a tree answer held at a time while it is read flat.
constexpr std::size_t flatWindow = 120 * 1024;
// How long teardown waits for each answer, and how many unrelated answers
// it skips, before giving up on a daemon that never says "teardown".
constexpr long long teardownWaitMs = 5000;
constexpr int teardownMaxAnswers = 16;

// Writes value in decimal at at; the end of the digits.
template <class T> char* appendDecimal(char* at, T value)
{
    // Room for the 20 digits of the largest 64-bit value and a sign. The digits come out last
    // first, so they are laid down from the end backwards: 305 is stored as 5, then 0, then 3.
    char digits[24];
    char* first = digits + sizeof digits;
    const bool negative = value < 0;
    // Widened before the sign goes, so the most negative value survives.
    unsigned long long magnitude =
        negative ? 0ULL - static_cast<unsigned long long>(value) : static_cast<unsigned long long>(value);
    // The loop runs at least once, which is what makes zero come out as "0".
    do {
        *--first = static_cast<char>('0' + magnitude % 10);
        magnitude /= 10;
    } while (magnitude);
    if (negative)
        *--first = '-';
    const std::size_t n = static_cast<std::size_t>(digits + sizeof digits - first);
    std::memcpy(at, first, n);
    // No terminating zero is written. The caller provides the room and goes on writing at the
    // returned end.
    return at + n;
}

// The steady clock is not moved by changes of the system time, so deadlines built on it keep their
// length. WaitRules gives its end time on the same clock.
long long nowMs()
{
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

// Programs that start children must not hand them the daemon connection.
void setCloseOnExec(int fd)
{
    // The present flags are read first so that setting one keeps the others. A failure is ignored:
    // the connection works without the flag.
    int flags = fcntl(fd, F_GETFD);
    if (flags >= 0)
        (void)fcntl(fd, F_SETFD, flags | FD_CLOEXEC);
}

// The code is a parameter because not each error comes from errno: abandon and the SO_ERROR check
// pass their own.
boost::system::system_error systemError(int code, const char* what)
{
    return boost::system::system_error(
        boost::system::error_code(code, boost::system::system_category()), what);
}

// Sets the read deadline of a session for the life of a scope.
class DeadlineScope {
public:
    // Keeps a reference, so the session's field must outlive the scope. The time runs from here
    // and is not renewed by later reads.
    DeadlineScope(long long& deadline, long long ms) : deadline_(deadline)
    {
        deadline_ = nowMs() + ms;
    }
    // Zero stands for no deadline. It is set however the scope ends, by an exception too; an outer
    // deadline would not be restored, so scopes must not be nested.
    ~DeadlineScope() { deadline_ = 0; }

private:
    long long& deadline_;
};

} // namespace

// Does nothing with its arguments, but they are still evaluated at each call, so they must be
// valid and free of needed side effects.
void log(const char*, ...)
{
}

void initLog(const std::string&)
{
}

// With no host the session goes over the Unix socket and the port is not used. The input buffer
// has to exist before the first answer is read, and the session id before the first request is
// framed.
Ostrel::Ostrel() : port_(0)
{
    inputBuffer_ = std::make_shared<boost::asio::streambuf>(inputBufferSize);
    initLog(host_);
    initSid();
    connect();
}

// The id is taken as given, even an empty one; the constructors with WaitRules replace an empty id
// by one from initSid.
Ostrel::Ostrel(const std::string& sid) : port_(0)
{
    inputBuffer_ = std::make_shared<boost::asio::streambuf>(inputBufferSize);
    initLog(host_);
    sid_ = sid;
    connect();
}

Ostrel::Ostrel(const std::wstring& sid) : port_(0)
{
    inputBuffer_ = std::make_shared<boost::asio::streambuf>(inputBufferSize);
    initLog(host_);
    // Wide characters that cannot be converted are left out of the id and raise no error.
    sid_ = boost::locale::conv::utf_to_utf<char>(sid, boost::locale::conv::skip);
    connect();
}

Ostrel::Ostrel(const void* none) : port_(0)
{
    if (none) {
        syslog(LOG_ERR,
               "Error in file %s, function %s, line %d: constructor can only be used with "
               "\"None\" objects\n",
               "ostrel", "Ostrel", 140);
        // The object exists but has no socket and no input buffer. Requests on it throw from
        // requireConnected, and the destructor finds nothing to tear down.
        return;
    }
    inputBuffer_ = std::make_shared<boost::asio::streambuf>(inputBufferSize);
    initLog(host_);
    initSid();
    connect();
}

// An empty host leads to the Unix socket here as well, whatever the port.
Ostrel::Ostrel(const std::string& host, unsigned port) : host_(host), port_(port)
{
    inputBuffer_ = std::make_shared<boost::asio::streambuf>(inputBufferSize);
    initLog(host_);
    initSid();
    connect();
}

Ostrel::Ostrel(const std::string& sid, const std::string& host, unsigned port)
    : host_(host), port_(port)
{
    inputBuffer_ = std::make_shared<boost::asio::streambuf>(inputBufferSize);
    initLog(host_);
    sid_ = sid;
    connect();
}

Ostrel::Ostrel(const std::string& sid, const WaitRules& rules) : port_(0)
{
    connectUnderRules(sid, rules);
}

Ostrel::Ostrel(const std::string& sid, const std::string& host, unsigned port, const WaitRules& rules)
    : host_(host), port_(port)
{
    connectUnderRules(sid, rules);
}

void Ostrel::connectUnderRules(const std::string& sid, const WaitRules& rules)
{
    inputBuffer_ = std::make_shared<boost::asio::streambuf>(inputBufferSize);
    initLog(host_);
    // The rules must be in place before connect, which asks hasWaitRules to choose between a plain
    // connect and a supervised one.
    setWaitRules(rules);
    if (sid.empty())
        initSid();
    else
        sid_ = sid;
    connect();
}

Ostrel::~Ostrel()
{
    log("-- Terminate ostrel\n");
    // Nothing is sent when there is no socket, as after abandon or in an object built from a
    // non-null pointer.
    if (!unixSocket_ && !tcpSocket_)
        return;
    // A destructor must not throw. The two steps are guarded separately, so the sockets are closed
    // even when the daemon did not answer the teardown.
    try {
        teardown();
    } catch (...) {
    }
    try {
        closeSocket();
    } catch (...) {
    }
}

// Joins the session named by the environment or makes one from the process id. The id is all that
// follows the first "new_config_" in the directory: "/tmp/new_config_42" gives "42".
void Ostrel::initSid()
{
    const char* dir = std::getenv("TOLMAR_TEMP_CONFIG_DIR");
    if (dir) {
        const std::string value(dir);
        const std::string marker("new_config_");
        const std::size_t at = value.find(marker);
        if (at != std::string::npos) {
            sid_ = value.substr(at + marker.size());
            log("-- Existing session found\n");
            return;
        }
        // A directory that names no session cannot be joined; this process
        // gets a session of its own rather than a made-up id.
    }
    sid_ = std::to_string(getpid());
    log("-- Using new session\n");
}

void Ostrel::connect()
{
    try {
        log("-- Create ostrel\n");
        // The sockets are built on this context, so it is made before them.
        ioService_ = std::make_shared<boost::asio::io_context>();
        if (host_.empty())
            connectUnix();
        else
            connectTcp();
        log("-- Connected successfully to socket\n");
    } catch (const boost::system::system_error& e) {
        log("-- System error: %s\n", e.what());
        // System errors go on unchanged with their code. The handler must stand before the general
        // one, as system_error derives from std::exception.
        throw;
    } catch (const std::exception& e) {
        log("-- Exception: %s\n", e.what());
        // Other exceptions are reduced to a bare std::exception; a caller cannot tell their kind
        // or text.
        throw std::exception();
    }
}

void Ostrel::connectUnix()
{
    boost::system::error_code ec;
    unixSocket_ = std::make_shared<UnixSocket>(*ioService_);
    // Opened in a step of its own so that the descriptor exists before connecting: it is marked
    // close-on-exec early, and the rules need it to wait on.
    unixSocket_->open(boost::asio::local::stream_protocol(), ec);
    if (!ec) {
        setCloseOnExec(unixSocket_->native_handle());
        const boost::asio::local::stream_protocol::endpoint endpoint(socketPath);
        if (!hasWaitRules()) {
            unixSocket_->connect(endpoint, ec);
        } else {
            try {
                connectUnderRules(unixSocket_->native_handle(), endpoint.data(),
                                  static_cast<socklen_t>(endpoint.size()), "connect");
            } catch (const boost::system::system_error&) {
                // The socket pointers double as the sign of being connected, so a failed attempt
                // must clear them before the error leaves.
                unixSocket_.reset();
                throw;
            }
        }
    }
    if (ec) {
        log("-- Error connecting: %s", ec.message().c_str());
        unixSocket_.reset();
        throw boost::system::system_error(ec);
    }
}

void Ostrel::connectTcp()
{
    boost::system::error_code ec;
    char portText[12];
    // Twelve characters hold the ten digits of the largest 32-bit port value and the terminating
    // zero.
    snprintf(portText, sizeof portText, "%u", port_);
    log("-- Connecting to %s:%s\n", host_.c_str(), portText);
    boost::asio::ip::tcp::resolver resolver(*ioService_);
    // With address_configured, the resolver returns addresses of a family for which this machine
    // has an address itself.
    auto endpoints = resolver.resolve(host_, portText, boost::asio::ip::resolver_base::address_configured, ec);
    if (ec)
        throw boost::system::system_error(ec, "resolve");
    tcpSocket_ = std::make_shared<TcpSocket>(*ioService_);
    // The starting value is what gets reported when the resolver gives an empty list and the loop
    // below does not run.
    ec = boost::asio::error::host_not_found;
    for (const auto& entry : endpoints) {
        boost::system::error_code closed;
        // Each address gets a freshly opened socket; the one left by the previous attempt is
        // closed first. Its close error has no meaning here, hence the separate variable that
        // keeps ec untouched.
        tcpSocket_->close(closed);
        tcpSocket_->open(entry.endpoint().protocol(), ec);
        if (ec)
            continue;
        setCloseOnExec(tcpSocket_->native_handle());
        if (!hasWaitRules()) {
            tcpSocket_->connect(entry.endpoint(), ec);
        } else {
            try {
                connectUnderRules(tcpSocket_->native_handle(), entry.endpoint().data(),
                                  static_cast<socklen_t>(entry.endpoint().size()), "connect");
            } catch (const boost::system::system_error& e) {
                // Given up by the rules: no other address is tried.
                if (!tcpSocket_)
                    throw;
                // An ordinary failure, such as a refused connection, moves on to the next address.
                // If they all fail, the last error is the one raised.
                ec = e.code();
            }
        }
        if (!ec)
            break;
    }
    if (ec) {
        log("-- Error connecting: %s", ec.message().c_str());
        tcpSocket_.reset();
        throw boost::system::system_error(ec);
    }
    // Small requests go out at once and are not held back to be merged with later data, which
    // would slow down an exchange of short messages.
    tcpSocket_->set_option(boost::asio::ip::tcp::no_delay(true), ec);
    if (ec) {
        tcpSocket_.reset();
        throw boost::system::system_error(ec, "set_option");
    }
}

// Starts the connection without blocking and leaves the waiting to waitUnderRules, so limits,
// signals and stop requests work here as they do for reads. After a throw the socket may still be
// non-blocking; the callers close or drop it.
void Ostrel::connectUnderRules(int fd, const sockaddr* address, socklen_t length, const char* step)
{
    const int flags = fcntl(fd, F_GETFL);
    if (flags < 0 || fcntl(fd, F_SETFL, flags | O_NONBLOCK) < 0)
        throw systemError(errno, step);
    // The idle limit covers the whole attempt, pauses included, because it is worked out once.
    // Zero means no limit.
    const long long failAt = idle_.count() > 0 ? nowMs() + idle_.count() : 0;
    // A daemon whose listen queue is full refuses a Unix connection at once
    // (EAGAIN) and gives no sign when it has room again: asked again after
    // short pauses.
    long long pause = 5;
    for (;;) {
        if (::connect(fd, address, length) == 0)
            break;
        // With no descriptor the wait is a plain sleep under the rules. The pauses run 5, 10, 20,
        // 40, 80 and then 100 ms.
        if (errno == EAGAIN) {
            (void)waitUnderRules(-1, 0, failAt, nowMs() + pause, step);
            pause = std::min(pause * 2, 100LL);
            continue;
        }
        // A connect cut short by a signal goes on in the background, so it is waited for like one
        // in progress and not started again.
        if (errno != EINPROGRESS && errno != EINTR)
            throw systemError(errno, step);
        (void)waitUnderRules(fd, POLLOUT, failAt, 0, step);
        // Becoming writable says just that the attempt has ended. SO_ERROR tells how: zero for
        // connected, otherwise the error to raise.
        int error = 0;
        socklen_t size = sizeof error;
        if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size) < 0)
            error = errno;
        if (error != 0)
            throw systemError(error, step);
        break;
    }
    // The reads and writes block; the waits before them are the rules'.
    if (fcntl(fd, F_SETFL, flags) < 0)
        throw systemError(errno, step);
}

// Tests the pointers alone; a daemon that has gone away shows up at the next write or read.
void Ostrel::requireConnected() const
{
    if (!unixSocket_ && !tcpSocket_)
        throw boost::system::system_error(boost::asio::error::not_connected, "not connected");
}

// Errors are ignored, as the peer may have closed first. The pointers stay set, so
// requireConnected still passes after this; abandon clears them as well.
void Ostrel::closeSocket()
{
    boost::system::error_code ec;
    if (unixSocket_) {
        unixSocket_->shutdown(boost::asio::socket_base::shutdown_both, ec);
        unixSocket_->close(ec);
    }
    if (tcpSocket_) {
        tcpSocket_->shutdown(boost::asio::socket_base::shutdown_both, ec);
        tcpSocket_->close(ec);
    }
}

// Sends the three header lines and the payload parts in gathered writes, without copying the
// payload together. Id "42", kind 7 and a payload of 3 bytes give "42\n7\n3\n" and then the 3
// bytes. A throw may leave a frame sent in part.
void Ostrel::sendFrame(cfgd_op_t op, std::size_t size, const std::vector<boost::asio::const_buffer>& payload)
{
    requireConnected();
    // Session id, kind and payload size, one line each; composed by hand,
    // as formatting them costs as much as the rest of a small request.
    char header[160];
    std::string longHeader; // a session id too long for the stack copy
    const char* headerBytes = header;
    std::size_t headerSize = 0;
    // Twice 24 bytes are set aside for the two numbers and the newlines. An id of 111 bytes fits,
    // as 111 + 48 = 159; one of 112 takes the string below.
    if (sid_.size() + 2 * 24 < sizeof header) {
        std::memcpy(header, sid_.data(), sid_.size());
        char* at = header + sid_.size();
        *at++ = '\n';
        at = appendDecimal(at, static_cast<int>(op));
        *at++ = '\n';
        at = appendDecimal(at, size);
        *at++ = '\n';
        headerSize = static_cast<std::size_t>(at - header);
    } else {
        longHeader = sid_ + "\n" + std::to_string(static_cast<int>(op)) + "\n" + std::to_string(size) + "\n";
        headerBytes = longHeader.data();
        headerSize = longHeader.size();
    }
    log("-- Sending request\n");

    // A small request's parts stay on the stack.
    iovec few[8];
    std::vector<iovec> many;
    iovec* parts = few;
    // One entry more than the payload has, for the header: up to seven payload parts stay on the
    // stack.
    if (payload.size() + 1 > sizeof few / sizeof few[0]) {
        many.resize(payload.size() + 1);
        parts = many.data();
    }
    std::size_t count = 0;
    parts[count++] = iovec{const_cast<char*>(headerBytes), headerSize};
    // Empty parts are left out, so count can end below the number of entries set aside. The casts
    // are needed by iovec alone; sendmsg does not write to the data.
    for (const boost::asio::const_buffer& part : payload)
        if (part.size() > 0)
            parts[count++] = iovec{const_cast<void*>(part.data()), part.size()};

    // MSG_NOSIGNAL: a daemon that went away must give an error here, not a
    // SIGPIPE that kills the program using the library.
    const int fd = unixSocket_ ? unixSocket_->native_handle() : tcpSocket_->native_handle();
    // Taken before the first byte goes out: the limit on a whole answer is counted from here.
    requestSentMs_ = nowMs();
    std::size_t first = 0;
    while (first < count) {
        msghdr message{};
        message.msg_iov = &parts[first];
        // The system refuses more than IOV_MAX parts in one call; the rest goes in later rounds.
        message.msg_iovlen = std::min<std::size_t>(count - first, IOV_MAX);
        const ssize_t sent = ::sendmsg(fd, &message, MSG_NOSIGNAL);
        if (sent < 0) {
            if (errno == EINTR)
                continue;
            throw systemError(errno, "write");
        }
        // Skips what went out; a part sent in part is resumed where it stopped.
        std::size_t left = static_cast<std::size_t>(sent);
        // With parts of 10 and 20 bytes and 15 sent, the first is passed and 5 remain, so the
        // second starts 5 bytes later with 15 to go.
        while (first < count && left >= parts[first].iov_len)
            left -= parts[first++].iov_len;
        if (left > 0) {
            parts[first].iov_base = static_cast<char*>(parts[first].iov_base) + left;
            parts[first].iov_len -= left;
        }
    }
}

void Ostrel::setWaitRules(const WaitRules& rules)
{
    hasSignalMask_ = rules.signalMask != nullptr;
    // The mask is copied, so the caller's need not outlive this call.
    if (hasSignalMask_)
        signalMask_ = *rules.signalMask;
    stop_ = rules.stop;
    until_ = rules.until;
    // Negative limits become 0, which means no limit in the checks elsewhere.
    idle_ = std::max(rules.idle, std::chrono::milliseconds(0));
    whole_ = std::max(rules.whole, std::chrono::milliseconds(0));
}

// Returns the earlier limit so that a caller can change it for a while and put it back.
std::chrono::milliseconds Ostrel::setIdleLimit(std::chrono::milliseconds idle)
{
    const std::chrono::milliseconds before = idle_;
    idle_ = std::max(idle, std::chrono::milliseconds(0));
    return before;
}

// Does not return. An answer given up part way would leave its remaining bytes to be read as the
// next one, so the connection is dropped. With the pointers cleared, later requests throw and the
// destructor sends no teardown.
void Ostrel::abandon(int code, const char* step)
{
    closeSocket();
    unixSocket_.reset();
    tcpSocket_.reset();
    throw systemError(code, step);
}

bool Ostrel::hasWaitRules() const
{
    // The limit on the whole answer is not counted here, since waitReadable applies it just when
    // an idle limit is set.
    return idle_.count() != 0 || hasSignalMask_ || stop_ || until_;
}

long long Ostrel::untilMs() const
{
    if (!until_)
        return 0;
    // The function is asked anew at each call, so the caller may move the end while a wait is
    // going on. The largest time point means no end.
    const std::chrono::steady_clock::time_point end = until_();
    if (end == std::chrono::steady_clock::time_point::max())
        return 0;
    using namespace std::chrono;
    // Never 0, which stands for no end.
    return std::max<long long>(duration_cast<milliseconds>(end.time_since_epoch()).count(), 1);
}

void Ostrel::waitReadable(const char* step)
{
    // Without rules the read itself waits, as it always has.
    if (readDeadlineMs_ == 0 && !hasWaitRules())
        return;
    const int fd = unixSocket_ ? unixSocket_->native_handle() : tcpSocket_->native_handle();
    long long failAt = 0;
    if (idle_.count() > 0) {
        // The idle limit counts from the last byte, that is from this wait;
        // the whole answer's from the request.
        failAt = nowMs() + idle_.count();
        // The earlier limit wins. With a request sent at 1000, a whole limit of 3000, an idle
        // limit of 2000 and a wait begun at 2500, the end is 4000 and not 4500.
        if (whole_.count() > 0)
            failAt = std::min(failAt, requestSentMs_ + whole_.count());
    }
    (void)waitUnderRules(fd, POLLIN, failAt, 0, step);
}

// True means the descriptor has something to report, which may be an error or a hang-up that the
// next call on it will show; false means the pause is over. The limits are absolute times in ms,
// with 0 for none. Other endings are exceptions.
bool Ostrel::waitUnderRules(int fd, short events, long long failAt, long long pauseEnd, const char* step)
{
    long long stopAt = untilMs();
    for (;;) {
        const long long now = nowMs();
        // The order decides when several limits have passed: the caller's end comes first, and a
        // finished pause counts last, so a pause cannot hide a limit.
        if (stopAt != 0 && stopAt <= now)
            abandon(ECANCELED, step);
        // The teardown deadline throws without dropping the sockets; the destructor, which runs
        // the teardown, closes them next.
        if (readDeadlineMs_ != 0 && readDeadlineMs_ <= now)
            throw boost::system::system_error(boost::asio::error::timed_out, step);
        if (failAt != 0 && failAt <= now)
            abandon(ETIMEDOUT, step);
        if (pauseEnd != 0 && pauseEnd <= now)
            return false;
        long long end = 0;
        // Picks the nearest limit that is set. The ones set have all been found to lie after now,
        // so the time left is positive.
        for (const long long limit : {stopAt, readDeadlineMs_, failAt, pauseEnd})
            if (limit != 0 && (end == 0 || limit < end))
                end = limit;
        struct timespec left = {0, 0};
        if (end != 0) {
            // 1234 ms become 1 s and 234000000 ns; tv_nsec must stay below one second.
            left.tv_sec = static_cast<time_t>((end - now) / 1000);
            left.tv_nsec = static_cast<long>((end - now) % 1000 * 1000000);
        }
        // The caller's signals come through only here, atomically with the
        // wait, so none is lost between a check and the wait.
        struct pollfd p = {fd, events, 0};
        // A negative descriptor means polling nothing, which makes the call a sleep. A null
        // timeout waits without end, and a null mask leaves the signal mask alone.
        const int n = ppoll(fd >= 0 ? &p : nullptr, fd >= 0 ? 1 : 0, end != 0 ? &left : nullptr,
                            hasSignalMask_ ? &signalMask_ : nullptr);
        if (n > 0)
            return true;
        if (n < 0 && errno != EINTR)
            throw systemError(errno, step);
        // Interrupted by a signal: this is the point where stop_ is asked, and the end is fetched
        // again because the handler may have changed it. A mere timeout goes round the loop, and
        // the checks at its top name the limit that passed.
        if (n < 0) {
            if (stop_ && stop_())
                abandon(ECANCELED, step);
            stopAt = untilMs();
        }
    }
}

// Returns at least one byte or throws, but may give fewer than asked for, so callers loop. Each
// read is preceded by the wait that carries the limits.
std::size_t Ostrel::readSome(boost::asio::mutable_buffer buffer, const char* step)
{
    boost::system::error_code ec;
    std::size_t got = 0;
    if (tcpSocket_) {
        waitReadable(step);
        got = tcpSocket_->read_some(buffer, ec);
        if (ec)
            throw boost::system::system_error(ec, step);
        return got;
    }
    bool retried = false;
    for (;;) {
        waitReadable(step);
        got = unixSocket_->read_some(buffer, ec);
        if (!ec)
            return got;
        log("-- Get response failed: [%s] code %d\n", ec.message().c_str(), ec.value());
        // An interrupted read is repeated without counting. One other failure on the Unix socket
        // is tried again; the second is raised.
        if (ec == boost::asio::error::interrupted)
            continue;
        if (retried)
            throw boost::system::system_error(ec, step);
        retried = true;
    }
}

// The number of bytes that can be read at once without blocking, which may be zero while more is
// on its way.
std::size_t Ostrel::available()
{
    boost::system::error_code ec;
    std::size_t n = unixSocket_ ? unixSocket_->available(ec) : tcpSocket_->available(ec);
    if (ec)
        throw boost::system::system_error(ec, "available");
    return n;
}

// Returns with a newline in the buffer but does not take the line out. A read may bring in part or
// all of the payload too, so later readers must empty the buffer before turning to the socket.
void Ostrel::readLine(const char* step)
{
    boost::asio::streambuf& in = *inputBuffer_;
    for (;;) {
        // Fetched anew in each round, since prepare may move the buffer's contents.
        const char* data = static_cast<const char*>(in.data().data());
        if (std::memchr(data, '\n', in.size()))
            return;
        const std::size_t room = in.max_size() - in.size();
        // The buffer is full and holds no newline, so no length line can come of it.
        if (room == 0)
            throw boost::system::system_error(boost::asio::error::not_found, step);
        std::size_t got = readSome(in.prepare(room), step);
        in.commit(got);
    }
}

bool Ostrel::sendRequest(cfgd_op_t op, boost::asio::streambuf& payload)
{
    const std::vector<boost::asio::const_buffer> parts{payload.data()};
    sendFrame(op, payload.size(), parts);
    // The payload is emptied after it has gone out; when sending throws, the caller still has it.
    payload.consume(payload.size());
    return true;
}

bool Ostrel::sendRequest(cfgd_op_t op)
{
    // The int 0 selects the template below and serves as the payload of a request without an
    // argument.
    return sendRequest(op, 0);
}

template <class T> bool Ostrel::sendRequest(cfgd_op_t op, const T& value)
{
    requireConnected();
    archive::Payload payload;
    // Encoding comes before any write, so a value that cannot be encoded leaves the connection
    // untouched. The payload must live until sendFrame returns, because the buffers point into it.
    archive::encode(value, textArchives(), payload);
    sendFrame(op, payload.size(), payload.buffers());
    return true;
}

void Ostrel::getResponseLength(unsigned& length)
{
    requireConnected();
    log("-- Waiting for response\n");
    readLine("read_until");
    boost::asio::streambuf& in = *inputBuffer_;
    const char* data = static_cast<const char*>(in.data().data());
    // readLine has made sure of the newline, so the search cannot fail.
    const std::size_t lineLength = static_cast<const char*>(std::memchr(data, '\n', in.size())) - data;

    // Checked at full width before anything is narrowed to unsigned, so a
    // huge announced size cannot wrap into a small one; a size beyond the
    // widest integer reads as the widest.
    bool digits = lineLength > 0;
    unsigned long long announced = 0;
    for (std::size_t i = 0; digits && i < lineLength; ++i) {
        // Characters below '0' wrap round to large unsigned values, so the single test against 9
        // rejects those on both sides of the digits.
        const unsigned digit = static_cast<unsigned>(static_cast<unsigned char>(data[i])) - '0';
        if (digit > 9)
            digits = false;
        else if (announced > (ULLONG_MAX - digit) / 10)
            announced = ULLONG_MAX;
        else
            announced = announced * 10 + digit;
    }
    // The line is taken out before it is judged, so a bad one is not met again by the next read.
    in.consume(lineLength + 1);
    if (!digits)
        throw ProtocolError("Ostrel::getResponseLength(): bad response length line");
    log("-- Response size is %lu\n", static_cast<unsigned long>(std::min<unsigned long long>(announced, ULONG_MAX)));
    if (announced > maxResponseLength) {
        in.consume(in.size());
        std::vector<char> sink;
        // Reads and drops what has arrived, asking again until nothing is waiting. As each round
        // takes no more than was available, it does not wait for bytes still to come.
        for (std::size_t n = available(); n > 0; n = available()) {
            sink.resize(n);
            std::size_t got = 0;
            while (got < n)
                got += readSome(boost::asio::buffer(sink.data() + got, n - got), "read");
        }
        throw systemError(EMSGSIZE, "Response too big");
    }
    length = static_cast<unsigned>(announced);
}

template <class T> void Ostrel::getResponse(T& value, bool teardown)
{
    requireConnected();
    // An ordinary call makes one round and returns or throws. The loop is for the teardown, which
    // skips answers until a map with the key "teardown" comes.
    for (int answers = 0;; ++answers) {
        if (teardown && answers == teardownMaxAnswers)
            throw ProtocolError("Ostrel::teardown(): no teardown answer from the daemon");
        unsigned length = 0;
        getResponseLength(length);
        log("-- Read response data\n");
        boost::asio::streambuf& in = *inputBuffer_;
        if (in.size() > 0)
            log("-- Reading remaining %lu bytes from input buffer\n",
                static_cast<unsigned long>(in.size()));
        // A small answer mostly arrives whole with its length line: it is
        // decoded where it lies and leaves the buffer however this round
        // ends.  A larger one is gathered into a payload of its own.
        struct Consume {
            boost::asio::streambuf& in;
            std::size_t count;
            // Runs at the end of each round, by return, continue or exception, and after the
            // decoding that reads these bytes in place. The count stays 0 when the answer was
            // copied out.
            ~Consume() { in.consume(count); }
        } consume{in, 0};
        std::string payload;
        const char* bytes;
        if (in.size() >= length) {
            bytes = static_cast<const char*>(in.data().data());
            consume.count = length;
        } else {
            payload.reserve(length);
            // The buffer holds less than the answer, so all of it belongs to this answer.
            payload.append(static_cast<const char*>(in.data().data()), in.size());
            in.consume(in.size());
            log("-- Reading remaining %lu bytes from socket\n",
                static_cast<unsigned long>(length - payload.size()));
            std::size_t have = payload.size();
            payload.resize(length);
            // No more than the missing bytes are asked for, so the start of a following answer
            // stays in the socket.
            while (have < length)
                have += readSome(boost::asio::buffer(&payload[have], length - have), "read");
            bytes = payload.data();
        }
        log("-- Remaining bytes read\n");
        try {
            // The answer has been read in full by now, so a decoding error leaves the session at
            // the start of the next answer.
            archive::decode(bytes, length, textArchives(), value);
        } catch (const ProtocolError&) {
            // An answer with forged sizes: skipped like any other stray
            // answer while waiting for the teardown, raised otherwise.
            if (teardown) {
                log("-- Unexpected response received when waiting for Teardown response, "
                    "retrying...\n");
                continue;
            }
            throw;
        } catch (const std::bad_alloc&) {
            if (teardown) {
                log("-- Unexpected response received when waiting for Teardown response, "
                    "retrying...\n");
                continue;
            }
            log("-- Unexpected response received, throwing exception...\n");
            throw;
        }
        // Checked at compile time because the other answer types have no such keys to look up.
        if constexpr (std::is_same_v<T, ResultMap>) {
            if (teardown && value.count("teardown") == 0) {
                log("-- Unexpected response received when waiting for Teardown response, "
                    "retrying...\n");
                continue;
            }
        }
        return;
    }
}

// Returns false when an answer turned out unreadable after part of it was used; the caller must
// then send the request again and pass whole. With whole set it returns true or throws.
bool Ostrel::getFlatResponse(FlatTree& value, bool whole, const FlatTreeSieve* sieve)
{
    requireConnected();
    unsigned length = 0;
    getResponseLength(length);
    log("-- Read response data\n");
    // The answer passes through a window: what came with the length line,
    // then what the socket gives, never more than the answer holds.
    boost::asio::streambuf& in = *inputBuffer_;
    // Bytes in the buffer beyond this answer's length are left there for the next one.
    std::size_t have = std::min<std::size_t>(in.size(), length); // in the window, not taken yet
    const char* buffered = static_cast<const char*>(in.data().data());
    std::vector<char> window(buffered, buffered + have);
    in.consume(have);
    std::size_t unread = length - have; // still in the socket
    const auto receive = [&](std::size_t room) {
        // The cap keeps the window from taking bytes of a later answer. New bytes go behind the
        // have bytes not yet used.
        room = std::min(room, unread);
        if (window.size() < have + room)
            window.resize(have + room);
        const std::size_t got = readSome(boost::asio::buffer(window.data() + have, room), "read");
        have += got;
        unread -= got;
    };
    const auto skipRest = [&] {
        // Resetting have in each round makes the same window be overwritten, so skipping a large
        // answer needs no more memory.
        for (have = 0; unread > 0; have = 0)
            receive(flatWindow);
        log("-- Remaining bytes read\n");
    };

    // The streaming reader knows the binary layout alone, so text archives go the whole way below.
    if (!whole && !textArchives()) {
        FlatTree decoded;
        archive::FlatTreeStream stream(decoded, length, sieve);
        bool taken = false;
        for (;;) {
            std::size_t used = 0;
            archive::FlatTreeStream::Status status;
            try {
                status = stream.read(window.data(), have, used);
            } catch (...) {
                // Raised by the sieve: the rest of the answer is read, so the
                // session stays in step with the daemon.
                skipRest();
                throw;
            }
            // Once a byte has been used the window no longer holds the start of the answer, and no
            // other reader can take over.
            taken = taken || used > 0;
            have -= used;
            // An empty window has no storage to move within.
            if (have > 0 && used > 0)
                std::memmove(window.data(), window.data() + used, have);
            if (status == archive::FlatTreeStream::done) {
                skipRest();
                value = std::move(decoded);
                return true;
            }
            if (status == archive::FlatTreeStream::refused) {
                // Nothing was used, so the window still starts at the first byte: the rest is read
                // behind it and decoded whole, without a new request.
                if (!taken)
                    break; // the whole answer goes to the other readers
                skipRest();
                return false;
            }
            // A window more, or twice as much when one item fills it.
            receive(std::max(flatWindow, have));
        }
    }
    while (unread > 0)
        receive(unread);
    log("-- Remaining bytes read\n");
    // The decoder needs all the bytes in one piece, so this path holds the complete answer in
    // memory.
    archive::decode(window.data(), have, textArchives(), value, sieve);
    return true;
}

bool Ostrel::teardown()
{
    sendRequest(CFGD_OP_TEARDOWN);
    // One deadline is set for the whole wait, so skipped answers do not prolong it. It starts
    // after the request is written and covers the reads alone.
    DeadlineScope deadline(readDeadlineMs_, teardownWaitMs);
    ResultMap answer;
    getResponse(answer, true);
    log("-- Response data received:\n");
    for (const auto& entry : answer)
        log("-- [%s] => [%s]\n", entry.first.c_str(), entry.second.c_str());
    return answer["success"] == "1";
}

// The template bodies are here while their callers are in requests.cpp, so each argument type in
// use must be listed. A type without a line compiles there but fails to link.
template bool Ostrel::sendRequest(cfgd_op_t, const int&);
template bool Ostrel::sendRequest(cfgd_op_t, const bool&);
template bool Ostrel::sendRequest(cfgd_op_t, const std::string&);
template bool Ostrel::sendRequest(cfgd_op_t, const Path&);
template bool Ostrel::sendRequest(cfgd_op_t, const Paths&);
template bool Ostrel::sendRequest(cfgd_op_t, const MonData&);
template bool Ostrel::sendRequest(cfgd_op_t, const TreeNode&);
template bool Ostrel::sendRequest(cfgd_op_t, const CfgshowNode&);

// The same holds for the answer types. FlatTree is not among them, as it is read by
// getFlatResponse.
template void Ostrel::getResponse(std::string&, bool);
template void Ostrel::getResponse(bool&, bool);
template void Ostrel::getResponse(Path&, bool);
template void Ostrel::getResponse(TreeNode&, bool);
template void Ostrel::getResponse(ResultMap&, bool);

} // namespace ostrel
