#include "coding/prediction.h"

#include <cmath>

#include "coding/coding_state.h"
#include "coding/float_to_int.h"
#include "engine/stream_params.h"
#include "packing/coding_tables.h"

#if defined(__SSE2__) || defined(_M_X64) || (defined(_M_IX86_FP) && _M_IX86_FP >= 2)
#include <emmintrin.h>
#define ZR_PREDICTION_SSE2 1
#else
#define ZR_PREDICTION_SSE2 0
#endif

namespace {

constexpr int kPredictedSubbands = 15;  // only the lowest 15 subbands are worth ADPCM
constexpr int kOrder = 4;
constexpr int kWindow = 20;             // 4 history samples + the frame's 16
constexpr int kGroupRows = 64;
constexpr float kCoefficientScale = 8192.0f;              // 2^13: the codebook's unit
constexpr float kInverseCoefficientScale = 0.0001220703125f;  // 2^-13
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

#if ZR_PREDICTION_SSE2
// With |c| <= 10961 and |row| <= 21806 every difference fits int16 (|d| <= 32767), each
// pair d0^2 + d1^2 fits int32 and the full distance fits uint32, so 16-bit multiply-adds
// give the exact distance of four rows per step. Distances are kept with the sign bit
// flipped, which makes signed comparisons order them as unsigned. count is a multiple of
// 4, at most 64.
int32_t NearestRowPacked(const int32_t c[4], const int32_t rows[][4], int32_t count) {
  const __m128i target = _mm_set_epi16(static_cast<int16_t>(c[3]), static_cast<int16_t>(c[2]),
                                       static_cast<int16_t>(c[1]), static_cast<int16_t>(c[0]),
                                       static_cast<int16_t>(c[3]), static_cast<int16_t>(c[2]),
                                       static_cast<int16_t>(c[1]), static_cast<int16_t>(c[0]));
  const __m128i signBit = _mm_set1_epi32(static_cast<int32_t>(0x80000000u));
  alignas(16) int32_t flipped[64];
  __m128i smallest = _mm_set1_epi32(INT32_MAX);
  for (int32_t row = 0; row < count; row += 4) {
    const __m128i r0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(rows[row]));
    const __m128i r1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(rows[row + 1]));
    const __m128i r2 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(rows[row + 2]));
    const __m128i r3 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(rows[row + 3]));
    const __m128i d01 = _mm_sub_epi16(target, _mm_packs_epi32(r0, r1));
    const __m128i d23 = _mm_sub_epi16(target, _mm_packs_epi32(r2, r3));
    // Lanes: row 0 coefficients 0-1, row 0 coefficients 2-3, row 1 ..., row 2 ..., row 3 ...
    const __m128 s01 = _mm_castsi128_ps(_mm_madd_epi16(d01, d01));
    const __m128 s23 = _mm_castsi128_ps(_mm_madd_epi16(d23, d23));
    const __m128i low = _mm_castps_si128(_mm_shuffle_ps(s01, s23, _MM_SHUFFLE(2, 0, 2, 0)));
    const __m128i high = _mm_castps_si128(_mm_shuffle_ps(s01, s23, _MM_SHUFFLE(3, 1, 3, 1)));
    const __m128i distance = _mm_xor_si128(_mm_add_epi32(low, high), signBit);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(flipped + row), distance);
    const __m128i larger = _mm_cmpgt_epi32(smallest, distance);
    smallest = _mm_or_si128(_mm_and_si128(larger, distance), _mm_andnot_si128(larger, smallest));
  }
  alignas(16) int32_t lanes[4];
  _mm_storeu_si128(reinterpret_cast<__m128i*>(lanes), smallest);
  int32_t minimum = lanes[0];
  for (int k = 1; k < 4; ++k) minimum = lanes[k] < minimum ? lanes[k] : minimum;
  const __m128i wanted = _mm_set1_epi32(minimum);
  for (int32_t row = 0; row < count; row += 4) {
    const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(flipped + row));
    const int hits = _mm_movemask_ps(_mm_castsi128_ps(_mm_cmpeq_epi32(block, wanted)));
    if (hits != 0) {
      for (int k = 0; k < 4; ++k) {
        if (hits & (1 << k)) return row + k;
      }
    }
  }
  return 0;  // not reached: the minimum is one of the distances
}
#endif

}  // namespace

int32_t NearestCodebookRow(const int32_t c[4], const int32_t rows[][4], int32_t count) {
#if ZR_PREDICTION_SSE2
  bool small = count % 4 == 0 && count <= 64;
  for (int j = 0; j < kOrder; ++j) {
    small = small && c[j] >= -kPackedCoefficientLimit && c[j] <= kPackedCoefficientLimit;
  }
  if (small) return NearestRowPacked(c, rows, count);
#endif
  return NearestRowExact(c, rows, count);
}

int32_t SearchAdpcmCodebook(const int32_t c[4]) {
  const int32_t group = NearestCodebookRow(c, AdpcmCoarseCodebook, 64);
  const int32_t first = group * kGroupRows;
  return first + NearestCodebookRow(c, AdpcmCodebook + first, kGroupRows);
}

void WindowAutocorrelation(const float x[20], float r[5]) {
#if ZR_PREDICTION_SSE2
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
#if ZR_PREDICTION_SSE2
  // Four consecutive predictions per step, each lane with the scalar sequence of
  // operations. Clamping before the floor gives the same integer as clamping after it, and
  // lets a plain truncating conversion do the floor; a NaN prediction becomes 0 as in
  // FloorToInt32.
  const __m128 scale = _mm_set1_ps(kInverseCoefficientScale);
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
    for (int j = 0; j < kOrder; ++j) p = p + (coefficient[j] * x[n - 1 - j]) * kInverseCoefficientScale;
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

int32_t SelectPrediction(const StreamParams& params, CodingState& state, ScaleValues scaleValue,
                         AllocationPriorities allocationPriority) {
  const int channels = ClampCount(params.channelCount, kMaxPrimaryChannels);
  int32_t predictionCount = 0;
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
      for (int j = 0; j < kOrder; ++j) c[j] = FloorToInt32(a[j] * kCoefficientScale);

      const int32_t pvq = SearchAdpcmCodebook(c);
      const int32_t* row = AdpcmCodebook[pvq];
      state.pvqIndex[ch][sb] = pvq;
      for (int j = 0; j < kOrder; ++j) state.predictionCoeffs[ch][sb][j] = row[j];

      const float residual = PredictionResidualPower(x, row);
      const float v = scaleValue[ch][sb][0];
      const float power = v * v;
      if (static_cast<double>(power) > static_cast<double>(residual) * kRequiredGain) {
        state.pmode[ch][sb] = 1;
        ++predictionCount;
        scaleValue[ch][sb][0] = static_cast<float>(std::sqrt(static_cast<double>(residual)));
        scaleValue[ch][sb][1] = 0.0f;
        allocationPriority[ch][sb] = residual;
      } else {
        state.pmode[ch][sb] = 0;
      }
    }
  }
  return predictionCount;
}
