/*
 * Checks the 512 window coefficients in two ways: directly, by exact values, antisymmetry and
 * signs, and through Prototype, which undoes the sign of each block of 64 to expose a smooth
 * low-pass shape. The tests share only that constant table and helper, so their order does not
 * matter.
 */
#include "analysis/analysis_window.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace zrdts;

namespace {

// P[n] = (-1)^(n div 64) W[n], the smooth low-pass prototype behind the window's signs.
double Prototype(int n) { return ((n / 64) % 2 ? -1.0 : 1.0) * kAnalysisWindow[n]; }

TEST(AnalysisWindow, EndValuesAreTheTabledOnes) {
  EXPECT_EQ(kAnalysisWindow[0], -1.390191784e-07f);
  EXPECT_EQ(kAnalysisWindow[1], -1.693738625e-07f);
  EXPECT_EQ(kAnalysisWindow[2], -2.030677564e-07f);
  EXPECT_EQ(kAnalysisWindow[3], -2.404238444e-07f);
  EXPECT_EQ(kAnalysisWindow[511], 1.390191784e-07f);
  EXPECT_EQ(kAnalysisWindow[63], -5.024627535e-05f);
  EXPECT_EQ(kAnalysisWindow[64], 5.139957648e-05f);
  EXPECT_EQ(kAnalysisWindow[255], -1.788828894e-02f);
  EXPECT_EQ(kAnalysisWindow[256], 1.788828894e-02f);
}

TEST(AnalysisWindow, IsExactlyAntisymmetric) {
  for (int n = 0; n < 512; ++n) ASSERT_EQ(kAnalysisWindow[511 - n], -kAnalysisWindow[n]) << n;
}

TEST(AnalysisWindow, SignJumpsFromNegativeToPositiveAtEachMultipleOf64) {
  // Stops at m = 7, the boundary 447/448, because m = 8 would read index 512.
  for (int m = 1; m < 8; ++m) {
    EXPECT_LT(kAnalysisWindow[64 * m - 1], 0.0f) << 64 * m - 1;
    EXPECT_GT(kAnalysisWindow[64 * m], 0.0f) << 64 * m;
  }
}

TEST(AnalysisWindow, PrototypeIsSymmetricAndSumsToOne) {
  double sum = 0.0;
  for (int n = 0; n < 512; ++n) {
    // Mirrored indices fall in blocks b and 7 - b, of opposite parity, so antisymmetry of the
    // window becomes symmetry here.
    ASSERT_EQ(Prototype(511 - n), Prototype(n)) << n;
    sum += Prototype(n);
  }
  // The tolerance is tight enough to reject a sum of exactly 1, which is 2e-7 away.
  EXPECT_NEAR(sum, 0.9999998, 1e-7);
}

TEST(AnalysisWindow, PrototypeIsSmooth) {
  // No jump left once the signs are undone: neighbours differ by less than 2.5 % of the
  // peak (the steepest slope of the main lobe).
  for (int n = 0; n < 511; ++n)
    ASSERT_LT(std::fabs(Prototype(n + 1) - Prototype(n)), 0.025 * 1.788828894e-02) << n;
}

TEST(AnalysisWindow, PrototypePeaksInTheMiddleAndDipsAt179And332) {
  int first_max = 0, last_max = 0, first_min = 0, last_min = 0;
  for (int n = 1; n < 512; ++n) {
    // Strict comparisons keep the first of equal extremes, the others the last, giving mirrored
    // pairs that add up to 511.
    if (Prototype(n) > Prototype(first_max)) first_max = n;
    if (Prototype(n) >= Prototype(last_max)) last_max = n;
    if (Prototype(n) < Prototype(first_min)) first_min = n;
    if (Prototype(n) <= Prototype(last_min)) last_min = n;
  }
  EXPECT_EQ(first_max, 255);
  EXPECT_EQ(last_max, 256);
  // The literal is rounded to float before widening, as the table entry is.
  EXPECT_EQ(Prototype(255), static_cast<double>(1.788828894e-02f));
  EXPECT_EQ(first_min, 179);
  EXPECT_EQ(last_min, 332);
  EXPECT_EQ(Prototype(179), static_cast<double>(-2.376487479e-03f));
}

}  // namespace
