// ADPCM prediction analysis: the Levinson fit, the two-stage codebook search, the residual
// power and the PMODE decision.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <optional>
#include <vector>

#include "coding/coding_state.h"
#include "format/float_to_int.h"
#include "coding/frame_workspace.h"
#include "coding/prediction.h"
#include "coding/prediction_avx2.h"
#include "coding/prediction_packed.h"
#include "coding/prediction_sse2.h"
#include "coding/prediction_steps.h"
#include "coding/transients_scale_factors.h"
#include "format/stream_params.h"
#include "coding/coding_tables.h"
#include "format/bitstream_tables.h"

#include "platform/cpu_features.h"
#include "platform/flush_to_zero.h"

using namespace zrdts;

namespace {

// ---- Levinson-Durbin ----

struct LevinsonCase {
  const char* name;
  float r[5];
  int order;
  float a[4];
};

const LevinsonCase kLevinsonCases[] = {
    {"silent window", {0, 0, 0, 0, 0}, 0, {0, 0, 0, 0}},
    {"white", {1, 0, 0, 0, 0}, 4, {0, 0, 0, 0}},
    {"first-order process", {1, 0.5f, 0.25f, 0.125f, 0.0625f}, 4, {0.5f, 0, 0, 0}},
    // A constant: k = 1 at the first order drives E to exactly 0.
    {"constant", {4, 4, 4, 4, 4}, 1, {1, 0, 0, 0}},
    // A sinusoid of period 6: predicted exactly by order 2 (k = -1, E = 0).
    {"period-6 sinusoid", {2, 1, -1, -2, -1}, 2, {1, -1, 0, 0}},
    // Rounding can leave |k| above 1 and E negative.
    {"negative error energy", {1, 1.5f, 0, 0, 0}, 1, {1.5f, 0, 0, 0}},
    {"infinite energy", {std::numeric_limits<float>::infinity(), 1, 0, 0, 0}, 0, {0, 0, 0, 0}},
    {"NaN energy", {std::numeric_limits<float>::quiet_NaN(), 1, 0, 0, 0}, 0, {0, 0, 0, 0}},
};

// Runs check on every path this build and processor offer (the plain one first), each
// path's vector kernels held to the plain results; restores the best path.
template <typename Check>
void ForEachPath(Check check) {
  for (const SimdPath path : {SimdPath::Scalar, SimdPath::Sse2, SimdPath::Avx2}) {
    if (SetSimdPathForTesting(path) != path) continue;
    SCOPED_TRACE(testing::Message() << "path " << static_cast<int>(path));
    check();
  }
  SetSimdPathForTesting(BestSimdPath());
}

TEST(LevinsonDurbinTest, StopsWhereTheErrorEnergyIsNoLongerPositive) {
  for (const LevinsonCase& c : kLevinsonCases) {
    SCOPED_TRACE(c.name);
    float a[4] = {9, 9, 9, 9};
    EXPECT_EQ(LevinsonDurbin(c.r, a), c.order);
    for (int j = 0; j < 4; ++j) {
      EXPECT_FALSE(std::isnan(a[j])) << j;
      EXPECT_EQ(a[j], c.a[j]) << j;
    }
  }
}

// ---- codebook search ----

// Exact argmin by pairwise differences: |c - u|^2 - |c - v|^2 = sum (v - u)(2c - u - v),
// each term far inside int64 for any int32 c.
int32_t ReferenceNearest(const int32_t c[4], const int32_t rows[][4], int32_t count) {
  int32_t best = 0;
  for (int32_t row = 1; row < count; ++row) {
    int64_t diff = 0;  // distance(row) - distance(best)
    for (int j = 0; j < 4; ++j) {
      diff += (int64_t{rows[best][j]} - rows[row][j]) *
              (2 * int64_t{c[j]} - rows[row][j] - rows[best][j]);
    }
    if (diff < 0) best = row;
  }
  return best;
}

TEST(FixedPointTest, VectorFloorsSaturateAndMapNaNToZeroAsThePlainFloor) {
  // The fit's floor to fixed point in the vector kernels against FloorToInt32: the ends of
  // the int32 range and the floats just inside and outside them, infinities, NaNs of either
  // sign, zeros, denormals, halves and other non-integers of either sign.
  const float inf = std::numeric_limits<float>::infinity();
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float values[] = {0.0f, -0.0f, 1e-45f, -1e-45f, 0.5f, -0.5f, 1.5f, -1.5f, 8191.999f, -8191.999f,
                          2147483520.0f, -2147483520.0f, 2147483648.0f, -2147483648.0f, 2147483904.0f,
                          -2147483904.0f, 3e38f, -3e38f, inf, -inf, nan, -nan, 1e9f, -1e9f, 16777217.0f,
                          -16777215.0f, 123456.75f, -123456.75f};
  constexpr int kCount = sizeof values / sizeof values[0];
  static_assert(kCount % 4 == 0, "whole registers");
  using Lanes = void (*)(const float*, int32_t*);
  struct Kernel {
    SimdPath path;
    Lanes lanes;
    int width;
  };
  std::vector<Kernel> kernels;
#if ZR_HAVE_SSE2
  kernels.push_back({SimdPath::Sse2, FloorToInt32LanesSse2, 4});
#endif
#if ZR_HAVE_AVX2
  kernels.push_back({SimdPath::Avx2, FloorToInt32LanesAvx2, 8});
#endif
  for (const Kernel& k : kernels) {
    if (SetSimdPathForTesting(k.path) != k.path) continue;
    // Each value in every lane: the table rotated through the registers.
    for (int shift = 0; shift < k.width; ++shift) {
      for (int at = 0; at + k.width <= kCount + k.width; at += k.width) {
        float v[8];
        int32_t q[8];
        for (int l = 0; l < k.width; ++l) v[l] = values[(at + l + shift) % kCount];
        k.lanes(v, q);
        for (int l = 0; l < k.width; ++l) EXPECT_EQ(q[l], FloorToInt32(v[l])) << k.width << " " << v[l];
      }
    }
  }
  SetSimdPathForTesting(BestSimdPath());
}

TEST(CodebookSearchTest, TiesGoToTheEarlierRow) {
  const int32_t rows[][4] = {{5, 5, 5, 5}, {1, 0, 0, 0}, {-1, 0, 0, 0}, {1, 0, 0, 0}, {0, 1, 0, 0}};
  const int32_t origin[4] = {0, 0, 0, 0};
  EXPECT_EQ(NearestCodebookRow(origin, rows, 5), 1);  // rows 1..4 all at distance 1
  const int32_t nearDuplicate[4] = {1, 0, 0, 0};
  EXPECT_EQ(NearestCodebookRow(nearDuplicate, rows, 5), 1);  // rows 1 and 3 identical
}

TEST(CodebookSearchTest, CoarseTiesGoToTheEarlierGroup) {
  // Integer midpoints of coarse rows that no other coarse row beats.
  struct Tie {
    int first, second;
  };
  const Tie ties[] = {{0, 1}, {1, 16}, {3, 5}, {11, 13}, {61, 63}};
  for (const Tie& t : ties) {
    SCOPED_TRACE(t.first);
    int32_t c[4];
    for (int j = 0; j < 4; ++j) {
      c[j] = (kAdpcmCoarseCodebook[t.first][j] + kAdpcmCoarseCodebook[t.second][j]) / 2;
    }
    ASSERT_EQ(ReferenceNearest(c, kAdpcmCoarseCodebook, 64), t.first);
    EXPECT_EQ(NearestCodebookRow(c, kAdpcmCoarseCodebook, 64), t.first);
    const int32_t pvq = SearchAdpcmCodebook(c);
    EXPECT_EQ(pvq / 64, t.first);
  }
}

TEST(CodebookSearchTest, FarCoefficientsStillPickTheNearestGroupAndRow) {
  const int32_t max = std::numeric_limits<int32_t>::max();
  const int32_t min = std::numeric_limits<int32_t>::min();
  const int32_t cases[][4] = {
      {max, max, max, max},   {min, min, min, min}, {max, min, max, min},
      {min, 0, 0, max},       {300000, -300000, 0, 0}, {0, 0, 0, 40000},
      {-40000, 25000, 0, -9999}, {0, 0, 0, 0}, {min, max, min, max},
      {max, 0, 0, 0},         {0, min, 0, 0}, {10962, 10962, 10962, 10962},
  };
  ForEachPath([&] {
    for (const auto& c : cases) {
      SCOPED_TRACE(testing::Message() << c[0] << " " << c[1] << " " << c[2] << " " << c[3]);
      const int32_t group = ReferenceNearest(c, kAdpcmCoarseCodebook, 64);
      const int32_t expected = group * 64 + ReferenceNearest(c, kAdpcmCodebook + group * 64, 64);
      EXPECT_EQ(NearestCodebookRow(c, kAdpcmCoarseCodebook, 64), group);
      EXPECT_EQ(SearchAdpcmCodebook(c), expected);
    }
  });
}

TEST(CodebookSearchTest, AgreesWithReferenceOverAWideSweep) {
  ForEachPath([&] {
    uint32_t seed = 12345;
    auto next = [&seed]() {
      seed = seed * 1664525u + 1013904223u;
      return seed;
    };
    for (int trial = 0; trial < 2000; ++trial) {
      int32_t c[4];
      // Full int32 range, +-8M, +-32768, +-8192 and +-4096 (the last two mostly inside the
      // packed 16-bit search, the others outside it).
      const int shifts[] = {0, 8, 16, 18, 19};
      const int shift = shifts[trial % 5];
      for (int j = 0; j < 4; ++j) c[j] = static_cast<int32_t>(next()) >> shift;
      const int32_t group = ReferenceNearest(c, kAdpcmCoarseCodebook, 64);
      const int32_t expected = group * 64 + ReferenceNearest(c, kAdpcmCodebook + group * 64, 64);
      ASSERT_EQ(SearchAdpcmCodebook(c), expected) << trial;
    }
  });
}

TEST(CodebookSearchTest, CodebookValuesFitThePackedSearch) {
  // The 16-bit search relies on every codebook value lying within -21806..21806.
  int32_t largest = 0;
  for (const auto& row : kAdpcmCodebook) {
    for (int32_t v : row) largest = std::max(largest, std::abs(v));
  }
  for (const auto& row : kAdpcmCoarseCodebook) {
    for (int32_t v : row) largest = std::max(largest, std::abs(v));
  }
  EXPECT_LE(largest, 21806);
}

TEST(CodebookSearchTest, PackedSearchBoundaryAgreesWithReference) {
  ForEachPath([&] {
    // Coefficients at and just beyond the size where the search changes method, against
    // every group of the codebook.
    const int32_t edges[] = {10961, -10961, 10962, -10962};
    for (int32_t e : edges) {
      for (int j = 0; j < 4; ++j) {
        int32_t c[4] = {0, 0, 0, 0};
        c[j] = e;
        for (int g = 0; g < 64; ++g) {
          const int32_t expected = ReferenceNearest(c, kAdpcmCodebook + 64 * g, 64);
          ASSERT_EQ(NearestCodebookRow(c, kAdpcmCodebook + 64 * g, 64), expected) << e << " " << j << " " << g;
        }
      }
    }
  });
}

TEST(CodebookSearchTest, CodebookRowsFitTheWiderPackedBound) {
  // The packed codebook search stays exact while sum_j (|v_j| + B)^2 <= 2^32 - 1 for every
  // row, with B = kPackedCodebookCoefficientLimit and 2 B within int16.
  EXPECT_LE(2 * kPackedCodebookCoefficientLimit, 32767);
  for (const auto* table : {&kAdpcmCodebook[0], &kAdpcmCoarseCodebook[0]}) {
    const int count = table == &kAdpcmCodebook[0] ? 4096 : 64;
    for (int r = 0; r < count; ++r) {
      int64_t upper = 0;
      for (int j = 0; j < 4; ++j) {
        const int64_t size = std::abs(table[r][j]) + int64_t{kPackedCodebookCoefficientLimit};
        upper += size * size;
      }
      ASSERT_LE(upper, (int64_t{1} << 32) - 1) << r;
    }
  }
}

TEST(CodebookSearchTest, PackedKernelsAtTheCodebookBoundAgreeWithReference) {
  // For every row v of every group, the coefficients at the bound against it (where
  // sum_j (v_j - 2 c_j) v_j is largest) and with it, searched in that row's group by each
  // packed kernel this build and processor offer.
  using Kernel = int32_t (*)(const int32_t[4], const int16_t[8][2][16], const int32_t[8][8]);
  std::vector<Kernel> kernels;
#if ZR_HAVE_SSE2
  if (SetSimdPathForTesting(SimdPath::Sse2) == SimdPath::Sse2) kernels.push_back(NearestOf64RowsSse2);
#endif
#if ZR_HAVE_AVX2
  if (SetSimdPathForTesting(SimdPath::Avx2) == SimdPath::Avx2) kernels.push_back(NearestOf64RowsAvx2);
#endif
  SetSimdPathForTesting(BestSimdPath());
  const int32_t b = kPackedCodebookCoefficientLimit;
  struct Table {
    const int32_t (*rows)[4];
    const int16_t (*blocks)[2][16];
    const int32_t (*norms)[8];
    int count;
  };
  const Table tables[] = {{kAdpcmCodebook, kAdpcmCodebookPacked, kAdpcmCodebookPackedNorms, 4096},
                          {kAdpcmCoarseCodebook, kAdpcmCoarseCodebookPacked, kAdpcmCoarseCodebookPackedNorms, 64}};
  for (const Kernel kernel : kernels) {
    for (const Table& t : tables) {
      for (int r = 0; r < t.count; ++r) {
        const int g = r / 64;
        for (const int32_t side : {-1, 1}) {
          int32_t c[4];
          for (int j = 0; j < 4; ++j) c[j] = (t.rows[r][j] < 0 ? -side : side) * b;
          ASSERT_EQ(kernel(c, t.blocks + 8 * g, t.norms + 8 * g), ReferenceNearest(c, t.rows + 64 * g, 64))
              << t.count << " " << r << " " << side;
        }
      }
    }
  }
}

TEST(CodebookSearchTest, SearchAtTheCodebookBoundAgreesWithReference) {
  ForEachPath([&] {
    // Coefficients at and just beyond the size where the codebook search changes method.
    const int32_t edges[] = {16383, -16383, 16384, -16384, 10962, -10962};
    for (int32_t e : edges) {
      for (int pattern = 0; pattern < 16 + 4; ++pattern) {
        int32_t c[4];
        for (int j = 0; j < 4; ++j) {
          c[j] = pattern < 16 ? ((pattern >> j) & 1 ? -e : e) : (j == pattern - 16 ? e : 1000 - 700 * j);
        }
        const int32_t group = ReferenceNearest(c, kAdpcmCoarseCodebook, 64);
        ASSERT_EQ(SearchAdpcmCodebook(c), group * 64 + ReferenceNearest(c, kAdpcmCodebook + group * 64, 64))
            << e << " " << pattern;
      }
    }
  });
}

TEST(CodebookSearchTest, TiesInAFullGroupGoToTheEarlierRow) {
  ForEachPath([&] {
    int32_t rows[64][4];
    for (int r = 0; r < 64; ++r) {
      rows[r][0] = 20000 - 300 * r;
      rows[r][1] = -20000;
      rows[r][2] = 15000;
      rows[r][3] = 100 * r;
    }
    const int32_t c[4] = {100, 200, -300, 400};
    for (int j = 0; j < 4; ++j) {
      rows[37][j] = c[j] + (j == 1 ? 1 : 0);
      rows[50][j] = c[j] - (j == 1 ? 1 : 0);
      rows[41][j] = c[j] + (j == 3 ? 1 : 0);
    }
    EXPECT_EQ(NearestCodebookRow(c, rows, 64), 37);  // rows 37, 41, 50 all at distance 1
  });
}

TEST(CodebookSearchTest, EqualDistancesInDifferentLanesGoToTheEarlierRow) {
  // Two rows of a 64-row group at the same smallest distance, in the same or different
  // vector lanes, halves, blocks and 32-row halves of the group; the far ones too, where
  // the distances pass 2^31 and come near 2^32, and the values the packed search compares
  // reach both ends of int32 (rows at distance 0 from coefficients at the bound, the others
  // at the largest distance the bound allows). The coefficients
  // beyond the packed bound take the wide search (two or four rows per register, row r in
  // lane r % 2 or r % 4): saturated ones as the fit's floor gives them, with distances near
  // +-2^49, ties between equal rows and between mirror rows where a coefficient is 0.
  struct Tie {
    int first, second;
  };
  const Tie ties[] = {{0, 1},   {3, 4},   {7, 8},   {15, 16}, {16, 17}, {19, 20}, {12, 28},
                      {31, 32}, {33, 49}, {47, 48}, {0, 63},  {62, 63}, {5, 37},  {21, 53},
                      {1, 3},   {2, 6},   {0, 2},   {6, 7}};
  const int32_t max = std::numeric_limits<int32_t>::max();
  const int32_t min = std::numeric_limits<int32_t>::min();
  struct Target {
    int32_t c[4];
    int32_t far[4];        // the other rows
    int32_t near[2][4];    // the tied rows (equally far from c)
  };
  const Target targets[] = {
      {{100, -200, 300, -400}, {21806, 21806, 21806, 21806}, {{103, -197, 303, -397}, {103, -197, 303, -403}}},
      {{10961, -10961, 10961, -10961},
       {-21806, 21806, -21806, 21806},
       {{-21800, 21806, -21806, 21806}, {-21800, 21806, -21806, 21806}}},
      {{-10961, 10961, -10961, 10961}, {21806, -21806, 21806, -21806}, {{0, 0, 0, 0}, {0, 0, 0, 0}}},
      {{10961, -10961, 10961, -10961},
       {-21806, 21806, -21806, 21806},
       {{10961, -10961, 10961, -10961}, {10961, -10961, 10961, -10961}}},
      {{10961, 10961, 10961, 10961},
       {-21806, -21806, -21806, -21806},
       {{-21806, -21806, -21806, -21700}, {-21700, -21806, -21806, -21806}}},
      {{max, max, max, max}, {-21806, -21806, -21806, -21806}, {{21806, 21806, 21806, 21806}, {21806, 21806, 21806, 21806}}},
      {{min, min, min, min}, {21806, 21806, 21806, 21806}, {{-21806, -21806, -21806, -21806}, {-21806, -21806, -21806, -21806}}},
      {{max, min, 0, 0}, {0, 0, 0, 0}, {{21806, -21806, 21806, -3}, {21806, -21806, -21806, 3}}},
      {{min, 0, max, 10962}, {21806, 21806, -21806, -21806}, {{-21806, 7, 21806, 100}, {-21806, -7, 21806, 100}}},
      {{10962, -10962, 10962, -10962}, {-21806, 21806, -21806, 21806}, {{21806, -21806, 21806, -21806}, {21806, -21806, 21806, -21806}}},
      {{-10962, 0, 0, 0}, {21806, 0, 0, 0}, {{-21806, 0, 0, 21806}, {-21806, 0, 0, -21806}}},
  };
  ForEachPath([&] {
    for (const Target& t : targets) {
      for (const Tie& tie : ties) {
        SCOPED_TRACE(testing::Message() << t.c[0] << " rows " << tie.first << " " << tie.second);
        int32_t rows[64][4];
        for (int r = 0; r < 64; ++r) {
          for (int j = 0; j < 4; ++j) rows[r][j] = t.far[j];
        }
        for (int j = 0; j < 4; ++j) {
          rows[tie.first][j] = t.near[0][j];
          rows[tie.second][j] = t.near[1][j];
        }
        ASSERT_EQ(ReferenceNearest(t.c, rows, 64), tie.first);
        EXPECT_EQ(NearestCodebookRow(t.c, rows, 64), tie.first);
        // Every row equally far: the first.
        for (int j = 0; j < 4; ++j) rows[tie.first][j] = rows[tie.second][j] = t.far[j];
        EXPECT_EQ(NearestCodebookRow(t.c, rows, 64), 0);
        // The nearest alone, in the later place.
        for (int j = 0; j < 4; ++j) rows[tie.second][j] = t.near[1][j];
        EXPECT_EQ(NearestCodebookRow(t.c, rows, 64), tie.second);
      }
    }
  });
}

TEST(CodebookSearchTest, DistancesThatDifferByLittleGoToTheNearerRow) {
  // Two rows whose distances differ by less than what single precision resolves at the
  // size of the values the packed search compares (about 2^30 for small coefficients, 2^31
  // for ones at the bound), the nearer one earlier or later, in the same or different
  // lanes, registers and halves of the group; then three at once.
  struct Pair {
    int first, second;
  };
  const Pair pairs[] = {{0, 1}, {2, 6}, {3, 4}, {12, 28}, {30, 33}, {5, 37}, {62, 63}, {0, 63}};
  const int32_t steps[][2] = {{2, 1}, {1, 2}, {5, 4}, {101, 100}, {1, 0}, {0, 1}};
  const int32_t targets[][4] = {{100, -200, 300, -400}, {10961, -10961, 10961, -10961}, {0, 0, 0, 0}};
  ForEachPath([&] {
    for (const auto& c : targets) {
      for (const Pair& p : pairs) {
        for (const auto& step : steps) {
          SCOPED_TRACE(testing::Message() << c[0] << " rows " << p.first << " " << p.second << " steps "
                                          << step[0] << " " << step[1]);
          int32_t rows[64][4];
          for (int r = 0; r < 64; ++r) {
            for (int j = 0; j < 4; ++j) rows[r][j] = c[j] + (j == r % 4 ? 3000 : -2000) + 10 * r;
          }
          // Distances step^2 along coefficient 1 (moved towards 0, which keeps every value
          // within the codebooks' range): 4 and 1, 1 and 4, 25 and 16, ...
          for (int j = 0; j < 4; ++j) {
            const int32_t towardZero = c[j] > 0 ? -1 : 1;
            rows[p.first][j] = c[j] + (j == 1 ? towardZero * step[0] : 0);
            rows[p.second][j] = c[j] + (j == 1 ? towardZero * step[1] : 0);
          }
          const int32_t expected = ReferenceNearest(c, rows, 64);
          ASSERT_EQ(expected, step[0] <= step[1] ? p.first : p.second);
          EXPECT_EQ(NearestCodebookRow(c, rows, 64), expected);
          // A third row between them in row order at the larger of the two distances.
          const int middle = (p.first + p.second) / 2;
          if (middle != p.first && middle != p.second) {
            const int32_t far = step[0] > step[1] ? step[0] : step[1];
            for (int j = 0; j < 4; ++j) rows[middle][j] = c[j] + (j == 1 ? (c[j] > 0 ? -far : far) : 0);
            EXPECT_EQ(NearestCodebookRow(c, rows, 64), ReferenceNearest(c, rows, 64));
          }
        }
      }
    }
  });
}

TEST(CodebookSearchTest, NearestRowsWithinAndAcrossA16BitStepAgreeWithReference) {
  // The SSE2 search first compares the high 16 bits of G = |c|^2 - |c - v|^2 - 4 B^2 - 1 + 2^31
  // (B = kPackedCoefficientLimit for a list of rows) and settles where one row alone has the
  // largest. Coefficients whose G at distance 0 is the first, the second or the last of a
  // step of 2^16 (G mod 2^16 = 0, 1, 65535), small ones and ones at the bound; the nearest
  // row at distance 0 or 1 and the next at distance 1 or 4 (or tied with it), so that the
  // two share the largest high half or fall on the two sides of a step; in several places.
  const int32_t b = kPackedCoefficientLimit;
  const auto closeness = [b](const int32_t c[4], const int32_t v[4]) {
    int64_t g = (int64_t{1} << 31) - 1 - 4 * int64_t{b} * b;
    for (int j = 0; j < 4; ++j) g += int64_t{c[j]} * c[j] - (int64_t{c[j]} - v[j]) * (int64_t{c[j]} - v[j]);
    return static_cast<int32_t>(static_cast<uint32_t>(g));
  };
  const int32_t starts[][4] = {{100, -200, 300, -400}, {b, -b, b, -b}};
  struct Place {
    int first, second;
  };
  const Place places[] = {{0, 1}, {5, 2}, {9, 40}, {63, 31}, {32, 33}, {17, 16}};
  // Offsets of the two nearest rows from c along coefficient 1 (toward 0).
  const int32_t offsets[][2] = {{0, 1}, {1, 0}, {1, -1}, {1, 2}, {0, 2}};
  int shared = 0;
  int apart = 0;
  for (const auto& start : starts) {
    for (const uint32_t step : {0u, 1u, 65535u}) {
      // c: start moved toward 0 until G at distance 0 is at that place of its step.
      int32_t c[4] = {};
      bool found = false;
      for (int d = 0; d < 400 * 512 && !found; ++d) {
        const int32_t move[4] = {d / 512, d % 8, d / 8 % 8, d / 64 % 8};
        for (int j = 0; j < 4; ++j) c[j] = start[j] > 0 ? start[j] - move[j] : start[j] + move[j];
        found = (static_cast<uint32_t>(closeness(c, c)) & 0xFFFFu) == step;
      }
      ASSERT_TRUE(found) << start[0] << " " << step;
      for (const auto& offset : offsets) {
        for (const Place& place : places) {
          SCOPED_TRACE(testing::Message() << c[0] << " step " << step << " offsets " << offset[0] << " "
                                          << offset[1] << " rows " << place.first << " " << place.second);
          int32_t rows[64][4];
          for (int r = 0; r < 64; ++r) {
            for (int j = 0; j < 4; ++j) rows[r][j] = c[j] > 0 ? -21806 + r : 21806 - r;
          }
          const int32_t towardZero = c[1] > 0 ? -1 : 1;
          for (int j = 0; j < 4; ++j) {
            rows[place.first][j] = c[j] + (j == 1 ? towardZero * offset[0] : 0);
            rows[place.second][j] = c[j] + (j == 1 ? towardZero * offset[1] : 0);
          }
          const int32_t expected = ReferenceNearest(c, rows, 64);
          const int other = expected == place.first ? place.second : place.first;
          const bool sameHigh = closeness(c, rows[expected]) >> 16 == closeness(c, rows[other]) >> 16;
          (sameHigh ? shared : apart) += 1;
          ForEachPath([&] { EXPECT_EQ(NearestCodebookRow(c, rows, 64), expected); });
        }
      }
    }
  }
  // Both ways of settling were taken.
  EXPECT_GT(shared, 0);
  EXPECT_GT(apart, 0);
}

TEST(CodebookSearchTest, Int16CopiesEqualTheCodebooks) {
  // The packed places of a group's 64 rows are 64 different ones of its eight blocks'.
  bool taken[8][8] = {};
  for (int r = 0; r < 64; ++r) {
    const int block = PackedBlockOf(r);
    const int position = PackedPositionOf(r);
    ASSERT_TRUE(block >= 0 && block < 8 && position >= 0 && position < 16 && position % 2 == 0) << r;
    ASSERT_FALSE(taken[block][position / 2]) << r;
    taken[block][position / 2] = true;
  }
  struct Table {
    const char* name;
    const int32_t (*rows)[4];
    const int16_t (*blocks)[2][16];
    const int32_t (*norms)[8];
    int count;
  };
  const Table tables[] = {
      {"kAdpcmCodebook", kAdpcmCodebook, kAdpcmCodebookPacked, kAdpcmCodebookPackedNorms, 4096},
      {"kAdpcmCoarseCodebook", kAdpcmCoarseCodebook, kAdpcmCoarseCodebookPacked, kAdpcmCoarseCodebookPackedNorms, 64}};
  for (const Table& t : tables) {
    SCOPED_TRACE(t.name);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(t.blocks) % 16, 0u);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(t.norms) % 16, 0u);
    for (int r = 0; r < t.count; ++r) {
      const int16_t(*group)[2][16] = t.blocks + 8 * (r / 64);
      for (int j = 0; j < 4; ++j) {
        ASSERT_EQ(group[PackedBlockOf(r % 64)][j / 2][PackedPositionOf(r % 64) + j % 2], t.rows[r][j]) << r << " " << j;
      }
      // The offset norm |v|^2 + 4 * 16383^2 + 1 - 2^31, in the row's 32-bit lane.
      int64_t norm = 4 * int64_t{16383} * 16383 + 1 - (int64_t{1} << 31);
      for (int j = 0; j < 4; ++j) norm += int64_t{t.rows[r][j]} * t.rows[r][j];
      ASSERT_EQ(t.norms[8 * (r / 64) + PackedBlockOf(r % 64)][PackedPositionOf(r % 64) / 2], norm) << r;
      ASSERT_EQ(PackedNormOf(t.rows[r], kPackedCodebookCoefficientLimit), norm) << r;
    }
  }
}

