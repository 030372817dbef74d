// The plugin as GStreamer's own tools load it (GST_PLUGIN_PATH at the build's plugin
// folder): gst-inspect-1.0 lists it, gst-launch-1.0 pipelines encode files and test signals,
// and what comes out is decoded by GStreamer (dcaparse ! dtsdec) and by ffmpeg, probed in
// Matroska, and compared with the bursts of the built zrdtsienc for the same samples.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "cli/cli_runner.h"

#ifndef ZR_GST_PLUGIN_DIR
#error "ZR_GST_PLUGIN_DIR must name the folder of the built plugin"
#endif
#ifndef ZR_GST_TEST_REGISTRY
#error "ZR_GST_TEST_REGISTRY must name the registry file of the tests"
#endif

using namespace clitest;

namespace {

constexpr double kLevel = 0.3;
constexpr size_t kFrame = 512, kDelay = 480, kBurst = 2048;
// Tones by channel, L R C LFE Ls Rs (the LFE's below 120 Hz).
const double kTone[6] = {440.0, 554.0, 659.0, 60.0, 784.0, 988.0};
const char* const kName[6] = {"L", "R", "C", "LFE", "Ls", "Rs"};
const std::vector<int> kMap51Back = {SF_CHANNEL_MAP_LEFT, SF_CHANNEL_MAP_RIGHT, SF_CHANNEL_MAP_CENTER,
                                     SF_CHANNEL_MAP_LFE,  SF_CHANNEL_MAP_REAR_LEFT, SF_CHANNEL_MAP_REAR_RIGHT};

size_t BurstsFor(size_t frames) { return (frames + kDelay + kFrame - 1) / kFrame; }

class GstTool : public ::testing::Test {
 protected:
  void SetUp() override {
    // The plugin from this build, with a registry of the tests' own so that no stale
    // cache of another build is used.
    setenv("GST_PLUGIN_PATH", ZR_GST_PLUGIN_DIR, 1);
    setenv("GST_REGISTRY_1_0", ZR_GST_TEST_REGISTRY, 1);
    dir_ = zrtest::MakeTestDir();
    ASSERT_FALSE(dir_.empty());
  }
  std::string Path(const std::string& name) const { return dir_ + "/" + name; }

  // Runs a gst-launch-1.0 pipeline given as its words; true when it ended with EOS.
  bool Launch(const std::vector<std::string>& words, std::string* log = nullptr) {
    std::vector<std::string> args = {"gst-launch-1.0", "-q"};
    args.insert(args.end(), words.begin(), words.end());
    const std::string out = Path("launch.out"), err = Path("launch.err");
    int rc = zrtest::RunProgram(args, out, err);
    std::string text = zrtest::ReadWholeFile(out) + zrtest::ReadWholeFile(err);
    if (log) *log = text;
    EXPECT_TRUE(log || rc == 0) << text;
    return rc == 0;
  }

  // Interleaved floats of a six-channel decode; `args` is the decoder's command.
  std::vector<float> DecodeFloats(const std::vector<std::string>& args, const std::string& pcm) {
    const std::string log = pcm + ".log";
    int rc = zrtest::RunProgram(args, pcm, log);
    EXPECT_EQ(rc, 0) << zrtest::ReadWholeFile(log);
    std::string bytes = zrtest::ReadWholeFile(pcm);
    std::vector<float> out(bytes.size() / sizeof(float));
    if (!out.empty()) std::memcpy(out.data(), bytes.data(), out.size() * sizeof(float));
    return out;
  }

