// The SSE2 kernels of the prediction analysis (prediction_sse2.h): lane by lane the
// single-precision and integer operations of the plain steps in prediction.cpp.
#include "coding/prediction_sse2.h"

#if ZR_HAVE_SSE2
#include <emmintrin.h>

#include <cmath>
#include <cstdint>

#include "coding/coding_tables.h"
#include "coding/prediction_steps.h"
#include "format/bitstream_tables.h"

namespace zrdts {

namespace {

constexpr int kOrder = 4;
constexpr int kWindow = 20;                        // 4 history samples + the frame's 16
constexpr float kCodebookUnitsPerOne = 8192.0f;    // 2^13 codebook units make 1.0
constexpr float kCodebookUnit = 0.0001220703125f;  // 2^-13: the value of one codebook unit
constexpr int32_t kSampleMin = -8388608;
constexpr int32_t kSampleMax = 8388607;

// G = 2 c.v - N of rows 4q..4q+3 in row order, exact int32 (prediction_packed.h; the
// targets hold the pairs 2c), largest where the distance is smallest.
inline __m128i PackedClosenessSse2(int q, __m128i target01, __m128i target23, const int16_t blocks[8][2][16],
                                   const int32_t norms[8][8]) {
  const int b = PackedBlockOf(4 * q);
  const int at = PackedPositionOf(4 * q);
  const __m128i dot01 = _mm_madd_epi16(_mm_load_si128(reinterpret_cast<const __m128i*>(blocks[b][0] + at)), target01);
  const __m128i dot23 = _mm_madd_epi16(_mm_load_si128(reinterpret_cast<const __m128i*>(blocks[b][1] + at)), target23);
  const __m128i norm = _mm_load_si128(reinterpret_cast<const __m128i*>(norms[b] + at / 2));
  return _mm_sub_epi32(_mm_add_epi32(dot01, dot23), norm);
}

// The largest G of all rows is found first, then the first row that has it: the row a scan
// keeping its first strict minimum distance ends on. Four compare-and-select steps per
// int32 maximum (SSE2 has no pmaxsd), taken only where the 16-bit pass below cannot decide.
[[gnu::noinline]] int32_t NearestPackedExactSse2(__m128i target01, __m128i target23, const int16_t blocks[8][2][16],
                                                 const int32_t norms[8][8]) {
  // closeness[q]: G of rows 4q..4q+3 in row order.
  __m128i closeness[16];
#pragma GCC unroll 16
  for (int q = 0; q < 16; ++q) closeness[q] = PackedClosenessSse2(q, target01, target23, blocks, norms);
  const auto higher = [](__m128i a, __m128i b) {
    const __m128i greater = _mm_cmpgt_epi32(a, b);
    return _mm_or_si128(_mm_and_si128(greater, a), _mm_andnot_si128(greater, b));
  };
  // Four running maxima rather than one chain (the maximum is the same in any order).
  __m128i high[4] = {closeness[0], closeness[1], closeness[2], closeness[3]};
#pragma GCC unroll 12
  for (int q = 4; q < 16; ++q) high[q & 3] = higher(high[q & 3], closeness[q]);
  __m128i closest = higher(higher(high[0], high[1]), higher(high[2], high[3]));
  // Every lane to the largest of the four.
  closest = higher(closest, _mm_shuffle_epi32(closest, _MM_SHUFFLE(1, 0, 3, 2)));
  closest = higher(closest, _mm_shuffle_epi32(closest, _MM_SHUFFLE(2, 3, 0, 1)));
  // Bit r of found[h]: row 32h + r has the smallest distance (the compare masks narrowed to
  // one byte per row, in row order).
  uint32_t found[2];
#pragma GCC unroll 2
  for (int h = 0; h < 2; ++h) {
    uint32_t bits = 0;
#pragma GCC unroll 2
    for (int half = 0; half < 2; ++half) {
      const __m128i* g = closeness + 8 * h + 4 * half;
      const __m128i lo = _mm_packs_epi32(_mm_cmpeq_epi32(g[0], closest), _mm_cmpeq_epi32(g[1], closest));
      const __m128i hi = _mm_packs_epi32(_mm_cmpeq_epi32(g[2], closest), _mm_cmpeq_epi32(g[3], closest));
      bits |= static_cast<uint32_t>(_mm_movemask_epi8(_mm_packs_epi16(lo, hi))) << (16 * half);
    }
    found[h] = bits;
  }
  return FirstSetOf64(found[0], found[1]);
}

// The first pass compares only the high halves G >> 16 (exact in int16), with pmaxsw. The
// floor of G / 2^16 never decreases as G grows, so a row alone in having the largest high
// half has a larger G than every other row: it is the one row at the smallest distance, the
// plain search's result. Where several rows share the largest high half (about 1.5 % of the
// searches on music), the exact int32 search decides.
inline int32_t NearestPackedSse2(uint32_t pair01, uint32_t pair23, const int16_t blocks[8][2][16],
                                 const int32_t norms[8][8]) {
  const __m128i target01 = _mm_set1_epi32(static_cast<int32_t>(pair01));
  const __m128i target23 = _mm_set1_epi32(static_cast<int32_t>(pair23));
  // coarse[p]: G >> 16 of rows 8p..8p+7 in row order.
  __m128i coarse[8];
#pragma GCC unroll 8
  for (int p = 0; p < 8; ++p) {
    coarse[p] = _mm_packs_epi32(_mm_srai_epi32(PackedClosenessSse2(2 * p, target01, target23, blocks, norms), 16),
                                _mm_srai_epi32(PackedClosenessSse2(2 * p + 1, target01, target23, blocks, norms), 16));
  }
  __m128i top = _mm_max_epi16(_mm_max_epi16(_mm_max_epi16(coarse[0], coarse[1]), _mm_max_epi16(coarse[2], coarse[3])),
                              _mm_max_epi16(_mm_max_epi16(coarse[4], coarse[5]), _mm_max_epi16(coarse[6], coarse[7])));
  top = _mm_max_epi16(top, _mm_shuffle_epi32(top, _MM_SHUFFLE(1, 0, 3, 2)));
  top = _mm_max_epi16(top, _mm_shuffle_epi32(top, _MM_SHUFFLE(2, 3, 0, 1)));
  top = _mm_max_epi16(top, _mm_shufflelo_epi16(top, _MM_SHUFFLE(2, 3, 0, 1)));
  top = _mm_shuffle_epi32(top, _MM_SHUFFLE(0, 0, 0, 0));  // lanes 0 and 1 hold the largest
  // Bit r of found[h]: row 32h + r has the largest high half.
  uint32_t found[2];
#pragma GCC unroll 2
  for (int h = 0; h < 2; ++h) {
    const __m128i* c = coarse + 4 * h;
    const __m128i lo = _mm_packs_epi16(_mm_cmpeq_epi16(c[0], top), _mm_cmpeq_epi16(c[1], top));
    const __m128i hi = _mm_packs_epi16(_mm_cmpeq_epi16(c[2], top), _mm_cmpeq_epi16(c[3], top));
    found[h] = static_cast<uint32_t>(_mm_movemask_epi8(lo)) | static_cast<uint32_t>(_mm_movemask_epi8(hi)) << 16;
  }
  // One bit set in all: no branch on which half holds it (either, about evenly).
  const uint32_t several = (found[0] & (found[0] - 1)) | (found[1] & (found[1] - 1)) |
                           (found[1] & (0u - static_cast<uint32_t>(found[0] != 0)));
  if (__builtin_expect(several == 0, 1)) return FirstSetOf64(found[0], found[1]);
  return NearestPackedExactSse2(target01, target23, blocks, norms);
}

// The wide exact search (SearchWideCodebook in prediction_packed.h says why every step is
// exact in double precision), two rows per register: each row as [v0 v1] and [v2 v3], its
// distance sum_j v_j (v_j - 2 c_j) as the sum of the lanes of the two halves' products. The
// distances are kept in row order; the smallest of all is found first, then the first row
// that has it: the row a scan keeping its first strict minimum ends on.
inline int32_t NearestWideSse2(const int32_t c[4], const int32_t rows[][4]) {
  const __m128d twice01 = _mm_set_pd(2.0 * c[1], 2.0 * c[0]);
  const __m128d twice23 = _mm_set_pd(2.0 * c[3], 2.0 * c[2]);
  const auto halves = [&](const int32_t* v) {
    const __m128d v01 = _mm_cvtepi32_pd(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(v)));
    const __m128d v23 = _mm_cvtepi32_pd(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(v + 2)));
    return _mm_add_pd(_mm_mul_pd(v01, _mm_sub_pd(v01, twice01)), _mm_mul_pd(v23, _mm_sub_pd(v23, twice23)));
  };
  alignas(16) double distance[64];
  __m128d low[2];
#pragma GCC unroll 32
  for (int q = 0; q < 32; ++q) {  // rows 2q and 2q + 1
    const __m128d a = halves(rows[2 * q]);
    const __m128d b = halves(rows[2 * q + 1]);
    const __m128d d = _mm_add_pd(_mm_unpacklo_pd(a, b), _mm_unpackhi_pd(a, b));
    _mm_store_pd(distance + 2 * q, d);
    low[q & 1] = q < 2 ? d : _mm_min_pd(low[q & 1], d);
  }
  __m128d smallest = _mm_min_pd(low[0], low[1]);
  smallest = _mm_min_pd(smallest, _mm_unpackhi_pd(smallest, smallest));
  smallest = _mm_unpacklo_pd(smallest, smallest);
  for (int q = 0; q < 32; ++q) {
    const int found = _mm_movemask_pd(_mm_cmpeq_pd(_mm_load_pd(distance + 2 * q), smallest));
    if (found != 0) return 2 * q + __builtin_ctz(static_cast<unsigned>(found));
  }
  return 63;  // not reached: some row has the smallest distance
}

}  // namespace

