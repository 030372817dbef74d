#include "coding/allocation_phases.h"

#include <algorithm>
#include <cstddef>
#include <functional>
#include <cstdio>
#include <cstdlib>

#include "coding/allocation_steps.h"

namespace zrdts {

// While the step size stays the same (the estimate between two of 10000, 12000, 14000 and
// 16233), each subband's future priorities form a fixed sequence: its priority now, then
// that times the factor of its next step, and so on until ABITS reaches 26. With every
// priority >= 0 the factors (all below 1) never raise a priority, so each sequence is
// non-increasing, and the greedy loop takes the elements of all sequences in one order:
// greatest priority first, ties to the first subband in scan order, then to the earlier
// element of the same subband. A run of equal step sizes ends with the first element that
// brings the estimate to the run's bound (or with the 1000th step), so the run is the
// shortest prefix of that order whose bits reach the bound.
//
// The prefix is found without ordering every element: the elements are counted into
// buckets of one eighth of an octave below the run's greatest priority, from the top down
// until the buckets hold enough bits; only the bucket where the bits are reached is ordered
// exactly. Each priority is formed by the loop's own multiplications, in its order, so that
// rounding, denormals and flush-to-zero come out as the loop has them.

namespace {

constexpr int kMaxEntries = 5 * 32;
constexpr int kMaxCandidates = kMaxEntries * kMaxAbits;  // fewer than 26 steps per entry and run
constexpr int kBucketShift = 20;                          // OrderedKey units: 1/8 octave
constexpr uint32_t kZeroKey = 0x80000000u;                // OrderedKey(0.0f)
constexpr uint32_t kInfinityKey = 0xFF800000u;            // OrderedKey(+inf)
constexpr uint32_t kLastBucket = (kInfinityKey - kZeroKey) >> kBucketShift;
// A bucket's tally: its bits above kCountBits, its element count below (at most
// kMaxCandidates elements of at most 64 bits: neither field overflows).
constexpr int kCountBits = 13;
constexpr uint32_t kCountMask = (1u << kCountBits) - 1;
static_assert(kMaxCandidates <= static_cast<int>(kCountMask), "count field");
static_assert(static_cast<uint64_t>(kMaxCandidates) * 64u << kCountBits < (1ull << 32), "bits field");
// Extra buckets beyond the estimated reach of a round (the estimate's granularity: a
// subband's elements lie up to 16 * step buckets apart).
constexpr uint32_t kReachMargin = 8;

// The subbands still in play (priority >= 0, ABITS below 26) in scan order.
struct Entries {
  int count;
  float priority[kMaxEntries];
  uint32_t key[kMaxEntries];
  int32_t abits[kMaxEntries];
  uint8_t ch[kMaxEntries];
  uint8_t sb[kMaxEntries];
};

// A candidate step as one word whose unsigned order is the loop's order of taking: the
// priority's OrderedKey, then the complement of the entry's slot (scan order), then the
// complement of the element's index in its sequence; the step's bits in the lowest byte.
inline uint64_t CandidateWord(uint32_t key, int slot, int index, int32_t bits) {
  return (static_cast<uint64_t>(key) << 32) | (static_cast<uint32_t>(255 - slot) << 16) |
         (static_cast<uint32_t>(255 - index) << 8) | static_cast<uint32_t>(bits);
}
inline uint32_t KeyOf(uint64_t word) { return static_cast<uint32_t>(word >> 32); }
inline int SlotOf(uint64_t word) { return 255 - static_cast<int>((word >> 16) & 0xFF); }
inline uint32_t BitsOf(uint64_t word) { return static_cast<uint32_t>(word & 0xFF); }

void SortDescending(uint64_t* words, int n) {
  if (n > 24) {
    std::sort(words, words + n, std::greater<uint64_t>());
    return;
  }
  for (int i = 1; i < n; ++i) {
    const uint64_t w = words[i];
    int j = i;
    for (; j > 0 && words[j - 1] < w; --j) words[j] = words[j - 1];
    words[j] = w;
  }
}

// One run of step size d: takes the shortest prefix whose bits reach `need` (> 0), at most
// `budget` (> 0) steps, and applies it to the entries and the caller's arrays.
void RunPhase(Entries& e, int32_t d, int64_t need, int32_t budget, int32_t& estimate,
              int32_t& steps, int8_t (*abits)[32], float (*priority)[32],
              const StepEffects& effects) {
  const int count = e.count;
  uint32_t top = kZeroKey;
  for (int i = 0; i < count; ++i) top = e.key[i] > top ? e.key[i] : top;

  // Each entry's next element not yet counted.
  float nextPriority[kMaxEntries];
  uint32_t nextKey[kMaxEntries];
  int32_t nextAbits[kMaxEntries];
  int32_t nextIndex[kMaxEntries];
  bool ended[kMaxEntries];
  for (int i = 0; i < count; ++i) {
    nextPriority[i] = e.priority[i];
    nextKey[i] = e.key[i];
    nextAbits[i] = e.abits[i];
    nextIndex[i] = 0;
    ended[i] = false;
  }

  uint32_t tally[kLastBucket + 1];
  uint64_t candidates[kMaxCandidates];
  int candidateCount = 0;
  uint32_t walked = 0;   // buckets below this one hold fewer bits and steps than needed
  uint32_t before = 0;   // tally of those buckets
  int wet = 0;           // entries with at least one element counted
  uint32_t reach = static_cast<uint32_t>(std::min<int64_t>(need / count, kLastBucket)) + kReachMargin;
  if (reach > kLastBucket) reach = kLastBucket;
  uint32_t zeroed = 0;   // tally[0 .. zeroed - 1] are in use
  int64_t crossing = -1;
  int dbgRounds = 0;
  for (;;) {
    ++dbgRounds;
    for (; zeroed <= reach; ++zeroed) tally[zeroed] = 0;
    uint32_t highestLeft = 0;  // the greatest key not yet counted; 0: none
    for (int i = 0; i < count; ++i) {
      if (ended[i]) continue;
      uint32_t key = nextKey[i];
      uint32_t bucket = (top - key) >> kBucketShift;
      if (bucket > reach) {
        highestLeft = key > highestLeft ? key : highestLeft;
        continue;
      }
      wet += nextIndex[i] == 0;
      float p = nextPriority[i];
      int32_t a = nextAbits[i];
      int index = nextIndex[i];
      for (;;) {
        const StepEffect& step = effects.of[a][d];
        tally[bucket] += (static_cast<uint32_t>(step.bits) << kCountBits) | 1u;
        candidates[candidateCount++] = CandidateWord(key, i, index, step.bits);
        ++index;
        if (a + d >= kMaxAbits) {
          ended[i] = true;
          break;
        }
        a += d;
        p *= step.factor;
        key = OrderedKey(p);
        bucket = (top - key) >> kBucketShift;
        if (bucket > reach) {
          highestLeft = key > highestLeft ? key : highestLeft;
          break;
        }
      }
      nextPriority[i] = p;
      nextKey[i] = key;
      nextAbits[i] = a;
      nextIndex[i] = index;
    }
    for (; walked <= reach; ++walked) {
      const uint32_t after = before + tally[walked];
      if (static_cast<int64_t>(after >> kCountBits) >= need ||
          static_cast<int32_t>(after & kCountMask) >= budget) {
        crossing = walked;
        break;
      }
      before = after;
    }
    if (crossing >= 0 || highestLeft == 0) break;
    // Too few bits so far: reach further, by the buckets the missing bits would take at
    // eight bits per octave and entry (every step's bits are eight per octave of its factor).
    const int64_t missing = need - static_cast<int64_t>(before >> kCountBits);
    const uint32_t next = (top - highestLeft) >> kBucketShift;
    const int64_t further = missing / (wet > 0 ? wet : 1) + kReachMargin;
    reach = static_cast<uint32_t>(std::min<int64_t>(static_cast<int64_t>(next) + further, kLastBucket));
  }

  // The last step of the run: the element of the crossing bucket at which the bits or the
  // steps are reached, in the loop's order. With no crossing every element is taken.
  uint64_t last = 0;
  static int dbg = getenv("ALLOC_DBG") != nullptr;
  int dbgIn = 0;
  if (crossing >= 0) {
    int inBucket = 0;
    for (int j = 0; j < candidateCount; ++j) {
      const uint64_t w = candidates[j];
      if (((top - KeyOf(w)) >> kBucketShift) == static_cast<uint32_t>(crossing)) {
        candidates[j] = candidates[inBucket];
        candidates[inBucket++] = w;
      }
    }
    SortDescending(candidates, inBucket); dbgIn = inBucket;
    uint32_t running = before;
    for (int j = 0; j < inBucket; ++j) {
      running += (BitsOf(candidates[j]) << kCountBits) | 1u;
      if (static_cast<int64_t>(running >> kCountBits) >= need ||
          static_cast<int32_t>(running & kCountMask) >= budget) {
        last = candidates[j];
        break;
      }
    }
  }

  int32_t taken[kMaxEntries] = {};
  if (dbg) fprintf(stderr, "d=%d count=%d need=%lld cands=%d rounds=%d inBucket=%d walked=%u wet=%d\n", d, count, (long long)need, candidateCount, dbgRounds, dbgIn, walked, wet);
  for (int j = 0; j < candidateCount; ++j) taken[SlotOf(candidates[j])] += candidates[j] >= last;

  int kept = 0;
  for (int i = 0; i < count; ++i) {
    float p = e.priority[i];
    int32_t a = e.abits[i];
    bool excluded = false;
    for (int32_t t = taken[i]; t > 0; --t) {
      const StepEffect& step = effects.of[a][d];
      estimate += step.bits;
      if (a + d >= kMaxAbits) {
        a = kMaxAbits;
        excluded = true;
        break;
      }
      a += d;
      p *= step.factor;
    }
    steps += taken[i];
    if (taken[i] > 0) {
      abits[e.ch[i]][e.sb[i]] = static_cast<int8_t>(a);
      priority[e.ch[i]][e.sb[i]] = excluded ? kExcludedPriority : p;
    }
    if (excluded) continue;
    e.priority[kept] = p;
    e.key[kept] = OrderedKey(p);
    e.abits[kept] = a;
    e.ch[kept] = e.ch[i];
    e.sb[kept] = e.sb[i];
    ++kept;
  }
  e.count = kept;
}

}  // namespace

bool AllocateByPhases(int32_t estimate, int32_t channelCount, int32_t allocated,
                      int8_t (*abits)[32], float (*priority)[32]) {
  Entries e;
  e.count = 0;
  for (int sb = 0; sb < allocated; ++sb) {
    for (int ch = 0; ch < channelCount; ++ch) {
      const float p = priority[ch][sb];
      if (!(p > kExcludedPriority)) continue;  // NaN too
      if (p < 0.0f) return false;
      e.priority[e.count] = p;
      e.key[e.count] = OrderedKey(p);
      e.abits[e.count] = abits[ch][sb];
      e.ch[e.count] = static_cast<uint8_t>(ch);
      e.sb[e.count] = static_cast<uint8_t>(sb);
      ++e.count;
    }
  }
  const StepEffects& effects = AllocationStepEffects();
  static constexpr int32_t kBounds[4] = {10000, 12000, 14000, kFrameBitTarget};
  int32_t steps = 0;
  for (int run = 0; run < 4 && e.count > 0 && steps < kAllocationStepLimit; ++run) {
    const int64_t need = static_cast<int64_t>(kBounds[run]) - estimate;
    if (need <= 0) continue;
    RunPhase(e, 4 - run, need, kAllocationStepLimit - steps, estimate, steps, abits, priority,
             effects);
  }
  return true;
}

}  // namespace zrdts
