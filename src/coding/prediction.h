// ADPCM prediction analysis of subbands 0..14.
#pragma once
#include <cstdint>

#include "coding/frame_workspace.h"

namespace zrdts {

struct StreamParams;
struct CodingState;

// Channel-major over subbands 0..14 with TMODE 0: order-4 Levinson fit, two-stage codebook
// search, open-loop residual power and the PMODE decision; for predicted subbands replaces
// scaleValue and allocationPriority by the residual's. Returns the number of PMODE 1 subbands.
int32_t SelectPrediction(const StreamParams& params, CodingState& state, ScaleValues scaleValue,
                         AllocationPriorities allocationPriority);

}  // namespace zrdts
