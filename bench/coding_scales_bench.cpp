// Speed of the coder's measuring steps: transients and RMS, the prediction search
// (5 channels x 15 subbands x 128 codebook rows), scale-factor quantisation and LFE coding,
// one frame per iteration on subband samples of realistic five-channel input.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <random>

#include "analysis/filter_bank.h"
#include "coding/coding_state.h"
#include "coding/frame_workspace.h"
#include "coding/prediction.h"
#include "coding/prediction_steps.h"
#include "coding/transients_scale_factors.h"
#include "support/lfe_coding.h"
#include "format/stream_params.h"
#include "bench_support.h"

using namespace zrdts;

namespace {

constexpr int kFrames = 32;

// Five full-band channels and the LFE: harmonic tones with vibrato, noise, a percussive
// burst every few frames (transients), a quiet surround pair; subband samples from the real
// filter bank, and as ADPCM history the previous frame's last four samples.
struct Frames {
  int32_t planes[kFrames][6][512];
  float subbandSamples[kFrames][5][2][32][8];
  float history[kFrames][5][32][4];

  Frames() {
    std::mt19937 rng(4321);
    std::normal_distribution<double> noise(0.0, 1.0);
    const double kPi = 3.14159265358979323846;
    const double level[6] = {6.0e5, 8.0e5, 8.0e5, 1.5e5, 1.5e5, 2.0e6};
    for (int ch = 0; ch < 6; ++ch) {
      const double base = ch == 5 ? 41.0 : 98.0 * (ch + 1) + 13.0 * ch;
      for (int f = 0; f < kFrames; ++f) {
        for (int n = 0; n < 512; ++n) {
          const double t = (512.0 * f + n) / 48000.0;
          double v = 0.0;
          for (int h = 1; h <= 6; ++h) {
            v += level[ch] / h * std::sin(2 * kPi * base * h * t + 0.02 * std::sin(2 * kPi * 5 * t));
          }
          v += 0.03 * level[ch] * noise(rng);
          if (ch < 5 && f % 5 == 2 && n >= 300) {  // a hit in the middle of the frame
            v += 3.0 * level[ch] * std::exp(-(n - 300) / 60.0) * noise(rng);
          }
          planes[f][ch][n] = static_cast<int32_t>(std::lround(std::fmax(-8388608.0, std::fmin(8388607.0, v))));
        }
      }
    }
    auto coding = std::make_unique<CodingState>();
    for (int f = 0; f < kFrames; ++f) {
      AnalyzeFrame(5, planes[f], *coding);
      std::memcpy(subbandSamples[f], coding->subbandSamples, sizeof subbandSamples[f]);
    }
    for (int f = 0; f < kFrames; ++f) {
      const int previous = (f + kFrames - 1) % kFrames;
      for (int ch = 0; ch < 5; ++ch) {
        for (int sb = 0; sb < 32; ++sb) {
          for (int i = 0; i < 4; ++i) history[f][ch][sb][i] = subbandSamples[previous][ch][1][sb][4 + i];
        }
      }
    }
  }
};

StreamParams Params() {
  StreamParams p{};
  SetStreamParams(p, 5, 1, 24);  // AMODE 9, five channels, LFE
  return p;
}

void Load(const Frames& frames, int f, CodingState& state) {
  std::memcpy(state.subbandSamples, frames.subbandSamples[f], sizeof state.subbandSamples);
  for (int ch = 0; ch < 5; ++ch) {
    for (int sb = 0; sb < 32; ++sb) {
      std::memcpy(state.reconstruction[ch][sb], frames.history[f][ch][sb], 4 * sizeof(float));
    }
  }
}

// The frame copy that every benchmark below also pays.
void BM_ScalesLoadOnly(benchmark::State& state) {
  const auto frames = std::make_unique<Frames>();
  const auto coding = std::make_unique<CodingState>();
  int f = 0;
  const FrameClock clock;
  for (auto _ : state) {
    Load(*frames, f, *coding);
    benchmark::ClobberMemory();
    f = (f + 1) % kFrames;
  }
  clock.Report(state);
}
BENCHMARK(BM_ScalesLoadOnly);

void BM_MeasureSubbands(benchmark::State& state) {
  const auto frames = std::make_unique<Frames>();
  const auto coding = std::make_unique<CodingState>();
  const StreamParams params = Params();
  ScaleValues scaleValue;
  AllocationPriorities priority;
  int f = 0;
  const FrameClock clock;
  for (auto _ : state) {
    Load(*frames, f, *coding);
    benchmark::DoNotOptimize(MeasureSubbands(params, *coding, scaleValue, priority));
    benchmark::ClobberMemory();
    f = (f + 1) % kFrames;
  }
  clock.Report(state);
}
BENCHMARK(BM_MeasureSubbands);

// MeasureSubbands + SelectPrediction; subtract BM_MeasureSubbands for the search alone.
void BM_MeasureAndSelectPrediction(benchmark::State& state) {
  const auto frames = std::make_unique<Frames>();
  const auto coding = std::make_unique<CodingState>();
  const StreamParams params = Params();
  ScaleValues scaleValue;
  AllocationPriorities priority;
  int f = 0;
  int64_t predicted = 0;
  int64_t transients = 0;
  const FrameClock clock;
  for (auto _ : state) {
    Load(*frames, f, *coding);
    transients += MeasureSubbands(params, *coding, scaleValue, priority);
    predicted += SelectPrediction(params, *coding, scaleValue, priority);
    benchmark::ClobberMemory();
    f = (f + 1) % kFrames;
  }
  clock.Report(state);
  state.counters["predicted/frame"] = static_cast<double>(predicted) / static_cast<double>(state.iterations());
  state.counters["transients/frame"] = static_cast<double>(transients) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_MeasureAndSelectPrediction);

// The two-stage codebook search of one subband per item over 64 coefficient sets (the
// search alone, one after the other; ZRDTSENC_SIMD picks the path).
void RunCodebookSearches(benchmark::State& state, const int32_t (&c)[64][4]) {
  int i = 0;
  int64_t sum = 0;
  for (auto _ : state) {
    sum += SearchAdpcmCodebook(c[i]);
    i = (i + 1) & 63;
  }
  benchmark::DoNotOptimize(sum);
  state.SetItemsProcessed(state.iterations());
}

// Fitted coefficients within the packed 16-bit bound (the packed search on the vector
// paths): up to +-10961, the first one the widest, as the fits of tonal subbands give.
void BM_SearchCodebookWithinPackedBound(benchmark::State& state) {
  int32_t c[64][4];
  std::mt19937 rng(78);
  for (int i = 0; i < 64; ++i) {
    for (int j = 0; j < 4; ++j) {
      const int32_t size = j == 0 ? 10961 : 6000;
      c[i][j] = static_cast<int32_t>(rng() % (2 * size + 1)) - size;
    }
  }
  RunCodebookSearches(state, c);
}
BENCHMARK(BM_SearchCodebookWithinPackedBound);

// Fitted coefficients beyond the packed 16-bit bound (the wide search on the vector paths):
// 64 coefficient sets from just past the bound to the saturated int32 range.
void BM_SearchCodebookBeyondPackedBound(benchmark::State& state) {
  int32_t c[64][4];
  std::mt19937 rng(77);
  for (int i = 0; i < 64; ++i) {
    const int shift = i % 5 * 4;  // |c| up to 2^31, 2^27, ..., 2^15
    for (int j = 0; j < 4; ++j) c[i][j] = static_cast<int32_t>(rng()) >> shift;
    c[i][i % 4] = (i % 2 ? 1 : -1) * (10962 + i);  // at least one coefficient past the bound
  }
  RunCodebookSearches(state, c);
}
BENCHMARK(BM_SearchCodebookBeyondPackedBound);

// MeasureSubbands + QuantizeScaleFactors; subtract BM_MeasureSubbands for the quantiser.
void BM_MeasureAndQuantizeScaleFactors(benchmark::State& state) {
  const auto frames = std::make_unique<Frames>();
  const auto coding = std::make_unique<CodingState>();
  const StreamParams params = Params();
  ScaleValues scaleValue;
  AllocationPriorities priority;
  int f = 0;
  const FrameClock clock;
  for (auto _ : state) {
    Load(*frames, f, *coding);
    MeasureSubbands(params, *coding, scaleValue, priority);
    QuantizeScaleFactors(params, *coding, scaleValue);
    benchmark::ClobberMemory();
    f = (f + 1) % kFrames;
  }
  clock.Report(state);
}
BENCHMARK(BM_MeasureAndQuantizeScaleFactors);

// The four steps as the coder runs them (steps 1 to 4), LFE decimation included.
void BM_ScalesSteps(benchmark::State& state) {
  const auto frames = std::make_unique<Frames>();
  const auto coding = std::make_unique<CodingState>();
  const StreamParams params = Params();
  ScaleValues scaleValue;
  AllocationPriorities priority;
  int f = 0;
  const FrameClock clock;
  for (auto _ : state) {
    Load(*frames, f, *coding);
    MeasureSubbands(params, *coding, scaleValue, priority);
    SelectPrediction(params, *coding, scaleValue, priority);
    QuantizeScaleFactors(params, *coding, scaleValue);
    CodeLfe(frames->planes[f], params, *coding);
    benchmark::ClobberMemory();
    f = (f + 1) % kFrames;
  }
  clock.Report(state);
}
BENCHMARK(BM_ScalesSteps);

}  // namespace
