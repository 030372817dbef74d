// The SSE2 version of the LFE filter (lfe_decimation_kernels.h): sections 1 and 2 side by
// side in the two lanes of one register, section 1 at sample k and section 2 at k - 1, and
// section 3 beside them at k - 2 in plain double arithmetic. Every section still takes its
// samples in order and performs exactly RunLfeSection's operations on them, so outputs and
// state are the plain version's, bit for bit.
#include "analysis/lfe_decimation_kernels.h"

#if ZR_HAVE_SSE2
#include <emmintrin.h>

#include "analysis/analysis_state.h"
#include "analysis/lfe_section.h"

namespace zrdts {

namespace {

constexpr int kSection3Lag = 2;

struct PairLanes {
  __m128d a1, a2, b1, b2;
};

// One step of sections 1 and 2: wOld holds w[n-2] and receives v (becoming w[n-1]); y holds
// the last step's outputs and receives this step's. Section 3 takes the last step's
// section-2 output, with its state in w1, w2.
inline void Step(const PairLanes& c, const LfeFilterCoefficients::Section& c3, __m128d gain,
                 int32_t x, __m128d wRecent, __m128d& wOld, __m128d& y, double& w1, double& w2,
                 double& y3) {
  // [g * x, section-1 output of the last step]; the product as the plain version forms it
  // (the conversion is exact).
  const __m128d gx = _mm_mul_sd(gain, _mm_cvtsi32_sd(_mm_setzero_pd(), x));
  const __m128d in = _mm_unpacklo_pd(gx, y);
  y3 = RunLfeSection(c3, _mm_cvtsd_f64(_mm_unpackhi_pd(y, y)), w1, w2);
  const __m128d v =
      _mm_add_pd(_mm_add_pd(_mm_mul_pd(c.a1, wRecent), _mm_mul_pd(c.a2, wOld)), in);
  y = _mm_add_pd(_mm_add_pd(_mm_mul_pd(c.b1, wRecent), _mm_mul_pd(c.b2, wOld)), v);
  wOld = v;
}

}  // namespace

void DecimateLfeSse2(const LfeFilterCoefficients& coefficients, const int32_t* lfePlane,
                     AnalysisState& analysisState) {
  const double g = coefficients.gain;
  const LfeFilterCoefficients::Section* c = coefficients.sections;
  double* state = analysisState.lfeFilterState;
  float* out = analysisState.lfeSamples;
  LfeSectionStates sections = LoadLfeSectionStates(state);
  double* w1 = sections.w1;
  double* w2 = sections.w2;

  // Until the pipeline is full, one section at a time: samples 0 and 1 of section 1 and 0
  // of section 2 (each section's own order is all that matters).
  const double y1at0 = RunLfeSection(c[0], g * static_cast<double>(lfePlane[0]), w1[0], w2[0]);
  const double y1at1 = RunLfeSection(c[0], g * static_cast<double>(lfePlane[1]), w1[0], w2[0]);
  const double y2at0 = RunLfeSection(c[1], y1at0, w1[1], w2[1]);

  const PairLanes lanes = {_mm_setr_pd(c[0].a1, c[1].a1), _mm_setr_pd(c[0].a2, c[1].a2),
                           _mm_setr_pd(c[0].b1, c[1].b1), _mm_setr_pd(c[0].b2, c[1].b2)};
  const __m128d gain = _mm_set1_pd(g);
  __m128d wA = _mm_setr_pd(w1[0], w1[1]);  // the newer state before step 2
  __m128d wB = _mm_setr_pd(w2[0], w2[1]);
  __m128d y = _mm_setr_pd(y1at1, y2at0);  // step 1's outputs
  double s3w1 = w1[2], s3w2 = w2[2], y3 = 0.0;

  // Steps 2 .. 511 in pairs (the two state registers swap roles every step). The output
  // kept for sample 64j + 63 leaves section 3 at step 64j + 65, always the second of a pair.
  int k = kSection3Lag;
  for (int j = 0; j < kLfeSamplesPerFrame - 1; ++j) {
    for (; k < kLfeDecimation * j + kLfeDecimation - 1 + kSection3Lag; k += 2) {
      Step(lanes, c[2], gain, lfePlane[k], wA, wB, y, s3w1, s3w2, y3);
      Step(lanes, c[2], gain, lfePlane[k + 1], wB, wA, y, s3w1, s3w2, y3);
    }
    out[j] = static_cast<float>(y3);
  }
  for (; k < kFrameSamples; k += 2) {
    Step(lanes, c[2], gain, lfePlane[k], wA, wB, y, s3w1, s3w2, y3);
    Step(lanes, c[2], gain, lfePlane[k + 1], wB, wA, y, s3w1, s3w2, y3);
  }

  // Section 1 has taken every sample; the rest one section at a time: section 2's sample
  // 511, section 3's 510 and 511.
  double newer[2], older[2], last[2];
  _mm_storeu_pd(newer, wA);
  _mm_storeu_pd(older, wB);
  _mm_storeu_pd(last, y);  // step 511: y1 at 511, y2 at 510
  for (int s = 0; s < 2; ++s) {
    w1[s] = newer[s];
    w2[s] = older[s];
  }
  const double y2at511 = RunLfeSection(c[1], last[0], w1[1], w2[1]);
  RunLfeSection(c[2], last[1], s3w1, s3w2);
  out[kLfeSamplesPerFrame - 1] = static_cast<float>(RunLfeSection(c[2], y2at511, s3w1, s3w2));

  w1[2] = s3w1;
  w2[2] = s3w2;
  StoreLfeSectionStates(sections, state);
}

}  // namespace zrdts

#endif  // ZR_HAVE_SSE2
