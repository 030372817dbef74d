// The AVX2 kernels of the prediction analysis (prediction_avx2.h).
#include "coding/prediction_avx2.h"

#if ZR_HAVE_AVX2
#include <immintrin.h>

#include <cmath>
#include <type_traits>

#include "coding/coding_tables.h"
#include "coding/prediction_packed.h"
#include "coding/prediction_steps.h"
#include "format/bitstream_tables.h"

namespace zrdts {

namespace {

// Register b: the eight rows of block b (rows 4j..4j+3 and 16+4j..16+4j+3 of the group's
// half s, b = 4s + j) in 32-bit lanes, each the exact int32 G = 2 c.v - N of
// prediction_packed.h (pairs hold 2c), largest where the distance is smallest. The largest
// G of all 64 goes to every lane, then the first row that has it: the row a scan keeping
// its first strict minimum distance ends on. The compare masks of blocks 4s..4s+3 packed to
// bytes hold rows 32s..32s+31 in row order (the packed layout's purpose).
inline int32_t NearestPackedAvx2(uint32_t pair01, uint32_t pair23, const int16_t blocks[8][2][16],
                                 const int32_t norms[8][8]) {
  const __m256i target01 = _mm256_set1_epi32(static_cast<int32_t>(pair01));
  const __m256i target23 = _mm256_set1_epi32(static_cast<int32_t>(pair23));
  __m256i d[8];
#pragma GCC unroll 8
  for (int b = 0; b < 8; ++b) {
    const __m256i dot01 = _mm256_madd_epi16(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(blocks[b][0])), target01);
    const __m256i dot23 = _mm256_madd_epi16(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(blocks[b][1])), target23);
    d[b] = _mm256_sub_epi32(_mm256_add_epi32(dot01, dot23), _mm256_loadu_si256(reinterpret_cast<const __m256i*>(norms[b])));
  }
  __m256i m = _mm256_max_epi32(_mm256_max_epi32(_mm256_max_epi32(d[0], d[1]), _mm256_max_epi32(d[2], d[3])),
                               _mm256_max_epi32(_mm256_max_epi32(d[4], d[5]), _mm256_max_epi32(d[6], d[7])));
  m = _mm256_max_epi32(m, _mm256_permute2x128_si256(m, m, 1));
  m = _mm256_max_epi32(m, _mm256_shuffle_epi32(m, _MM_SHUFFLE(1, 0, 3, 2)));
  m = _mm256_max_epi32(m, _mm256_shuffle_epi32(m, _MM_SHUFFLE(2, 3, 0, 1)));
  uint32_t found[2];
#pragma GCC unroll 2
  for (int s = 0; s < 2; ++s) {
    const __m256i* e = d + 4 * s;
    const __m256i lo = _mm256_packs_epi32(_mm256_cmpeq_epi32(e[0], m), _mm256_cmpeq_epi32(e[1], m));
    const __m256i hi = _mm256_packs_epi32(_mm256_cmpeq_epi32(e[2], m), _mm256_cmpeq_epi32(e[3], m));
    found[s] = static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_packs_epi16(lo, hi)));
  }
  return FirstSetOf64(found[0], found[1]);
}

