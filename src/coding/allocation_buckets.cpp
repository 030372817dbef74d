#include "coding/allocation_buckets.h"

#include <algorithm>
#include <cstring>
#include <functional>

#include "coding/allocation_steps.h"
#include "format/frame_dimensions.h"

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

constexpr int kMaxEntries = kMaxPrimaryChannels * kSubbands;
// A bucket: the top 10 bits of the priority's IEEE bits (sign cleared, -0.0 as +0.0), at
// most a third of an octave wide; 0..3 hold zero and denormals, 1020 infinity.
constexpr int kBucketShift = 21;
constexpr int kBuckets = 1021;
constexpr int kFirstNormalBucket = 4;
constexpr int kInfinityBucket = 1020;
// Buckets below its starting one that a subband can reach with normal priorities.
constexpr int kReachOfAllSteps = 192;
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

// A step of size s from ABITS a (moves[s][a]): the factor, the ABITS reached, whether that
// is 26, its bits, and the tally of the subband at the ABITS reached.
struct Move {
  float factor;
  int32_t raised;
  int32_t bits;
  bool ends;
  uint64_t unitAfter;
};
struct Moves {
  Move of[5][kMaxAbits];
  uint64_t unit[kMaxAbits + 1];  // the tally of one subband at each ABITS (26: none)
};

const Moves& AllocationMoves() {
  static const Moves moves = [] {
    const StepEffects& effects = AllocationStepEffects();
    Moves m{};
    for (int32_t a = 0; a < kMaxAbits; ++a) {
      uint64_t u = static_cast<uint64_t>(1) << kTallyCountShift;
      for (int32_t s = 1; s <= 4; ++s) u |= static_cast<uint64_t>(effects.of[a][s].bits) << (14 * (s - 1));
      m.unit[a] = u;
    }
    for (int32_t s = 1; s <= 4; ++s) {
      for (int32_t a = 0; a < kMaxAbits; ++a) {
        Move& move = m.of[s][a];
        move.factor = effects.of[a][s].factor;
        move.bits = effects.of[a][s].bits;
        move.ends = a + s >= kMaxAbits;
        move.raised = move.ends ? kMaxAbits : a + s;
        move.unitAfter = m.unit[move.raised];
      }
    }
    return m;
  }();
  return moves;
}

// The walk works on the caller's arrays in place, through one flat index (ch * kSubbands + sb).
struct Queue {
  float* priority;
  int8_t* abits;
  int16_t next[kMaxEntries];  // links the subbands of one bucket
  // Buckets lowest .. (the highest starting bucket) are set up; no subband is below them.
  int16_t head[kBuckets];
  uint64_t tally[kBuckets];
  int lowest;
};

inline uint32_t KeyOfPriority(float p) {
  uint32_t bits;
  std::memcpy(&bits, &p, sizeof bits);
  return bits & 0x7FFFFFFFu;
}
inline int BucketOf(float p) { return static_cast<int>(KeyOfPriority(p) >> kBucketShift); }

inline void Push(Queue& q, int f, int b, uint64_t unit) {
  if (b < q.lowest) {
    for (int k = b; k < q.lowest; ++k) {
      q.head[k] = -1;
      q.tally[k] = 0;
    }
    q.lowest = b;
  }
  q.next[f] = q.head[b];
  q.head[b] = static_cast<int16_t>(f);
  q.tally[b] += unit;
}

// The order of taking within a bucket: key, then scan order (sb-major), then the earlier
// element; the flat index in the lowest bits.
inline uint64_t OrderWord(const Queue& q, int f) {
  const uint32_t scan = static_cast<uint32_t>((f & 31) * 8 + (f >> 5));
  return (static_cast<uint64_t>(KeyOfPriority(q.priority[f])) << 32) |
         (((0xFFFu - scan) << 20) | (static_cast<uint32_t>(255 - q.abits[f]) << 12) |
          static_cast<uint32_t>(f));
}
inline int FlatOfWord(uint64_t word) { return static_cast<int>(word & 0xFFF); }

