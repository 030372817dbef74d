// The AVX2 LFE filter (lfe_decimation_kernels.h) as a pipeline that runs its steps in pairs,
// or one by one in runs of whole pairs: the three sections side by side in the lanes of one
// register, each lane a different sample. Every section still takes its samples in order and
// performs exactly RunLfeSection's operations on them, so outputs and state are the plain
// version's, bit for bit, however the steps are spread. The filter's recurrence is a chain of
// double-precision latency; the filter bank's AVX2 kernel runs single steps between its own
// independent work, which fills that latency, and DecimateLfeAvx2 runs pairs one after the
// other. Include it only
// from a file compiled with AVX2 (a *_avx2.cpp file).
#pragma once
#include <immintrin.h>

#include <cstdint>

#include "analysis/lfe_decimation.h"
#include "analysis/lfe_section.h"

namespace zrdts {

// In an unnamed namespace, as lfe_section.h: each AVX2 file keeps its own copy.
namespace {

// Lane s holds section s + 1 (lane 3 idles on zero coefficients). At step k section 1 takes
// sample k, section 2 sample k - 1 and section 3 sample k - 3: section 2's input is the
// previous step's section-1 output, a move within the register's low half; section 3's is
// the section-2 output of two steps back, so the move across halves has a whole step to
// complete outside the chain from one step to the next.
constexpr int kLfeSection3LagAvx2 = 3;

// One frame's run of the filter: the coefficients in lanes, section 1's inputs, the state
// and outputs of the last two steps, and the step the next pair starts at.
struct LfePipelineAvx2 {
  const LfeFilterCoefficients* coefficients;
  __m256d a1, a2, b1, b2;
  __m256d wA, wB, yA, yB;
  int k;
  double kept[kLfeSamplesPerFrame];  // section 3's output at the kept steps
  // Section 1's input g * x of each sample, formed four at a time before the steps (the
  // conversion is exact, the product the plain version's), so that a step only loads its
  // own.
  double inputs[kFrameSamples];
};

// One step: wOld holds w[n-2] and receives v (becoming w[n-1]); yOld holds the outputs of
// two steps back and receives this step's. `input` is section 1's input, read as a double
// of the array it is in: a vector load from the pipeline could read its registers' copies
// in memory as far as the compiler knows, which then keeps them in memory across the steps.
inline void RunLfeStepAvx2(const LfePipelineAvx2& p, const double& input, __m256d wRecent,
                           __m256d& wOld, __m256d yRecent, __m256d& yOld) {
  // [gx, -, -, section-2 output of two steps back], one operation outside the chain; then
  // [gx, section-1 output of the last step, that section-2 output, section-3 output of the
  // last step (lane 3 idles)]: the one operation after the last step's output is the
  // shuffle within halves.
  const __m256d firstAndFar = _mm256_insertf128_pd(_mm256_castpd128_pd256(_mm_load_sd(&input)),
                                                   _mm256_castpd256_pd128(yOld), 1);
  const __m256d in = _mm256_shuffle_pd(firstAndFar, yRecent, 0x4);
  const __m256d v =
      _mm256_add_pd(_mm256_add_pd(_mm256_mul_pd(p.a1, wRecent), _mm256_mul_pd(p.a2, wOld)), in);
  yOld = _mm256_add_pd(_mm256_add_pd(_mm256_mul_pd(p.b1, wRecent), _mm256_mul_pd(p.b2, wOld)), v);
  wOld = v;
}

// Starts a frame: takes the 512 samples of `plane` (read here only) and the filter state in
// `state` (AnalysisState::lfeFilterState's layout), and runs the first three steps one
// section at a time (until the pipeline is full; each section's own order is all that
// matters).
inline void StartLfePipeline(const LfeFilterCoefficients& coefficients, const int32_t* plane,
                             const double state[6], LfePipelineAvx2& p) {
  const LfeFilterCoefficients::Section* c = coefficients.sections;
  LfeSectionStates sections = LoadLfeSectionStates(state);
  double* w1 = sections.w1;
  double* w2 = sections.w2;
  const double g = coefficients.gain;
  auto input = [&](int n) { return g * static_cast<double>(plane[n]); };

  // Samples 0..2 of section 1 and 0..1 of section 2.
  const double y1at0 = RunLfeSection(c[0], input(0), w1[0], w2[0]);
  const double y1at1 = RunLfeSection(c[0], input(1), w1[0], w2[0]);
  const double y2at0 = RunLfeSection(c[1], y1at0, w1[1], w2[1]);
  const double y1at2 = RunLfeSection(c[0], input(2), w1[0], w2[0]);
  const double y2at1 = RunLfeSection(c[1], y1at1, w1[1], w2[1]);

  // Built in memory and loaded: valgrind lacks the register-to-register vmovq that
  // assembling them in registers takes.
  double a1[4] = {c[0].a1, c[1].a1, c[2].a1, 0.0};
  double a2[4] = {c[0].a2, c[1].a2, c[2].a2, 0.0};
  double b1[4] = {c[0].b1, c[1].b1, c[2].b1, 0.0};
  double b2[4] = {c[0].b2, c[1].b2, c[2].b2, 0.0};
  double start[4][4] = {
      {w1[0], w1[1], w1[2], 0.0},   // the newer state before step 3
      {w2[0], w2[1], w2[2], 0.0},   // the older one
      {y1at2, y2at1, 0.0, 0.0},     // the outputs of step 2
      {0.0, y2at0, 0.0, 0.0}};      // and of step 1
  p.coefficients = &coefficients;
  const __m256d gain = _mm256_broadcast_sd(&coefficients.gain);
  for (int n = 0; n < kFrameSamples; n += 4) {
    const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(plane + n));
    _mm256_storeu_pd(p.inputs + n, _mm256_mul_pd(gain, _mm256_cvtepi32_pd(x)));
  }
  p.a1 = _mm256_loadu_pd(a1);
  p.a2 = _mm256_loadu_pd(a2);
  p.b1 = _mm256_loadu_pd(b1);
  p.b2 = _mm256_loadu_pd(b2);
  p.wA = _mm256_loadu_pd(start[0]);
  p.wB = _mm256_loadu_pd(start[1]);
  p.yA = _mm256_loadu_pd(start[2]);
  p.yB = _mm256_loadu_pd(start[3]);
  p.k = kLfeSection3LagAvx2;
  for (double& v : p.kept) v = 0.0;
}

// Step k + t of a run of steps that starts at an odd step k (t = 0, 1, ...): the two
// registers of each kind swap roles every step, so even t and odd t name them in turn.
// The output kept for sample 64j + 63 leaves section 3 at step 64j + 66, always an odd t:
// each odd t writes to the slot of the next kept output, so the last write to slot j is
// that one.
template <int t>
inline void RunLfeStepAt(LfePipelineAvx2& p) {
  const double& input = p.inputs[p.k + t];
  if constexpr (t % 2 == 0) {
    RunLfeStepAvx2(p, input, p.wA, p.wB, p.yA, p.yB);
  } else {
    RunLfeStepAvx2(p, input, p.wB, p.wA, p.yB, p.yA);
    _mm_storel_pd(&p.kept[(p.k + t - kLfeSection3LagAvx2) >> 6], _mm256_extractf128_pd(p.yA, 1));
  }
}

// Steps k and k + 1 while a pair is left before FinishLfePipeline (steps 3 .. 510);
// nothing once none is.
inline void RunLfePair(LfePipelineAvx2& p) {
  if (p.k >= kFrameSamples - 1) return;
  RunLfeStepAt<0>(p);
  RunLfeStepAt<1>(p);
  p.k += 2;
}

// Whether `pairs` pairs are left before FinishLfePipeline: then the caller may run steps
// RunLfeStepAt<0 .. 2 pairs - 1>, in order, and then AdvanceLfeSteps(p, 2 pairs) (an even
// count, so that the next run starts at an odd step again).
inline bool LfePairsLeft(const LfePipelineAvx2& p, int pairs) {
  return p.k + 2 * (pairs - 1) < kFrameSamples - 1;
}
inline void AdvanceLfeSteps(LfePipelineAvx2& p, int steps) { p.k += steps; }

// Runs the pairs left and the rest of the frame; writes the eight kept outputs, rounded to
// single precision, to `out` and the filter state to `state`.
inline void FinishLfePipeline(LfePipelineAvx2& p, double state[6],
                              float out[kLfeSamplesPerFrame]) {
  while (p.k < kFrameSamples - 1) RunLfePair(p);
  // Step 511: section 1 has taken every sample.
  RunLfeStepAvx2(p, p.inputs[p.k], p.wA, p.wB, p.yA, p.yB);

  // The rest one section at a time: section 2's sample 511, section 3's 509, 510 and 511.
  LfeSectionStates sections;
  double newer[4], older[4], last[4], before[4];
  _mm256_storeu_pd(newer, p.wB);
  _mm256_storeu_pd(older, p.wA);
  _mm256_storeu_pd(last, p.yB);    // step 511: y1 at 511, y2 at 510
  _mm256_storeu_pd(before, p.yA);  // step 510: y2 at 509
  for (int s = 0; s < 3; ++s) {
    sections.w1[s] = newer[s];
    sections.w2[s] = older[s];
  }
  const double section3Inputs[2] = {before[1], last[1]};
  FinishLfeFrame(p.coefficients->sections, last[0], section3Inputs, 2, p.kept, sections, out,
                 state);
}

}  // namespace

}  // namespace zrdts