int32_t NearestOf64RowsWideSse2(const int32_t c[4], const int32_t rows[64][4]) {
  return NearestWideSse2(c, rows);
}

int32_t NearestOf64RowsSse2(const int32_t c[4], const int16_t blocks[8][2][16], const int32_t norms[8][8]) {
  return NearestPackedSse2(PackedPair(c, 0), PackedPair(c, 2), blocks, norms);
}

void WindowAutocorrelationSse2(const float x[20], float r[5]) {
  // Lane m of `low` accumulates x[i] * x[i + m] for m = 0..3, lane 0 of `high` for m = 4,
  // each in increasing i exactly as a scalar sum would; i = 0..15 is valid for every m, the
  // shorter tails follow one by one.
  alignas(16) float padded[kWindow + 4];
  for (int i = 0; i < kWindow; ++i) padded[i] = x[i];
  for (int i = kWindow; i < kWindow + 4; ++i) padded[i] = 0.0f;
  __m128 low = _mm_setzero_ps();
  __m128 high = _mm_setzero_ps();
  for (int i = 0; i < kWindow - kOrder; ++i) {
    const __m128 xi = _mm_set1_ps(padded[i]);
    low = _mm_add_ps(low, _mm_mul_ps(xi, _mm_loadu_ps(padded + i)));
    high = _mm_add_ps(high, _mm_mul_ps(xi, _mm_loadu_ps(padded + i + 4)));
  }
  alignas(16) float lanes[8];
  _mm_storeu_ps(lanes, low);
  _mm_storeu_ps(lanes + 4, high);
  for (int m = 0; m <= kOrder; ++m) {
    float sum = lanes[m];
    for (int i = kWindow - kOrder; i < kWindow - m; ++i) sum = sum + x[i] * x[i + m];
    r[m] = sum;
  }
}

