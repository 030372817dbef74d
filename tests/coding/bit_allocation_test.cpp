// Bit allocation: starting allocations, the frame estimate, the greedy loop's step and tie
// rules, and the fast winner search against a plain scan of every priority.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <random>
#include <vector>

#include "coding/bit_allocation.h"
#include "coding/coding_state.h"
#include "format/stream_params.h"
#include "coding/coding_tables.h"
#include "platform/flush_to_zero.h"
#include "support/reference_allocation.h"

using namespace zrdts;

namespace {

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

int32_t SubbandCost(int a) {
  static const int32_t kLow[8] = {0, 28, 40, 48, 52, 60, 68, 76};
  return a < 8 ? kLow[a] : 16 * (a - 3);
}

StreamParams Params(int channels, int amode, int lff) {
  StreamParams p{};
  p.subs = 32;
  p.vqsub = 30;
  p.lff = lff;
  p.amode = amode;
  p.channelCount = channels;
  p.subsubframes = 2;
  return p;
}

// Everything in the frame estimate except the header and the allocation itself.
int32_t FixedBits(const StreamParams& p, int transients, int predictions) {
  return 37 + 7 * transients + 3 * ((6 * p.subs - p.vqsub) * p.channelCount + 4 * predictions) +
         (p.lff == 2 ? 72 : 0);
}

// The estimate the loop ended with, recomputed from the final allocation.
int32_t FinalEstimate(int32_t headerBits, const StreamParams& p, const CodingState& s,
                      int transients, int predictions) {
  int32_t b = headerBits + FixedBits(p, transients, predictions);
  for (int ch = 0; ch < p.channelCount; ++ch) {
    for (int sb = 0; sb < 30; ++sb) b += SubbandCost(s.abits[ch][sb]);
  }
  return b;
}

class AllocationTest : public ::testing::Test {
 protected:
  std::unique_ptr<CodingState> state = std::make_unique<CodingState>();
  float priority[5][32] = {};

  void Fill(float value) {
    for (auto& row : priority)
      for (float& p : row) p = value;
  }
  // Header length that puts the starting estimate at `estimate`.
  static int32_t HeaderFor(int32_t estimate, const StreamParams& p, int t, int pc) {
    CodingState scratch{};
    return estimate - FixedBits(p, t, pc) - InitAllocation(scratch, p.channelCount, p.amode);
  }
};

const int8_t kStartOther[32] = {9, 7, 6, 2, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1,
                                1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1};
const int8_t kStartAmode2[32] = {11, 8, 7, 3, 2, 2, 2, 2, 2, 2, 1, 1, 1, 1, 1, 1,
                                 1,  1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1};

// ---------------------------------------------------------------------------------------
// Starting allocation

TEST_F(AllocationTest, StartingAllocationAndCostByAmode) {
  struct Case {
    int amode;
    int channels;
    int32_t cost;  // subbands 0..29 only
  };
  const Case cases[] = {
      {0, 1, 11040},  // 30 x 368: subbands 30 and 31 (also 26) are not counted
      {2, 2, 2 * 1132}, {5, 3, 3 * 1008}, {8, 4, 4 * 1008}, {9, 5, 5 * 1008},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.amode);
    std::memset(state->abits, 99, sizeof state->abits);
    EXPECT_EQ(InitAllocation(*state, c.channels, c.amode), c.cost);
    for (int ch = 0; ch < 5; ++ch) {
      for (int sb = 0; sb < 32; ++sb) {
        const int expected = ch >= c.channels ? 99
                             : c.amode == 0   ? 26
                             : c.amode == 2   ? kStartAmode2[sb]
                                              : kStartOther[sb];
        ASSERT_EQ(state->abits[ch][sb], expected) << "ch " << ch << " sb " << sb;
      }
    }
  }
}

