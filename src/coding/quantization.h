// Quantisation of the subbands below VQSUB into block codes and linear codes, with the
// closed-loop ADPCM of predicted subbands.
#pragma once

#include "coding/frame_workspace.h"

namespace zrdts {

struct StreamParams;
struct CodingState;

// Channel-major over subbands 0 .. VQSUB - 1: fills codeWords and codeBits and the
// reconstruction elements 4..19 as far as each ABITS / PMODE case writes them.
void QuantizeSubbands(const StreamParams& params, CodingState& state, const ScaleValues scaleValue);

}  // namespace zrdts
