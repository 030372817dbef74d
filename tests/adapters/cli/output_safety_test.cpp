// The output side cannot destroy anything: an existing file is kept unless --force is
// given, the input is never written, and every catchable termination removes the
// temporary file. Names up to the system's limit work although the temporary name is longer.
#include <gtest/gtest.h>

#include <sys/resource.h>

#include "cli/output_file.h"
#include "cli_runner.h"

using namespace clitest;

namespace {

class OutputSafetyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = zrtest::MakeTestDir();
    source_ = dir_ + "/source.wav";
    std::vector<double> tones = {440, 554, 659, 60, 784, 988};
    ASSERT_TRUE(WriteAudio(source_, SF_FORMAT_WAV | SF_FORMAT_PCM_16, 6, 48000, Tones(tones, 0.3, 4800, 48000)));
  }
  std::string dir_, source_;
};

// `zrdtsienc old_out.wav source.wav`, the arguments swapped: the source survives.
TEST_F(OutputSafetyTest, AnExistingOutputIsKeptUnlessForced) {
  const std::string old = dir_ + "/old_out.wav";
  ASSERT_EQ(RunTool({"-q", source_, old}).exitCode, 0);
  const std::string before = zrtest::ReadWholeFile(source_);
  RunResult swapped = RunTool({old, source_});
  EXPECT_EQ(swapped.exitCode, 4) << swapped.err;
  EXPECT_NE(swapped.err.find(source_ + ": exists; pass -f (--force) to replace it"), std::string::npos) << swapped.err;
  EXPECT_EQ(zrtest::ReadWholeFile(source_), before);

  const std::string again = dir_ + "/again.spdif";
  ASSERT_EQ(RunTool({"-q", source_, again}).exitCode, 0);
  RunResult forced = RunTool({"-q", "--force", source_, again});
  EXPECT_EQ(forced.exitCode, 0) << forced.err;
  // Onto the input stays impossible, also with --force.
  RunResult onto = RunTool({"-f", "--container", "wav", source_, source_});
  EXPECT_EQ(onto.exitCode, 4) << onto.err;
  EXPECT_NE(onto.err.find("is the input file"), std::string::npos) << onto.err;
  EXPECT_EQ(zrtest::ReadWholeFile(source_), before);
  EXPECT_EQ(ListDir(dir_).size(), 3u);
}

// Names of 248 to 255 bytes: the temporary name is shortened to fit.
TEST_F(OutputSafetyTest, OutputNamesUpToTheLimitWork) {
  for (size_t length : {248u, 251u, 255u}) {
    const std::string name = std::string(length - 4, 'n') + ".dts";
    RunResult run = RunTool({"-q", source_, dir_ + "/" + name});
    EXPECT_EQ(run.exitCode, 0) << length << ": " << run.err;
    EXPECT_TRUE(FileExists(dir_ + "/" + name)) << length;
  }
  EXPECT_EQ(zrcli::TemporaryPattern("d/" + std::string(255, 'x'), 255), "d/." + std::string(247, 'x') + ".XXXXXX");
  EXPECT_EQ(zrcli::TemporaryPattern("short.dts", 255), "./.short.dts.XXXXXX");
}

// Starts a long encode into dir/long.spdif (with RLIMIT_FSIZE at `fileLimit` bytes when not
// 0), waits until its temporary file has data, sends `signal` (none for 0) and returns the
// wait status.
int RunLongEncode(const std::string& dir, int signal, rlim_t fileLimit) {
  std::string tool = ZRDTSIENC_PATH;
  const std::string out = dir + "/long.spdif";
  const pid_t pid = fork();
  if (pid == 0) {
    struct rlimit noCore = {0, 0};
    setrlimit(RLIMIT_CORE, &noCore);  // SIGQUIT and SIGABRT would leave a core file
    if (fileLimit != 0) {
      struct rlimit r = {fileLimit, fileLimit};
      setrlimit(RLIMIT_FSIZE, &r);
    }
    int null = open("/dev/null", O_WRONLY);
    dup2(null, 2);
    execl(tool.c_str(), tool.c_str(), "-q", "--test-signal", "pink", "--duration", "86400", out.c_str(),
          static_cast<char*>(nullptr));
    _exit(127);
  }
  if (signal != 0) {
    AwaitTemporaryData(dir, ".long.spdif");
    kill(pid, signal);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  return status;
}

TEST_F(OutputSafetyTest, EveryTerminationRemovesTheTemporaryFile) {
  struct Case {
    int signal;
    int expectedExit;  // -1: killed by the signal itself
  };
  const Case cases[] = {{SIGQUIT, -1}, {SIGUSR1, -1}, {SIGALRM, -1}, {SIGABRT, -1}, {SIGHUP, 130}, {SIGINT, 130}};
  for (const Case& c : cases) {
    const int status = RunLongEncode(dir_, c.signal, 0);
    if (c.expectedExit < 0) {
      ASSERT_TRUE(WIFSIGNALED(status)) << strsignal(c.signal);
      EXPECT_EQ(WTERMSIG(status), c.signal);
    } else {
      ASSERT_TRUE(WIFEXITED(status)) << strsignal(c.signal);
      EXPECT_EQ(WEXITSTATUS(status), c.expectedExit);
    }
    EXPECT_EQ(ListDir(dir_), std::vector<std::string>{"source.wav"}) << strsignal(c.signal);
  }
  // `ulimit -f 100`: the write that passes the limit raises SIGXFSZ.
  const int status = RunLongEncode(dir_, 0, 100 * 1024);
  ASSERT_TRUE(WIFSIGNALED(status));
  EXPECT_EQ(WTERMSIG(status), SIGXFSZ);
  EXPECT_EQ(ListDir(dir_), std::vector<std::string>{"source.wav"});
}

}  // namespace