TEST_F(AllocationTest, NoChannelsCostNothingAndWriteNothing) {
  std::memset(state->abits, 99, sizeof state->abits);
  EXPECT_EQ(InitAllocation(*state, 0, 9), 0);
  EXPECT_EQ(InitAllocation(*state, -3, 9), 0);
  for (int ch = 0; ch < 5; ++ch)
    for (int sb = 0; sb < 32; ++sb) EXPECT_EQ(state->abits[ch][sb], 99);
}

// ---------------------------------------------------------------------------------------
// When the loop does not run

TEST_F(AllocationTest, AmodeZeroKeepsTwentySixEverywhere) {
  const StreamParams p = Params(1, 0, 2);
  Fill(1.0e6f);
  AllocateBits(336, p, *state, 0, 0, priority);
  for (int sb = 0; sb < 32; ++sb) EXPECT_EQ(state->abits[0][sb], 26) << sb;
  for (int sb = 0; sb < 32; ++sb) EXPECT_EQ(priority[0][sb], 1.0e6f) << sb;
}

// The estimate formula term by term: at 16233 nothing moves, at 16232 exactly one subband
// takes one size-1 step.
TEST_F(AllocationTest, StartingEstimateAtTheTargetKeepsTheStartingAllocation) {
  struct Case {
    int channels, amode, lff, transients, predictions;
    int32_t fixedAndStart;  // starting estimate minus the header
  };
  const Case cases[] = {
      {5, 9, 2, 0, 0, 7579},  // 37 + 2430 + 72 + 5040; with the 336-bit header 7915
      {5, 9, 0, 3, 2, 7552},  // -72 + 21 + 24
      {2, 2, 2, 1, 4, 3400},  // 37 + 7 + 1020 + 72 + 2264
      {3, 5, 0, 0, 0, 4519},
      {4, 8, 2, 5, 10, 6240},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.channels * 100 + c.amode);
    const StreamParams p = Params(c.channels, c.amode, c.lff);
    ASSERT_EQ(HeaderFor(0, p, c.transients, c.predictions), -c.fixedAndStart);

    Fill(3.0f);
    priority[c.channels - 1][17] = 5.0f;
    AllocateBits(16233 - c.fixedAndStart, p, *state, c.transients, c.predictions, priority);
    for (int ch = 0; ch < c.channels; ++ch)
      for (int sb = 0; sb < 32; ++sb)
        ASSERT_EQ(state->abits[ch][sb], c.amode == 2 ? kStartAmode2[sb] : kStartOther[sb]);
    EXPECT_EQ(priority[c.channels - 1][17], 5.0f);

    AllocateBits(16232 - c.fixedAndStart, p, *state, c.transients, c.predictions, priority);
    for (int ch = 0; ch < c.channels; ++ch) {
      for (int sb = 0; sb < 32; ++sb) {
        const int start = c.amode == 2 ? kStartAmode2[sb] : kStartOther[sb];
        const bool winner = ch == c.channels - 1 && sb == 17;
        ASSERT_EQ(state->abits[ch][sb], start + (winner ? 1 : 0)) << ch << " " << sb;
      }
    }
    EXPECT_EQ(priority[c.channels - 1][17], 5.0f * kAbitsStepGain[1]);
  }
}

// ---------------------------------------------------------------------------------------
// Winner choice

