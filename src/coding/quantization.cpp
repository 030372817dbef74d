/*
 * Turns the subband samples of a frame into integer codes and leaves the reconstructed samples
 * that later prediction reads. QuantizeSubbands picks a vector or plain path; the plain one hands
 * three kernels to the shared QuantizeSubbandsWith template: block codes, linear codes and
 * closed-loop prediction. The kernels read samples and steps, write code fields through the
 * pointers they are given, and share state.reconstruction, whose first four elements per subband
 * carry history from one frame to the next.
 */
#include "coding/quantization.h"

#include "coding/coding_state.h"
#include "coding/quantization_kernels.h"
#include "format/float_to_int.h"
#include "format/bitstream_tables.h"
#include "platform/cpu_features.h"

namespace zrdts {

namespace {

// Runs as a dynamic initialiser, so a static initialiser in another file must not rely on
// kScaledSteps being filled.
ScaledStepTable MakeScaledStepTable() {
  ScaledStepTable t{};
  for (int32_t a = 0; a <= 26; ++a) t.step[a] = static_cast<float>(kStepSizeTable[a]) * kStepScale;
  return t;
}

}  // namespace

// kStepSizeTable is a constant array, initialised before any code runs.
const ScaledStepTable kScaledSteps = MakeScaledStepTable();

namespace {

// Round half up, saturate by sign, then clamp: the upper bound first, then the lower.
inline int32_t Quantize(float value, float inverseStep, int32_t low, int32_t high) {
  // Ties go upwards for both signs: a scaled value of 2.5 gives 3, while -2.5 gives -2.
  int32_t q = FloorToInt32(value * inverseStep + 0.5f);
  if (q > high) q = high;
  if (q < low) q = low;
  return q;
}

// Sample 0 is the least significant base-L digit.
inline int32_t BlockCode(const int32_t* q, int32_t levels, int32_t half) {
  // Adding half turns indices -half..half into digits 0..levels-1. With levels 3 and half 1, q =
  // {1, 0, -1, 1} has digits 2, 1, 0, 2 and gives 2 + 1*3 + 0*9 + 2*27 = 59.
  return (((q[3] + half) * levels + (q[2] + half)) * levels + (q[1] + half)) * levels + (q[0] + half);
}

}  // namespace

void QuantizeBlocksPlain(CodingState& state, int ch, int sb, int32_t a, const QuantizerSteps& steps,
                         uint32_t* first, uint32_t* second) {
  const float inverse[2] = {steps.inverse0, steps.inverse1};
  const int32_t levels = kQuantizerLevels[a];
  const int32_t half = kHalfRange[a];
  uint32_t* fields[2] = {first, second};
  int32_t q[4] = {0, 0, 0, 0};
  for (int h = 0; h < kSubsubframes; ++h) {
    const float* x = state.subbandSamples[ch][h][sb];
    for (int g = 0; g < 2; ++g) {
      for (int i = 0; i < 4; ++i) q[i] = Quantize(x[4 * g + i], inverse[h], -half, half);
      fields[h][g] = static_cast<uint32_t>(BlockCode(q, levels, half));
    }
  }
  // Only samples 12..15 are read again, as the history of the next frame.
  float* r = state.reconstruction[ch][sb];
  // q still holds the last group quantised, h 1 and g 1, which is why step1 applies; reordering
  // the loops above would store the wrong history.
  for (int i = 0; i < 4; ++i) r[i] = static_cast<float>(q[i]) * steps.step1;
}

void QuantizeLinearPlain(CodingState& state, int ch, int sb, int32_t a, const QuantizerSteps& steps,
                         uint32_t* first, uint32_t* second) {
  const float step[2] = {steps.step0, steps.step1};
  const float inverse[2] = {steps.inverse0, steps.inverse1};
  // The range is asymmetric, one more negative value than positive: a = 8 gives -16..15, which is
  // 32 codes or 5 bits.
  const int32_t high = (int32_t{1} << (a - 4)) - 1;
  const int32_t low = -(int32_t{1} << (a - 4));
  uint32_t* fields[2] = {first, second};
  float* r = state.reconstruction[ch][sb];
  for (int h = 0; h < kSubsubframes; ++h) {
    const float* x = state.subbandSamples[ch][h][sb];
    int32_t q[kSamplesPerSubsubframe];
    for (int s = 0; s < kSamplesPerSubsubframe; ++s) {
      q[s] = Quantize(x[s], inverse[h], low, high);
      r[4 + 8 * h + s] = static_cast<float>(q[s]) * step[h];
    }
    CodeFieldsOf(q, a, fields[h]);
  }
  // Sample n is stored at r[4 + n], so r[16..19] are samples 12..15.
  for (int i = 0; i < 4; ++i) r[i] = r[16 + i];
}

// Each subsubframe yields two block codes of four samples each at low ABITS, otherwise as many
// fields as CodeFieldsOf packs for a.
void PredictedFields(const int32_t q[16], int32_t a, uint32_t* first, uint32_t* second) {
  uint32_t* fields[2] = {first, second};
  for (int h = 0; h < kSubsubframes; ++h) {
    const int32_t* indices = q + 8 * h;
    if (a <= kMaxBlockAbits) {
      fields[h][0] = static_cast<uint32_t>(BlockCode(indices, kQuantizerLevels[a], kHalfRange[a]));
      fields[h][1] = static_cast<uint32_t>(BlockCode(indices + 4, kQuantizerLevels[a], kHalfRange[a]));
    } else {
      CodeFieldsOf(indices, a, fields[h]);
    }
  }
}

// Closed loop: the predictor runs on the reconstructed samples, the first four of which are
// the previous frame's history, so the decoder predicts from exactly the same values.
void QuantizePredictedPlain(CodingState& state, const PredictedSubband& g, CodePieces& pieces) {
  const int ch = g.ch, sb = g.sb;
  const int32_t a = g.a;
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
  int32_t q[16];
  for (int n = 0; n < 16; ++n) {
    float sum = 0.0f;
    // Newest sample first: n = 0 reads r[3] down to r[0], n = 15 reads r[18] down to r[15]. Keep
    // the order of the float operations, since the vector kernels must match these roundings
    // exactly.
    for (int j = 0; j < 4; ++j) sum += (static_cast<float>(c[j]) * r[4 + n - 1 - j]) * kCodebookUnit;
    int32_t p = FloorToInt32(sum + 0.5f);
    if (p < kSampleMin) p = kSampleMin;
    if (p > kSampleMax) p = kSampleMax;
    const float prediction = static_cast<float>(p);

    float e = state.subbandSamples[ch][n >> 3][sb][n & 7] - prediction;
    if (e < static_cast<float>(kSampleMin)) e = static_cast<float>(kSampleMin);
    if (e > static_cast<float>(kSampleMax)) e = static_cast<float>(kSampleMax);

    // One step serves all 16 samples here, unlike the unpredicted kernels with a step per
    // subsubframe.
    q[n] = Quantize(e, g.inverse, low, high);
    // The next four predictions read this value, so the samples of a subband must be processed
    // strictly in order.
    r[4 + n] = static_cast<float>(q[n]) * g.step + prediction;
  }
  // Must follow the loop, because the first four predictions still read the old history in
  // r[0..3].
  for (int i = 0; i < 4; ++i) r[i] = r[16 + i];
  PredictedFields(q, a, pieces.fields + g.piece, pieces.fields + CodePieces::kSecond + g.piece);
}

namespace {

// The plain kernels of QuantizeSubbandsWith.
struct PlainKernels {
  static void Blocks(CodingState& state, int ch, int sb, int32_t a, const QuantizerSteps& steps, uint32_t* first,
                     uint32_t* second) {
    QuantizeBlocksPlain(state, ch, sb, a, steps, first, second);
  }
  static void Linear(CodingState& state, int ch, int sb, int32_t a, const QuantizerSteps& steps, uint32_t* first,
                     uint32_t* second) {
    QuantizeLinearPlain(state, ch, sb, a, steps, first, second);
  }
  static void Predicted(CodingState& state, const PredictedSubband* group, int count, CodePieces& pieces) {
    // Each subband has its own history and its own piece of the fields, so the group can be taken
    // one at a time.
    for (int i = 0; i < count; ++i) QuantizePredictedPlain(state, group[i], pieces);
  }
};

}  // namespace

void QuantizeSubbandsPlain(const StreamParams& params, CodingState& state, const ScaleValues scaleValue) {
  QuantizeSubbandsWith<PlainKernels>(params, state, scaleValue);
}

void QuantizeSubbands(const StreamParams& params, CodingState& state, const ScaleValues scaleValue) {
  const SimdPath path = ActiveSimdPath();
#if ZR_HAVE_AVX2
  // Tested before SSE2, whose condition accepts every path but Scalar; in a build without AVX2
  // kernels, an Avx2 path therefore falls to SSE2 if that is built.
  if (path == SimdPath::Avx2) return QuantizeSubbandsAvx2(params, state, scaleValue);
#endif
#if ZR_HAVE_SSE2
  if (path != SimdPath::Scalar) return QuantizeSubbandsSse2(params, state, scaleValue);
#endif
  (void)path;
  QuantizeSubbandsPlain(params, state, scaleValue);
}

}  // namespace zrdts