TEST(CodebookSearchTest, FirstSetOf64FindsTheLowestBitInEitherHalf) {
  struct Case {
    uint32_t low, high;
    int32_t first;
  };
  const Case cases[] = {{1, 0, 0},           {0x80000000u, 1, 31}, {0, 1, 32},
                        {0, 0x80000000u, 63}, {0xFFFFFFFFu, 0xFFFFFFFFu, 0}, {0x10, 0, 4},
                        {0, 0x10, 36},       {0, 0xFFFFFFFFu, 32}};
  for (const Case& c : cases) EXPECT_EQ(FirstSetOf64(c.low, c.high), c.first) << c.low << " " << c.high;
}

TEST(CodebookSearchTest, ShortRowListsAgreeWithReference) {
  ForEachPath([&] {
    // Row counts with an odd number of four-row blocks (and odd counts), the nearest row in
    // every position, ties included; coefficients inside the packed bound, then beyond it
    // up to the whole int32 range (the wide search), with rows up to the codebook's extremes.
    uint32_t seed = 555;
    auto next = [&seed]() {
      seed = seed * 1664525u + 1013904223u;
      return static_cast<int32_t>(seed >> 8);
    };
    auto full = [&seed]() {
      seed = seed * 1664525u + 1013904223u;
      return static_cast<int32_t>(seed);
    };
    for (const bool wide : {false, true}) {
      for (int count : {4, 8, 12, 20, 60, 64, 1, 7, 63}) {
        for (int trial = 0; trial < 200; ++trial) {
          int32_t rows[64][4];
          for (int r = 0; r < count; ++r) {
            for (int j = 0; j < 4; ++j) rows[r][j] = next() % 21807;
          }
          int32_t c[4];
          for (int j = 0; j < 4; ++j) c[j] = wide ? full() >> (trial % 4 * 7) : next() % 10962;
          if (wide && trial % 5 == 1) c[trial % 4] = trial % 2 ? std::numeric_limits<int32_t>::max()
                                                               : std::numeric_limits<int32_t>::min();
          if (trial % 3 == 0) {  // an exact tie between two rows
            const int a = static_cast<uint32_t>(next()) % count;
            const int b = static_cast<uint32_t>(next()) % count;
            for (int j = 0; j < 4; ++j) {
              rows[a][j] = rows[b][j] = wide ? (c[j] < 0 ? -21806 : 21806) : c[j] + (j == 0 ? 1 : 0);
            }
          }
          ASSERT_EQ(NearestCodebookRow(c, rows, count), ReferenceNearest(c, rows, count))
              << wide << " " << count << " " << trial;
        }
      }
    }
  });
}

