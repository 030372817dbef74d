// Speed of the bit allocation and the subband quantisation on five-channel music-like
// frames (ns per frame). BM_AllocateBitsScan is the greedy loop with a plain scan of every
// priority per step and BM_AllocateBitsTree the winner tree (what AllocateBits runs for
// priorities that rise), kept as yardsticks for the bucket walk of AllocateBits. Those repeat
// eight frames, which a branch predictor learns; BM_AllocateBitsMusic cycles the inputs of
// 320 distinct frames of the music-like input, as the encoder meets them.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <random>

#include <vector>

#include "analysis/filter_bank.h"
#include "coding/allocation_steps.h"
#include "coding/allocation_tree.h"
#include "coding/bit_allocation.h"
#include "coding/coding_state.h"
#include "coding/frame_coder.h"
#include "coding/prediction.h"
#include "coding/quantization.h"
#include "coding/transients_scale_factors.h"
#include "engine/encoder_handle.h"
#include "engine/encoder_state.h"
#include "engine/frame_pipeline.h"
#include "format/stream_params.h"
#include "format/bitstream_tables.h"
#include "platform/flush_to_zero.h"
#include "bench_support.h"
#include "music_like_input.h"
#include "support/reference_allocation.h"

using namespace zrdts;

namespace {

constexpr int kFrames = 8;
constexpr int32_t kHeaderBits = 336;

StreamParams FiveChannelParams() {
  StreamParams p{};
  SetStreamParams(p, 5, 1, 24);  // AMODE 9, five channels, LFE
  return p;
}

// Decisions and samples of kFrames frames as the earlier coding steps leave them: subband
// levels falling about 3 dB per subband with per-channel and per-frame variation, a few
// transients, about a third of the low subbands predicted, scale values taken from the
// scale-factor table just above each RMS.
struct Frames {
  std::unique_ptr<CodingState> state[kFrames];
  float scaleValue[kFrames][5][32][2];
  float priority[kFrames][5][32];
  int32_t transients[kFrames];
  int32_t predictions[kFrames];

  static float TableValueAbove(float rms) {
    int k = 0;
    while (k < 124 && static_cast<float>(kScaleFactorTable[k]) < rms) ++k;
    return static_cast<float>(kScaleFactorTable[k]);
  }

  Frames() {
    std::mt19937 rng(4321);
    std::normal_distribution<float> gauss(0.0f, 1.0f);
    std::uniform_real_distribution<float> unit(0.0f, 1.0f);
    for (int f = 0; f < kFrames; ++f) {
      state[f] = std::make_unique<CodingState>();
      CodingState& s = *state[f];
      transients[f] = 0;
      predictions[f] = 0;
      for (int ch = 0; ch < 5; ++ch) {
        for (int sb = 0; sb < 32; ++sb) {
          const float level = 4.0e5f * std::exp2(-0.5f * sb - 2.0f * unit(rng));
          double e0 = 0.0, e1 = 0.0;
          for (int n = 0; n < 16; ++n) {
            const float x = level * gauss(rng);
            s.subbandSamples[ch][n / 8][sb][n % 8] = x;
            (n < 8 ? e0 : e1) += static_cast<double>(x) * x;
          }
          e0 /= 8.0;
          e1 /= 8.0;
          const bool transient = sb < 30 && unit(rng) < 0.03f;
          s.tmode[ch][sb] = transient ? 1 : 0;
          s.pmode[ch][sb] = !transient && sb < 15 && unit(rng) < 0.35f ? 1 : 0;
          transients[f] += transient;
          predictions[f] += s.pmode[ch][sb];
          if (transient) {
            scaleValue[f][ch][sb][0] = TableValueAbove(static_cast<float>(std::sqrt(e0)));
            scaleValue[f][ch][sb][1] = TableValueAbove(static_cast<float>(std::sqrt(e1)));
            priority[f][ch][sb] = static_cast<float>(e1);
          } else {
            const double m = (e0 + e1) * 0.5;
            scaleValue[f][ch][sb][0] = TableValueAbove(static_cast<float>(std::sqrt(m)));
            scaleValue[f][ch][sb][1] = 0.0f;
            priority[f][ch][sb] = static_cast<float>(m);
          }
          std::memcpy(s.predictionCoeffs[ch][sb], kAdpcmCodebook[rng() % 4096], sizeof(int32_t) * 4);
          for (int i = 0; i < 4; ++i) s.reconstruction[ch][sb][i] = level * gauss(rng);
        }
      }
      float consumed[5][32];
      std::memcpy(consumed, priority[f], sizeof consumed);
      AllocateBits(kHeaderBits, FiveChannelParams(), s, transients[f], predictions[f], consumed);
    }
  }
};

const Frames& TestFrames() {
  static const Frames* frames = new Frames();
  return *frames;
}

// Runs `allocate(frame, state, priority)` (returning the steps it took, or 0) on the test
// frames in turn, each from its fresh priorities.
template <typename Allocate>
void TimeAllocation(benchmark::State& st, Allocate allocate) {
  const Frames& frames = TestFrames();
  auto state = std::make_unique<CodingState>();
  float priority[5][32];
  int f = 0;
  int64_t steps = 0;
  const FrameClock clock;
  for (auto _ : st) {
    std::memcpy(priority, frames.priority[f], sizeof priority);
    steps += allocate(f, *state, priority);
    benchmark::DoNotOptimize(state->abits);
    f = (f + 1) % kFrames;
  }
  clock.Report(st);
  if (steps > 0) {
    st.counters["steps"] =
        benchmark::Counter(static_cast<double>(steps), benchmark::Counter::kAvgIterations);
  }
}

void BM_AllocateBits(benchmark::State& st) {
  const StreamParams params = FiveChannelParams();
  TimeAllocation(st, [&](int f, CodingState& state, float (*priority)[32]) {
    const Frames& frames = TestFrames();
    AllocateBits(kHeaderBits, params, state, frames.transients[f], frames.predictions[f], priority);
    return 0;
  });
}
BENCHMARK(BM_AllocateBits);

void BM_AllocateBitsScan(benchmark::State& st) {
  const StreamParams params = FiveChannelParams();
  TimeAllocation(st, [&](int f, CodingState& state, float (*priority)[32]) {
    const Frames& frames = TestFrames();
    return zrtest::ReferenceAllocateBits(kHeaderBits, params, state, frames.transients[f],
                                         frames.predictions[f], priority);
  });
}
BENCHMARK(BM_AllocateBitsScan);

// The tree from the same starting estimate as AllocateBits.
void BM_AllocateBitsTree(benchmark::State& st) {
  const StreamParams params = FiveChannelParams();
  TimeAllocation(st, [&](int f, CodingState& state, float (*priority)[32]) {
    const Frames& frames = TestFrames();
    const int32_t start = kHeaderBits + 37 + 7 * frames.transients[f] +
                          3 * ((6 * params.subs - params.vqsub) * 5 + 4 * frames.predictions[f]) +
                          (params.lff == 2 ? 72 : 0) + InitAllocation(state, 5, params.amode);
    AllocateByTree(start, kAllocationStepLimit, 5, params.vqsub, state.abits, priority);
    return 0;
  });
}
BENCHMARK(BM_AllocateBitsTree);

// What AllocateBits is given on each of kMusicFrames frames of the music-like input, five
// channels and LFE, recorded by running the engine's steps up to the allocation.
struct MusicFrames {
  static constexpr int kMusicFrames = 320;
  StreamParams params;
  int32_t headerBits;
  float priority[kMusicFrames][5][32];
  int32_t transients[kMusicFrames];
  int32_t predictions[kMusicFrames];