// The wide exact search (SearchWideCodebook in prediction_packed.h says why every step is
// exact in double precision), four rows per register: each row's four products
// v_j (v_j - 2 c_j), the sums of four rows' products side by side (horizontal adds, then the
// halves swapped in), so that register q holds the distances of rows 4q..4q+3. The distances
// are kept in row order; the smallest of all is found first, then the first row that has
// it: the row a scan keeping its first strict minimum ends on.
inline int32_t NearestWideAvx2(const int32_t c[4], const int32_t rows[][4]) {
  const __m256d target = _mm256_cvtepi32_pd(_mm_loadu_si128(reinterpret_cast<const __m128i*>(c)));
  const __m256d twice = _mm256_add_pd(target, target);
  const auto products = [&](const int32_t* v) {
    const __m256d row = _mm256_cvtepi32_pd(_mm_loadu_si128(reinterpret_cast<const __m128i*>(v)));
    return _mm256_mul_pd(row, _mm256_sub_pd(row, twice));
  };
  double distance[64];
  __m256d low[2];
#pragma GCC unroll 16
  for (int q = 0; q < 16; ++q) {  // rows 4q..4q+3
    const __m256d p01 = _mm256_hadd_pd(products(rows[4 * q]), products(rows[4 * q + 1]));
    const __m256d p23 = _mm256_hadd_pd(products(rows[4 * q + 2]), products(rows[4 * q + 3]));
    const __m256d d = _mm256_add_pd(_mm256_permute2f128_pd(p01, p23, 0x20), _mm256_permute2f128_pd(p01, p23, 0x31));
    _mm256_storeu_pd(distance + 4 * q, d);
    low[q & 1] = q < 2 ? d : _mm256_min_pd(low[q & 1], d);
  }
  __m256d smallest = _mm256_min_pd(low[0], low[1]);
  smallest = _mm256_min_pd(smallest, _mm256_permute2f128_pd(smallest, smallest, 1));
  smallest = _mm256_min_pd(smallest, _mm256_permute_pd(smallest, 0x5));
  for (int q = 0; q < 16; ++q) {
    const int found = _mm256_movemask_pd(_mm256_cmp_pd(_mm256_loadu_pd(distance + 4 * q), smallest, _CMP_EQ_OQ));
    if (found != 0) return 4 * q + __builtin_ctz(static_cast<unsigned>(found));
  }
  return 63;  // not reached: some row has the smallest distance
}

}  // namespace

int32_t NearestOf64RowsWideAvx2(const int32_t c[4], const int32_t rows[64][4]) {
  return NearestWideAvx2(c, rows);
}

int32_t NearestOf64RowsAvx2(const int32_t c[4], const int16_t blocks[8][2][16], const int32_t norms[8][8]) {
  return NearestPackedAvx2(PackedPair(c, 0), PackedPair(c, 2), blocks, norms);
}

