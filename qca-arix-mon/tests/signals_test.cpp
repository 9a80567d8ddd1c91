// Signals through the event loop on the real clock: handlers only count,
// the loop dispatches; SIGTERM stops the loop cleanly; a loop stuck after
// SIGTERM is ended by the 2-second guard with status 1 and a log line.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "arix_listener.h"
#include "log_capture.h"

namespace {

std::vector<int> seen;

void record(int sig, void *)
{
    seen.push_back(sig);
}

void stop(int sig, void *)
{
    seen.push_back(sig);
    arix_terminate();
}

void nothing(int, void *, void *) {}

class SignalsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        seen.clear();
        clearLogs();
        ASSERT_EQ(1, arix_listener_init());
        ASSERT_EQ(0, pipe2(idle, O_CLOEXEC));
    }
    void TearDown() override
    {
        arix_listener_deinit();
        for (int sig : { SIGINT, SIGTERM, SIGHUP, SIGUSR1, SIGUSR2, SIGALRM })
            signal(sig, SIG_DFL);
        alarm(0);
        close(idle[0]);
        close(idle[1]);
    }
    int idle[2]; // a read end that never becomes ready
};

TEST_F(SignalsTest, CaughtSignalsRunOnceEachInTableOrder)
{
    ASSERT_EQ(0, arix_register_signal(SIGUSR1, record, nullptr));
    ASSERT_EQ(0, arix_register_signal_reconfig(record, nullptr));
    EXPECT_TRUE(logged("Signal '10' registered", 6));
    ASSERT_EQ(0, arix_register_read_sock(idle[0], nothing, nullptr, nullptr));

    raise(SIGHUP);
    raise(SIGUSR1);
    raise(SIGUSR1);
    EXPECT_TRUE(seen.empty()); // the handler only counts
    ASSERT_EQ(1, arix_run_pass()); // the wake-up pipe ends select at once
    EXPECT_EQ(std::vector<int>({ SIGUSR1, SIGHUP }), seen);

    seen.clear();
    raise(SIGHUP);
    ASSERT_EQ(1, arix_run_pass());
    EXPECT_EQ(std::vector<int>({ SIGHUP }), seen);
    EXPECT_EQ(0, arix_mon.signals_caught);
}

TEST_F(SignalsTest, SigtermFromOutsideWakesAndStopsTheLoop)
{
    ASSERT_EQ(0, arix_register_signal_terminate(stop, nullptr));
    ASSERT_EQ(0, arix_register_read_sock(idle[0], nothing, nullptr, nullptr));

    pid_t self = getpid();
    std::thread killer([self] {
        usleep(100 * 1000);
        kill(self, SIGTERM);
    });
    arix_run(); // blocks in select without a timeout until the signal
    killer.join();

    EXPECT_EQ(std::vector<int>({ SIGTERM }), seen);
    EXPECT_EQ(0, arix_terminated());
    EXPECT_EQ(0u, alarm(0)) << "the guard must be disarmed once the signal is handled";
}

void raiseTerm(void *, void *)
{
    raise(SIGINT);
}

TEST_F(SignalsTest, SignalDuringAHandlerIsHandledBeforeTheNextWait)
{
    ASSERT_EQ(0, arix_register_signal_terminate(stop, nullptr));
    ASSERT_EQ(0, arix_register_read_sock(idle[0], nothing, nullptr, nullptr));
    ASSERT_EQ(0, arix_register_timeout(0, 0, raiseTerm, nullptr, nullptr));

    ASSERT_EQ(1, arix_run_pass()); // runs the timeout, which raises SIGINT
    EXPECT_TRUE(seen.empty());
    EXPECT_EQ(1, arix_terminated());
    EXPECT_EQ(0, arix_run_pass()); // handled first, loop left without select
    EXPECT_EQ(std::vector<int>({ SIGINT }), seen);
    EXPECT_EQ(0u, alarm(0));
}

void stuck(void *, void *)
{
    raise(SIGTERM);
    for (;;)
        pause();
}

