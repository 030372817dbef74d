// Input that would come out wrong or harm the speakers is refused or reported: DTS given as
// PCM, samples that are NaN because the format is wrong, samples beyond full scale, and
// sample rates no real source has (whose buffers once grew without bound).
#include <gtest/gtest.h>

#include <sys/resource.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include "cli/dts_detector.h"
#include "cli/sample_check.h"
#include "cli_runner.h"

using namespace clitest;

namespace {

// Our own S/PDIF WAV given back as input: refused, exit 3, nothing written.
TEST(InputChecksTest, DtsGivenAsPcmIsRefused) {
  const std::string dir = zrtest::MakeTestDir();
  const std::string earlier = dir + "/earlier-output.wav", dts = dir + "/earlier.dts";
  ASSERT_EQ(RunTool({"-q", "--test-signal", "sweep", "--duration", "0.5", earlier}).exitCode, 0);
  ASSERT_EQ(RunTool({"-q", "--test-signal", "sweep", "--duration", "0.5", dts}).exitCode, 0);
  struct Case {
    std::vector<std::string> args;
    const char* found;
  };
  const Case cases[] = {
      {{earlier, dir + "/again.dts"}, "IEC 61937 burst preambles"},
      {{"--raw", "s16le", "--channel-map", "L,R", dts, dir + "/again.dts"}, "DTS sync words (16-bit form)"},
  };
  for (const Case& c : cases) {
    RunResult run = RunTool(c.args);
    EXPECT_EQ(run.exitCode, 3) << run.err;
    EXPECT_NE(run.err.find(c.found), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("DTS already"), std::string::npos) << run.err;
    EXPECT_FALSE(FileExists(dir + "/again.dts"));
  }
}

TEST(InputChecksTest, DetectorKnowsEveryFormAndByteOrder) {
  const std::vector<std::vector<uint16_t>> found = {
      {0x0000, 0xF872, 0x4E1F, 0x000B},  // IEC 61937 preamble as samples
      {0x72F8, 0x1F4E},                  // the same, bytes swapped
      {0x7FFE, 0x8001, 0xFC00},          // 16-bit core sync, big-endian words
      {0xFE7F, 0x0180},                  // 16-bit core sync, little-endian words
      {0x1FFF, 0xE800, 0x07F1},          // 14-bit core sync
      {0xFF1F, 0x00E8, 0xF107},          // 14-bit core sync, bytes swapped
  };
  for (const auto& words : found) {
    std::vector<int16_t> samples(100, 0);
    for (size_t i = 0; i < words.size(); ++i) samples[50 + i] = static_cast<int16_t>(words[i]);
    zrcli::DtsDetector d;
    d.Feed(samples.data(), samples.size());
    EXPECT_TRUE(d.Found()) << std::hex << words[0];
  }
  // Music is no burst, and a sync word past the first 64 KiB is not looked for.
  std::vector<int16_t> music(40000);
  for (size_t i = 0; i < music.size(); ++i) music[i] = static_cast<int16_t>(20000 * std::sin(i * 0.01));
  music[39000] = static_cast<int16_t>(0xF872);
  music[39001] = 0x4E1F;
  zrcli::DtsDetector d;
  d.Feed(music.data(), music.size());
  EXPECT_FALSE(d.Found());
}

// The detector passes over blocks in which no pattern can end: a pattern is still found
// wherever it lies against those blocks and against the calls' boundaries, and one that
// ends past the first 64 KiB is not.
TEST(InputChecksTest, DetectorFindsPatternsAcrossBlocksAndCalls) {
  struct Pattern {
    std::vector<uint16_t> words;
    const char* found;
  };
  const Pattern patterns[] = {{{0xF872, 0x4E1F}, "IEC 61937 burst preambles"},
                              {{0xFE7F, 0x0180}, "DTS sync words (16-bit form)"},
                              {{0x1FFF, 0xE800, 0x07F1}, "DTS sync words (14-bit form)"}};
  const size_t limit = zrcli::DtsDetector::kSearchWords;
  for (const Pattern& p : patterns) {
    for (size_t at : {size_t{0}, size_t{1}, size_t{254}, size_t{255}, size_t{256}, size_t{511}, size_t{1000},
                      limit - p.words.size(), limit - p.words.size() + 1}) {
      std::vector<int16_t> samples(limit + 600);
      for (size_t i = 0; i < samples.size(); ++i) samples[i] = static_cast<int16_t>(9000 * std::sin(i * 0.05));
      for (size_t i = 0; i < p.words.size(); ++i) samples[at + i] = static_cast<int16_t>(p.words[i]);
      const bool within = at + p.words.size() <= limit;
      for (size_t piece : {samples.size(), size_t{1}, size_t{3}, size_t{255}, size_t{256}, size_t{300}}) {
        zrcli::DtsDetector d;
        for (size_t start = 0; start < samples.size(); start += piece) {
          d.Feed(samples.data() + start, std::min(piece, samples.size() - start));
        }
        EXPECT_EQ(d.Found(), within) << p.found << " at " << at << " in pieces of " << piece;
        if (within && d.Found()) {
          EXPECT_STREQ(d.What(), p.found);
        }
        // The same words as float samples of a 16-bit source.
        std::vector<float> floats(samples.size());
        for (size_t i = 0; i < samples.size(); ++i) floats[i] = static_cast<float>(samples[i]) / 32768.0f;
        zrcli::DtsDetector f;
        for (size_t start = 0; start < floats.size(); start += piece) {
          f.Feed(floats.data() + start, std::min(piece, floats.size() - start));
        }
        EXPECT_EQ(f.Found(), within) << p.found << " at " << at << " as floats in pieces of " << piece;
      }
    }
  }
}

// s16 data given as --raw f32le: thousands of NaN and values far beyond +-1. Refused with a
// hint at the format; a few NaN are taken as 0 and reported.
TEST(InputChecksTest, NanFromAWrongFormatStopsAndFewAreReported) {
  const std::string dir = zrtest::MakeTestDir();
  std::string s16(48000 * 12, '\0');
  for (size_t i = 0; i < s16.size(); i += 2) {
    const int16_t v = static_cast<int16_t>(30000 * std::sin(static_cast<double>(i) * 0.37));
    std::memcpy(&s16[i], &v, 2);
  }
  RunResult wrong = RunTool({"--raw", "f32le", "-", dir + "/noise.spdif"}, &s16);
  EXPECT_EQ(wrong.exitCode, 3) << wrong.err;
  EXPECT_NE(wrong.err.find("NaN or infinite"), std::string::npos) << wrong.err;
  EXPECT_NE(wrong.err.find("--raw s16le"), std::string::npos) << wrong.err;
  EXPECT_FALSE(FileExists(dir + "/noise.spdif"));

  std::vector<float> floats(48000 * 6, 0.25f);
  floats[1000] = std::nanf("");
  floats[2000] = INFINITY;
  std::string bytes(reinterpret_cast<const char*>(floats.data()), floats.size() * 4);
  RunResult few = RunTool({"--raw", "f32le", "-", dir + "/few.spdif"}, &bytes);
  EXPECT_EQ(few.exitCode, 0) << few.err;
  EXPECT_NE(few.err.find("warning: stdin: 2 NaN or infinite taken as 0\n"), std::string::npos) << few.err;
}

// Counting input and encoded samples in one pass gives the two separate counts: NaN,
// infinities, values beyond full scale and ordinary ones, in blocks that straddle the end of
// the first second, as floats and as doubles.
template <typename T>
void ExpectOnePassCountsAsTwo() {
  std::vector<T> samples(3000);
  const T special[] = {std::numeric_limits<T>::quiet_NaN(), std::numeric_limits<T>::infinity(),
                       -std::numeric_limits<T>::infinity(), T(1), T(-1), T(1.5), T(-3), T(0), T(-0.0)};
  for (size_t i = 0; i < samples.size(); ++i) {
    samples[i] = i % 7 == 0 ? special[(i / 7) % 9] : static_cast<T>(std::sin(i * 0.3) * 1.2);
  }
  zrcli::SampleCheck apart(100, 6), together(100, 6);  // the first second: 600 samples
  for (size_t start = 0; start < samples.size(); start += 250) {
    const size_t n = std::min<size_t>(250, samples.size() - start);
    apart.CountInput(samples.data() + start, n);
    apart.CountEncoded(samples.data() + start, n);
    together.CountInputAndEncoded(samples.data() + start, n);
    EXPECT_EQ(apart.TooManyNonFinite(false), together.TooManyNonFinite(false)) << start;
  }
  EXPECT_GT(apart.NonFinite(), 0u);
  EXPECT_GT(apart.Clipped(), 0u);
  EXPECT_EQ(apart.NonFinite(), together.NonFinite());
  EXPECT_EQ(apart.Clipped(), together.Clipped());
  EXPECT_EQ(apart.FormatHint(), together.FormatHint());
  EXPECT_EQ(apart.Report(), together.Report());
}

TEST(InputChecksTest, OnePassCountsAreTheTwoCounts) {
  ExpectOnePassCountsAsTwo<float>();
  ExpectOnePassCountsAsTwo<double>();
}

// A +6 dBFS float WAV is clipped by the encoder: counted and reported, in the summary too.
TEST(InputChecksTest, SamplesBeyondFullScaleAreCounted) {
  const std::string dir = zrtest::MakeTestDir();
  const std::string input = dir + "/hot.wav";
  std::vector<double> tones = {440, 554, 659, 60, 784, 988};
  ASSERT_TRUE(WriteAudio(input, SF_FORMAT_WAV | SF_FORMAT_FLOAT, 6, 48000, Tones(tones, 2.0, 4800, 48000)));
  RunResult run = RunTool({input, dir + "/hot.spdif"});
  ASSERT_EQ(run.exitCode, 0) << run.err;
  EXPECT_NE(run.err.find("warning: " + input + ": "), std::string::npos) << run.err;
  EXPECT_NE(run.err.find("samples clipped beyond full scale"), std::string::npos) << run.err;
  EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 2) << run.err;  // the warning and the summary
}