float PredictionResidualPowerSse2(const float x[20], const int32_t row[4]) {
  float squares[kWindow - kOrder];
  // Four consecutive predictions per step, each lane with the scalar sequence of
  // operations. Clamping before the floor gives the same integer as clamping after it, and
  // lets a plain truncating conversion do the floor; a NaN prediction becomes 0 as in
  // FloorToInt32.
  const __m128 scale = _mm_set1_ps(kCodebookUnit);
  const __m128 half = _mm_set1_ps(0.5f);
  const __m128 lowest = _mm_set1_ps(static_cast<float>(kSampleMin));
  const __m128 highest = _mm_set1_ps(static_cast<float>(kSampleMax));
  __m128 coefficient[kOrder];
  for (int j = 0; j < kOrder; ++j) coefficient[j] = _mm_set1_ps(static_cast<float>(row[j]));
  for (int n = kOrder; n < kWindow; n += 4) {
    __m128 p = _mm_setzero_ps();
    for (int j = 0; j < kOrder; ++j) {
      p = _mm_add_ps(p, _mm_mul_ps(_mm_mul_ps(coefficient[j], _mm_loadu_ps(x + n - 1 - j)), scale));
    }
    __m128 v = _mm_add_ps(p, half);
    v = _mm_and_ps(v, _mm_cmpord_ps(v, v));
    v = _mm_min_ps(_mm_max_ps(v, lowest), highest);
    __m128i q = _mm_cvttps_epi32(v);
    q = _mm_add_epi32(q, _mm_castps_si128(_mm_cmpgt_ps(_mm_cvtepi32_ps(q), v)));
    const __m128 d = _mm_sub_ps(_mm_cvtepi32_ps(q), _mm_loadu_ps(x + n));
    _mm_storeu_ps(squares + (n - kOrder), _mm_mul_ps(d, d));
  }
  float sum = 0.0f;
  for (int i = 0; i < kWindow - kOrder; ++i) sum = sum + squares[i];
  return sum * 0.0625f;
}