// ---- autocorrelation ----

TEST(AutocorrelationTest, MatchesPlainSumsInIncreasingOrder) {
  ForEachPath([&] {
    uint32_t seed = 7;
    for (int trial = 0; trial < 500; ++trial) {
      float x[20];
      for (int i = 0; i < 20; ++i) {
        seed = seed * 1664525u + 1013904223u;
        const float unit = static_cast<float>(static_cast<int32_t>(seed)) * (1.0f / 2147483648.0f);
        x[i] = unit * (trial % 2 ? 8388608.0f : 3.0f);
      }
      if (trial % 7 == 0) x[trial % 20] = 0.0f;
      float expected[5];
      for (int m = 0; m <= 4; ++m) {
        float sum = 0.0f;
        for (int i = 0; i < 20 - m; ++i) sum = sum + x[i] * x[i + m];
        expected[m] = sum;
      }
      float r[5];
      WindowAutocorrelation(x, r);
      for (int m = 0; m <= 4; ++m) ASSERT_EQ(r[m], expected[m]) << trial << " " << m;
    }
  });
}

// ---- residual power ----

// The residual power as plainly written: predictions summed in increasing j, rounded half
// up, saturated, clamped to 24 bits; squares summed in time order.
float ReferenceResidualPower(const float x[20], const int32_t row[4]) {
  float sum = 0.0f;
  for (int n = 4; n < 20; ++n) {
    float p = 0.0f;
    for (int j = 0; j < 4; ++j) p = p + (static_cast<float>(row[j]) * x[n - 1 - j]) * 0.0001220703125f;
    int32_t q = FloorToInt32(p + 0.5f);
    if (q > 8388607) q = 8388607;
    if (q < -8388608) q = -8388608;
    const float d = static_cast<float>(q) - x[n];
    sum = sum + d * d;
  }
  return sum * 0.0625f;
}