// The 2 KB WAV of 128 channels at 1 Hz that once took the tool down: refused at once with
// bounded memory (under a 256 MiB address-space limit when not sanitised); rates at the
// edges are taken, also with 1024 channels, of which only the six kept are resampled.
TEST(InputChecksTest, SampleRatesOutsideTheRangeAreRefused) {
  const std::string dir = zrtest::MakeTestDir();
  // All but the last six channels dropped.
  auto mapFor = [](int channels) {
    std::string map;
    for (int i = 0; i < channels - 6; ++i) map += "-,";
    return map + "L,R,C,LFE,Ls,Rs";
  };
  struct Case {
    int channels, rate, bits;
    int expectedExit;
  };
  const Case cases[] = {{128, 1, 32, 3},     {6, 999, 16, 3},     {6, 1000001, 16, 3},
                        {128, 1000, 32, 0},  {1024, 1000, 32, 0}, {6, 1000000, 16, 0}};
  for (const Case& c : cases) {
    const size_t frames = c.channels == 128 ? 4 : c.channels == 1024 ? 100 : 2000;
    std::string wav = ExtensibleWavHeader(c.channels, c.rate, c.bits, 0, frames) +
                      std::string(frames * c.channels * c.bits / 8, '\0');
    const std::string input = dir + "/rate.wav", output = dir + "/rate.spdif";
    ASSERT_TRUE(zrtest::WriteBinaryFile(input, wav.data(), wav.size()));
    std::vector<std::string> args = {"-f"};
    if (c.channels > 6) args.insert(args.end(), {"--channel-map", mapFor(c.channels)});
    args.insert(args.end(), {input, output});
#if !defined(__SANITIZE_ADDRESS__)
    struct rlimit saved;
    getrlimit(RLIMIT_AS, &saved);
    struct rlimit limited = saved;
    limited.rlim_cur = 262144ull * 1024;
    setrlimit(RLIMIT_AS, &limited);  // inherited by the tool; the test itself needs little
    RunResult run = RunTool(args);
    setrlimit(RLIMIT_AS, &saved);
#else
    RunResult run = RunTool(args);
#endif
    EXPECT_EQ(run.exitCode, c.expectedExit) << c.channels << " channels at " << c.rate << " Hz: " << run.err;
    if (c.expectedExit != 0) {
      EXPECT_NE(run.err.find("sample rate of " + std::to_string(c.rate) + " Hz"), std::string::npos) << run.err;
    }
    EXPECT_EQ(ListDir(dir).size(), c.expectedExit == 0 ? 2u : 1u) << "a temporary file left behind";
    unlink(output.c_str());
  }
}

}  // namespace
