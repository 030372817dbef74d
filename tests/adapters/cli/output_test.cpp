// The three containers as players see them, and the built-in test signals.
#include <gtest/gtest.h>

#include "cli_runner.h"

using namespace clitest;

namespace {

// The .spdif file serves as the reference: the WAV must hold the same bytes after its header, and
// the .dts file the same frames with the burst wrapping removed. All three come from separate
// runs, so the test also needs the encoder to give the same result each time.
TEST(ContainerOutputTest, FfprobeSeesDts51At48kHzInWavAndDts) {
  const std::string dir = zrtest::MakeTestDir();
  for (const char* name : {"/ident.wav", "/ident.dts", "/ident.spdif"}) {
    const std::string path = dir + name;
    RunResult run = RunTool({"-q", "--test-signal", "ident", "--duration", "1.5", path});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    // Both branches yield one string of codec, rate, channels and layout. The bare burst file has
    // it put together from the decoder's fields, the other two get it from Probe.
    std::string probe = std::string(name).find(".spdif") != std::string::npos
                            ? [&] {
                                zrtest::DecodedAudio d = zrtest::DecodeSpdif(path);
                                return d.codec + " " + std::to_string(d.sampleRate) + " " +
                                       std::to_string(d.channels) + " " + d.layout;
                              }()
                            : Probe(path);
    EXPECT_EQ(probe, "dts 48000 6 5.1(side)") << name;
  }
  // 1.5 s is 72000 samples; with 480 more, rounded up to whole frames of 512, that is 72991 / 512
  // = 142. Without the 480 it would be 141.
  const size_t frames = (72000 + 480 + 511) / 512;  // drained: every sample decodable
  EXPECT_EQ(FileSize(dir + "/ident.spdif"), static_cast<long long>(frames * 2048));
  EXPECT_EQ(FileSize(dir + "/ident.wav"), static_cast<long long>(80 + frames * 2048));
  // The .dts file drops the preamble and padding of each 2048-byte burst: 142 * 2031 = 288402
  // bytes against 290816.
  EXPECT_EQ(FileSize(dir + "/ident.dts"), static_cast<long long>(frames * 2031));

  // The WAV's samples are the bursts unchanged; the .dts frames are their payloads in
  // stream order and begin with the core sync word.
  const std::string spdif = zrtest::ReadWholeFile(dir + "/ident.spdif");
  const std::string wav = zrtest::ReadWholeFile(dir + "/ident.wav");
  const std::string dts = zrtest::ReadWholeFile(dir + "/ident.dts");
  EXPECT_EQ(wav.substr(80), spdif);
  for (size_t f = 0; f < frames; ++f) {
    ASSERT_EQ(dts.compare(f * 2031, 4, "\x7F\xFE\x80\x01"), 0) << "frame " << f;
  }
  // Bursts hold 16-bit words low byte first, so byte 2030, the high half of the frame's last word,
  // sits one place further on, at 8 + 2031.
  EXPECT_EQ(static_cast<unsigned char>(dts[2030]), static_cast<unsigned char>(spdif[8 + 2031]));
}

TEST(ContainerOutputTest, DtsFileDecodesLikeTheBurstStream) {
  const std::string dir = zrtest::MakeTestDir();
  ASSERT_EQ(RunTool({"-q", "--test-signal", "sweep", "--duration", "1", dir + "/s.dts"}).exitCode, 0);
  ASSERT_EQ(RunTool({"-q", "--test-signal", "sweep", "--duration", "1", dir + "/s.spdif"}).exitCode, 0);
  ASSERT_EQ(zrtest::RunProgram({"ffmpeg", "-v", "error", "-nostdin", "-i", dir + "/s.dts", "-f", "f32le", "-"},
                               dir + "/dts.pcm", dir + "/dts.log"),
            0)
      << zrtest::ReadWholeFile(dir + "/dts.log");
  zrtest::DecodedAudio fromBursts = zrtest::DecodeSpdif(dir + "/s.spdif");
  ASSERT_TRUE(fromBursts.ok);
  std::string pcm = zrtest::ReadWholeFile(dir + "/dts.pcm");
  // This has to stop the test on a mismatch, since memcmp below reads pcm.size() bytes from both
  // buffers.
  ASSERT_EQ(pcm.size(), fromBursts.samples.size() * sizeof(float));
  EXPECT_EQ(std::memcmp(pcm.data(), fromBursts.samples.data(), pcm.size()), 0);
}

TEST(TestSignalTest, IdentVisitsEachChannelInTurn) {
  const std::string dir = zrtest::MakeTestDir();
  const std::string path = dir + "/ident.spdif";
  RunResult run = RunTool({"--test-signal", "ident", "--duration", "3", path});
  ASSERT_EQ(run.exitCode, 0) << run.err;
  EXPECT_NE(run.err.find("channel identification"), std::string::npos) << run.err;
  zrtest::DecodedAudio d = zrtest::DecodeSpdif(path);
  ASSERT_TRUE(d.ok) << d.messages;
  // The division truncates before the multiplication, which leaves whole frames: 283 * 512 =
  // 144896 samples.
  ASSERT_EQ(d.FrameCount(), (144000u + 480 + 511) / 512 * 512);
  // Turns of 0.5 s in the order L, C, R, Rs, Ls, LFE (decoded channels 0, 2, 1, 5, 4, 3).
  const int order[6] = {0, 2, 1, 5, 4, 3};
  // Turn 1 therefore looks up order[1] = 2 and expects 630 Hz.
  const double hz[6] = {500, 800, 630, 50, 1250, 1000};  // by decoded channel
  for (int turn = 0; turn < 6; ++turn) {
    // A quarter of a second from inside the turn: turn 1 covers samples 24000 to 48000 and is
    // measured from 27000 to 39000. The margins keep a delayed or fading tone of a neighbouring
    // turn out of the window.
    const size_t start = static_cast<size_t>(turn) * 24000 + 3000, end = start + 12000;
    for (int c = 0; c < 6; ++c) {
      std::vector<float> ch = d.Channel(c);
      std::vector<float> part(ch.begin() + static_cast<long>(start), ch.begin() + static_cast<long>(end));
      // Every channel is measured at the frequency of the turn's own channel, so a low value
      // elsewhere means that this tone did not leak there.
      double a = ToneAmplitude(part, hz[order[turn]], 0);
      if (c == order[turn]) {
        EXPECT_GT(a, 0.15) << "turn " << turn << " channel " << c;
      } else {
        EXPECT_LT(a, 0.003) << "turn " << turn << " channel " << c;
      }
    }
  }
  EXPECT_LT(hz[3], 120.0);
}

TEST(TestSignalTest, SweepAndPinkNoiseDecode) {
  const std::string dir = zrtest::MakeTestDir();
  for (const char* signal : {"sweep", "pink"}) {
    const std::string path = dir + "/" + signal + ".spdif";
    RunResult run = RunTool({"-q", "--test-signal", signal, "--duration", "1.2", path});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    zrtest::DecodedAudio d = zrtest::DecodeSpdif(path);
    ASSERT_TRUE(d.ok) << d.messages;
    double peak = 0.0;
    for (float v : d.samples) peak = std::max(peak, static_cast<double>(std::fabs(v)));
    // The peak is taken over all channels together. Silence fails the lower bound, a level near
    // full scale the upper one.
    EXPECT_GT(peak, 0.05) << signal;
    EXPECT_LT(peak, 0.9) << signal;
  }
}

TEST(HelpTest, HelpAndVersionGoToStdout) {
  RunResult help = RunTool({"--help"});
  EXPECT_EQ(help.exitCode, 0);
  EXPECT_NE(help.out.find("Usage: zrdtsienc"), std::string::npos);
  // The same code 4 that OutputSafetyTest expects when an output exists already.
  EXPECT_NE(help.out.find("  4  output error"), std::string::npos);
  RunResult version = RunTool({"--version"});
  EXPECT_EQ(version.exitCode, 0);
  EXPECT_EQ(version.out.compare(0, 10, "zrdtsienc "), 0) << version.out;
}

}  // namespace
