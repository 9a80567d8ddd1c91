/*
 * Runs the cfgd binary as a child process and talks to it over Unix sockets. The constructor forks
 * and executes it, polls until both sockets accept, then asks for the TCP port over the control
 * socket. Each control() call opens its own connection, sends one line and collects the reply
 * until the stream ends. pid_ is the state shared by the rest: once it is -1, freeze() and stop()
 * send no signal, so the destructor may call stop() again after a test has already done so.
 */
#include "cfgd_testing.h"

#include "stop_child.h"

#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace cfgd_testing {

namespace {

constexpr const char* kSocketPath = "/tmp/qelt.socket.cfgd";
constexpr const char* kControlPath = "/tmp/cfgd.control";

// Returns a connected descriptor that the caller must close, or -1. The zeroed address and the
// copy limit of one byte less than sun_path keep the path terminated; a longer path is cut.
int connectUnix(const std::string& path)
{
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
    if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) < 0) {
        close(fd);
        return -1;
    }
    return fd;
}

} // namespace

Daemon::Daemon(std::vector<std::string> extraArgs) : controlPath_(kControlPath)
{
    // Sockets left by an earlier daemon would make the wait below succeed
    // too early.
    unlink(kSocketPath);
    unlink(kControlPath);
    // Set only in the cross build's test run: the daemon is the target's
    // program, started through its emulator.
    std::vector<std::string> args;
    if (const char* emulator = std::getenv("ZEMO_TEST_EMULATOR")) {
        std::istringstream words(emulator);
        for (std::string w; words >> w;)
            args.push_back(w);
    }
    args.push_back(CFGD_BINARY);
    args.insert(args.end(), extraArgs.begin(), extraArgs.end());
    std::vector<char*> argv;
    // These pointers refer into the strings of args, so args must not grow or change between here
    // and execv.
    for (std::string& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);

    pid_ = fork();
    if (pid_ < 0)
        throw std::runtime_error("cfgd_testing::Daemon: fork failed");
    if (pid_ == 0) {
        // execv does not search PATH, so the first word, emulator or daemon, has to be a usable
        // path.
        execv(argv[0], argv.data());
        // _exit skips the exit handlers and stream buffers copied from the test process. The
        // parent then sees the child end and reports "exited at start".
        _exit(127);
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    for (;;) {
        const int a = connectUnix(kSocketPath);
        const int b = a >= 0 ? connectUnix(kControlPath) : -1;
        if (a >= 0)
            close(a);
        if (b >= 0) {
            close(b);
            break;
        }
        int status = 0;
        if (waitpid(pid_, &status, WNOHANG) == pid_) {
            pid_ = -1;
            throw std::runtime_error("cfgd_testing::Daemon: cfgd exited at start");
        }
        if (std::chrono::steady_clock::now() > deadline) {
            // A constructor that throws gets no destructor call, so the child has to be killed and
            // reaped here.
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
            pid_ = -1;
            throw std::runtime_error("cfgd_testing::Daemon: cfgd did not come up");
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    const std::string port = control("tcpport");
    tcpPort_ = static_cast<unsigned>(std::strtoul(port.c_str(), nullptr, 10));
}

Daemon::~Daemon()
{
    stop();
}

void Daemon::freeze(bool frozen)
{
    if (pid_ <= 0)
        return;
    kill(pid_, frozen ? SIGSTOP : SIGCONT);
    // The signal takes effect on the daemon's way back from the kernel: it
    // may still take a connection or two until it shows as stopped.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (frozen && std::chrono::steady_clock::now() < deadline) {
        std::ifstream stat("/proc/" + std::to_string(pid_) + "/stat");
        std::string line;
        std::getline(stat, line);
        // The program name stands in parentheses and may itself contain ')', so the last one marks
        // its end; the state letter follows after a blank.
        const std::size_t end = line.rfind(')');
        if (end != std::string::npos && line.compare(end, 3, ") T") == 0)
            return;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

int Daemon::stop()
{
    if (pid_ <= 0)
        return status_;
    freeze(false); // a frozen daemon would not hear the SIGTERM
    status_ = testenv::stopChild(pid_);
    pid_ = -1;
    return status_;
}

int Daemon::requests(int kind)
{
    // Each journal line is a session id and a request number, such as "100 7"; requests(7) counts
    // that line whatever the session.
    std::istringstream in(control("journal"));
    std::string sid;
    int k, n = 0;
    while (in >> sid >> k)
        n += k == kind;
    return n;
}

std::string Daemon::control(const std::string& command)
{
    const int fd = connectUnix(controlPath_);
    if (fd < 0)
        throw std::runtime_error("cfgd_testing::Daemon::control(): cannot connect");
    const std::string line = command + "\n";
    for (std::size_t sent = 0; sent < line.size();) {
        // send may take only part of the line, hence the loop. MSG_NOSIGNAL turns a closed peer
        // into an error return instead of a SIGPIPE that would end the test program.
        const ssize_t n = send(fd, line.data() + sent, line.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) {
            close(fd);
            throw std::runtime_error("cfgd_testing::Daemon::control(): send failed");
        }
        sent += static_cast<std::size_t>(n);
    }
    std::string reply;
    char buf[4096];
    for (;;) {
        const ssize_t n = recv(fd, buf, sizeof buf, 0);
        if (n <= 0)
            break;
        reply.append(buf, static_cast<std::size_t>(n));
    }
    close(fd);
    return reply;
}

unsigned Daemon::tcpPort() const
{
    return tcpPort_;
}

} // namespace cfgd_testing
