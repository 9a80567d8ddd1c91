// Test helper: runs the hostapd / wpa_supplicant control-socket stand-in
// (ctrlsim.py) for one test, as cfgd_testing::Daemon runs cfgd.
//
// Daemon starts "ctrlsim.py serve", waits (bounded) until both global
// sockets answer PING, and stops it (SIGTERM, then wait) when destroyed.
// Tests that use it run ISOLATED: /var/run/hostapd, /var/run/wpa_supplicant
// and /run/ctrlsim are then private to the case.
#pragma once

#include <string>
#include <vector>

namespace ctrlsim_testing {

struct Datagram {
    std::string socket; // the ctrlsim socket that received it
    std::string sender; // the client's bound name
    std::string text;   // as journaled (see ctrlsim.py for the escapes)
};

class Daemon {
public:
    Daemon();
    ~Daemon();
    Daemon(const Daemon &) = delete;
    Daemon &operator=(const Daemon &) = delete;

    // Every datagram received since the last clearJournal().
    std::vector<Datagram> journal() const;
    // The texts alone, each prefixed with the last path component of its
    // socket and a blank ("global ADD ...", "wlan0 SET ssid x").
    std::vector<std::string> commands() const;
    void clearJournal() const;
    // Replaces the faults file (lines "PREFIX\tACTION[\tARG][\tonce]").
    void setFaults(const std::string &text) const;
    // One request from a bound name; the reply without its line feed.
    std::string send(const std::string &socketPath, const std::string &text) const;
    int stop();

private:
    int pid_ = -1;
    int status_ = -1;
};

} // namespace ctrlsim_testing
