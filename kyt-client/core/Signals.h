// The three control signals of kyt-client: SIGTERM and SIGINT ask the
// program to terminate, SIGHUP to reload its settings. The handlers only set
// a flag. The signals stay blocked in the one thread of the program and are
// let through only inside the interruptible waits, which pass the saved
// signal mask to pselect, so a handler never runs in the middle of other work.
#pragma once

#include <signal.h>

namespace kyt {

// Installs the handlers (every signal blocked while one runs) and fills the
// control signal set; throws std::runtime_error "sigaction(SIG...) failed: "
// + strerror when the kernel refuses.
void installSignalHandlers();

// A server or daemon that closes its connection while we write must show up
// as a failed write, not end the program: SIGPIPE is ignored. Children get
// it back at its default (SystemCommand). Throws as installSignalHandlers.
void ignoreBrokenPipe();

void onTerminateSignal(int);
void onReloadSignal(int);

bool isTerminateRequested();
bool isReloadRequested();
void clearReloadRequest();

// sigprocmask(SIG_BLOCK) of the control set; the mask before it becomes the
// saved signal mask.
void blockControlSignals();
void unblockControlSignals();

// The mask every interruptible wait hands to pselect. Before
// blockControlSignals has run it is the thread's current mask.
const sigset_t* getSavedSignalMask();

} // namespace kyt
