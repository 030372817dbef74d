#include "coding/prediction.h"
#include "coding/prediction_steps.h"

#include <cmath>

#include "coding/coding_state.h"
#include "format/float_to_int.h"
#include "format/stream_params.h"
#include "coding/coding_tables.h"
#include "format/bitstream_tables.h"

#include "platform/cpu_features.h"
#include "platform/simd.h"
#if ZR_HAVE_SSE2
#include <emmintrin.h>
#endif
#if ZR_HAVE_AVX2
#include "coding/prediction_avx2.h"
#endif

namespace zrdts {

namespace {

constexpr int kPredictedSubbands = 15;  // only the lowest 15 subbands are worth ADPCM
constexpr int kOrder = 4;
constexpr int kWindow = 20;             // 4 history samples + the frame's 16
constexpr int kGroupRows = 64;
constexpr float kCodebookUnitsPerOne = 8192.0f;        // 2^13 codebook units make 1.0
constexpr float kCodebookUnit = 0.0001220703125f;      // 2^-13: the value of one codebook unit
constexpr int32_t kSampleMin = -8388608;
constexpr int32_t kSampleMax = 8388607;
// Prediction must lower the power by more than 2 sqrt(2) (about 4.5 dB) to pay for itself.
constexpr double kRequiredGain = 2.8284271247461903;
// Coefficients up to this size take the packed 16-bit distance (the largest codebook value
// is 21806, and 10961 + 21806 = 32767).
constexpr int32_t kPackedCoefficientLimit = 10961;

inline int ClampCount(int32_t value, int limit) {
  if (value < 0) return 0;
  return value > limit ? limit : static_cast<int>(value);
}

}  // namespace

int32_t LevinsonDurbin(const float r[5], float a[4]) {
  for (int j = 0; j < kOrder; ++j) a[j] = 0.0f;
  float e = r[0];
  int32_t order = 0;
  for (int i = 0; i < kOrder; ++i) {
    // A window that its own past predicts exactly (or a silent one) drives the error
    // energy to 0, or through rounding below it; dividing by it would spread inf/NaN.
    if (!(e > 0.0f) || !std::isfinite(e)) break;
    float numerator = r[i + 1];
    for (int j = 1; j <= i; ++j) numerator = numerator - a[j - 1] * r[i + 1 - j];
    const float k = numerator / e;
    float previous[kOrder];
    for (int j = 0; j < i; ++j) previous[j] = a[j];
    for (int j = 1; j <= i; ++j) a[j - 1] = previous[j - 1] - k * previous[i - j];
    a[i] = k;
    e = (1.0f - k * k) * e;
    order = i + 1;
  }
  return order;
}

namespace {

// |c - row|^2 = |c|^2 + (|row|^2 - 2 c.row). The first term is common to all rows, so
// comparing the second keeps the exact order and ties while staying far inside int64 even
// for saturated coefficients, where the full distance would not fit.
int32_t NearestRowExact(const int32_t c[4], const int32_t rows[][4], int32_t count) {
  int32_t best = 0;
  int64_t bestDistance = 0;
  for (int32_t row = 0; row < count; ++row) {
    const int32_t* v = rows[row];
    int64_t norm = 0;
    int64_t dot = 0;
    for (int j = 0; j < kOrder; ++j) {
      norm += int64_t{v[j]} * v[j];
      dot += int64_t{c[j]} * v[j];
    }
    const int64_t distance = norm - 2 * dot;
    if (row == 0 || distance < bestDistance) {
      best = row;
      bestDistance = distance;
    }
  }
  return best;
}

#if ZR_HAVE_SSE2
// With |c| <= 10961 and |row| <= 21806 every difference fits int16 (|d| <= 32767), each
// pair d0^2 + d1^2 fits int32 and the full distance fits uint32, so 16-bit multiply-adds
// give the exact distance of four rows per block. Distances are kept with the sign bit
// flipped, which makes signed comparisons order them as unsigned. The smallest distance of
// all rows is found first, then the first row that has it: the row a scan keeping its
// first strict minimum ends on. Sixteen blocks (64 rows), 16-byte aligned.
int32_t NearestRowPacked(const int32_t c[4], const int16_t blocks[16][2][8]) {
  constexpr int32_t blockCount = 16;
  const int16_t c0 = static_cast<int16_t>(c[0]);
  const int16_t c1 = static_cast<int16_t>(c[1]);
  const int16_t c2 = static_cast<int16_t>(c[2]);
  const int16_t c3 = static_cast<int16_t>(c[3]);
  const __m128i target01 = _mm_set_epi16(c1, c0, c1, c0, c1, c0, c1, c0);
  const __m128i target23 = _mm_set_epi16(c3, c2, c3, c2, c3, c2, c3, c2);
  const __m128i signBit = _mm_set1_epi32(static_cast<int32_t>(0x80000000u));
  __m128i distance[16];
  for (int32_t b = 0; b < blockCount; ++b) {
    const __m128i d01 = _mm_sub_epi16(target01, _mm_load_si128(reinterpret_cast<const __m128i*>(blocks[b][0])));
    const __m128i d23 = _mm_sub_epi16(target23, _mm_load_si128(reinterpret_cast<const __m128i*>(blocks[b][1])));
    distance[b] = _mm_xor_si128(_mm_add_epi32(_mm_madd_epi16(d01, d01), _mm_madd_epi16(d23, d23)), signBit);
  }
  const auto lower = [](__m128i a, __m128i b) {
    const __m128i greater = _mm_cmpgt_epi32(a, b);
    return _mm_or_si128(_mm_and_si128(greater, b), _mm_andnot_si128(greater, a));
  };
  // Four running minima rather than one chain (the minimum is the same in any order).
  __m128i low[4];
  for (int k = 0; k < 4; ++k) low[k] = _mm_set1_epi32(INT32_MAX);  // above every flipped distance
  for (int32_t b = 0; b < blockCount; ++b) low[b & 3] = lower(low[b & 3], distance[b]);
  __m128i smallest = lower(lower(low[0], low[1]), lower(low[2], low[3]));
  // Every lane to the smallest of the four.
  smallest = lower(smallest, _mm_shuffle_epi32(smallest, _MM_SHUFFLE(1, 0, 3, 2)));
  smallest = lower(smallest, _mm_shuffle_epi32(smallest, _MM_SHUFFLE(2, 3, 0, 1)));
  // Bit r of found[q]: row 16q + r has the smallest distance (the compare masks of four
  // blocks narrowed to one byte per row, in row order).
  uint32_t found[4];
  for (int q = 0; q < 4; ++q) {
    const __m128i* d = distance + 4 * q;
    const __m128i low = _mm_packs_epi32(_mm_cmpeq_epi32(d[0], smallest), _mm_cmpeq_epi32(d[1], smallest));
    const __m128i high = _mm_packs_epi32(_mm_cmpeq_epi32(d[2], smallest), _mm_cmpeq_epi32(d[3], smallest));
    found[q] = static_cast<uint32_t>(_mm_movemask_epi8(_mm_packs_epi16(low, high)));
  }
  const uint32_t first = found[0] | (found[1] << 16);
  return first != 0 ? __builtin_ctz(first) : 32 + __builtin_ctz(found[2] | (found[3] << 16));
}

bool FitsPackedSearch(const int32_t c[4]) {
  bool small = true;
  for (int j = 0; j < kOrder; ++j) {
    small = small && c[j] >= -kPackedCoefficientLimit && c[j] <= kPackedCoefficientLimit;
  }
  return small;
}
#endif

}  // namespace

int32_t NearestCodebookRow(const int32_t c[4], const int32_t rows[][4], int32_t count) {
#if ZR_HAVE_SSE2
  if (count % 4 == 0 && count >= 4 && count <= 64 && FitsPackedSearch(c)) {
    alignas(16) int16_t blocks[16][2][8];
    for (int32_t row = 0; row < count; ++row) {
      for (int j = 0; j < 2; ++j) {
        blocks[row / 4][0][2 * (row % 4) + j] = static_cast<int16_t>(rows[row][j]);
        blocks[row / 4][1][2 * (row % 4) + j] = static_cast<int16_t>(rows[row][2 + j]);
      }
    }
    // Short lists are padded with copies of their last block, which never win against the
    // original rows that come first.
    for (int32_t b = count / 4; b < 16; ++b) {
      for (int h = 0; h < 2; ++h) {
        for (int k = 0; k < 8; ++k) blocks[b][h][k] = blocks[count / 4 - 1][h][k];
      }
    }
    return NearestRowPacked(c, blocks);
  }
#endif
  return NearestRowExact(c, rows, count);
}

int32_t SearchAdpcmCodebook(const int32_t c[4]) {
#if ZR_HAVE_AVX2
  if (FitsPackedSearch(c) && ActiveSimdPath() == SimdPath::Avx2) {
    const int32_t group = NearestOf64RowsAvx2(c, kAdpcmCoarseCodebookPairs);
    return group * kGroupRows + NearestOf64RowsAvx2(c, kAdpcmCodebookPairs + group * (kGroupRows / 4));
  }
#endif
#if ZR_HAVE_SSE2
  if (FitsPackedSearch(c)) {
    const int32_t group = NearestRowPacked(c, kAdpcmCoarseCodebookPairs);
    return group * kGroupRows + NearestRowPacked(c, kAdpcmCodebookPairs + group * (kGroupRows / 4));
  }
#endif
  const int32_t group = NearestRowExact(c, kAdpcmCoarseCodebook, 64);
  const int32_t first = group * kGroupRows;
  return first + NearestRowExact(c, kAdpcmCodebook + first, kGroupRows);
}

void WindowAutocorrelation(const float x[20], float r[5]) {
#if ZR_HAVE_SSE2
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
#else
  for (int m = 0; m <= kOrder; ++m) {
    float sum = 0.0f;
    for (int i = 0; i < kWindow - m; ++i) sum = sum + x[i] * x[i + m];
    r[m] = sum;
  }
#endif
}

float PredictionResidualPower(const float x[20], const int32_t row[4]) {
  float squares[kWindow - kOrder];
#if ZR_HAVE_SSE2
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
#else
  float coefficient[kOrder];
  for (int j = 0; j < kOrder; ++j) coefficient[j] = static_cast<float>(row[j]);
  for (int n = kOrder; n < kWindow; ++n) {
    float p = 0.0f;
    for (int j = 0; j < kOrder; ++j) p = p + (coefficient[j] * x[n - 1 - j]) * kCodebookUnit;
    int32_t q = FloorToInt32(p + 0.5f);
    if (q > kSampleMax) q = kSampleMax;
    if (q < kSampleMin) q = kSampleMin;
    const float d = static_cast<float>(q) - x[n];
    squares[n - kOrder] = d * d;
  }
#endif
  float sum = 0.0f;
  for (int i = 0; i < kWindow - kOrder; ++i) sum = sum + squares[i];
  return sum * 0.0625f;
}

namespace {

// The PMODE decision and its outputs for one analysed subband.
inline bool Decide(float residual, float* scale, float* priority) {
  const float v = scale[0];
  const float power = v * v;
  if (!(static_cast<double>(power) > static_cast<double>(residual) * kRequiredGain)) return false;
  scale[0] = static_cast<float>(std::sqrt(static_cast<double>(residual)));
  scale[1] = 0.0f;
  *priority = residual;
  return true;
}

#if ZR_HAVE_SSE2
inline __m128 Select(__m128 mask, __m128 yes, __m128 no) {
  return _mm_or_ps(_mm_and_ps(mask, yes), _mm_andnot_ps(mask, no));
}

inline __m128i Select(__m128i mask, __m128i yes, __m128i no) {
  return _mm_or_si128(_mm_and_si128(mask, yes), _mm_andnot_si128(mask, no));
}

// Four subbands side by side, one per lane; every lane follows exactly the single-precision
// sequence of WindowAutocorrelation, LevinsonDurbin, the floor to fixed point and
// PredictionResidualPower. windows[l] points at lane l's history, subsubframe 0 and 1.
struct Lanes {
  const float* history[4];
  const float* first[4];
  const float* second[4];
};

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

// Fixed-point coefficients c[j] of the four lanes, lane l in c[l][j].
void FitLanes(const __m128 x[kWindow], int32_t c[4][kOrder]) {
  __m128 r[kOrder + 1];
  for (int m = 0; m <= kOrder; ++m) {
    __m128 sum = _mm_setzero_ps();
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

  // FloorToInt32(a * 8192): truncate, step down where that rounded up, then saturate by
  // sign (the conversion yields INT32_MIN outside the range) and map NaN to 0.
  const __m128 scale = _mm_set1_ps(kCodebookUnitsPerOne);
  const __m128 limit = _mm_set1_ps(2147483648.0f);
  const __m128 negativeLimit = _mm_set1_ps(-2147483648.0f);
  alignas(16) int32_t lanes[kOrder][4];
  for (int j = 0; j < kOrder; ++j) {
    const __m128 v = _mm_mul_ps(a[j], scale);
    __m128i t = _mm_cvttps_epi32(v);
    t = _mm_add_epi32(t, _mm_castps_si128(_mm_cmpgt_ps(_mm_cvtepi32_ps(t), v)));
    t = Select(_mm_castps_si128(_mm_cmplt_ps(v, negativeLimit)), _mm_set1_epi32(INT32_MIN), t);
    t = Select(_mm_castps_si128(_mm_cmpge_ps(v, limit)), _mm_set1_epi32(INT32_MAX), t);
    t = _mm_andnot_si128(_mm_castps_si128(_mm_cmpunord_ps(v, v)), t);
    _mm_store_si128(reinterpret_cast<__m128i*>(lanes[j]), t);
  }
  for (int l = 0; l < 4; ++l) {
    for (int j = 0; j < kOrder; ++j) c[l][j] = lanes[j][l];
  }
}

// PredictionResidualPower of lane l's window with rows[l].
__m128 ResidualLanes(const __m128 x[kWindow], const int32_t* const rows[4]) {
  __m128i r0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(rows[0]));
  __m128i r1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(rows[1]));
  __m128i r2 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(rows[2]));
  __m128i r3 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(rows[3]));
  __m128 c0 = _mm_cvtepi32_ps(r0);
  __m128 c1 = _mm_cvtepi32_ps(r1);
  __m128 c2 = _mm_cvtepi32_ps(r2);
  __m128 c3 = _mm_cvtepi32_ps(r3);
  _MM_TRANSPOSE4_PS(c0, c1, c2, c3);
  const __m128 coefficient[kOrder] = {c0, c1, c2, c3};
  const __m128 scale = _mm_set1_ps(kCodebookUnit);
  const __m128 half = _mm_set1_ps(0.5f);
  const __m128 lowest = _mm_set1_ps(static_cast<float>(kSampleMin));
  const __m128 highest = _mm_set1_ps(static_cast<float>(kSampleMax));
  __m128 sum = _mm_setzero_ps();
  for (int n = kOrder; n < kWindow; ++n) {
    // The scalar sum starts from 0; leaving that out can change only the sign of a zero
    // p, which p + 0.5 erases.
    __m128 p = _mm_mul_ps(_mm_mul_ps(coefficient[0], x[n - 1]), scale);
    for (int j = 1; j < kOrder; ++j) {
      p = _mm_add_ps(p, _mm_mul_ps(_mm_mul_ps(coefficient[j], x[n - 1 - j]), scale));
    }
    __m128 v = _mm_add_ps(p, half);
    v = _mm_and_ps(v, _mm_cmpord_ps(v, v));
    v = _mm_min_ps(_mm_max_ps(v, lowest), highest);
    __m128i q = _mm_cvttps_epi32(v);
    q = _mm_add_epi32(q, _mm_castps_si128(_mm_cmpgt_ps(_mm_cvtepi32_ps(q), v)));
    const __m128 d = _mm_sub_ps(_mm_cvtepi32_ps(q), x[n]);
    sum = _mm_add_ps(sum, _mm_mul_ps(d, d));
  }
  return _mm_mul_ps(sum, _mm_set1_ps(0.0625f));
}
#endif

