// Every vector path the processor offers gives the same bursts, byte for byte, and those are
// the bursts this encoder has always produced (the hashes were taken before any kernel
// beyond SSE2 existed). A path the processor lacks is reported and left out.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <thread>
#include <vector>

#include "engine/encoder_handle.h"
#include "platform/cpu_features.h"

using namespace zrdts;

namespace {

constexpr int kFrameSamples = 512;
constexpr int kChannels = 6;
constexpr int kFrames = 96;  // 1 s
constexpr double kPi = 3.14159265358979323846;

uint32_t NextRandom(uint32_t& r) {
  r = r * 1664525u + 1013904223u;
  return r;
}

// Interleaved L, R, C, LFE, Ls, Rs over kFrames frames, full scale +-1.0.
using Signal = std::vector<double>;

Signal MusicLike() {
  Signal s(static_cast<size_t>(kFrames) * kFrameSamples * kChannels);
  uint32_t r = 12345;
  const double base[kChannels] = {220.0, 277.2, 164.8, 45.0, 329.6, 392.0};
  for (size_t n = 0; n < s.size() / kChannels; ++n) {
    const double t = static_cast<double>(n) / 48000.0;
    for (int c = 0; c < kChannels; ++c) {
      const double noise = (static_cast<double>(NextRandom(r) >> 8) / 16777216.0 - 0.5) * 0.01;
      const double f = base[c] * (1.0 + 0.003 * std::sin(2.0 * kPi * 5.0 * t));
      double x = 0.0;
      for (int k = 1; k <= (c == 3 ? 1 : 6); ++k) x += 0.15 / k * std::sin(2.0 * kPi * f * k * t + c);
      const size_t phase = (n + 3000 * c) % 12000;
      if (c != 3 && phase < 2000) x += 0.4 * std::exp(-static_cast<double>(phase) / 200.0) * std::sin(2.0 * kPi * 2500.0 * t);
      s[n * kChannels + c] = x + noise;
    }
  }
  return s;
}

// Full-scale white noise with silent stretches and clipped clicks: extreme allocations,
// saturated codes and ties between equal priorities (silence).
Signal NoiseClicksSilence() {
  Signal s(static_cast<size_t>(kFrames) * kFrameSamples * kChannels);
  uint32_t r = 99;
  for (size_t n = 0; n < s.size() / kChannels; ++n) {
    const bool silent = (n / 3000) % 3 == 1;
    for (int c = 0; c < kChannels; ++c) {
      double x = silent ? 0.0 : (static_cast<double>(NextRandom(r) >> 8) / 8388608.0 - 1.0);
      if (NextRandom(r) % 2000 == 0) x = (r & 1) ? 1.0 : -1.0;
      s[n * kChannels + c] = x;
    }
  }
  return s;
}

// A slow sweep on every channel, each at its own level: strongly predictable subbands.
Signal Sweep() {
  Signal s(static_cast<size_t>(kFrames) * kFrameSamples * kChannels);
  for (size_t n = 0; n < s.size() / kChannels; ++n) {
    const double t = static_cast<double>(n) / 48000.0;
    for (int c = 0; c < kChannels; ++c) {
      s[n * kChannels + c] = (0.9 - 0.12 * c) * std::sin(2.0 * kPi * (50.0 + 4000.0 * t) * t * (1 + c % 3));
    }
  }
  return s;
}

uint64_t Fnv1a(uint64_t h, const uint8_t* bytes, size_t n) {
  for (size_t i = 0; i < n; ++i) h = (h ^ bytes[i]) * 1099511628211ull;
  return h;
}

// Hash of all bursts of `signal` in `format`, encoded on a thread of its own: the HFREQ
// generator is per thread and starts afresh there.
uint64_t EncodeOnThisThread(const Signal& signal, SampleFormat format);
uint64_t EncodedHash(const Signal& signal, SampleFormat format) {
  uint64_t h = 0;
  std::thread worker([&] { h = EncodeOnThisThread(signal, format); });
  worker.join();
  return h;
}

uint64_t EncodeOnThisThread(const Signal& signal, SampleFormat format) {
  EncoderHandle handle;
  EXPECT_EQ(handle.Open(), EngineOk);
  std::vector<int16_t> s16(kFrameSamples * kChannels);
  std::vector<float> f32(kFrameSamples * kChannels);
  uint8_t burst[kBurstBytes];
  uint64_t h = 14695981039346656037ull;
  for (int f = 0; f < kFrames; ++f) {
    const double* in = &signal[static_cast<size_t>(f) * kFrameSamples * kChannels];
    const void* frame = in;
    if (format == SampleFormatInt16) {
      for (size_t i = 0; i < s16.size(); ++i) {
        const double v = std::round(in[i] * 32767.0);
        s16[i] = static_cast<int16_t>(v > 32767.0 ? 32767.0 : v < -32768.0 ? -32768.0 : v);
      }
      frame = s16.data();
    } else if (format == SampleFormatFloat32) {
      for (size_t i = 0; i < f32.size(); ++i) f32[i] = static_cast<float>(in[i]);
      frame = f32.data();
    }
    EXPECT_EQ(handle.EncodeBurst(frame, format, burst), EngineOk);
    h = Fnv1a(h, burst, sizeof burst);
  }
  return h;
}

struct PathCase {
  SimdPath path;
  const char* name;
};
constexpr PathCase kPaths[] = {
    {SimdPath::Scalar, "scalar"}, {SimdPath::Sse2, "sse2"}, {SimdPath::Avx2, "avx2"}};

class SimdPathsTest : public ::testing::Test {
 protected:
  void TearDown() override { SetSimdPathForTesting(SimdPath::Avx2); }
};

TEST_F(SimdPathsTest, EveryPathGivesTheKnownBursts) {
  struct Case {
    const char* name;
    Signal (*make)();
    SampleFormat format;
    uint64_t expected;
  };
  const Case cases[] = {
      {"music f32", MusicLike, SampleFormatFloat32, 0xc9d4e6406fbdfb9dull},
      {"music s16", MusicLike, SampleFormatInt16, 0xc24027fdacd67183ull},
      {"noise f64", NoiseClicksSilence, SampleFormatFloat64, 0x1ab3d715067ef5d3ull},
      {"noise s16", NoiseClicksSilence, SampleFormatInt16, 0x6c9f65f52d7fef39ull},
      {"sweep f32", Sweep, SampleFormatFloat32, 0x65573943e78d764bull},
  };
  for (const Case& c : cases) {
    const Signal signal = c.make();
    for (const PathCase& p : kPaths) {
      if (SetSimdPathForTesting(p.path) != p.path) {
        std::printf("[ SKIPPED  ] %s path: this processor lacks it\n", p.name);
        continue;
      }
      const uint64_t h = EncodedHash(signal, c.format);
      EXPECT_EQ(h, c.expected) << c.name << " on the " << p.name << " path: 0x" << std::hex << h;
    }
  }
}

}  // namespace
