#include "coding/allocation_buckets.h"

#include <algorithm>
#include <cstring>
#include <functional>
#include <limits>

#include "coding/allocation_steps.h"
#include "format/frame_dimensions.h"

namespace zrdts {

// With every priority in play >= 0 the step factors (all below 1) never raise a priority,
// so each subband's future priorities form a non-increasing sequence and the greedy loop
// takes the elements of all sequences in one order: greatest priority first, ties to the
// first subband in scan order, then to the earlier element of the same subband. The loop is
// therefore a walk down the priorities. Each subband waits in the bucket of its next
// priority (at most a sixth of an octave wide); a bucket's subbands, with the bits of their
// next steps at every step size, are known before it is reached. When neither the bound of
// the current step size (10000, 12000, 14000, 16233) nor the 1000th step falls inside the
// highest bucket, all of its subbands take their step at once in any order; otherwise the
// same is done within the bucket, a 64th of it at a time, and only the 64th that the bound
// or the limit falls into is ordered exactly and stepped one at a time. A step lowers a
// normal priority by half an octave or more, so a subband never falls back into the bucket
// it left, except where the factors do not lower a priority by that much (zero, denormals,
// infinity): those buckets are always taken one step at a time. Every priority is formed by
// the loop's own multiplication, so rounding, denormals and flush-to-zero come out as the
// loop has them.

namespace {

constexpr int kMaxEntries = kMaxPrimaryChannels * kSubbands;
constexpr unsigned kNoSubband = 0xFF;
static_assert(kMaxEntries <= 0xFF, "a flat index fits a byte beside kNoSubband");
// A bucket: the top 11 bits of the priority's IEEE bits (sign cleared, -0.0 as +0.0), the
// exponent and three bits of the fraction: at most a sixth of an octave wide; 0..7 hold zero
// and denormals, 2040 infinity. (Eighth-octave buckets rather than quarter-octave ones: the
// greedy loop brings many priorities close together near its end, and the bucket a bound
// falls into, taken group by group, then holds fewer of them.)
constexpr int kBucketShift = 20;
constexpr int kBuckets = 2041;
constexpr int kFirstNormalBucket = 8;
constexpr int kInfinityBucket = 2040;
// Buckets set up below the lowest starting one: eight octaves, as far as one step of any
// size lowers a normal priority, so that a walk whose level stays above the lowest priority
// (the common one) never sets up a bucket on the way.
constexpr int kReachSetUp = 64;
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
// Eight bytes, so that the walk finds one by a scaled index alone. The tally after it lies
// in the same row at a fixed distance, so that one base register and the same index reach
// both: with a table of its own the whole-bucket loop, short of registers, reloaded its base
// from the stack for every subband.
struct Move {
  float factor;
  int16_t bits;
  int8_t raised;
  bool ends;
};
static_assert(sizeof(Move) == 8, "one scaled index");
struct MoveRow {  // the moves of one step size, by the ABITS before them
  Move of[kMaxAbits];
  uint64_t unitAfter[kMaxAbits];
};
struct Moves {
  MoveRow size[5];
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
        Move& move = m.size[s].of[a];
        move.ends = a + s >= kMaxAbits;
        // A move to 26 has the factor -0.0: in the whole-bucket loop the product's sign then
        // marks the subband's end, with no test of its own.
        move.factor = move.ends ? -0.0f : effects.of[a][s].factor;
        move.bits = static_cast<int16_t>(effects.of[a][s].bits);
        move.raised = static_cast<int8_t>(move.ends ? kMaxAbits : a + s);
        m.size[s].unitAfter[a] = m.unit[move.raised];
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
  // Links of the subbands of one bucket, kNoSubband ending a list. A byte: the walk through a
  // list waits on each load, and a byte loaded is an index as it stands.
  uint8_t next[kMaxEntries];
  // Buckets lowest .. (the highest starting bucket) are set up; no subband is below them.
  uint8_t head[kBuckets];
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
      q.head[k] = kNoSubband;
      q.tally[k] = 0;
    }
    q.lowest = b;
  }
  q.next[f] = q.head[b];
  q.head[b] = static_cast<uint8_t>(f);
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

// A normal bucket where a bound falls is cut into 64 groups by the key's next six bits
// (14..19), each a 64th of the bucket; groups are taken whole where they can be, and only the
// group that a bound (or the step limit) falls into is put in order.
constexpr int kGroupShift = 14;
constexpr int kGroups = 64;
// Groups up to this size are put in order by insertion, larger ones (many nearly equal
// priorities) by a sort.
constexpr int kLargestInsertedGroup = 12;

inline int GroupOf(float p) {
  return static_cast<int>(KeyOfPriority(p) >> kGroupShift) & (kGroups - 1);
}

// Puts n words in descending order.
void OrderWords(uint64_t* words, int n) {
  if (n > kLargestInsertedGroup) {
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

// One step of subband f; returns its new bucket, or -1 when it reached 26 (its priority is
// then the exclusion mark).
inline int Step(Queue& q, int f, const MoveRow& row, uint64_t& unit) {
  const int a = q.abits[f];
  const Move& m = row.of[a];
  q.abits[f] = static_cast<int8_t>(m.raised);
  if (m.ends) {
    q.priority[f] = kExcludedPriority;
    return -1;
  }
  const float p = q.priority[f] * m.factor;
  q.priority[f] = p;
  unit = row.unitAfter[a];
  return BucketOf(p);
}

// One step of subband f of a normal bucket, which then waits in its new bucket (a lower
// one); returns 1 when it reached 26 instead.
inline int StepOne(Queue& q, int f, const MoveRow& row) {
  const int a = q.abits[f];
  const Move& m = row.of[a];
  q.abits[f] = static_cast<int8_t>(m.raised);
  if (m.ends) {
    q.priority[f] = kExcludedPriority;
    return 1;
  }
  const float p = q.priority[f] * m.factor;
  q.priority[f] = p;
  Push(q, f, BucketOf(p), row.unitAfter[a]);
  return 0;
}

// Every subband of the list from f (of a normal bucket) takes one step and goes to its new
// bucket; returns how many reached 26.
int StepBucket(Queue& q, unsigned f, const MoveRow& row) {
  float* const priority = q.priority;
  int8_t* const abits = q.abits;
  uint8_t* const next = q.next;
  uint8_t* const head = q.head;
  uint64_t* const tally = q.tally;
  int lowest = q.lowest;  // kept here: the stores through abits could alias q.lowest
  int ended = 0;
  do {
    const unsigned following = next[f];
    const int a = abits[f];
    const Move& m = row.of[a];
    abits[f] = m.raised;
    // The product of a finite positive priority and a factor: positive, or -0.0 where the
    // subband reached 26 (a negative bucket).
    const float p = priority[f] * m.factor;
    priority[f] = p;
    int32_t bits;
    std::memcpy(&bits, &p, sizeof bits);
    const int b = bits >> kBucketShift;
    if (b < lowest) {
      if (b < 0) {
        priority[f] = kExcludedPriority;
        ++ended;
      } else {
        Push(q, f, b, row.unitAfter[a]);
        lowest = q.lowest;
      }
    } else {
      next[f] = head[b];
      head[b] = static_cast<uint8_t>(f);
      tally[b] += row.unitAfter[a];
    }
    f = following;
  } while (f != kNoSubband);
  return ended;
}

// Where the walk stands, and the step size its estimate gives.
struct Walk {
  int32_t estimate;
  int32_t steps;
  int inPlay;
  int32_t size;
  const MoveRow* row;  // moves of that size
  int32_t to;                 // the estimate at which that size ends
};

inline void TakeStepSize(Walk& w, const Moves& moves) {
  w.size = StepSize(w.estimate);
  w.row = &moves.size[w.size];
  w.to = w.size == 4 ? 10000 : w.size == 3 ? 12000 : w.size == 2 ? 14000 : kFrameBitTarget;
}

// Steps the n subbands of `words` (from `bucket`, in descending order) one at a time, the
// step size changing on the way; a subband still in `bucket` after its step goes back
// into the order. Returns true when the loop has ended (target or step limit).
bool StepInOrder(Queue& q, Walk& w, const Moves& moves, int bucket, uint64_t* words, int n) {
  for (int k = 0; k < n;) {
    const int f = FlatOfWord(words[k]);
    ++w.steps;
    w.estimate += w.row->of[q.abits[f]].bits;
    uint64_t unit;
    const int b = Step(q, f, *w.row, unit);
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
        --w.inPlay;
      }
    }
    if (w.estimate >= w.to) {
      if (w.estimate >= kFrameBitTarget) return true;
      TakeStepSize(w, moves);
    }
    if (w.steps >= kAllocationStepLimit) return true;
  }
  return false;
}

// The subbands of a normal bucket that a bound or the step limit falls into, group by
// group from the highest: a group whose steps all stay below the bound and the limit is
// taken whole, in any order; the group the bound or limit falls into is put in order and
// stepped one at a time, the step size changing on the way. Returns true when the loop has
// ended.
bool StepNormalBucketByGroups(Queue& q, Walk& w, const Moves& moves, int bucket) {
  uint8_t count[kGroups] = {};
  uint64_t groupTally[kGroups] = {};
  uint64_t present = 0;
  int16_t member[kMaxEntries];
  uint8_t groupOf[kMaxEntries];
  int n = 0;
  for (unsigned f = q.head[bucket]; f != kNoSubband; f = q.next[f]) {
    const int g = GroupOf(q.priority[f]);
    member[n] = static_cast<int16_t>(f);
    groupOf[n] = static_cast<uint8_t>(g);
    ++n;
    ++count[g];
    groupTally[g] += moves.unit[q.abits[f]];
    present |= static_cast<uint64_t>(1) << g;
  }
  // Members by group, the highest group first.
  uint8_t at[kGroups];
  int first = 0;
  for (int g = kGroups - 1; g >= 0; --g) {
    at[g] = static_cast<uint8_t>(first);
    first += count[g];
  }
  int16_t placed[kMaxEntries];
  for (int i = 0; i < n; ++i) placed[at[groupOf[i]]++] = member[i];

  uint64_t words[kMaxEntries];
  for (int start = 0; present != 0;) {
    const int g = 63 - __builtin_clzll(present);
    present &= ~(static_cast<uint64_t>(1) << g);
    const int c = count[g];
    const uint64_t tally = groupTally[g];
    const int32_t bits = static_cast<int32_t>(BitsOfTally(tally, w.size));
    if (w.estimate + bits < w.to && w.steps + c < kAllocationStepLimit) {
      w.steps += c;
      w.estimate += bits;
      for (int k = start; k < start + c; ++k) {
        w.inPlay -= StepOne(q, placed[k], *w.row);
      }
    } else {
      for (int k = 0; k < c; ++k) words[k] = OrderWord(q, placed[start + k]);
      OrderWords(words, c);
      if (StepInOrder(q, w, moves, bucket, words, c)) return true;
    }
    start += c;
  }
  return false;
}

// The highest and lowest of the priorities but NaN (-infinity and +infinity when there is
// none): two interleaved chains of one compare and select a subband each, no branch.
struct Range {
  float highest;
  float lowest;
};
Range RangeOfPriorities(int32_t channelCount, int32_t allocated, const float (*priority)[32]) {
  constexpr float kInf = std::numeric_limits<float>::infinity();
  float high0 = -kInf, high1 = -kInf, low0 = kInf, low1 = kInf;
  for (int ch = 0; ch < channelCount; ++ch) {
    const float* row = priority[ch];
    int sb = 0;
    for (; sb + 1 < allocated; sb += 2) {
      const float p0 = row[sb];
      const float p1 = row[sb + 1];
      high0 = p0 > high0 ? p0 : high0;
      high1 = p1 > high1 ? p1 : high1;
      low0 = p0 < low0 ? p0 : low0;
      low1 = p1 < low1 ? p1 : low1;
    }
    if (sb < allocated) {
      const float p0 = row[sb];
      high0 = p0 > high0 ? p0 : high0;
      low0 = p0 < low0 ? p0 : low0;
    }
  }
  return {high1 > high0 ? high1 : high0, low1 < low0 ? low1 : low0};
}

}  // namespace

