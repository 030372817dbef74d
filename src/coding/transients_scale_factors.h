// Transient detection, RMS measurement and scale-factor quantisation of the subbands, and
// the LFE channel's scale factor and 8-bit scaling.
#pragma once
#include <cstdint>

#include "coding/frame_workspace.h"

namespace zrdts {

struct StreamParams;
struct CodingState;

// Channel-major over the primary channels and subbands 0 .. SUBS - 1: half-frame mean
// squares, TMODE, RMS into scaleValue, allocationPriority, pmode cleared; the entries of
// scaleValue and allocationPriority beyond those channels and subbands become 0, so every
// entry is written. Returns the number of subbands given TMODE 1.
int32_t MeasureSubbands(const StreamParams& params, CodingState& state, ScaleValues scaleValue,
                        AllocationPriorities allocationPriority);

// Channel-major over subbands 0 .. SUBS - 1: nearest scale-factor index (ties to the lower)
// for element 0, and for element 1 where TMODE is 1; each scaleValue becomes its table value.
void QuantizeScaleFactors(const StreamParams& params, CodingState& state, ScaleValues scaleValue);

// The LFE scale factor of RMS r, rounded up: the first index 0..123 whose table entry is at
// least r, else 124 (r above entry 123, or NaN).
int32_t LfeScaleIndexOf(float r);

// Only for LFF 2: from the frame's decimated LFE samples in lfeSamples (AnalyzeFrame with
// the LFE plane leaves them there), picks the LFE scale factor (rounded up) and scales
// lfeSamples into -128..127, not yet rounded.
void ScaleLfe(const StreamParams& params, CodingState& state);

}  // namespace zrdts
