// The AVX2 versions of the filter bank's intake and block kernel (filter_bank_kernels.h):
// eight samples or eight blocks side by side, each lane taking exactly the single-precision
// operations of the plain version in their order.
#include "analysis/filter_bank_kernels.h"

#if ZR_HAVE_AVX2
#include <immintrin.h>

#include <type_traits>

#include "analysis/analysis_window.h"
#include "analysis/fast_dct4_broadcast.h"
#include "analysis/fast_dct4_stages.h"
#include "analysis/filter_bank_frame.h"
#include "analysis/lfe_pipeline_avx2.h"
#include "platform/avx2_transpose.h"

namespace zrdts {

namespace {

struct Lanes8 {
  __m256 v;
};
inline Lanes8 operator+(Lanes8 a, Lanes8 b) { return {_mm256_add_ps(a.v, b.v)}; }
inline Lanes8 operator-(Lanes8 a, Lanes8 b) { return {_mm256_sub_ps(a.v, b.v)}; }
// The multiplication takes its constant straight from memory (a VEX operand needs no
// alignment).
inline Lanes8 operator*(Lanes8 a, const FloatBroadcast<8>& k) {
  return {_mm256_mul_ps(a.v, _mm256_loadu_ps(k.lane))};
}

// The transform's results go straight to their subband rows: result k of the eight blocks
// to rows[k][0 .. 7].
struct SubbandRows {
  float (*rows)[8];
  struct Slot {
    float* at;
    void operator=(Lanes8 value) const { _mm256_storeu_ps(at, value.v); }
  };
  Slot operator[](int k) const { return {rows[k]}; }
};

// Marks the eight sums as formed here: the compiler may not move a later tap's additions in
// front of this point. Left to itself it runs each sum's eight taps one after the other, a
// chain of dependent additions per sum that keeps the scheduler full of waiting work; tap by
// tap across the eight sums, every addition finds its operand ready. Only on x86-64: 32-bit
// x86 has eight vector registers, which the eight sums would take whole, and the 32-bit DLL
// measured slower with the mark than without.
//
// `steps`: whether the group runs LFE steps between its taps. Where the asm names the
// array's elements, the compiler keeps the array in memory as their home and stores the sums
// there after every group. Groups without LFE steps pass copies through the mark instead, so
// the sums live in registers only (the five channels' pass without LFE measured about 3 %
// faster); groups with steps keep the direct form, which leaves the registers to the LFE
// pipeline and measured faster than the copies there.
template <bool steps>
inline void KeepTapOrder(__m256 (&s)[8]) {
#if defined(__x86_64__)
  if constexpr (steps) {
    asm("" : "+x"(s[0]), "+x"(s[1]), "+x"(s[2]), "+x"(s[3]), "+x"(s[4]), "+x"(s[5]), "+x"(s[6]),
        "+x"(s[7]));
  } else {
    __m256 s0 = s[0], s1 = s[1], s2 = s[2], s3 = s[3], s4 = s[4], s5 = s[5], s6 = s[6], s7 = s[7];
    asm("" : "+x"(s0), "+x"(s1), "+x"(s2), "+x"(s3), "+x"(s4), "+x"(s5), "+x"(s6), "+x"(s7));
    s[0] = s0;
    s[1] = s1;
    s[2] = s2;
    s[3] = s3;
    s[4] = s4;
    s[5] = s5;
    s[6] = s6;
    s[7] = s7;
  }
#else
  (void)s;
#endif
}

// How many LFE steps a group of eight sums runs, one after each of its taps from
// kFirstLfeTap on: 80 groups in five channels take 480 of the frame's 509 steps. A step's
// chain of latency is as long as about one tap of the eight sums, so one step a tap keeps
// both going; a block of steps between taps measured slower, the scheduler filling with the
// steps' waiting work. Steps on the last taps measured faster than on the first: the
// transpose after them is independent work beside the chain too.
constexpr int kLfeStepsPerGroup = 6;
constexpr int kFirstLfeTap = 2;

// The windowed partial sums i .. i + 7 of eight consecutive blocks (block q sees
// run[32q .. 32q + 511]): s[q] lane t = sum over j of run[32q + i + t + 64j] W[i + t + 64j],
// from 0 with the oldest tap first; with `steps` LFE steps between the taps. With steps the
// compiler takes every sample vector from memory at each use (nine loads a tap), though
// block q's tap j reads the same vector as block q + 2's tap j - 1; walking the 22 distinct
// vectors once, two taps at a time (loads held by asm, about 78 instead of 114 loads a
// group), measured about 3 % slower with the steps between or after the pairs, so the
// frame pass is not bound by its loads.
template <bool steps, typename Pipeline>
inline void WindowEightSums(const float* run, const float* window, int i, __m256 (&s)[8],
                            Pipeline& lfe) {
#pragma GCC unroll 8
  for (int q = 0; q < 8; ++q) s[q] = _mm256_setzero_ps();
  auto tap = [&](auto jConstant) {
    constexpr int j = decltype(jConstant)::value;
    const __m256 w = _mm256_loadu_ps(window + i + 64 * j);
#pragma GCC unroll 8
    for (int q = 0; q < 8; ++q) {
      s[q] = _mm256_add_ps(s[q], _mm256_mul_ps(_mm256_loadu_ps(run + 32 * q + i + 64 * j), w));
    }
    KeepTapOrder<steps>(s);
    if constexpr (steps && j >= kFirstLfeTap && j < kFirstLfeTap + kLfeStepsPerGroup) {
      RunLfeStepAt<j - kFirstLfeTap>(lfe);
    }
  };
  tap(std::integral_constant<int, 0>{});
  tap(std::integral_constant<int, 1>{});
  tap(std::integral_constant<int, 2>{});
  tap(std::integral_constant<int, 3>{});
  tap(std::integral_constant<int, 4>{});
  tap(std::integral_constant<int, 5>{});
  tap(std::integral_constant<int, 6>{});
  tap(std::integral_constant<int, 7>{});
  if constexpr (steps) AdvanceLfeSteps(lfe, kLfeStepsPerGroup);
}

// Eight consecutive blocks: block q sees run[32q .. 32q + 511]; subband k of block q goes to
// out[k][q]. Runs LFE steps between the taps while whole groups of them are left.
template <typename Pipeline>
inline void AnalyzeEightBlocks(const float* run, const float* window, float out[32][8],
                               Pipeline& lfe) {
  // zl[i]: the windowed partial sum i of the eight blocks, one block per lane. Sums i .. i + 7
  // of the eight blocks share their window values and then turn from one register per block
  // into one per sum.
  Lanes8 zl[64];
  for (int i = 0; i < 64; i += 8) {
    __m256 s[8];
    if (LfePairsLeft(lfe, kLfeStepsPerGroup / 2)) {
      WindowEightSums<true>(run, window, i, s, lfe);
    } else {
      WindowEightSums<false>(run, window, i, s, lfe);
    }
    Transpose8(s);
#pragma GCC unroll 8
    for (int t = 0; t < 8; ++t) zl[i + t].v = s[t];
  }
  Lanes8 y[32];
  for (int m = 0; m < 32; ++m) y[m] = (zl[m] - zl[31 - m]) - (zl[32 + m] + zl[63 - m]);
  FastDct4Stages(kFastDct4Multipliers8, y, SubbandRows{out});
}

}  // namespace

void ScaleIntakeAvx2(const int32_t* plane, float* out) {
  const __m256 scale = _mm256_set1_ps(kInputScale);
  for (int n = 0; n < kFrameSamples; n += 8) {
    const __m256i x = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(plane + n));
    _mm256_storeu_ps(out + n, _mm256_mul_ps(_mm256_cvtepi32_ps(x), scale));
  }
}

