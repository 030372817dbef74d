// The SSE2 version of the filter bank's block kernel (filter_bank_kernels.h): the same
// single-precision operations in the same order as the plain version, four at a time.
#include "analysis/filter_bank_kernels.h"

#if ZR_HAVE_SSE2
#include <xmmintrin.h>

#include "analysis/analysis_window.h"
#include "analysis/fast_dct4.h"

namespace zrdts {

namespace {

// The 64 windowed partial sums of one block, as WindowBlock in filter_bank.cpp: sums from 0
// with the oldest tap first.
void WindowBlockSse2(const float* view, const float* window, float z[64]) {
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
}

}  // namespace

void AnalyzeBlocksSse2(const float* run, float subbandSamples[2][32][8]) {
  // Four blocks at a time: their folded sums go into the four lanes of one transform,
  // and the results are four consecutive subband samples of each subband.
  for (int b0 = 0; b0 < kBlocksPerFrame; b0 += 4) {
    alignas(16) float z[4][64];
    for (int q = 0; q < 4; ++q) {
      WindowBlockSse2(run + kBlockSamples * (b0 + q), kAnalysisWindow, z[q]);
    }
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
      _mm_storeu_ps(&subbandSamples[group][k][sample], s[k]);
    }
  }
}

}  // namespace zrdts

#endif  // ZR_HAVE_SSE2
