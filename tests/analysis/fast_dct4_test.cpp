#include "analysis/fast_dct4.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>

#include "analysis/fast_dct4_stages.h"
#include "platform/simd.h"
#if ZR_HAVE_SSE2
#include "analysis/fast_dct4_lanes_sse2.h"
#endif

using namespace zrdts;

namespace {

const double kPi = 3.14159265358979323846;

// The definition: S[k] = 1/4 sum y[m] cos(pi (2m + 1)(2k + 1) / 128), in double.
void DirectDct4(const double* y, double* out) {
  for (int k = 0; k < 32; ++k) {
    double sum = 0.0;
    for (int m = 0; m < 32; ++m) sum += y[m] * std::cos(kPi * (2 * m + 1) * (2 * k + 1) / 128.0);
    out[k] = 0.25 * sum;
  }
}

double ExactMultiplier(int n, int k) { return 1.0 / (2.0 * std::cos((2 * k + 1) * kPi / (2 * n))); }

FastDct4MultiplierSet<double> ExactMultipliers() {
  FastDct4MultiplierSet<double> m;
  for (int k = 0; k < 1; ++k) m.k2[k] = ExactMultiplier(2, k);
  for (int k = 0; k < 2; ++k) m.k4[k] = ExactMultiplier(4, k);
  for (int k = 0; k < 4; ++k) m.k8[k] = ExactMultiplier(8, k);
  for (int k = 0; k < 8; ++k) m.k16[k] = ExactMultiplier(16, k);
  for (int k = 0; k < 16; ++k) m.k32[k] = ExactMultiplier(32, k);
  for (int k = 0; k < 32; ++k) m.k64Quarter[k] = ExactMultiplier(64, k) / 4.0;
  return m;
}

// Runs the single-precision transform on a copy of `in` (the input is working storage).
void Float(const float* in, float* out) {
  float y[32];
  for (int i = 0; i < 32; ++i) y[i] = in[i];
  FastDct4(y, out);
}

struct MultiplierSetCase {
  const char* name;
  int n;
  const float* values;
  double divisor;
};

TEST(FastDct4Multipliers, EachIsTheExactValueRoundedOnceToFloat) {
  const FastDct4MultiplierSet<float>& m = kFastDct4Multipliers;
  const MultiplierSetCase cases[] = {
      {"K_2", 2, m.k2, 1.0},     {"K_4", 4, m.k4, 1.0},   {"K_8", 8, m.k8, 1.0},
      {"K_16", 16, m.k16, 1.0},  {"K_32", 32, m.k32, 1.0}, {"K_64/4", 64, m.k64Quarter, 4.0},
  };
  int count = 0;
  for (const MultiplierSetCase& c : cases) {
    for (int k = 0; k < c.n / 2; ++k, ++count) {
      const double exact = ExactMultiplier(c.n, k) / c.divisor;
      EXPECT_EQ(c.values[k], static_cast<float>(exact)) << c.name << "[" << k << "]";
      // Within half a unit in the last place of the float.
      EXPECT_LE(std::fabs(c.values[k] - exact), std::ldexp(std::fabs(exact), -24))
          << c.name << "[" << k << "]";
    }
  }
  EXPECT_EQ(count, 63);
  EXPECT_FLOAT_EQ(m.k2[0], 0.70710677f);
  EXPECT_FLOAT_EQ(m.k4[0], 0.5411961f);
  EXPECT_FLOAT_EQ(m.k4[1], 1.306563f);
  EXPECT_FLOAT_EQ(m.k64Quarter[31], 5.0934696f);
}

TEST(FastDct4, ZeroInputGivesZeroOutput) {
  float y[32] = {};
  float out[32];
  for (float& v : out) v = 1.0f;
  FastDct4(y, out);
  for (int k = 0; k < 32; ++k) EXPECT_EQ(out[k], 0.0f) << k;
}

TEST(FastDct4, UnitImpulsesMatchTheCosineRows) {
  double worst = 0.0;
  for (int j = 0; j < 32; ++j) {
    float in[32] = {};
    in[j] = 1.0f;
    float out[32];
    Float(in, out);
    for (int k = 0; k < 32; ++k) {
      const double expected = 0.25 * std::cos(kPi * (2 * j + 1) * (2 * k + 1) / 128.0);
      EXPECT_NEAR(out[k], expected, 4e-7) << "j " << j << " k " << k;
      worst = std::fmax(worst, std::fabs(out[k] - expected));
    }
  }
  RecordProperty("worst_impulse_error", std::to_string(worst));

  float in[32] = {1.0f};
  float out[32];
  Float(in, out);
  EXPECT_NEAR(out[0], 0.249925, 5e-7);
  EXPECT_NEAR(out[1], 0.249323, 5e-7);
  EXPECT_NEAR(out[2], 0.248120, 5e-7);
  EXPECT_NEAR(out[3], 0.246319, 5e-7);
}

// Single impulses stay within 4e-7, but a full vector of inputs up to 1 builds partial sums
// up to 16 in stages 1..4, whose rounding the large multipliers of the last stages (up to
// 10.2) amplify: errors of a few 1e-6 are the factorisation's own, about 3e-7 of the sum
// of the input magnitudes at worst.
TEST(FastDct4, RandomInputsMatchTheDirectSumToSinglePrecision) {
  std::mt19937 rng(20261222);
  std::uniform_real_distribution<float> dist(-1.0f, 1.0f);
  double worst = 0.0;
  for (int trial = 0; trial < 200; ++trial) {
    float in[32];
    double direct_in[32];
    double magnitude = 0.0;
    for (int i = 0; i < 32; ++i) {
      direct_in[i] = in[i] = dist(rng);
      magnitude += std::fabs(in[i]);
    }
    float out[32];
    double direct[32];
    Float(in, out);
    DirectDct4(direct_in, direct);
    for (int k = 0; k < 32; ++k) {
      EXPECT_NEAR(out[k], direct[k], 5e-7 * magnitude) << "trial " << trial << " k " << k;
      worst = std::fmax(worst, std::fabs(out[k] - direct[k]));
    }
  }
  EXPECT_LT(worst, 1e-5);
}

// Output bits of a fixed input, from an independent model of the nine stages that rounds
// every sum and product to single precision. Any change of operation order shows here.
TEST(FastDct4, ReproducesTheReferenceBitsOfAFixedInput) {
  static const float kExpected[32] = {
      -0x1.a42e4p-4f, -0x1.6c22a4p-2f, -0x1.308182p-2f, 0x1.c8c588p-11f,
      -0x1.11d976p-1f, -0x1.bec5f2p-2f, -0x1.ad223ep-2f, 0x1.862caep-2f,
      -0x1.df707ap-2f, 0x1.85ee0ep-3f, -0x1.16f846p-2f, -0x1.89df5ep-1f,
      -0x1.11e648p-1f, -0x1.072d38p-3f, -0x1.5f7104p-2f, -0x1.84cdcp-2f,
      -0x1.019548p+0f, 0x1.cfcdp-1f, 0x1.71f868p+0f, -0x1.04cd88p-1f,
      0x1.3c23fep-1f, -0x1.daedacp-2f, -0x1.38823p-5f, -0x1.09dc04p-2f,
      0x1.04853p-1f, -0x1.62c68p-4f, -0x1.107ecep-5f, 0x1.6d0c2ap-3f,
      -0x1.00d1bap+0f, -0x1.855cb6p-2f, 0x1.4665dep-3f, 0x1.362ffcp-4f,
  };
  float y[32];
  for (int m = 0; m < 32; ++m) y[m] = static_cast<float>((m * 37) % 29 - 14) / 16.0f + m / 1024.0f;
  float out[32];
  FastDct4(y, out);
  for (int k = 0; k < 32; ++k) EXPECT_EQ(out[k], kExpected[k]) << k;
}

TEST(FastDct4, IsLinear) {
  std::mt19937 rng(7);
  std::uniform_real_distribution<float> dist(-1.0f, 1.0f);
  for (int trial = 0; trial < 50; ++trial) {
    float a[32], b[32], sum[32];
    for (int i = 0; i < 32; ++i) {
      a[i] = dist(rng);
      b[i] = dist(rng);
      sum[i] = a[i] + b[i];
    }
    float oa[32], ob[32], osum[32];
    Float(a, oa);
    Float(b, ob);
    Float(sum, osum);
    for (int k = 0; k < 32; ++k) EXPECT_NEAR(osum[k], oa[k] + ob[k], 2e-5) << k;
  }
}

TEST(FastDct4, ErrorStaysRelativeForFilterBankMagnitudes) {
  // The filter bank feeds values up to about 2^23 * sqrt(32).
  std::mt19937 rng(11);
  std::uniform_real_distribution<float> dist(-4.7e7f, 4.7e7f);
  float in[32];
  double direct_in[32];
  double magnitude = 0.0;
  for (int i = 0; i < 32; ++i) {
    direct_in[i] = in[i] = dist(rng);
    magnitude += std::fabs(in[i]);
  }
  float out[32];
  double direct[32];
  Float(in, out);
  DirectDct4(direct_in, direct);
  for (int k = 0; k < 32; ++k) EXPECT_NEAR(out[k], direct[k], 5e-7 * magnitude) << k;
}

// The same nine stages in double precision with exact multipliers reproduce the direct sum
// to double rounding: the factorisation itself is exact, so any index or sign slip in a
// stage shows up here far above the tolerance.
TEST(FastDct4Stages, DoublePrecisionRunEqualsTheDirectSum) {
  const FastDct4MultiplierSet<double> exact = ExactMultipliers();
  std::mt19937 rng(3);
  std::uniform_real_distribution<double> dist(-1.0, 1.0);
  double worst = 0.0;
  for (int trial = 0; trial < 232; ++trial) {
    double in[32];
    if (trial < 32) {
      for (int i = 0; i < 32; ++i) in[i] = (i == trial) ? 1.0 : 0.0;
    } else {
      for (double& v : in) v = dist(rng);
    }
    double y[32], out[32], direct[32];
    for (int i = 0; i < 32; ++i) y[i] = in[i];
    FastDct4Stages(exact, y, out);
    DirectDct4(in, direct);
    for (int k = 0; k < 32; ++k) worst = std::fmax(worst, std::fabs(out[k] - direct[k]));
  }
  EXPECT_LT(worst, 2e-14);
}

// A value that counts the operations performed on it, to hold the stages to their 112
// multiplications and 240 additions and subtractions: each value formed once, none again
// where a later stage needs it.
struct OperationCounts {
  int multiplications = 0;
  int additions = 0;
};
OperationCounts gCounts;
struct Counted {
  double v;
};
Counted operator+(Counted a, Counted b) { return ++gCounts.additions, Counted{a.v + b.v}; }
Counted operator-(Counted a, Counted b) { return ++gCounts.additions, Counted{a.v - b.v}; }
Counted operator*(Counted a, double k) { return ++gCounts.multiplications, Counted{a.v * k}; }

TEST(FastDct4Stages, FormsEachValueOnce) {
  const FastDct4MultiplierSet<double> exact = ExactMultipliers();
  Counted y[32], out[32];
  for (int i = 0; i < 32; ++i) y[i].v = i == 5 ? 1.0 : 0.0;
  gCounts = {};
  FastDct4Stages(exact, y, out);
  EXPECT_EQ(gCounts.multiplications, 112);
  EXPECT_EQ(gCounts.additions, 240);
  double direct[32], in[32] = {};
  in[5] = 1.0;
  DirectDct4(in, direct);
  for (int k = 0; k < 32; ++k) EXPECT_NEAR(out[k].v, direct[k], 1e-14) << k;
}

}  // namespace

