// The dca PCM as ALSA's own tools and the command-line encoder see it: aplay and
// speaker-test play through it into the capture file; the captured bursts must equal what
// the encoder object and zrdtsienc produce for the same samples.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "alsa_test_support.h"

namespace {

using zralsatest::SampleFormat;

// Gives each test its own directory and capture path, and runs the external programs. The
// configuration is set once per suite, ahead of the first test.
class DcaToolTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { zralsatest::UseTestConfig(); }
  void SetUp() override {
    dir_ = zrtest::MakeTestDir();
    ASSERT_FALSE(dir_.empty());
    path_ = dir_ + "/out.spdif";
  }
  // Each run replaces stderr_, so a failure message that prints it shows the output of the latest
  // program only. The exit code is returned unjudged, because some tests expect a failure.
  int Run(const std::vector<std::string>& args) {
    int rc = zrtest::RunProgram(args, dir_ + "/stdout.txt", dir_ + "/stderr.txt");
    stderr_ = zrtest::ReadWholeFile(dir_ + "/stderr.txt");
    return rc;
  }
  std::string dir_, path_, stderr_;
};

struct AplayCase {
  const char* name;
  SampleFormat format;
  const char* alsaFormat;
  const char* period;
  const char* buffer;
};
// GoogleTest finds this overload by argument type and prints the case's name instead of the
// struct's raw bytes.
void PrintTo(const AplayCase& c, std::ostream* os) { *os << c.name; }

// None of the periods is a multiple of the 512-frame burst, so bursts have to be assembled across
// period boundaries. Each buffer holds four periods.
const AplayCase kAplayCases[] = {
    {"S16_period1000", SampleFormat::kS16, "S16_LE", "1000", "4000"},
    {"S16_period2400", SampleFormat::kS16, "S16_LE", "2400", "9600"},
    {"Float_period500", SampleFormat::kFloat, "FLOAT_LE", "500", "2000"},
};

class AplayTest : public DcaToolTest, public ::testing::WithParamInterface<AplayCase> {};

TEST_P(AplayTest, PlaysRawSixChannelsIntoTheEncodersBursts) {
  const AplayCase& c = GetParam();
  const size_t frames = 48000;
  const std::string input = dir_ + "/in.raw";
  std::vector<uint8_t> samples = zralsatest::ToneFrames(frames, c.format, false);
  ASSERT_TRUE(zrtest::WriteBinaryFile(input, samples.data(), samples.size()));
  ASSERT_EQ(Run({"aplay", "-q", "-t", "raw", "-f", c.alsaFormat, "-c", "6", "-r", "48000",
                 "--period-size=" + std::string(c.period), "--buffer-size=" + std::string(c.buffer),
                 "-D", zralsatest::CapturePcm(path_), input}),
            0)
      << stderr_;
  // aplay ends with silence up to a whole period, or a whole period of it, and drain adds
  // the codec delay's: zeros behind the tones, as many as the capture holds.
  std::string captured = zrtest::ReadWholeFile(path_);
  const size_t period = std::stoul(c.period);
  ASSERT_EQ(captured.size() % 2048, 0u);
  const size_t bursts = captured.size() / 2048;
  // The exact count depends on how much silence aplay appends, so only a range is required: for
  // 48000 frames and a period of 1000 it is 95 to 97 bursts.
  ASSERT_GE(bursts, zralsatest::DrainedBursts(frames));
  ASSERT_LE(bursts, zralsatest::DrainedBursts(frames + period));
  std::vector<uint8_t> slot = zralsatest::ToneFrames(frames, c.format, true);
  // The reference input is padded to the length the capture implies, which makes the comparison
  // exact whichever count aplay produced. At least 95 bursts were asserted, 48640 frames, so the
  // resize cannot cut into the tones. Zero bytes are silence in both sample formats.
  slot.resize(bursts * 512 * 6 * (c.format == SampleFormat::kS16 ? 2 : 4), 0);
  EXPECT_TRUE(captured == zralsatest::ReferenceBursts(slot, c.format == SampleFormat::kS16 ? 0 : 1));
  zrtest::DecodedAudio decoded = zrtest::DecodeSpdif(path_);
  EXPECT_EQ(zralsatest::CheckTones(decoded), "");
  // Every burst must decode to 512 frames, so a burst the decoder dropped shows up here even if
  // the tones look right.
  EXPECT_EQ(decoded.FrameCount(), bursts * 512);
}

INSTANTIATE_TEST_SUITE_P(Cases, AplayTest, ::testing::ValuesIn(kAplayCases),
                         [](const ::testing::TestParamInfo<AplayCase>& info) { return std::string(info.param.name); });

