#include "coding/allocation_tree.h"

#include <cstddef>

#include "coding/allocation_steps.h"

namespace zrdts {

namespace {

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
  const float key = priority > kExcludedPriority ? priority : kExcludedPriority;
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

}  // namespace

void AllocateByTree(int32_t estimate, int32_t stepLimit, int32_t channelCount, int32_t allocated,
                    int8_t (*abits)[32], float (*priority)[32]) {
  WinnerTree tree;
  const uint64_t excludedWord = NodeWord(kExcludedPriority, 0xFFFF, 0);
  for (int i = 0; i < kMaxLeaves; ++i) tree.leaves[i] = excludedWord;
  for (int sb = 0; sb < allocated; ++sb) {
    for (int ch = 0; ch < channelCount; ++ch) {
      tree.leaves[sb * 8 + ch] = NodeWord(priority[ch][sb], sb * 8 + ch, abits[ch][sb]);
    }
  }
  uint64_t root = BuildTree(tree);
  // The root stands for a winner only when its priority is above the exclusion mark.
  const uint64_t winnerFloor = excludedWord | 0xFFFFFF;

  const StepEffects& effects = AllocationStepEffects();

  for (int32_t n = 0; estimate < kFrameBitTarget && n < stepLimit; ++n) {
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

    abits[ch][sb] = static_cast<int8_t>(raised);
    estimate += effect.bits;
    float& p = priority[ch][sb];
    uint32_t key = kExcludedKey;
    if (excluded) {
      p = kExcludedPriority;
    } else {
      // A winner's priority is a number above -1.0 and stays a number (or an infinity).
      p *= effect.factor;
      key = OrderedKey(p);
    }
    root = UpdateLeaf(tree, leaf, NodeWordOfKey(key, static_cast<int>(leaf), raised));
  }
}

}  // namespace zrdts
