// The bitstream's constant tables: known entries, ranges and shape.
#include "format/bitstream_tables.h"

#include <gtest/gtest.h>

#include <algorithm>

using namespace zrdts;

namespace {

TEST(AdpcmCodebook, FirstAndLastRowsAndRange) {
  const int32_t first[4] = {9928, -2618, -1093, -1263};
  const int32_t last[4] = {8538, -6997, 5309, 453};
  EXPECT_TRUE(std::equal(first, first + 4, kAdpcmCodebook[0]));
  EXPECT_TRUE(std::equal(last, last + 4, kAdpcmCodebook[4095]));
  int32_t lo = 0, hi = 0;
  for (const auto& row : kAdpcmCodebook)
    for (int32_t v : row) {
      lo = std::min(lo, v);
      hi = std::max(hi, v);
    }
  EXPECT_EQ(lo, -21806);
  EXPECT_EQ(hi, 21657);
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

}  // namespace
