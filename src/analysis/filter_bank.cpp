#include "analysis/filter_bank.h"

#include <cstring>

#include "analysis/analysis_window.h"
#include "analysis/fast_dct4.h"
#include "analysis/filter_bank_kernels.h"
#include "analysis/analysis_state.h"
#include "platform/cpu_features.h"

namespace zrdts {

namespace {

// The intake and block kernels of the path the encoder takes (platform/cpu_features.h);
// the plain intake, which the compiler vectorises, serves the SSE2 path too.
void ScaleIntake(const int32_t* plane, float* out) {
#if ZR_HAVE_AVX2
  if (ActiveSimdPath() == SimdPath::Avx2) return ScaleIntakeAvx2(plane, out);
#endif
  ScaleIntakeScalar(plane, out);
}

void AnalyzeBlocks(const float* run, float subbandSamples[2][32][8]) {
#if ZR_HAVE_SSE2
  const SimdPath path = ActiveSimdPath();
#if ZR_HAVE_AVX2
  if (path == SimdPath::Avx2) return AnalyzeBlocksAvx2(run, subbandSamples);
#endif
  if (path != SimdPath::Scalar) return AnalyzeBlocksSse2(run, subbandSamples);
#endif
  AnalyzeBlocksScalar(run, subbandSamples);
}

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
    const int group = b / kSamplesPerSubsubframe;
    const int sample = b % kSamplesPerSubsubframe;
    for (int k = 0; k < kSubbands; ++k) {
      subbandSamples[group][k][sample] = subbands[k];
    }
  }
}

void AnalyzeFrame(int32_t channelCount, const int32_t planes[][512], AnalysisState& analysisState) {
  // Five histories is all the record holds; a larger count must not reach past them.
  if (channelCount > kMaxPrimaryChannels) channelCount = kMaxPrimaryChannels;
  // The 480 newest history values followed by the frame's 512 samples: block b sees
  // run[32b .. 32b + 511], exactly the history that shifting block by block would hold.
  constexpr int kKept = 512 - kBlockSamples;
  alignas(32) float run[kKept + kFrameSamples];  // 32: the AVX2 kernel loads 32 bytes at a time
  for (int32_t ch = 0; ch < channelCount; ++ch) {
    float* history = analysisState.analysisHistory[ch];
    const int32_t* plane = planes[ch];
    std::memcpy(run, history, kKept * sizeof(float));
    ScaleIntake(plane, run + kKept);
    AnalyzeBlocks(run, analysisState.subbandSamples[ch]);
    // What the block-by-block shift leaves: the 480 newest samples, then the last block's
    // 32 samples once more (they stay until the next block's intake overwrites them).
    std::memcpy(history, run + kFrameSamples, kKept * sizeof(float));
    std::memcpy(history + kKept, run + kKept + kFrameSamples - kBlockSamples,
                kBlockSamples * sizeof(float));
  }
}

}  // namespace zrdts
