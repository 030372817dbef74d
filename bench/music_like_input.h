// The benchmarks' music-like input: interleaved float frames L, R, C, LFE, Ls, Rs of a few
// partials per channel with a slow vibrato, some noise, and percussive bursts every so often.
#pragma once
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace zrdts {

// `frames` frames of 512 sample frames each; the first k frames are the same for any count.
inline std::vector<float> MakeMusicLikeInput(int frames) {
  constexpr double kPi = 3.14159265358979323846;
  std::vector<float> s(static_cast<size_t>(frames) * 512 * 6);
  uint32_t r = 12345;
  const double base[6] = {220.0, 277.2, 164.8, 45.0, 329.6, 392.0};
  for (size_t n = 0; n < s.size() / 6; ++n) {
    const double t = static_cast<double>(n) / 48000.0;
    for (int c = 0; c < 6; ++c) {
      r = r * 1664525u + 1013904223u;
      const double noise = (static_cast<double>(r >> 8) / 16777216.0 - 0.5) * 0.01;
      const double f = base[c] * (1.0 + 0.003 * std::sin(2.0 * kPi * 5.0 * t));
      double x = 0.0;
      const int partials = c == 3 ? 1 : 6;
      for (int k = 1; k <= partials; ++k) x += 0.15 / k * std::sin(2.0 * kPi * f * k * t + c);
      const size_t phase = (n + 3000 * c) % 12000;
      if (c != 3 && phase < 2000) {
        x += 0.4 * std::exp(-static_cast<double>(phase) / 200.0) *
             std::sin(2.0 * kPi * 2500.0 * t) * ((r >> 4) % 2 ? 1.0 : -1.0);
      }
      s[n * 6 + c] = static_cast<float>(x + noise);
    }
  }
  return s;
}

}  // namespace zrdts
