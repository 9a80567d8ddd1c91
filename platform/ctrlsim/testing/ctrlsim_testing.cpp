/*
 * Starts the ctrlsim script as a child process and talks to it in two ways: requests go over UNIX
 * datagram sockets through request(), while the journal and the faults are plain files under
 * /run/ctrlsim. The constructor clears what an earlier run left, forks, and returns once both
 * global sockets have answered PING with PONG. From then on pid_ tells whether there is a child to
 * stop, and stop() sets it back to -1.
 */
#include "ctrlsim_testing.h"

#include "stop_child.h"

#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace ctrlsim_testing {

namespace {

constexpr const char *kRunDir = "/run/ctrlsim";
constexpr const char *kJournal = "/run/ctrlsim/journal";
constexpr const char *kFaults = "/run/ctrlsim/faults";
const char *const kGlobals[] = { "/var/run/hostapd/global", "/var/run/wpa_supplicant/global" };

// One request with a bounded wait; false when nothing came back.
bool request(const std::string &path, const std::string &text, int timeoutMs, std::string *reply)
{
    const int fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    sockaddr_un local{};
    local.sun_family = AF_UNIX;
    // The socket needs a bound name of its own, or the peer has no address to answer to. The pid
    // keeps processes apart, but calls within one process share the name and must not overlap.
    std::snprintf(local.sun_path, sizeof local.sun_path, "/tmp/ctrlsim-testing-%d", (int)getpid());
    unlink(local.sun_path);
    sockaddr_un remote{};
    remote.sun_family = AF_UNIX;
    std::strncpy(remote.sun_path, path.c_str(), sizeof remote.sun_path - 1);
    bool ok = false;
    if (bind(fd, reinterpret_cast<sockaddr *>(&local), sizeof local) == 0) {
        if (sendto(fd, text.data(), text.size(), 0, reinterpret_cast<sockaddr *>(&remote), sizeof remote) ==
            static_cast<ssize_t>(text.size())) {
            pollfd pfd{ fd, POLLIN, 0 };
            if (poll(&pfd, 1, timeoutMs) == 1) {
                char buf[4096];
                const ssize_t n = recv(fd, buf, sizeof buf, 0);
                if (n >= 0) {
                    reply->assign(buf, static_cast<size_t>(n));
                    if (!reply->empty() && reply->back() == '\n')
                        reply->pop_back();
                    ok = true;
                }
            }
        }
        unlink(local.sun_path);
    }
    close(fd);
    return ok;
}

void writeFile(const char *path, const std::string &text)
{
    // The text is written beside the target and renamed over it, so a reader finds the old file or
    // the new one, not a half-written one. The inner block closes the stream before the rename.
    const std::string tmp = std::string(path) + ".new";
    {
        std::ofstream out(tmp, std::ios::trunc);
        out << text;
        if (!out)
            throw std::runtime_error(std::string("ctrlsim_testing: cannot write ") + path);
    }
    if (std::rename(tmp.c_str(), path) != 0)
        throw std::runtime_error(std::string("ctrlsim_testing: cannot replace ") + path);
}

} // namespace

Daemon::Daemon()
{
    ::mkdir(kRunDir, 0755);
    for (const char *g : kGlobals)
        unlink(g);
    writeFile(kFaults, "");
    unlink(kJournal);
    pid_ = fork();
    if (pid_ < 0)
        throw std::runtime_error("ctrlsim_testing::Daemon: fork failed");
    if (pid_ == 0) {
        execl("/usr/bin/python3", "python3", CTRLSIM_SCRIPT, "serve", (char *)nullptr);
        // Reached only when execl fails. _exit skips the exit handlers and buffered output copied
        // from the parent, and the start loop below then finds the child gone.
        _exit(127);
    }
    // The deadline is checked after a failed round, and one round may wait 500 ms twice, so giving
    // up can take about 11 seconds.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    for (;;) {
        std::string a, b;
        if (request(kGlobals[0], "PING", 500, &a) && request(kGlobals[1], "PING", 500, &b) && a == "PONG" &&
            b == "PONG")
            break;
        int status = 0;
        if (waitpid(pid_, &status, WNOHANG) == pid_) {
            pid_ = -1;
            throw std::runtime_error("ctrlsim_testing::Daemon: ctrlsim exited at start");
        }
        if (std::chrono::steady_clock::now() > deadline) {
            // The destructor does not run when a constructor throws, so the child has to be
            // stopped here.
            stop();
            throw std::runtime_error("ctrlsim_testing::Daemon: ctrlsim did not come up");
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    clearJournal();
}

Daemon::~Daemon()
{
    stop();
}

int Daemon::stop()
{
    if (pid_ <= 0)
        return status_;
    status_ = testenv::stopChild(pid_);
    pid_ = -1;
    return status_;
}

std::vector<Datagram> Daemon::journal() const
{
    std::vector<Datagram> out;
    std::ifstream in(kJournal);
    for (std::string line; std::getline(in, line);) {
        const size_t a = line.find('\t');
        // A missing first tab is passed on as npos, because npos + 1 wraps to 0 and would search
        // from the start again. Later tabs stay in the text: "s\tc\ta\tb" gives the text "a\tb".
        const size_t b = a == std::string::npos ? a : line.find('\t', a + 1);
        if (b == std::string::npos)
            continue;
        out.push_back({ line.substr(0, a), line.substr(a + 1, b - a - 1), line.substr(b + 1) });
    }
    return out;
}

// "PING" sent to /var/run/hostapd/global comes out as "global PING", and so does one sent to the
// wpa_supplicant global socket. A test that must tell the two apart needs journal().
std::vector<std::string> Daemon::commands() const
{
    std::vector<std::string> out;
    for (const Datagram &d : journal())
        out.push_back(d.socket.substr(d.socket.rfind('/') + 1) + " " + d.text);
    return out;
}

void Daemon::clearJournal() const
{
    unlink(kJournal);
}

void Daemon::setFaults(const std::string &text) const
{
    writeFile(kFaults, text);
}

std::string Daemon::send(const std::string &socketPath, const std::string &text) const
{
    std::string reply;
    if (!request(socketPath, text, 10000, &reply))
        throw std::runtime_error("ctrlsim_testing::Daemon::send(): no reply from " + socketPath);
    return reply;
}

} // namespace ctrlsim_testing
