// Failures: each gives its exit status (2 usage, 3 input, 4 output), a one-line message
// naming the file and the reason, and leaves no output file behind.
#include <gtest/gtest.h>

#include <signal.h>

#include "cli_runner.h"

using namespace clitest;

namespace {

class ErrorsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = zrtest::MakeTestDir();
    ASSERT_FALSE(dir_.empty());
    good_ = dir_ + "/good.wav";
    std::vector<double> tones = {440, 554, 659, 60, 784, 988};
    ASSERT_TRUE(WriteAudio(good_, SF_FORMAT_WAV | SF_FORMAT_PCM_16, 6, 48000, Tones(tones, 0.3, 48000, 48000)));
  }
  // Runs the tool and checks status, message and that `dir_` holds only `keep` files.
  void Expect(const std::vector<std::string>& args, int exitCode, const std::vector<std::string>& messageParts,
              size_t keep) {
    RunResult run = RunTool(args);
    EXPECT_EQ(run.exitCode, exitCode) << run.err;
    EXPECT_EQ(run.err.compare(0, 11, "zrdtsienc: "), 0) << run.err;
    EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
    for (const std::string& part : messageParts) EXPECT_NE(run.err.find(part), std::string::npos) << run.err;
    std::vector<std::string> names = ListDir(dir_);
    EXPECT_EQ(names.size(), keep) << "left behind: " << testing::PrintToString(names);
  }
  std::string dir_, good_;
};

TEST_F(ErrorsTest, UsageErrors) {
  const std::string out = dir_ + "/out.spdif";
  Expect({"--frobnicate", good_, out}, 2, {"unknown option '--frobnicate'"}, 1);
  Expect({"--raw", "u8", good_, out}, 2, {"unknown raw sample format 'u8'"}, 1);
  Expect({good_}, 2, {"missing INPUT or OUTPUT"}, 1);
  Expect({good_, dir_ + "/out.mp3"}, 2, {"out.mp3", "--container"}, 1);
  Expect({"--channel-map", "L,R", good_, out}, 2, {"--channel-map names 2 channels", "has 6"}, 1);
  Expect({"--channel-map", "L,R,C,LFE,Ls,Top", good_, out}, 2, {"'Top'"}, 1);
}

TEST_F(ErrorsTest, InputErrors) {
  const std::string out = dir_ + "/out.wav";
  const std::string text = dir_ + "/notes.txt";
  const std::string words = "These are not samples.\n";
  ASSERT_TRUE(zrtest::WriteBinaryFile(text, words.data(), words.size()));
  Expect({text, out}, 3, {text, "not audio"}, 2);

  // A WAV cut off in the middle of its data.
  const std::string cut = dir_ + "/cut.wav";
  std::string whole = zrtest::ReadWholeFile(good_);
  ASSERT_TRUE(zrtest::WriteBinaryFile(cut, whole.data(), whole.size() / 2));
  Expect({cut, out}, 3, {cut, "truncated"}, 3);
  // ... and one cut off inside its header.
  ASSERT_TRUE(zrtest::WriteBinaryFile(cut, whole.data(), 30));
  Expect({cut, out}, 3, {cut}, 3);

  Expect({dir_ + "/missing.wav", out}, 3, {"missing.wav", "No such file or directory"}, 3);
  Expect({dir_, out}, 3, {"is a directory"}, 3);
}

TEST_F(ErrorsTest, LayoutsThatCannotBePlacedSayWhatToPass) {
  const std::string out = dir_ + "/out.spdif";
  const std::string eight = dir_ + "/eight.wav";
  ASSERT_TRUE(WriteAudio(eight, SF_FORMAT_WAV | SF_FORMAT_PCM_16, 8, 48000, std::vector<double>(8 * 4800, 0.0)));
  Expect({eight, out}, 2, {"8 channels", "--channel-map"}, 2);
  // A channel mask that places only three of six channels.
  const std::string partial = dir_ + "/partial.wav";
  ASSERT_TRUE(WriteAudio(partial, SF_FORMAT_WAVEX | SF_FORMAT_PCM_16, 6, 48000, std::vector<double>(6 * 4800, 0.0),
                         {SF_CHANNEL_MAP_LEFT, SF_CHANNEL_MAP_RIGHT, SF_CHANNEL_MAP_CENTER, SF_CHANNEL_MAP_TOP_CENTER,
                          SF_CHANNEL_MAP_TOP_FRONT_LEFT, SF_CHANNEL_MAP_TOP_FRONT_RIGHT}));
  Expect({partial, out}, 2, {"channel 4 of 6", "--channel-map"}, 3);
}

TEST_F(ErrorsTest, OutputErrors) {
  Expect({good_, dir_ + "/no/such/dir/out.spdif"}, 4, {"no/such/dir/out.spdif", "cannot create"}, 1);
  Expect({good_, "/dev/full"}, 4, {"/dev/full", "write failed", "No space left on device"}, 1);
  // The input is never the output, also not through another name.
  Expect({"--container", "wav", good_, good_}, 4, {"is the input file"}, 1);
  const std::string link = dir_ + "/link.wav";
  ASSERT_EQ(::link(good_.c_str(), link.c_str()), 0);
  const std::string before = zrtest::ReadWholeFile(good_);
  Expect({good_, link}, 4, {"is the input file"}, 2);
  EXPECT_EQ(zrtest::ReadWholeFile(good_), before);
}

TEST_F(ErrorsTest, StdoutAsTheInputFile) {
  RunResult run = RunTool({"-", "-"}, nullptr, good_, good_ + ".copy");
  // stdout is a different file here: fine.
  EXPECT_EQ(run.exitCode, 0) << run.err;
}

TEST_F(ErrorsTest, AFailedRunKeepsAnOlderOutputIntact) {
  const std::string out = dir_ + "/out.spdif";
  ASSERT_EQ(RunTool({"-q", good_, out}).exitCode, 0);
  const std::string before = zrtest::ReadWholeFile(out);
  // A WAV on stdin cut off in its data, replacing the older output with --force.
  std::string cut = zrtest::ReadWholeFile(good_);
  cut.resize(cut.size() / 2);
  RunResult run = RunTool({"-f", "-", out}, &cut);
  EXPECT_EQ(run.exitCode, 3) << run.err;
  EXPECT_EQ(zrtest::ReadWholeFile(out), before);
  EXPECT_EQ(ListDir(dir_).size(), 2u);
}

// Interrupted while writing a file: the temporary file goes with the process.
TEST_F(ErrorsTest, InterruptLeavesNothingBehind) {
  std::string tool = ZRDTSIENC_PATH;
  const std::string out = dir_ + "/long.spdif";
  std::vector<std::string> args = {tool, "-q", "--test-signal", "pink", "--duration", "86400", out};
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(&a[0]);
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  ASSERT_EQ(posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ), 0);
  posix_spawn_file_actions_destroy(&actions);
  const bool writing = AwaitTemporaryData(dir_, ".long.spdif");
  kill(pid, SIGTERM);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(writing);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 130);
  EXPECT_EQ(ListDir(dir_), std::vector<std::string>{"good.wav"});
}

}  // namespace