namespace {

constexpr int kOrder = 4;
constexpr int kWindow = 20;
constexpr float kCoefficientScale = 8192.0f;
constexpr float kInverseCoefficientScale = 0.0001220703125f;
constexpr int32_t kSampleMin = -8388608;
constexpr int32_t kSampleMax = 8388607;

// yes where mask (a compare's all-ones or all-zeros per lane) is set, else no: one blend,
// which reads each lane's top bit (each byte's for the integer form), instead of and, andnot
// and or.
inline __m256 Select(__m256 mask, __m256 yes, __m256 no) { return _mm256_blendv_ps(no, yes, mask); }

inline __m256i Select(__m256i mask, __m256i yes, __m256i no) { return _mm256_blendv_epi8(no, yes, mask); }

// FloorToInt32 of each lane: the floor converted, exact within int32; what the conversion
// cannot hold (from 2^31 up, below -2^31, NaN) comes out INT32_MIN, the result below -2^31,
// its complement INT32_MAX from 2^31 up (one xor), and 0 for NaN.
inline __m256i FloorToInt32Avx2(__m256 v) {
  const __m256i q = _mm256_cvttps_epi32(_mm256_round_ps(v, _MM_FROUND_TO_NEG_INF | _MM_FROUND_NO_EXC));
  const __m256 above = _mm256_cmp_ps(v, _mm256_set1_ps(2147483648.0f), _CMP_GE_OQ);
  return _mm256_andnot_si256(_mm256_castps_si256(_mm256_cmp_ps(v, v, _CMP_UNORD_Q)),
                             _mm256_xor_si256(q, _mm256_castps_si256(above)));
}

// The four 32-bit values at valuesOf(l) of each of eight lanes l as four registers of eight
// lanes (value j of every lane in out[j]); valuesOf(l) points to floats or to int32 values,
// whose bits the float registers then carry (the loads and shuffles do no arithmetic). Each
// lane's address is formed where it is loaded: formed ahead as a list, the compiler builds
// them in vector registers and moves them out one by one.
template <typename ValuesOf>
inline void Transpose4x8(ValuesOf valuesOf, __m256 out[4]) {
  const auto load = [&valuesOf](int l) {
    const auto* q = valuesOf(l);
    static_assert(sizeof(*q) == sizeof(float), "32-bit values");
    return _mm_loadu_ps(reinterpret_cast<const float*>(q));
  };
  __m256 r[4];
  for (int i = 0; i < 4; ++i) r[i] = _mm256_insertf128_ps(_mm256_castps128_ps256(load(i)), load(i + 4), 1);
  // Within each 128-bit half a 4x4 transpose: half 0 holds lanes 0..3, half 1 lanes 4..7.
  const __m256 t0 = _mm256_unpacklo_ps(r[0], r[1]);
  const __m256 t1 = _mm256_unpackhi_ps(r[0], r[1]);
  const __m256 t2 = _mm256_unpacklo_ps(r[2], r[3]);
  const __m256 t3 = _mm256_unpackhi_ps(r[2], r[3]);
  const __m256 a0 = _mm256_shuffle_ps(t0, t2, _MM_SHUFFLE(1, 0, 1, 0));
  const __m256 a1 = _mm256_shuffle_ps(t0, t2, _MM_SHUFFLE(3, 2, 3, 2));
  const __m256 a2 = _mm256_shuffle_ps(t1, t3, _MM_SHUFFLE(1, 0, 1, 0));
  const __m256 a3 = _mm256_shuffle_ps(t1, t3, _MM_SHUFFLE(3, 2, 3, 2));
  // a_j: value j of lanes 0..3 in the low half, of lanes 4..7 in the high half.
  out[0] = a0;
  out[1] = a1;
  out[2] = a2;
  out[3] = a3;
}

// FitAndSearchAvx2 for kGroups groups of eight lanes (lanes 8g..8g+7 in group g), every
// step of the groups side by side so that their float chains are in flight together; lanes
// 0..used-1 searched (used 1..8 kGroups).
template <int kGroups>
void FitAndSearchGroups(const float* const history[], const float* const first[], const float* const second[],
                        int used, int32_t pvq[], float residual[]) {
  constexpr int kLanes = 8 * kGroups;
  __m256 x[kGroups][kWindow];
  for (int g = 0; g < kGroups; ++g) {
    Transpose4x8([&](int l) { return history[8 * g + l]; }, x[g]);
    // Each subsubframe's samples 0..3 and 4..7 as two 4x8 transposes: the halves come in by
    // loads into the upper lanes rather than by lane-crossing shuffles.
    for (int h = 0; h < 2; ++h) {
      const float* const* p = (h == 0 ? first : second) + 8 * g;
      for (int s = 0; s < 8; s += 4) Transpose4x8([&](int l) { return p[l] + s; }, x[g] + 4 + 8 * h + s);
    }
  }

  // Autocorrelation, each lag summed from 0 in increasing i: one group after the other, the
  // five lags of a group side by side, so that five chains of additions are in flight at once
  // (lag by lag, each lag's chain of twenty dependent additions ran nearly alone).
  __m256 r[kGroups][kOrder + 1];
  for (int g = 0; g < kGroups; ++g) {
    for (int m = 0; m <= kOrder; ++m) r[g][m] = _mm256_setzero_ps();
#pragma GCC unroll 20
    for (int i = 0; i < kWindow; ++i) {
#pragma GCC unroll 5
      for (int m = 0; m <= kOrder; ++m) {
        if (i + m < kWindow) r[g][m] = _mm256_add_ps(r[g][m], _mm256_mul_ps(x[g][i], x[g][i + m]));
      }
    }
  }

  // Levinson-Durbin; a lane stops for good at the first order whose error energy is not
  // positive and finite, its coefficients staying as they were.
  const __m256 zero = _mm256_setzero_ps();
  const __m256 infinity = _mm256_set1_ps(HUGE_VALF);
  const __m256 one = _mm256_set1_ps(1.0f);
  __m256 a[kGroups][kOrder];
  __m256 e[kGroups];
  __m256 active[kGroups];
  for (int g = 0; g < kGroups; ++g) {
    for (int j = 0; j < kOrder; ++j) a[g][j] = zero;
    e[g] = r[g][0];
    active[g] = _mm256_castsi256_ps(_mm256_set1_epi32(-1));
  }
#pragma GCC unroll 4
  for (int i = 0; i < kOrder; ++i) {
    for (int g = 0; g < kGroups; ++g) {
      active[g] = _mm256_and_ps(active[g], _mm256_and_ps(_mm256_cmp_ps(e[g], zero, _CMP_GT_OS),
                                                         _mm256_cmp_ps(e[g], infinity, _CMP_LT_OS)));
      __m256 numerator = r[g][i + 1];
      for (int j = 1; j <= i; ++j) numerator = _mm256_sub_ps(numerator, _mm256_mul_ps(a[g][j - 1], r[g][i + 1 - j]));
      const __m256 k = _mm256_div_ps(numerator, e[g]);
      __m256 next[kOrder];
      for (int j = 1; j <= i; ++j) next[j - 1] = _mm256_sub_ps(a[g][j - 1], _mm256_mul_ps(k, a[g][i - j]));
      next[i] = k;
      for (int j = 0; j <= i; ++j) a[g][j] = Select(active[g], next[j], a[g][j]);
      e[g] = _mm256_mul_ps(_mm256_sub_ps(one, _mm256_mul_ps(k, k)), e[g]);
    }
  }

  // FloorToInt32(a * 8192), saturating, NaN to 0. Then the pairs of int16 the packed search broadcasts (PackedPair:
  // twice the coefficients), and the lanes beyond its bound.
  const __m256 scale = _mm256_set1_ps(kCoefficientScale);
  const __m256i low16 = _mm256_set1_epi32(0xFFFF);
  const __m256i bound = _mm256_set1_epi32(kPackedCodebookCoefficientLimit);
  const __m256i negativeBound = _mm256_set1_epi32(-kPackedCodebookCoefficientLimit);
  __m256i t[kGroups][kOrder];
  uint32_t pair[2][kLanes];
  uint32_t outside = 0;
  for (int g = 0; g < kGroups; ++g) {
    __m256i beyond = _mm256_setzero_si256();
    for (int j = 0; j < kOrder; ++j) {
      t[g][j] = FloorToInt32Avx2(_mm256_mul_ps(a[g][j], scale));
      beyond = _mm256_or_si256(beyond, _mm256_or_si256(_mm256_cmpgt_epi32(t[g][j], bound),
                                                       _mm256_cmpgt_epi32(negativeBound, t[g][j])));
    }
    for (int h = 0; h < 2; ++h) {
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(pair[h] + 8 * g),
                          _mm256_or_si256(_mm256_slli_epi32(t[g][2 * h + 1], 17),
                                          _mm256_and_si256(_mm256_slli_epi32(t[g][2 * h], 1), low16)));
    }
    outside |= static_cast<uint32_t>(_mm256_movemask_ps(_mm256_castsi256_ps(beyond))) << (8 * g);
  }
  // The table pointers pass through an empty asm at each search, so that the compiler keeps the
  // coarse table's loads in the lane loop: left to itself it hoists them out as invariant into
  // 24 registers, which it then copies to the stack (24 loads and 24 stores a call).
  const auto nearest = [](uint32_t pair01, uint32_t pair23, const int16_t (*blocks)[2][16], const int32_t (*norms)[8]) {
    asm("" : "+r"(blocks), "+r"(norms));
    return NearestPackedAvx2(pair01, pair23, blocks, norms);
  };
  SearchPackedLanes<kLanes>(pair[0], pair[1], outside, used, pvq, nearest, [&t](int l) {
    int32_t lanes[kOrder][8];
    for (int j = 0; j < kOrder; ++j) _mm256_storeu_si256(reinterpret_cast<__m256i*>(lanes[j]), t[l / 8][j]);
    const int32_t c[kOrder] = {lanes[0][l % 8], lanes[1][l % 8], lanes[2][l % 8], lanes[3][l % 8]};
    return SearchWideCodebook(c, NearestWideAvx2);
  });
  __m256 coefficient[kGroups][kOrder];
  for (int g = 0; g < kGroups; ++g) {
    // The rows' int32 values put in place first, then converted four registers at a time.
    __m256 bits[kOrder];
    Transpose4x8([&](int l) { return kAdpcmCodebook[pvq[8 * g + l]]; }, bits);
    for (int j = 0; j < kOrder; ++j) coefficient[g][j] = _mm256_cvtepi32_ps(_mm256_castps_si256(bits[j]));
  }

