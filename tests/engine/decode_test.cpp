// End to end: PCM through the engine into IEC 61937 bursts, decoded by the system's ffmpeg.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include "engine/encoder_handle.h"
#include "support/ffmpeg_decode.h"

using namespace zrdts;

using namespace zrtest;

namespace {

constexpr int kSlots = 6;  // L, R, C, LFE, Ls, Rs: the input order, and ffmpeg's output order
constexpr int kLfeSlot = 3;
constexpr size_t kFrameSamples = 512;
// Analysis plus the decoder's synthesis bank delay the full-band channels by this much.
constexpr size_t kCodecDelay = 480;
constexpr double kBandTopHz = 21000.0;

using Signal = std::vector<std::vector<double>>;  // [slot][sample], full scale +-1.0

Signal Silence(size_t frames) { return Signal(kSlots, std::vector<double>(frames * kFrameSamples, 0.0)); }

// What the engine sees of a 16-bit sample, on the decoder's +-1.0 scale.
double Int16Value(double x) {
  double s = std::round(x * 32767.0);
  return std::max(-32768.0, std::min(32767.0, s));
}

// Encodes `signal` frame by frame in `format` and returns the burst stream. Runs on a fresh
// thread so that every stream starts from the HFREQ generator's initial state.
std::vector<uint8_t> Encode(const Signal& signal, uint32_t format) {
  std::vector<uint8_t> stream;
  std::thread worker([&] {
    EncoderHandle handle;
    ASSERT_EQ(handle.Open(), EngineOk);
    const size_t frames = signal[0].size() / kFrameSamples;
    std::vector<uint8_t> input(FrameBytesForFormat(format));
    uint8_t burst[kBurstBytes];
    for (size_t f = 0; f < frames; ++f) {
      for (size_t n = 0; n < kFrameSamples; ++n) {
        for (int slot = 0; slot < kSlots; ++slot) {
          const double x = signal[slot][f * kFrameSamples + n];
          const size_t i = n * kSlots + slot;
          if (format == SampleFormatInt16) {
            int16_t v = static_cast<int16_t>(Int16Value(x));
            std::memcpy(&input[i * 2], &v, 2);
          } else if (format == SampleFormatFloat32) {
            float v = static_cast<float>(x);
            std::memcpy(&input[i * 4], &v, 4);
          } else {
            std::memcpy(&input[i * 8], &x, 8);
          }
        }
      }
      ASSERT_EQ(handle.EncodeBurst(input.data(), format, burst), EngineOk);
      stream.insert(stream.end(), burst, burst + kBurstBytes);
    }
  });
  worker.join();
  return stream;
}

// The reference the decoder should reproduce: the signal as the engine received it.
std::vector<double> Reference(const Signal& signal, int slot, uint32_t format) {
  std::vector<double> ref = signal[slot];
  if (format == SampleFormatInt16) {
    for (double& x : ref) x = Int16Value(x) / 32768.0;
  } else if (format == SampleFormatFloat32) {
    for (double& x : ref) x = static_cast<double>(static_cast<float>(x));
  }
  return ref;
}

DecodedAudio EncodeAndDecode(const Signal& signal, uint32_t format, const char* name) {
  const std::vector<uint8_t> stream = Encode(signal, format);
  const std::string dir = MakeTestDir();
  EXPECT_FALSE(dir.empty());
  const std::string path = dir + "/" + name + ".spdif";
  EXPECT_TRUE(WriteBinaryFile(path, stream.data(), stream.size()));
  DecodedAudio decoded = DecodeSpdif(path);
  RemoveDecodeFiles(path);
  return decoded;
}

// Every stream must decode as DTS 5.1 at 48 kHz, all of it, with nothing to complain about.
void ExpectCleanDtsStream(const DecodedAudio& d, size_t frames) {
  ASSERT_TRUE(d.ok) << d.messages;
  EXPECT_EQ(d.codec, "dts");
  EXPECT_EQ(d.channels, 6);
  EXPECT_EQ(d.sampleRate, 48000);
  EXPECT_EQ(d.layout, "5.1(side)");
  EXPECT_EQ(d.FrameCount(), frames * kFrameSamples);
  EXPECT_EQ(UnexpectedMessages(d.messages), "");
}

void Report(const std::string& key, double value) {
  ::testing::Test::RecordProperty(key, std::to_string(value));
  std::cout << "  " << key << " = " << value << "\n";
}

// A distinct tone in every channel, the LFE's within its band.
const double kToneHz[kSlots] = {440.0, 1000.0, 2500.0, 40.0, 5000.0, 7500.0};

Signal Tones(size_t frames, double amplitude) {
  Signal s(kSlots);
  for (int slot = 0; slot < kSlots; ++slot) {
    s[slot] = Tone(kToneHz[slot], amplitude, frames * kFrameSamples, 0.3 * slot);
  }
  return s;
}

// Skip the start (filter histories filling) in every measurement.
constexpr size_t kSettle = 4096;

void ExpectTonesDecoded(const Signal& signal, uint32_t format, const char* name) {
  const size_t frames = signal[0].size() / kFrameSamples;
  const DecodedAudio d = EncodeAndDecode(signal, format, name);
  ExpectCleanDtsStream(d, frames);
  if (!d.ok) return;
  for (int slot = 0; slot < kSlots; ++slot) {
    const std::vector<float> decoded = d.Channel(slot);
    const std::vector<double> ref = Reference(signal, slot, format);
    if (slot == kLfeSlot) {
      // The LFE goes through a recursive low-pass and 8-bit codes: its delay depends on
      // frequency (about 438 samples at 40 Hz) and its level on the passband, so it is judged
      // by a fitted tone.
      double amplitude = 0.0;
      const double snr = ToneSnrDb(decoded, kToneHz[slot], kSettle, kBandTopHz, 48000.0, &amplitude);
      const double peak = *std::max_element(signal[slot].begin(), signal[slot].end());
      Report(std::string(name) + ".lfe_tone_snr_db", snr);
      Report(std::string(name) + ".lfe_gain", amplitude / peak);
      EXPECT_GT(snr, 38.0);
      EXPECT_NEAR(amplitude / peak, 0.93, 0.05);
      const size_t delay = FindDelay(ref, decoded, 600, kSettle, 8192);
      Report(std::string(name) + ".lfe_delay", static_cast<double>(delay));
      EXPECT_GE(delay, 420u);
      EXPECT_LE(delay, 460u);
    } else {
      const double snr = AlignedSnrDb(ref, decoded, kCodecDelay, kSettle, kBandTopHz);
      Report(std::string(name) + ".snr_db.slot" + std::to_string(slot), snr);
      EXPECT_GT(snr, 70.0) << "slot " << slot;
    }
  }
}

TEST(DecodeTest, DistinctTonesPerChannelInt16) { ExpectTonesDecoded(Tones(100, 0.25), SampleFormatInt16, "tones16"); }

TEST(DecodeTest, DistinctTonesPerChannelFloat32) { ExpectTonesDecoded(Tones(100, 0.5), SampleFormatFloat32, "tones32"); }

TEST(DecodeTest, DistinctTonesPerChannelFloat64) { ExpectTonesDecoded(Tones(100, 0.5), SampleFormatFloat64, "tones64"); }

TEST(DecodeTest, WhiteNoiseKeepsAboutTwentyFiveDbInBand) {
  const size_t frames = 100;
  Signal s(kSlots);
  // Uniform noise with an RMS of 0.1 (-20 dBFS).
  for (int slot = 0; slot < kSlots; ++slot) {
    s[slot] = WhiteNoise(0.1 * std::sqrt(3.0), frames * kFrameSamples, 17 + slot);
  }
  const DecodedAudio d = EncodeAndDecode(s, SampleFormatFloat32, "noise");
  ExpectCleanDtsStream(d, frames);
  if (!d.ok) return;
  for (int slot = 0; slot < kSlots; ++slot) {
    if (slot == kLfeSlot) continue;
    const double snr = AlignedSnrDb(Reference(s, slot, SampleFormatFloat32), d.Channel(slot),
                                    kCodecDelay, kSettle, kBandTopHz);
    Report("noise.snr_db.slot" + std::to_string(slot), snr);
    EXPECT_GT(snr, 22.0) << "slot " << slot;
    EXPECT_LT(snr, 32.0) << "slot " << slot << ": more than this frame size can carry";
  }
}

TEST(DecodeTest, SilenceDecodesToSilence) {
  const size_t frames = 40;
  const DecodedAudio d = EncodeAndDecode(Silence(frames), SampleFormatInt16, "silence");
  ExpectCleanDtsStream(d, frames);
  float peak = 0.0f;
  for (float x : d.samples) peak = std::max(peak, std::fabs(x));
  Report("silence.peak", peak);
  // Scale factor index 0 is one 24-bit step; nothing louder than a few steps may appear.
  EXPECT_LT(peak, 8.0f / 8388608.0f);
}

// Clicks and sharp tone bursts out of silence in every channel, at different moments.
TEST(DecodeTest, TransientsDecodeWithoutLosingTheSignal) {
  const size_t frames = 100;
  const size_t count = frames * kFrameSamples;
  Signal s = Silence(frames);
  for (int slot = 0; slot < kSlots; ++slot) {
    if (slot == kLfeSlot) continue;
    const size_t period = 2400 + 700 * slot;
    for (size_t start = 1000 + 300 * slot; start < count; start += period) {
      // A decaying burst at 3 kHz + 9 kHz starting at full strength on one sample.
      for (size_t i = 0; i < 1200 && start + i < count; ++i) {
        const double t = static_cast<double>(i);
        const double env = 0.6 * std::exp(-t / 150.0);
        s[slot][start + i] += env * (std::sin(2.0 * kPi * 3000.0 * t / 48000.0 + 1.0) +
                                     0.5 * std::sin(2.0 * kPi * 9000.0 * t / 48000.0));
      }
    }
  }
  const DecodedAudio d = EncodeAndDecode(s, SampleFormatFloat64, "transients");
  ExpectCleanDtsStream(d, frames);
  if (!d.ok) return;
  for (int slot = 0; slot < kSlots; ++slot) {
    if (slot == kLfeSlot) continue;
    const std::vector<float> decoded = d.Channel(slot);
    const double snr = AlignedSnrDb(s[slot], decoded, kCodecDelay, kSettle, kBandTopHz);
    Report("transients.snr_db.slot" + std::to_string(slot), snr);
    EXPECT_GT(snr, 30.0) << "slot " << slot;
    // Before the first burst the output stays quiet (no pre-echo across frames).
    const size_t firstBurst = 1000 + 300 * slot;
    float before = 0.0f;
    for (size_t n = kCodecDelay; n + 600 < firstBurst + kCodecDelay; ++n) {
      before = std::max(before, std::fabs(decoded[n]));
    }
    EXPECT_LT(before, 1e-3f) << "slot " << slot;
  }
}

}  // namespace
