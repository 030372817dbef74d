// The dca PCM through alsa-lib: clients write known tones in ALSA's channel order with
// several formats, access modes and period sizes; the stream captured behind the plugin
// must be exactly the encoder's bursts for the same samples in slot order, and decode as
// 5.1 DTS with every tone on its own channel.
#include <alsa/asoundlib.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include "alsa_test_support.h"

namespace {

using zralsatest::SampleFormat;

size_t BytesPerSample(SampleFormat f) { return f == SampleFormat::kS16 ? 2 : 4; }
// Wide integer formats are not covered here; DcaWideFormatTest sets those on the PCM itself.
snd_pcm_format_t AlsaFormat(SampleFormat f) {
  return f == SampleFormat::kS16 ? SND_PCM_FORMAT_S16_LE : SND_PCM_FORMAT_FLOAT_LE;
}
// The number the reference encoder helpers take for the sample format: 0 for S16, 1 for float32.
// Some tests pass the literal instead of calling this.
uint32_t EncoderFormat(SampleFormat f) { return f == SampleFormat::kS16 ? 0 : 1; }
using zralsatest::DrainedBursts;
using zralsatest::WithDrainTail;

// Shared fixture: each test opens a PCM that plays into path_, configures it, writes, drains and
// closes it, then compares the captured file with reference bursts. The parameterised fixtures
// below derive from it.
class DcaPcmTest : public ::testing::Test {
 protected:
  // googletest runs this once for each test suite, so each derived fixture also gets the test
  // configuration before its first open.
  static void SetUpTestSuite() { zralsatest::UseTestConfig(); }
  void SetUp() override {
    dir_ = zrtest::MakeTestDir();
    ASSERT_FALSE(dir_.empty());
    path_ = dir_ + "/out.spdif";
  }
  // A fatal assertion can leave a test before its Close call, so the handle is released here.
  // Close and a refused open both leave pcm_ null, which keeps the handle from being closed twice.
  void TearDown() override {
    if (pcm_ != nullptr) snd_pcm_close(pcm_);
  }

  // Mode 0 opens the PCM blocking, so a write waits for room in the ring instead of returning
  // -EAGAIN.
  int Open(const std::string& name) { return snd_pcm_open(&pcm_, name.c_str(), SND_PCM_STREAM_PLAYBACK, 0); }

  // hw and sw parameters; startThreshold 0 keeps ALSA's default (the buffer size).
  ::testing::AssertionResult Configure(SampleFormat format, snd_pcm_access_t access,
                                       snd_pcm_uframes_t period, snd_pcm_uframes_t buffer,
                                       snd_pcm_uframes_t startThreshold = 0,
                                       unsigned channels = 6) {
    snd_pcm_hw_params_t* hw;
    // The alloca macro takes the structure from this function's stack: it needs no free, but it
    // must not outlive the call.
    snd_pcm_hw_params_alloca(&hw);
    int err = snd_pcm_hw_params_any(pcm_, hw);
    // Each step runs only if the ones before it succeeded, so err keeps the first failure for the
    // message. The period, buffer and rate are requested exactly, not as nearest values, because
    // the tests compute fill levels from these numbers.
    if (err >= 0) err = snd_pcm_hw_params_set_access(pcm_, hw, access);
    if (err >= 0) err = snd_pcm_hw_params_set_format(pcm_, hw, AlsaFormat(format));
    if (err >= 0) err = snd_pcm_hw_params_set_channels(pcm_, hw, channels);
    if (err >= 0) err = snd_pcm_hw_params_set_rate(pcm_, hw, 48000, 0);
    if (err >= 0) err = snd_pcm_hw_params_set_period_size(pcm_, hw, period, 0);
    if (err >= 0) err = snd_pcm_hw_params_set_buffer_size(pcm_, hw, buffer);
    if (err >= 0) err = snd_pcm_hw_params(pcm_, hw);
    if (err < 0) return ::testing::AssertionFailure() << "hw_params: " << snd_strerror(err);
    // The software parameters are read back and changed in one field, so the other settings stay
    // as alsa-lib chose them. This has to follow snd_pcm_hw_params, which installs the
    // configuration they belong to.
    if (startThreshold != 0) {
      snd_pcm_sw_params_t* sw;
      snd_pcm_sw_params_alloca(&sw);
      err = snd_pcm_sw_params_current(pcm_, sw);
      if (err >= 0) err = snd_pcm_sw_params_set_start_threshold(pcm_, sw, startThreshold);
      if (err >= 0) err = snd_pcm_sw_params(pcm_, sw);
      if (err < 0) return ::testing::AssertionFailure() << "sw_params: " << snd_strerror(err);
    }
    return ::testing::AssertionSuccess();
  }