TEST(ResidualPowerTest, MatchesPlainComputation) {
  ForEachPath([&] {
    uint32_t seed = 11;
    auto next = [&seed]() {
      seed = seed * 1664525u + 1013904223u;
      return static_cast<int32_t>(seed);
    };
    for (int trial = 0; trial < 2000; ++trial) {
      float x[20];
      const float scale = trial % 3 == 0 ? 8388608.0f : (trial % 3 == 1 ? 1000.0f : 2.5f);
      for (int i = 0; i < 20; ++i) x[i] = static_cast<float>(next()) * (1.0f / 2147483648.0f) * scale;
      if (trial % 4 == 0) {
        for (float& v : x) v = std::floor(v);  // integer samples give exact half-way cases
      }
      const int32_t* row = kAdpcmCodebook[static_cast<uint32_t>(next()) % 4096];
      ASSERT_EQ(PredictionResidualPower(x, row), ReferenceResidualPower(x, row)) << trial;
    }
  });
}

TEST(ResidualPowerTest, RoundsPredictionsHalfUpAndClamps) {
  ForEachPath([&] {
    // Coefficient 0.5 on the previous sample: predictions of 0.5 * x[n-1] rounded half up.
    const int32_t half[4] = {4096, 0, 0, 0};
    float x[20] = {};
    x[3] = 3.0f;  // x[4] is predicted as floor(1.5 + 0.5) = 2, residual -2
    float expected = 4.0f;
    EXPECT_EQ(PredictionResidualPower(x, half), expected * 0.0625f);

    x[3] = -3.0f;  // floor(-1.5 + 0.5) = -1
    EXPECT_EQ(PredictionResidualPower(x, half), 1.0f * 0.0625f);

    // A huge coefficient saturates the prediction at the 24-bit limit.
    const int32_t huge[4] = {21657 * 100, 0, 0, 0};
    float y[20] = {};
    y[3] = 8000000.0f;
    const float d = 8388607.0f - 0.0f;
    EXPECT_EQ(PredictionResidualPower(y, huge), (d * d) * 0.0625f);
  });
}

