// The coder's constant tables: known entries and shape, and how they relate to the
// bitstream's codebook.
#include "coding/coding_tables.h"
#include "format/bitstream_tables.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

using namespace zrdts;

namespace {

// Pins constant tables of the coder by exact comparison, so an altered entry shows up here rather
// than as changed output. The codebook tests check chosen rows and compare each representative
// with the fine codebook; the others rebuild thresholds, step costs and step gains from formulas.
// ExpectRow checks the four values of one row, and its label names the group on failure.
void ExpectRow(const int32_t* row, int32_t a, int32_t b, int32_t c, int32_t d, const char* what) {
  EXPECT_EQ(row[0], a) << what;
  EXPECT_EQ(row[1], b) << what;
  EXPECT_EQ(row[2], c) << what;
  EXPECT_EQ(row[3], d) << what;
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
      // Group g owns rows 64g to 64g+63, so group 1 covers 64 to 127. Sharing up to three values
      // with a row is allowed; only a match in all four fails.
      const bool same = kAdpcmCoarseCodebook[g][0] == kAdpcmCodebook[r][0] &&
                        kAdpcmCoarseCodebook[g][1] == kAdpcmCodebook[r][1] &&
                        kAdpcmCoarseCodebook[g][2] == kAdpcmCodebook[r][2] &&
                        kAdpcmCoarseCodebook[g][3] == kAdpcmCodebook[r][3];
      EXPECT_FALSE(same) << "group " << g << " row " << r;
    }
}

TEST(TransientThreshold, RisesInStepsOf0315ThenJumps) {
  for (int sb = 0; sb <= 9; ++sb)
    EXPECT_EQ(kTransientThreshold[sb], static_cast<float>(6.0 + 0.315 * sb)) << sb;
  // Counted back from subband 19, which is exactly 12.0. Subband 10 gives 9.165 against 8.835 at
  // subband 9, hence the 0.33 gap below.
  for (int sb = 10; sb <= 19; ++sb)
    EXPECT_EQ(kTransientThreshold[sb], static_cast<float>(12.0 - 0.315 * (19 - sb))) << sb;
  EXPECT_NEAR(kTransientThreshold[10] - kTransientThreshold[9], 0.33, 1e-5);
  for (int sb = 20; sb < 32; ++sb) EXPECT_EQ(kTransientThreshold[sb], 1498.5f) << sb;
}

TEST(AbitsStepCost, RunningSumsAreTheCostFunction) {
  const int32_t cost[9] = {0, 28, 40, 48, 52, 60, 68, 76, 80};
  int32_t sum = 0;
  for (int a = 0; a < 8; ++a) {
    // Entry a is the cost of going from ABITS a to a + 1, so the sum is checked before entry a is
    // added.
    EXPECT_EQ(sum, cost[a]) << "cost of ABITS " << a;
    sum += kAbitsStepCost[a];
  }
  EXPECT_EQ(sum, 80);  // ABITS 8: 16 * (8 - 3)
  int32_t through6 = 0;
  for (int a = 0; a <= 6; ++a) through6 += kAbitsStepCost[a];
  EXPECT_EQ(through6, 76);
  // The sum carries on from 80: a = 8 makes it 96, and a = 25 ends at 368 for ABITS 26.
  for (int a = 8; a < 26; ++a) {
    EXPECT_EQ(kAbitsStepCost[a], 16) << a;  // 16 * (ABITS - 3) grows by 16 per step
    sum += kAbitsStepCost[a];
    EXPECT_EQ(sum, 16 * (a + 1 - 3)) << "cost of ABITS " << a + 1;
  }
}

TEST(AbitsStepGain, ArePowersOfTwoRoundedOnce) {
  // Exponent a belongs to the step from ABITS a to a + 1.
  const double exponents[8] = {-3.5, -1.5, -1.0, -0.5, -1.0, -1.0, -1.0, -0.5};
  for (int a = 0; a < 8; ++a)
    EXPECT_EQ(kAbitsStepGain[a], static_cast<float>(std::pow(2.0, exponents[a]))) << a;
  EXPECT_NEAR(kAbitsStepGain[0], 0.0883883, 1e-7);
  EXPECT_NEAR(kAbitsStepGain[1], 0.3535534, 1e-7);
  EXPECT_NEAR(kAbitsStepGain[3], 0.7071068, 1e-7);
  for (int a = 8; a < 26; ++a) EXPECT_EQ(kAbitsStepGain[a], 0.25f) << a;
}

}  // namespace
