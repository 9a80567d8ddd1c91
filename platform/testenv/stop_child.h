// Test helper shared by the stand-ins' starters (cfgd_testing, ctrlsim_testing):
// stops a child they started and answers its exit status.
#pragma once

#include <signal.h>
#include <sys/types.h>
#include <sys/wait.h>

#include <chrono>
#include <thread>

namespace testenv {

// SIGTERM, then a bounded wait: a child that ignores it is killed after 10 s.
// The exit status, or 128 + the signal that ended the child.
inline int stopChild(pid_t pid)
{
    kill(pid, SIGTERM);
    int status = 0;
    for (int i = 0; i < 1000; ++i) {
        if (waitpid(pid, &status, WNOHANG) == pid)
            return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    return 128 + SIGKILL;
}

} // namespace testenv