// ---- SelectPrediction ----

StreamParams FullParams() {
  StreamParams p{};
  SetStreamParams(p, 5, 1, 24);  // AMODE 9, five channels, LFE
  return p;
}

// Runs the codebook row forward from a four-sample history with exactly the coder's
// arithmetic, so that the row predicts every one of the 16 samples without error.
void PerfectlyPredicted(const int32_t row[4], const float history[4], float x[20]) {
  for (int i = 0; i < 4; ++i) x[i] = history[i];
  for (int n = 4; n < 20; ++n) {
    float p = 0.0f;
    for (int j = 0; j < 4; ++j) p = p + (static_cast<float>(row[j]) * x[n - 1 - j]) * 0.0001220703125f;
    x[n] = static_cast<float>(FloorToInt32(p + 0.5f));
  }
}

class SelectPredictionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    state = std::make_unique<CodingState>();
    params = FullParams();
    std::memset(scaleValue, 0, sizeof scaleValue);
    std::memset(priority, 0, sizeof priority);
  }

  void Load(int ch, int sb, const float x[20]) {
    for (int i = 0; i < 4; ++i) state->reconstruction[ch][sb][i] = x[i];
    for (int s = 0; s < 8; ++s) {
      state->subbandSamples[ch][0][sb][s] = x[4 + s];
      state->subbandSamples[ch][1][sb][s] = x[12 + s];
    }
  }

  // The coder's steps 1 and 2.
  int32_t Run() {
    MeasureSubbands(params, *state, scaleValue, priority);
    return SelectPrediction(params, *state, scaleValue, priority);
  }

  std::unique_ptr<CodingState> state;
  StreamParams params;
  ScaleValues scaleValue;
  AllocationPriorities priority;
};

