#include "coding/transients_scale_factors.h"

#include <cmath>

#include "analysis/lfe_decimation.h"
#include "coding/coding_state.h"
#include "format/float_to_int.h"
#include "format/stream_params.h"
#include "coding/coding_tables.h"
#include "format/bitstream_tables.h"

#include "coding/scale_index.h"
#include "platform/cpu_features.h"
#include "platform/simd.h"

namespace zrdts {

namespace {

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
#if ZR_HAVE_SSE2
  if (ActiveSimdPath() != SimdPath::Scalar) {
    return QuantizeScaleFactorsSse2(channels, subbands, state.tmode, scaleValue, state.scaleIndex);
  }
#endif
  QuantizeScaleFactorsPlain(channels, subbands, state.tmode, scaleValue, state.scaleIndex);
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
