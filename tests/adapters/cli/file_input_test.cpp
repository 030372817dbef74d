// End to end: audio files in the formats and layouts people have, made here with
// libsndfile, encoded by the built zrdtsienc and decoded by ffmpeg. Each input channel
// carries its own tone; the tone must come out on the decoded channel it belongs to and on
// no other, and no sample may be lost.
#include <gtest/gtest.h>

#include <ostream>

#include "cli_runner.h"

using namespace clitest;

namespace {

constexpr double kLevel = 0.3;
// Tones by decoded channel (ffmpeg's order FL FR FC LFE SL SR); the LFE's is below 120 Hz.
const double kSlotTone[6] = {440.0, 554.0, 659.0, 60.0, 784.0, 988.0};
const char* const kSlotName[6] = {"FL", "FR", "FC", "LFE", "SL", "SR"};

struct FileCase {
  const char* name;
  const char* extension;
  int format;
  int rate;
  std::vector<int> expectedSlot;  // per input channel: the decoded channel its tone goes to
  std::vector<int> channelMap;    // SF_CHANNEL_MAP_* to store, empty for none
  std::vector<std::string> extraArgs;
  uint32_t expectedMask;          // checked in the WAV header when not 0
  const char* summaryPart;        // expected in the one-line summary
};
// Test names show the case, not its bytes.
void PrintTo(const FileCase& c, std::ostream* os) { *os << c.name; }

// Finds the channel mask of a WAVE_FORMAT_EXTENSIBLE header; 0 when there is none.
uint32_t ChannelMask(const std::string& file) {
  size_t fmt = file.find("fmt ");
  if (fmt == std::string::npos || file.size() < fmt + 32) return 0;
  const unsigned char* p = reinterpret_cast<const unsigned char*>(file.data()) + fmt + 8;
  if ((p[0] | (p[1] << 8)) != 0xFFFE) return 0;
  return p[20] | (p[21] << 8) | (p[22] << 16) | (static_cast<uint32_t>(p[23]) << 24);
}
int FormatTag(const std::string& file) {
  size_t fmt = file.find("fmt ");
  if (fmt == std::string::npos || file.size() < fmt + 10) return -1;
  const unsigned char* p = reinterpret_cast<const unsigned char*>(file.data()) + fmt + 8;
  return p[0] | (p[1] << 8);
}

// Checks that the tone of every input channel is on its decoded channel only.
void ExpectTonesPlaced(const zrtest::DecodedAudio& decoded, const std::vector<int>& expectedSlot) {
  ASSERT_EQ(decoded.channels, 6);
  std::vector<std::vector<float>> channels;
  for (int d = 0; d < 6; ++d) channels.push_back(decoded.Channel(d));
  for (size_t c = 0; c < expectedSlot.size(); ++c) {
    const int slot = expectedSlot[c];
    const double hz = kSlotTone[slot];
    for (int d = 0; d < 6; ++d) {
      double a = ToneAmplitude(channels[d], hz, 2048);
      if (d == slot) {
        EXPECT_GT(a, kLevel * 0.7) << "input channel " << c + 1 << " (" << hz << " Hz) weak on " << kSlotName[d];
        EXPECT_LT(a, kLevel * 1.3) << "input channel " << c + 1 << " too loud on " << kSlotName[d];
      } else {
        EXPECT_LT(a, kLevel * 0.01) << "input channel " << c + 1 << " (" << hz << " Hz) leaks into "
                                    << kSlotName[d];
      }
    }
  }
}

class FileInputTest : public ::testing::TestWithParam<FileCase> {
 protected:
  void SetUp() override {
    dir_ = zrtest::MakeTestDir();
    ASSERT_FALSE(dir_.empty());
  }
  std::string dir_;
};

TEST_P(FileInputTest, EveryChannelLandsOnItsSlotAndNoSampleIsLost) {
  const FileCase& c = GetParam();
  const int channels = static_cast<int>(c.expectedSlot.size());
  const size_t frames = static_cast<size_t>(c.rate) * 6 / 10 + 123;  // not a whole frame
  std::vector<double> tones;
  for (int slot : c.expectedSlot) tones.push_back(kSlotTone[slot]);
  const std::string input = dir_ + "/in." + c.extension;
  ASSERT_TRUE(WriteAudio(input, c.format, channels, c.rate, Tones(tones, kLevel, frames, c.rate), c.channelMap))
      << sf_strerror(nullptr);
  if (c.expectedMask != 0) {
    EXPECT_EQ(ChannelMask(zrtest::ReadWholeFile(input)), c.expectedMask);
  }
  if (std::string(c.name) == "plain_wav_16") {
    EXPECT_EQ(FormatTag(zrtest::ReadWholeFile(input)), 1);  // WAVE_FORMAT_PCM, no mask
  }

  const std::string output = dir_ + "/out.spdif";
  std::vector<std::string> args = c.extraArgs;
  args.push_back(input);
  args.push_back(output);
  RunResult run = RunTool(args);
  ASSERT_EQ(run.exitCode, 0) << run.err;
  EXPECT_NE(run.err.find(c.summaryPart), std::string::npos) << run.err;

  zrtest::DecodedAudio decoded = zrtest::DecodeSpdif(output);
  ASSERT_TRUE(decoded.ok) << decoded.messages;
  EXPECT_EQ(decoded.codec, "dts");
  EXPECT_EQ(decoded.sampleRate, 48000);
  ExpectTonesPlaced(decoded, c.expectedSlot);

  // Every input sample decoded: the 480 samples of codec delay are drained.
  const double at48k = static_cast<double>(frames) * 48000.0 / c.rate;
  EXPECT_GE(static_cast<double>(decoded.FrameCount()), at48k + 480.0 - 1.0);
  EXPECT_LT(static_cast<double>(decoded.FrameCount()), at48k + 480.0 + 512.0);
  EXPECT_EQ(decoded.FrameCount() % 512, 0u);
}

const int kMap51Back[] = {SF_CHANNEL_MAP_LEFT, SF_CHANNEL_MAP_RIGHT, SF_CHANNEL_MAP_CENTER,
                          SF_CHANNEL_MAP_LFE, SF_CHANNEL_MAP_REAR_LEFT, SF_CHANNEL_MAP_REAR_RIGHT};
const int kMap51Side[] = {SF_CHANNEL_MAP_LEFT, SF_CHANNEL_MAP_RIGHT, SF_CHANNEL_MAP_CENTER,
                          SF_CHANNEL_MAP_LFE, SF_CHANNEL_MAP_SIDE_LEFT, SF_CHANNEL_MAP_SIDE_RIGHT};
const std::vector<int> kStraight = {0, 1, 2, 3, 4, 5};

INSTANTIATE_TEST_SUITE_P(
    Formats, FileInputTest,
    ::testing::Values(
        FileCase{"extensible_0x3F", "wav", SF_FORMAT_WAVEX | SF_FORMAT_PCM_24, 48000, kStraight,
                 std::vector<int>(std::begin(kMap51Back), std::end(kMap51Back)), {}, 0x3F, "float path"},
        FileCase{"extensible_0x60F", "wav", SF_FORMAT_WAVEX | SF_FORMAT_PCM_16, 48000, kStraight,
                 std::vector<int>(std::begin(kMap51Side), std::end(kMap51Side)), {}, 0x60F, "16-bit path"},
        FileCase{"plain_wav_16", "wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 48000, kStraight, {}, {}, 0,
                 "16-bit path"},
        FileCase{"flac_24", "flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_24, 48000, kStraight, {}, {}, 0, "FLAC"},
        FileCase{"w64_float", "w64", SF_FORMAT_W64 | SF_FORMAT_FLOAT, 48000, kStraight, {}, {}, 0, "float path"},
        FileCase{"rf64_double", "wav", SF_FORMAT_RF64 | SF_FORMAT_DOUBLE, 48000, kStraight, {}, {}, 0,
                 "double path"},
        FileCase{"aiff_24", "aiff", SF_FORMAT_AIFF | SF_FORMAT_PCM_24, 48000, kStraight, {}, {}, 0, "AIFF"},
        FileCase{"caf_16_mapped", "caf", SF_FORMAT_CAF | SF_FORMAT_PCM_16, 48000, kStraight,
                 std::vector<int>(std::begin(kMap51Back), std::end(kMap51Back)), {}, 0, "CAF"},
        FileCase{"wav_44100", "wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 44100, kStraight, {}, {}, 0,
                 "44100 Hz converted to 48000 Hz"},
        FileCase{"flac_96000", "flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_24, 96000, kStraight, {}, {}, 0,
                 "96000 Hz converted to 48000 Hz"},
        FileCase{"mono", "wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 48000, {2}, {}, {}, 0,
                 "silent: L R LFE Ls Rs"},
        FileCase{"stereo", "flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_16, 48000, {0, 1}, {}, {}, 0,
                 "silent: C LFE Ls Rs"},
        FileCase{"five_channels", "wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 48000, {0, 1, 2, 4, 5}, {}, {}, 0,
                 "silent: LFE"},
        FileCase{"channel_map_option", "wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 48000, {5, 4, 3, 2, 1, 0}, {},
                 {"--channel-map", "Rs,Ls,LFE,C,R,L"}, 0, "SR SL LFE FC FR FL"},
        FileCase{"eight_channels_with_drops", "wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 48000,
                 {0, 1, 2, 3, 4, 5, 4, 5}, {}, {"--channel-map", "FL,FR,FC,LFE,-,-,SL,SR"}, 0, "- -"}),
    [](const ::testing::TestParamInfo<FileCase>& info) { return std::string(info.param.name); });

// The dropped channels of the eight-channel case carry the surround tones too (so that a
// drop that did not happen would double them); their presence is covered by the level
// bound in ExpectTonesPlaced.

TEST(StdinTest, WavWithUnknownSizesFromAPipe) {
  const std::string dir = zrtest::MakeTestDir();
  std::vector<double> tones(kSlotTone, kSlotTone + 6);
  const size_t frames = 48000 / 2 + 300;
  std::string wav = StreamWavHeader(6, 48000, 0x3F) + ToS16le(Tones(tones, kLevel, frames, 48000));
  const std::string output = dir + "/stdin.spdif";
  RunResult run = RunTool({"-", output}, &wav);
  ASSERT_EQ(run.exitCode, 0) << run.err;
  EXPECT_NE(run.err.find("stdin"), std::string::npos) << run.err;
  zrtest::DecodedAudio decoded = zrtest::DecodeSpdif(output);
  ASSERT_TRUE(decoded.ok) << decoded.messages;
  ExpectTonesPlaced(decoded, kStraight);
  EXPECT_EQ(decoded.FrameCount(), (frames + 480 + 511) / 512 * 512);
}

// A stream saved to a file keeps its placeholder sizes; that is no truncation.
TEST(StdinTest, SavedStreamWavIsReadToItsEnd) {
  const std::string dir = zrtest::MakeTestDir();
  std::vector<double> tones(kSlotTone, kSlotTone + 6);
  const size_t frames = 48000 / 4 + 17;
  for (uint32_t placeholder : {0xFFFFFFFFu, 0x7FFFEFFCu}) {
    std::string wav = StreamWavHeader(6, 48000, 0x3F);
    for (int i = 0; i < 4; ++i) wav[wav.size() - 4 + i] = static_cast<char>((placeholder >> (8 * i)) & 0xFF);
    wav += ToS16le(Tones(tones, kLevel, frames, 48000));
    const std::string input = dir + "/saved.wav", output = dir + "/saved.spdif";
    ASSERT_TRUE(zrtest::WriteBinaryFile(input, wav.data(), wav.size()));
    RunResult run = RunTool({"-q", "-f", input, output});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(FileSize(output), static_cast<long long>((frames + 480 + 511) / 512 * 2048));
  }
}

// A pipe's WAV with real sizes: its length is believed, so a cut-off stream is reported.
TEST(StdinTest, PipedWavShorterThanItsHeaderIsTruncated) {
  const std::string dir = zrtest::MakeTestDir();
  const std::string good = dir + "/good.wav";
  std::vector<double> tones(kSlotTone, kSlotTone + 6);
  ASSERT_TRUE(WriteAudio(good, SF_FORMAT_WAV | SF_FORMAT_PCM_16, 6, 48000, Tones(tones, kLevel, 24000, 48000)));
  std::string whole = zrtest::ReadWholeFile(good);
  RunResult full = RunTool({"-q", "-", dir + "/full.spdif"}, &whole);
  EXPECT_EQ(full.exitCode, 0) << full.err;
  EXPECT_EQ(FileSize(dir + "/full.spdif"), (24000 + 480 + 511) / 512 * 2048);

  std::string cut = whole.substr(0, whole.size() / 2);
  RunResult run = RunTool({"-", dir + "/cut.spdif"}, &cut);
  EXPECT_EQ(run.exitCode, 3) << run.err;
  EXPECT_NE(run.err.find("stdin: truncated"), std::string::npos) << run.err;
  EXPECT_FALSE(FileExists(dir + "/cut.spdif"));
}

// FLAC on a pipe (flac -dc, sox -t flac -) is read in order; a CAF on a pipe either
// encodes or gets a plain message naming what stdin takes, never a misleading one.
TEST(StdinTest, FlacFromAPipeEncodesAndOtherFormatsSayWhatStdinTakes) {
  const std::string dir = zrtest::MakeTestDir();
  std::vector<double> tones(kSlotTone, kSlotTone + 6);
  const size_t frames = 48000 / 2 + 77;
  const std::string flac = dir + "/in.flac", caf = dir + "/in.caf";
  ASSERT_TRUE(WriteAudio(flac, SF_FORMAT_FLAC | SF_FORMAT_PCM_16, 6, 48000, Tones(tones, kLevel, frames, 48000)));
  ASSERT_TRUE(WriteAudio(caf, SF_FORMAT_CAF | SF_FORMAT_PCM_16, 6, 48000, Tones(tones, kLevel, frames, 48000)));
  std::string data = zrtest::ReadWholeFile(flac);
  RunResult run = RunTool({"-", dir + "/flac.spdif"}, &data);
  ASSERT_EQ(run.exitCode, 0) << run.err;
  zrtest::DecodedAudio decoded = zrtest::DecodeSpdif(dir + "/flac.spdif");
  ASSERT_TRUE(decoded.ok) << decoded.messages;
  ExpectTonesPlaced(decoded, kStraight);
  EXPECT_EQ(decoded.FrameCount(), (frames + 480 + 511) / 512 * 512);

  data = zrtest::ReadWholeFile(caf);
  run = RunTool({"-", dir + "/caf.spdif"}, &data);
  if (run.exitCode == 0) {
    EXPECT_EQ(FileSize(dir + "/caf.spdif"), static_cast<long long>((frames + 480 + 511) / 512 * 2048));
  } else {
    EXPECT_EQ(run.exitCode, 3);
    EXPECT_NE(run.err.find("from a pipe this tool reads WAV, RF64, W64 and FLAC"), std::string::npos) << run.err;
    EXPECT_EQ(run.err.find("holds 0"), std::string::npos) << run.err;
  }
}

// A film container is not audio libsndfile reads: the message gives the recipe that works.
TEST(StdinTest, AFilmGetsTheFfmpegRecipe) {
  const std::string dir = zrtest::MakeTestDir();
  const std::string film = dir + "/film.mkv";
  ASSERT_EQ(zrtest::RunProgram({"ffmpeg", "-v", "error", "-f", "lavfi", "-i", "anullsrc=r=48000:cl=5.1", "-t", "0.2",
                                "-c:a", "pcm_s16le", film},
                               dir + "/ffmpeg.out", dir + "/ffmpeg.log"),
            0)
      << zrtest::ReadWholeFile(dir + "/ffmpeg.log");
  RunResult run = RunTool({film, dir + "/film.dts"});
  EXPECT_EQ(run.exitCode, 3) << run.err;
  EXPECT_NE(run.err.find("ffmpeg -i film.mkv -ac 6 -f wav - | zrdtsienc - film.dts"), std::string::npos) << run.err;
}

}  // namespace