#if ZR_HAVE_SSE2
// Four transforms side by side through the stages on SSE lanes, as the SSE2 filter bank
// runs them: lane q of y[m] is input m of transform q, lane q of out[k] its S[k].
void FastDct4Lanes(const __m128* y, __m128* out) {
  Lanes4 in[32], result[32];
  for (int m = 0; m < 32; ++m) in[m].v = y[m];
  FastDct4Stages(kFastDct4Multipliers4, in, result);
  for (int k = 0; k < 32; ++k) out[k] = result[k].v;
}

// Four transforms in the lanes of one run give, lane by lane, exactly FastDct4's bits.
TEST(FastDct4Lanes, EachLaneIsBitIdenticalToOneTransform) {
  std::mt19937 rng(77);
  std::uniform_real_distribution<float> dist(-3.0e6f, 3.0e6f);
  for (int trial = 0; trial < 200; ++trial) {
    alignas(16) float inputs[4][32];
    for (auto& lane : inputs)
      for (float& v : lane) v = trial % 7 == 0 ? dist(rng) * 1e-30f : dist(rng);
    __m128 y[32], out[32];
    for (int m = 0; m < 32; ++m)
      y[m] = _mm_setr_ps(inputs[0][m], inputs[1][m], inputs[2][m], inputs[3][m]);
    FastDct4Lanes(y, out);
    for (int q = 0; q < 4; ++q) {
      float single[32];
      FastDct4(inputs[q], single);
      for (int k = 0; k < 32; ++k) {
        alignas(16) float lanes[4];
        _mm_store_ps(lanes, out[k]);
        ASSERT_EQ(std::memcmp(&lanes[q], &single[k], sizeof(float)), 0) << trial << " " << q << " " << k;
      }
    }
  }
}
#endif