TEST_F(DcaToolTest, AplayNamesASlaveThatCannotTakeStereo) {
  const std::string input = dir_ + "/in.raw";
  std::vector<uint8_t> samples = zralsatest::ToneFrames(4800, SampleFormat::kS16, false);
  ASSERT_TRUE(zrtest::WriteBinaryFile(input, samples.data(), samples.size()));
  EXPECT_NE(Run({"aplay", "-q", "-t", "raw", "-f", "S16_LE", "-c", "6", "-r", "48000", "-D",
                 "dca:SLAVE=zrmono", input}),
            0);
  // A nonzero exit could have many causes; the text proves that the slave's channel count was the
  // reason and that the message names the slave.
  EXPECT_NE(stderr_.find("slave PCM zrmono cannot take 2 channels"), std::string::npos) << stderr_;
}

TEST_F(DcaToolTest, AplayRefusesFiveChannelsWithoutAPlug) {
  const std::string input = dir_ + "/in.raw";
  // Five channels of two bytes make 10 bytes per frame, so this is 4800 frames of silence.
  std::vector<uint8_t> samples(4800 * 10, 0);
  ASSERT_TRUE(zrtest::WriteBinaryFile(input, samples.data(), samples.size()));
  EXPECT_NE(Run({"aplay", "-q", "-t", "raw", "-f", "S16_LE", "-c", "5", "-r", "48000", "-D",
                 zralsatest::CapturePcm(path_), input}),
            0);
  EXPECT_NE(stderr_.find("Channels count non available"), std::string::npos) << stderr_;
  // The refusal has to come before any audio is sent, so nothing may have reached the capture
  // file.
  EXPECT_EQ(zrtest::ReadWholeFile(path_), "");
}

// The samples speaker-test generates are not known here, so there is no reference to compare with.
// The test relies on whole bursts, a clean decode, and a decoded length of 512 frames per burst.
TEST_F(DcaToolTest, SpeakerTestRunsToTheEndAndItsOutputDecodes) {
  ASSERT_EQ(Run({"speaker-test", "-D", zralsatest::CapturePcm(path_), "-c", "6", "-l", "1"}), 0) << stderr_;
  std::string captured = zrtest::ReadWholeFile(path_);
  ASSERT_GT(captured.size(), 0u);
  EXPECT_EQ(captured.size() % 2048, 0u) << "whole bursts only";
  zrtest::DecodedAudio decoded = zrtest::DecodeSpdif(path_);
  ASSERT_TRUE(decoded.ok) << decoded.messages;
  EXPECT_EQ(decoded.codec, "dts");
  EXPECT_EQ(decoded.channels, 6);
  EXPECT_EQ(decoded.FrameCount(), captured.size() / 2048 * 512);
  EXPECT_EQ(zrtest::UnexpectedMessages(decoded.messages), "");
}

TEST_F(DcaToolTest, PluginBurstsEqualTheCommandLineEncoders) {
  const std::string cli = ZR_CLI_PATH;
  if (cli.empty()) GTEST_SKIP() << "zrdtsienc is not built";
  // 24077 is 47 * 512 + 13, so the input ends inside a frame and both paths have to pad it.
  const size_t frames = 24000 + 77;
  const std::string alsaInput = dir_ + "/alsa.raw", slotInput = dir_ + "/slot.raw", cliOut = dir_ + "/cli.spdif";
  std::vector<uint8_t> alsaOrder = zralsatest::ToneFrames(frames, SampleFormat::kS16, false);
  std::vector<uint8_t> slotOrder = zralsatest::ToneFrames(frames, SampleFormat::kS16, true);
  ASSERT_TRUE(zrtest::WriteBinaryFile(alsaInput, alsaOrder.data(), alsaOrder.size()));
  // The command-line encoder gets its raw input already in slot order, while the plugin gets ALSA
  // order and must reorder it; equal bursts therefore also prove the plugin's channel mapping.
  ASSERT_TRUE(zrtest::WriteBinaryFile(slotInput, slotOrder.data(), slotOrder.size()));
  ASSERT_EQ(Run({cli, "--raw", "s16le", slotInput, cliOut}), 0) << stderr_;
  // aplay pads its last period with silence (24077 frames become 313 periods of 77, 24101
  // frames); the encoder pads the last frame with zeros too, so the bursts are the same, and
  // the plugin's drain adds one burst for the codec delay (37 + 480 frames reach past it).
  ASSERT_EQ(Run({"aplay", "-q", "-t", "raw", "-f", "S16_LE", "-c", "6", "-r", "48000", "--period-size=77",
                 "--buffer-size=616", "-D", zralsatest::CapturePcm(path_), alsaInput}),
            0)
      << stderr_;
  std::string fromCli = zrtest::ReadWholeFile(cliOut), fromPlugin = zrtest::ReadWholeFile(path_);
  // The 24077 frames round up to 48 bursts, and the drain adds one: 49 * 2048 = 100352 bytes.
  EXPECT_EQ(fromPlugin.size(), (frames + 511) / 512 * 2048 + 2048);
  // Comparing only as many bytes as the command-line output has leaves room for the plugin's extra
  // drain burst at the end.
  EXPECT_TRUE(fromPlugin.compare(0, fromCli.size(), fromCli) == 0)
      << fromPlugin.size() << " vs " << fromCli.size() << " bytes";
}

}  // namespace