  // Writes interleaved `bytes` in pieces of `chunk` frames through the given access mode.
  ::testing::AssertionResult Write(const std::vector<uint8_t>& bytes, SampleFormat format,
                                   snd_pcm_access_t access, size_t chunk, unsigned channels = 6) {
    // Only the sample size is taken from format here, so 32-bit integer data can be passed as
    // kFloat.
    const size_t sampleBytes = BytesPerSample(format);
    const size_t frameBytes = sampleBytes * channels;
    // Counts whole frames only; bytes left over after the last whole frame are not written. 1000
    // frames of six S16 channels are 12000 bytes.
    const size_t frames = bytes.size() / frameBytes;
    std::vector<std::vector<uint8_t>> planes(channels);
    // A write may accept fewer frames than offered, so done advances by the returned count and the
    // next pass starts at the first frame not accepted.
    for (size_t done = 0; done < frames;) {
      size_t n = std::min(chunk, frames - done);
      const uint8_t* src = bytes.data() + done * frameBytes;
      snd_pcm_sframes_t w = 0;
      if (access == SND_PCM_ACCESS_RW_INTERLEAVED) {
        w = snd_pcm_writei(pcm_, src, n);
      } else if (access == SND_PCM_ACCESS_MMAP_INTERLEAVED) {
        w = snd_pcm_mmap_writei(pcm_, src, n);
      } else {
        // Holds at most eight channel pointers, so channels must not exceed 8.
        void* pointers[8];
        for (unsigned c = 0; c < channels; ++c) {
          planes[c].resize(n * sampleBytes);
          // Splits the interleaved frames into one plane per channel. For six S16 channels, sample
          // 3 of channel 2 comes from byte 3 * 12 + 2 * 2 = 40 of src and goes to byte 6 of plane
          // 2.
          for (size_t i = 0; i < n; ++i)
            std::memcpy(&planes[c][i * sampleBytes], src + i * frameBytes + c * sampleBytes, sampleBytes);
          pointers[c] = planes[c].data();
        }
        w = snd_pcm_writen(pcm_, pointers, n);
      }
      if (w < 0) return ::testing::AssertionFailure() << "write: " << snd_strerror(static_cast<int>(w));
      done += static_cast<size_t>(w);
    }
    return ::testing::AssertionSuccess();
  }

  // Fatal on nothing, this just ends the stream; the tests call it before reading the capture, so
  // that the file behind the plugin is complete.
  void Close() {
    snd_pcm_close(pcm_);
    pcm_ = nullptr;
  }
  std::string Captured() const { return zrtest::ReadWholeFile(path_); }

