#include "coding/bit_allocation.h"

#include <cstddef>
#include <cstring>

#include "coding/coding_state.h"
#include "format/stream_params.h"
#include "coding/coding_tables.h"

namespace zrdts {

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
// the high half, and below it the complement of the entry's scan position, so that a plain
// integer maximum picks the greatest priority and, among equal ones, the first entry in scan
// order: exactly the scan's strictly-greater rule. Entries that cannot win (priority
// not above -1.0, NaN included) and unused leaves hold the priority -1.0; -0.0 and +0.0 map
// to the same integer because the scan sees the two as equal. Words are unique but for the
// unused leaves, which are all equal, so the maximum does not depend on the tree's shape.
constexpr int kMaxLeaves = 256;  // leaf = sb * 8 + ch, which is also monotone in scan order

// The priority's IEEE bits as a sign-magnitude integer turned two's complement (both zeros
// give 0), then biased so that unsigned order is the priorities' order.
inline uint32_t OrderedKey(float priority) {
  uint32_t bits;
  std::memcpy(&bits, &priority, sizeof bits);
  const uint32_t sign = static_cast<uint32_t>(static_cast<int32_t>(bits) >> 31);
  return (((bits & 0x7FFFFFFFu) ^ sign) - sign) ^ 0x80000000u;
}

constexpr uint32_t kExcludedKey = 0x40800000u;  // OrderedKey(-1.0f): -(0x3F800000) biased

// Low 24 bits of a node word: the complement of the leaf, then the leaf's current ABITS in
// the lowest 8 bits, where it never decides between two leaves. `key` is an OrderedKey not
// yet held to the exclusion mark.
inline uint64_t NodeWordOfKey(uint32_t key, int leaf, int32_t abits) {
  key = key > kExcludedKey ? key : kExcludedKey;
  return (static_cast<uint64_t>(key) << 32) | (static_cast<uint32_t>(0xFFFF - leaf) << 8) |
         static_cast<uint32_t>(abits);
}

inline uint64_t NodeWord(float priority, int leaf, int32_t abits) {
  // NaN cannot win; its bits would order it anywhere.
  const float key = priority > kExcluded ? priority : kExcluded;
  return NodeWordOfKey(OrderedKey(key), leaf, abits);
}

// Unsigned, so that the tree's index arithmetic needs no sign extension.
inline size_t LeafOf(uint64_t word) { return static_cast<size_t>(~word >> 8) & 0xFFFF; }
inline int32_t AbitsOf(uint64_t word) { return static_cast<int32_t>(word & 0xFF); }

inline uint64_t Max(uint64_t a, uint64_t b) { return a > b ? a : b; }

// A four-way tree of 256 leaves.
struct WinnerTree {
  uint64_t leaves[kMaxLeaves];
  uint64_t level1[kMaxLeaves / 4];
  uint64_t level2[kMaxLeaves / 16];
  uint64_t level3[kMaxLeaves / 64];
};

inline uint64_t MaxOfFour(const uint64_t* w) { return Max(Max(w[0], w[1]), Max(w[2], w[3])); }

uint64_t BuildTree(WinnerTree& tree) {
  for (int i = 0; i < kMaxLeaves / 4; ++i) tree.level1[i] = MaxOfFour(tree.leaves + 4 * i);
  for (int i = 0; i < kMaxLeaves / 16; ++i) tree.level2[i] = MaxOfFour(tree.level1 + 4 * i);
  for (int i = 0; i < kMaxLeaves / 64; ++i) tree.level3[i] = MaxOfFour(tree.level2 + 4 * i);
  return MaxOfFour(tree.level3);
}

inline uint64_t SiblingMax(const uint64_t* level, size_t index) {
  return Max(Max(level[index ^ 1], level[index ^ 2]), level[index ^ 3]);
}

// Replaces one leaf and returns the new root. The siblings' maxima do not depend on the new
// word, and their maximum is the best of every other leaf, so only one comparison with the
// new word lies on the path from one step to the next; the path's nodes are refreshed
// beside it.
inline uint64_t UpdateLeaf(WinnerTree& tree, size_t leaf, uint64_t word) {
  const uint64_t s0 = SiblingMax(tree.leaves, leaf);
  const uint64_t s1 = SiblingMax(tree.level1, leaf >> 2);
  const uint64_t s2 = SiblingMax(tree.level2, leaf >> 4);
  const uint64_t s3 = SiblingMax(tree.level3, leaf >> 6);
  const uint64_t others = Max(Max(s0, s1), Max(s2, s3));
  tree.leaves[leaf] = word;
  uint64_t node = Max(word, s0);
  tree.level1[leaf >> 2] = node;
  node = Max(node, s1);
  tree.level2[leaf >> 4] = node;
  node = Max(node, s2);
  tree.level3[leaf >> 6] = node;
  return Max(word, others);
}

// Priority factor and added bits of a step from ABITS old by d, in increasing index.
struct StepEffect {
  float factor;
  int32_t bits;
};

StepEffect EffectOf(int32_t old, int32_t d) {
  StepEffect e;
  if (old < 8) {
    e.factor = kAbitsStepGain[old];
    e.bits = kAbitsStepCost[old];
    for (int32_t k = old + 1; k < old + d; ++k) {
      e.factor *= kAbitsStepGain[k];
      e.bits += kAbitsStepCost[k];
    }
  } else {
    e.factor = 0.25f;
    for (int32_t k = 1; k < d; ++k) e.factor *= 0.25f;
    e.bits = 16 * d;
  }
  return e;
}

// Effects of every (ABITS before, step size 1..4) pair, formed once from the constant tables.
struct StepEffects {
  StepEffect of[kMaxAbits][5];
};

const StepEffects& Effects() {
  static const StepEffects effects = [] {
    StepEffects e{};
    for (int32_t old = 0; old < kMaxAbits; ++old) {
      for (int32_t s = 1; s <= 4; ++s) {
        const int32_t raised = old + s < kMaxAbits ? old + s : kMaxAbits;
        e.of[old][s] = EffectOf(old, raised - old);
      }
    }
    return e;
  }();
  return effects;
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
  for (int i = 0; i < kMaxLeaves; ++i) tree.leaves[i] = excludedWord;
  for (int sb = 0; sb < allocated; ++sb) {
    for (int ch = 0; ch < channelCount; ++ch) {
      tree.leaves[sb * 8 + ch] =
          NodeWord(allocationPriority[ch][sb], sb * 8 + ch, state.abits[ch][sb]);
    }
  }
  uint64_t root = BuildTree(tree);
  // The root stands for a winner only when its priority is above the exclusion mark.
  const uint64_t winnerFloor = excludedWord | 0xFFFFFF;

  const StepEffects& effects = Effects();

  for (int32_t n = 0; estimate < kFrameBitTarget && n < kStepLimit; ++n) {
    // With nothing left above -1.0 no later step can change anything either.
    if (root <= winnerFloor) break;
    const size_t leaf = LeafOf(root);
    const size_t sb = leaf >> 3;
    const size_t ch = leaf & 7;

    const int32_t step = StepSize(estimate);
    const int32_t old = AbitsOf(root);
    int32_t raised = old + step;
    const bool excluded = raised >= kMaxAbits;
    if (excluded) raised = kMaxAbits;
    const StepEffect& effect = effects.of[old][step];

    state.abits[ch][sb] = static_cast<int8_t>(raised);
    estimate += effect.bits;
    float& priority = allocationPriority[ch][sb];
    uint32_t key = kExcludedKey;
    if (excluded) {
      priority = kExcluded;
    } else {
      // A winner's priority is a number above -1.0 and stays a number (or an infinity).
      priority *= effect.factor;
      key = OrderedKey(priority);
    }
    root = UpdateLeaf(tree, leaf, NodeWordOfKey(key, static_cast<int>(leaf), raised));
  }
}

}  // namespace zrdts