void stuckLoop()
{
    arix_register_signal_terminate(stop, nullptr);
    arix_register_timeout(0, 0, stuck, nullptr, nullptr);
    arix_run();
    _exit(0);
}

TEST_F(SignalsTest, GuardEndsAStuckLoopWithStatusOne)
{
    struct stat st;
    // Without a log daemon the guard's text goes to stderr.
    std::string text = stat("/dev/log", &st) == 0 ? "" : "could not process SIGINT or SIGTERM in two seconds";
    EXPECT_EXIT(stuckLoop(), ::testing::ExitedWithCode(1), text);
}

// The tests run in a private mount namespace: /dev gets a copy-on-write
// layer (once per test program) so that a test can listen on /dev/log.
// Returns the bound datagram socket, or -1.
int listenOnDevLog()
{
    static bool layered = false;
    if (!layered) {
        if (system("mkdir -p /tmp/devup /tmp/devwork && mount -t overlay overlay "
                   "-o lowerdir=/dev,upperdir=/tmp/devup,workdir=/tmp/devwork /dev") != 0)
            return -1;
        layered = true;
    }
    unlink("/dev/log");
    int log = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    struct sockaddr_un addr = {};
    addr.sun_family = AF_UNIX;
    strcpy(addr.sun_path, "/dev/log");
    if (log >= 0 && bind(log, reinterpret_cast<sockaddr *>(&addr), sizeof(addr)) != 0) {
        close(log);
        return -1;
    }
    return log;
}

// The guard's text goes to the log daemon from signal context.
TEST_F(SignalsTest, GuardTextReachesSyslogAtErrorLevel)
{
    int log = listenOnDevLog();
    ASSERT_GE(log, 0);

    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0)
        stuckLoop();
    int status = 0;
    ASSERT_EQ(child, waitpid(child, &status, 0));
    EXPECT_TRUE(WIFEXITED(status));
    EXPECT_EQ(1, WEXITSTATUS(status));

    char buf[1024] = "";
    ssize_t n = recv(log, buf, sizeof(buf) - 1, MSG_DONTWAIT);
    close(log);
    unlink("/dev/log");
    ASSERT_GT(n, 0);
    std::string expected = "<27>" + std::string(program_invocation_short_name) + "[" +
                           std::to_string(child) +
                           "]: could not process SIGINT or SIGTERM in two seconds. Looks like there\n"
                           "is a bug that ends up in a busy loop that prevents clean shutdown.\n"
                           "Killing program forcefully.\n";
    EXPECT_EQ(expected, std::string(buf, strnlen(buf, (size_t)n)));
}

// A log daemon that stopped reading (its queue full) must not hold the
// guard: the process still ends with status 1.
TEST_F(SignalsTest, GuardEndsTheProcessWhenTheLogDaemonIsStuck)
{
    int log = listenOnDevLog();
    ASSERT_GE(log, 0);
    int filler = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(filler, 0);
    struct sockaddr_un addr = {};
    addr.sun_family = AF_UNIX;
    strcpy(addr.sun_path, "/dev/log");
    ASSERT_EQ(0, connect(filler, reinterpret_cast<sockaddr *>(&addr), sizeof(addr)));
    int queued = 0;
    while (send(filler, "x", 1, MSG_DONTWAIT) == 1 && queued < 100000)
        queued++;
    ASSERT_EQ(EAGAIN, errno);

    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0)
        stuckLoop();
    int status = 0;
    pid_t res = 0;
    for (int waited = 0; waited < 200 && res == 0; waited++) { // 10 s
        usleep(50 * 1000);
        res = waitpid(child, &status, WNOHANG);
    }
    if (res == 0) {
        kill(child, SIGKILL);
        waitpid(child, &status, 0);
    }
    close(filler);
    close(log);
    unlink("/dev/log");
    ASSERT_EQ(child, res) << "the guard blocked on the log socket";
    EXPECT_TRUE(WIFEXITED(status));
    EXPECT_EQ(1, WEXITSTATUS(status));
}

} // namespace
