// The greedy allocation loop with a winner tree: one step at a time, for any priorities.
#pragma once
#include <cstdint>

namespace zrdts {

// Runs the greedy steps on abits[ch][sb] and priority[ch][sb] for ch < channelCount (1..5)
// and sb < allocated (1..32), from `estimate` bits, while the estimate is below 16233, fewer
// than `stepLimit` steps have been taken and some priority is above -1.0. Winner: the first
// (sb-major, ch-minor) entry whose priority is the largest above -1.0.
void AllocateByTree(int32_t estimate, int32_t stepLimit, int32_t channelCount, int32_t allocated,
                    int8_t (*abits)[32], float (*priority)[32]);

}  // namespace zrdts
