// The SSE2 LFE filter (lfe_decimation_kernels.h) as a pipeline that runs a pair of steps at
// a time: sections 1 and 2 side by side in the two lanes of one register, section 1 at
// sample k and section 2 at k - 1, and section 3 beside them at k - 2 in plain double
// arithmetic. Every section still takes its samples in order and performs exactly
// RunLfeSection's operations on them, so outputs and state are the plain version's, bit for
// bit, however the pairs are spread. The filter's recurrence is a chain of double-precision
// latency; the filter bank's SSE2 kernel runs pairs between its own independent work, which
// fills that latency, and DecimateLfeSse2 runs them one after the other. Included only by
// the *_sse2.cpp files.
#pragma once
#include <emmintrin.h>

#include <cstdint>

#include "analysis/lfe_decimation.h"
#include "analysis/lfe_section.h"

namespace zrdts {

// In an unnamed namespace, as lfe_section.h.
namespace {

constexpr int kLfeSection3LagSse2 = 2;

// One frame's run of the filter: the coefficients of sections 1 and 2 in lanes, the state
// and outputs of the last step, section 3's state, and the step the next pair starts at.
struct LfePipelineSse2 {
  const LfeFilterCoefficients* coefficients;
  const int32_t* plane;  // the frame's 512 samples
  __m128d gain;
  __m128d a1, a2, b1, b2;
  __m128d wA, wB, y;
  double s3w1, s3w2, y3;
  int k;
  double kept[kLfeSamplesPerFrame];  // section 3's output at the kept steps
};

// One step of sections 1 and 2: wOld holds w[n-2] and receives v (becoming w[n-1]); y holds
// the last step's outputs and receives this step's. Section 3 takes the last step's
// section-2 output.
inline void RunLfeStepSse2(LfePipelineSse2& p, int32_t x, __m128d wRecent, __m128d& wOld) {
  // [g * x, section-1 output of the last step]; the product as the plain version forms it
  // (the conversion is exact).
  const __m128d gx = _mm_mul_sd(p.gain, _mm_cvtsi32_sd(_mm_setzero_pd(), x));
  const __m128d in = _mm_unpacklo_pd(gx, p.y);
  p.y3 = RunLfeSection(p.coefficients->sections[2], _mm_cvtsd_f64(_mm_unpackhi_pd(p.y, p.y)),
                       p.s3w1, p.s3w2);
  const __m128d v =
      _mm_add_pd(_mm_add_pd(_mm_mul_pd(p.a1, wRecent), _mm_mul_pd(p.a2, wOld)), in);
  p.y = _mm_add_pd(_mm_add_pd(_mm_mul_pd(p.b1, wRecent), _mm_mul_pd(p.b2, wOld)), v);
  wOld = v;
}

// Starts a frame: takes the 512 samples of `plane` (read as the pairs run, so they must stay
// unchanged until FinishLfePipeline) and the filter state in `state`
// (AnalysisState::lfeFilterState's layout), and runs samples 0 and 1 of section 1 and 0 of
// section 2 one section at a time (until the pipeline is full; each section's own order is
// all that matters).
inline void StartLfePipeline(const LfeFilterCoefficients& coefficients, const int32_t* plane,
                             const double state[6], LfePipelineSse2& p) {
  const double g = coefficients.gain;
  const LfeFilterCoefficients::Section* c = coefficients.sections;
  LfeSectionStates sections = LoadLfeSectionStates(state);
  double* w1 = sections.w1;
  double* w2 = sections.w2;
  const double y1at0 = RunLfeSection(c[0], g * static_cast<double>(plane[0]), w1[0], w2[0]);
  const double y1at1 = RunLfeSection(c[0], g * static_cast<double>(plane[1]), w1[0], w2[0]);
  const double y2at0 = RunLfeSection(c[1], y1at0, w1[1], w2[1]);

  p.coefficients = &coefficients;
  p.plane = plane;
  p.gain = _mm_set1_pd(g);
  p.a1 = _mm_setr_pd(c[0].a1, c[1].a1);
  p.a2 = _mm_setr_pd(c[0].a2, c[1].a2);
  p.b1 = _mm_setr_pd(c[0].b1, c[1].b1);
  p.b2 = _mm_setr_pd(c[0].b2, c[1].b2);
  p.wA = _mm_setr_pd(w1[0], w1[1]);  // the newer state before step 2
  p.wB = _mm_setr_pd(w2[0], w2[1]);
  p.y = _mm_setr_pd(y1at1, y2at0);  // step 1's outputs
  p.s3w1 = w1[2];
  p.s3w2 = w2[2];
  p.y3 = 0.0;
  p.k = kLfeSection3LagSse2;
  for (double& v : p.kept) v = 0.0;
}

// Steps k and k + 1 (the two state registers swap roles every step) while a pair is left
// (steps 2 .. 511); nothing once none is.
inline void RunLfePair(LfePipelineSse2& p) {
  if (p.k >= kFrameSamples) return;
  RunLfeStepSse2(p, p.plane[p.k], p.wA, p.wB);
  RunLfeStepSse2(p, p.plane[p.k + 1], p.wB, p.wA);
  // The output kept for sample 64j + 63 leaves section 3 at step 64j + 65, always the second
  // of a pair: each pair writes to the slot of the next kept output, so the last write to
  // slot j is that one.
  p.kept[(p.k - 1) >> 6] = p.y3;
  p.k += 2;
}

// Runs the pairs left and the rest of the frame; writes the eight kept outputs, rounded to
// single precision, to `out` and the filter state to `state`.
inline void FinishLfePipeline(LfePipelineSse2& p, double state[6],
                              float out[kLfeSamplesPerFrame]) {
  while (p.k < kFrameSamples) RunLfePair(p);

  // Section 1 has taken every sample; the rest one section at a time: section 2's sample
  // 511, section 3's 510 and 511.
  const LfeFilterCoefficients::Section* c = p.coefficients->sections;
  LfeSectionStates sections;
  double* w1 = sections.w1;
  double* w2 = sections.w2;
  double newer[2], older[2], last[2];
  _mm_storeu_pd(newer, p.wA);
  _mm_storeu_pd(older, p.wB);
  _mm_storeu_pd(last, p.y);  // step 511: y1 at 511, y2 at 510
  for (int s = 0; s < 2; ++s) {
    w1[s] = newer[s];
    w2[s] = older[s];
  }
  w1[2] = p.s3w1;
  w2[2] = p.s3w2;
  const double y2at511 = RunLfeSection(c[1], last[0], w1[1], w2[1]);
  RunLfeSection(c[2], last[1], w1[2], w2[2]);
  for (int j = 0; j < kLfeSamplesPerFrame - 1; ++j) out[j] = static_cast<float>(p.kept[j]);
  out[kLfeSamplesPerFrame - 1] = static_cast<float>(RunLfeSection(c[2], y2at511, w1[2], w2[2]));
  StoreLfeSectionStates(sections, state);
}

}  // namespace

}  // namespace zrdts
