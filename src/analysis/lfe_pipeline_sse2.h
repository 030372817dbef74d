// The SSE2 LFE filter (lfe_decimation_kernels.h) as a pipeline of single steps: sections 2
// and 1 side by side in the two lanes of one register (section 2 low, section 1 high),
// section 1 at sample k and section 2 at k - 1, and section 3 at k - 2 in plain double
// arithmetic on the register's low lane, section 2's output. Every section still takes its
// samples in order and performs exactly RunLfeSection's operations on them, so outputs and
// state are the plain version's, bit for bit, however the steps are spread. The recurrence
// is a chain of double-precision latency: DecimateLfeSse2 runs the steps one after the
// other, the filter bank's SSE2 kernel runs them between its own independent work. Include
// it only from a *_sse2.cpp file.
#pragma once
#include <emmintrin.h>

#include <cstdint>

#include "analysis/lfe_decimation.h"
#include "analysis/lfe_section.h"

namespace zrdts {

// In an unnamed namespace, as lfe_section.h: each file keeps its own copy.
namespace {

// Section 3 takes section 2's output of the step before, which the low lane holds as it is.
constexpr int kLfeSection3LagSse2 = 2;

// One frame's run of the filter: the coefficients in lanes, section 1's inputs, the state
// and the outputs of the last step, and the step the next pair starts at (even).
struct LfePipelineSse2 {
  const LfeFilterCoefficients* coefficients;
  __m128d a1, a2, b1, b2;  // [section 2, section 1]
  LfeFilterCoefficients::Section c3;
  __m128d wA, wB, y;
  double s3w1, s3w2;
  int k;
  double kept[kLfeSamplesPerFrame];  // section 3's output at the kept steps
  // Section 1's input g * x of each sample, formed two at a time before the steps (the
  // conversion is exact, the product the plain version's).
  double inputs[kFrameSamples];
};

// Step `step`: wOld holds w[n-2] and receives v (becoming w[n-1]); y holds the last step's
// outputs [section 2 at step - 2, section 1 at step - 1] and receives this step's. Section
// 3's output is formed only at the steps whose sample is kept (sample 64j + 63, step
// 64j + 65; the slot a shift, as step >= 2): no later operation reads it at the others.
inline void RunLfeStepSse2(LfePipelineSse2& p, int step, __m128d wRecent, __m128d& wOld) {
  const double in3 = _mm_cvtsd_f64(p.y);
  const double w1 = p.s3w1, w2 = p.s3w2;
  const double v3 = (p.c3.a1 * w1 + p.c3.a2 * w2) + in3;
  if (((step - kLfeSection3LagSse2) & (kLfeDecimation - 1)) == kLfeDecimation - 1) {
    static_assert(kLfeDecimation == 64, "the kept slot is the step over 64");
    p.kept[(step - kLfeSection3LagSse2) >> 6] = (p.c3.b1 * w1 + p.c3.b2 * w2) + v3;
  }
  p.s3w2 = w1;
  p.s3w1 = v3;
  // [section 1's output of the last step, g * x]: section 2's input and section 1's.
  const __m128d in = _mm_shuffle_pd(p.y, _mm_load_sd(&p.inputs[step]), 1);
  const __m128d v =
      _mm_add_pd(_mm_add_pd(_mm_mul_pd(p.a1, wRecent), _mm_mul_pd(p.a2, wOld)), in);
  p.y = _mm_add_pd(_mm_add_pd(_mm_mul_pd(p.b1, wRecent), _mm_mul_pd(p.b2, wOld)), v);
  wOld = v;
}

// Steps k and k + 1 of a run that starts at an even step k: the two state registers swap
// roles every step.
template <int t>
inline void RunLfeStepAt(LfePipelineSse2& p) {
  if constexpr (t % 2 == 0) {
    RunLfeStepSse2(p, p.k + t, p.wA, p.wB);
  } else {
    RunLfeStepSse2(p, p.k + t, p.wB, p.wA);
  }
}

// Starts a frame: takes the 512 samples of `plane` (read here only) and the filter state in
// `state` (AnalysisState::lfeFilterState's layout), and runs the first two steps one
// section at a time (until the pipeline is full; each section's own order is all that
// matters).
inline void StartLfePipeline(const LfeFilterCoefficients& coefficients, const int32_t* plane,
                             const double state[6], LfePipelineSse2& p) {
  const LfeFilterCoefficients::Section* c = coefficients.sections;
  LfeSectionStates sections = LoadLfeSectionStates(state);
  double* w1 = sections.w1;
  double* w2 = sections.w2;
  const double g = coefficients.gain;

  const double y1at0 = RunLfeSection(c[0], g * static_cast<double>(plane[0]), w1[0], w2[0]);
  const double y1at1 = RunLfeSection(c[0], g * static_cast<double>(plane[1]), w1[0], w2[0]);
  const double y2at0 = RunLfeSection(c[1], y1at0, w1[1], w2[1]);

  const __m128d gain = _mm_set1_pd(g);
  for (int n = 0; n < kFrameSamples; n += 4) {
    const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(plane + n));
    _mm_storeu_pd(p.inputs + n, _mm_mul_pd(gain, _mm_cvtepi32_pd(x)));
    _mm_storeu_pd(p.inputs + n + 2, _mm_mul_pd(gain, _mm_cvtepi32_pd(_mm_srli_si128(x, 8))));
  }
  p.a1 = _mm_setr_pd(c[1].a1, c[0].a1);
  p.a2 = _mm_setr_pd(c[1].a2, c[0].a2);
  p.b1 = _mm_setr_pd(c[1].b1, c[0].b1);
  p.b2 = _mm_setr_pd(c[1].b2, c[0].b2);
  p.coefficients = &coefficients;
  p.c3 = c[2];
  p.wA = _mm_setr_pd(w1[1], w1[0]);  // the newer state before step 2
  p.wB = _mm_setr_pd(w2[1], w2[0]);
  p.y = _mm_setr_pd(y2at0, y1at1);  // step 1's outputs
  p.s3w1 = w1[2];
  p.s3w2 = w2[2];
  p.k = kLfeSection3LagSse2;
  for (double& v : p.kept) v = 0.0;
}

// Whether `pairs` pairs are left before FinishLfePipeline: then the caller may run steps
// RunLfeStepAt<0 .. 2 pairs - 1>, in order, and then AdvanceLfeSteps(p, 2 pairs).
inline bool LfePairsLeft(const LfePipelineSse2& p, int pairs) {
  return p.k + 2 * pairs <= kFrameSamples;
}
inline void AdvanceLfeSteps(LfePipelineSse2& p, int steps) { p.k += steps; }

// Runs the steps left (up to 511) and the rest of the frame; writes the eight kept outputs,
// rounded to single precision, to `out` and the filter state to `state`.
inline void FinishLfePipeline(LfePipelineSse2& p, double state[6],
                              float out[kLfeSamplesPerFrame]) {
  for (; p.k < kFrameSamples; p.k += 2) {
    RunLfeStepAt<0>(p);
    RunLfeStepAt<1>(p);
  }
  // Section 1 has taken every sample; the rest one section at a time: section 2's sample
  // 511, section 3's 510 and 511.
  LfeSectionStates sections;
  double newer[2], older[2], last[2];
  _mm_storeu_pd(newer, p.wA);
  _mm_storeu_pd(older, p.wB);
  _mm_storeu_pd(last, p.y);  // step 511: y2 at 510, y1 at 511
  for (int s = 0; s < 2; ++s) {
    sections.w1[s] = newer[1 - s];
    sections.w2[s] = older[1 - s];
  }
  sections.w1[2] = p.s3w1;
  sections.w2[2] = p.s3w2;
  FinishLfeFrame(p.coefficients->sections, last[1], &last[0], 1, p.kept, sections, out, state);
}

}  // namespace

}  // namespace zrdts
