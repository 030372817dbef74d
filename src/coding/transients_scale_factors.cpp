#include "coding/transients_scale_factors.h"

#include <cmath>

#include "analysis/lfe_decimation.h"
#include "coding/coding_state.h"
#include "format/float_to_int.h"
#include "format/stream_params.h"
#include "coding/coding_tables.h"
#include "format/bitstream_tables.h"

#include "platform/simd.h"
#if ZR_HAVE_SSE2
#include <emmintrin.h>
#endif

namespace zrdts {

namespace {

constexpr int32_t kLastScaleIndex = 124;
constexpr float kLfeRmsMax = 8317638.0f;  // kScaleFactorTable[124]
constexpr float kLfeRmsMin = 1.0f;        // kScaleFactorTable[0]
constexpr float kLfeHeadroom = 0.035f;    // LFE codes use 1/0.035 of the scale factor per step
constexpr int32_t kLfeCodeMax = 127;
constexpr int32_t kLfeCodeMin = -128;

inline int ClampCount(int32_t value, int limit) {
  if (value < 0) return 0;
  return value > limit ? limit : static_cast<int>(value);
}

// Mean square of one subsubframe, summed in time order.
inline float MeanSquare(const float* x) {
  float sum = 0.0f;
  for (int s = 0; s < kSamplesPerSubsubframe; ++s) sum = sum + x[s] * x[s];
  return sum * 0.125f;
}

// The scale-factor index of v is the smallest l in 0..123 whose midpoint
// m[l] = (T[l] + T[l + 1]) / 2 is at least v (in double), else 124: the nearest entry, a
// value exactly halfway going to the lower index. As v is a float, "v <= m[l]" holds exactly
// when v <= F[l], the largest float not above m[l]; the midpoints never decrease and
// neither do the F[l], so the index is the number of F[l] below v. A NaN v qualifies
// nowhere and takes 124.
struct MidpointFloors {
  alignas(16) float floor[128];
  MidpointFloors() {
    for (int l = 0; l < kLastScaleIndex; ++l) {
      const double m = static_cast<double>(kScaleFactorTable[l] + kScaleFactorTable[l + 1]) * 0.5;
      float f = static_cast<float>(m);
      if (static_cast<double>(f) > m) f = std::nextafter(f, 0.0f);  // rounded up: one step down
      floor[l] = f;
    }
    for (int l = kLastScaleIndex; l < 128; ++l) floor[l] = HUGE_VALF;  // never below v
  }
};

// Two levels of independent comparisons instead of a chain of unpredictable branches: the
// last entry of each block of 16 tells how many whole blocks lie below v, then the 16
// entries of the next block are counted.
inline int32_t ScaleIndexOf(const MidpointFloors& m, float v) {
  if (v != v) return kLastScaleIndex;
#if ZR_HAVE_SSE2
  const __m128 t = _mm_set1_ps(v);
  const __m128 last03 = _mm_setr_ps(m.floor[15], m.floor[31], m.floor[47], m.floor[63]);
  const __m128 last47 = _mm_setr_ps(m.floor[79], m.floor[95], m.floor[111], m.floor[127]);
  // Comparison masks are -1 where the entry is below v; subtracting them counts.
  __m128i count = _mm_sub_epi32(_mm_setzero_si128(), _mm_castps_si128(_mm_cmplt_ps(last03, t)));
  count = _mm_sub_epi32(count, _mm_castps_si128(_mm_cmplt_ps(last47, t)));
  count = _mm_add_epi32(count, _mm_shuffle_epi32(count, _MM_SHUFFLE(1, 0, 3, 2)));
  count = _mm_add_epi32(count, _mm_shuffle_epi32(count, _MM_SHUFFLE(2, 3, 0, 1)));
  const int32_t blocks = _mm_cvtsi128_si32(count);  // 0..7: block 7 holds the padding
  const float* block = m.floor + 16 * blocks;
  __m128i fine = _mm_sub_epi32(_mm_setzero_si128(), _mm_castps_si128(_mm_cmplt_ps(_mm_load_ps(block), t)));
  fine = _mm_sub_epi32(fine, _mm_castps_si128(_mm_cmplt_ps(_mm_load_ps(block + 4), t)));
  fine = _mm_sub_epi32(fine, _mm_castps_si128(_mm_cmplt_ps(_mm_load_ps(block + 8), t)));
  fine = _mm_sub_epi32(fine, _mm_castps_si128(_mm_cmplt_ps(_mm_load_ps(block + 12), t)));
  fine = _mm_add_epi32(fine, _mm_shuffle_epi32(fine, _MM_SHUFFLE(1, 0, 3, 2)));
  fine = _mm_add_epi32(fine, _mm_shuffle_epi32(fine, _MM_SHUFFLE(2, 3, 0, 1)));
  return 16 * blocks + _mm_cvtsi128_si32(fine);
#else
  int32_t blocks = 0;
  for (int k = 0; k < 8; ++k) blocks += m.floor[16 * k + 15] < v;
  int32_t fine = 0;
  for (int l = 16 * blocks; l < 16 * blocks + 16; ++l) fine += m.floor[l] < v;
  return 16 * blocks + fine;
#endif
}

}  // namespace

int32_t MeasureSubbands(const StreamParams& params, CodingState& state, ScaleValues scaleValue,
                        AllocationPriorities allocationPriority) {
  const int channels = ClampCount(params.channelCount, kMaxPrimaryChannels);
  const int subbands = ClampCount(params.subs, kSubbands);
  int32_t transientCount = 0;
  for (int ch = 0; ch < channels; ++ch) {
    for (int sb = 0; sb < subbands; ++sb) {
      const float e0 = MeanSquare(state.subbandSamples[ch][0][sb]);
      const float e1 = MeanSquare(state.subbandSamples[ch][1][sb]);
      // Written as the negation so that two silent halves (0 > 0 is false) count as a
      // transient: both then get scale-factor index 0 at no extra allocation cost.
      const bool transient = !(kTransientThreshold[sb] * e0 > e1) && sb < params.vqsub;
      if (transient) {
        state.tmode[ch][sb] = 1;
        ++transientCount;
        scaleValue[ch][sb][0] = std::sqrt(e0);
        scaleValue[ch][sb][1] = std::sqrt(e1);
        allocationPriority[ch][sb] = e1;
      } else {
        const float m = (e1 + e0) * 0.5f;
        state.tmode[ch][sb] = 0;
        scaleValue[ch][sb][0] = std::sqrt(m);
        scaleValue[ch][sb][1] = 0.0f;
        allocationPriority[ch][sb] = m;
      }
      state.pmode[ch][sb] = 0;
    }
  }
  return transientCount;
}

void QuantizeScaleFactors(const StreamParams& params, CodingState& state, ScaleValues scaleValue) {
  const int channels = ClampCount(params.channelCount, kMaxPrimaryChannels);
  const int subbands = ClampCount(params.subs, kSubbands);
  const MidpointFloors midpoints;
  for (int ch = 0; ch < channels; ++ch) {
    for (int sb = 0; sb < subbands; ++sb) {
      const int elements = state.tmode[ch][sb] == 1 ? 2 : 1;
      for (int h = 0; h < elements; ++h) {
        const int32_t index = ScaleIndexOf(midpoints, scaleValue[ch][sb][h]);
        state.scaleIndex[ch][sb][h] = static_cast<uint8_t>(index);
        scaleValue[ch][sb][h] = static_cast<float>(kScaleFactorTable[index]);
      }
    }
  }
}

void CodeLfe(const int32_t planes[][512], const StreamParams& params, CodingState& state) {
  if (params.lff != 2) return;
  const int lfePlane = ClampCount(params.channelCount, kMaxPrimaryChannels);
  DecimateLfe(kLfeFilterCoefficients, planes[lfePlane], state);

  float sum = 0.0f;
  for (int i = 0; i < kLfeSamplesPerFrame; ++i) {
    sum = sum + state.lfeSamples[i] * state.lfeSamples[i];
  }
  const float e = sum * 0.125f;
  float r = static_cast<float>(std::sqrt(static_cast<double>(e)));
  if (r > kLfeRmsMax) r = kLfeRmsMax;
  if (r < kLfeRmsMin) r = kLfeRmsMin;
  // Written so that a NaN r (which passes both clamps) still ends at the last entry.
  int32_t k = 0;
  while (k < kLastScaleIndex && !(static_cast<float>(kScaleFactorTable[k]) >= r)) ++k;
  state.lfeScaleIndex = static_cast<uint8_t>(k);

  const float f = 1.0f / (static_cast<float>(kScaleFactorTable[k]) * kLfeHeadroom);
  for (int i = 0; i < kLfeSamplesPerFrame; ++i) {
    float v = state.lfeSamples[i] * f;
    if (static_cast<double>(v) > static_cast<double>(kLfeCodeMax)) v = static_cast<float>(kLfeCodeMax);
    if (static_cast<double>(v) < static_cast<double>(kLfeCodeMin)) v = static_cast<float>(kLfeCodeMin);
    state.lfeSamples[i] = v;
  }
}

}  // namespace zrdts
