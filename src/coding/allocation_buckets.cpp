#include "coding/allocation_buckets.h"

#include <algorithm>
#include <cstring>
#include <functional>

#include "coding/allocation_steps.h"

namespace zrdts {

// With every priority in play >= 0 the step factors (all below 1) never raise a priority,
// so each subband's future priorities form a non-increasing sequence and the greedy loop
// takes the elements of all sequences in one order: greatest priority first, ties to the
// first subband in scan order, then to the earlier element of the same subband. The loop
// is therefore a walk down the priorities. Each subband waits in the bucket of its next
// priority (at most a third of an octave wide); a bucket's subbands, with the bits of their
// next steps at every step size, are known before it is reached. When neither the bound of the
// current step size (10000, 12000, 14000, 16233) nor the 1000th step falls inside the
// highest bucket, all of its subbands take their step at once in any order; otherwise they
// are ordered exactly and step one at a time. A step lowers a normal priority by half an
// octave or more, so a subband never falls back into the bucket it left, except where the
// factors do not lower a priority by that much (zero, denormals, infinity): those buckets
// are always taken one step at a time. Every priority is formed by the loop's own
// multiplication, so rounding, denormals and flush-to-zero come out as the loop has them.

namespace {

constexpr int kMaxEntries = 5 * 32;
// A bucket: the top 10 bits of the priority's IEEE bits (sign cleared, -0.0 as +0.0), at
// most a third of an octave wide; 0..3 hold zero and denormals, 1020 infinity.
constexpr int kBucketShift = 21;
constexpr int kBuckets = 1021;
constexpr int kFirstNormalBucket = 4;
constexpr int kInfinityBucket = 1020;
// A bucket's tally: for each step size s (1..4) the bits of its subbands' next steps in
// 14 bits at 14 * (s - 1), their number in the top 8 bits (at most 160 subbands of at most
// 64 bits a step: no field overflows).
constexpr int kTallyCountShift = 56;
static_assert(kMaxEntries * 64 < (1 << 14) && kMaxEntries < 256, "tally fields");

inline uint32_t BitsOfTally(uint64_t tally, int32_t stepSize) {
  return static_cast<uint32_t>(tally >> (14 * (stepSize - 1))) & 0x3FFF;
}
inline uint32_t CountOfTally(uint64_t tally) {
  return static_cast<uint32_t>(tally >> kTallyCountShift);
}

struct Queue {
  // Subbands in scan order: priority, key (IEEE bits, sign cleared), ABITS; next links the
  // subbands of one bucket.
  float priority[kMaxEntries];
  uint32_t key[kMaxEntries];
  int32_t abits[kMaxEntries];
  int16_t next[kMaxEntries];
  uint8_t place[kMaxEntries];  // ch * 32 + sb
  int count;
  // Buckets lowest .. (the highest starting bucket) are set up; no subband is below them.
  int16_t head[kBuckets];
  uint64_t tally[kBuckets];
  int lowest;
  uint64_t unit[kMaxAbits];  // the tally of one subband at each ABITS
};

inline uint32_t KeyOfPriority(float p) {
  uint32_t bits;
  std::memcpy(&bits, &p, sizeof bits);
  return bits & 0x7FFFFFFFu;
}
inline int BucketOf(uint32_t key) { return static_cast<int>(key >> kBucketShift); }

inline void Push(Queue& q, int slot) {
  const int b = BucketOf(q.key[slot]);
  if (b < q.lowest) {
    for (int k = b; k < q.lowest; ++k) {
      q.head[k] = -1;
      q.tally[k] = 0;
    }
    q.lowest = b;
  }
  q.next[slot] = q.head[b];
  q.head[b] = static_cast<int16_t>(slot);
  q.tally[b] += q.unit[q.abits[slot]];
}

// The order of taking within a bucket: key, then scan order, then the earlier element.
inline uint64_t OrderWord(const Queue& q, int slot) {
  return (static_cast<uint64_t>(q.key[slot]) << 32) |
         (static_cast<uint32_t>(255 - slot) << 8) | static_cast<uint32_t>(255 - q.abits[slot]);
}
inline int SlotOfWord(uint64_t word) { return 255 - static_cast<int>((word >> 8) & 0xFF); }

// One step of a subband at step size d (its bits are the caller's); returns whether it is
// still in play (ABITS < 26).
inline bool Step(Queue& q, int slot, int32_t d, const StepEffects& effects) {
  const int32_t a = q.abits[slot];
  const StepEffect& effect = effects.of[a][d];
  if (a + d >= kMaxAbits) {
    q.abits[slot] = kMaxAbits;
    return false;
  }
  q.abits[slot] = a + d;
  q.priority[slot] *= effect.factor;
  q.key[slot] = KeyOfPriority(q.priority[slot]);
  return true;
}

}  // namespace

bool AllocateByBuckets(int32_t estimate, int32_t channelCount, int32_t allocated,
                       int8_t (*abits)[32], float (*priority)[32]) {
  Queue q;
  q.count = 0;
  for (int sb = 0; sb < allocated; ++sb) {
    for (int ch = 0; ch < channelCount; ++ch) {
      const float p = priority[ch][sb];
      if (!(p > kExcludedPriority)) continue;  // NaN too
      if (p < 0.0f) return false;
      const int i = q.count++;
      q.priority[i] = p;
      q.key[i] = KeyOfPriority(p);
      q.abits[i] = abits[ch][sb];
      q.place[i] = static_cast<uint8_t>(ch * 32 + sb);
    }
  }
  if (q.count == 0) return true;

  const StepEffects& effects = AllocationStepEffects();
  for (int32_t a = 0; a < kMaxAbits; ++a) {
    uint64_t u = static_cast<uint64_t>(1) << kTallyCountShift;
    for (int32_t s = 1; s <= 4; ++s) u |= static_cast<uint64_t>(effects.of[a][s].bits) << (14 * (s - 1));
    q.unit[a] = u;
  }
  int top = 0;
  for (int i = 0; i < q.count; ++i) top = std::max(top, BucketOf(q.key[i]));
  q.lowest = top + 1;
  for (int i = q.count - 1; i >= 0; --i) Push(q, i);

  int32_t steps = 0;
  int inPlay = q.count;
  int bucket = top;
  uint64_t words[2 * kMaxEntries];
  while (estimate < kFrameBitTarget && steps < kAllocationStepLimit) {
    if (inPlay == 0) break;  // every subband reached 26
    // Some subband waits at or below `bucket`, and none below q.lowest.
    while (q.head[bucket] < 0) --bucket;
    const int32_t d = StepSize(estimate);
    const int32_t bound = d == 4 ? 10000 : d == 3 ? 12000 : d == 2 ? 14000 : kFrameBitTarget;
    const uint64_t tally = q.tally[bucket];
    const bool normal = bucket >= kFirstNormalBucket && bucket < kInfinityBucket;
    if (normal && estimate + static_cast<int32_t>(BitsOfTally(tally, d)) < bound &&
        steps + static_cast<int32_t>(CountOfTally(tally)) < kAllocationStepLimit) {
      // The whole bucket: every subband leaves it for a lower one or for good.
      int slot = q.head[bucket];
      q.head[bucket] = -1;
      q.tally[bucket] = 0;
      steps += static_cast<int32_t>(CountOfTally(tally));
      estimate += static_cast<int32_t>(BitsOfTally(tally, d));
      while (slot >= 0) {
        const int following = q.next[slot];
        if (Step(q, slot, d, effects)) {
          Push(q, slot);
        } else {
          --inPlay;
        }
        slot = following;
      }
      continue;
    }
    // One step at a time in the exact order, while the step size holds.
    int n = 0;
    for (int slot = q.head[bucket]; slot >= 0; slot = q.next[slot]) words[n++] = OrderWord(q, slot);
    q.head[bucket] = -1;
    q.tally[bucket] = 0;
    std::sort(words, words + n, std::greater<uint64_t>());
    int k = 0;
    while (k < n) {
      const int slot = SlotOfWord(words[k]);
      ++k;
      ++steps;
      estimate += effects.of[q.abits[slot]][d].bits;
      if (Step(q, slot, d, effects)) {
        if (BucketOf(q.key[slot]) == bucket) {
          // Still in this bucket (its priority barely moved): back into the order.
          int j = --k;
          words[j] = OrderWord(q, slot);
          for (; j + 1 < n && words[j] < words[j + 1]; ++j) std::swap(words[j], words[j + 1]);
        } else {
          Push(q, slot);
        }
      } else {
        --inPlay;
      }
      if (estimate >= bound || steps >= kAllocationStepLimit) break;
    }
    for (int j = n - 1; j >= k; --j) Push(q, SlotOfWord(words[j]));
  }

  int8_t* const flatAbits = &abits[0][0];
  float* const flatPriority = &priority[0][0];
  for (int i = 0; i < q.count; ++i) {
    flatAbits[q.place[i]] = static_cast<int8_t>(q.abits[i]);
    flatPriority[q.place[i]] = q.abits[i] >= kMaxAbits ? kExcludedPriority : q.priority[i];
  }
  return true;
}

}  // namespace zrdts
