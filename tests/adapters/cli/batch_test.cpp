// Batch mode: INPUT... -o DIR. Every file's bursts are what a single run gives, whichever
// worker encodes it and whatever it encoded before.
#include <gtest/gtest.h>

#include "cli/batch.h"
#include "cli_runner.h"

using namespace clitest;

namespace {

// With eight inputs and four workers, each worker has to be reused or files have to wait, so
// encoder state carried from one file to the next would show as a difference from the single run
// of that file.
TEST(BatchTest, EightFilesFourAtOnceMatchEightSingleRuns) {
  const std::string dir = zrtest::MakeTestDir();
  const std::string outDir = dir + "/out", singleDir = dir + "/single";
  ASSERT_EQ(mkdir(outDir.c_str(), 0755), 0);
  ASSERT_EQ(mkdir(singleDir.c_str(), 0755), 0);
  std::vector<std::string> inputs;
  for (int i = 0; i < 8; ++i) {
    // Different lengths, tones and formats, so that a mixed-up file would show.
    std::vector<double> tones = {220.0 + 40.0 * i, 330, 440, 50, 550.0 + 10.0 * i, 660};
    const std::string input = dir + "/track" + std::to_string(i) + (i % 2 ? ".flac" : ".wav");
    const int format = i % 2 ? SF_FORMAT_FLAC | SF_FORMAT_PCM_16 : SF_FORMAT_WAV | SF_FORMAT_FLOAT;
    // Samples are always computed for 48000, so tracks 6 and 7, labelled 44100, play their tones
    // lower. That does not matter here, since batch output is compared only with single-run output
    // of the same file.
    ASSERT_TRUE(WriteAudio(input, format, 6, i < 6 ? 48000 : 44100, Tones(tones, 0.3, 9000 + 700 * i, 48000)));
    inputs.push_back(input);
  }
  std::vector<std::string> args = {"-j", "4"};
  args.insert(args.end(), inputs.begin(), inputs.end());
  args.insert(args.end(), {"-o", outDir});
  RunResult batch = RunTool(args);
  ASSERT_EQ(batch.exitCode, 0) << batch.err;
  EXPECT_NE(batch.err.find("8 files: 8 encoded, 0 failed"), std::string::npos) << batch.err;
  EXPECT_EQ(std::count(batch.err.begin(), batch.err.end(), '\n'), 9) << batch.err;  // a line per file and the total
  for (int i = 0; i < 8; ++i) {
    const std::string name = "/track" + std::to_string(i) + ".dts";
    ASSERT_EQ(RunTool({"-q", inputs[i], singleDir + name}).exitCode, 0);
    const std::string single = zrtest::ReadWholeFile(singleDir + name);
    // Two empty results would compare equal, so emptiness is ruled out before the comparison.
    ASSERT_FALSE(single.empty());
    EXPECT_EQ(zrtest::ReadWholeFile(outDir + name), single) << name;
  }
  // ListDir also returns hidden names, so a leftover temporary file would raise the count above
  // eight.
  EXPECT_EQ(ListDir(outDir).size(), 8u);
}

TEST(BatchTest, AFailedFileLeavesNoOutputAndFailsTheRun) {
  const std::string dir = zrtest::MakeTestDir();
  const std::string good = dir + "/good.wav", bad = dir + "/bad.wav", outDir = dir + "/out";
  ASSERT_EQ(mkdir(outDir.c_str(), 0755), 0);
  ASSERT_TRUE(WriteAudio(good, SF_FORMAT_WAV | SF_FORMAT_PCM_16, 6, 48000, std::vector<double>(6 * 4800, 0.0)));
  const std::string text = "not audio\n";
  ASSERT_TRUE(zrtest::WriteBinaryFile(bad, text.data(), text.size()));
  // The bad file comes first, so the good one must still be encoded after a failure. The total is
  // expected on stderr even with -q.
  RunResult run = RunTool({"-q", "--container", "spdif", bad, good, "--output-dir", outDir});
  EXPECT_EQ(run.exitCode, 3) << run.err;
  EXPECT_NE(run.err.find("2 files: 1 encoded, 1 failed"), std::string::npos) << run.err;
  EXPECT_EQ(ListDir(outDir), std::vector<std::string>{"good.spdif"});
  // Two inputs that would share an output name are refused before anything is written.
  RunResult clash = RunTool({good, dir + "/good.flac", "-o", outDir, "-f"});
  // good.flac was never created, so the clash has to be found from the names alone; -f does not
  // lift the refusal.
  EXPECT_NE(clash.err.find("two inputs would both be encoded into " + outDir + "/good.dts"), std::string::npos) << clash.err;
  EXPECT_EQ(clash.exitCode, 2) << clash.err;
}

TEST(BatchTest, OutputNames) {
  using zrcli::Container;
  // Input directories are dropped, only the last extension is replaced, and a trailing slash is
  // not doubled.
  EXPECT_EQ(zrcli::BatchOutputName("out/", "music/a.b.flac", Container::Auto), "out/a.b.dts");
  EXPECT_EQ(zrcli::BatchOutputName("out", "noext", Container::Wav), "out/noext.wav");
  // A leading dot does not start an extension, so the whole name is kept.
  EXPECT_EQ(zrcli::BatchOutputName("/", ".hidden", Container::Spdif), "/.hidden.spdif");
}

}  // namespace
