/*
 * Turns a frame of integer samples per channel into 32 subbands of 16 samples, and picks the
 * scalar, SSE2 or AVX2 version at run time. On the scalar path the shared frame loop calls back
 * through ScalarPath: samples are scaled behind the saved history, then each block is windowed,
 * folded and transformed. History and filter state live in the caller's AnalysisState, so a
 * stream's frames must be passed in order with the same record.
 */
#include "analysis/filter_bank.h"

#include <cstring>

#include "analysis/analysis_window.h"
#include "analysis/fast_dct4.h"
#include "analysis/filter_bank_frame.h"
#include "analysis/filter_bank_kernels.h"
#include "analysis/analysis_state.h"
#include "analysis/lfe_decimation.h"
#include "analysis/lfe_decimation_kernels.h"
#include "platform/cpu_features.h"

namespace zrdts {

namespace {

// The 64 windowed partial sums of one block: z[i] = sum over j of view[i + 64j] W[i + 64j].
void WindowBlock(const float* view, const float* window, float z[64]) {
  // Single-precision sums from 0 with the oldest tap first; the order is part of the
  // output's definition.
  for (int i = 0; i < 64; ++i) {
    float sum = 0.0f;
    for (int j = 0; j < 8; ++j) sum = sum + view[i + 64 * j] * window[i + 64 * j];
    z[i] = sum;
  }
}

}  // namespace

void AnalyzeBlockView(const float* view, const float* window, float out[32]) {
  alignas(16) float z[64];
  WindowBlock(view, window, z);

  float y[32];
  for (int m = 0; m < 32; ++m) {
    // Folds 64 sums into the 32 transform inputs; m = 0 gives (z[0] - z[31]) - (z[32] + z[63]).
    // The grouping fixes the rounding, so the vector versions must keep it to match bit for bit.
    y[m] = (z[m] - z[31 - m]) - (z[32 + m] + z[63 - m]);
  }

  FastDct4(y, out);
}

void ScaleIntakeScalar(const int32_t* plane, float* out) {
  for (int n = 0; n < kFrameSamples; ++n) out[n] = static_cast<float>(plane[n]) * kInputScale;
}

void AnalyzeBlocksScalar(const float* run, float subbandSamples[2][32][8]) {
  for (int b = 0; b < kBlocksPerFrame; ++b) {
    float subbands[32];
    AnalyzeBlockView(run + kBlockSamples * b, kAnalysisWindow, subbands);
    // Block 11, for example, reads run[352 .. 863] and lands in group 1, sample 3.
    const int group = b / kSamplesPerSubsubframe;
    const int sample = b % kSamplesPerSubsubframe;
    for (int k = 0; k < kSubbands; ++k) {
      subbandSamples[group][k][sample] = subbands[k];
    }
  }
}

namespace {

struct ScalarPath {
  static void CopyFloats(const float* from, float* to, int count) {
    std::memcpy(to, from, count * sizeof(float));
  }
  static void ScaleIntake(const int32_t* plane, float* out) { ScaleIntakeScalar(plane, out); }
  static void AnalyzeBlocks(const float* run, float subbandSamples[2][32][8], NoLfePipeline&) {
    AnalyzeBlocksScalar(run, subbandSamples);
  }
};

}  // namespace

void AnalyzeFrameScalar(int32_t channelCount, const int32_t planes[][512], const int32_t* lfePlane,
                        AnalysisState& analysisState) {
  // The channel pass gets no LFE plane because NoLfePipeline ignores it. The filter can follow
  // separately, as it touches only lfeFilterState and lfeSamples, which the channel pass leaves
  // alone.
  AnalyzeChannels<ScalarPath, NoLfePipeline>(channelCount, planes, nullptr, analysisState);
  if (lfePlane != nullptr) DecimateLfeScalar(kLfeFilterCoefficients, lfePlane, analysisState);
}

// A zero or negative count skips the channel loop, yet a non-null lfePlane is still filtered.
void AnalyzeFrame(int32_t channelCount, const int32_t planes[][512], const int32_t* lfePlane,
                  AnalysisState& analysisState) {
  // Five histories is all the record holds; a larger count must not reach past them.
  if (channelCount > kMaxPrimaryChannels) channelCount = kMaxPrimaryChannels;
#if ZR_HAVE_SSE2
  const SimdPath path = ActiveSimdPath();
#if ZR_HAVE_AVX2
  if (path == SimdPath::Avx2) return AnalyzeFrameAvx2(channelCount, planes, lfePlane, analysisState);
#endif
  // Any path but Scalar ends here, including Avx2 when the AVX2 branch is compiled out.
  if (path != SimdPath::Scalar) return AnalyzeFrameSse2(channelCount, planes, lfePlane, analysisState);
#endif
  AnalyzeFrameScalar(channelCount, planes, lfePlane, analysisState);
}

void AnalyzeFrame(int32_t channelCount, const int32_t planes[][512], AnalysisState& analysisState) {
  // Without a plane, lfeFilterState and lfeSamples keep their earlier values.
  AnalyzeFrame(channelCount, planes, nullptr, analysisState);
}

}  // namespace zrdts
