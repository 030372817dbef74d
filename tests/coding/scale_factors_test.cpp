// Transient detection, RMS seeding, scale-factor quantisation and LFE scaling.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <utility>
#include <vector>

#include "analysis/lfe_decimation.h"
#include "coding/coding_state.h"
#include "coding/frame_workspace.h"
#include "coding/transients_scale_factors.h"
#include "support/lfe_coding.h"
#include "format/stream_params.h"
#include "format/bitstream_tables.h"
#include "platform/cpu_features.h"

using namespace zrdts;

namespace {

// Tests start from this five-channel set-up and then narrow single fields such as channelCount,
// subs or lff, so what a test doesn't override is the full layout.
StreamParams FullParams() {
  StreamParams p{};
  SetStreamParams(p, 5, 1, 24);  // AMODE 9, five channels, LFE
  return p;
}

// Holds what MeasureSubbands and QuantizeScaleFactors pass between them: measuring fills tmode in
// the state and RMS values in scaleValue, and quantising then reads both. Tests of the second step
// alone write tmode and scaleValue by hand instead.
class ScaleFactorTest : public ::testing::Test {
 protected:
  // Also called directly by tests that loop over cases, because the framework runs it only once
  // per test and the state would otherwise carry over.
  void SetUp() override {
    state = std::make_unique<CodingState>();  // value-initialised: all zero
    params = FullParams();
    std::memset(scaleValue, 0, sizeof scaleValue);
    std::memset(priority, 0, sizeof priority);
  }

  // Fills subsubframe h of (ch, sb) with the given eight samples.
  void SetHalf(int ch, int sb, int h, const float (&samples)[8]) {
    // The half comes before the subband in the sample array, unlike the argument order here.
    for (int s = 0; s < 8; ++s) state->subbandSamples[ch][h][sb][s] = samples[s];
  }