namespace {

struct Avx2Path {
  // Two registers an iteration: a loop of single copies the compiler turns back into a
  // string move, which is slower here than these loads and stores.
  static void CopyFloats(const float* from, float* to, int count) {
    for (int n = 0; n < count; n += 16) {
      const __m256 a = _mm256_loadu_ps(from + n);
      const __m256 b = _mm256_loadu_ps(from + n + 8);
      _mm256_storeu_ps(to + n, a);
      _mm256_storeu_ps(to + n + 8, b);
    }
  }
  static void ScaleIntake(const int32_t* plane, float* out) { ScaleIntakeAvx2(plane, out); }
  template <typename Pipeline>
  static void AnalyzeBlocks(const float* run, float subbandSamples[2][32][8], Pipeline& lfe) {
    // One subsubframe of eight blocks per call: each subband's eight samples in one store.
    for (int h = 0; h < 2; ++h) {
      AnalyzeEightBlocks(run + kBlockSamples * kSamplesPerSubsubframe * h, kAnalysisWindow,
                         subbandSamples[h], lfe);
    }
  }
};

}  // namespace

void AnalyzeBlocksAvx2(const float* run, float subbandSamples[2][32][8]) {
  NoLfePipeline none;
  Avx2Path::AnalyzeBlocks(run, subbandSamples, none);
}

void AnalyzeFrameAvx2(int32_t channelCount, const int32_t planes[][512], const int32_t* lfePlane,
                      AnalysisState& analysisState) {
  if (lfePlane == nullptr) {
    return AnalyzeChannels<Avx2Path, NoLfePipeline>(channelCount, planes, lfePlane, analysisState);
  }
  AnalyzeChannels<Avx2Path, LfePipelineAvx2>(channelCount, planes, lfePlane, analysisState);
}

}  // namespace zrdts

#endif  // ZR_HAVE_AVX2
