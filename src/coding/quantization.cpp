#include "coding/quantization.h"

#include "coding/coding_state.h"
#include "coding/quantization_kernels.h"
#include "format/float_to_int.h"
#include "format/bitstream_tables.h"
#include "platform/cpu_features.h"

namespace zrdts {

namespace {

// Round half up, saturate by sign, then clamp: the upper bound first, then the lower.
inline int32_t Quantize(float value, float inverseStep, int32_t low, int32_t high) {
  int32_t q = FloorToInt32(value * inverseStep + 0.5f);
  if (q > high) q = high;
  if (q < low) q = low;
  return q;
}

// Sample 0 is the least significant base-L digit.
inline int32_t BlockCode(const int32_t* q, int32_t levels, int32_t half) {
  return (((q[3] + half) * levels + (q[2] + half)) * levels + (q[1] + half)) * levels + (q[0] + half);
}

}  // namespace

void QuantizeBlocksPlain(CodingState& state, int ch, int sb, int32_t a, const float inverse[2], float step1,
                         uint32_t fields[2][8]) {
  const int32_t levels = kQuantizerLevels[a];
  const int32_t half = kHalfRange[a];
  int32_t q[4] = {0, 0, 0, 0};
  for (int h = 0; h < kSubsubframes; ++h) {
    const float* x = state.subbandSamples[ch][h][sb];
    int32_t* words = state.codeWords[ch][h][sb];
    for (int g = 0; g < 2; ++g) {
      for (int i = 0; i < 4; ++i) q[i] = Quantize(x[4 * g + i], inverse[h], -half, half);
      words[g] = BlockCode(q, levels, half);
    }
    CodeFieldsOf(words, a, fields[h]);
  }
  // Only samples 12..15 are read again, as the history of the next frame.
  float* r = state.reconstruction[ch][sb];
  for (int i = 0; i < 4; ++i) r[16 + i] = static_cast<float>(q[i]) * step1;
}

void QuantizeLinearPlain(CodingState& state, int ch, int sb, int32_t a, const float step[2],
                         const float inverse[2], uint32_t fields[2][8]) {
  const int32_t high = (int32_t{1} << (a - 4)) - 1;
  const int32_t low = -(int32_t{1} << (a - 4));
  float* r = state.reconstruction[ch][sb];
  for (int h = 0; h < kSubsubframes; ++h) {
    const float* x = state.subbandSamples[ch][h][sb];
    int32_t* words = state.codeWords[ch][h][sb];
    for (int s = 0; s < kSamplesPerSubsubframe; ++s) {
      const int32_t q = Quantize(x[s], inverse[h], low, high);
      words[s] = q;
      r[4 + 8 * h + s] = static_cast<float>(q) * step[h];
    }
    CodeFieldsOf(words, a, fields[h]);
  }
}

void PackPredictedBlocks(CodingState& state, int ch, int sb, int32_t a) {
  const int32_t levels = kQuantizerLevels[a];
  const int32_t half = kHalfRange[a];
  for (int h = 0; h < kSubsubframes; ++h) {
    int32_t* words = state.codeWords[ch][h][sb];
    const int32_t first = BlockCode(words, levels, half);
    const int32_t second = BlockCode(words + 4, levels, half);
    words[0] = first;
    words[1] = second;
  }
}

// Closed loop: the predictor runs on the reconstructed samples, the first four of which are
// the previous frame's history, so the decoder predicts from exactly the same values.
void QuantizePredictedPlain(CodingState& state, int ch, int sb, int32_t a, float step, float inverse) {
  int32_t low, high;
  if (a <= kMaxBlockAbits) {
    low = -kHalfRange[a];
    high = kHalfRange[a];
  } else {
    high = (int32_t{1} << (a - 4)) - 1;
    low = -(int32_t{1} << (a - 4));
  }
  const int32_t* c = state.predictionCoeffs[ch][sb];
  float* r = state.reconstruction[ch][sb];
  for (int n = 0; n < 16; ++n) {
    float sum = 0.0f;
    for (int j = 0; j < 4; ++j) sum += (static_cast<float>(c[j]) * r[4 + n - 1 - j]) * kCodebookUnit;
    int32_t p = FloorToInt32(sum + 0.5f);
    if (p < kSampleMin) p = kSampleMin;
    if (p > kSampleMax) p = kSampleMax;
    const float prediction = static_cast<float>(p);

    float e = state.subbandSamples[ch][n >> 3][sb][n & 7] - prediction;
    if (e < static_cast<float>(kSampleMin)) e = static_cast<float>(kSampleMin);
    if (e > static_cast<float>(kSampleMax)) e = static_cast<float>(kSampleMax);

    const int32_t q = Quantize(e, inverse, low, high);
    state.codeWords[ch][n >> 3][sb][n & 7] = q;
    r[4 + n] = static_cast<float>(q) * step + prediction;
  }
  if (a <= kMaxBlockAbits) PackPredictedBlocks(state, ch, sb, a);
}

namespace {

// The plain kernels of QuantizeSubbandsWith.
struct PlainKernels {
  static void Blocks(CodingState& state, int ch, int sb, int32_t a, const float inverse[2], float step1,
                     uint32_t fields[2][8]) {
    QuantizeBlocksPlain(state, ch, sb, a, inverse, step1, fields);
  }
  static void Linear(CodingState& state, int ch, int sb, int32_t a, const float step[2], const float inverse[2],
                     uint32_t fields[2][8]) {
    QuantizeLinearPlain(state, ch, sb, a, step, inverse, fields);
  }
  static void Predicted(CodingState& state, const PredictedSubband* group, int count) {
    for (int i = 0; i < count; ++i) {
      const PredictedSubband& g = group[i];
      QuantizePredictedPlain(state, g.ch, g.sb, g.a, g.step, g.inverse);
    }
  }
  static void Fields(const int32_t* words, int32_t a, uint32_t fields[8]) { CodeFieldsOf(words, a, fields); }
};

}  // namespace

void QuantizeSubbandsPlain(const StreamParams& params, CodingState& state, const ScaleValues scaleValue) {
  QuantizeSubbandsWith<PlainKernels>(params, state, scaleValue);
}

void QuantizeSubbands(const StreamParams& params, CodingState& state, const ScaleValues scaleValue) {
  const SimdPath path = ActiveSimdPath();
#if ZR_HAVE_AVX2
  if (path == SimdPath::Avx2) return QuantizeSubbandsAvx2(params, state, scaleValue);
#endif
#if ZR_HAVE_SSE2
  if (path != SimdPath::Scalar) return QuantizeSubbandsSse2(params, state, scaleValue);
#endif
  (void)path;
  QuantizeSubbandsPlain(params, state, scaleValue);
}

}  // namespace zrdts
