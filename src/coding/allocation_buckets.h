// The greedy allocation loop taken a bucket of nearly equal priorities at a time.
#pragma once
#include <cstdint>

namespace zrdts {

// Same contract and result as AllocateByTree with the full step limit (1000), bit for bit,
// for priorities that never rise under the step factors. Returns false, having changed
// nothing, when some priority lies strictly between -1.0 and 0 (it would rise under the
// factors); the caller then runs the tree.
bool AllocateByBuckets(int32_t estimate, int32_t channelCount, int32_t allocated,
                       int8_t (*abits)[32], float (*priority)[32]);

// Forms the walk's constant step table, which the first AllocateByBuckets call would
// otherwise form. Idempotent and thread-safe.
void PrepareAllocationBuckets();

}  // namespace zrdts
