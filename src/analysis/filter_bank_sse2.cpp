// The SSE2 versions of the filter bank's block kernel and frame pass (filter_bank_kernels.h):
// the same single-precision operations in the same order as the plain version, four at a
// time, and on x86-64 the LFE pipeline of lfe_pipeline_sse2.h run among the window sums.
#include "analysis/filter_bank_kernels.h"

#if ZR_HAVE_SSE2
#include <xmmintrin.h>

#include "analysis/analysis_window.h"
#include "analysis/fast_dct4_lanes_sse2.h"
#include "analysis/fast_dct4_stages.h"
#include "analysis/filter_bank_frame.h"
#include "analysis/lfe_decimation_kernels.h"
#include "analysis/lfe_pipeline_sse2.h"

namespace zrdts {

namespace {

// The transform's results go straight to their subband rows: result k of the four blocks
// to rows[k][sample .. sample + 3].
struct SubbandColumns {
  float (*rows)[kSamplesPerSubsubframe];
  int sample;
  struct Slot {
    float* at;
    void operator=(Lanes4 value) const { _mm_storeu_ps(at, value.v); }
  };
  Slot operator[](int k) const { return {&rows[k][sample]}; }
};

// One tap j (a multiple of 64) of the sums i .. i + 7 of four blocks: lo[q] += run values
// times window values, hi[q] likewise four positions on.
[[gnu::always_inline]] inline void WindowTap(const float* blocks, int i, int j, __m128 (&lo)[4],
                                             __m128 (&hi)[4]) {
  // Aligned loads of the window and of the run (16-byte aligned, as every block and offset
  // here is a multiple of eight floats): the multiplications can then take one operand
  // straight from memory, as they do where registers run short.
  const __m128 wlo = _mm_load_ps(kAnalysisWindow + i + j);
  const __m128 whi = _mm_load_ps(kAnalysisWindow + i + j + 4);
  for (int q = 0; q < 4; ++q) {
    const float* v = blocks + kBlockSamples * q + i + j;
    lo[q] = _mm_add_ps(lo[q], _mm_mul_ps(_mm_load_ps(v), wlo));
    hi[q] = _mm_add_ps(hi[q], _mm_mul_ps(_mm_load_ps(v + 4), whi));
  }
}

// The windowed partial sums i .. i + 7 of four consecutive blocks (block q sees
// run[32q .. 32q + 511]), one register per block: lo[q] lane t = sum over j of
// run[32q + i + t + 64j] W[i + t + 64j], hi[q] the same for i + 4 + t, each from 0 with the
// oldest tap first.
inline void WindowFourBlocks(const float* blocks, int i, __m128 (&lo)[4], __m128 (&hi)[4]) {
  for (int q = 0; q < 4; ++q) lo[q] = hi[q] = _mm_setzero_ps();
  // On 32-bit x86 (eight vector registers) the taps unrolled whole let the compiler keep
  // the eight sums in registers (one spill a group instead of four a tap) and take the
  // window values from memory: about 25 instead of 28 instructions a tap in the mingw
  // i686 build, five channels' analysis about 5 % faster under wine. On x86-64 the
  // unrolled form measured slower.
#if defined(__i386__)
#pragma GCC unroll 8
#endif
  for (int j = 0; j < 512; j += 64) WindowTap(blocks, i, j, lo, hi);
}

// The same sums with four LFE steps among the taps, a step after every second tap, from the
// pipeline's current step on. A step's chain of latency is about as long as two taps' work,
// so each finds independent work beside it; the steps as one block after the taps measured
// slower (the scheduler fills with their waiting operations).
template <typename Pipeline>
[[gnu::always_inline]] inline void WindowFourBlocksWithSteps(const float* blocks, int i,
                                                             __m128 (&lo)[4], __m128 (&hi)[4],
                                                             Pipeline& lfe) {
  for (int q = 0; q < 4; ++q) lo[q] = hi[q] = _mm_setzero_ps();
#pragma GCC unroll 1
  for (int j = 0; j < 512; j += 256) {
    WindowTap(blocks, i, j, lo, hi);
    WindowTap(blocks, i, j + 64, lo, hi);
    RunLfeStepAt<0>(lfe);
    WindowTap(blocks, i, j + 128, lo, hi);
    WindowTap(blocks, i, j + 192, lo, hi);
    RunLfeStepAt<1>(lfe);
    AdvanceLfeSteps(lfe, 2);
  }
}

// Steps a group of sums runs when it runs any (two per half of its taps): 127 groups take
// 508 of the frame's 510 steps when five channels are analysed.
constexpr int kLfePairsPerGroup = 2;

// Flattened: with two instantiations the compiler otherwise keeps the transform out of line,
// where the single kernel had it inlined.
template <typename Pipeline>
[[gnu::flatten]] void AnalyzeBlocksWith(const float* run, float subbandSamples[2][32][8],
                                        Pipeline& lfe) {
  // Four blocks at a time: their folded sums go into the four lanes of one transform, and
  // the results are four consecutive subband samples of each subband.
  for (int b0 = 0; b0 < kBlocksPerFrame; b0 += 4) {
    const float* blocks = run + kBlockSamples * b0;
    __m128 zl[64];
    for (int i = 0; i < 64; i += 8) {
      __m128 lo[4], hi[4];
      if (LfePairsLeft(lfe, kLfePairsPerGroup)) {
        WindowFourBlocksWithSteps(blocks, i, lo, hi, lfe);
      } else {
        WindowFourBlocks(blocks, i, lo, hi);
      }
      // One register per block into one per sum.
      _MM_TRANSPOSE4_PS(lo[0], lo[1], lo[2], lo[3]);
      _MM_TRANSPOSE4_PS(hi[0], hi[1], hi[2], hi[3]);
      for (int t = 0; t < 4; ++t) {
        zl[i + t] = lo[t];
        zl[i + 4 + t] = hi[t];
      }
    }
    Lanes4 y[32];
    for (int m = 0; m < 32; ++m) {
      y[m].v = _mm_sub_ps(_mm_sub_ps(zl[m], zl[31 - m]), _mm_add_ps(zl[32 + m], zl[63 - m]));
    }
    const SubbandColumns columns = {subbandSamples[b0 / kSamplesPerSubsubframe],
                                    b0 % kSamplesPerSubsubframe};
    FastDct4Stages(kFastDct4Multipliers4, y, columns);
  }
}

}  // namespace

void AnalyzeBlocksSse2(const float* run, float subbandSamples[2][32][8]) {
  NoLfePipeline none;
  AnalyzeBlocksWith(run, subbandSamples, none);
}

namespace {

struct Sse2Path {
  // Two registers an iteration: a loop of single copies the compiler turns back into a
  // string move, which is slower here than these loads and stores.
  static void CopyFloats(const float* from, float* to, int count) {
    for (int n = 0; n < count; n += 8) {
      const __m128 a = _mm_loadu_ps(from + n);
      const __m128 b = _mm_loadu_ps(from + n + 4);
      _mm_storeu_ps(to + n, a);
      _mm_storeu_ps(to + n + 4, b);
    }
  }
  // The plain intake, which the compiler vectorises.
  static void ScaleIntake(const int32_t* plane, float* out) { ScaleIntakeScalar(plane, out); }
  template <typename Pipeline>
  static void AnalyzeBlocks(const float* run, float subbandSamples[2][32][8], Pipeline& lfe) {
    AnalyzeBlocksWith(run, subbandSamples, lfe);
  }
  static void AnalyzeBlocks(const float* run, float subbandSamples[2][32][8], NoLfePipeline&) {
    AnalyzeBlocksSse2(run, subbandSamples);
  }
};

}  // namespace

// On x86-64 the LFE filter's steps run among the window sums' taps (the pipeline's state
// stays in registers between them). On 32-bit x86, with eight vector registers, the state
// would go through memory at every group, and the 32-bit DLL measured no faster that way
// (tools/module-speed.sh, SSE2, best passes 27.4-27.5 us against 26.7-27.4 us with the filter
// after the channels): there it runs after the channels, its steps one after the other.
void AnalyzeFrameSse2(int32_t channelCount, const int32_t planes[][512], const int32_t* lfePlane,
                      AnalysisState& analysisState) {
#if defined(__i386__)
  AnalyzeChannels<Sse2Path, NoLfePipeline>(channelCount, planes, nullptr, analysisState);
  if (lfePlane != nullptr) DecimateLfeSse2(kLfeFilterCoefficients, lfePlane, analysisState);
#else
  if (lfePlane == nullptr) {
    return AnalyzeChannels<Sse2Path, NoLfePipeline>(channelCount, planes, lfePlane, analysisState);
  }
  AnalyzeChannels<Sse2Path, LfePipelineSse2>(channelCount, planes, lfePlane, analysisState);
#endif
}

}  // namespace zrdts

#endif  // ZR_HAVE_SSE2