// Where lane l of a group of kLanes analysed subbands (chOf[l], sbOf[l]) finds its window:
// the history and the two subsubframes. The spare lanes of a short group repeat lane 0.
template <int kLanes>
void GatherWindows(const CodingState& state, const int8_t* chOf, const int8_t* sbOf, int used,
                   const float* history[kLanes], const float* first[kLanes], const float* second[kLanes]) {
  for (int l = 0; l < kLanes; ++l) {
    const int at = l < used ? l : 0;
    history[l] = state.reconstruction[chOf[at]][sbOf[at]];
    first[l] = state.subbandSamples[chOf[at]][0][sbOf[at]];
    second[l] = state.subbandSamples[chOf[at]][1][sbOf[at]];
  }
}

}  // namespace

int32_t SelectPrediction(const StreamParams& params, CodingState& state, ScaleValues scaleValue,
                         AllocationPriorities allocationPriority) {
  const int channels = ClampCount(params.channelCount, kMaxPrimaryChannels);
  int32_t predictionCount = 0;
#if ZR_HAVE_SSE2
  // Subbands are independent of each other, so the analysed ones go four at a time; a
  // short last group repeats its first subband in the spare lanes and drops their results.
  int8_t chOf[kMaxPrimaryChannels * kPredictedSubbands];
  int8_t sbOf[kMaxPrimaryChannels * kPredictedSubbands];
  int count = 0;
  for (int ch = 0; ch < channels; ++ch) {
    for (int sb = 0; sb < kPredictedSubbands; ++sb) {
      if (state.tmode[ch][sb] == 1) {
        state.pmode[ch][sb] = 0;
      } else {
        chOf[count] = static_cast<int8_t>(ch);
        sbOf[count] = static_cast<int8_t>(sb);
        ++count;
      }
    }
  }
  int group = 0;
#if ZR_HAVE_AVX2
  if (ActiveSimdPath() == SimdPath::Avx2) {
    // Eight at a time; the spare lanes of a short last group repeat its first subband.
    for (; group < count; group += 8) {
      const int used = count - group < 8 ? count - group : 8;
      const float* history[8];
      const float* first[8];
      const float* second[8];
      GatherWindows<8>(state, chOf + group, sbOf + group, used, history, first, second);
      alignas(32) int32_t pvq[8];
      alignas(32) float residual[8];
      FitAndSearchAvx2(history, first, second, pvq, residual);
      for (int l = 0; l < used; ++l) {
        const int ch = chOf[group + l];
        const int sb = sbOf[group + l];
        state.pvqIndex[ch][sb] = pvq[l];
        for (int j = 0; j < kOrder; ++j) state.predictionCoeffs[ch][sb][j] = kAdpcmCodebook[pvq[l]][j];
        const bool predicted = Decide(residual[l], scaleValue[ch][sb], &allocationPriority[ch][sb]);
        state.pmode[ch][sb] = predicted ? 1 : 0;
        predictionCount += predicted ? 1 : 0;
      }
    }
  }
#endif
  for (; group < count; group += 4) {
    const int used = count - group < 4 ? count - group : 4;
    const float* history[4];
    const float* first[4];
    const float* second[4];
    GatherWindows<4>(state, chOf + group, sbOf + group, used, history, first, second);
    __m128 x[kWindow];
    Transpose(history, 0, x);
    Transpose(first, 0, x + 4);
    Transpose(first, 4, x + 8);
    Transpose(second, 0, x + 12);
    Transpose(second, 4, x + 16);

    int32_t c[4][kOrder];
    FitLanes(x, c);
    const int32_t* rows[4];
    for (int l = 0; l < 4; ++l) {
      if (l >= used) {
        rows[l] = rows[0];
        continue;
      }
      const int ch = chOf[group + l];
      const int sb = sbOf[group + l];
      const int32_t pvq = SearchAdpcmCodebook(c[l]);
      rows[l] = kAdpcmCodebook[pvq];
      state.pvqIndex[ch][sb] = pvq;
      for (int j = 0; j < kOrder; ++j) state.predictionCoeffs[ch][sb][j] = rows[l][j];
    }

    alignas(16) float residual[4];
    _mm_store_ps(residual, ResidualLanes(x, rows));
    for (int l = 0; l < used; ++l) {
      const int ch = chOf[group + l];
      const int sb = sbOf[group + l];
      const bool predicted = Decide(residual[l], scaleValue[ch][sb], &allocationPriority[ch][sb]);
      state.pmode[ch][sb] = predicted ? 1 : 0;
      predictionCount += predicted ? 1 : 0;
    }
  }
#else
  for (int ch = 0; ch < channels; ++ch) {
    for (int sb = 0; sb < kPredictedSubbands; ++sb) {
      if (state.tmode[ch][sb] == 1) {
        state.pmode[ch][sb] = 0;
        continue;
      }
      float x[kWindow];
      for (int i = 0; i < 4; ++i) x[i] = state.reconstruction[ch][sb][i];
      for (int s = 0; s < kSamplesPerSubsubframe; ++s) {
        x[4 + s] = state.subbandSamples[ch][0][sb][s];
        x[12 + s] = state.subbandSamples[ch][1][sb][s];
      }

      float r[kOrder + 1];
      WindowAutocorrelation(x, r);
      float a[kOrder];
      LevinsonDurbin(r, a);
      int32_t c[kOrder];
      for (int j = 0; j < kOrder; ++j) c[j] = FloorToInt32(a[j] * kCodebookUnitsPerOne);

      const int32_t pvq = SearchAdpcmCodebook(c);
      const int32_t* row = kAdpcmCodebook[pvq];
      state.pvqIndex[ch][sb] = pvq;
      for (int j = 0; j < kOrder; ++j) state.predictionCoeffs[ch][sb][j] = row[j];

      const bool predicted = Decide(PredictionResidualPower(x, row), scaleValue[ch][sb], &allocationPriority[ch][sb]);
      state.pmode[ch][sb] = predicted ? 1 : 0;
      predictionCount += predicted ? 1 : 0;
    }
  }
#endif
  return predictionCount;
}

}  // namespace zrdts
