#include "analysis/filter_bank.h"

#include <cstring>

#include "analysis/analysis_window.h"
#include "analysis/fast_dct4.h"
#include "coding/coding_state.h"
#include "platform/cpu_features.h"

#if defined(__SSE__) || defined(_M_X64) || (defined(_M_IX86_FP) && _M_IX86_FP >= 1)
#include <xmmintrin.h>
#define ZR_ANALYSIS_SSE 1
#include "analysis/filter_bank_avx2.h"
#else
#define ZR_ANALYSIS_SSE 0
#endif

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
#if ZR_ANALYSIS_SSE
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

void AnalyzeBlock(float* history, const float* window, float out[32]) {
  AnalyzeBlockView(history, window, out);
  std::memmove(history, history + kBlockSamples, (512 - kBlockSamples) * sizeof(float));
}

void AnalyzeFrame(int32_t channelCount, const int32_t planes[][512], CodingState& codingState) {
  // Five histories is all the record holds; a larger count must not reach past them.
  if (channelCount > kMaxPrimaryChannels) channelCount = kMaxPrimaryChannels;
  // The 480 newest history values followed by the frame's 512 samples: block b sees
  // run[32b .. 32b + 511], exactly the history that shifting block by block would hold.
  constexpr int kKept = 512 - kBlockSamples;
  alignas(32) float run[kKept + kFrameSamples];
  for (int32_t ch = 0; ch < channelCount; ++ch) {
    float* history = codingState.analysisHistory[ch];
    const int32_t* plane = planes[ch];
    std::memcpy(run, history, kKept * sizeof(float));
    for (int n = 0; n < kFrameSamples; ++n) {
      run[kKept + n] = static_cast<float>(plane[n]) * kInputScale;
    }
#if ZR_ANALYSIS_SSE
    if (ActiveSimdPath() == SimdPath::Avx2) {
      // Eight blocks at a time: one subsubframe, each subband's eight samples in one store.
      for (int h = 0; h < kSubsubframes; ++h) {
        AnalyzeEightBlocksAvx2(run + kBlockSamples * kSamplesPerSubsubframe * h, AnalysisWindow,
                               codingState.subbandSamples[ch][h]);
      }
      std::memcpy(history, run + kFrameSamples, kKept * sizeof(float));
      std::memcpy(history + kKept, run + kKept + kFrameSamples - kBlockSamples,
                  kBlockSamples * sizeof(float));
      continue;
    }
#endif
#ifdef ZR_FAST_DCT4_LANES
    // Four blocks at a time: their folded sums go into the four lanes of one transform,
    // and the results are four consecutive subband samples of each subband. The partial
    // sums z_q[i] = sum over j of run[32 (b0 + q) + i + 64j] W[i + 64j], each from 0 with the
    // oldest tap first, go eight at a time for the four blocks, sharing the window values,
    // and then turn from one register per block into one per sum.
    for (int b0 = 0; b0 < kBlocksPerFrame; b0 += 4) {
      const float* blocks = run + kBlockSamples * b0;
      __m128 zl[64];
      for (int i = 0; i < 64; i += 8) {
        __m128 lo[4], hi[4];
        for (int q = 0; q < 4; ++q) lo[q] = hi[q] = _mm_setzero_ps();
        for (int j = 0; j < 512; j += 64) {
          const __m128 wlo = _mm_loadu_ps(AnalysisWindow + i + j);
          const __m128 whi = _mm_loadu_ps(AnalysisWindow + i + j + 4);
          for (int q = 0; q < 4; ++q) {
            const float* v = blocks + kBlockSamples * q + i + j;
            lo[q] = _mm_add_ps(lo[q], _mm_mul_ps(_mm_loadu_ps(v), wlo));
            hi[q] = _mm_add_ps(hi[q], _mm_mul_ps(_mm_loadu_ps(v + 4), whi));
          }
        }
        _MM_TRANSPOSE4_PS(lo[0], lo[1], lo[2], lo[3]);
        _MM_TRANSPOSE4_PS(hi[0], hi[1], hi[2], hi[3]);
        for (int t = 0; t < 4; ++t) {
          zl[i + t] = lo[t];
          zl[i + 4 + t] = hi[t];
        }
      }
      __m128 y[32], s[32];
      for (int m = 0; m < 32; ++m) {
        y[m] = _mm_sub_ps(_mm_sub_ps(zl[m], zl[31 - m]), _mm_add_ps(zl[32 + m], zl[63 - m]));
      }
      FastDct4Lanes(y, s);
      const int group = b0 / kSamplesPerSubsubframe;
      const int sample = b0 % kSamplesPerSubsubframe;
      for (int k = 0; k < kSubbands; ++k) {
        _mm_storeu_ps(&codingState.subbandSamples[ch][group][k][sample], s[k]);
      }
    }
#else
    for (int b = 0; b < kBlocksPerFrame; ++b) {
      float subbands[32];
      AnalyzeBlockView(run + kBlockSamples * b, AnalysisWindow, subbands);
      const int group = b / kSamplesPerSubsubframe;
      const int sample = b % kSamplesPerSubsubframe;
      for (int k = 0; k < kSubbands; ++k) {
        codingState.subbandSamples[ch][group][k][sample] = subbands[k];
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
