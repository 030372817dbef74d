#include "coding/transients_scale_factors.h"

#include <cmath>

#include "coding/coding_state.h"
#include "format/float_to_int.h"
#include "format/stream_params.h"
#include "coding/coding_tables.h"
#include "format/bitstream_tables.h"

#include "coding/scale_index.h"
#include "coding/subband_measure.h"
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

// The table's entries 0..123 as floats (exact: all below 2^24), padded to 128 with
// infinities, which are never below r.
struct LfeSteps {
  float value[128];
  LfeSteps() {
    for (int k = 0; k < 128; ++k) value[k] = k < kLastScaleIndex ? static_cast<float>(kScaleFactorTable[k]) : HUGE_VALF;
  }
};

}  // namespace

int32_t MeasureSubbands(const StreamParams& params, CodingState& state, ScaleValues scaleValue,
                        AllocationPriorities allocationPriority) {
  const SubbandMeasure m = {ClampCount(params.channelCount, kMaxPrimaryChannels),
                            ClampCount(params.subs, kSubbands),
                            params.vqsub,
                            state.subbandSamples,
                            state.tmode,
                            state.pmode,
                            scaleValue,
                            allocationPriority};
  // What no measurement reaches (only with fewer channels or subbands than the arrays hold)
  // is zeroed here, so that callers need not clear the arrays every frame.
  for (int ch = 0; ch < kMaxPrimaryChannels; ++ch) {
    for (int sb = ch < m.channels ? m.subbands : 0; sb < kSubbands; ++sb) {
      scaleValue[ch][sb][0] = 0.0f;
      scaleValue[ch][sb][1] = 0.0f;
      allocationPriority[ch][sb] = 0.0f;
    }
  }
#if ZR_HAVE_AVX2
  if (ActiveSimdPath() == SimdPath::Avx2) return MeasureSubbandsAvx2(m);
#endif
#if ZR_HAVE_SSE2
  if (ActiveSimdPath() != SimdPath::Scalar) return MeasureSubbandsSse2(m);
#endif
  return MeasureSubbandsPlain(m);
}

void QuantizeScaleFactors(const StreamParams& params, CodingState& state, ScaleValues scaleValue) {
  const int channels = ClampCount(params.channelCount, kMaxPrimaryChannels);
  const int subbands = ClampCount(params.subs, kSubbands);
#if ZR_HAVE_AVX2
  if (ActiveSimdPath() == SimdPath::Avx2) {
    return QuantizeScaleFactorsAvx2(channels, subbands, state.tmode, scaleValue, state.scaleIndex);
  }
#endif
#if ZR_HAVE_SSE2
  if (ActiveSimdPath() != SimdPath::Scalar) {
    return QuantizeScaleFactorsSse2(channels, subbands, state.tmode, scaleValue, state.scaleIndex);
  }
#endif
  QuantizeScaleFactorsPlain(channels, subbands, state.tmode, scaleValue, state.scaleIndex);
}

int32_t LfeScaleIndexOf(float r) {
  // The entries never decrease, so the first at or above r comes after all those below it:
  // the index is how many lie below r. Two levels of independent comparisons: the last
  // entry of each block of 16 tells how many whole blocks lie below r, then the 16 entries
  // of the next block are counted.
  if (r != r) return kLastScaleIndex;
  static const LfeSteps steps;
  int32_t blocks = 0;
  for (int b = 0; b < 8; ++b) blocks += steps.value[16 * b + 15] < r;
  int32_t fine = 0;
  for (int k = 16 * blocks; k < 16 * blocks + 16; ++k) fine += steps.value[k] < r;
  return 16 * blocks + fine;
}

void ScaleLfe(const StreamParams& params, CodingState& state) {
  if (params.lff != 2) return;

  float sum = 0.0f;
  for (int i = 0; i < kLfeSamplesPerFrame; ++i) {
    sum = sum + state.lfeSamples[i] * state.lfeSamples[i];
  }
  const float e = sum * 0.125f;
  float r = static_cast<float>(std::sqrt(static_cast<double>(e)));
  if (r > kLfeRmsMax) r = kLfeRmsMax;
  if (r < kLfeRmsMin) r = kLfeRmsMin;
  const int32_t k = LfeScaleIndexOf(r);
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
