// One sample through one section of the LFE filter (lfe_decimation.h), the operations and
// their order that every version of the filter performs.
#pragma once

#include "analysis/lfe_decimation.h"

namespace zrdts {

// In an unnamed namespace: each file, the AVX2 one included, keeps its own copy, so that no
// copy compiled for AVX2 can be shared with the other paths.
namespace {

// Direct form II: v = (a1 w[n-1] + a2 w[n-2]) + in, output (b1 w[n-1] + b2 w[n-2]) + v;
// then w[n-2] takes w[n-1] and w[n-1] takes v. All in double precision.
inline double RunLfeSection(const LfeFilterCoefficients::Section& c, double in, double& w1,
                            double& w2) {
  const double v = (c.a1 * w1 + c.a2 * w2) + in;
  const double y = (c.b1 * w1 + c.b2 * w2) + v;
  w2 = w1;
  w1 = v;
  return y;
}

// The filter state of AnalysisState (per section w[n-2], w[n-1]) as two arrays by section,
// the form the vector versions load into their lanes.
struct LfeSectionStates {
  double w1[3];  // w[n-1] of sections 1..3
  double w2[3];  // w[n-2]
};

inline LfeSectionStates LoadLfeSectionStates(const double state[6]) {
  return {{state[1], state[3], state[5]}, {state[0], state[2], state[4]}};
}

inline void StoreLfeSectionStates(const LfeSectionStates& sections, double state[6]) {
  for (int s = 0; s < 3; ++s) {
    state[2 * s] = sections.w2[s];
    state[2 * s + 1] = sections.w1[s];
  }
}

// The end of a vector version's frame, once section 1 has taken every sample and `sections`
// holds the state the lanes left: section 2 takes its last sample (section 1's output
// y1at511), section 3 the `count` section-2 outputs in `section3Inputs` and then section 2's
// last. out receives the seven kept outputs in `kept` and that last one, rounded to single
// precision; state the filter state in AnalysisState::lfeFilterState's layout.
inline void FinishLfeFrame(const LfeFilterCoefficients::Section* c, double y1at511,
                           const double* section3Inputs, int count,
                           const double kept[kLfeSamplesPerFrame - 1],
                           LfeSectionStates& sections, float out[kLfeSamplesPerFrame],
                           double state[6]) {
  double* w1 = sections.w1;
  double* w2 = sections.w2;
  const double y2at511 = RunLfeSection(c[1], y1at511, w1[1], w2[1]);
  for (int n = 0; n < count; ++n) RunLfeSection(c[2], section3Inputs[n], w1[2], w2[2]);
  for (int j = 0; j < kLfeSamplesPerFrame - 1; ++j) out[j] = static_cast<float>(kept[j]);
  out[kLfeSamplesPerFrame - 1] = static_cast<float>(RunLfeSection(c[2], y2at511, w1[2], w2[2]));
  StoreLfeSectionStates(sections, state);
}

}  // namespace

}  // namespace zrdts
