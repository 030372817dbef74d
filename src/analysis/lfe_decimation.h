// The LFE channel's low-pass filter and 64:1 decimation.
#pragma once
#include <cstdint>

#include "format/frame_dimensions.h"

namespace zrdts {

struct AnalysisState;

// Input samples per kept output: 64.
constexpr int kLfeDecimation = kFrameSamples / kLfeSamplesPerFrame;

// Gain, then per direct-form-II section the feedback pair (added with this sign) and the
// numerator pair: H(z) = g * prod (1 + b1 z^-1 + b2 z^-2) / (1 - a1 z^-1 - a2 z^-2).
struct LfeFilterCoefficients {
  double gain;
  struct Section {
    double a2, a1, b2, b1;
  } sections[3];
};
extern const LfeFilterCoefficients kLfeFilterCoefficients;

// Filters the 512 samples of `lfePlane` in double precision through the three sections
// (state in analysisState.lfeFilterState, carried across frames) and keeps every 64th output
// (input positions 63, 127, ..., 511), rounded to single precision, in analysisState.lfeSamples.
void DecimateLfe(const LfeFilterCoefficients& coefficients, const int32_t* lfePlane,
                 AnalysisState& analysisState);

}  // namespace zrdts
