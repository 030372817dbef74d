// How even the per-frame time is: 100,000 distinct frames of music-like input, encoded in
// several passes from a freshly opened encoder each time, so that every pass sees the same
// frames in the same state; each frame's best time over the passes counts. Reports the
// median and the worst of those best times and their ratio (the target is at most 1.2).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "engine/encoder_handle.h"

using namespace zrdts;

namespace {

constexpr int kSpreadFrames = 100000;
constexpr int kPasses = 3;

// Frame f of a signal that never repeats within the run: per channel a drifting tone with
// a harmonic, noise, and a decaying burst every 1.1 s, from table lookups cheap enough to
// run between the timed frames.
void MakeFrame(int f, float* out) {
  static const std::vector<float> sine = [] {
    std::vector<float> t(4096);
    for (int i = 0; i < 4096; ++i) t[i] = static_cast<float>(std::sin(6.283185307179586 * i / 4096.0));
    return t;
  }();
  uint32_t r = 0x9E3779B9u * static_cast<uint32_t>(f + 1);
  for (int c = 0; c < 6; ++c) {
    // The tone's step drifts slowly from frame to frame (phase units of 2^-32 turns).
    const double hz = (c == 3 ? 40.0 : 150.0 + 60.0 * c) * (1.0 + 0.2 * sine[(f * 3 + 700 * c) % 4096]);
    const uint32_t step = static_cast<uint32_t>(hz / 48000.0 * 4294967296.0);
    uint32_t phase = static_cast<uint32_t>(f) * step * 512u;
    const int burstAt = static_cast<int>((static_cast<int64_t>(f) * 512 + 9000 * c) % 52800);
    for (int n = 0; n < 512; ++n, phase += step) {
      r = r * 1664525u + 1013904223u;
      const float noise = (static_cast<float>(r >> 8) / 16777216.0f - 0.5f) * 0.02f;
      float x = 0.2f * sine[phase >> 20] + 0.05f * sine[(3u * phase) >> 20];
      const int since = burstAt + n;
      if (c != 3 && since < 2400) x += 0.5f * (1.0f - since / 2400.0f) * ((r >> 3) % 2 ? 1.0f : -1.0f);
      out[n * 6 + c] = x + noise;
    }
  }
}

void BM_FrameTimeSpread(benchmark::State& state) {
  std::vector<double> best(kSpreadFrames, 1e30);
  std::vector<float> input(512 * 6);
  uint8_t burst[kBurstBytes];
  for (auto _ : state) {
    for (int pass = 0; pass < kPasses; ++pass) {
      EncoderHandle handle;
      if (handle.Open() != EngineOk) {
        state.SkipWithError("Open failed");
        return;
      }
      for (int f = 0; f < kSpreadFrames; ++f) {
        MakeFrame(f, input.data());
        const auto start = std::chrono::steady_clock::now();
        handle.EncodeBurst(input.data(), SampleFormatFloat32, burst);
        const auto end = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize(burst);
        best[f] = std::min(best[f], std::chrono::duration<double, std::nano>(end - start).count());
      }
    }
  }
  std::vector<double> sorted = best;
  std::nth_element(sorted.begin(), sorted.begin() + kSpreadFrames / 2, sorted.end());
  const double median = sorted[kSpreadFrames / 2];
  const double worst = *std::max_element(best.begin(), best.end());
  state.counters["median_ns"] = median;
  state.counters["worst_ns"] = worst;
  state.counters["worst_over_median"] = worst / median;
  state.counters["over_1.2x"] = static_cast<double>(
      std::count_if(best.begin(), best.end(), [&](double t) { return t > 1.2 * median; }));
}
BENCHMARK(BM_FrameTimeSpread)->Iterations(1)->Unit(benchmark::kMillisecond);

// The first kSampleFrames frames of the same signal, once, for tools/frame-spread-profile.sh,
// which counts each frame's instructions under callgrind (wall time on a shared machine
// cannot tell a slow frame from a busy neighbour).
constexpr int kSampleFrames = 400;

void BM_FrameSpreadSample(benchmark::State& state) {
  std::vector<float> input(512 * 6);
  uint8_t burst[kBurstBytes];
  for (auto _ : state) {
    EncoderHandle handle;
    if (handle.Open() != EngineOk) {
      state.SkipWithError("Open failed");
      return;
    }
    for (int f = 0; f < kSampleFrames; ++f) {
      MakeFrame(f, input.data());
      handle.EncodeBurst(input.data(), SampleFormatFloat32, burst);
      benchmark::DoNotOptimize(burst);
    }
  }
}
BENCHMARK(BM_FrameSpreadSample)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
