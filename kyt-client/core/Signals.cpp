/*
 * Turns the control signals into two atomic flags to be polled, and keeps the signal sets used to
 * block them. installSignalHandlers() has to run before blockControlSignals() and
 * unblockControlSignals(), because it fills controlSet.
 */
#include "Signals.h"

#include <atomic>
#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <string>

namespace kyt {

namespace {

std::atomic<bool> terminateFlag{false};
std::atomic<bool> reloadFlag{false};
sigset_t controlSet;
sigset_t savedMask;
bool maskSaved = false;

void install(int signo, void (*handler)(int), const char* name)
{
    struct sigaction sa;
    std::memset(&sa, 0, sizeof sa);
    sa.sa_handler = handler;
    sigfillset(&sa.sa_mask);
    // Without SA_RESTART a blocking call such as waitpid fails with EINTR after a handler has run,
    // so callers have to repeat it.
    sa.sa_flags = 0;
    if (::sigaction(signo, &sa, nullptr) != 0)
        throw std::runtime_error(std::string("sigaction(") + name + ") failed: " + std::strerror(errno));
}

} // namespace

void installSignalHandlers()
{
    install(SIGTERM, onTerminateSignal, "SIGTERM");
    install(SIGINT, onTerminateSignal, "SIGINT");
    install(SIGHUP, onReloadSignal, "SIGHUP");
    sigemptyset(&controlSet);
    sigaddset(&controlSet, SIGTERM);
    sigaddset(&controlSet, SIGINT);
    sigaddset(&controlSet, SIGHUP);
}

void ignoreBrokenPipe()
{
    install(SIGPIPE, SIG_IGN, "SIGPIPE");
}

void onTerminateSignal(int)
{
    // Nothing clears this flag again, unlike the reload flag: a terminate request is final.
    terminateFlag.store(true);
}

void onReloadSignal(int)
{
    reloadFlag.store(true);
}

bool isTerminateRequested()
{
    return terminateFlag.load();
}

bool isReloadRequested()
{
    return reloadFlag.load();
}

void clearReloadRequest()
{
    reloadFlag.store(false);
}

void blockControlSignals()
{
    ::sigprocmask(SIG_BLOCK, &controlSet, &savedMask);
    maskSaved = true;
}

void unblockControlSignals()
{
    ::sigprocmask(SIG_UNBLOCK, &controlSet, nullptr);
}

const sigset_t* getSavedSignalMask()
{
    if (!maskSaved) {
        // Static, so the returned pointer stays valid after the call; the null set below only
        // reads the mask.
        static sigset_t current;
        ::sigprocmask(SIG_SETMASK, nullptr, &current);
        return &current;
    }
    return &savedMask;
}

} // namespace kyt
