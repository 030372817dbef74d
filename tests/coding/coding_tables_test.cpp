#include "coding/coding_tables.h"
#include "format/bitstream_tables.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

using namespace zrdts;

namespace {

void ExpectRow(const int32_t* row, int32_t a, int32_t b, int32_t c, int32_t d, const char* what) {
  EXPECT_EQ(row[0], a) << what;
  EXPECT_EQ(row[1], b) << what;
  EXPECT_EQ(row[2], c) << what;
  EXPECT_EQ(row[3], d) << what;
}

TEST(AdpcmCodebook, FirstAndLastRowsAndRange) {
  ExpectRow(kAdpcmCodebook[0], 9928, -2618, -1093, -1263, "row 0");
  ExpectRow(kAdpcmCodebook[4095], 8538, -6997, 5309, 453, "row 4095");
  int32_t lo = 0, hi = 0;
  for (const auto& row : kAdpcmCodebook)
    for (int32_t v : row) {
      lo = std::min(lo, v);
      hi = std::max(hi, v);
    }
  EXPECT_EQ(lo, -21806);
  EXPECT_EQ(hi, 21657);
}

TEST(AdpcmCoarseCodebook, FirstAndLastRows) {
  ExpectRow(kAdpcmCoarseCodebook[0], 10465, -2174, -1230, -993, "group 0");
  ExpectRow(kAdpcmCoarseCodebook[1], 8199, -400, -3950, 461, "group 1");
  ExpectRow(kAdpcmCoarseCodebook[62], -12182, -12176, -6297, -2449, "group 62");
  ExpectRow(kAdpcmCoarseCodebook[63], 9434, -10091, 4817, -2186, "group 63");
}

TEST(AdpcmCoarseCodebook, RepresentativeIsNotARowOfItsGroup) {
  for (int g = 0; g < 64; ++g)
    for (int r = 64 * g; r < 64 * g + 64; ++r) {
      const bool same = kAdpcmCoarseCodebook[g][0] == kAdpcmCodebook[r][0] &&
                        kAdpcmCoarseCodebook[g][1] == kAdpcmCodebook[r][1] &&
                        kAdpcmCoarseCodebook[g][2] == kAdpcmCodebook[r][2] &&
                        kAdpcmCoarseCodebook[g][3] == kAdpcmCodebook[r][3];
      EXPECT_FALSE(same) << "group " << g << " row " << r;
    }
}

TEST(ScaleFactorTable, EndsAndShape) {
  const int32_t low[16] = {1, 1, 2, 2, 2, 2, 3, 3, 3, 4, 4, 5, 6, 7, 7, 8};
  for (int i = 0; i < 16; ++i) EXPECT_EQ(kScaleFactorTable[i], low[i]) << i;
  // Distinct indexes stand for the same scale factor at the low end.
  EXPECT_EQ(kScaleFactorTable[0], 1);
  EXPECT_EQ(kScaleFactorTable[1], 1);
  for (int i = 2; i <= 5; ++i) EXPECT_EQ(kScaleFactorTable[i], 2) << i;
  const int32_t high[5] = {5011872, 5688529, 6456542, 7328245, 8317638};
  for (int i = 0; i < 5; ++i) EXPECT_EQ(kScaleFactorTable[120 + i], high[i]) << 120 + i;
  EXPECT_EQ(kScaleFactorTable[125], 0);
  for (int i = 1; i <= 124; ++i) EXPECT_GE(kScaleFactorTable[i], kScaleFactorTable[i - 1]) << i;
  // Above the low end neighbours differ by about 1.135 (a step of 1.1 dB).
  for (int i = 40; i <= 124; ++i) {
    const double ratio = static_cast<double>(kScaleFactorTable[i]) / kScaleFactorTable[i - 1];
    EXPECT_NEAR(ratio, 1.135, 0.01) << i;
  }
}

TEST(StepSizeTable, KnownEntriesAndOrder) {
  EXPECT_EQ(kStepSizeTable[0], 0);
  EXPECT_EQ(kStepSizeTable[1], 6710886);  // 1.6 * 2^22
  EXPECT_EQ(kStepSizeTable[2], 4194304);
  EXPECT_EQ(kStepSizeTable[2], 1 << 22);  // a step of exactly 1.0
  EXPECT_EQ(kStepSizeTable[3], 3355443);  // 0.8 * 2^22
  EXPECT_EQ(kStepSizeTable[26], 21);      // 0.000005 * 2^22
  for (int a = 2; a <= 26; ++a) EXPECT_LT(kStepSizeTable[a], kStepSizeTable[a - 1]) << a;
}

TEST(TransientThreshold, RisesInStepsOf0315ThenJumps) {
  for (int sb = 0; sb <= 9; ++sb)
    EXPECT_EQ(kTransientThreshold[sb], static_cast<float>(6.0 + 0.315 * sb)) << sb;
  for (int sb = 10; sb <= 19; ++sb)
    EXPECT_EQ(kTransientThreshold[sb], static_cast<float>(12.0 - 0.315 * (19 - sb))) << sb;
  EXPECT_NEAR(kTransientThreshold[10] - kTransientThreshold[9], 0.33, 1e-5);
  for (int sb = 20; sb < 32; ++sb) EXPECT_EQ(kTransientThreshold[sb], 1498.5f) << sb;
}

TEST(AbitsStepCost, RunningSumsAreTheCostFunction) {
  const int32_t cost[9] = {0, 28, 40, 48, 52, 60, 68, 76, 80};
  int32_t sum = 0;
  for (int a = 0; a < 8; ++a) {
    EXPECT_EQ(sum, cost[a]) << "cost of ABITS " << a;
    sum += kAbitsStepCost[a];
  }
  EXPECT_EQ(sum, 80);  // ABITS 8: 16 * (8 - 3)
  int32_t through6 = 0;
  for (int a = 0; a <= 6; ++a) through6 += kAbitsStepCost[a];
  EXPECT_EQ(through6, 76);
  for (int a = 8; a < 26; ++a) {
    EXPECT_EQ(kAbitsStepCost[a], 16) << a;  // 16 * (ABITS - 3) grows by 16 per step
    sum += kAbitsStepCost[a];
    EXPECT_EQ(sum, 16 * (a + 1 - 3)) << "cost of ABITS " << a + 1;
  }
}

TEST(AbitsStepGain, ArePowersOfTwoRoundedOnce) {
  const double exponents[8] = {-3.5, -1.5, -1.0, -0.5, -1.0, -1.0, -1.0, -0.5};
  for (int a = 0; a < 8; ++a)
    EXPECT_EQ(kAbitsStepGain[a], static_cast<float>(std::pow(2.0, exponents[a]))) << a;
  EXPECT_NEAR(kAbitsStepGain[0], 0.0883883, 1e-7);
  EXPECT_NEAR(kAbitsStepGain[1], 0.3535534, 1e-7);
  EXPECT_NEAR(kAbitsStepGain[3], 0.7071068, 1e-7);
  for (int a = 8; a < 26; ++a) EXPECT_EQ(kAbitsStepGain[a], 0.25f) << a;
}

}  // namespace
