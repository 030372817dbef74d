#include "coding/prediction.h"
#include "coding/prediction_steps.h"

#include <cmath>

#include "coding/coding_state.h"
#include "format/float_to_int.h"
#include "format/stream_params.h"
#include "coding/coding_tables.h"
#include "format/bitstream_tables.h"

#include "coding/prediction_sse2.h"
#include "platform/cpu_features.h"
#include "platform/simd.h"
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

}  // namespace

#if ZR_HAVE_SSE2
namespace {

// The 64-row kernels of the active vector path (the packed one for coefficients within its
// bound, the wide one for any), or nulls on the plain path.
struct NearestOf64Rows {
  int32_t (*packed)(const int32_t c[4], const int16_t blocks[8][2][16], const int32_t norms[8][8]);
  int32_t (*wide)(const int32_t c[4], const int32_t rows[64][4]);
};
NearestOf64Rows ActiveNearestOf64Rows() {
  const SimdPath path = ActiveSimdPath();
#if ZR_HAVE_AVX2
  if (path == SimdPath::Avx2) return {NearestOf64RowsAvx2, NearestOf64RowsWideAvx2};
#endif
  if (path == SimdPath::Scalar) return {nullptr, nullptr};
  return {NearestOf64RowsSse2, NearestOf64RowsWideSse2};
}

}  // namespace
#endif

int32_t NearestCodebookRow(const int32_t c[4], const int32_t rows[][4], int32_t count) {
#if ZR_HAVE_SSE2
  const NearestOf64Rows nearest = ActiveNearestOf64Rows();
  if (nearest.packed != nullptr && count >= 1 && count <= kGroupRows && FitsPackedSearch(c, kPackedCoefficientLimit)) {
    // A short list is padded with copies of its last row, which never win against the
    // original that comes first.
    alignas(16) int16_t blocks[8][2][16];  // the SSE2 kernel loads aligned
    alignas(16) int32_t norms[8][8];
    for (int32_t row = 0; row < kGroupRows; ++row) {
      const int32_t* v = rows[row < count ? row : count - 1];
      for (int j = 0; j < kOrder; ++j) {
        blocks[PackedBlockOf(row)][j / 2][PackedPositionOf(row) + j % 2] = static_cast<int16_t>(v[j]);
      }
      norms[PackedBlockOf(row)][PackedPositionOf(row) / 2] = PackedNormOf(v, kPackedCoefficientLimit);
    }
    return nearest.packed(c, blocks, norms);
  }
  if (nearest.wide != nullptr && count >= 1 && count <= kGroupRows) {
    int32_t padded[kGroupRows][kOrder];  // padded as for the packed kernel
    for (int32_t row = 0; row < kGroupRows; ++row) {
      for (int j = 0; j < kOrder; ++j) padded[row][j] = rows[row < count ? row : count - 1][j];
    }
    return nearest.wide(c, padded);
  }
#endif
  return NearestRowExact(c, rows, count);
}

int32_t SearchAdpcmCodebook(const int32_t c[4]) {
#if ZR_HAVE_SSE2
  const NearestOf64Rows nearest = ActiveNearestOf64Rows();
  if (nearest.packed != nullptr && FitsPackedSearch(c, kPackedCodebookCoefficientLimit)) {
    const int32_t group = nearest.packed(c, kAdpcmCoarseCodebookPacked, kAdpcmCoarseCodebookPackedNorms);
    return group * kGroupRows + nearest.packed(c, kAdpcmCodebookPacked + group * (kGroupRows / 8),
                                               kAdpcmCodebookPackedNorms + group * (kGroupRows / 8));
  }
  if (nearest.wide != nullptr) return SearchWideCodebook(c, nearest.wide);
#endif
  const int32_t group = NearestRowExact(c, kAdpcmCoarseCodebook, 64);
  const int32_t first = group * kGroupRows;
  return first + NearestRowExact(c, kAdpcmCodebook + first, kGroupRows);
}

void WindowAutocorrelation(const float x[20], float r[5]) {
#if ZR_HAVE_SSE2
  if (ActiveSimdPath() != SimdPath::Scalar) return WindowAutocorrelationSse2(x, r);
#endif
  for (int m = 0; m <= kOrder; ++m) {
    float sum = 0.0f;
    for (int i = 0; i < kWindow - m; ++i) sum = sum + x[i] * x[i + m];
    r[m] = sum;
  }
}

