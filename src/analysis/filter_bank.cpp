#include "analysis/filter_bank.h"

#include <cstring>

#include "analysis/analysis_window.h"
#include "analysis/fast_dct4.h"
#include "analysis/analysis_state.h"

#include "platform/simd.h"
#if ZR_HAVE_SSE2
#include <xmmintrin.h>
#endif

namespace zrdts {

namespace {

// sqrt(32) rounded to single precision (bit pattern 0x40B504F3). Together with the 1/4 of
// the transform and the window's scale it gives the bank unity gain in 24-bit units.
constexpr float kInputScale = 0x1.6a09e6p+2f;

constexpr int kBlockSamples = 32;
constexpr int kBlocksPerFrame = kFrameSamples / kBlockSamples;

// The 64 windowed partial sums of one block: z[i] = sum over j of view[i + 64j] W[i + 64j].
void WindowBlock(const float* view, const float* window, float z[64]) {
  // Single-precision sums from 0 with the oldest tap first; the order is part of the
  // output's definition.
#if ZR_HAVE_SSE2
  // Eight groups of four sums at a time, tap by tap, so that their chains of additions
  // overlap instead of each waiting for the previous one.
  for (int half = 0; half < 64; half += 32) {
    const float* v = view + half;
    const float* w = window + half;
    __m128 s0 = _mm_setzero_ps(), s1 = s0, s2 = s0, s3 = s0, s4 = s0, s5 = s0, s6 = s0, s7 = s0;
    for (int j = 0; j < 512; j += 64) {
      s0 = _mm_add_ps(s0, _mm_mul_ps(_mm_loadu_ps(v + j + 0), _mm_loadu_ps(w + j + 0)));
      s1 = _mm_add_ps(s1, _mm_mul_ps(_mm_loadu_ps(v + j + 4), _mm_loadu_ps(w + j + 4)));
      s2 = _mm_add_ps(s2, _mm_mul_ps(_mm_loadu_ps(v + j + 8), _mm_loadu_ps(w + j + 8)));
      s3 = _mm_add_ps(s3, _mm_mul_ps(_mm_loadu_ps(v + j + 12), _mm_loadu_ps(w + j + 12)));
      s4 = _mm_add_ps(s4, _mm_mul_ps(_mm_loadu_ps(v + j + 16), _mm_loadu_ps(w + j + 16)));
      s5 = _mm_add_ps(s5, _mm_mul_ps(_mm_loadu_ps(v + j + 20), _mm_loadu_ps(w + j + 20)));
      s6 = _mm_add_ps(s6, _mm_mul_ps(_mm_loadu_ps(v + j + 24), _mm_loadu_ps(w + j + 24)));
      s7 = _mm_add_ps(s7, _mm_mul_ps(_mm_loadu_ps(v + j + 28), _mm_loadu_ps(w + j + 28)));
    }
    _mm_store_ps(z + half + 0, s0);
    _mm_store_ps(z + half + 4, s1);
    _mm_store_ps(z + half + 8, s2);
    _mm_store_ps(z + half + 12, s3);
    _mm_store_ps(z + half + 16, s4);
    _mm_store_ps(z + half + 20, s5);
    _mm_store_ps(z + half + 24, s6);
    _mm_store_ps(z + half + 28, s7);
  }
#else
  for (int i = 0; i < 64; ++i) {
    float sum = 0.0f;
    for (int j = 0; j < 8; ++j) sum = sum + view[i + 64 * j] * window[i + 64 * j];
    z[i] = sum;
  }
#endif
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

void AnalyzeFrame(int32_t channelCount, const int32_t planes[][512], AnalysisState& analysisState) {
  // Five histories is all the record holds; a larger count must not reach past them.
  if (channelCount > kMaxPrimaryChannels) channelCount = kMaxPrimaryChannels;
  // The 480 newest history values followed by the frame's 512 samples: block b sees
  // run[32b .. 32b + 511], exactly the history that shifting block by block would hold.
  constexpr int kKept = 512 - kBlockSamples;
  alignas(16) float run[kKept + kFrameSamples];
  for (int32_t ch = 0; ch < channelCount; ++ch) {
    float* history = analysisState.analysisHistory[ch];
    const int32_t* plane = planes[ch];
    std::memcpy(run, history, kKept * sizeof(float));
    for (int n = 0; n < kFrameSamples; ++n) {
      run[kKept + n] = static_cast<float>(plane[n]) * kInputScale;
    }
#if ZR_HAVE_SSE2
    // Four blocks at a time: their folded sums go into the four lanes of one transform,
    // and the results are four consecutive subband samples of each subband.
    for (int b0 = 0; b0 < kBlocksPerFrame; b0 += 4) {
      alignas(16) float z[4][64];
      for (int q = 0; q < 4; ++q) WindowBlock(run + kBlockSamples * (b0 + q), kAnalysisWindow, z[q]);
      __m128 zl[64];
      for (int i = 0; i < 64; i += 4) {
        __m128 r0 = _mm_load_ps(&z[0][i]), r1 = _mm_load_ps(&z[1][i]);
        __m128 r2 = _mm_load_ps(&z[2][i]), r3 = _mm_load_ps(&z[3][i]);
        _MM_TRANSPOSE4_PS(r0, r1, r2, r3);
        zl[i] = r0;
        zl[i + 1] = r1;
        zl[i + 2] = r2;
        zl[i + 3] = r3;
      }
      __m128 y[32], s[32];
      for (int m = 0; m < 32; ++m) {
        y[m] = _mm_sub_ps(_mm_sub_ps(zl[m], zl[31 - m]), _mm_add_ps(zl[32 + m], zl[63 - m]));
      }
      FastDct4Lanes(y, s);
      const int group = b0 / kSamplesPerSubsubframe;
      const int sample = b0 % kSamplesPerSubsubframe;
      for (int k = 0; k < kSubbands; ++k) {
        _mm_storeu_ps(&analysisState.subbandSamples[ch][group][k][sample], s[k]);
      }
    }
#else
    for (int b = 0; b < kBlocksPerFrame; ++b) {
      float subbands[32];
      AnalyzeBlockView(run + kBlockSamples * b, kAnalysisWindow, subbands);
      const int group = b / kSamplesPerSubsubframe;
      const int sample = b % kSamplesPerSubsubframe;
      for (int k = 0; k < kSubbands; ++k) {
        analysisState.subbandSamples[ch][group][k][sample] = subbands[k];
      }
    }
#endif
    // What the block-by-block shift leaves: the 480 newest samples, then the last block's
    // 32 samples once more (they stay until the next block's intake overwrites them).
    std::memcpy(history, run + kFrameSamples, kKept * sizeof(float));
    std::memcpy(history + kKept, run + kKept + kFrameSamples - kBlockSamples,
                kBlockSamples * sizeof(float));
  }
}

}  // namespace zrdts
