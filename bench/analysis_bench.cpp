// Speed of the subband analysis: the filter bank over the five full-band channels and the
// LFE decimation, one frame per iteration on realistic music-like input.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <memory>
#include <random>

#include "analysis/filter_bank.h"
#include "analysis/lfe_decimation.h"
#include "coding/coding_state.h"
#include "bench_support.h"

using namespace zrdts;

namespace {

constexpr int kFrames = 16;  // input cycled through, so the history sees varied material

// Six planes per frame (C, L, R, Ls, Rs, LFE): a few tones with slow vibrato plus noise at
// about -20 dBFS, different per channel, all within 24 bits.
struct Input {
  int32_t planes[kFrames][6][512];

  Input() {
    std::mt19937 rng(1234);
    std::normal_distribution<double> noise(0.0, 2.0e4);
    const double kPi = 3.14159265358979323846;
    for (int ch = 0; ch < 6; ++ch) {
      const double base = ch == 5 ? 45.0 : 110.0 * (ch + 1);
      for (int f = 0; f < kFrames; ++f)
        for (int n = 0; n < 512; ++n) {
          const double t = (512.0 * f + n) / 48000.0;
          double v = 0.0;
          for (int h = 1; h <= 4; ++h)
            v += 6.0e5 / h * std::sin(2 * kPi * base * h * t + 0.01 * std::sin(2 * kPi * 5 * t));
          v += noise(rng);
          planes[f][ch][n] = static_cast<int32_t>(std::lround(std::fmax(-8388608.0, std::fmin(8388607.0, v))));
        }
    }
  }
};

void BM_AnalyzeFrameFiveChannels(benchmark::State& state) {
  const auto input = std::make_unique<Input>();
  const auto coding = std::make_unique<CodingState>();
  int f = 0;
  const FrameClock clock;
  for (auto _ : state) {
    AnalyzeFrame(5, input->planes[f], *coding);
    benchmark::DoNotOptimize(coding->subbandSamples[0][0][0][0]);
    benchmark::ClobberMemory();
    f = (f + 1) % kFrames;
  }
  clock.Report(state);
}

// The five channels and the LFE decimation in one pass, as the engine runs them.
void BM_AnalyzeFrameWithLfe(benchmark::State& state) {
  const auto input = std::make_unique<Input>();
  const auto coding = std::make_unique<CodingState>();
  int f = 0;
  const FrameClock clock;
  for (auto _ : state) {
    AnalyzeFrame(5, input->planes[f], input->planes[f][5], *coding);
    benchmark::DoNotOptimize(coding->subbandSamples[0][0][0][0]);
    benchmark::DoNotOptimize(coding->lfeSamples[0]);
    benchmark::ClobberMemory();
    f = (f + 1) % kFrames;
  }
  clock.Report(state);
}

void BM_DecimateLfe(benchmark::State& state) {
  const auto input = std::make_unique<Input>();
  const auto coding = std::make_unique<CodingState>();
  int f = 0;
  const FrameClock clock;
  for (auto _ : state) {
    DecimateLfe(kLfeFilterCoefficients, input->planes[f][5], *coding);
    benchmark::DoNotOptimize(coding->lfeSamples[0]);
    benchmark::ClobberMemory();
    f = (f + 1) % kFrames;
  }
  clock.Report(state);
}

}  // namespace

BENCHMARK(BM_AnalyzeFrameFiveChannels);
BENCHMARK(BM_AnalyzeFrameWithLfe);
BENCHMARK(BM_DecimateLfe);
