// What a signal does to a run: every catchable termination removes the temporary output
// file first. SIGINT, SIGTERM and SIGHUP then end the process with status 130; any other
// fatal signal (SIGQUIT, SIGXFSZ, SIGXCPU, SIGALRM, SIGUSR1, SIGABRT, SIGSEGV, ...) is
// raised again with its default action, so that the caller sees which one it was. SIGPIPE
// is ignored: a closed pipe downstream shows up as a write error with its own message.
#pragma once

#include <sys/types.h>

namespace zrcli {

void InstallTerminationHandlers();

// Batch mode: the worker processes that a termination of this one is passed on to.
// Async-signal-safe; at most kMaxForwarded at once.
constexpr int kMaxForwarded = 256;
void ForwardTerminationTo(pid_t child);
void StopForwardingTo(pid_t child);
// In a worker: its siblings are not its to stop.
void ForgetForwarded();

}  // namespace zrcli
