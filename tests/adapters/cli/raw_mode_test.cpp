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
};
// Test names show the case, not its bytes.
void PrintTo(const RawCase& c, std::ostream* os) { *os << c.name; }

class RawModeTest : public ::testing::TestWithParam<RawCase> {};

// Every whole sample frame is encoded, from a file as from a pipe; a trailing part of one
// is dropped with a warning and the output kept. --no-flush gives ceil(N / 512) bursts, the
// default as many as decode every sample, ceil((N + 480) / 512), and begins with the same
// bursts.
TEST_P(RawModeTest, FramesPaddingAndTrailingBytes) {
  const RawCase& c = GetParam();
  const std::string dir = zrtest::MakeTestDir();
  // Silence is enough to count frames; floats of all-zero bytes are 0.0.
  std::string data(c.sampleFrames * 6 * c.sampleBytes + c.extraBytes, '\0');
  const std::string input = dir + "/in.raw";
  ASSERT_TRUE(zrtest::WriteBinaryFile(input, data.data(), data.size()));
  std::string outputs[2];
  for (int flush = 0; flush < 2; ++flush) {
    const std::string output = dir + (flush ? "/drained.spdif" : "/plain.spdif");
    std::vector<std::string> args = {"--raw", c.format};
    if (!flush) args.push_back("--no-flush");
    args.push_back(c.fromStdin ? "-" : input);
    args.push_back(output);
    RunResult run = c.fromStdin ? RunTool(args, &data) : RunTool(args);
    ASSERT_EQ(run.exitCode, 0) << run.err;
    if (c.extraBytes != 0) {
      EXPECT_NE(run.err.find("warning: " + std::string(c.fromStdin ? "stdin" : input) + ": ends with " +
                             std::to_string(c.extraBytes) + " bytes of an incomplete sample frame"),
                std::string::npos)
          << run.err;
    } else {
      EXPECT_EQ(run.err.find("warning"), std::string::npos) << run.err;
    }
    const size_t n = c.sampleFrames;
    const size_t bursts = flush ? (n == 0 ? 0 : (n + 480 + 511) / 512) : (n + 511) / 512;
    EXPECT_EQ(FileSize(output), static_cast<long long>(bursts * 2048)) << (flush ? "drained" : "--no-flush");
    outputs[flush] = zrtest::ReadWholeFile(output);
  }
  EXPECT_EQ(outputs[1].compare(0, outputs[0].size(), outputs[0]), 0) << "the drained stream must begin with the other";
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RawModeTest,
    ::testing::Values(RawCase{"s16_two_exact_frames", "s16le", 2, 1024, 0, false},
                      RawCase{"s16_partial_last_frame", "s16le", 2, 1024 + 100, 0, false},
                      RawCase{"s16_one_sample_frame", "s16le", 2, 1, 0, false},
                      RawCase{"s16_empty", "s16le", 2, 0, 0, false},
                      RawCase{"f32_exact_from_stdin", "f32le", 4, 1536, 0, true},
                      RawCase{"f64_partial_from_stdin", "f64le", 8, 700, 0, true},
                      RawCase{"frame_of_32_drains_into_the_next", "S16_LE", 2, 512 + 32, 0, false},
                      RawCase{"s16_trailing_bytes", "s16le", 2, 512, 5, false},
                      RawCase{"f32_trailing_bytes_stdin", "FLOAT_LE", 4, 600, 4, true},
                      RawCase{"f64_trailing_sample_stdin", "FLOAT64_LE", 8, 10, 8, true}),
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
  EXPECT_EQ(decoded.FrameCount(), (frames + 480 + 511) / 512 * 512);
  for (int c = 0; c < 6; ++c) {
    EXPECT_GT(ToneAmplitude(decoded.Channel(c), tones[c], 2048), 0.2) << c;
  }
}

}  // namespace