TEST_F(AllocationTest, TiesGoToTheLowerSubbandThenTheLowerChannel) {
  struct Entry {
    int ch, sb;
    float value;
  };
  struct Case {
    const char* name;
    float background;
    std::vector<Entry> entries;
    int winCh, winSb;  // -1: no subband takes the step
  };
  const Case cases[] = {
      {"all equal", 2.0f, {}, 0, 0},
      {"equal across channels", 1.0f, {{4, 5, 7.0f}, {1, 5, 7.0f}, {3, 5, 7.0f}}, 1, 5},
      {"equal across subbands", 1.0f, {{0, 12, 7.0f}, {3, 7, 7.0f}, {4, 29, 7.0f}}, 3, 7},
      {"strictly greater later wins", 1.0f, {{0, 3, 7.0f}, {4, 29, 7.000001f}}, 4, 29},
      {"signed zeros tie", -1.0f, {{1, 9, -0.0f}, {2, 9, 0.0f}}, 1, 9},  // -0 first: +0 is not greater
      {"NaN never wins", -1.0f, {{0, 0, kNaN}, {2, 4, 0.5f}}, 2, 4},
      {"infinity wins", 1.0e38f, {{3, 20, kInf}, {4, 20, kInf}}, 3, 20},
      {"below the mark never wins", -1.0f, {{0, 1, -2.0f}, {0, 2, -1.0f}}, -1, -1},
      {"just above the mark wins", -1.0f, {{3, 8, -0.99999994f}}, 3, 8},
      {"everything excluded", -1.0f, {}, -1, -1},
      {"subbands 30 and 31 take no part", -1.0f, {{0, 30, 9.0f}, {1, 31, 9.0f}, {2, 6, 0.0f}}, 2, 6},
  };
  const StreamParams p = Params(5, 9, 2);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Fill(c.background);
    for (const Entry& e : c.entries) priority[e.ch][e.sb] = e.value;
    AllocateBits(HeaderFor(16232, p, 0, 0), p, *state, 0, 0, priority);
    for (int ch = 0; ch < 5; ++ch) {
      for (int sb = 0; sb < 32; ++sb) {
        const bool winner = ch == c.winCh && sb == c.winSb;
        ASSERT_EQ(state->abits[ch][sb], kStartOther[sb] + (winner ? 1 : 0)) << ch << " " << sb;
      }
    }
  }
}

// A silent subband (priority 0) still beats -1.0: once the only positive subband reaches
// 26 and drops out, the silent ones fill to 26 one after the other in scan order.
TEST_F(AllocationTest, SilentSubbandsFillInScanOrderAfterThePositiveOnes) {
  const StreamParams p = Params(5, 9, 2);
  Fill(0.0f);
  priority[2][20] = 5.0f;
  AllocateBits(336, p, *state, 0, 0, priority);

  EXPECT_EQ(state->abits[2][20], 26);
  EXPECT_EQ(priority[2][20], -1.0f);
  int partial = 0;  // entries in scan order: full, then at most one partial, then untouched
  int phase = 0;
  for (int sb = 0; sb < 30; ++sb) {
    for (int ch = 0; ch < 5; ++ch) {
      if (ch == 2 && sb == 20) continue;
      const int a = state->abits[ch][sb];
      if (phase == 0 && a == 26) {
        EXPECT_EQ(priority[ch][sb], -1.0f);
        continue;
      }
      if (phase == 0) {
        phase = 1;
        if (a != kStartOther[sb]) {
          ++partial;
          EXPECT_EQ(priority[ch][sb], 0.0f);
          continue;
        }
      }
      EXPECT_EQ(a, kStartOther[sb]) << ch << " " << sb;
      EXPECT_EQ(priority[ch][sb], 0.0f);
    }
  }
  EXPECT_EQ(phase, 1);
  EXPECT_LE(partial, 1);
  EXPECT_GE(state->abits[1][0], 26);  // the first silent subbands did get bits
  const int32_t final = FinalEstimate(336, p, *state, 0, 0);
  EXPECT_GE(final, 16233);
  EXPECT_LE(final, 16248);
  for (int ch = 0; ch < 5; ++ch)
    for (int sb = 30; sb < 32; ++sb) EXPECT_EQ(state->abits[ch][sb], 1);
}

// ---------------------------------------------------------------------------------------
// Step sizes, costs and factors

