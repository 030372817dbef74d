// --raw: headerless six-channel PCM in slot order, cut into whole 512-sample frames.
#include <gtest/gtest.h>

#include <ostream>

#include "cli_runner.h"

using namespace clitest;

namespace {

struct RawCase {
  const char* name;
  const char* format;
  size_t sampleBytes;
  size_t sampleFrames;  // whole six-channel sample frames in the input
  size_t extraBytes;    // a trailing part of a sample frame
  bool fromStdin;
  int expectedExit;
  size_t expectedBursts;
};
// Test names show the case, not its bytes.
void PrintTo(const RawCase& c, std::ostream* os) { *os << c.name; }

class RawModeTest : public ::testing::TestWithParam<RawCase> {};

TEST_P(RawModeTest, FramesPaddingAndTrailingBytes) {
  const RawCase& c = GetParam();
  const std::string dir = zrtest::MakeTestDir();
  // Silence is enough to count frames; the bytes need not be valid samples for s16le, and
  // floats of all-zero bytes are 0.0.
  std::string data(c.sampleFrames * 6 * c.sampleBytes + c.extraBytes, '\0');
  const std::string input = dir + "/in.raw", output = dir + "/out.spdif";
  ASSERT_TRUE(zrtest::WriteBinaryFile(input, data.data(), data.size()));
  RunResult run = c.fromStdin ? RunTool({"--raw", c.format, "-", output}, &data)
                              : RunTool({"--raw", c.format, input, output});
  ASSERT_EQ(run.exitCode, c.expectedExit) << run.err;
  if (c.expectedExit != 0) {
    EXPECT_NE(run.err.find("incomplete sample frame"), std::string::npos) << run.err;
    EXPECT_NE(run.err.find(c.fromStdin ? "stdin" : input), std::string::npos) << run.err;
    EXPECT_FALSE(FileExists(output));
    EXPECT_EQ(ListDir(dir).size(), 1u);  // only the input
    return;
  }
  EXPECT_EQ(FileSize(output), static_cast<long long>(c.expectedBursts * 2048));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RawModeTest,
    ::testing::Values(
        RawCase{"s16_two_exact_frames", "s16le", 2, 1024, 0, false, 0, 2},
        RawCase{"s16_partial_last_frame", "s16le", 2, 1024 + 100, 0, false, 0, 3},
        RawCase{"s16_one_sample_frame", "s16le", 2, 1, 0, false, 0, 1},
        RawCase{"s16_empty", "s16le", 2, 0, 0, false, 0, 0},
        RawCase{"f32_exact_from_stdin", "f32le", 4, 1536, 0, true, 0, 3},
        RawCase{"f64_partial_from_stdin", "f64le", 8, 700, 0, true, 0, 2},
        RawCase{"s16_trailing_bytes", "s16le", 2, 512, 5, false, 3, 0},
        RawCase{"f32_trailing_bytes_stdin", "f32le", 4, 600, 4, true, 3, 0},
        RawCase{"f64_trailing_sample_stdin", "f64le", 8, 10, 8, true, 3, 0}),
    [](const ::testing::TestParamInfo<RawCase>& info) { return std::string(info.param.name); });

// The zero padding of the last frame is silence, and the samples before it arrive whole:
// a tone in a raw input that ends mid-frame decodes to the same tone.
TEST(RawModeContentTest, PartialLastFrameKeepsItsSamples) {
  const std::string dir = zrtest::MakeTestDir();
  const size_t frames = 512 * 20 + 200;
  const double tones[6] = {440.0, 554.0, 659.0, 60.0, 784.0, 988.0};
  std::string data = ToS16le(Tones(std::vector<double>(tones, tones + 6), 0.3, frames, 48000));
  const std::string input = dir + "/in.raw", output = dir + "/out.spdif";
  ASSERT_TRUE(zrtest::WriteBinaryFile(input, data.data(), data.size()));
  RunResult run = RunTool({"--raw", "s16le", "-q", input, output});
  ASSERT_EQ(run.exitCode, 0) << run.err;
  EXPECT_EQ(run.err, "");  // --quiet: no summary
  zrtest::DecodedAudio decoded = zrtest::DecodeSpdif(output);
  ASSERT_TRUE(decoded.ok) << decoded.messages;
  EXPECT_EQ(decoded.FrameCount(), 21u * 512u);
  for (int c = 0; c < 6; ++c) {
    EXPECT_GT(ToneAmplitude(decoded.Channel(c), tones[c], 2048), 0.2) << c;
  }
}

}  // namespace
