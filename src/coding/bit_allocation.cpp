#include "coding/bit_allocation.h"

#include <cstring>

#include "coding/coding_state.h"
#include "engine/stream_params.h"
#include "packing/coding_tables.h"

namespace {

constexpr int32_t kMaxAbits = 26;
constexpr int32_t kCostedSubbands = 30;  // the starting cost always spans subbands 0..29
constexpr int32_t kStepLimit = 1000;
constexpr int32_t kFrameBitTarget = 16233;  // the loop runs while the estimate is below this
constexpr float kExcluded = -1.0f;          // also the value every winner must beat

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

int32_t StepSize(int32_t estimate) {
  if (estimate < 10000) return 4;
  if (estimate < 12000) return 3;
  if (estimate < 14000) return 2;
  return 1;
}

// The greedy step wants the first (sb-major, ch-minor) entry whose priority is the largest
// of those strictly above -1.0. A linear scan of up to 150 priorities per step dominates the
// frame, so a max-tree over the entries keeps the winner at the root and each step
// refreshes only the path of the one leaf it changed.
//
// Each node holds one 64-bit word: the priority mapped to an integer of the same order in
// the high half, and the complement of the entry's scan position in the low half, so that a
// plain integer maximum picks the greatest priority and, among equal ones, the first entry
// in scan order: exactly the scan's strictly-greater rule. Entries that cannot win (priority
// not above -1.0, NaN included) and unused leaves hold the priority -1.0; -0.0 is held as
// +0.0 because the scan sees the two as equal.
constexpr int kMaxLeaves = 256;  // leaf = sb * 8 + ch, which is also monotone in scan order
constexpr int kTreeDepth = 8;    // 2^8 leaves

// Low 24 bits of a node word: the complement of the leaf, then the leaf's current ABITS in
// the lowest 8 bits, where it never decides between two leaves.
inline uint64_t NodeWord(float priority, int leaf, int32_t abits) {
  float key = priority > kExcluded ? priority : kExcluded;
  key += 0.0f;  // -0.0 becomes +0.0; every other key stays as it is
  uint32_t bits;
  std::memcpy(&bits, &key, sizeof bits);
  // IEEE order as unsigned integers: negatives reversed below the positives.
  const uint32_t flip = static_cast<uint32_t>(static_cast<int32_t>(bits) >> 31) | 0x80000000u;
  return (static_cast<uint64_t>(bits ^ flip) << 32) |
         (static_cast<uint32_t>(0xFFFF - leaf) << 8) | static_cast<uint32_t>(abits);
}

inline int LeafOf(uint64_t word) { return 0xFFFF - static_cast<int>((word >> 8) & 0xFFFF); }
inline int32_t AbitsOf(uint64_t word) { return static_cast<int32_t>(word & 0xFF); }

struct WinnerTree {
  uint64_t node[2 * kMaxLeaves];  // node 1 is the root; node i has children 2i and 2i + 1
};

uint64_t BuildTree(WinnerTree& tree) {
  for (int node = kMaxLeaves - 1; node >= 1; --node) {
    const uint64_t left = tree.node[2 * node];
    const uint64_t right = tree.node[2 * node + 1];
    tree.node[node] = left > right ? left : right;
  }
  return tree.node[1];
}

// Replaces one leaf and returns the new root. The siblings on the path do not depend on
// the new word, so one comparison per level lies on the path from one step to the next.
uint64_t UpdateLeaf(WinnerTree& tree, int leaf, uint64_t word) {
  int node = kMaxLeaves + leaf;
  tree.node[node] = word;
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC unroll 8
#endif
  for (int level = 0; level < kTreeDepth; ++level) {
    const uint64_t sibling = tree.node[node ^ 1];
    word = sibling > word ? sibling : word;
    node >>= 1;
    tree.node[node] = word;
  }
  return word;
}

// Priority factor and added bits of a step from ABITS old by d, in increasing index.
struct StepEffect {
  float factor;
  int32_t bits;
};

StepEffect EffectOf(int32_t old, int32_t d) {
  StepEffect e;
  if (old < 8) {
    e.factor = AbitsStepGain[old];
    e.bits = AbitsStepCost[old];
    for (int32_t k = old + 1; k < old + d; ++k) {
      e.factor *= AbitsStepGain[k];
      e.bits += AbitsStepCost[k];
    }
  } else {
    e.factor = 0.25f;
    for (int32_t k = 1; k < d; ++k) e.factor *= 0.25f;
    e.bits = 16 * d;
  }
  return e;
}

}  // namespace

int32_t InitAllocation(CodingState& state, int32_t channelCount, int32_t amode) {
  if (channelCount <= 0) return 0;
  if (channelCount > kMaxPrimaryChannels) channelCount = kMaxPrimaryChannels;
  const int8_t* start = amode == 0 ? kStartAmode0 : amode == 2 ? kStartAmode2 : kStartOther;
  int32_t cost = 0;
  for (int ch = 0; ch < channelCount; ++ch) {
    for (int sb = 0; sb < kSubbands; ++sb) state.abits[ch][sb] = start[sb];
    for (int sb = 0; sb < kCostedSubbands; ++sb) cost += kSubbandCost[start[sb]];
  }
  return cost;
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

  if (params.amode == 0 || channelCount <= 0) return;
  int32_t allocated = params.vqsub;
  if (allocated > kSubbands) allocated = kSubbands;
  if (allocated <= 0) return;

  WinnerTree tree;
  const uint64_t excludedWord = NodeWord(kExcluded, 0xFFFF, 0);
  for (int i = kMaxLeaves; i < 2 * kMaxLeaves; ++i) tree.node[i] = excludedWord;
  for (int sb = 0; sb < allocated; ++sb) {
    for (int ch = 0; ch < channelCount; ++ch) {
      tree.node[kMaxLeaves + sb * 8 + ch] =
          NodeWord(allocationPriority[ch][sb], sb * 8 + ch, state.abits[ch][sb]);
    }
  }
  uint64_t root = BuildTree(tree);
  // The root stands for a winner only when its priority is above the exclusion mark.
  const uint64_t winnerFloor = excludedWord | 0xFFFFFF;

  // Effects of every (ABITS before, step size) pair, formed once per frame.
  StepEffect effects[kMaxAbits][5];
  for (int32_t old = 0; old < kMaxAbits; ++old) {
    for (int32_t s = 1; s <= 4; ++s) {
      const int32_t raised = old + s < kMaxAbits ? old + s : kMaxAbits;
      effects[old][s] = EffectOf(old, raised - old);
    }
  }

  for (int32_t n = 0; estimate < kFrameBitTarget && n < kStepLimit; ++n) {
    // With nothing left above -1.0 no later step can change anything either.
    if (root <= winnerFloor) break;
    const int leaf = LeafOf(root);
    const int sb = leaf >> 3;
    const int ch = leaf & 7;

    const int32_t step = StepSize(estimate);
    const int32_t old = AbitsOf(root);
    int32_t raised = old + step;
    const bool excluded = raised >= kMaxAbits;
    if (excluded) raised = kMaxAbits;
    const StepEffect& effect = effects[old][step];

    state.abits[ch][sb] = static_cast<int8_t>(raised);
    estimate += effect.bits;
    float& priority = allocationPriority[ch][sb];
    if (excluded) {
      priority = kExcluded;
    } else {
      priority *= effect.factor;
    }
    root = UpdateLeaf(tree, leaf, NodeWord(priority, leaf, raised));
  }
}