// From ABITS 6 a step of size 4 reaches 10 and costs 8 + 4 + 16 + 16 = 44 bits; the
// priority takes the factor 0.5 * 0.7071068 * 0.25 * 0.25, multiplied in that order. Every
// other subband stays above the probe after its step until the frame is full (the frame
// starts at 9500 bits), so the probe ends the frame right after its first step.
TEST_F(AllocationTest, StepFromSixBySizeFourReachesTenWithTheProductFactor) {
  const StreamParams p = Params(5, 9, 2);
  Fill(0.99f);
  priority[0][2] = 1.0f;  // subband 2 starts at ABITS 6
  const int32_t header = HeaderFor(9500, p, 0, 0);
  AllocateBits(header, p, *state, 0, 0, priority);
  const float factor = 0.5f * 0.70710678f * 0.25f * 0.25f;
  EXPECT_EQ(state->abits[0][2], 10);
  EXPECT_EQ(priority[0][2], 1.0f * factor);
  EXPECT_EQ(kAbitsStepCost[6] + kAbitsStepCost[7] + kAbitsStepCost[8] + kAbitsStepCost[9], 44);
  const int32_t final = FinalEstimate(header, p, *state, 0, 0);
  EXPECT_GE(final, 16233);
  EXPECT_LE(final, 16248);
}

// From ABITS 8 (AMODE 2, subband 1) four size-4 steps reach 24; the fifth stops at 26
// (32 bits, not 64) and excludes the subband, so its priority becomes -1.0 and it never
// wins again. The remaining room then goes to the others exactly as the scan gives it.
TEST_F(AllocationTest, StepFromTwentyFourStopsAtTwentySixAndExcludes) {
  const StreamParams p = Params(2, 2, 0);
  Fill(1.0f);
  priority[0][1] = 1.0e30f;
  float reference[5][32];
  std::memcpy(reference, priority, sizeof reference);
  auto expected = std::make_unique<CodingState>();

  const int32_t header = HeaderFor(9000, p, 0, 0);  // still below 10000 after four steps
  AllocateBits(header, p, *state, 0, 0, priority);
  zrtest::ReferenceAllocateBits(header, p, *expected, 0, 0, reference);
  EXPECT_EQ(state->abits[0][1], 26);
  EXPECT_EQ(priority[0][1], -1.0f);
  EXPECT_EQ(std::memcmp(state->abits, expected->abits, sizeof state->abits), 0);
  EXPECT_EQ(std::memcmp(priority, reference, sizeof priority), 0);
  const int32_t final = FinalEstimate(header, p, *state, 0, 0);
  EXPECT_GE(final, 16233);
  EXPECT_LE(final, 16248);
}

// The estimate before a step picks its size. The probe (subband 0 of channel 0, ABITS 9)
// takes the first step; every other subband stays above the probe's lowered priority until
// the frame is full, so the probe's ABITS shows the size of that one step.
TEST_F(AllocationTest, StepSizeFollowsTheEstimateBeforeTheStep) {
  struct Case {
    int32_t estimate;
    int step;
  };
  const Case cases[] = {{9999, 4}, {10000, 3}, {11999, 3}, {12000, 2}, {13999, 2}, {14000, 1}};
  const StreamParams p = Params(5, 9, 2);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.estimate);
    Fill(0.99f);
    priority[0][0] = 1.0f;
    AllocateBits(HeaderFor(c.estimate, p, 0, 0), p, *state, 0, 0, priority);
    EXPECT_EQ(state->abits[0][0], 9 + c.step);
    EXPECT_EQ(priority[0][0], std::ldexp(1.0f, -2 * c.step));
  }
}

// ---------------------------------------------------------------------------------------
// The fast search against the plain scan

class AllocationEquivalenceTest : public ::testing::Test {
 protected:
  std::mt19937 rng{20261222u};

  // Runs AllocateBits and the plain scan on copies of `priority` (flush-to-zero on where
  // `ftz`) and requires the same ABITS and priorities; returns the plain scan's steps.
  static int ExpectSameAsPlainScan(int32_t header, const StreamParams& p,
                                   const float (&priority)[5][32], bool ftz = false) {
    float fast[5][32];
    float slow[5][32];
    std::memcpy(fast, priority, sizeof fast);
    std::memcpy(slow, priority, sizeof slow);
    auto a = std::make_unique<CodingState>();
    auto b = std::make_unique<CodingState>();
    int steps = 0;
    {
      std::unique_ptr<FlushToZeroScope> scope;
      if (ftz) scope = std::make_unique<FlushToZeroScope>();
      AllocateBits(header, p, *a, 0, 0, fast);
      steps = zrtest::ReferenceAllocateBits(header, p, *b, 0, 0, slow);
    }
    EXPECT_EQ(std::memcmp(a->abits, b->abits, sizeof a->abits), 0);
    EXPECT_EQ(std::memcmp(fast, slow, sizeof fast), 0);
    return steps;
  }

