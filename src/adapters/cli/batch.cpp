/*
 * Encodes many inputs into one directory with a limited number of forked workers. All output names
 * are worked out and compared before the first fork, so a clash ends the run with nothing written.
 * The parent then fills the free worker slots, waits for a child to end and files its status under
 * the input's index. The summary and the returned status come from that table.
 */
#include "cli/batch.h"

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <map>
#include <set>
#include <vector>

#include "cli/exit_codes.h"
#include "cli/termination.h"

namespace zrcli {

std::string BatchOutputName(const std::string& dir, const std::string& input, Container container) {
  const size_t slash = input.rfind('/');
  std::string base = slash == std::string::npos ? input : input.substr(slash + 1);
  const size_t dot = base.rfind('.');
  // A dot in first place belongs to the name: ".wav" keeps it and becomes ".wav.dts", while
  // "a.b.wav" becomes "a.b.dts".
  if (dot != std::string::npos && dot > 0) base.resize(dot);
  std::string d = dir;
  while (d.size() > 1 && d.back() == '/') d.pop_back();
  // The root directory already ends in a slash and gets no second one.
  return d + (d == "/" ? "" : "/") + base + "." + ContainerExtension(container == Container::Auto ? Container::Dts : container);
}

int RunBatch(const Options& o, const EncodeFile& encode) {
  struct stat st;
  if (stat(o.outputDir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
    std::fprintf(stderr, "zrdtsienc: %s: not a directory\n", o.outputDir.c_str());
    return ExitOutput;
  }
  std::vector<std::string> outputs;
  std::set<std::string> seen;
  for (const std::string& in : o.inputs) {
    outputs.push_back(BatchOutputName(o.outputDir, in, o.container));
    if (!seen.insert(outputs.back()).second) {
      std::fprintf(stderr, "zrdtsienc: two inputs would both be encoded into %s; rename one\n",
                   outputs.back().c_str());
      return ExitUsage;
    }
  }
  long cores = sysconf(_SC_NPROCESSORS_ONLN);
  // sysconf can return -1, in which case one worker runs at a time.
  const size_t jobs = static_cast<size_t>(o.jobs > 0 ? o.jobs : cores > 0 ? cores : 1);

  std::vector<int> status(o.inputs.size(), ExitOk);
  std::map<pid_t, size_t> running;
  size_t next = 0;
  std::fflush(nullptr);  // nothing buffered may be written twice by the workers
  while (next < o.inputs.size() || !running.empty()) {
    while (next < o.inputs.size() && running.size() < jobs) {
      const pid_t pid = fork();
      if (pid == 0) {
        ForgetForwarded();
        const int rc = encode(o.inputs[next], outputs[next]);
        std::fflush(nullptr);
        // _exit skips the exit handlers and static destructors the child inherited from the
        // parent. It does not flush stdio either, hence the flush before it.
        _exit(rc);
      }
      if (pid < 0) {
        std::fprintf(stderr, "zrdtsienc: %s: cannot start a worker\n", o.inputs[next].c_str());
        // A failed fork costs only this input; the loop goes on with the next one.
        status[next++] = ExitEncoderFailure;
        continue;
      }
      ForwardTerminationTo(pid);
      running[pid] = next++;
    }
    int ws = 0;
    // Blocks until a child ends, which frees a slot for the loop above.
    const pid_t done = waitpid(-1, &ws, 0);
    if (done < 0) {
      if (errno == EINTR) continue;
      // Reached, for example, when every fork failed and there is no child to wait for.
      break;
    }
    auto it = running.find(done);
    if (it == running.end()) continue;
    StopForwardingTo(done);
    // A worker killed by a signal has no exit code and counts as an encoder failure.
    status[it->second] = WIFEXITED(ws) ? WEXITSTATUS(ws) : ExitEncoderFailure;
    running.erase(it);
  }
  size_t failed = 0;
  // The table is in input order, so the status returned does not depend on which worker finished
  // first.
  int first = ExitOk;
  for (int s : status) {
    if (s == ExitOk) continue;
    ++failed;
    if (first == ExitOk) first = s;
  }
  if (!o.quiet || failed > 0) {
    std::fprintf(stderr, "zrdtsienc: %zu files: %zu encoded, %zu failed\n", o.inputs.size(),
                 o.inputs.size() - failed, failed);
  }
  return first;
}

}  // namespace zrcli
