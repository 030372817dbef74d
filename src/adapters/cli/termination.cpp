#include "cli/termination.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>

#include "cli/exit_codes.h"
#include "cli/output_file.h"

namespace zrcli {
namespace {

volatile sig_atomic_t g_forwarded[kMaxForwarded];

const int kInterrupts[] = {SIGINT, SIGTERM, SIGHUP};
// A sanitizer build leaves the faults to the sanitizer, which reports them.
#if defined(__SANITIZE_ADDRESS__)
#define ZR_FAULT_SIGNALS
#else
#define ZR_FAULT_SIGNALS SIGSEGV, SIGBUS, SIGFPE, SIGILL,
#endif
const int kFatal[] = {SIGQUIT, SIGXFSZ, SIGXCPU, SIGALRM, SIGVTALRM, SIGPROF, SIGUSR1, SIGUSR2,
                      SIGPOLL, SIGSYS,  SIGABRT, SIGTRAP, ZR_FAULT_SIGNALS
#ifdef SIGSTKFLT
                      SIGSTKFLT,
#endif
#ifdef SIGPWR
                      SIGPWR,
#endif
};

void PassOn(int signal) {
  for (int i = 0; i < kMaxForwarded; ++i) {
    if (g_forwarded[i] > 0) kill(static_cast<pid_t>(g_forwarded[i]), signal);
  }
}

// Waits for the workers told to stop, so that their temporary files are gone too.
void AwaitWorkers() {
  for (int i = 0; i < kMaxForwarded; ++i) {
    if (g_forwarded[i] > 0) waitpid(static_cast<pid_t>(g_forwarded[i]), nullptr, 0);
  }
}

void OnInterrupt(int signal) {
  PassOn(signal);
  const char* temp = PendingTemporaryFile();
  if (temp[0] != '\0') unlink(temp);
  AwaitWorkers();
  _exit(ExitInterrupted);
}

void OnFatal(int signal) {
  PassOn(signal == SIGXFSZ || signal == SIGXCPU ? signal : SIGTERM);
  const char* temp = PendingTemporaryFile();
  if (temp[0] != '\0') unlink(temp);
  // The handler was installed with SA_RESETHAND: raised again, the signal takes its
  // default action once this handler returns (the signal is blocked until then).
  raise(signal);
}

}  // namespace

void InstallTerminationHandlers() {
  struct sigaction sa;
  std::memset(&sa, 0, sizeof(sa));
  sigemptyset(&sa.sa_mask);
  sa.sa_handler = OnInterrupt;
  for (int s : kInterrupts) sigaction(s, &sa, nullptr);
  sa.sa_handler = OnFatal;
  sa.sa_flags = SA_RESETHAND;
  for (int s : kFatal) sigaction(s, &sa, nullptr);
  signal(SIGPIPE, SIG_IGN);
}

void ForwardTerminationTo(pid_t child) {
  for (int i = 0; i < kMaxForwarded; ++i) {
    if (g_forwarded[i] == 0) {
      g_forwarded[i] = child;
      return;
    }
  }
}

void StopForwardingTo(pid_t child) {
  for (int i = 0; i < kMaxForwarded; ++i) {
    if (g_forwarded[i] == child) g_forwarded[i] = 0;
  }
}

void ForgetForwarded() {
  for (int i = 0; i < kMaxForwarded; ++i) g_forwarded[i] = 0;
}

}  // namespace zrcli