  float Draw(int kind) {
    std::uniform_real_distribution<float> unit(0.0f, 1.0f);
    switch (kind) {
      case 0:  // wide dynamic range, like signal powers
        return std::exp2(std::uniform_real_distribution<float>(-40.0f, 60.0f)(rng));
      case 1: {  // few distinct values: many ties
        static const float kValues[] = {0.0f, 0.5f, 1.0f, 1.0f, 4.0f, -1.0f};
        return kValues[rng() % 6];
      }
      case 2:  // powers of two: ties survive the step factors
        return std::exp2(static_cast<float>(static_cast<int>(rng() % 24) - 8));
      case 3: {  // everything that can reach the search
        static const float kOdd[] = {kNaN, -kNaN, kInf, -kInf, -0.0f, 0.0f, -1.0f, -2.0f,
                                     -0.5f, 1.0e-45f, 1.17549435e-38f, 3.4e38f};
        return rng() % 2 ? kOdd[rng() % 12] : unit(rng) * 100.0f;
      }
      default:
        return unit(rng);
    }
  }
};

TEST_F(AllocationEquivalenceTest, MatchesThePlainScanOnRandomAndAdversarialFrames) {
  static const int kAmodes[] = {0, 2, 5, 8, 9};
  static const int kChannels[] = {1, 2, 3, 4, 5};
  for (int trial = 0; trial < 4000; ++trial) {
    SCOPED_TRACE(trial);
    const int m = static_cast<int>(rng() % 5);
    const int channels = trial % 7 == 0 ? static_cast<int>(rng() % 5) + 1 : kChannels[m];
    const StreamParams p = Params(channels, trial % 11 == 0 ? 0 : kAmodes[m == 0 ? 4 : m], rng() % 2 ? 2 : 0);
    const int transients = static_cast<int>(rng() % 20);
    const int predictions = static_cast<int>(rng() % 40);
    const int kind = trial % 5;
    // Header lengths from a typical 336 to a frame that starts full.
    const int32_t header = trial % 13 == 0 ? 16233 + static_cast<int32_t>(rng() % 50)
                                           : 336 + static_cast<int32_t>(rng() % 12000);

    float fast[5][32];
    float slow[5][32];
    for (int ch = 0; ch < 5; ++ch)
      for (int sb = 0; sb < 32; ++sb) fast[ch][sb] = Draw(kind);
    if (trial % 17 == 0)
      for (auto& row : fast)
        for (float& v : row) v = -1.0f;
    std::memcpy(slow, fast, sizeof fast);

    auto a = std::make_unique<CodingState>();
    auto b = std::make_unique<CodingState>();
    std::memset(a->abits, 77, sizeof a->abits);
    std::memset(b->abits, 77, sizeof b->abits);
    AllocateBits(header, p, *a, transients, predictions, fast);
    zrtest::ReferenceAllocateBits(header, p, *b, transients, predictions, slow);
    ASSERT_EQ(std::memcmp(a->abits, b->abits, sizeof a->abits), 0);
    ASSERT_EQ(std::memcmp(fast, slow, sizeof fast), 0);
    for (int ch = 0; ch < channels; ++ch)
      for (int sb = 0; sb < 32; ++sb) ASSERT_LE(a->abits[ch][sb], 26);
    // The loop never carries a frame beyond 16248 bits, and a frame that starts full stays.
    CodingState scratch{};
    const int32_t start =
        header + FixedBits(p, transients, predictions) + InitAllocation(scratch, channels, p.amode);
    const int32_t final = FinalEstimate(header, p, *a, transients, predictions);
    if (p.amode == 0 || start >= 16233) {
      ASSERT_EQ(final, start);
    } else {
      ASSERT_LE(final, 16248);
    }
  }
}

