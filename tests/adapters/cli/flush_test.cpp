// The end of the input: the encoder delays the audio by 480 samples, and the tool adds the
// silence that brings every input sample out of the decoder.
#include <gtest/gtest.h>

#include "cli_runner.h"

using namespace clitest;

namespace {

// A pulse 20 to 40 samples before the end of a 48128-sample file (a multiple of 512, the
// case that lost all 480) is decoded; --no-flush keeps the old count, ceil(N / 512) frames,
// and its stream is the start of the drained one.
TEST(FlushTest, APulseJustBeforeTheEndIsDecoded) {
  const std::string dir = zrtest::MakeTestDir();
  const size_t frames = 48128;
  std::vector<double> samples(frames * 6, 0.0);
  for (size_t n = frames - 40; n < frames - 20; ++n) samples[n * 6 + 2] = 0.5;  // on C
  const std::string input = dir + "/pulse.wav";
  ASSERT_TRUE(WriteAudio(input, SF_FORMAT_WAV | SF_FORMAT_PCM_16, 6, 48000, samples));

  const std::string drained = dir + "/pulse.spdif", plain = dir + "/pulse-no-flush.spdif";
  ASSERT_EQ(RunTool({"-q", input, drained}).exitCode, 0);
  ASSERT_EQ(RunTool({"-q", "--no-flush", input, plain}).exitCode, 0);
  EXPECT_EQ(FileSize(plain), static_cast<long long>(frames / 512 * 2048));
  EXPECT_EQ(FileSize(drained), static_cast<long long>((frames + 480 + 511) / 512 * 2048));
  const std::string a = zrtest::ReadWholeFile(plain), b = zrtest::ReadWholeFile(drained);
  EXPECT_EQ(b.compare(0, a.size(), a), 0);

  zrtest::DecodedAudio decoded = zrtest::DecodeSpdif(drained);
  ASSERT_TRUE(decoded.ok) << decoded.messages;
  const std::vector<float> centre = decoded.Channel(2);
  ASSERT_GE(centre.size(), frames + 480);
  double peak = 0.0;
  for (size_t n = frames + 480 - 80; n < frames + 480; ++n) peak = std::max(peak, std::fabs(static_cast<double>(centre[n])));
  EXPECT_GT(peak, 0.2) << "the pulse is missing from the decode";
}

}  // namespace
