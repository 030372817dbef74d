// The frame loop every version of AnalyzeFrame shares (filter_bank_kernels.h): each channel's
// run formed from its history and the frame's scaled samples, its 16 blocks analysed, its
// history carried over; and an LFE pipeline whose steps the block kernel runs between its
// own work (pairs by RunLfePair, or single steps by LfePairsLeft, RunLfeStepAt and
// AdvanceLfeSteps). Path supplies the pieces:
//   Path::CopyFloats(from, to, count)     copies count floats (count a multiple of 16);
//   Path::ScaleIntake(plane, out)         as ScaleIntakeScalar;
//   Path::AnalyzeBlocks(run, out, lfe)    as AnalyzeBlocksScalar, running the pipeline's
//                                         steps at points of its choosing.
#pragma once

#include <cstdint>

#include "analysis/analysis_state.h"
#include "analysis/filter_bank_kernels.h"
#include "analysis/lfe_decimation.h"

namespace zrdts {

// The pipeline of a frame without LFE: it does nothing.
struct NoLfePipeline {};
inline void StartLfePipeline(const LfeFilterCoefficients&, const int32_t*, const double[6],
                             NoLfePipeline&) {}
inline void RunLfePair(NoLfePipeline&) {}
// Its part in the windowing of one group of sums: none.
inline bool LfePairsLeft(const NoLfePipeline&, int) { return false; }
template <int t>
inline void RunLfeStepAt(NoLfePipeline&) {}
inline void AdvanceLfeSteps(NoLfePipeline&, int) {}
inline void FinishLfePipeline(NoLfePipeline&, double[6], float[kLfeSamplesPerFrame]) {}

// The history values a channel's run starts with (its 480 newest) and the run's length.
constexpr int kRunHistory = 512 - kBlockSamples;
constexpr int kRunSamples = kRunHistory + kFrameSamples;

// Channels 0 .. channelCount - 1 (0 .. 5, as AnalyzeFrame has clamped it) one after the
// other, and a Pipeline over `lfePlane` (with kLfeFilterCoefficients) that the blocks run
// pairs of and that finishes after them. The pipeline is a local of this one function, so
// that its registers can stay registers between the pairs.
template <typename Path, typename Pipeline>
inline void AnalyzeChannels(int32_t channelCount, const int32_t planes[][512],
                            const int32_t* lfePlane, AnalysisState& analysisState) {
  Pipeline lfe;
  StartLfePipeline(kLfeFilterCoefficients, lfePlane, analysisState.lfeFilterState, lfe);
  // The 480 newest history values followed by the frame's 512 samples: block b sees
  // run[32b .. 32b + 511], exactly the history that shifting block by block would hold.
  alignas(32) float run[kRunSamples];  // 32: the AVX2 kernel loads 32 bytes at a time
  for (int32_t ch = 0; ch < channelCount; ++ch) {
    float* history = analysisState.analysisHistory[ch];
    Path::CopyFloats(history, run, kRunHistory);
    Path::ScaleIntake(planes[ch], run + kRunHistory);
    Path::AnalyzeBlocks(run, analysisState.subbandSamples[ch], lfe);
    // What the block-by-block shift leaves: the 480 newest samples, then the last block's
    // 32 samples once more (they stay until the next block's intake overwrites them).
    Path::CopyFloats(run + kFrameSamples, history, kRunHistory);
    Path::CopyFloats(run + kRunSamples - kBlockSamples, history + kRunHistory, kBlockSamples);
  }
  FinishLfePipeline(lfe, analysisState.lfeFilterState, analysisState.lfeSamples);
}

}  // namespace zrdts
