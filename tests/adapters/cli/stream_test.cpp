// Pipes on both sides: the tool passes each burst on as soon as its frame is complete, so
// that a live capture can be played while it is recorded.
#include <gtest/gtest.h>

#include <signal.h>

#include "cli_runner.h"

using namespace clitest;

namespace {

// Reads exactly `bytes` from fd, waiting at most `seconds` in all (a guard against a hang,
// not a measurement). Returns what was read.
std::string ReadWithin(int fd, size_t bytes, int seconds) {
  std::string out;
  while (out.size() < bytes) {
    pollfd p = {fd, POLLIN, 0};
    if (poll(&p, 1, seconds * 1000) <= 0) break;
    char buffer[4096];
    ssize_t n = read(fd, buffer, std::min(sizeof(buffer), bytes - out.size()));
    if (n <= 0) break;
    out.append(buffer, static_cast<size_t>(n));
  }
  return out;
}

bool WriteAllTo(int fd, const std::string& data) {
  const char* p = data.data();
  size_t left = data.size();
  while (left > 0) {
    ssize_t n = write(fd, p, left);
    if (n <= 0) return false;
    p += n;
    left -= static_cast<size_t>(n);
  }
  return true;
}

TEST(StreamTest, FirstBurstLeavesBeforeTheInputEnds) {
  signal(SIGPIPE, SIG_IGN);
  int in[2], out[2];
  ASSERT_EQ(pipe(in), 0);
  ASSERT_EQ(pipe(out), 0);
  std::string tool = ZRDTSIENC_PATH;
  std::vector<std::string> args = {tool, "--raw", "s16le", "-", "-"};
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(&a[0]);
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in[0], 0);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_addclose(&actions, in[1]);
  posix_spawn_file_actions_addclose(&actions, out[0]);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  ASSERT_EQ(posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ), 0);
  posix_spawn_file_actions_destroy(&actions);
  close(in[0]);
  close(out[1]);

  // One and a half frames in, the pipe kept open: the first burst must come out now.
  const double tones[6] = {440.0, 554.0, 659.0, 60.0, 784.0, 988.0};
  std::string pcm = ToS16le(Tones(std::vector<double>(tones, tones + 6), 0.3, 512 * 4, 48000));
  ASSERT_TRUE(WriteAllTo(in[1], pcm.substr(0, 768 * 12)));
  std::string first = ReadWithin(out[0], 2048, 20);
  ASSERT_EQ(first.size(), 2048u) << "no burst while the input is still open";
  EXPECT_EQ(static_cast<unsigned char>(first[0]), 0x72);  // Pa, low byte first
  EXPECT_EQ(static_cast<unsigned char>(first[1]), 0xF8);

  // 868 more sample frames, then the end of input: 1636 in all, so two more whole frames,
  // and with the 480 samples of codec delay drained, two more: ceil(2116 / 512) = 5.
  ASSERT_TRUE(WriteAllTo(in[1], pcm.substr(768 * 12, 768 * 12 + 100 * 12)));
  close(in[1]);
  std::string rest = ReadWithin(out[0], 4 * 2048 + 1, 20);
  EXPECT_EQ(rest.size(), 4u * 2048u);
  close(out[0]);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST(StreamTest, WavToAPipeCarriesUnknownSizes) {
  RunResult run = RunTool({"-q", "--test-signal", "ident", "--duration", "0.5", "--container", "wav", "-"});
  ASSERT_EQ(run.exitCode, 0) << run.err;
  ASSERT_GT(run.out.size(), 80u);
  EXPECT_EQ(run.out.compare(0, 4, "RIFF"), 0);
  EXPECT_EQ(run.out.compare(4, 4, std::string(4, '\xFF')), 0);
  EXPECT_EQ(run.out.compare(76, 4, std::string(4, '\xFF')), 0);
  EXPECT_EQ((run.out.size() - 80) % 2048, 0u);
}

TEST(StreamTest, ClosedDownstreamIsAnOutputError) {
  const std::string dir = zrtest::MakeTestDir();
  const std::string stopPath = dir + "/nothing";
  // stdout is a pipe whose reader is gone before the first burst.
  int out[2];
  ASSERT_EQ(pipe(out), 0);
  close(out[0]);
  std::string tool = ZRDTSIENC_PATH;
  std::vector<std::string> args = {tool, "-q", "--test-signal", "sweep", "--duration", "1", "-"};
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(&a[0]);
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_addopen(&actions, 2, stopPath.c_str(), O_WRONLY | O_CREAT, 0644);
  pid_t pid = 0;
  ASSERT_EQ(posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ), 0);
  posix_spawn_file_actions_destroy(&actions);
  close(out[1]);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status)) << "killed by a signal instead of reporting the error";
  EXPECT_EQ(WEXITSTATUS(status), 4);
  EXPECT_NE(zrtest::ReadWholeFile(stopPath).find("stdout: write failed: Broken pipe"), std::string::npos);
}

}  // namespace