namespace {

// FloorToInt32 of each lane: truncate, step down where that rounded up, saturate, NaN to 0.
// Outside the int32 range the conversion yields INT32_MIN, which the step down turns into
// INT32_MAX below -2^31: there and from 2^31 up the complement of what stands (one xor) is
// the saturated value.
inline __m128i FloorToInt32Sse2(__m128 v) {
  __m128i q = _mm_cvttps_epi32(v);
  q = _mm_add_epi32(q, _mm_castps_si128(_mm_cmpgt_ps(_mm_cvtepi32_ps(q), v)));
  const __m128 outside = _mm_or_ps(_mm_cmplt_ps(v, _mm_set1_ps(-2147483648.0f)), _mm_cmpge_ps(v, _mm_set1_ps(2147483648.0f)));
  q = _mm_xor_si128(q, _mm_castps_si128(outside));
  return _mm_andnot_si128(_mm_castps_si128(_mm_cmpunord_ps(v, v)), q);
}

inline __m128 Select(__m128 mask, __m128 yes, __m128 no) {
  return _mm_or_ps(_mm_and_ps(mask, yes), _mm_andnot_ps(mask, no));
}

inline __m128i Select(__m128i mask, __m128i yes, __m128i no) {
  return _mm_or_si128(_mm_and_si128(mask, yes), _mm_andnot_si128(mask, no));
}

inline void Transpose(const float* const p[4], int offset, __m128 out[4]) {
  __m128 v0 = _mm_loadu_ps(p[0] + offset);
  __m128 v1 = _mm_loadu_ps(p[1] + offset);
  __m128 v2 = _mm_loadu_ps(p[2] + offset);
  __m128 v3 = _mm_loadu_ps(p[3] + offset);
  _MM_TRANSPOSE4_PS(v0, v1, v2, v3);
  out[0] = v0;
  out[1] = v1;
  out[2] = v2;
  out[3] = v3;
}

// One group of four subbands side by side, one per register lane, each lane following
// exactly the single-precision sequence of WindowAutocorrelation, LevinsonDurbin and the
// floor to fixed point: x holds the windows, t[j] receives coefficient j of every lane.
// Returns the lanes' energies r[0].
[[gnu::always_inline]] inline __m128 FitGroup(const __m128 x[kWindow], __m128i t[kOrder]) {
  __m128 r[kOrder + 1];
#pragma GCC unroll 5
  for (int m = 0; m <= kOrder; ++m) {
    __m128 sum = _mm_setzero_ps();
#pragma GCC unroll 20
    for (int i = 0; i < kWindow - m; ++i) sum = _mm_add_ps(sum, _mm_mul_ps(x[i], x[i + m]));
    r[m] = sum;
  }

  // A lane stops for good at the first order whose error energy is not positive and finite;
  // its coefficients then stay as they were.
  const __m128 zero = _mm_setzero_ps();
  const __m128 infinity = _mm_set1_ps(HUGE_VALF);
  const __m128 one = _mm_set1_ps(1.0f);
  __m128 a[kOrder] = {zero, zero, zero, zero};
  __m128 e = r[0];
  __m128 active = _mm_castsi128_ps(_mm_set1_epi32(-1));
  for (int i = 0; i < kOrder; ++i) {
    active = _mm_and_ps(active, _mm_and_ps(_mm_cmpgt_ps(e, zero), _mm_cmplt_ps(e, infinity)));
    __m128 numerator = r[i + 1];
    for (int j = 1; j <= i; ++j) numerator = _mm_sub_ps(numerator, _mm_mul_ps(a[j - 1], r[i + 1 - j]));
    const __m128 k = _mm_div_ps(numerator, e);
    __m128 next[kOrder];
    for (int j = 1; j <= i; ++j) next[j - 1] = _mm_sub_ps(a[j - 1], _mm_mul_ps(k, a[i - j]));
    next[i] = k;
    for (int j = 0; j <= i; ++j) a[j] = Select(active, next[j], a[j]);
    e = _mm_mul_ps(_mm_sub_ps(one, _mm_mul_ps(k, k)), e);
  }

  // FloorToInt32(a * 8192).
  const __m128 scale = _mm_set1_ps(kCodebookUnitsPerOne);
  for (int j = 0; j < kOrder; ++j) t[j] = FloorToInt32Sse2(_mm_mul_ps(a[j], scale));
  return r[0];
}

// kGroups groups of four subbands (lanes 4g..4g+3 in group g) fitted by FitGroup one after
// the other: a group's Levinson steps, a chain of divisions, are in flight while the next
// group's sums are computed (and the last group's while the first lanes are searched).
// x[g] holds group g's windows; t[g][j] receives coefficient j of every lane of group g.
// Returns true when every lane's energy r[0] is finite, which holds only where every sample
// of its window is finite (a NaN or infinite one makes its square and so the sum NaN or
// infinite), each then below 2^64 in size.
template <int kGroups>
bool FitLanes(const __m128 x[][kWindow], __m128i t[][kOrder]) {
  const __m128 infinity = _mm_set1_ps(HUGE_VALF);
  __m128 finite = _mm_castsi128_ps(_mm_set1_epi32(-1));
  for (int g = 0; g < kGroups; ++g) finite = _mm_and_ps(finite, _mm_cmplt_ps(FitGroup(x[g], t[g]), infinity));
  return _mm_movemask_ps(finite) == 0xF;
}

// The codebook search of lanes 0..used-1 (lane 4g + i being lane i of t[g]).
template <int kGroups>
void SearchLanes(const __m128i t[][kOrder], int used, int32_t pvq[]) {
  // The pairs of int16 the packed search broadcasts (PackedPair: twice the coefficients),
  // and the lanes beyond its bound.
  const __m128i low16 = _mm_set1_epi32(0xFFFF);
  const __m128i bound = _mm_set1_epi32(kPackedCodebookCoefficientLimit);
  const __m128i negativeBound = _mm_set1_epi32(-kPackedCodebookCoefficientLimit);
  alignas(16) uint32_t pair[2][4 * kGroups];
  uint32_t outside = 0;
  for (int g = 0; g < kGroups; ++g) {
    for (int h = 0; h < 2; ++h) {
      _mm_store_si128(reinterpret_cast<__m128i*>(pair[h] + 4 * g),
                      _mm_or_si128(_mm_slli_epi32(t[g][2 * h + 1], 17), _mm_and_si128(_mm_slli_epi32(t[g][2 * h], 1), low16)));
    }
    __m128i beyond = _mm_setzero_si128();
    for (int j = 0; j < kOrder; ++j) {
      beyond = _mm_or_si128(beyond, _mm_or_si128(_mm_cmpgt_epi32(t[g][j], bound), _mm_cmplt_epi32(t[g][j], negativeBound)));
    }
    outside |= static_cast<uint32_t>(_mm_movemask_ps(_mm_castsi128_ps(beyond))) << (4 * g);
  }
  SearchPackedLanes<4 * kGroups>(pair[0], pair[1], outside, used, pvq, NearestPackedSse2, [&t](int l) {
    alignas(16) int32_t lanes[kOrder][4];
    for (int j = 0; j < kOrder; ++j) _mm_store_si128(reinterpret_cast<__m128i*>(lanes[j]), t[l / 4][j]);
    const int32_t c[kOrder] = {lanes[0][l % 4], lanes[1][l % 4], lanes[2][l % 4], lanes[3][l % 4]};
    return SearchWideCodebook(c, NearestWideSse2);
  });
}

// PredictionResidualPower of each lane's window (lane i of x[g]) with rows[4g + i], into
// residual[4g + i]. kFinite: every sample is finite (FitLanes), so that no prediction can be
// NaN (each product of a codebook value and a sample below 2^64 stays below 2^79, and so
// does their sum) and the step that maps NaN to 0 is left out.
template <int kGroups, bool kFinite>
void ResidualLanes(const __m128 x[][kWindow], const int32_t* const rows[], float residual[]) {
  __m128 coefficient[kGroups][kOrder];
  for (int g = 0; g < kGroups; ++g) {
    __m128 c0 = _mm_cvtepi32_ps(_mm_loadu_si128(reinterpret_cast<const __m128i*>(rows[4 * g])));
    __m128 c1 = _mm_cvtepi32_ps(_mm_loadu_si128(reinterpret_cast<const __m128i*>(rows[4 * g + 1])));
    __m128 c2 = _mm_cvtepi32_ps(_mm_loadu_si128(reinterpret_cast<const __m128i*>(rows[4 * g + 2])));
    __m128 c3 = _mm_cvtepi32_ps(_mm_loadu_si128(reinterpret_cast<const __m128i*>(rows[4 * g + 3])));
    _MM_TRANSPOSE4_PS(c0, c1, c2, c3);
    coefficient[g][0] = c0;
    coefficient[g][1] = c1;
    coefficient[g][2] = c2;
    coefficient[g][3] = c3;
  }
  const __m128 scale = _mm_set1_ps(kCodebookUnit);
  const __m128 half = _mm_set1_ps(0.5f);
  const __m128 lowest = _mm_set1_ps(static_cast<float>(kSampleMin));
  const __m128 highest = _mm_set1_ps(static_cast<float>(kSampleMax));
  const __m128 one = _mm_set1_ps(1.0f);
  // With every sample finite each term (c x) 2^-13 is taken as (c 2^-13) x, one product
  // instead of two (prediction_steps.h, "scaled prediction terms", says why the floors agree).
  if (kFinite) {
    for (int g = 0; g < kGroups; ++g) {
      for (int j = 0; j < kOrder; ++j) coefficient[g][j] = _mm_mul_ps(coefficient[g][j], scale);
    }
  }
  const auto term = [&](int g, int j, __m128 sample) {
    if (kFinite) return _mm_mul_ps(coefficient[g][j], sample);
    return _mm_mul_ps(_mm_mul_ps(coefficient[g][j], sample), scale);
  };
  __m128 sum[kGroups];
  for (int g = 0; g < kGroups; ++g) sum[g] = _mm_setzero_ps();
  // One group after the other: its four coefficients and the constants stay in registers.
  for (int g = 0; g < kGroups; ++g) {
#pragma GCC unroll 16
    for (int n = kOrder; n < kWindow; ++n) {
      // The scalar sum starts from 0; leaving that out can change only the sign of a zero
      // p, which p + 0.5 erases.
      __m128 p = term(g, 0, x[g][n - 1]);
      for (int j = 1; j < kOrder; ++j) p = _mm_add_ps(p, term(g, j, x[g][n - 1 - j]));
      __m128 v = _mm_add_ps(p, half);
      if (!kFinite) v = _mm_and_ps(v, _mm_cmpord_ps(v, v));
      v = _mm_min_ps(_mm_max_ps(v, lowest), highest);
      // The floor as a float: the truncated value, 1 less where truncation rounded up; every
      // integer here is within 2^24, exact as a float, so this is the float of the plain
      // integer (a zero +0 as there). Two conversions instead of three.
      __m128 down = _mm_cvtepi32_ps(_mm_cvttps_epi32(v));
      down = _mm_sub_ps(down, _mm_and_ps(_mm_cmpgt_ps(down, v), one));
      const __m128 d = _mm_sub_ps(down, x[g][n]);
      sum[g] = _mm_add_ps(sum[g], _mm_mul_ps(d, d));
    }
  }
  for (int g = 0; g < kGroups; ++g) _mm_storeu_ps(residual + 4 * g, _mm_mul_ps(sum[g], _mm_set1_ps(0.0625f)));
}

template <int kGroups>
void FitAndSearchGroups(const float* const history[], const float* const first[], const float* const second[],
                        int used, int32_t pvq[], float residual[]) {
  __m128 x[kGroups][kWindow];
  for (int g = 0; g < kGroups; ++g) {
    Transpose(history + 4 * g, 0, x[g]);
    Transpose(first + 4 * g, 0, x[g] + 4);
    Transpose(first + 4 * g, 4, x[g] + 8);
    Transpose(second + 4 * g, 0, x[g] + 12);
    Transpose(second + 4 * g, 4, x[g] + 16);
  }
  __m128i t[kGroups][kOrder];
  const bool finite = FitLanes<kGroups>(x, t);
  SearchLanes<kGroups>(t, used, pvq);
  const int32_t* rows[4 * kGroups];
  for (int l = 0; l < 4 * kGroups; ++l) rows[l] = kAdpcmCodebook[pvq[l]];
  if (finite) {
    ResidualLanes<kGroups, true>(x, rows, residual);
  } else {
    ResidualLanes<kGroups, false>(x, rows, residual);
  }
}

}  // namespace

void FloorToInt32LanesSse2(const float v[4], int32_t q[4]) {
  _mm_storeu_si128(reinterpret_cast<__m128i*>(q), FloorToInt32Sse2(_mm_loadu_ps(v)));
}

void FitAndSearchSse2(const float* const history[8], const float* const first[8],
                      const float* const second[8], int used, int32_t pvq[8], float residual[8]) {
  if (used > 4) return FitAndSearchGroups<2>(history, first, second, used, pvq, residual);
  // A second group with no lane to search is left out.
  FitAndSearchGroups<1>(history, first, second, used, pvq, residual);
  for (int l = 4; l < 8; ++l) {
    pvq[l] = pvq[0];
    residual[l] = residual[0];
  }
}

}  // namespace zrdts

#endif  // ZR_HAVE_SSE2