// Frames whose first step starts exactly at a step-size boundary.
TEST_F(AllocationEquivalenceTest, MatchesThePlainScanAtTheStepSizeBoundaries) {
  const StreamParams p = Params(5, 9, 2);
  CodingState scratch{};
  const int32_t fixed = FixedBits(p, 0, 0) + InitAllocation(scratch, 5, 9);
  for (int32_t estimate : {9999, 10000, 11999, 12000, 13999, 14000, 16232}) {
    SCOPED_TRACE(estimate);
    for (int trial = 0; trial < 20; ++trial) {
      float priority[5][32];
      // Close priorities, so that the size of the first step decides who wins next.
      for (auto& row : priority)
        for (float& v : row) v = Draw(trial % 2 ? 4 : 0);
      ExpectSameAsPlainScan(estimate - fixed, p, priority);
    }
  }
}

// Frames at the edges of the bucket walk: zeros, infinities and denormals (whose buckets are
// taken one step at a time), with and without flush-to-zero, many equal priorities whose
// order carries over a change of step size, nearly equal ones in one bucket (its groups
// small enough to be put in order by insertion and too large for it), starts so low that
// the 1000th step ends the loop, every VQSUB and channel count, everything excluded, NaN
// with nothing below zero, and priorities between -1.0 and 0 that rise under the factors
// (the tree takes those frames).
TEST_F(AllocationEquivalenceTest, MatchesThePlainScanOnEdgeFrames) {
  struct Kind {
    const char* name;
    float values[6];  // drawn from at random, one per entry
  };
  const float kMin = std::numeric_limits<float>::denorm_min();
  const float kTiny = std::numeric_limits<float>::min();
  const Kind kinds[] = {
      {"zeros", {0.0f, -0.0f, 0.0f, 0.0f, 0.0f, 0.0f}},
      {"zeros and ones", {0.0f, -0.0f, 1.0f, 1.0f, 0.0f, 2.0f}},
      {"infinities", {kInf, kInf, 1.0f, 1.0e30f, 0.0f, kInf}},
      {"denormals", {kMin, 3.0f * kMin, kTiny, 0.5f * kTiny, 1.0e-40f, 0.0f}},
      {"denormals and normals", {kMin, kTiny, 1.0e-30f, 1.0f, 1.0e-40f, 4.0f}},
      {"equal powers of two", {1.0f, 1.0f, 1.0f, 0.25f, 4.0f, 1.0f}},
      // One bucket of the walk, cut into a few groups and into one, of every size.
      {"one bucket", {900.0f, 910.0f, 925.0f, 940.0f, 940.0f, 955.0f}},
      {"one group", {1000.0f, 1000.0f, 1000.5f, 1000.25f, 1000.0f, 1000.0f}},
      {"excluded and NaN", {-1.0f, kNaN, -2.0f, -kInf, -1.0f, 1.0f}},
      // Nothing below zero but NaN: the start finds the range from the priorities alone.
      {"NaN among the rest", {kNaN, 1.0f, -kNaN, 0.0f, -0.0f, kInf}},
      {"only NaN", {kNaN, -kNaN, kNaN, kNaN, -kNaN, kNaN}},
      {"everything excluded", {-1.0f, kNaN, -1.0f, -3.0f, -kInf, -1.0f}},
      {"rising", {-0.5f, 1.0f, 0.25f, -1.0e-20f, 2.0f, 0.0f}},
  };
  static const int kAmodes[] = {2, 5, 8, 9, 9};
  for (const Kind& kind : kinds) {
    SCOPED_TRACE(kind.name);
    for (int trial = 0; trial < 300; ++trial) {
      SCOPED_TRACE(trial);
      const int channels = static_cast<int>(rng() % 5) + 1;
      StreamParams p = Params(channels, kAmodes[channels - 1], trial % 2 ? 2 : 0);
      p.vqsub = static_cast<int>(rng() % 32) + 1;
      // Starts from far below the first bound (the step limit ends such loops) to the
      // step-size bounds themselves.
      static const int32_t kStarts[] = {-60000, -20000, 0, 9999, 10000, 12000, 14000, 16232};
      CodingState scratch{};
      const int32_t fixed = FixedBits(p, 0, 0) + InitAllocation(scratch, channels, p.amode);
      const int32_t start = trial % 3 == 0 ? kStarts[rng() % 8]
                                           : 7000 + static_cast<int32_t>(rng() % 9000);
      const int32_t header = start - fixed;

      float priority[5][32];
      for (auto& row : priority)
        for (float& v : row) v = kind.values[rng() % 6];
      ASSERT_LE(ExpectSameAsPlainScan(header, p, priority, trial % 4 == 1), 1000);
      if (HasFailure()) return;
    }
  }
}