float PredictionResidualPower(const float x[20], const int32_t row[4]) {
#if ZR_HAVE_SSE2
  if (ActiveSimdPath() != SimdPath::Scalar) return PredictionResidualPowerSse2(x, row);
#endif
  float squares[kWindow - kOrder];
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

// The analysed subbands in list order, and where each finds its window: the history (the
// reconstruction) and the two subsubframes. The kSpareLanes entries past the end give a
// short last group's spare lanes the pointers of that group's first subband.
constexpr int kSpareLanes = 15;
constexpr int kListEntries = kMaxPrimaryChannels * kPredictedSubbands + kSpareLanes;
struct AnalysedList {
  int count;
  int8_t chOf[kListEntries];
  int8_t sbOf[kListEntries];
  const float* history[kListEntries];
  const float* first[kListEntries];
  const float* second[kListEntries];
};

// All analysed subbands of the list, kLanes at a time through a FitAndSearch kernel (a short
// last group repeats its first subband in the spare lanes, which the kernel does not search);
// take(position, pvq, residual) records each. Returns the list's count.
template <int kLanes, typename Kernel, typename Take>
int AnalyzeInGroups(AnalysedList& list, Kernel kernel, const Take& take) {
  static_assert(kLanes - 1 <= kSpareLanes, "spare lanes past the list");
  const int count = list.count;
  for (int group = 0; group < count; group += kLanes) {
    const int used = count - group < kLanes ? count - group : kLanes;
    for (int l = used; l < kLanes; ++l) {
      list.history[group + l] = list.history[group];
      list.first[group + l] = list.first[group];
      list.second[group + l] = list.second[group];
    }
    alignas(32) int32_t pvq[kLanes];
    alignas(32) float residual[kLanes];
    kernel(list.history + group, list.first + group, list.second + group, used, pvq, residual);
    for (int l = 0; l < used; ++l) take(group + l, pvq[l], residual[l]);
  }
  return count;
}

}  // namespace

int32_t SelectPrediction(const StreamParams& params, CodingState& state, ScaleValues scaleValue,
                         AllocationPriorities allocationPriority) {
  const int channels = ClampCount(params.channelCount, kMaxPrimaryChannels);
  int32_t predictionCount = 0;
  // Subbands are independent of each other, so the vector paths take the analysed ones
  // several at a time.
  AnalysedList list;
  int count = 0;
  for (int ch = 0; ch < channels; ++ch) {
    for (int sb = 0; sb < kPredictedSubbands; ++sb) {
      // Every subband goes to the next place, which only an analysed one keeps: no branch
      // on the transient flags. Its PMODE is 0 until its outcome is recorded.
      list.chOf[count] = static_cast<int8_t>(ch);
      list.sbOf[count] = static_cast<int8_t>(sb);
      list.history[count] = state.reconstruction[ch][sb];
      list.first[count] = state.subbandSamples[ch][0][sb];
      list.second[count] = state.subbandSamples[ch][1][sb];
      state.pmode[ch][sb] = 0;
      count += state.tmode[ch][sb] == 1 ? 0 : 1;
    }
  }
  list.count = count;
  // Records lane l's outcome for the subband at list position `at`.
  const auto take = [&](int at, int32_t pvq, float residual) {
    const int ch = list.chOf[at];
    const int sb = list.sbOf[at];
    state.pvqIndex[ch][sb] = pvq;
    for (int j = 0; j < kOrder; ++j) state.predictionCoeffs[ch][sb][j] = kAdpcmCodebook[pvq][j];
    const bool predicted = Decide(residual, scaleValue[ch][sb], &allocationPriority[ch][sb]);
    state.pmode[ch][sb] = predicted ? 1 : 0;
    predictionCount += predicted ? 1 : 0;
  };
  int group = 0;
#if ZR_HAVE_SSE2
  const SimdPath path = ActiveSimdPath();
#if ZR_HAVE_AVX2
  if (path == SimdPath::Avx2) {
    group = AnalyzeInGroups<16>(list, FitAndSearchAvx2, take);
  }
#endif
  if (path == SimdPath::Sse2) group = AnalyzeInGroups<8>(list, FitAndSearchSse2, take);
#endif
  for (; group < count; ++group) {
    float x[kWindow];
    for (int i = 0; i < 4; ++i) x[i] = list.history[group][i];
    for (int s = 0; s < kSamplesPerSubsubframe; ++s) {
      x[4 + s] = list.first[group][s];
      x[12 + s] = list.second[group][s];
    }
    float r[kOrder + 1];
    WindowAutocorrelation(x, r);
    float a[kOrder];
    LevinsonDurbin(r, a);
    int32_t c[kOrder];
    for (int j = 0; j < kOrder; ++j) c[j] = FloorToInt32(a[j] * kCodebookUnitsPerOne);
    const int32_t pvq = SearchAdpcmCodebook(c);
    take(group, pvq, PredictionResidualPower(x, kAdpcmCodebook[pvq]));
  }
  return predictionCount;
}

}  // namespace zrdts