  MusicFrames() {
    FlushToZeroScope flushDenormals;  // as EncoderHandle::EncodeBurst runs every frame
    EncoderState* s = AllocateState();
    InitEngine(s, 5, 1, 24, false);
    params = *s->params;
    headerBits = s->headerBits;
    const std::vector<float> input = MakeMusicLikeInput(kMusicFrames);
    auto scratch = std::make_unique<CodingState>();
    for (int f = 0; f < kMusicFrames; ++f) {
      ConvertInput(s, &input[static_cast<size_t>(f) * 512 * 6], SampleFormatFloat32);
      AnalyzeFrame(params.channelCount, s->planes, *s->codingState);
      *scratch = *s->codingState;
      ScaleValues scaleValue = {};
      AllocationPriorities p = {};
      transients[f] = MeasureSubbands(params, *scratch, scaleValue, p);
      predictions[f] = SelectPrediction(params, *scratch, scaleValue, p);
      std::memcpy(priority[f], p, sizeof p);
      CodeFrame(s->headerBits, params, *s->codingState);  // the next frame's history
    }
    FreeState(s);
  }
};

void BM_AllocateBitsMusic(benchmark::State& st) {
  FlushToZeroScope flushDenormals;
  static const MusicFrames* frames = new MusicFrames();
  auto state = std::make_unique<CodingState>();
  float priority[5][32];
  int f = 0;
  const FrameClock clock;
  for (auto _ : st) {
    std::memcpy(priority, frames->priority[f], sizeof priority);
    AllocateBits(frames->headerBits, frames->params, *state, frames->transients[f],
                 frames->predictions[f], priority);
    benchmark::DoNotOptimize(state->abits);
    f = (f + 1) % MusicFrames::kMusicFrames;
  }
  clock.Report(st);
}
BENCHMARK(BM_AllocateBitsMusic);

void BM_QuantizeSubbands(benchmark::State& st) {
  Frames& frames = const_cast<Frames&>(TestFrames());
  const StreamParams params = FiveChannelParams();
  int f = 0;
  const FrameClock clock;
  for (auto _ : st) {
    // Reads the history (elements 0..3) and writes 4..19 only, so repeating a frame is
    // the same work every time.
    QuantizeSubbands(params, *frames.state[f], frames.scaleValue[f]);
    benchmark::DoNotOptimize(frames.state[f]->codeStrings);
    f = (f + 1) % kFrames;
  }
  clock.Report(st);
}
BENCHMARK(BM_QuantizeSubbands);

}  // namespace