// Row 192 started from this history decays without a transient and is refitted to itself.
constexpr int kPerfectRow = 192;
constexpr float kPerfectHistory[4] = {1000.0f, -3000.0f, 5000.0f, 20000.0f};

TEST_F(SelectPredictionTest, PerfectlyPredictedSubbandTakesPredictionWithZeroResidual) {
  float x[20];
  PerfectlyPredicted(kAdpcmCodebook[kPerfectRow], kPerfectHistory, x);
  params.channelCount = 2;
  Load(1, 6, x);
  const int32_t count = Run();
  ASSERT_EQ(state->tmode[1][6], 0);
  EXPECT_EQ(count, 1);
  EXPECT_EQ(state->pmode[1][6], 1);
  EXPECT_EQ(state->pvqIndex[1][6], kPerfectRow);
  for (int j = 0; j < 4; ++j) EXPECT_EQ(state->predictionCoeffs[1][6][j], kAdpcmCodebook[kPerfectRow][j]);
  EXPECT_EQ(scaleValue[1][6][0], 0.0f);
  EXPECT_EQ(scaleValue[1][6][1], 0.0f);
  EXPECT_EQ(priority[1][6], 0.0f);
}

TEST_F(SelectPredictionTest, FirstFramePredictsFromZeroHistory) {
  // The same 16 samples without their history: the first prediction starts from zeros, so
  // the residual now carries the first sample at least.
  float x[20];
  PerfectlyPredicted(kAdpcmCodebook[kPerfectRow], kPerfectHistory, x);
  for (int i = 0; i < 4; ++i) x[i] = 0.0f;
  params.channelCount = 1;
  Load(0, 6, x);
  Run();
  ASSERT_EQ(state->tmode[0][6], 0);
  const int32_t pvq = state->pvqIndex[0][6];
  const float residual = PredictionResidualPower(x, kAdpcmCodebook[pvq]);
  EXPECT_GE(residual, x[4] * x[4] * 0.0625f);
  if (state->pmode[0][6] == 1) {
    EXPECT_EQ(scaleValue[0][6][0], static_cast<float>(std::sqrt(static_cast<double>(residual))));
    EXPECT_EQ(priority[0][6], residual);
  }
}

TEST_F(SelectPredictionTest, TransientsAndHighSubbandsNeverPredict) {
  float x[20];
  PerfectlyPredicted(kAdpcmCodebook[kPerfectRow], kPerfectHistory, x);
  params.channelCount = 1;
  for (int sb = 0; sb < 32; ++sb) Load(0, sb, x);
  // Subband 2 becomes a transient: silence, then the signal.
  for (int s = 0; s < 8; ++s) state->subbandSamples[0][0][2][s] = 0.0f;
  for (int sb = 0; sb < 32; ++sb) state->pvqIndex[0][sb] = -1;
  const int32_t count = Run();
  ASSERT_EQ(state->tmode[0][2], 1);
  EXPECT_EQ(state->pmode[0][2], 0);
  EXPECT_EQ(state->pvqIndex[0][2], -1) << "a transient is not analysed";
  for (int sb = 0; sb < 15; ++sb) {
    if (sb != 2) {
      EXPECT_EQ(state->pmode[0][sb], 1) << sb;
    }
  }
  for (int sb = 15; sb < 32; ++sb) {
    EXPECT_EQ(state->pmode[0][sb], 0) << sb;
    EXPECT_EQ(state->pvqIndex[0][sb], -1) << sb;
  }
  EXPECT_EQ(count, 14);
}

TEST_F(SelectPredictionTest, DecisionNeedsMoreThanTwoRootTwoGain) {
  // A noisy subband: take its residual R, then set the RMS so that v*v sits on either side
  // of R * 2 sqrt(2) in double precision.
  float x[20];
  uint32_t seed = 99;
  for (int i = 0; i < 20; ++i) {
    seed = seed * 1664525u + 1013904223u;
    x[i] = static_cast<float>(static_cast<int32_t>(seed >> 16) - 32768);
  }
  params.channelCount = 1;
  Load(0, 3, x);
  MeasureSubbands(params, *state, scaleValue, priority);
  ASSERT_EQ(state->tmode[0][3], 0);
  SelectPrediction(params, *state, scaleValue, priority);
  const float residual = PredictionResidualPower(x, kAdpcmCodebook[state->pvqIndex[0][3]]);
  ASSERT_GT(residual, 0.0f);

  const double limit = static_cast<double>(residual) * 2.8284271247461903;
  float v = static_cast<float>(std::sqrt(limit));
  while (static_cast<double>(v * v) > limit) v = std::nextafter(v, 0.0f);
  const float below = v;  // largest v with v*v not above the limit
  float above = below;
  while (!(static_cast<double>(above * above) > limit)) above = std::nextafter(above, 1e30f);

  struct Case {
    float rms;
    uint8_t pmode;
  };
  for (const Case& c : {Case{below, 0}, Case{above, 1}}) {
    SCOPED_TRACE(c.rms);
    scaleValue[0][3][0] = c.rms;
    scaleValue[0][3][1] = 5.0f;
    priority[0][3] = 7.0f;
    SelectPrediction(params, *state, scaleValue, priority);
    EXPECT_EQ(state->pmode[0][3], c.pmode);
    if (c.pmode == 1) {
      EXPECT_EQ(scaleValue[0][3][0], static_cast<float>(std::sqrt(static_cast<double>(residual))));
      EXPECT_EQ(scaleValue[0][3][1], 0.0f);
      EXPECT_EQ(priority[0][3], residual);
    } else {
      EXPECT_EQ(scaleValue[0][3][0], c.rms);
      EXPECT_EQ(scaleValue[0][3][1], 5.0f);
      EXPECT_EQ(priority[0][3], 7.0f);
    }
  }
}

