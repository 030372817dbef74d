#include "analysis/filter_bank.h"

#include <cstring>

#include "analysis/analysis_window.h"
#include "analysis/fast_dct4.h"
#include "coding/coding_state.h"

namespace {

// sqrt(32) rounded to single precision (bit pattern 0x40B504F3). Together with the 1/4 of
// the transform and the window's scale it gives the bank unity gain in 24-bit units.
constexpr float kInputScale = 0x1.6a09e6p+2f;

constexpr int kBlockSamples = 32;
constexpr int kBlocksPerFrame = kFrameSamples / kBlockSamples;

}  // namespace

void AnalyzeBlock(float* history, const float* window, float out[32]) {
  float z[64];
  for (int i = 0; i < 64; ++i) {
    // Single-precision sum from 0 with the oldest tap first; the order is part of the
    // output's definition.
    float sum = 0.0f;
    for (int j = 0; j < 8; ++j) {
      sum = sum + history[i + 64 * j] * window[i + 64 * j];
    }
    z[i] = sum;
  }

  float y[32];
  for (int m = 0; m < 32; ++m) {
    y[m] = (z[m] - z[31 - m]) - (z[32 + m] + z[63 - m]);
  }

  FastDct4(y, out);

  std::memmove(history, history + kBlockSamples, (512 - kBlockSamples) * sizeof(float));
}

void AnalyzeFrame(int32_t channelCount, const int32_t planes[][512], CodingState& codingState) {
  // Five histories is all the record holds; a larger count must not reach past them.
  if (channelCount > kMaxPrimaryChannels) channelCount = kMaxPrimaryChannels;
  for (int32_t ch = 0; ch < channelCount; ++ch) {
    float* history = codingState.analysisHistory[ch];
    const int32_t* plane = planes[ch];
    for (int b = 0; b < kBlocksPerFrame; ++b) {
      float* intake = history + (512 - kBlockSamples);
      for (int i = 0; i < kBlockSamples; ++i) {
        intake[i] = static_cast<float>(plane[kBlockSamples * b + i]) * kInputScale;
      }
      float subbands[32];
      AnalyzeBlock(history, AnalysisWindow, subbands);
      const int group = b / kSamplesPerSubsubframe;
      const int sample = b % kSamplesPerSubsubframe;
      for (int k = 0; k < kSubbands; ++k) {
        codingState.subbandSamples[ch][group][k][sample] = subbands[k];
      }
    }
  }
}
