// Test helper: runs the stand-in configuration daemon for one test.
//
// Daemon starts the cfgd binary on its default paths ("/tmp/qelt.socket.cfgd"
// and the control socket "/tmp/cfgd.control"), waits (bounded) until both
// sockets answer, and stops it (SIGTERM, then wait) when destroyed.  Tests
// that use it must run ISOLATED so that each has its own /tmp.
#pragma once

#include <string>
#include <vector>

namespace cfgd_testing {

class Daemon {
public:
    // extraArgs are appended to the command line (e.g. {"--tcp", "0"},
    // {"--seed", file}).  Throws std::runtime_error when the daemon does not
    // come up.
    explicit Daemon(std::vector<std::string> extraArgs = {});
    ~Daemon();
    Daemon(const Daemon&) = delete;
    Daemon& operator=(const Daemon&) = delete;

    // Sends one control command and returns the reply text.
    std::string control(const std::string& command);
    // How many requests of this kind the journal holds (what the daemon
    // received, whatever the client believes it sent).
    int requests(int kind);
    // The TCP listener's port (0 when the daemon was started without --tcp).
    unsigned tcpPort() const;
    // Stops (SIGSTOP) or lets go on (SIGCONT) the daemon's process: a
    // frozen daemon is alive, takes no connection and answers nothing.
    // Returns once the process shows as stopped (bounded).
    void freeze(bool frozen);
    // Stops the daemon now (SIGTERM, wait) and returns its exit status: 0 for
    // a clean stop; under the sanitizers a leak or error report makes it
    // non-zero.  Later calls return the same status.
    int stop();

private:
    int pid_ = -1;
    std::string controlPath_;
    unsigned tcpPort_ = 0;
    int status_ = -1;
};

} // namespace cfgd_testing