TEST_F(SelectPredictionTest, SilentSteadySubbandStaysFiniteAndUnpredicted) {
  // With VQSUB 0 no subband can be a transient, so silent subbands reach the analysis with
  // a zero window: the recursion must stop at once instead of dividing by zero.
  params.vqsub = 0;
  params.channelCount = 1;
  const int32_t count = Run();
  EXPECT_EQ(count, 0);
  const int32_t zero[4] = {0, 0, 0, 0};
  for (int sb = 0; sb < 15; ++sb) {
    ASSERT_EQ(state->tmode[0][sb], 0);
    EXPECT_EQ(state->pmode[0][sb], 0);
    EXPECT_EQ(state->pvqIndex[0][sb], SearchAdpcmCodebook(zero));
    EXPECT_EQ(scaleValue[0][sb][0], 0.0f);
  }
}

TEST_F(SelectPredictionTest, UnconfiguredChannelsAreUntouched) {
  float x[20];
  PerfectlyPredicted(kAdpcmCodebook[kPerfectRow], kPerfectHistory, x);
  for (int ch = 0; ch < 5; ++ch) Load(ch, 0, x);
  params.channelCount = 5;
  MeasureSubbands(params, *state, scaleValue, priority);
  params.channelCount = 2;
  std::memset(state->pmode[2], 9, sizeof state->pmode[2]);
  const int32_t count = SelectPrediction(params, *state, scaleValue, priority);
  EXPECT_EQ(count, 2);
  EXPECT_EQ(state->pmode[0][0], 1);
  EXPECT_EQ(state->pmode[1][0], 1);
  EXPECT_EQ(state->pmode[2][0], 9);
  EXPECT_EQ(state->pvqIndex[2][0], 0);
}

TEST_F(SelectPredictionTest, CountMatchesPredictedSubbandsOnBusySignals) {
  // Tones of different frequencies per subband: many are predictable, none may break the
  // invariants.
  for (int ch = 0; ch < 5; ++ch) {
    for (int sb = 0; sb < 32; ++sb) {
      float x[20];
      const double w = 0.05 + 0.17 * sb + 0.3 * ch;
      for (int i = 0; i < 20; ++i) {
        x[i] = static_cast<float>(std::lround(20000.0 * std::cos(w * i) + 300.0 * std::sin(7.0 * i + ch)));
      }
      Load(ch, sb, x);
    }
  }
  const int32_t count = Run();
  int32_t predicted = 0;
  for (int ch = 0; ch < 5; ++ch) {
    for (int sb = 0; sb < 32; ++sb) {
      if (state->pmode[ch][sb] == 1) {
        ++predicted;
        EXPECT_EQ(state->tmode[ch][sb], 0);
        EXPECT_LT(sb, 15);
        EXPECT_GE(state->pvqIndex[ch][sb], 0);
        EXPECT_LT(state->pvqIndex[ch][sb], 4096);
        EXPECT_TRUE(std::isfinite(scaleValue[ch][sb][0]));
      }
    }
  }
  EXPECT_EQ(count, predicted);
  EXPECT_GT(count, 0);
}

// SelectPrediction for one subband as the plain composition of its steps.
struct ReferenceResult {
  uint8_t pmode;
  int32_t pvq;
  float scale[2];
  float priority;
};

ReferenceResult ReferenceSelect(const float x[20], const float scale[2], float priority) {
  float r[5];
  WindowAutocorrelation(x, r);
  float a[4];
  LevinsonDurbin(r, a);
  int32_t c[4];
  for (int j = 0; j < 4; ++j) c[j] = FloorToInt32(a[j] * 8192.0f);
  const int32_t group = ReferenceNearest(c, kAdpcmCoarseCodebook, 64);
  ReferenceResult result{0, group * 64 + ReferenceNearest(c, kAdpcmCodebook + group * 64, 64),
                         {scale[0], scale[1]}, priority};
  const float residual = ReferenceResidualPower(x, kAdpcmCodebook[result.pvq]);
  if (static_cast<double>(scale[0] * scale[0]) > static_cast<double>(residual) * 2.8284271247461903) {
    result.pmode = 1;
    result.scale[0] = static_cast<float>(std::sqrt(static_cast<double>(residual)));
    result.scale[1] = 0.0f;
    result.priority = residual;
  }
  return result;
}