  std::string dir_;
};

// Every input channel's tone on its own decoded channel only, from the first samples to the
// last ones: the decoded stream is one frame per burst long and the last input samples,
// delayed by the codec, are still in it.
void ExpectTonesInPlace(const std::vector<float>& interleaved, size_t inputFrames, const char* decoder) {
  ASSERT_EQ(interleaved.size(), BurstsFor(inputFrames) * kFrame * 6) << decoder;
  const size_t frames = interleaved.size() / 6;
  for (int d = 0; d < 6; ++d) {
    std::vector<float> channel(frames);
    for (size_t n = 0; n < frames; ++n) channel[n] = interleaved[n * 6 + d];
    for (int c = 0; c < 6; ++c) {
      double a = ToneAmplitude(channel, kTone[c], 2048);
      if (c == d) {
        EXPECT_GT(a, kLevel * 0.7) << decoder << ": " << kName[c] << " weak";
        EXPECT_LT(a, kLevel * 1.3) << decoder << ": " << kName[c] << " too loud";
      } else {
        EXPECT_LT(a, kLevel * 0.01) << decoder << ": " << kName[c] << " leaks into " << kName[d];
      }
    }
    // The last 2048 input samples, where the codec delay puts them.
    std::vector<float> end(channel.begin() + static_cast<long>(inputFrames + kDelay - 2048),
                           channel.begin() + static_cast<long>(inputFrames + kDelay));
    EXPECT_GT(ToneAmplitude(end, kTone[d], 0), kLevel * 0.7) << decoder << ": the end of " << kName[d];
  }
}

TEST_F(GstTool, InspectListsTheElementWithItsCapsAndProperties) {
  const std::string out = Path("inspect.out"), err = Path("inspect.err");
  ASSERT_EQ(zrtest::RunProgram({"gst-inspect-1.0", "zrdtsenc"}, out, err), 0) << zrtest::ReadWholeFile(err);
  const std::string text = zrtest::ReadWholeFile(out);
  for (const char* part : {"Codec/Encoder/Audio", "GstAudioEncoder", "SINK template", "F64LE",
                           "channel-mask: { (bitmask)0x000000000000003f, (bitmask)0x0000000000000c0f }",
                           "SRC template", "audio/x-dts", "framed: true", "Element Properties",
                           "perfect-timestamp", "tolerance"}) {
    EXPECT_NE(text.find(part), std::string::npos) << part << " missing in:\n" << text;
  }
}

// A six-channel WAV with a tone per channel, 1 s (not a whole number of frames), through
// audioconvert to .dts; GStreamer's parser and decoder and ffmpeg each find every channel in
// its place over the whole length.
TEST_F(GstTool, WavToDtsDecodesWithEveryChannelInPlace) {
  const size_t frames = 48000;
  const std::string wav = Path("tones.wav"), dts = Path("tones.dts");
  ASSERT_TRUE(WriteAudio(wav, SF_FORMAT_WAVEX | SF_FORMAT_PCM_24, 6, 48000,
                         Tones(std::vector<double>(kTone, kTone + 6), kLevel, frames, 48000), kMap51Back));
  ASSERT_TRUE(Launch({"filesrc", "location=" + wav, "!", "wavparse", "!", "audioconvert", "!",
                      "zrdtsenc", "!", "filesink", "location=" + dts}));
  EXPECT_EQ(FileSize(dts), static_cast<long long>(BurstsFor(frames) * 2031));

  const std::string gstPcm = Path("gst.f32");
  ASSERT_TRUE(Launch({"filesrc", "location=" + dts, "!", "dcaparse", "!", "dtsdec", "!",
                      "audioconvert", "!", "audio/x-raw,format=F32LE,channels=6", "!", "filesink",
                      "location=" + gstPcm}));
  std::string bytes = zrtest::ReadWholeFile(gstPcm);
  std::vector<float> gst(bytes.size() / sizeof(float));
  if (!gst.empty()) std::memcpy(gst.data(), bytes.data(), gst.size() * sizeof(float));
  ExpectTonesInPlace(gst, frames, "dtsdec");

  ExpectTonesInPlace(DecodeFloats({"ffmpeg", "-v", "error", "-nostdin", "-i", dts, "-f", "f32le", "-"},
                                  Path("ffmpeg.f32")),
                     frames, "ffmpeg");
}

// 16-bit samples at 48 kHz go in unchanged: the bursts are the command-line tool's for the
// same file, and the stream runs on into the drained tail.
TEST_F(GstTool, BurstsEqualTheCommandLineToolsForTheSameSamples) {
  const size_t frames = 5000;
  const std::string wav = Path("noise.wav"), gst = Path("gst.spdif"), cli = Path("cli.spdif");
  std::vector<double> noise = zrtest::WhiteNoise(0.5, frames * 6, 21);
  ASSERT_TRUE(WriteAudio(wav, SF_FORMAT_WAVEX | SF_FORMAT_PCM_16, 6, 48000, noise, kMap51Back));
  ASSERT_TRUE(Launch({"filesrc", "location=" + wav, "!", "wavparse", "!",
                      "audio/x-raw,format=S16LE,rate=48000,channels=6", "!", "zrdtsenc", "!",
                      "audio/x-raw", "!", "filesink", "location=" + gst}));
  RunResult tool = RunTool({wav, cli});
  ASSERT_EQ(tool.exitCode, 0) << tool.err;

  const std::string ours = zrtest::ReadWholeFile(gst), theirs = zrtest::ReadWholeFile(cli);
  EXPECT_EQ(ours.size(), BurstsFor(frames) * kBurst);
  // The tool ends the stream with the last partial frame, or drains the tail as we do.
  const size_t flushed = (frames + kFrame - 1) / kFrame * kBurst;
  ASSERT_TRUE(theirs.size() == flushed || theirs.size() == BurstsFor(frames) * kBurst) << theirs.size();
  EXPECT_TRUE(ours.compare(0, theirs.size(), theirs) == 0) << "the bursts differ";
}

// matroskamux takes the core frames; ffprobe sees DTS 5.1.
TEST_F(GstTool, MatroskaHoldsDts51) {
  const std::string mka = Path("test.mka");
  ASSERT_TRUE(Launch({"audiotestsrc", "num-buffers=50", "samplesperbuffer=960", "!",
                      "audio/x-raw,channels=6,rate=48000", "!", "audioconvert", "!", "zrdtsenc", "!",
                      "matroskamux", "!", "filesink", "location=" + mka}));
  EXPECT_EQ(Probe(mka), "dts 48000 6 5.1(side)");
}

// The bursts as S16LE stereo: an S/PDIF stream ffmpeg decodes, a frame per burst.
TEST_F(GstTool, PcmOutputDecodesAsSpdif) {
  const size_t frames = 50 * 960;
  const std::string spdif = Path("test.spdif");
  ASSERT_TRUE(Launch({"audiotestsrc", "num-buffers=50", "samplesperbuffer=960", "!",
                      "audio/x-raw,channels=6,rate=48000", "!", "audioconvert", "!", "zrdtsenc", "!",
                      "audio/x-raw,format=S16LE,channels=2", "!", "filesink", "location=" + spdif}));
  EXPECT_EQ(FileSize(spdif), static_cast<long long>(BurstsFor(frames) * kBurst));
  zrtest::DecodedAudio decoded = zrtest::DecodeSpdif(spdif);
  ASSERT_TRUE(decoded.ok) << decoded.messages;
  EXPECT_EQ(decoded.codec, "dts");
  EXPECT_EQ(decoded.channels, 6);
  EXPECT_EQ(decoded.FrameCount(), BurstsFor(frames) * kFrame);
  EXPECT_EQ(zrtest::UnexpectedMessages(decoded.messages), "");
}

}  // namespace
