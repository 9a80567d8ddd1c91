// What the acfg tests on the control-socket stand-in share: one ctrlsim for
// a whole suite, and VAP blocks at their unset values.
#pragma once

#include <gtest/gtest.h>

#include <stdio.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "acfg_profile.h"
#include "ctrlsim_testing.h"

namespace acfg_test {

class CtrlsimSuite : public ::testing::Test {
protected:
    static void SetUpTestSuite() { ctrl_ = new ctrlsim_testing::Daemon(); }
    static void TearDownTestSuite()
    {
        delete ctrl_;
        ctrl_ = nullptr;
    }
    static inline ctrlsim_testing::Daemon *ctrl_ = nullptr;
};

// A VAP block at its unset values with its name, radio wifi0 and mode.
inline acfg_wlan_profile_vap_params_t unsetVap(const char *name, uint32_t opmode)
{
    acfg_wlan_profile_vap_params_t v;
    acfg_init_vap_params(&v);
    snprintf(v.vap_name, sizeof v.vap_name, "%s", name);
    snprintf(v.radio_name, sizeof v.radio_name, "wifi0");
    v.opmode = opmode;
    return v;
}

// A bound Unix socket of the given type at path, removed when destroyed.
// A stream listener started with answer() accepts every connection on a
// thread of its own, keeps the request and replies with the given text.
class Listener {
public:
    Listener(const char *path, int type) : path_(path)
    {
        mkdir("/var/run", 0755);
        unlink(path);
        fd_ = socket(AF_UNIX, type | SOCK_CLOEXEC, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        snprintf(addr.sun_path, sizeof addr.sun_path, "%s", path);
        EXPECT_EQ(0, bind(fd_, reinterpret_cast<sockaddr *>(&addr), sizeof addr));
        if (type == SOCK_STREAM) {
            EXPECT_EQ(0, listen(fd_, 8));
        }
    }
    ~Listener()
    {
        shutdown(fd_, SHUT_RDWR);
        if (thread_.joinable())
            thread_.join();
        close(fd_);
        unlink(path_.c_str());
    }
    Listener(const Listener &) = delete;
    Listener &operator=(const Listener &) = delete;

    void answer(const std::string &reply)
    {
        thread_ = std::thread([this, reply] {
            for (int c; (c = accept(fd_, nullptr, nullptr)) >= 0; close(c)) {
                char buf[512];
                ssize_t n = recv(c, buf, sizeof buf, 0);
                if (n > 0) {
                    std::lock_guard<std::mutex> lock(mutex_);
                    requests_.emplace_back(buf, (size_t)n);
                }
                send(c, reply.data(), reply.size(), MSG_NOSIGNAL);
            }
        });
    }
    // The requests answer() took since the last call.
    std::vector<std::string> requests()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        std::vector<std::string> out;
        out.swap(requests_);
        return out;
    }
    // Every datagram waiting now.
    std::vector<std::string> datagrams()
    {
        std::vector<std::string> out;
        char buf[4096];
        for (ssize_t n; (n = recv(fd_, buf, sizeof buf, MSG_DONTWAIT)) >= 0;)
            out.emplace_back(buf, (size_t)n);
        return out;
    }
    int fd() const { return fd_; }

private:
    std::string path_;
    int fd_ = -1;
    std::thread thread_;
    std::mutex mutex_;
    std::vector<std::string> requests_;
};

} // namespace acfg_test