// The vector fits on windows of tiny samples (subnormal, and products around 2^-113, where
// a term (c 2^-13) x is not the float (c x) 2^-13), with denormal results flushed and not,
// and on windows whose history is not finite beside huge samples (where such a term stays
// finite while c x overflows, so the kernels must keep the two products): the row and the
// residual power of every lane are the plain steps'.
TEST(FitAndSearchTest, TinyAndHugeSamplesMatchThePlainSteps) {
  using Kernel = void (*)(const float* const*, const float* const*, const float* const*, int, int32_t*, float*);
  struct Path {
    SimdPath path;
    Kernel kernel;
    int lanes;
  };
  std::vector<Path> kernels;
#if ZR_HAVE_SSE2
  kernels.push_back({SimdPath::Sse2, FitAndSearchSse2, 8});
#endif
#if ZR_HAVE_AVX2
  kernels.push_back({SimdPath::Avx2, FitAndSearchAvx2, 16});
#endif
  uint32_t seed = 99;
  auto next = [&seed]() {
    seed = seed * 1664525u + 1013904223u;
    return seed;
  };
  auto unit = [&next]() { return static_cast<float>(static_cast<int32_t>(next())) * (1.0f / 2147483648.0f); };
  for (const Path& k : kernels) {
    if (SetSimdPathForTesting(k.path) != k.path) continue;
    SCOPED_TRACE(testing::Message() << "path " << static_cast<int>(k.path));
    for (int trial = 0; trial < 4000; ++trial) {
      SCOPED_TRACE(trial);
      const bool flush = trial % 2 == 1;
      const bool huge = trial % 8 >= 6;
      float x[16][20];
      const float* history[16];
      const float* first[16];
      const float* second[16];
      for (int l = 0; l < k.lanes; ++l) {
        for (int i = 0; i < 20; ++i) {
          const uint32_t pick = next() % 8;
          if (huge) {
            // History: one not finite sample beside samples whose products overflow.
            x[l][i] = i >= 4 ? unit() * 1000.0f : std::ldexp(unit(), 100 + static_cast<int>(next() % 28));
          } else if (pick == 0) {
            x[l][i] = 0.0f;
          } else if (pick < 5) {
            x[l][i] = std::ldexp(unit(), -149 + static_cast<int>(next() % 64));
          } else {
            x[l][i] = std::ldexp(unit(), -30 + static_cast<int>(next() % 40));
          }
        }
        if (huge && l == 0) {
          const float inf = std::numeric_limits<float>::infinity();
          const float notFinite[3] = {inf, -inf, std::numeric_limits<float>::quiet_NaN()};
          x[l][0] = notFinite[next() % 3];
        }
        history[l] = x[l];
        first[l] = x[l] + 4;
        second[l] = x[l] + 12;
      }
      int32_t pvq[16];
      float residual[16];
      {
        std::optional<FlushToZeroScope> scope;
        if (flush) scope.emplace();
        k.kernel(history, first, second, k.lanes, pvq, residual);
      }
      for (int l = 0; l < k.lanes; ++l) {
        SCOPED_TRACE(l);
        std::optional<FlushToZeroScope> scope;
        if (flush) scope.emplace();
        const float none[2] = {0.0f, 0.0f};
        const int32_t want = ReferenceSelect(x[l], none, 0.0f).pvq;
        const float power = ReferenceResidualPower(x[l], kAdpcmCodebook[want]);
        ASSERT_EQ(pvq[l], want);
        ASSERT_EQ(std::memcmp(&residual[l], &power, sizeof power), 0) << residual[l] << " " << power;
      }
    }
  }
  SetSimdPathForTesting(BestSimdPath());
}

TEST_F(SelectPredictionTest, EverySubbandMatchesThePlainSteps) {
  // Frames of tones, noise, near-silence, huge, constant and non-finite windows (a
  // non-finite sample in the history or in the subsubframes), with random
  // transients and channel counts, so that any number of subbands is analysed.
  uint32_t seed = 2024;
  auto next = [&seed]() {
    seed = seed * 1664525u + 1013904223u;
    return seed;
  };
  auto unit = [&next]() { return static_cast<float>(static_cast<int32_t>(next())) * (1.0f / 2147483648.0f); };
  // On every vector path the processor offers, each from the same frames.
  for (const SimdPath path : {SimdPath::Scalar, SimdPath::Sse2, SimdPath::Avx2}) {
    if (SetSimdPathForTesting(path) != path) {
      std::printf("[ SKIPPED  ] path %d: this processor lacks it\n", static_cast<int>(path));
      continue;
    }
    SCOPED_TRACE(testing::Message() << "path " << static_cast<int>(path));
    seed = 2024;
    for (int trial = 0; trial < 300; ++trial) {
      SCOPED_TRACE(trial);
      params.channelCount = 1 + trial % 5;
      for (int ch = 0; ch < 5; ++ch) {
        for (int sb = 0; sb < 32; ++sb) {
          float x[20];
          const int kind = static_cast<int>(next() % 11);
          const float level = std::ldexp(1.0f, static_cast<int>(next() % 48) - 24);
          const double w = 0.05 + 3.0 * (next() % 1000) / 1000.0;
          for (int i = 0; i < 20; ++i) {
            switch (kind) {
              case 0: x[i] = unit() * level; break;
              case 1: x[i] = static_cast<float>(std::cos(w * i)) * level + unit() * level * 0.001f; break;
              case 2: x[i] = std::floor(static_cast<float>(std::cos(w * i)) * 8000000.0f); break;
              case 3: x[i] = level; break;
              case 4: x[i] = unit() * 1e-40f; break;
              case 5: x[i] = unit() * 3e38f; break;
              case 6: x[i] = i == 7 ? std::numeric_limits<float>::infinity() : unit(); break;
              case 7: x[i] = i == 9 ? std::numeric_limits<float>::quiet_NaN() : unit() * 1e6f; break;
              // Only the history not finite: the predictions from it are, the samples not.
              case 9: x[i] = i == 2 ? std::numeric_limits<float>::quiet_NaN() : unit() * 1e6f; break;
              case 10: x[i] = i == 1 ? -std::numeric_limits<float>::infinity() : unit() * 1e6f; break;
              default: x[i] = i % 2 ? level : -level; break;
            }
          }
          Load(ch, sb, x);
        }
      }
      MeasureSubbands(params, *state, scaleValue, priority);
      for (int ch = 0; ch < 5; ++ch) {
        for (int sb = 0; sb < 32; ++sb) {
          if (next() % 4 == 0) state->tmode[ch][sb] = 1;
          if (next() % 8 == 0) scaleValue[ch][sb][0] = unit() * 1e7f;
          state->pvqIndex[ch][sb] = -1;
        }
      }
      ScaleValues before;
      AllocationPriorities priorityBefore;
      std::memcpy(before, scaleValue, sizeof before);
      std::memcpy(priorityBefore, priority, sizeof priorityBefore);
      const int32_t count = SelectPrediction(params, *state, scaleValue, priority);
      int32_t expectedCount = 0;
      for (int ch = 0; ch < params.channelCount; ++ch) {
        for (int sb = 0; sb < 15; ++sb) {
          SCOPED_TRACE(testing::Message() << "ch " << ch << " sb " << sb);
          if (state->tmode[ch][sb] == 1) {
            ASSERT_EQ(state->pmode[ch][sb], 0);
            ASSERT_EQ(state->pvqIndex[ch][sb], -1);
            continue;
          }
          float x[20];
          for (int i = 0; i < 4; ++i) x[i] = state->reconstruction[ch][sb][i];
          for (int s = 0; s < 8; ++s) {
            x[4 + s] = state->subbandSamples[ch][0][sb][s];
            x[12 + s] = state->subbandSamples[ch][1][sb][s];
          }
          const ReferenceResult want = ReferenceSelect(x, before[ch][sb], priorityBefore[ch][sb]);
          expectedCount += want.pmode;
          ASSERT_EQ(state->pvqIndex[ch][sb], want.pvq);
          for (int j = 0; j < 4; ++j) ASSERT_EQ(state->predictionCoeffs[ch][sb][j], kAdpcmCodebook[want.pvq][j]);
          ASSERT_EQ(state->pmode[ch][sb], want.pmode);
          for (int h = 0; h < 2; ++h) {
            ASSERT_EQ(std::memcmp(&scaleValue[ch][sb][h], &want.scale[h], sizeof(float)), 0) << h;
          }
          ASSERT_EQ(std::memcmp(&priority[ch][sb], &want.priority, sizeof(float)), 0);
        }
      }
      ASSERT_EQ(count, expectedCount);
    }
  }
  SetSimdPathForTesting(BestSimdPath());
}

}  // namespace