// Starts at every bit below the changes of step size, so that steps end exactly on the
// bounds: silent subbands (one bucket taken a step at a time from the start through every
// change of step size) and spread priorities (whole buckets, the bound inside one of them).
TEST_F(AllocationEquivalenceTest, MatchesThePlainScanWhereAStepEndsOnABound) {
  struct Sweep {
    bool silent;
    int channels;  // five silent channels meet the step limit near 14000 bits
    int32_t first, last, stride;
  };
  const Sweep sweeps[] = {
      {true, 2, 9700, 10000, 1},   {true, 3, 9700, 10000, 1},   {true, 5, 9700, 10000, 1},
      {false, 5, 8800, 10000, 3},  {false, 5, 10800, 12000, 3}, {false, 5, 12800, 14000, 3},
      {false, 5, 15000, 16233, 3},
  };
  for (const Sweep& sweep : sweeps) {
    const StreamParams p = Params(sweep.channels, sweep.channels == 2 ? 2 : 9, 2);
    CodingState scratch{};
    const int32_t fixed = FixedBits(p, 0, 0) + InitAllocation(scratch, sweep.channels, p.amode);
    for (int32_t start = sweep.first; start < sweep.last; start += sweep.stride) {
      SCOPED_TRACE(start);
      float priority[5][32];
      for (auto& row : priority)
        for (float& v : row) v = sweep.silent ? 0.0f : Draw(0);
      ExpectSameAsPlainScan(start - fixed, p, priority);
      if (HasFailure()) return;
    }
  }
}

// The 1000th step ends the loop below the target, whatever the step it falls on.
TEST_F(AllocationEquivalenceTest, MatchesThePlainScanWhereTheStepLimitEndsTheLoop) {
  const StreamParams p = Params(5, 9, 2);
  int limited = 0;
  for (int trial = 0; trial < 200; ++trial) {
    SCOPED_TRACE(trial);
    float priority[5][32];
    for (auto& row : priority)
      for (float& v : row) v = Draw(trial % 2 ? 0 : 2);
    const int32_t header = -70000 + static_cast<int32_t>(rng() % 30000);
    limited += ExpectSameAsPlainScan(header, p, priority) == 1000;
    if (HasFailure()) return;
  }
  EXPECT_GT(limited, 20);
}

// A realistic frame never ends beyond 16248 bits.
TEST_F(AllocationEquivalenceTest, FinalEstimateStaysWithinTheFrame) {
  const StreamParams p = Params(5, 9, 2);
  for (int trial = 0; trial < 300; ++trial) {
    float priority[5][32];
    for (auto& row : priority)
      for (float& v : row) v = Draw(0);
    const int transients = static_cast<int>(rng() % 10);
    const int predictions = static_cast<int>(rng() % 30);
    auto s = std::make_unique<CodingState>();
    AllocateBits(336, p, *s, transients, predictions, priority);
    const int32_t final = FinalEstimate(336, p, *s, transients, predictions);
    ASSERT_GE(final, 16233);
    ASSERT_LE(final, 16248);
  }
}

}  // namespace