// The words of one normal bucket share the key's top bits; the next six (key bits 15..20)
// cut it into 64 groups, each a 64th of the bucket.
constexpr int kGroupShift = 32 + 15;
constexpr int kGroups = 64;
// Groups up to this size are put in order by insertion; a frame with a larger one (many
// nearly equal priorities) is sorted whole.
constexpr int kLargestInsertedGroup = 12;

// Puts the n words of one normal bucket in descending order into `out`: a counting pass
// by group (the highest group first), then insertion within the groups, which are small
// for spread priorities; a sort where some group is not.
void OrderNormalBucket(const uint64_t* words, int n, uint64_t* out) {
  uint8_t count[kGroups] = {};
  int largest = 0;
  for (int i = 0; i < n; ++i) {
    const int c = ++count[(words[i] >> kGroupShift) & (kGroups - 1)];
    largest = c > largest ? c : largest;
  }
  if (largest > kLargestInsertedGroup) {
    std::memcpy(out, words, sizeof(uint64_t) * static_cast<size_t>(n));
    std::sort(out, out + n, std::greater<uint64_t>());
    return;
  }
  uint8_t at[kGroups];
  int first = 0;
  for (int g = kGroups - 1; g >= 0; --g) {
    at[g] = static_cast<uint8_t>(first);
    first += count[g];
  }
  for (int i = 0; i < n; ++i) out[at[(words[i] >> kGroupShift) & (kGroups - 1)]++] = words[i];
  // A word never passes a word of a higher group, so one insertion pass orders each group.
  for (int i = 1; i < n; ++i) {
    const uint64_t w = out[i];
    int j = i;
    for (; j > 0 && out[j - 1] < w; --j) out[j] = out[j - 1];
    out[j] = w;
  }
}

// One step of subband f; returns its new bucket, or -1 when it reached 26 (its priority is
// then the exclusion mark).
inline int Step(Queue& q, int f, const Move* moves, uint64_t& unit) {
  const Move& m = moves[q.abits[f]];
  q.abits[f] = static_cast<int8_t>(m.raised);
  if (m.ends) {
    q.priority[f] = kExcludedPriority;
    return -1;
  }
  const float p = q.priority[f] * m.factor;
  q.priority[f] = p;
  unit = m.unitAfter;
  return BucketOf(p);
}

// Every subband of the list from f takes one step and goes to its new bucket; returns how
// many reached 26.
int StepBucket(Queue& q, int f, const Move* moves) {
  float* const priority = q.priority;
  int8_t* const abits = q.abits;
  int16_t* const next = q.next;
  int16_t* const head = q.head;
  uint64_t* const tally = q.tally;
  int ended = 0;
  do {
    const int following = next[f];
    const Move& m = moves[abits[f]];
    abits[f] = static_cast<int8_t>(m.raised);
    if (m.ends) {
      priority[f] = kExcludedPriority;
      ++ended;
    } else {
      const float p = priority[f] * m.factor;
      priority[f] = p;
      const int b = BucketOf(p);
      if (b < q.lowest) {
        Push(q, f, b, m.unitAfter);
      } else {
        next[f] = head[b];
        head[b] = static_cast<int16_t>(f);
        tally[b] += m.unitAfter;
      }
    }
    f = following;
  } while (f >= 0);
  return ended;
}

}  // namespace

void PrepareAllocationBuckets() { static_cast<void>(AllocationMoves()); }

