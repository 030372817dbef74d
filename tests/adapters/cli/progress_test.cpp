// Progress goes to stderr only when it is a terminal; the summary is one line; --quiet
// silences both.
#include <gtest/gtest.h>

#include <pty.h>

#include "cli/progress.h"
#include "cli_runner.h"

using namespace clitest;

namespace {

// Runs the tool with stderr on a pseudo-terminal and returns what appeared there.
std::string RunOnTerminal(std::vector<std::string> args) {
  int master = -1, slave = -1;
  if (openpty(&master, &slave, nullptr, nullptr, nullptr) != 0) return "openpty failed";
  std::string tool = ZRDTSIENC_PATH;
  args.insert(args.begin(), tool);
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(&a[0]);
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, slave, 2);
  posix_spawn_file_actions_addclose(&actions, master);
  pid_t pid = 0;
  int rc = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  close(slave);
  if (rc != 0) return "spawn failed";
  std::string text;
  char buffer[4096];
  while (true) {
    ssize_t n = read(master, buffer, sizeof(buffer));
    if (n <= 0) break;  // EIO once the tool has exited and closed the terminal
    text.append(buffer, static_cast<size_t>(n));
  }
  close(master);
  int status = 0;
  waitpid(pid, &status, 0);
  return text;
}

TEST(ProgressTest, ShownOnATerminal) {
  const std::string dir = zrtest::MakeTestDir();
  std::string text = RunOnTerminal({"--test-signal", "sweep", "--duration", "2", dir + "/s.spdif"});
  for (const char* part : {"%", "elapsed", "remaining", "real time", "\r"}) {
    EXPECT_NE(text.find(part), std::string::npos) << part << " in: " << text;
  }
  EXPECT_NE(text.find("zrdtsienc: test signal"), std::string::npos) << text;
  EXPECT_NE(text.find("189 frames, 2.02 s"), std::string::npos) << text;
}

TEST(ProgressTest, QuietSilencesEverything) {
  const std::string dir = zrtest::MakeTestDir();
  EXPECT_EQ(RunOnTerminal({"-q", "--test-signal", "sweep", "--duration", "1", dir + "/s.spdif"}), "");
}

TEST(ProgressTest, NotATerminalGetsOnlyTheSummaryLine) {
  const std::string dir = zrtest::MakeTestDir();
  RunResult run = RunTool({"--test-signal", "ident", "--duration", "1", dir + "/i.spdif"});
  ASSERT_EQ(run.exitCode, 0);
  EXPECT_EQ(run.err.find('\r'), std::string::npos);
  EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
  EXPECT_NE(run.err.find("95 frames, 1.01 s"), std::string::npos) << run.err;
}

TEST(ProgressTest, LineFormat) {
  EXPECT_EQ(zrcli::Progress::Line(24000, 96000, 48000, 2.0), " 25% 0:02 elapsed, 0:06 remaining, 0.2x real time");
  EXPECT_EQ(zrcli::Progress::Line(480000, -1, 48000, 1.0), "0:10 of audio, 0:01 elapsed, 10.0x real time");
  EXPECT_EQ(zrcli::FormatClock(3725.0), "1:02:05");
}

// A live run goes at the pace of its input: its summary says about 1x, not "0x".
TEST(ProgressTest, SpeedInTheSummary) {
  EXPECT_EQ(zrcli::FormatSpeed(0.96), ", 1.0x real time");
  EXPECT_EQ(zrcli::FormatSpeed(0.4), ", 0.4x real time");
  EXPECT_EQ(zrcli::FormatSpeed(157.4), ", 157x real time");
}

}  // namespace