  std::unique_ptr<CodingState> state;
  StreamParams params;
  ScaleValues scaleValue;
  AllocationPriorities priority;
};

constexpr float kSilent[8] = {0, 0, 0, 0, 0, 0, 0, 0};
// The sample sets are small integers, so their squares, sums and division by eight are exact in
// float. That lets the tests compare with EXPECT_EQ and place a ratio exactly on a threshold.
constexpr float kOnes[8] = {1, 1, 1, 1, 1, 1, 1, 1};  // mean square 1
constexpr float kTwelve[8] = {9, 3, 2, 1, 1, 0, 0, 0};  // squares sum to 96: mean square 12
// Squares sum to 11988 and 11987: mean squares 1498.5 (exactly the high-band ratio) and
// 1498.375 (just below it).
constexpr float kHighRatio[8] = {109, 10, 2, 1, 1, 1, 0, 0};
constexpr float kBelowHighRatio[8] = {109, 10, 2, 1, 1, 0, 0, 0};
constexpr float kLoud[8] = {5000, -4000, 3000, -2000, 1000, -500, 250, -125};

// Both pointers must refer to eight samples. The expected tmode doubles as the expected transient
// count, since the case's subband is the only one that can be a transient.
struct TransientCase {
  const char* name;
  int sb;
  const float* first;
  const float* second;
  uint8_t tmode;
};

// The rows pin down an inclusive test of second-half energy against first-half energy times a
// threshold: 12 up to subband 19, 1498.5 for 20 to 29, and no transients from 30. Two silent
// halves count as a transient below 30, as 0 >= 12 * 0 holds, while a silent second half after a
// loud first does not.
const TransientCase kTransientCases[] = {
    {"silent both halves, sb 0", 0, kSilent, kSilent, 1},
    {"silent both halves, sb 29", 29, kSilent, kSilent, 1},
    {"silent both halves, sb 30", 30, kSilent, kSilent, 0},
    {"silent both halves, sb 31", 31, kSilent, kSilent, 0},
    {"silent first half only", 7, kSilent, kLoud, 1},
    {"silent second half only", 7, kLoud, kSilent, 0},
    {"silent first half, sb 30", 30, kSilent, kLoud, 0},
    {"silent first half, sb 31", 31, kSilent, kLoud, 0},
    {"ratio 12 at sb 19 (threshold 12)", 19, kOnes, kTwelve, 1},
    {"ratio 12 at sb 20 (threshold 1498.5)", 20, kOnes, kTwelve, 0},
    {"ratio 1498.5 at sb 20", 20, kOnes, kHighRatio, 1},
    {"ratio 1498.5 at sb 29", 29, kOnes, kHighRatio, 1},
    {"ratio 1498.375 at sb 20", 20, kOnes, kBelowHighRatio, 0},
    {"ratio 1498.375 at sb 29", 29, kOnes, kBelowHighRatio, 0},
    {"ratio 1498.5 at sb 30", 30, kOnes, kHighRatio, 0},
    {"equal halves", 3, kLoud, kLoud, 0},
};

TEST_F(ScaleFactorTest, TransientDecisionFollowsThresholdAndBand) {
  for (const TransientCase& c : kTransientCases) {
    SCOPED_TRACE(c.name);
    SetUp();
    // Every other subband gets a steady signal so it cannot be a transient.
    for (int sb = 0; sb < 32; ++sb) {
      // Silence would not do as filler: each silent subband below 30 is itself a transient and
      // would add to the count. Equal loud halves give a ratio of 1, below both thresholds.
      SetHalf(0, sb, 0, kLoud);
      SetHalf(0, sb, 1, kLoud);
    }
    for (int s = 0; s < 8; ++s) {
      state->subbandSamples[0][0][c.sb][s] = c.first[s];
      state->subbandSamples[0][1][c.sb][s] = c.second[s];
    }
    // The other four channels are still silent and would add 30 transients each if they were
    // measured.
    params.channelCount = 1;
    const int32_t count = MeasureSubbands(params, *state, scaleValue, priority);
    EXPECT_EQ(state->tmode[0][c.sb], c.tmode);
    EXPECT_EQ(count, c.tmode);
  }
}

// The ratio is 12 / 1, exactly the low-band threshold, so each half gets its own RMS. The priority
// must be 12, the second half's mean square, and not the average 6.5.
TEST_F(ScaleFactorTest, TransientSeedsBothHalvesAndPriorityFromSecondHalf) {
  params.channelCount = 1;
  SetHalf(0, 4, 0, kOnes);     // E0 = 1
  SetHalf(0, 4, 1, kTwelve);   // E1 = 12
  // Set beforehand so that the check for 0 proves the measurement clears it.
  state->pmode[0][4] = 1;
  MeasureSubbands(params, *state, scaleValue, priority);
  ASSERT_EQ(state->tmode[0][4], 1);
  EXPECT_EQ(scaleValue[0][4][0], 1.0f);
  EXPECT_EQ(scaleValue[0][4][1], std::sqrt(12.0f));
  EXPECT_EQ(priority[0][4], 12.0f);
  EXPECT_EQ(state->pmode[0][4], 0);
}

// The same energies in reverse order give a ratio of 1/12, so there is no transient. One value
// then covers both halves: the root of (12 + 1) / 2 = 6.5, with 6.5 itself as the priority.
TEST_F(ScaleFactorTest, SteadySubbandSeedsMeanOfHalves) {
  params.channelCount = 1;
  SetHalf(0, 4, 0, kTwelve);  // E0 = 12
  SetHalf(0, 4, 1, kOnes);    // E1 = 1
  // A leftover in the second slot must be overwritten with 0, not kept.
  scaleValue[0][4][1] = 99.0f;
  state->pmode[0][4] = 1;
  MeasureSubbands(params, *state, scaleValue, priority);
  ASSERT_EQ(state->tmode[0][4], 0);
  EXPECT_EQ(scaleValue[0][4][0], std::sqrt(6.5f));
  EXPECT_EQ(scaleValue[0][4][1], 0.0f);
  EXPECT_EQ(priority[0][4], 6.5f);
  EXPECT_EQ(state->pmode[0][4], 0);
}

TEST_F(ScaleFactorTest, CountsTransientsOverAllChannelsAndSkipsUnconfiguredOnes) {
  // All silent: subbands 0..29 of each configured channel are transients.
  params.channelCount = 3;
  // 7 is a value the measurement doesn't produce, so channels 3 and 4 still holding it shows they
  // were not written. This differs from scaleValue and priority, which are zeroed outside the
  // configured range.
  std::memset(state->tmode, 7, sizeof state->tmode);
  std::memset(state->pmode, 7, sizeof state->pmode);
  EXPECT_EQ(MeasureSubbands(params, *state, scaleValue, priority), 3 * 30);
  for (int ch = 0; ch < 5; ++ch) {
    for (int sb = 0; sb < 32; ++sb) {
      const uint8_t expectedTmode = ch >= 3 ? 7 : (sb < 30 ? 1 : 0);
      EXPECT_EQ(state->tmode[ch][sb], expectedTmode) << ch << "/" << sb;
      EXPECT_EQ(state->pmode[ch][sb], ch >= 3 ? 7 : 0) << ch << "/" << sb;
    }
  }
}

// Callers leave the arrays as they are: what no configured channel or subband reaches
// comes back 0 on every path, the measured entries as measured.
TEST_F(ScaleFactorTest, EntriesBeyondTheConfiguredChannelsAndSubbandsBecomeZero) {
  // The path is changed for code outside this test, so the one in force is remembered and put back
  // at the end. The checks in between are EXPECT, which doesn't leave the function early.
  const SimdPath active = ActiveSimdPath();
  for (SimdPath path : {SimdPath::Scalar, SimdPath::Sse2, SimdPath::Avx2}) {
    // A return value other than the requested path means that path can't be used here, so it is
    // skipped rather than testing another one twice.
    if (SetSimdPathForTesting(path) != path) continue;
    SCOPED_TRACE(static_cast<int>(path));
    for (int ch = 0; ch < 5; ++ch) {
      for (int sb = 0; sb < 32; ++sb) {
        SetHalf(ch, sb, 0, kTwelve);  // E0 = E1 = 12: steady, RMS sqrt(12)
        SetHalf(ch, sb, 1, kTwelve);
      }
    }
    // 20 and 7 subbands leave partly filled groups of eight, where a vector version could write
    // measured values past the configured end.
    for (const auto& [channels, subbands] : {std::pair{3, 32}, std::pair{5, 20}, std::pair{2, 7}}) {
      params.channelCount = channels;
      params.subs = subbands;
      // Filled afresh for each pair, since zeros left by an earlier pair would hide an entry that
      // was never cleared.
      std::fill(&scaleValue[0][0][0], &scaleValue[0][0][0] + 5 * 32 * 2, 99.0f);
      std::fill(&priority[0][0], &priority[0][0] + 5 * 32, 99.0f);
      MeasureSubbands(params, *state, scaleValue, priority);
      for (int ch = 0; ch < 5; ++ch) {
        for (int sb = 0; sb < 32; ++sb) {
          const bool measured = ch < channels && sb < subbands;
          EXPECT_EQ(scaleValue[ch][sb][0], measured ? std::sqrt(12.0f) : 0.0f) << ch << "/" << sb;
          EXPECT_EQ(scaleValue[ch][sb][1], 0.0f) << ch << "/" << sb;
          EXPECT_EQ(priority[ch][sb], measured ? 12.0f : 0.0f) << ch << "/" << sb;
        }
      }
    }
  }
  SetSimdPathForTesting(active);
}

struct IndexCase {
  float rms;
  int index;
};

// An index is the first one whose midpoint with the next entry is at or above the RMS. For 1.5 the
// midpoint of T[0] = 1 and T[1] = 1 is too low, and that of T[1] and T[2] = 2 is exactly 1.5,
// giving 1. The next float up gives 2. Anything past the last midpoint is held at 124.
const IndexCase kIndexCases[] = {
    {0.0f, 0},
    {1.0f, 0},
    {1.5f, 1},           // halfway between T[1] = 1 and T[2] = 2: the lower
    {1.5000001f, 2},
    {666.0f, 49},        // halfway between 624 and 708
    {666.00006f, 50},
    {374429.5f, 99},     // halfway between 350752 and 398107
    {374430.0f, 100},
    {8317638.0f, 124},
    {7822941.5f, 123},   // the midpoint of the last two entries
    {7822942.0f, 124},
    {1.0e9f, 124},
    {std::numeric_limits<float>::infinity(), 124},
};

TEST_F(ScaleFactorTest, NearestIndexWithTiesToTheLower) {
  params.channelCount = 1;
  for (const IndexCase& c : kIndexCases) {
    SCOPED_TRACE(c.rms);
    state->tmode[0][0] = 0;
    state->scaleIndex[0][0][1] = 77;
    scaleValue[0][0][0] = c.rms;
    QuantizeScaleFactors(params, *state, scaleValue);
    EXPECT_EQ(state->scaleIndex[0][0][0], c.index);
    // Quantising also replaces the RMS in place with the table value chosen, so the input must be
    // set again for each case.
    EXPECT_EQ(scaleValue[0][0][0], static_cast<float>(kScaleFactorTable[c.index]));
    EXPECT_EQ(state->scaleIndex[0][0][1], 77) << "TMODE 0 must leave the second index";
  }
}

TEST_F(ScaleFactorTest, IndexMatchesPlainMidpointSearchAroundEveryMidpoint) {
  // The plain search: the first midpoint, halved in double, at or above v.
  const auto reference = [](float v) {
    for (int l = 0; l < 124; ++l) {
      if (static_cast<double>(kScaleFactorTable[l] + kScaleFactorTable[l + 1]) * 0.5 >= static_cast<double>(v)) return l;
    }
    return 124;
  };
  std::vector<float> values = {0.0f, -0.0f, -1.0f, 1e-30f, 1e9f, -std::numeric_limits<float>::infinity(),
                               std::numeric_limits<float>::infinity(), std::numeric_limits<float>::quiet_NaN()};
  for (int l = 0; l < 124; ++l) {
    // The sum of two entries stays below 2^24, so the halved value is exact in float and this
    // really is the tie point.
    const float mid = static_cast<float>(static_cast<double>(kScaleFactorTable[l] + kScaleFactorTable[l + 1]) * 0.5);
    float v = mid;
    // Backs up three floats so that the seven values taken next are the midpoint with three
    // neighbours on either side.
    for (int k = 0; k < 3; ++k) v = std::nextafter(v, 0.0f);
    for (int k = 0; k < 7; ++k, v = std::nextafter(v, 1e30f)) values.push_back(v);
  }
  params.channelCount = 1;
  for (float v : values) {
    SCOPED_TRACE(v);
    state->tmode[0][0] = 0;
    scaleValue[0][0][0] = v;
    QuantizeScaleFactors(params, *state, scaleValue);
    ASSERT_EQ(state->scaleIndex[0][0][0], reference(v));
  }
}

// Compares entries rather than indexes because the table repeats values: T[0] and T[1] are both 1,
// so l = 1 comes back as index 0.
TEST_F(ScaleFactorTest, EveryTableValueMapsToAnEqualEntry) {
  params.channelCount = 1;
  for (int l = 0; l <= 124; ++l) {
    scaleValue[0][0][0] = static_cast<float>(kScaleFactorTable[l]);
    QuantizeScaleFactors(params, *state, scaleValue);
    EXPECT_EQ(kScaleFactorTable[state->scaleIndex[0][0][0]], kScaleFactorTable[l]) << l;
  }
}

// The halves are quantised independently: 0 goes to index 0, and 666.00006, just past the midpoint
// of 624 and 708, goes to 50.
TEST_F(ScaleFactorTest, TransientGetsTwoIndexes) {
  params.channelCount = 1;
  state->tmode[0][3] = 1;
  scaleValue[0][3][0] = 0.0f;
  scaleValue[0][3][1] = 666.00006f;
  QuantizeScaleFactors(params, *state, scaleValue);
  EXPECT_EQ(state->scaleIndex[0][3][0], 0);
  EXPECT_EQ(state->scaleIndex[0][3][1], 50);
  EXPECT_EQ(scaleValue[0][3][1], 708.0f);
}

// Measuring has to run first, as its tmode decides whether the second index is written. Subbands
// 30 and 31 are not transients, so theirs keeps the 55.
TEST_F(ScaleFactorTest, SilentFrameGivesIndexZeroEverywhere) {
  std::memset(state->scaleIndex, 55, sizeof state->scaleIndex);
  MeasureSubbands(params, *state, scaleValue, priority);
  QuantizeScaleFactors(params, *state, scaleValue);
  for (int ch = 0; ch < 5; ++ch) {
    for (int sb = 0; sb < 32; ++sb) {
      EXPECT_EQ(state->scaleIndex[ch][sb][0], 0);
      EXPECT_EQ(state->scaleIndex[ch][sb][1], sb < 30 ? 0 : 55);  // TMODE 1 below VQSUB
    }
  }
}

// ---- LFE ----

class LfeCodingTest : public ScaleFactorTest {
 protected:
  void SetUp() override {
    ScaleFactorTest::SetUp();
    // Six rows of 512 samples: five primary channels and one for the LFE.
    planes.assign(6 * 512, 0);
  }
  int32_t (*Planes())[512] { return reinterpret_cast<int32_t(*)[512]>(planes.data()); }
  // Looked up on every call, so changing params.channelCount also moves the row this returns.
  int32_t* LfePlane() { return Planes()[params.channelCount]; }