void PrepareAllocationBuckets() { static_cast<void>(AllocationMoves()); }

bool AllocateByBuckets(int32_t estimate, int32_t channelCount, int32_t allocated,
                       int8_t (*abits)[32], float (*priority)[32]) {
  // Nothing is written before the precondition holds for every subband in play.
  int top = -1;
  int bottom = kBuckets;
  const Range range = RangeOfPriorities(channelCount, allocated, priority);
  if (!(range.lowest < 0.0f)) {
    // Every priority but NaN is >= 0 and in play, as the frame coder's powers are. A bucket
    // never falls as such a priority rises, so the highest and lowest buckets are those of
    // the highest and lowest priorities.
    if (!(range.highest > kExcludedPriority)) return true;  // every one NaN
    top = BucketOf(range.highest);
    bottom = BucketOf(range.lowest);
  } else {
    for (int ch = 0; ch < channelCount; ++ch) {
      for (int sb = 0; sb < allocated; ++sb) {
        const float p = priority[ch][sb];
        if (!(p > kExcludedPriority)) continue;  // NaN too
        if (p < 0.0f) return false;
        top = std::max(top, BucketOf(p));
        bottom = std::min(bottom, BucketOf(p));
      }
    }
    if (top < 0) return true;  // nothing above -1.0
  }
  Queue q;
  q.priority = &priority[0][0];
  q.abits = &abits[0][0];
  const Moves& moves = AllocationMoves();
  // The buckets a walk usually reaches are set up at once rather than one at a time as Push
  // reaches them; Push sets up any below (a walk that passes the lowest priority, denormals,
  // zero). Not all the 46 octaves that every step of a subband can take: clearing those
  // costs more than the walk ever needs of them.
  q.lowest = std::max(bottom - kReachSetUp, 0);
  for (int b = q.lowest; b <= top; ++b) {
    q.head[b] = kNoSubband;
    q.tally[b] = 0;
  }
  int inPlay = 0;
  // Pushed channel by channel (any order would do): neighbouring subbands of a channel lie
  // in different buckets more often than the channels of one subband, so a push seldom
  // waits for the one before it to store the same head and tally.
  for (int ch = 0; ch < channelCount; ++ch) {
    for (int sb = 0; sb < allocated; ++sb) {
      const float p = priority[ch][sb];
      if (!(p > kExcludedPriority)) continue;  // NaN too
      Push(q, ch * kSubbands + sb, BucketOf(p), moves.unit[abits[ch][sb]]);
      ++inPlay;
    }
  }

  Walk w{estimate, 0, inPlay, 0, nullptr, 0};
  // The step size changes only within StepInOrder, which takes the new one; a whole bucket or
  // group keeps the estimate below the bound.
  TakeStepSize(w, moves);
  // The walk's state in locals between the calls that take it whole, so that the visits of
  // whole buckets keep it in registers (the Walk, whose address those calls take, lives in
  // memory).
  int32_t steps = 0;
  int32_t size = w.size;
  int32_t to = w.to;
  const MoveRow* row = w.row;
  const auto takeWalk = [&] {
    w.estimate = estimate;
    w.steps = steps;
    w.inPlay = inPlay;
  };
  const auto resumeWalk = [&] {
    estimate = w.estimate;
    steps = w.steps;
    inPlay = w.inPlay;
    size = w.size;
    to = w.to;
    row = w.row;
  };
  // A step never raises a subband's bucket, so once the walk has taken a bucket it never
  // meets it again: its list and tally are left as they are, and the next bucket is looked
  // for from the one below.
  int bucket = top + 1;
  uint64_t words[kMaxEntries];
  while (estimate < kFrameBitTarget && steps < kAllocationStepLimit) {
    if (inPlay == 0) break;  // every subband reached 26
    // Some subband waits below `bucket`, and none below q.lowest.
    do {
      --bucket;
    } while (q.head[bucket] == kNoSubband);
    const uint64_t tally = q.tally[bucket];
    const int32_t count = static_cast<int32_t>(CountOfTally(tally));
    const int32_t bits = static_cast<int32_t>(BitsOfTally(tally, size));
    const bool normal = bucket >= kFirstNormalBucket && bucket < kInfinityBucket;
    const bool whole = estimate + bits < to && steps + count < kAllocationStepLimit;
    if (normal && whole) {
      // The whole bucket: every subband leaves it for a lower one or for good.
      const unsigned f = q.head[bucket];
      steps += count;
      estimate += bits;
      inPlay -= StepBucket(q, f, *row);
      continue;
    }
    takeWalk();
    if (!normal || count <= kLargestInsertedGroup) {
      // One step at a time in the exact order, to the end of the bucket (the step size may
      // change on the way) or of the loop: buckets that are not normal, and normal ones too
      // small to gain from groups.
      int n = 0;
      for (unsigned f = q.head[bucket]; f != kNoSubband; f = q.next[f]) words[n++] = OrderWord(q, f);
      OrderWords(words, n);
      if (StepInOrder(q, w, moves, bucket, words, n)) return true;
    } else if (StepNormalBucketByGroups(q, w, moves, bucket)) {
      return true;
    }
    resumeWalk();
  }
  return true;
}

}  // namespace zrdts
