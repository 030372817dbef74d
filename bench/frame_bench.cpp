// Speed of the per-frame path on five full-band channels plus LFE with music-like input.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "analysis/filter_bank.h"
#include "analysis/lfe_decimation.h"
#include "coding/coding_state.h"
#include "coding/frame_coder.h"
#include "engine/encoder_handle.h"
#include "engine/encoder_state.h"
#include "engine/frame_pipeline.h"
#include "format/stream_params.h"
#include "packing/frame_packer.h"
#include "packing/sync_emulation.h"
#include "platform/flush_to_zero.h"
#include "bench_support.h"
#include "music_like_input.h"

using namespace zrdts;

namespace {

// Times the complete burst encode and then its stages alone: input conversion, subband analysis,
// coding with packing, and packing by itself. Each iteration handles one 512-sample frame of six
// interleaved channels, and setup finishes before the clock starts. The coder, packer and analysis
// benchmarks begin from PreparedFrames, which encodes the whole input once, so their engine
// already has history when timing begins. Coding has to precede packing, because the packer reads
// its results from the same coding state.
constexpr int kFrames = 64;  // distinct input frames, cycled

// Built on the first call and then shared, so the reference stays valid until the program ends.
// Callers fetch it ahead of their clock, which keeps the generation out of the timing.
const std::vector<float>& MusicLikeInput() {
  static const std::vector<float> input = MakeMusicLikeInput(kFrames);
  return input;
}

// One handle serves the whole run, so encoder history carries over from frame to frame, also
// across the wrap from frame 63 back to frame 0.
void BM_EncodeBurst(benchmark::State& state) {
  const std::vector<float>& input = MusicLikeInput();
  EncoderHandle handle;
  if (handle.Open() != EngineOk) {
    state.SkipWithError("Open failed");
    return;
  }
  uint8_t burst[kBurstBytes];
  int frame = 0;
  const FrameClock clock;
  for (auto _ : state) {
    // Six interleaved floats per sample: frame 2 starts at element 2 * 512 * 6 = 6144.
    handle.EncodeBurst(&input[static_cast<size_t>(frame) * 512 * 6], SampleFormatFloat32, burst);
    benchmark::DoNotOptimize(burst);
    frame = (frame + 1) % kFrames;
  }
  clock.Report(state);
}
BENCHMARK(BM_EncodeBurst);

struct StateDeleter {
  void operator()(EncoderState* s) const { FreeState(s); }
};

// An engine with the subband samples of every input frame analysed in advance, so that the
// coder and the packer can be timed alone.
struct PreparedFrames {
  std::unique_ptr<EncoderState, StateDeleter> state;
  std::vector<std::vector<int32_t>> lfePlanes;
  std::vector<std::vector<float>> subbands;

  PreparedFrames() : state(AllocateState()) {
    InitEngine(state.get(), 5, 1, 24, false);
    const std::vector<float>& input = MusicLikeInput();
    uint8_t burst[kBurstBytes];
    EncoderCore core;
    core.state = state.get();
    for (int f = 0; f < kFrames; ++f) {
      core.EncodeBurst(&input[static_cast<size_t>(f) * 512 * 6], SampleFormatFloat32, burst);
      // The four-dimensional array is contiguous, so it is copied as one flat run whose length
      // comes from sizeof and follows any change of its dimensions.
      const float* sb = &state->codingState->subbandSamples[0][0][0][0];
      subbands.emplace_back(sb, sb + sizeof(state->codingState->subbandSamples) / sizeof(float));
      lfePlanes.emplace_back(state->planes[5], state->planes[5] + 512);
    }
    core.state = nullptr;  // still owned here
  }
  // Restores just the subbands and the LFE plane; the other planes and the coder's history stay as
  // the previous call left them. f must lie in 0..kFrames - 1, as it is not checked.
  void Load(int f) {
    std::memcpy(state->codingState->subbandSamples, subbands[f].data(), subbands[f].size() * sizeof(float));
    std::memcpy(state->planes[5], lfePlanes[f].data(), 512 * sizeof(int32_t));
  }
};

void BM_CodeFrame(benchmark::State& state) {
  FlushToZeroScope flushDenormals;  // as EncoderHandle::EncodeBurst runs every frame
  PreparedFrames prepared;
  EncoderState* s = prepared.state.get();
  int frame = 0;
  const FrameClock clock;
  for (auto _ : state) {
    prepared.Load(frame);
    // The LFE decimation, which the engine now runs with the analysis, stays in the
    // measurement as before.
    DecimateLfe(kLfeFilterCoefficients, s->planes[5], *s->codingState);
    BitCursor cursor = s->bodyStart;
    // The body can start inside a word that also holds header bits. The mask keeps those and
    // clears what the previous iteration's body left there.
    s->frameBuffer[cursor.wordIndex] &= s->headerMask;
    CodeFrame(s->headerBits, *s->params, *s->codingState);
    benchmark::DoNotOptimize(
        PackFrameBody(s->headerBits, *s->params, *s->codingState, s->frameBuffer, cursor));
    frame = (frame + 1) % kFrames;
  }
  clock.Report(state);
}
BENCHMARK(BM_CodeFrame);

void BM_PackFrame(benchmark::State& state) {
  FlushToZeroScope flushDenormals;
  PreparedFrames prepared;
  EncoderState* s = prepared.state.get();
  BitCursor cursor = s->bodyStart;
  // Without a Load, this codes the frame the constructor encoded last, frame 63, and every
  // iteration packs that same result.
  CodeFrame(s->headerBits, *s->params, *s->codingState);
  PackFrameBody(s->headerBits, *s->params, *s->codingState, s->frameBuffer, cursor);
  const FrameClock clock;
  for (auto _ : state) {
    // Back to the first body bit, so each pass writes over the same place in the buffer.
    cursor = s->bodyStart;
    benchmark::DoNotOptimize(PackFrame(s->frameBuffer, cursor, *s->params, *s->codingState, 5));
    benchmark::ClobberMemory();
  }
  clock.Report(state);
}
BENCHMARK(BM_PackFrame);

void BM_AnalyzeFrame(benchmark::State& state) {
  FlushToZeroScope flushDenormals;
  PreparedFrames prepared;
  EncoderState* s = prepared.state.get();
  const FrameClock clock;
  for (auto _ : state) {
    // The planes still hold the last frame converted by the constructor, so the input is the same
    // in every iteration.
    AnalyzeFrame(5, s->planes, *s->codingState);
    benchmark::ClobberMemory();
  }
  clock.Report(state);
}
BENCHMARK(BM_AnalyzeFrame);

void BM_ConvertInput(benchmark::State& state) {
  const std::vector<float>& input = MusicLikeInput();
  std::unique_ptr<EncoderState, StateDeleter> s(AllocateState());
  int frame = 0;
  const FrameClock clock;
  for (auto _ : state) {
    ConvertInput(s.get(), &input[static_cast<size_t>(frame) * 512 * 6], SampleFormatFloat32);
    benchmark::ClobberMemory();
    frame = (frame + 1) % kFrames;
  }
  clock.Report(state);
}
BENCHMARK(BM_ConvertInput);

}  // namespace