  // The filter outputs CodeLfe starts from, taken on a copy of the state.
  void ReferenceOutputs(float out[8]) {
    auto copy = std::make_unique<CodingState>(*state);
    DecimateLfe(kLfeFilterCoefficients, LfePlane(), *copy);
    for (int i = 0; i < 8; ++i) out[i] = copy->lfeSamples[i];
  }

  std::vector<int32_t> planes;
};

// The LFE index against a linear search for the first entry at or above r, on every entry
// and the floats beside it, values outside the table and NaN.
TEST(LfeScaleIndexTest, FirstEntryAtOrAboveTheRms) {
  // The negated >= matters for NaN: it keeps the loop going to 124, where a plain < would stop at
  // 0.
  auto linear = [](float r) {
    int32_t k = 0;
    while (k < 124 && !(static_cast<float>(kScaleFactorTable[k]) >= r)) ++k;
    return k;
  };
  std::vector<float> values = {0.0f, -0.0f, -5.0f, 1e-40f, 0.5f, 1e30f, std::numeric_limits<float>::infinity(),
                               std::numeric_limits<float>::quiet_NaN()};
  for (int k = 0; k < 125; ++k) {
    const float t = static_cast<float>(kScaleFactorTable[k]);
    values.insert(values.end(), {std::nextafter(t, 0.0f), t, std::nextafter(t, HUGE_VALF)});
  }
  for (float r : values) EXPECT_EQ(LfeScaleIndexOf(r), linear(r)) << r;
}

TEST_F(LfeCodingTest, SilenceTakesIndexZero) {
  // Leaves huge stale floats in the samples, so zeros afterwards can only come from this call.
  std::memset(state->lfeSamples, 0x7f, sizeof state->lfeSamples);
  state->lfeScaleIndex = 99;
  CodeLfe(Planes(), params, *state);
  EXPECT_EQ(state->lfeScaleIndex, 0);
  for (float v : state->lfeSamples) EXPECT_EQ(v, 0.0f);
}

TEST_F(LfeCodingTest, RmsBelowOneScalesByInverseOfSmallestStep) {
  for (int n = 0; n < 512; ++n) LfePlane()[n] = 1;  // outputs rise from 0.004 to about 1.1
  float reference[8];
  ReferenceOutputs(reference);
  CodeLfe(Planes(), params, *state);
  EXPECT_EQ(state->lfeScaleIndex, 0);
  // The factor is about 28.57. The samples are compared for exact equality, so the expected value
  // multiplies by this rounded inverse; dividing by the step could differ in the last bit.
  const float f = 1.0f / (1.0f * 0.035f);
  for (int i = 0; i < 8; ++i) EXPECT_EQ(state->lfeSamples[i], reference[i] * f) << i;
}

TEST_F(LfeCodingTest, IndexIsRoundedUp) {
  // A 50 Hz tone at a moderate level, several frames so the filter settles.
  for (int frame = 0; frame < 6; ++frame) {
    SCOPED_TRACE(frame);
    for (int n = 0; n < 512; ++n) {
      // Time runs on across frames, keeping the tone free of jumps at each 512-sample boundary.
      const double t = (frame * 512 + n) / 48000.0;
      LfePlane()[n] = static_cast<int32_t>(std::lround(123456.0 * std::sin(2 * M_PI * 50 * t)));
    }
    float reference[8];
    ReferenceOutputs(reference);
    float sum = 0.0f;
    for (float v : reference) sum = sum + v * v;
    // 0.125 averages the eight squares, and the root is taken in double before rounding to float.
    const float r = static_cast<float>(std::sqrt(static_cast<double>(sum * 0.125f)));
    CodeLfe(Planes(), params, *state);
    const int k = state->lfeScaleIndex;
    ASSERT_LE(k, 124);
    // At or below 1 the first entry already covers the RMS. Above it, the chosen entry must reach
    // r and the one before must fall short, which together prove it is the smallest that fits.
    if (r > 1.0f) {
      EXPECT_GE(static_cast<float>(kScaleFactorTable[k]), r);
      if (k > 0) {
        EXPECT_LT(static_cast<float>(kScaleFactorTable[k - 1]), r);
      }
    }
    const float f = 1.0f / (static_cast<float>(kScaleFactorTable[k]) * 0.035f);
    for (int i = 0; i < 8; ++i) EXPECT_EQ(state->lfeSamples[i], reference[i] * f) << i;
  }
}

TEST_F(LfeCodingTest, FullScaleStaysWithinTableAndCodeRange) {
  struct Signal {
    const char* name;
    // n counts samples from the start of the signal, not of the frame, so the square wave keeps
    // its period of 2400 samples across frames.
    int32_t (*sample)(int n);
  };
  const Signal signals[] = {
      {"positive full scale", [](int) { return int32_t{8388607}; }},
      {"negative full scale", [](int) { return int32_t{-8388608}; }},
      {"20 Hz square", [](int n) { return (n / 1200) % 2 ? int32_t{-8388608} : int32_t{8388607}; }},
  };
  for (const Signal& s : signals) {
    SCOPED_TRACE(s.name);
    // Clears the filter history so that one signal's tail doesn't leak into the next.
    SetUp();
    for (int frame = 0; frame < 40; ++frame) {
      for (int n = 0; n < 512; ++n) LfePlane()[n] = s.sample(frame * 512 + n);
      CodeLfe(Planes(), params, *state);
      EXPECT_LE(state->lfeScaleIndex, 124);
      for (float v : state->lfeSamples) {
        EXPECT_GE(v, -128.0f);
        EXPECT_LE(v, 127.0f);
      }
    }
  }
}

TEST_F(LfeCodingTest, SustainedFullScaleTakesTheLastIndex) {
  for (int n = 0; n < 512; ++n) LfePlane()[n] = 8388607;
  // The filter carries history between frames, so the level is checked only after twenty identical
  // ones.
  for (int frame = 0; frame < 20; ++frame) CodeLfe(Planes(), params, *state);
  EXPECT_EQ(state->lfeScaleIndex, 124);  // the settled RMS exceeds 8317638 and is clamped
}

TEST_F(LfeCodingTest, ReadsThePlaneAfterTheLastPrimaryChannel) {
  params.channelCount = 2;
  for (int n = 0; n < 512; ++n) Planes()[2][n] = 1000;
  // A strong signal of opposite sign in the row used with five channels: reading it by mistake
  // would pull the last output below zero.
  for (int n = 0; n < 512; ++n) Planes()[5][n] = -1000000;  // must not be read
  CodeLfe(Planes(), params, *state);
  EXPECT_GT(state->lfeSamples[7], 0.0f);
}

TEST_F(LfeCodingTest, WithoutLfeNothingIsTouched) {
  params.lff = 0;
  for (int n = 0; n < 512; ++n) LfePlane()[n] = 1000;
  // Non-zero markers in the filter history, samples and index show that the call returns without
  // filtering, and not merely that it outputs silence.
  state->lfeFilterState[1] = 3.0;
  state->lfeSamples[0] = 42.0f;
  state->lfeScaleIndex = 9;
  CodeLfe(Planes(), params, *state);
  EXPECT_EQ(state->lfeFilterState[1], 3.0);
  EXPECT_EQ(state->lfeSamples[0], 42.0f);
  EXPECT_EQ(state->lfeScaleIndex, 9);
}

}  // namespace