bool AllocateByBuckets(int32_t estimate, int32_t channelCount, int32_t allocated,
                       int8_t (*abits)[32], float (*priority)[32]) {
  // Nothing is written before the precondition holds for every subband in play.
  int top = -1;
  int bottom = kBuckets;
  for (int ch = 0; ch < channelCount; ++ch) {
    for (int sb = 0; sb < allocated; ++sb) {
      const float p = priority[ch][sb];
      if (!(p > kExcludedPriority)) continue;  // NaN too
      if (p < 0.0f) return false;
      top = std::max(top, BucketOf(p));
      bottom = std::min(bottom, BucketOf(p));
    }
  }
  Queue q;
  q.priority = &priority[0][0];
  q.abits = &abits[0][0];
  const Moves& moves = AllocationMoves();
  if (top < 0) return true;  // nothing above -1.0
  // All the steps of a subband lower a normal priority by 46 octaves (186 buckets with the
  // roundings) at most, so the buckets down to there are set up at once rather than one at
  // a time as Push reaches them; Push still sets up any below (denormals, zero).
  q.lowest = std::max(bottom - kReachOfAllSteps, 0);
  for (int b = q.lowest; b <= top; ++b) {
    q.head[b] = -1;
    q.tally[b] = 0;
  }
  int inPlay = 0;
  // Pushed in reverse scan order, as a bucket's list is newest first (any order would do).
  for (int sb = allocated - 1; sb >= 0; --sb) {
    for (int ch = channelCount - 1; ch >= 0; --ch) {
      const float p = priority[ch][sb];
      if (!(p > kExcludedPriority)) continue;  // NaN too
      Push(q, ch * kSubbands + sb, BucketOf(p), moves.unit[abits[ch][sb]]);
      ++inPlay;
    }
  }

  int32_t steps = 0;
  int bucket = top;
  uint64_t gathered[kMaxEntries];
  uint64_t words[kMaxEntries];
  while (estimate < kFrameBitTarget && steps < kAllocationStepLimit) {
    if (inPlay == 0) break;  // every subband reached 26
    // Some subband waits at or below `bucket`, and none below q.lowest.
    while (q.head[bucket] < 0) --bucket;
    const int32_t d = StepSize(estimate);
    const Move* const move = moves.of[d];
    const int32_t bound = d == 4 ? 10000 : d == 3 ? 12000 : d == 2 ? 14000 : kFrameBitTarget;
    const uint64_t tally = q.tally[bucket];
    const bool normal = bucket >= kFirstNormalBucket && bucket < kInfinityBucket;
    if (normal && estimate + static_cast<int32_t>(BitsOfTally(tally, d)) < bound &&
        steps + static_cast<int32_t>(CountOfTally(tally)) < kAllocationStepLimit) {
      // The whole bucket: every subband leaves it for a lower one or for good.
      int f = q.head[bucket];
      q.head[bucket] = -1;
      q.tally[bucket] = 0;
      steps += static_cast<int32_t>(CountOfTally(tally));
      estimate += static_cast<int32_t>(BitsOfTally(tally, d));
      inPlay -= StepBucket(q, f, move);
      continue;
    }
    // One step at a time in the exact order, to the end of the bucket (the step size may
    // change on the way) or of the loop.
    int n = 0;
    for (int f = q.head[bucket]; f >= 0; f = q.next[f]) gathered[n++] = OrderWord(q, f);
    q.head[bucket] = -1;
    q.tally[bucket] = 0;
    if (normal) {
      OrderNormalBucket(gathered, n, words);
    } else {
      std::memcpy(words, gathered, sizeof(uint64_t) * static_cast<size_t>(n));
      std::sort(words, words + n, std::greater<uint64_t>());
    }
    const Move* m = move;
    int32_t to = bound;
    for (int k = 0; k < n;) {
      const int f = FlatOfWord(words[k]);
      ++steps;
      estimate += m[q.abits[f]].bits;
      uint64_t unit;
      const int b = Step(q, f, m, unit);
      if (b == bucket) {
        // Still in this bucket (its priority barely moved): back into the order.
        int j = k;
        words[j] = OrderWord(q, f);
        for (; j + 1 < n && words[j] < words[j + 1]; ++j) std::swap(words[j], words[j + 1]);
      } else {
        ++k;
        if (b >= 0) {
          Push(q, f, b, unit);
        } else {
          --inPlay;
        }
      }
      if (estimate >= to) {
        if (estimate >= kFrameBitTarget) return true;
        const int32_t next = StepSize(estimate);
        m = moves.of[next];
        to = next == 3 ? 12000 : next == 2 ? 14000 : kFrameBitTarget;
      }
      if (steps >= kAllocationStepLimit) return true;
    }
  }
  return true;
}

}  // namespace zrdts