  // The residual of each lane's row: predictions rounded half up and clamped, as in the
  // scalar form (whose sum starts from 0: leaving that out changes only the sign of a zero,
  // which p + 0.5 erases).
  const __m256 unit = _mm256_set1_ps(kInverseCoefficientScale);
  const __m256 half = _mm256_set1_ps(0.5f);
  const __m256 lowest = _mm256_set1_ps(static_cast<float>(kSampleMin));
  const __m256 highest = _mm256_set1_ps(static_cast<float>(kSampleMax));
  // Where every lane's energy r[0] is finite, every sample is (a NaN or infinite one makes
  // its square and so the sum NaN or infinite), each below 2^64 in size; no prediction can
  // then be NaN (a product of a codebook value and a sample stays below 2^79, and so does
  // their sum), and the step that maps NaN to 0 is left out.
  __m256 finite = _mm256_castsi256_ps(_mm256_set1_epi32(-1));
  for (int g = 0; g < kGroups; ++g) finite = _mm256_and_ps(finite, _mm256_cmp_ps(r[g][0], infinity, _CMP_LT_OS));
  const auto residualOf = [&](auto mayBeNaN) {
    // With every sample finite each term (c x) 2^-13 is taken as (c 2^-13) x, one product
    // instead of two (prediction_steps.h, "scaled prediction terms", says why the floors agree).
    __m256 scaled[kGroups][kOrder];
    for (int g = 0; g < kGroups; ++g) {
      for (int j = 0; j < kOrder; ++j) scaled[g][j] = _mm256_mul_ps(coefficient[g][j], unit);
    }
    const auto term = [&](int g, int j, __m256 sample) {
      if (decltype(mayBeNaN)::value) return _mm256_mul_ps(_mm256_mul_ps(coefficient[g][j], sample), unit);
      return _mm256_mul_ps(scaled[g][j], sample);
    };
    __m256 sum[kGroups];
    for (int g = 0; g < kGroups; ++g) sum[g] = _mm256_setzero_ps();
#pragma GCC unroll 16
    for (int n = kOrder; n < kWindow; ++n) {
      for (int g = 0; g < kGroups; ++g) {
        __m256 p = term(g, 0, x[g][n - 1]);
        for (int j = 1; j < kOrder; ++j) p = _mm256_add_ps(p, term(g, j, x[g][n - 1 - j]));
        __m256 v = _mm256_add_ps(p, half);
        if (decltype(mayBeNaN)::value) v = _mm256_and_ps(v, _mm256_cmp_ps(v, v, _CMP_ORD_Q));
        v = _mm256_min_ps(_mm256_max_ps(v, lowest), highest);
        // The floor of the clamped value is an integer of at most 24 bits, exact as a
        // float: the integer the scalar form converts back (a zero's sign aside, which the
        // square erases).
        const __m256 d = _mm256_sub_ps(_mm256_round_ps(v, _MM_FROUND_TO_NEG_INF | _MM_FROUND_NO_EXC), x[g][n]);
        sum[g] = _mm256_add_ps(sum[g], _mm256_mul_ps(d, d));
      }
    }
    for (int g = 0; g < kGroups; ++g) _mm256_storeu_ps(residual + 8 * g, _mm256_mul_ps(sum[g], _mm256_set1_ps(0.0625f)));
  };
  if (_mm256_movemask_ps(finite) == 0xFF) {
    residualOf(std::false_type());
  } else {
    residualOf(std::true_type());
  }
}

}  // namespace

void FloorToInt32LanesAvx2(const float v[8], int32_t q[8]) {
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(q), FloorToInt32Avx2(_mm256_loadu_ps(v)));
}

void FitAndSearchAvx2(const float* const history[16], const float* const first[16],
                      const float* const second[16], int used, int32_t pvq[16], float residual[16]) {
  if (used > 8) return FitAndSearchGroups<2>(history, first, second, used, pvq, residual);
  // A second group with no lane to search is left out.
  FitAndSearchGroups<1>(history, first, second, used, pvq, residual);
  for (int l = 8; l < 16; ++l) {
    pvq[l] = pvq[0];
    residual[l] = residual[0];
  }
}

}  // namespace zrdts

#endif  // ZR_HAVE_AVX2
