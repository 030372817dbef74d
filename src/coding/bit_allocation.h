// Bit allocation: the starting ABITS by AMODE and the greedy loop that fills the frame.
#pragma once
#include <cstdint>

#include "coding/frame_workspace.h"

namespace zrdts {

struct StreamParams;
struct CodingState;

// Writes the starting allocation into abits of channels 0 .. channelCount - 1 (all 32
// subbands) and returns its cost over those channels and subbands 0..29; 0 when
// channelCount <= 0.
int32_t InitAllocation(CodingState& state, int32_t channelCount, int32_t amode);

// The frame bit estimate, InitAllocation and at most 1000 greedy steps over subbands below
// VQSUB until the estimate passes 16232 bits. Consumes allocationPriority.
void AllocateBits(int32_t headerBits, const StreamParams& params, CodingState& state,
                  int32_t transientCount, int32_t predictionCount,
                  AllocationPriorities allocationPriority);

}  // namespace zrdts
