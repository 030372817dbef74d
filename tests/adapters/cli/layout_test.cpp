// Layouts people have: a 7.1 WAV mixed down to 5.1, an AIFF whose channel map libsndfile
// reports as all invalid, and raw PCM in ALSA's channel order.
#include <gtest/gtest.h>

#include "cli_runner.h"

using namespace clitest;

namespace {

constexpr double kLevel = 0.3;
constexpr double kHalfPower = 0.70710678;
enum Decoded { FL, FR, FC, LFE, SL, SR };

// Eight inputs in the order of mask 0x63F (FL FR FC LFE BL BR SL SR): the back and the side
// of each side both on that side's surround, each at -3 dB.
TEST(LayoutTest, SevenOneMixesDownWithSideAndBackAtMinus3dB) {
  const std::string dir = zrtest::MakeTestDir();
  const std::vector<double> hz = {440, 554, 659, 60, 784, 988, 1175, 1397};
  const size_t frames = 48000;
  std::string wav = ExtensibleWavHeader(8, 48000, 16, 0x63F, frames) + ToS16le(Tones(hz, kLevel, frames, 48000));
  const std::string input = dir + "/film-7.1.wav", output = dir + "/film.spdif";
  ASSERT_TRUE(zrtest::WriteBinaryFile(input, wav.data(), wav.size()));
  RunResult run = RunTool({input, output});
  ASSERT_EQ(run.exitCode, 0) << run.err;
  EXPECT_NE(run.err.find("mixed down to 5.1"), std::string::npos) << run.err;
  EXPECT_EQ(run.err.find("clipped"), std::string::npos) << run.err;
  zrtest::DecodedAudio decoded = zrtest::DecodeSpdif(output);
  ASSERT_TRUE(decoded.ok) << decoded.messages;
  ExpectTonesOn(decoded,
                {{440, FL, 1.0}, {554, FR, 1.0}, {659, FC, 1.0}, {60, LFE, 1.0},
                 {784, SL, kHalfPower}, {988, SR, kHalfPower}, {1175, SL, kHalfPower}, {1397, SR, kHalfPower}},
                kLevel);
}

// The sum of side and back can pass full scale: the clipped samples are counted.
TEST(LayoutTest, ClippingInTheMixIsReported) {
  const std::string dir = zrtest::MakeTestDir();
  std::vector<double> samples(8 * 4800, 0.0);
  for (size_t n = 0; n < 4800; ++n) samples[n * 8 + 4] = samples[n * 8 + 6] = 0.95;  // BL and SL
  std::string wav = ExtensibleWavHeader(8, 48000, 16, 0x63F, 4800) + ToS16le(samples);
  const std::string input = dir + "/loud.wav";
  ASSERT_TRUE(zrtest::WriteBinaryFile(input, wav.data(), wav.size()));
  RunResult run = RunTool({input, dir + "/loud.spdif"});
  ASSERT_EQ(run.exitCode, 0) << run.err;
  EXPECT_NE(run.err.find("warning: " + input + ": 4800 samples clipped"), std::string::npos) << run.err;
}

// ffmpeg's 5.1 AIFF: libsndfile hands back a channel map of invalid entries, which gives way
// to the default order with a note.
TEST(LayoutTest, AiffWithAnInvalidChannelMapTakesTheDefaultOrder) {
  const std::string dir = zrtest::MakeTestDir();
  const std::string input = dir + "/five-one.aiff", output = dir + "/five-one.spdif";
  std::vector<std::string> args = {"ffmpeg", "-v", "error", "-y"};
  const double hz[6] = {440, 554, 659, 60, 784, 988};
  for (double f : hz) {
    for (const char* a : {"-f", "lavfi", "-i"}) args.push_back(a);
    args.push_back("sine=f=" + std::to_string(static_cast<int>(f)) + ":r=48000:d=1");
  }
  args.insert(args.end(), {"-filter_complex", "[0][1][2][3][4][5]amerge=inputs=6,volume=0.3[a]", "-map", "[a]",
                           "-c:a", "pcm_s16be", input});
  ASSERT_EQ(zrtest::RunProgram(args, dir + "/ffmpeg.out", dir + "/ffmpeg.log"), 0)
      << zrtest::ReadWholeFile(dir + "/ffmpeg.log");
  RunResult run = RunTool({input, output});
  ASSERT_EQ(run.exitCode, 0) << run.err;
  EXPECT_NE(run.err.find("channel map is invalid or incomplete: default order"), std::string::npos) << run.err;
  zrtest::DecodedAudio decoded = zrtest::DecodeSpdif(output);
  ASSERT_TRUE(decoded.ok) << decoded.messages;
  // amerge of mono sines at volume 0.3: each about 0.3 * (sine's 1/8 amplitude).
  ExpectTonesOn(decoded, {{440, FL, 1.0}, {554, FR, 1.0}, {659, FC, 1.0}, {60, LFE, 1.0}, {784, SL, 1.0}, {988, SR, 1.0}},
                0.3 * 0.125);
}

// arecord -c 6 delivers FL FR RL RR FC LFE; --channel-order alsa (or the same --channel-map)
// puts each on its speaker, and ALSA's format names are taken.
TEST(LayoutTest, RawInAlsaOrderLandsOnTheRightSpeakers) {
  const std::string dir = zrtest::MakeTestDir();
  const std::vector<double> hz = {440, 554, 784, 988, 659, 60};  // FL FR RL RR FC LFE
  std::string pcm = ToS16le(Tones(hz, kLevel, 48000, 48000));
  for (const std::vector<std::string>& order :
       {std::vector<std::string>{"--channel-order", "alsa"}, std::vector<std::string>{"--channel-map", "FL,FR,RL,RR,FC,LFE"}}) {
    const std::string output = dir + "/live-" + order[0].substr(2) + ".spdif";
    std::vector<std::string> args = {"--raw", "S16_LE", order[0], order[1], "-", output};
    RunResult run = RunTool(args, &pcm);
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_NE(run.err.find("16-bit path"), std::string::npos) << run.err;  // a reordering, not a mix
    zrtest::DecodedAudio decoded = zrtest::DecodeSpdif(output);
    ASSERT_TRUE(decoded.ok) << decoded.messages;
    ExpectTonesOn(decoded, {{440, FL, 1.0}, {554, FR, 1.0}, {784, SL, 1.0}, {988, SR, 1.0}, {659, FC, 1.0}, {60, LFE, 1.0}},
                  kLevel);
  }
}

}  // namespace
