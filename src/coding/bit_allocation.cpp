/*
 * Estimates the frame's bits from the header and side counts, gives every channel a starting ABITS
 * row chosen by AMODE, then raises ABITS greedily in the subbands below VQSUB. The start must be
 * written before the greedy stage, which reads it from the state and counts on from an estimate
 * that already includes its cost. The bucket walk is tried first, and the step-by-step tree takes
 * over when it declines.
 */
#include "coding/bit_allocation.h"

#include <cstring>

#include "coding/allocation_buckets.h"
#include "coding/allocation_steps.h"
#include "coding/allocation_tree.h"
#include "coding/coding_state.h"
#include "format/stream_params.h"

namespace zrdts {

namespace {

constexpr int32_t kCostedSubbands = 30;  // the starting cost always spans subbands 0..29

// Bits of one subband's 16 samples for ABITS 0..26: four block codes up to 7, then 16
// linear codes of a - 3 bits.
constexpr int32_t kSubbandCost[27] = {
    0,   28,  40,  48,  52,  60,  68,  76,  80,  96,  112, 128, 144, 160,
    176, 192, 208, 224, 240, 256, 272, 288, 304, 320, 336, 352, 368,
};

constexpr int8_t kStartAmode0[32] = {
    26, 26, 26, 26, 26, 26, 26, 26, 26, 26, 26, 26, 26, 26, 26, 26,
    26, 26, 26, 26, 26, 26, 26, 26, 26, 26, 26, 26, 26, 26, 26, 26,
};
constexpr int8_t kStartAmode2[32] = {
    11, 8, 7, 3, 2, 2, 2, 2, 2, 2, 1, 1, 1, 1, 1, 1,
    1,  1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1,
};
constexpr int8_t kStartOther[32] = {
    9, 7, 6, 2, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1,
    1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1,
};

// One channel's starting cost, kSubbandCost of the first kCostedSubbands entries of a start
// table: formed once at compile time rather than summed again for every channel of every frame.
constexpr int32_t StartCost(const int8_t (&start)[32]) {
  int32_t cost = 0;
  for (int sb = 0; sb < kCostedSubbands; ++sb) cost += kSubbandCost[start[sb]];
  return cost;
}
// With 26 everywhere this is 30 * 368 = 11040 bits a channel.
constexpr int32_t kStartCostAmode0 = StartCost(kStartAmode0);
// 332 bits for subbands 0..3, 6 * 40 for 4..9 and 20 * 28 for 10..29 make 1132.
constexpr int32_t kStartCostAmode2 = StartCost(kStartAmode2);
constexpr int32_t kStartCostOther = StartCost(kStartOther);

}  // namespace

int32_t InitAllocation(CodingState& state, int32_t channelCount, int32_t amode) {
  if (channelCount <= 0) return 0;
  if (channelCount > kMaxPrimaryChannels) channelCount = kMaxPrimaryChannels;
  const int8_t* start = amode == 0 ? kStartAmode0 : amode == 2 ? kStartAmode2 : kStartOther;
  // Must select by the same AMODE test as the start row, or the estimate would not match the ABITS
  // written.
  const int32_t channelCost = amode == 0 ? kStartCostAmode0 : amode == 2 ? kStartCostAmode2 : kStartCostOther;
  for (int ch = 0; ch < channelCount; ++ch) std::memcpy(state.abits[ch], start, kSubbands);
  return channelCost * channelCount;
}

void AllocateBits(int32_t headerBits, const StreamParams& params, CodingState& state,
                  int32_t transientCount, int32_t predictionCount,
                  AllocationPriorities allocationPriority) {
  int32_t channelCount = params.channelCount;
  if (channelCount > kMaxPrimaryChannels) channelCount = kMaxPrimaryChannels;
  int32_t estimate = headerBits + 37 + 7 * transientCount +
                     3 * ((6 * params.subs - params.vqsub) * channelCount + 4 * predictionCount);
  if (params.lff == 2) estimate += 72;
  estimate += InitAllocation(state, channelCount, params.amode);

  // AMODE 0 already starts at 26, the ceiling; the step table has rows only for ABITS 0..25, so
  // the greedy loops must not see these entries.
  if (params.amode == 0 || channelCount <= 0) return;
  int32_t allocated = params.vqsub;
  // Subbands from here up keep their starting ABITS.
  if (allocated > kSubbands) allocated = kSubbands;
  if (allocated <= 0) return;

  int8_t(*abits)[32] = state.abits;
  // The estimate goes in by value and a refusal leaves both arrays untouched, so the tree starts
  // from the same state.
  if (!AllocateByBuckets(estimate, channelCount, allocated, abits, allocationPriority)) {
    AllocateByTree(estimate, kAllocationStepLimit, channelCount, allocated, abits,
                   allocationPriority);
  }
}

}  // namespace zrdts