  std::string dir_, path_;
  snd_pcm_t* pcm_ = nullptr;
};

// One playback to try: how the client lays out its samples and how it sizes its ring and its
// writes. None of these may change the bursts that come out.
struct StreamCase {
  const char* name;
  SampleFormat format;
  snd_pcm_access_t access;
  // Both in frames. Configure asks for exactly these sizes, so a case whose sizes the plugin
  // cannot offer fails there.
  snd_pcm_uframes_t period, buffer;
  size_t chunk;   // frames per write call
  size_t frames;  // total; not a multiple of 512, so drain has a partial frame to flush
};
// googletest finds this overload by argument type and prints the case's name instead of a dump of
// the struct's bytes.
void PrintTo(const StreamCase& c, std::ostream* os) { *os << c.name; }

// Each buffer is four periods long. Periods such as 441 and 1000 do not line up with the 512-frame
// bursts, and the 256-frame buffer is smaller than one burst, so a burst has to be gathered across
// several refills. The names become test names, which is why they use only letters, digits and
// underscores.
const StreamCase kStreamCases[] = {
    {"S16_rw_period512", SampleFormat::kS16, SND_PCM_ACCESS_RW_INTERLEAVED, 512, 2048, 512, 24000 + 123},
    {"S16_rw_period64", SampleFormat::kS16, SND_PCM_ACCESS_RW_INTERLEAVED, 64, 256, 64, 12000 + 7},
    {"S16_rw_period441_chunk300", SampleFormat::kS16, SND_PCM_ACCESS_RW_INTERLEAVED, 441, 1764, 300, 20000 + 1},
    {"S16_mmap_period2048_chunk777", SampleFormat::kS16, SND_PCM_ACCESS_MMAP_INTERLEAVED, 2048, 8192, 777, 30000},
    {"S16_noninterleaved_period256", SampleFormat::kS16, SND_PCM_ACCESS_RW_NONINTERLEAVED, 256, 1024, 256, 15000},
    {"Float_rw_period1000", SampleFormat::kFloat, SND_PCM_ACCESS_RW_INTERLEAVED, 1000, 4000, 1000, 24000 + 300},
    {"Float_mmap_period480", SampleFormat::kFloat, SND_PCM_ACCESS_MMAP_INTERLEAVED, 480, 1920, 480, 20000 + 50},
    {"Float_rw_period128_chunk1", SampleFormat::kFloat, SND_PCM_ACCESS_RW_INTERLEAVED, 128, 512, 1, 9000 + 5},
};

class DcaStreamTest : public DcaPcmTest, public ::testing::WithParamInterface<StreamCase> {};

TEST_P(DcaStreamTest, CapturedBurstsAreTheEncodersAndDecodeToTheRightChannels) {
  const StreamCase& c = GetParam();
  // A fatal assertion inside the lambda leaves only the lambda; the checks after it still run, on
  // whatever has been captured by then.
  zralsatest::OnFreshThread([&] {
    ASSERT_EQ(Open(zralsatest::CapturePcm(path_)), 0);
    ASSERT_TRUE(Configure(c.format, c.access, c.period, c.buffer));
    // The last argument picks the channel order: false gives ALSA's order, as a client writes it,
    // and true gives the encoder's slot order, used for the reference below.
    std::vector<uint8_t> alsaOrder = zralsatest::ToneFrames(c.frames, c.format, false);
    ASSERT_TRUE(Write(alsaOrder, c.format, c.access, c.chunk));
    ASSERT_EQ(snd_pcm_drain(pcm_), 0);
    Close();
  });

  std::string captured = Captured();
  // This size check and the next one are fatal because the loop below reads 2048 bytes for each
  // burst from both strings.
  ASSERT_EQ(captured.size(), DrainedBursts(c.frames) * 2048) << "one burst per 512 frames and the drained tail";
  std::string reference = zralsatest::ReferenceBursts(
      WithDrainTail(zralsatest::ToneFrames(c.frames, c.format, true), EncoderFormat(c.format)),
      EncoderFormat(c.format));
  ASSERT_EQ(reference.size(), captured.size());
  for (size_t b = 0; b < captured.size() / 2048; ++b) {
    // Compares burst by burst, so that a failure names the first differing burst instead of only
    // reporting that two large blobs differ.
    ASSERT_EQ(0, std::memcmp(captured.data() + b * 2048, reference.data() + b * 2048, 2048))
        << "burst " << b;
  }

  zrtest::DecodedAudio decoded = zrtest::DecodeSpdif(path_);
  EXPECT_EQ(zralsatest::CheckTones(decoded), "");
  // The decoded audio must cover the input plus 480 frames of codec delay, rounded up to whole
  // bursts and no further. For 24123 frames that is 24603, so 49 bursts, or 25088 frames, which is
  // below the upper limit of 25115.
  EXPECT_GE(decoded.FrameCount(), c.frames + 480);
  EXPECT_LT(decoded.FrameCount(), c.frames + 480 + 512);
  EXPECT_EQ(zrtest::UnexpectedMessages(decoded.messages), "");
}

INSTANTIATE_TEST_SUITE_P(Cases, DcaStreamTest, ::testing::ValuesIn(kStreamCases),
                         [](const ::testing::TestParamInfo<StreamCase>& info) { return std::string(info.param.name); });

// S32_LE and S24_LE (24 bits in the low part of 32, sign in bit 23) go to the encoder as
// float32 with full scale at 1.0: the bursts are those of exactly those floats.
class DcaWideFormatTest : public DcaPcmTest, public ::testing::WithParamInterface<snd_pcm_format_t> {};

// Builds the same tones twice: as the integers the client writes, and as the floats the encoder
// should receive, already in slot order. The floats are derived from the rounded integers, not
// from the original tones, so the comparison can be exact.
TEST_P(DcaWideFormatTest, WideIntegersTravelAsFloats) {
  const snd_pcm_format_t format = GetParam();
  const size_t frames = 5000;
  std::vector<uint8_t> alsaOrder = zralsatest::ToneFrames(frames, SampleFormat::kFloat, false);
  std::vector<uint8_t> wide(alsaOrder.size()), slotFloats(alsaOrder.size());
  // i counts samples, not frames: six to a frame, four bytes each in the source and in both
  // outputs.
  for (size_t i = 0; i < frames * 6; ++i) {
    float x;
    std::memcpy(&x, &alsaOrder[i * 4], 4);
    uint32_t stored;
    float asFloat;
    if (format == SND_PCM_FORMAT_S32_LE) {
      // Scaling by 2^31 - 1 keeps an input of 1.0 inside int32_t. The product is taken in double
      // because float cannot hold 2147483647 exactly.
      int32_t v = static_cast<int32_t>(std::lrint(static_cast<double>(x) * 2147483647.0));
      stored = static_cast<uint32_t>(v);
      // Dividing by 2^31 after scaling up by 2^31 - 1 is intended: full scale for the encoder is
      // the power of two. The cast to float rounds the integer to float precision first.
      asFloat = static_cast<float>(v) * (1.0f / 2147483648.0f);
    } else {
      // For x = -0.5 the product -4194303.5 rounds to -4194304, stored as 0xC00000 with bit 23
      // set; the matching float is exactly -0.5.
      int32_t v = static_cast<int32_t>(std::lrint(static_cast<double>(x) * 8388607.0));
      stored = static_cast<uint32_t>(v) & 0xFFFFFFu;  // upper byte left clear: bit 23 is the sign
      asFloat = static_cast<float>(v) * (1.0f / 8388608.0f);
    }
    std::memcpy(&wide[i * 4], &stored, 4);
    size_t frame = i / 6, ch = i % 6;
    // wide keeps ALSA's order, while slotFloats moves each channel to its encoder slot. Sample i =
    // 8 is channel 2 of frame 1, so it lands at float index 6 + kSlotOfAlsa[2].
    std::memcpy(&slotFloats[(frame * 6 + zralsatest::kSlotOfAlsa[ch]) * 4], &asFloat, 4);
  }
  zralsatest::OnFreshThread([&] {
    ASSERT_EQ(Open(zralsatest::CapturePcm(path_)), 0);
    snd_pcm_hw_params_t* hw;
    snd_pcm_hw_params_alloca(&hw);
    // Set up by hand because Configure accepts only the two SampleFormat values. Period and buffer
    // size are left for alsa-lib to choose.
    ASSERT_GE(snd_pcm_hw_params_any(pcm_, hw), 0);
    ASSERT_EQ(snd_pcm_hw_params_set_access(pcm_, hw, SND_PCM_ACCESS_RW_INTERLEAVED), 0);
    ASSERT_EQ(snd_pcm_hw_params_set_format(pcm_, hw, format), 0);
    ASSERT_EQ(snd_pcm_hw_params_set_channels(pcm_, hw, 6), 0);
    ASSERT_EQ(snd_pcm_hw_params_set_rate(pcm_, hw, 48000, 0), 0);
    ASSERT_EQ(snd_pcm_hw_params(pcm_, hw), 0);
    // kFloat stands for the four-byte sample size here; the PCM itself is configured for the
    // integer format.
    ASSERT_TRUE(Write(wide, SampleFormat::kFloat, SND_PCM_ACCESS_RW_INTERLEAVED, 1000));
    ASSERT_EQ(snd_pcm_drain(pcm_), 0);
    Close();
  });
  std::string captured = Captured();
  EXPECT_EQ(captured.size(), DrainedBursts(frames) * 2048);
  // Comparing inside EXPECT_TRUE keeps the binary bursts out of the failure message.
  EXPECT_TRUE(captured == zralsatest::ReferenceBursts(WithDrainTail(slotFloats, 1), 1));
}

INSTANTIATE_TEST_SUITE_P(Formats, DcaWideFormatTest,
                         ::testing::Values(SND_PCM_FORMAT_S32_LE, SND_PCM_FORMAT_S24_LE),
                         [](const ::testing::TestParamInfo<snd_pcm_format_t>& info) {
                           return std::string(info.param == SND_PCM_FORMAT_S32_LE ? "S32_LE" : "S24_LE");
                         });

// Exact-length playback ended by drain: the codec delay is pushed out as well, so that
// every accepted frame decodes, on and off the 512-frame boundary.
class DcaDrainTest : public DcaPcmTest, public ::testing::WithParamInterface<size_t> {};

// Checks the drain from both sides: the captured bytes equal the reference with its tail, and the
// decoded audio still holds the tone at the very end of the input.
TEST_P(DcaDrainTest, DrainPlaysEveryAcceptedFrame) {
  const size_t frames = GetParam();
  zralsatest::OnFreshThread([&] {
    ASSERT_EQ(Open(zralsatest::CapturePcm(path_)), 0);
    ASSERT_TRUE(Configure(SampleFormat::kS16, SND_PCM_ACCESS_RW_INTERLEAVED, 1024, 4096));
    ASSERT_TRUE(Write(zralsatest::ToneFrames(frames, SampleFormat::kS16, false), SampleFormat::kS16,
                      SND_PCM_ACCESS_RW_INTERLEAVED, 1024));
    ASSERT_EQ(snd_pcm_drain(pcm_), 0);
    Close();
  });
  std::string captured = Captured();
  EXPECT_EQ(captured.size(), DrainedBursts(frames) * 2048);
  EXPECT_TRUE(captured == zralsatest::ReferenceBursts(
                              WithDrainTail(zralsatest::ToneFrames(frames, SampleFormat::kS16, true), 0), 0))
      << "the stream's bursts, then the tail";
  zrtest::DecodedAudio decoded = zrtest::DecodeSpdif(path_);
  // This check and the next are fatal because the energy loop indexes the decoded samples up to
  // frames + 480.
  ASSERT_EQ(zralsatest::CheckTones(decoded), "");
  ASSERT_GE(decoded.FrameCount(), frames + 480) << "input frame n is decoded at n + 480";
  // The last input frames carry the tone at their place, not silence.
  std::vector<float> left = decoded.Channel(zralsatest::kDecodedIndexOfAlsa[0]);
  double energy = 0.0;
  // Covers the last 200 input frames, shifted by the codec delay: for 24032 frames, decoded frames
  // 24312 to 24511.
  for (size_t i = frames + 480 - 200; i < frames + 480; ++i) energy += static_cast<double>(left[i]) * left[i];
  // A sine's RMS is its amplitude divided by the square root of two. Half of that allows for
  // coding error, yet fails if the tone fills much less than a quarter of the window.
  EXPECT_GT(std::sqrt(energy / 200.0), 0.5 * zralsatest::kAmplitude / std::sqrt(2.0));
}

// The lengths leave 0, 200, 511, 480 and 481 frames after the last whole burst. 47616 is exactly
// 93 * 512, and 48127 is one frame short of 94 * 512.
INSTANTIATE_TEST_SUITE_P(Lengths, DcaDrainTest, ::testing::Values(47616, 47816, 48127, 24032, 24033),
                         [](const ::testing::TestParamInfo<size_t>& info) { return std::to_string(info.param); });

// Follows delay and free space through three states: prepared, just started, and running after a
// second write. In each state the delay is the frames still in the ring plus 480.
TEST_F(DcaPcmTest, DelayCountsTheRingTheSlaveAndTheCodecDelay) {
  zralsatest::OnFreshThread([&] {
    ASSERT_EQ(Open(zralsatest::CapturePcm(path_)), 0);
    // The start threshold equals the buffer size, so writing 700 frames leaves the stream prepared
    // and the test can start it explicitly.
    ASSERT_TRUE(Configure(SampleFormat::kS16, SND_PCM_ACCESS_RW_INTERLEAVED, 512, 4096, 4096));
    std::vector<uint8_t> all = zralsatest::ToneFrames(1100, SampleFormat::kS16, false);
    // A frame of six S16 channels is 12 bytes, so this cuts the tones after frame 700.
    std::vector<uint8_t> first(all.begin(), all.begin() + 700 * 12), second(all.begin() + 700 * 12, all.end());
    ASSERT_TRUE(Write(first, SampleFormat::kS16, SND_PCM_ACCESS_RW_INTERLEAVED, 700));
    snd_pcm_sframes_t delay = -1;
    EXPECT_EQ(snd_pcm_state(pcm_), SND_PCM_STATE_PREPARED);
    ASSERT_EQ(snd_pcm_delay(pcm_, &delay), 0);
    EXPECT_EQ(delay, 700 + 480);
    EXPECT_EQ(snd_pcm_avail(pcm_), 4096 - 700);

    // Started, the whole frame goes to the slave at once; the file slave plays it at once,
    // so what stays is the frame being gathered.
    ASSERT_EQ(snd_pcm_start(pcm_), 0);
    ASSERT_EQ(snd_pcm_delay(pcm_, &delay), 0);
    EXPECT_EQ(delay, 700 - 512 + 480);
    EXPECT_EQ(snd_pcm_avail(pcm_), 4096 - (700 - 512));
    ASSERT_TRUE(Write(second, SampleFormat::kS16, SND_PCM_ACCESS_RW_INTERLEAVED, 400));
    // 1100 frames have been written and two bursts of 512 have left, so 76 frames remain in the
    // ring and 4020 are free.
    EXPECT_EQ(snd_pcm_avail(pcm_), 4096 - (1100 - 1024));
    ASSERT_EQ(snd_pcm_delay(pcm_, &delay), 0);
    EXPECT_EQ(delay, 1100 - 1024 + 480);
    ASSERT_EQ(snd_pcm_drain(pcm_), 0);
    Close();
  });
  EXPECT_TRUE(Captured() == zralsatest::ReferenceBursts(
                                WithDrainTail(zralsatest::ToneFrames(1100, SampleFormat::kS16, true), 0), 0));
}

// The threshold stays at its default, the 4096-frame buffer, so 300 frames never start the stream
// and drain has to play them from the prepared state. With the codec delay they make 780 frames,
// which need two bursts.
TEST_F(DcaPcmTest, ShortStreamBelowTheStartThresholdIsFlushedByDrain) {
  zralsatest::OnFreshThread([&] {
    ASSERT_EQ(Open(zralsatest::CapturePcm(path_)), 0);
    ASSERT_TRUE(Configure(SampleFormat::kFloat, SND_PCM_ACCESS_RW_INTERLEAVED, 512, 4096));
    ASSERT_TRUE(Write(zralsatest::ToneFrames(300, SampleFormat::kFloat, false), SampleFormat::kFloat,
                      SND_PCM_ACCESS_RW_INTERLEAVED, 300));
    ASSERT_EQ(snd_pcm_drain(pcm_), 0);
    Close();
  });
  EXPECT_TRUE(Captured() == zralsatest::ReferenceBursts(
                                WithDrainTail(zralsatest::ToneFrames(300, SampleFormat::kFloat, true), 1), 1));
}

TEST_F(DcaPcmTest, PauseAndResumeKeepTheStreamWhole) {
  zralsatest::OnFreshThread([&] {
    ASSERT_EQ(Open(zralsatest::CapturePcm(path_)), 0);
    // With a threshold of 256 the first 256-frame write already starts playback, so the pause
    // below meets a running stream.
    ASSERT_TRUE(Configure(SampleFormat::kS16, SND_PCM_ACCESS_RW_INTERLEAVED, 256, 2048, 256));
    std::vector<uint8_t> all = zralsatest::ToneFrames(3000, SampleFormat::kS16, false);
    std::vector<uint8_t> first(all.begin(), all.begin() + 1300 * 12), second(all.begin() + 1300 * 12, all.end());
    ASSERT_TRUE(Write(first, SampleFormat::kS16, SND_PCM_ACCESS_RW_INTERLEAVED, 256));
    // Of 1300 frames, two bursts have been encoded; the 276 still being gathered must survive the
    // pause.
    EXPECT_EQ(snd_pcm_avail(pcm_), 2048 - (1300 - 1024));
    snd_pcm_hw_params_t* hw;
    snd_pcm_hw_params_alloca(&hw);
    ASSERT_EQ(snd_pcm_hw_params_current(pcm_, hw), 0);
    // alsa-lib allows pausing only if the configuration reports support for it, so this is checked
    // first.
    ASSERT_TRUE(snd_pcm_hw_params_can_pause(hw));
    ASSERT_EQ(snd_pcm_pause(pcm_, 1), 0);
    EXPECT_EQ(snd_pcm_state(pcm_), SND_PCM_STATE_PAUSED);
    snd_pcm_sframes_t delay = -1;
    ASSERT_EQ(snd_pcm_delay(pcm_, &delay), 0);
    EXPECT_EQ(delay, 1300 - 1024 + 480);
    ASSERT_EQ(snd_pcm_pause(pcm_, 0), 0);
    EXPECT_EQ(snd_pcm_state(pcm_), SND_PCM_STATE_RUNNING);
    ASSERT_TRUE(Write(second, SampleFormat::kS16, SND_PCM_ACCESS_RW_INTERLEAVED, 256));
    ASSERT_EQ(snd_pcm_drain(pcm_), 0);
    Close();
  });
  EXPECT_TRUE(Captured() == zralsatest::ReferenceBursts(
                                WithDrainTail(zralsatest::ToneFrames(3000, SampleFormat::kS16, true), 0), 0));
}

// Of the first 1000 frames only one burst of 512 is encoded before the drop. What follows must
// match an encoder with no memory of that burst and must begin on a whole burst.
TEST_F(DcaPcmTest, StopAndPrepareStartOverOnABurstBoundaryWithAFreshEncoder) {
  zralsatest::OnFreshThread([&] {
    ASSERT_EQ(Open(zralsatest::CapturePcm(path_)), 0);
    ASSERT_TRUE(Configure(SampleFormat::kS16, SND_PCM_ACCESS_RW_INTERLEAVED, 256, 2048, 256));
    ASSERT_TRUE(Write(zralsatest::ToneFrames(1000, SampleFormat::kS16, false), SampleFormat::kS16,
                      SND_PCM_ACCESS_RW_INTERLEAVED, 250));
    ASSERT_EQ(snd_pcm_drop(pcm_), 0);  // the 488 frames being gathered go, as dropped frames do
    ASSERT_EQ(snd_pcm_prepare(pcm_), 0);
    ASSERT_TRUE(Write(zralsatest::ToneFrames(1024, SampleFormat::kS16, false, 5000), SampleFormat::kS16,
                      SND_PCM_ACCESS_RW_INTERLEAVED, 256));
    ASSERT_EQ(snd_pcm_drain(pcm_), 0);
    Close();
  });
  // The first part has no drain tail because drop discards what is pending instead of flushing it.
  // It gives one burst; the second gives three, since 1024 + 480 frames do not fit in two.
  std::string expected = zralsatest::ReferenceBurstsInSequence(
      {zralsatest::ToneFrames(512, SampleFormat::kS16, true),
       WithDrainTail(zralsatest::ToneFrames(1024, SampleFormat::kS16, true, 5000), 0)},
      0);
  EXPECT_EQ(expected.size(), 4u * 2048);
  EXPECT_TRUE(Captured() == expected);
}

// Writes 1000 right frames and 500 wrong ones, rewinds over the wrong ones and writes the right
// ones in their place. A single wrong sample reaching the encoder would change the captured
// bursts.
TEST_F(DcaPcmTest, RewoundFramesAreReplacedBeforeTheyAreEncoded) {
  zralsatest::OnFreshThread([&] {
    ASSERT_EQ(Open(zralsatest::CapturePcm(path_)), 0);
    ASSERT_TRUE(Configure(SampleFormat::kS16, SND_PCM_ACCESS_RW_INTERLEAVED, 512, 4096, 4096));
    std::vector<uint8_t> wanted = zralsatest::ToneFrames(1500, SampleFormat::kS16, false);
    std::vector<uint8_t> wrong = zralsatest::ToneFrames(1500, SampleFormat::kS16, false, 777);
    ASSERT_TRUE(Write(std::vector<uint8_t>(wanted.begin(), wanted.begin() + 1000 * 12), SampleFormat::kS16,
                      SND_PCM_ACCESS_RW_INTERLEAVED, 1000));
    ASSERT_TRUE(Write(std::vector<uint8_t>(wrong.begin() + 1000 * 12, wrong.end()), SampleFormat::kS16,
                      SND_PCM_ACCESS_RW_INTERLEAVED, 500));
    // The threshold of 4096 has not been reached, so nothing has been encoded and all 1500 frames
    // can still be taken back.
    EXPECT_EQ(snd_pcm_rewindable(pcm_), 1500);
    ASSERT_EQ(snd_pcm_rewind(pcm_, 500), 500);
    ASSERT_TRUE(Write(std::vector<uint8_t>(wanted.begin() + 1000 * 12, wanted.end()), SampleFormat::kS16,
                      SND_PCM_ACCESS_RW_INTERLEAVED, 500));
    ASSERT_EQ(snd_pcm_drain(pcm_), 0);
    Close();
  });
  EXPECT_TRUE(Captured() == zralsatest::ReferenceBursts(
                                WithDrainTail(zralsatest::ToneFrames(1500, SampleFormat::kS16, true), 0), 0));
}

// Running over a slave that plays at once: what alsa-lib offers to rewind right after a
// write is exactly the frame being gathered, never frames the encoder already has.
TEST_F(DcaPcmTest, WhileRunningOnlyFramesNotYetEncodedAreRewindable) {
  std::vector<uint8_t> wanted = zralsatest::ToneFrames(1000, SampleFormat::kS16, false);
  std::vector<uint8_t> wrong = zralsatest::ToneFrames(1000, SampleFormat::kS16, false, 333);
  zralsatest::OnFreshThread([&] {
    ASSERT_EQ(Open(zralsatest::CapturePcm(path_)), 0);
    ASSERT_TRUE(Configure(SampleFormat::kS16, SND_PCM_ACCESS_RW_INTERLEAVED, 256, 2048, 256));
    ASSERT_TRUE(Write(std::vector<uint8_t>(wanted.begin(), wanted.begin() + 600 * 12), SampleFormat::kS16,
                      SND_PCM_ACCESS_RW_INTERLEAVED, 600));
    ASSERT_EQ(snd_pcm_state(pcm_), SND_PCM_STATE_RUNNING);
    // The first write leaves 600 - 512 = 88 frames in the ring. Adding 400 gives 488, still short
    // of a burst, so none of the wrong frames is encoded before the rewind.
    ASSERT_TRUE(Write(std::vector<uint8_t>(wrong.begin() + 600 * 12, wrong.end()), SampleFormat::kS16,
                      SND_PCM_ACCESS_RW_INTERLEAVED, 400));
    EXPECT_EQ(snd_pcm_rewindable(pcm_), 1000 - 512);
    ASSERT_EQ(snd_pcm_rewind(pcm_, 400), 400);
    ASSERT_TRUE(Write(std::vector<uint8_t>(wanted.begin() + 600 * 12, wanted.end()), SampleFormat::kS16,
                      SND_PCM_ACCESS_RW_INTERLEAVED, 400));
    ASSERT_EQ(snd_pcm_drain(pcm_), 0);
    Close();
  });
  EXPECT_TRUE(Captured() == zralsatest::ReferenceBursts(
                                WithDrainTail(zralsatest::ToneFrames(1000, SampleFormat::kS16, true), 0), 0));
}

// The arguments the sound servers' HDMI profiles pass (dcahdmi:%f and dcahdmi:%f,N) reach
// hdmi: with the channel status of non-audio data at 48 kHz (AES0..3 = 0x06 0x82 0x00 0x02).
// The test configuration puts a file named after those arguments in place of hdmi:.
struct HdmiCase {
  // The PCM name to open, with its arguments.
  const char* pcm;
  // The file expected for those arguments: card, device, then the four channel status bytes in
  // decimal, so 0x82 appears as 130.
  const char* file;
};
class DcaHdmiTest : public DcaPcmTest, public ::testing::WithParamInterface<HdmiCase> {};

TEST_P(DcaHdmiTest, OpensTheHdmiOutputWithTheNonAudioChannelStatus) {
  // Set before the open, because the capture is read back from this test's own directory.
  setenv("ZR_HDMI_DIR", dir_.c_str(), 1);
  const size_t frames = 3000;
  zralsatest::OnFreshThread([&] {
    ASSERT_EQ(Open(GetParam().pcm), 0);
    ASSERT_TRUE(Configure(SampleFormat::kS16, SND_PCM_ACCESS_RW_INTERLEAVED, 512, 2048));
    ASSERT_TRUE(Write(zralsatest::ToneFrames(frames, SampleFormat::kS16, false), SampleFormat::kS16,
                      SND_PCM_ACCESS_RW_INTERLEAVED, 512));
    ASSERT_EQ(snd_pcm_drain(pcm_), 0);
    Close();
  });
  std::string captured = zrtest::ReadWholeFile(dir_ + "/" + GetParam().file);
  EXPECT_TRUE(captured == zralsatest::ReferenceBursts(
                              WithDrainTail(zralsatest::ToneFrames(frames, SampleFormat::kS16, true), 0), 0))
      << captured.size() << " bytes in " << GetParam().file;
}

INSTANTIATE_TEST_SUITE_P(Arguments, DcaHdmiTest,
                         ::testing::Values(HdmiCase{"dcahdmi:0", "hdmi-0-0-6-130-0-2.spdif"},
                                           HdmiCase{"dcahdmi:1,2", "hdmi-1-2-6-130-0-2.spdif"},
                                           HdmiCase{"dcahdmi:CARD=PCH,DEV=3", "hdmi-PCH-3-6-130-0-2.spdif"}),
                         [](const ::testing::TestParamInfo<HdmiCase>& info) { return std::to_string(info.index); });

TEST_F(DcaPcmTest, ReportsTheAlsaChannelMap) {
  ASSERT_EQ(Open(zralsatest::CapturePcm(path_)), 0);
  ASSERT_TRUE(Configure(SampleFormat::kS16, SND_PCM_ACCESS_RW_INTERLEAVED, 512, 2048));
  // alsa-lib allocates the map and the caller frees it with free, as the end of the test does.
  snd_pcm_chmap_t* map = snd_pcm_get_chmap(pcm_);
  ASSERT_NE(map, nullptr);
  const unsigned expected[6] = {SND_CHMAP_FL, SND_CHMAP_FR, SND_CHMAP_RL, SND_CHMAP_RR, SND_CHMAP_FC, SND_CHMAP_LFE};
  ASSERT_EQ(map->channels, 6u);
  for (int c = 0; c < 6; ++c) EXPECT_EQ(map->pos[c], expected[c]) << c;
  // Setting the map already in force succeeds. With front left and right swapped it must be
  // refused, as the channel order is fixed.
  EXPECT_EQ(snd_pcm_set_chmap(pcm_, map), 0);
  std::swap(map->pos[0], map->pos[1]);
  EXPECT_LT(snd_pcm_set_chmap(pcm_, map), 0);
  std::free(map);
}

// ---- configurations that cannot work fail early ---------------------------------------

TEST_F(DcaPcmTest, RefusesAtOpenASlaveWithoutStereo) {
  EXPECT_EQ(Open("dca:SLAVE=zrmono"), -EINVAL);
  // A failed open must leave the handle null; TearDown relies on that.
  EXPECT_EQ(pcm_, nullptr);
}

TEST_F(DcaPcmTest, RefusesBadArguments) {
  EXPECT_EQ(Open("dca:SLAVE=null,BURSTS=1"), -EINVAL);
  snd_pcm_t* capture = nullptr;
  // Opens into a local handle because this is the capture direction, which the plugin must refuse;
  // pcm_ is for playback only.
  EXPECT_EQ(snd_pcm_open(&capture, zralsatest::CapturePcm(path_).c_str(), SND_PCM_STREAM_CAPTURE, 0), -EINVAL);
}

TEST_F(DcaPcmTest, RefusesFiveChannelsAndOtherRatesAtHwParams) {
  ASSERT_EQ(Open(zralsatest::CapturePcm(path_)), 0);
  snd_pcm_hw_params_t* hw;
  snd_pcm_hw_params_alloca(&hw);
  ASSERT_GE(snd_pcm_hw_params_any(pcm_, hw), 0);
  // The test functions only probe the configuration space and do not narrow it, so each of these
  // refusals is independent of the others.
  EXPECT_LT(snd_pcm_hw_params_test_channels(pcm_, hw, 5), 0);
  EXPECT_LT(snd_pcm_hw_params_test_rate(pcm_, hw, 44100, 0), 0);
  EXPECT_LT(snd_pcm_hw_params_test_format(pcm_, hw, SND_PCM_FORMAT_U8), 0);
  // The same refusal through the full setup path: five channels stop the chain in Configure before
  // any parameters are installed.
  EXPECT_FALSE(Configure(SampleFormat::kS16, SND_PCM_ACCESS_RW_INTERLEAVED, 512, 2048, 0, 5));
  Close();
  EXPECT_EQ(Captured(), "") << "nothing reaches the slave";
}

// The channel count the plugin itself refuses works when a converting PCM sits in front of it, and
// the output still decodes as six channels.
TEST_F(DcaPcmTest, FiveChannelsThroughAPlugInFrontPlay) {
  ASSERT_EQ(Open("zrplugdca:" + path_), 0);
  ASSERT_TRUE(Configure(SampleFormat::kS16, SND_PCM_ACCESS_RW_INTERLEAVED, 512, 2048, 0, 5));
  // Five of the six tones (no LFE), five channels a frame.
  std::vector<uint8_t> six = zralsatest::ToneFrames(9000, SampleFormat::kS16, false), five;
  // Copies the first 10 of the 12 bytes of each frame, which drops the last channel, LFE.
  for (size_t f = 0; f < 9000; ++f) five.insert(five.end(), six.begin() + f * 12, six.begin() + f * 12 + 10);
  ASSERT_TRUE(Write(five, SampleFormat::kS16, SND_PCM_ACCESS_RW_INTERLEAVED, 512, 5));
  ASSERT_EQ(snd_pcm_drain(pcm_), 0);
  Close();
  EXPECT_EQ(Captured().size(), DrainedBursts(9000) * 2048);
  zrtest::DecodedAudio decoded = zrtest::DecodeSpdif(path_);
  ASSERT_TRUE(decoded.ok) << decoded.messages;
  EXPECT_EQ(decoded.channels, 6);
  // Checks only the five channels that were written. A present tone must reach half its nominal
  // amplitude, which also shows that each channel landed in its own place.
  for (int ch = 0; ch < 5; ++ch) {
    double amplitude = 0.0;
    zrtest::ToneSnrDb(decoded.Channel(zralsatest::kDecodedIndexOfAlsa[ch]), zralsatest::kToneHz[ch], 2048,
                      4000.0, 48000.0, &amplitude);
    EXPECT_GT(amplitude, 0.5 * zralsatest::kAmplitude) << "ALSA channel " << ch;
  }
}

}  // namespace
