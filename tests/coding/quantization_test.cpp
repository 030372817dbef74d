// Subband quantisation: rounding and bounds of every quantiser, the block codes, the
// two-scale-factor subbands, the ADPCM loop on reconstructed samples, saturation, and the
// codes joined into the code strings on every path.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <memory>
#include <random>

#include "coding/code_strings.h"
#include "coding/coding_state.h"
#include "format/float_to_int.h"
#include "coding/quantization.h"
#include "coding/quantization_kernels.h"
#include "format/stream_params.h"
#include "format/bitstream_tables.h"
#include "platform/cpu_features.h"

using namespace zrdts;

namespace {

constexpr float kTwoPow22 = 4194304.0f;
constexpr int32_t kBlockBits[8] = {0, 7, 10, 12, 13, 15, 17, 19};
constexpr int32_t kLevels[8] = {0, 3, 5, 7, 9, 13, 17, 25};


// The quantisation as a plain scalar loop, one sample at a time, for comparison with the
// lane-parallel coder.
int32_t RefQuantize(float v, float inverse, int32_t low, int32_t high) {
  int32_t q = FloorToInt32(v * inverse + 0.5f);
  if (q > high) q = high;
  if (q < low) q = low;
  return q;
}

int32_t RefBlock(const int32_t* q, int32_t l, int32_t h) {
  return (((q[3] + h) * l + (q[2] + h)) * l + (q[1] + h)) * l + (q[0] + h);
}

void ReferenceQuantizeSubbands(const StreamParams& params, CodingState& st, const float sv[5][32][2]) {
  for (int ch = 0; ch < params.channelCount; ++ch) {
    for (int sb = 0; sb < params.vqsub; ++sb) {
      const int a = st.abits[ch][sb];
      float* r = st.reconstruction[ch][sb];
      if (a == 0) {
        for (int i = 0; i < 4; ++i) r[i] = 0.0f;
        continue;
      }
      const float s = static_cast<float>(kStepSizeTable[a]);
      float q0, q1;
      if (st.tmode[ch][sb] == 0) {
        q0 = s * sv[ch][sb][0] * (1.0f / kTwoPow22);
        q1 = q0;
      } else {
        q0 = sv[ch][sb][0] * s * (1.0f / kTwoPow22);
        q1 = sv[ch][sb][1] * s * (1.0f / kTwoPow22);
      }
      const float i0 = 1.0f / q0;
      const float i1 = st.tmode[ch][sb] == 0 ? i0 : 1.0f / q1;
      const int32_t high = a <= 7 ? (kLevels[a] - 1) / 2 : (1 << (a - 4)) - 1;
      const int32_t low = a <= 7 ? -high : -(1 << (a - 4));
      auto x = [&](int n) { return st.subbandSamples[ch][n / 8][sb][n % 8]; };
      int32_t q[16];
      if (st.pmode[ch][sb] == 0) {
        for (int n = 0; n < 16; ++n) q[n] = RefQuantize(x(n), n < 8 ? i0 : i1, low, high);
        if (a <= 7) {
          for (int i = 0; i < 4; ++i) r[i] = static_cast<float>(q[12 + i]) * q1;
        } else {
          for (int n = 0; n < 16; ++n) r[4 + n] = static_cast<float>(q[n]) * (n < 8 ? q0 : q1);
          for (int i = 0; i < 4; ++i) r[i] = r[16 + i];
        }
      } else {
        const int32_t* c = st.predictionCoeffs[ch][sb];
        for (int n = 0; n < 16; ++n) {
          float p = 0.0f;
          for (int j = 0; j < 4; ++j) p += (static_cast<float>(c[j]) * r[4 + n - 1 - j]) * (1.0f / 8192.0f);
          int32_t pi = FloorToInt32(p + 0.5f);
          pi = pi < -8388608 ? -8388608 : pi > 8388607 ? 8388607 : pi;
          float e = x(n) - static_cast<float>(pi);
          if (e < -8388608.0f) e = -8388608.0f;
          if (e > 8388607.0f) e = 8388607.0f;
          q[n] = RefQuantize(e, i0, low, high);
          r[4 + n] = static_cast<float>(q[n]) * q0 + static_cast<float>(pi);
        }
        for (int i = 0; i < 4; ++i) r[i] = r[16 + i];
      }
      for (int h = 0; h < 2; ++h) {
        int32_t* w = st.codeWords[ch][h][sb];
        if (a <= 7) {
          w[0] = RefBlock(q + 8 * h, kLevels[a], high);
          w[1] = RefBlock(q + 8 * h + 4, kLevels[a], high);
        } else {
          for (int k = 0; k < 8; ++k) w[k] = q[8 * h + k];
        }
      }
    }
  }
}

class QuantizationTest : public ::testing::Test {
 protected:
  std::unique_ptr<CodingState> state = std::make_unique<CodingState>();
  float scaleValue[5][32][2] = {};
  StreamParams params{};

  void SetUp() override {
    params.subs = 32;
    params.vqsub = 30;
    params.channelCount = 5;
    params.amode = 9;
    params.lff = 2;
    // Every subband silent and unallocated unless a test sets it up.
    std::memset(state->abits, 0, sizeof state->abits);
    for (auto& ch : scaleValue)
      for (auto& sb : ch) sb[0] = sb[1] = 1.0f;
  }

  // One subband under test: ABITS, modes, scale values and its 16 samples.
  void Subband(int ch, int sb, int a, int tmode, int pmode, float sv0, float sv1 = 1.0f) {
    state->abits[ch][sb] = static_cast<int8_t>(a);
    state->tmode[ch][sb] = static_cast<uint8_t>(tmode);
    state->pmode[ch][sb] = static_cast<uint8_t>(pmode);
    scaleValue[ch][sb][0] = sv0;
    scaleValue[ch][sb][1] = sv1;
  }
  void Samples(int ch, int sb, const float (&x)[16]) {
    for (int n = 0; n < 16; ++n) state->subbandSamples[ch][n / 8][sb][n % 8] = x[n];
  }
  void AllSamples(int ch, int sb, float v) {
    for (int n = 0; n < 16; ++n) state->subbandSamples[ch][n / 8][sb][n % 8] = v;
  }
  // The code in `slot` of subband (ch, sb) in subsubframe h as a decoder reads it from the
  // code strings: block codes (slots 0, 1) unsigned, linear indices (slots 0..7)
  // sign-extended from their a - 3 bits.
  int32_t Word(int ch, int h, int sb, int slot) const {
    int32_t position = 0;
    for (int c = 0; c < params.channelCount && c <= ch; ++c)
      for (int s = 0; s < params.vqsub && !(c == ch && s == sb); ++s) position += kCodeFields.subbandBits[state->abits[c][s]];
    const int a = state->abits[ch][sb];
    const int width = a <= 7 ? kBlockBits[a] : a - 3;
    position += slot * width;
    uint32_t value = 0;
    for (int i = 0; i < width; ++i, ++position)
      value = (value << 1) | ((state->codeStrings.words[h][position / 32] >> (31 - position % 32)) & 1u);
    if (a > 7 && (value >> (width - 1)) != 0) value |= ~0u << width;
    return static_cast<int32_t>(value);
  }
  // Bits of the code strings up to the end of channel ch.
  int32_t End(int ch) const { return state->codeStrings.channelEnd[ch]; }

  // The step size exactly as the quantiser forms it for a TMODE 0 subband.
  static float Step(int a, float sv) { return static_cast<float>(kStepSizeTable[a]) * sv * (1.0f / kTwoPow22); }
  void Run() { QuantizeSubbands(params, *state, scaleValue); }
};

// ---------------------------------------------------------------------------------------
// Block codes, ABITS 1 to 7

TEST_F(QuantizationTest, AbitsOneRoundsHalfUpAndCodesSampleZeroLowest) {
  const float q0 = Step(1, 5.0f);
  ASSERT_EQ((0.5f * q0) * (1.0f / q0), 0.5f);  // the half step is exact for this scale
  Subband(0, 4, 1, 0, 0, 5.0f);
  // Group 0: +half step -> 1, -half step -> 0, 0, 0; group 1 four zeros; then extremes.
  Samples(0, 4, {0.5f * q0, -0.5f * q0, 0.0f, 0.0f, 0, 0, 0, 0, 1e6f, 1e6f, 1e6f, 1e6f, -1e6f,
                 -1e6f, -1e6f, -1e6f});
  Run();
  EXPECT_EQ(Word(0, 0, 4, 0), ((1 * 3 + 1) * 3 + 1) * 3 + 2);  // 41: digit of sample 0 lowest
  EXPECT_EQ(Word(0, 0, 4, 1), 40);                            // four zeros: every digit 1
  EXPECT_EQ(Word(0, 1, 4, 0), 80);                            // largest code
  EXPECT_EQ(Word(0, 1, 4, 1), 0);
}

// Unpredicted block-coded subbands carry two codes of their width a subsubframe, no more.
TEST_F(QuantizationTest, BlockCodesSpanTheirRangeInTwoCodes) {
  int32_t bits = 0;
  for (int a = 1; a <= 7; ++a) {
    SCOPED_TRACE(a);
    const int sb = 3 + a;
    Subband(1, sb, a, 0, 0, 100.0f);
    Samples(1, sb, {1e9f, 1e9f, 1e9f, 1e9f, -1e9f, -1e9f, -1e9f, -1e9f, 0, 0, 0, 0, 0, 0, 0, 0});
    bits += 2 * kBlockBits[a];
  }
  Run();
  EXPECT_EQ(End(0), 0);
  EXPECT_EQ(End(1), bits);
  EXPECT_EQ(End(4), bits);
  for (int a = 1; a <= 7; ++a) {
    SCOPED_TRACE(a);
    const int sb = 3 + a;
    const int32_t l = kLevels[a];
    const int32_t top = l * l * l * l - 1;  // ABITS 7: 390624
    EXPECT_EQ(Word(1, 0, sb, 0), top);
    EXPECT_EQ(Word(1, 0, sb, 1), 0);
    const int32_t h = (l - 1) / 2;
    EXPECT_EQ(Word(1, 1, sb, 0), ((h * l + h) * l + h) * l + h);
    EXPECT_LT(top, 1 << kBlockBits[a]);  // every code fits its width
  }
  EXPECT_EQ(Word(1, 0, 10, 0), 390624);
}

// Only samples 12..15 are reconstructed without prediction at ABITS 1..7, straight into
// the history (elements 0..3) of the next frame; the other elements keep what they held.
TEST_F(QuantizationTest, BlockCodedSubbandReconstructsOnlyTheLastGroup) {
  const float sv = 1.0f;  // ABITS 2: step 1.0 exactly
  Subband(2, 0, 2, 0, 0, sv);
  Samples(2, 0, {1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 2.2f, -0.7f, 9.0f, -1.5f});
  for (float& r : state->reconstruction[2][0]) r = 123.0f;
  Run();
  const float* r = state->reconstruction[2][0];
  for (int i = 4; i < 20; ++i) EXPECT_EQ(r[i], 123.0f) << i;
  EXPECT_EQ(r[0], 2.0f);
  EXPECT_EQ(r[1], -1.0f);
  EXPECT_EQ(r[2], 2.0f);   // clamped at h = 2
  EXPECT_EQ(r[3], -1.0f);  // -1.5 + 0.5 = -1.0: floor gives -1
}

// ---------------------------------------------------------------------------------------
// Linear codes, ABITS 8 to 26

TEST_F(QuantizationTest, LinearCodesUseSignedIndicesWithinTheirRange) {
  for (int a = 8; a <= 26; ++a) {
    const int sb = a - 8;  // 0..18
    Subband(3, sb, a, 0, 0, 1000.0f);
    Samples(3, sb, {1e12f, -1e12f, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0});
  }
  Run();
  for (int a = 8; a <= 26; ++a) {
    SCOPED_TRACE(a);
    const int sb = a - 8;
    EXPECT_EQ(Word(3, 0, sb, 0), (1 << (a - 4)) - 1);
    EXPECT_EQ(Word(3, 0, sb, 1), -(1 << (a - 4)));
    EXPECT_EQ(state->reconstruction[3][sb][4], static_cast<float>((1 << (a - 4)) - 1) * Step(a, 1000.0f));
  }
  EXPECT_EQ(Word(3, 0, 18, 0), 4194303);  // ABITS 26 in 23 bits
  EXPECT_EQ(Word(3, 0, 18, 1), -4194304);
}

// TMODE 1: samples 0..7 with the first scale factor, 8..15 with the second; TMODE 0 takes
// the first for all sixteen and ignores the second.
TEST_F(QuantizationTest, SecondScaleFactorServesTheSecondSubsubframe) {
  Subband(0, 9, 12, 1, 0, 100.0f, 400.0f);
  Subband(0, 10, 12, 0, 0, 100.0f, 400.0f);
  AllSamples(0, 9, 57.0f);
  AllSamples(0, 10, 57.0f);
  Run();
  const float stepSize = static_cast<float>(kStepSizeTable[12]);
  const float q0 = 100.0f * stepSize * (1.0f / kTwoPow22);
  const float q1 = 400.0f * stepSize * (1.0f / kTwoPow22);
  const int32_t i0 = static_cast<int32_t>(std::floor(57.0f * (1.0f / q0) + 0.5f));
  const int32_t i1 = static_cast<int32_t>(std::floor(57.0f * (1.0f / q1) + 0.5f));
  ASSERT_NE(i0, i1);
  for (int s = 0; s < 8; ++s) {
    EXPECT_EQ(Word(0, 0, 9, s), i0);
    EXPECT_EQ(Word(0, 1, 9, s), i1);
    EXPECT_EQ(state->reconstruction[0][9][4 + s], static_cast<float>(i0) * q0);
    EXPECT_EQ(state->reconstruction[0][9][12 + s], static_cast<float>(i1) * q1);
    if (s >= 4) {
      EXPECT_EQ(state->reconstruction[0][9][s - 4], static_cast<float>(i1) * q1);  // the history
    }
    EXPECT_EQ(Word(0, 0, 10, s), i0);
    EXPECT_EQ(Word(0, 1, 10, s), i0);
  }
}

// ---------------------------------------------------------------------------------------
// ABITS 0

TEST_F(QuantizationTest, AbitsZeroWritesNoCodesAndLeavesAZeroHistory) {
  for (int pmode = 0; pmode < 2; ++pmode) {
    SCOPED_TRACE(pmode);
    const int sb = 2 + pmode;
    Subband(4, sb, 0, 0, pmode, 50.0f);
    AllSamples(4, sb, 1000.0f);
    for (float& r : state->reconstruction[4][sb]) r = 7.0f;
    state->predictionCoeffs[4][sb][0] = 8192;
  }
  Subband(4, 4, 9, 0, 0, 50.0f);  // one coded subband after them: its codes come first
  AllSamples(4, 4, 0.0f);
  Run();
  EXPECT_EQ(End(3), 0);
  EXPECT_EQ(End(4), 8 * 6);  // ABITS 9: eight 6-bit codes a subsubframe
  for (int h = 0; h < 2; ++h) EXPECT_EQ(state->codeStrings.words[h][0], 0u);  // eight zero indices
  for (int pmode = 0; pmode < 2; ++pmode) {
    SCOPED_TRACE(pmode);
    const int sb = 2 + pmode;
    for (int i = 0; i < 4; ++i) EXPECT_EQ(state->reconstruction[4][sb][i], 0.0f) << i;
    for (int i = 4; i < 20; ++i) EXPECT_EQ(state->reconstruction[4][sb][i], 7.0f) << i;
    EXPECT_EQ(state->pmode[4][sb], pmode);
  }
}

// ---------------------------------------------------------------------------------------
// ADPCM

// The predictor runs on reconstructed samples: with the coefficient 1.0 on the previous
// sample, sample n is predicted from the reconstruction of n - 1, not from the input.
TEST_F(QuantizationTest, PredictionFollowsTheReconstructedSignal) {
  Subband(1, 6, 2, 0, 1, 1.0f);  // step 1.0, indices -2..2
  int32_t* c = state->predictionCoeffs[1][6];
  c[0] = 8192;
  c[1] = c[2] = c[3] = 0;
  float* r = state->reconstruction[1][6];
  r[0] = 100.0f;  // oldest history: must not be the "previous" sample
  r[1] = 200.0f;
  r[2] = 300.0f;
  r[3] = 10.0f;
  Samples(1, 6, {11.2f, 13.0f, 20.0f, 10.0f, 13, 13, 13, 13, 13, 13, 13, 13, 13, 13, 13, 13});
  Run();
  // n=0: p 10, e 1.2 -> 1, r 11; n=1: p 11, e 2 -> 2, r 13; n=2: p 13, e 7 -> 2, r 15;
  // n=3: p 15 (the input would say 20), e -5 -> -2, r 13.
  EXPECT_EQ(r[4], 11.0f);
  EXPECT_EQ(r[5], 13.0f);
  EXPECT_EQ(r[6], 15.0f);
  EXPECT_EQ(r[7], 13.0f);
  EXPECT_EQ(r[8], 13.0f);  // then the input holds at 13 and every residual is 0
  EXPECT_EQ(r[19], 13.0f);
  // Indices 1, 2, 2, -2 as base-5 digits 3, 4, 4, 0 with sample 0 lowest.
  EXPECT_EQ(Word(1, 0, 6, 0), ((0 * 5 + 4) * 5 + 4) * 5 + 3);
  EXPECT_EQ(Word(1, 0, 6, 1), ((2 * 5 + 2) * 5 + 2) * 5 + 2);
  // The last four reconstructed samples replace the history, once it has been read.
  for (int i = 0; i < 4; ++i) EXPECT_EQ(r[i], 13.0f) << i;
}

// Coefficient j weighs the sample j + 1 places back; the sum rounds half up.
TEST_F(QuantizationTest, PredictionWeightsAndRoundingOfTheSum) {
  Subband(2, 7, 16, 0, 1, 1.0f);
  int32_t* c = state->predictionCoeffs[2][7];
  c[0] = 0;
  c[1] = 0;
  c[2] = 0;
  c[3] = 4096;  // 0.5 on the sample four places back
  float* r = state->reconstruction[2][7];
  r[0] = 5.0f;  // p(0) = 2.5 -> 3
  r[1] = -5.0f;  // p(1) = -2.5 -> -2
  r[2] = 0.0f;
  r[3] = 0.0f;
  AllSamples(2, 7, 0.0f);
  Run();
  const float q = Step(16, 1.0f);
  const int32_t i0 = static_cast<int32_t>(std::floor(-3.0f * (1.0f / q) + 0.5f));
  const int32_t i1 = static_cast<int32_t>(std::floor(2.0f * (1.0f / q) + 0.5f));
  EXPECT_EQ(Word(2, 0, 7, 0), i0);
  EXPECT_EQ(Word(2, 0, 7, 1), i1);
  EXPECT_EQ(r[4], static_cast<float>(i0) * q + 3.0f);
  EXPECT_EQ(r[5], static_cast<float>(i1) * q + -2.0f);
}

// Prediction and residual both stop at the 24-bit range; the index is formed from the
// clamped residual, and the reconstruction adds the clamped prediction unclamped.
TEST_F(QuantizationTest, ResidualBeyondTheSampleRangeIsCodedClamped) {
  const float sv = 1597830.0f;  // ABITS 26: step about 8, so 2^23 fits the index range
  Subband(0, 1, 26, 0, 1, sv);
  int32_t* c = state->predictionCoeffs[0][1];
  c[0] = 8192;
  c[1] = c[2] = c[3] = 0;
  float* r = state->reconstruction[0][1];
  r[3] = -8000000.0f;
  Samples(0, 1, {8000000.0f, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0});

  Subband(0, 2, 26, 0, 1, sv);  // a prediction beyond the range: 2.0 x 8e6
  c = state->predictionCoeffs[0][2];
  c[0] = 16384;
  c[1] = c[2] = c[3] = 0;
  state->reconstruction[0][2][3] = 8000000.0f;
  Samples(0, 2, {-8000000.0f, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0});
  Run();

  const float q = Step(26, sv);
  const float inverse = 1.0f / q;
  const int32_t clamped = static_cast<int32_t>(std::floor(8388607.0f * inverse + 0.5f));
  const int32_t unclamped = static_cast<int32_t>(std::floor(16000000.0f * inverse + 0.5f));
  ASSERT_LT(unclamped, 4194303);  // the clamp, not the index bound, makes the difference
  EXPECT_EQ(Word(0, 0, 1, 0), clamped);
  EXPECT_EQ(r[4], static_cast<float>(clamped) * q + -8000000.0f);

  // p = 8388607, e = -16388607 -> -8388608.
  const int32_t low = static_cast<int32_t>(std::floor(-8388608.0f * inverse + 0.5f));
  EXPECT_EQ(Word(0, 0, 2, 0), low);
  EXPECT_EQ(state->reconstruction[0][2][4], static_cast<float>(low) * q + 8388607.0f);
}

// A value whose scaled index lies beyond int32 saturates by sign: a huge positive
// residual (a predicted subband whose residual far exceeds its own scale factor) goes to
// the upper bound, not the lowest index a bare conversion would give.
TEST_F(QuantizationTest, IndicesBeyondInt32SaturateBySign) {
  struct Case {
    int sb, a, pmode;
    float sample;
    int32_t expected;
  };
  const Case cases[] = {
      {0, 26, 1, 8388607.0f, 4194303},    // residual x 2^22/21 ~ 1.7e12
      {1, 26, 1, -8388608.0f, -4194304},
      {2, 26, 0, 3.0e30f, 4194303},
      {3, 26, 0, -3.0e30f, -4194304},
      {4, 7, 0, 3.0e30f, 12},             // block-code digits too
      {5, 12, 0, 1.0e20f, 255},
  };
  for (const Case& c : cases) {
    Subband(3, c.sb, c.a, 0, c.pmode, 1.0f);  // scale factor 1: the smallest step
    for (int j = 0; j < 4; ++j) state->predictionCoeffs[3][c.sb][j] = 0;
    for (float& r : state->reconstruction[3][c.sb]) r = 0.0f;
    AllSamples(3, c.sb, c.sample);
  }
  Run();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sb);
    if (c.a >= 8) {
      for (int h = 0; h < 2; ++h)
        for (int s = 0; s < 8; ++s) EXPECT_EQ(Word(3, h, c.sb, s), c.expected);
    } else {
      // Every digit at its top: (L^4 - 1).
      EXPECT_EQ(Word(3, 0, c.sb, 0), 25 * 25 * 25 * 25 - 1);
      EXPECT_EQ(Word(3, 1, c.sb, 1), 25 * 25 * 25 * 25 - 1);
    }
  }
}

// ---------------------------------------------------------------------------------------
// The coder against the plain scalar loop

TEST_F(QuantizationTest, MatchesThePlainLoopOnRandomAndAdversarialFrames) {
  for (const SimdPath path : {SimdPath::Scalar, SimdPath::Sse2, SimdPath::Avx2}) {
    if (SetSimdPathForTesting(path) != path) {
      std::printf("[ SKIPPED  ] path %d: this build or processor lacks it\n", static_cast<int>(path));
      continue;
    }
    SCOPED_TRACE(testing::Message() << "path " << static_cast<int>(path));
    std::mt19937 rng(5150);
    std::uniform_real_distribution<float> unit(0.0f, 1.0f);
    std::normal_distribution<float> gauss(0.0f, 1.0f);
    const float kOdd[] = {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                          -std::numeric_limits<float>::infinity(), 3.0e38f, -3.0e38f, 8388608.0f,
                          -8388609.0f, -0.0f, 0.5f, -0.5f};
    for (int trial = 0; trial < 300; ++trial) {
      SCOPED_TRACE(trial);
      params.channelCount = 1 + static_cast<int>(rng() % 5);
      const bool adversarial = trial % 4 == 3;
      for (int ch = 0; ch < 5; ++ch) {
        for (int sb = 0; sb < 32; ++sb) {
          const float level = std::exp2(unit(rng) * 26.0f - 3.0f);
          state->abits[ch][sb] = static_cast<int8_t>(rng() % 27);
          state->tmode[ch][sb] = rng() % 5 == 0;
          state->pmode[ch][sb] = !state->tmode[ch][sb] && rng() % 2;
          const int k0 = static_cast<int>(rng() % 125);
          const int k1 = static_cast<int>(rng() % 125);
          scaleValue[ch][sb][0] = static_cast<float>(kScaleFactorTable[k0]);
          scaleValue[ch][sb][1] = static_cast<float>(kScaleFactorTable[k1]);
          std::memcpy(state->predictionCoeffs[ch][sb], kAdpcmCodebook[rng() % 4096], sizeof(int32_t) * 4);
          for (int i = 0; i < 20; ++i) state->reconstruction[ch][sb][i] = level * gauss(rng);
          for (int n = 0; n < 16; ++n) {
            float v = level * gauss(rng);
            if (adversarial && rng() % 8 == 0) v = kOdd[rng() % 10];
            // Exact half steps of the quantiser, where rounding ties live.
            if (rng() % 16 == 0) {
              const int a = state->abits[ch][sb];
              const float q = static_cast<float>(kStepSizeTable[a]) * scaleValue[ch][sb][0] * (1.0f / kTwoPow22);
              v = (static_cast<float>(static_cast<int>(rng() % 9)) - 4.5f) * q;
            }
            state->subbandSamples[ch][n / 8][sb][n % 8] = v;
          }
          if (adversarial && rng() % 16 == 0) state->reconstruction[ch][sb][rng() % 4] = kOdd[rng() % 10];
        }
      }
      auto expected = std::make_unique<CodingState>(*state);
      Run();
      ReferenceQuantizeSubbands(params, *expected, scaleValue);
      // The joined codes: the same bits as the plain join of the reference's code words.
      JoinCodeWords(*expected, params.channelCount, params.vqsub);
      const CodeStrings& got = state->codeStrings;
      const CodeStrings& want = expected->codeStrings;
      ASSERT_EQ(std::memcmp(got.channelEnd, want.channelEnd, sizeof got.channelEnd), 0);
      const size_t used = static_cast<size_t>(want.channelEnd[4] + 31) / 32 * sizeof(uint32_t);
      for (int h = 0; h < 2; ++h) ASSERT_EQ(std::memcmp(got.words[h], want.words[h], used), 0) << "h " << h;
      ASSERT_EQ(std::memcmp(state->reconstruction, expected->reconstruction, sizeof state->reconstruction), 0);
    }
  }
  SetSimdPathForTesting(BestSimdPath());
}

// ---------------------------------------------------------------------------------------
// Scope

TEST_F(QuantizationTest, OnlyConfiguredChannelsAndAllocatedSubbandsAreTouched) {
  params.channelCount = 3;
  for (int ch = 0; ch < 5; ++ch) {
    for (int sb = 0; sb < 32; ++sb) {
      Subband(ch, sb, 10, 0, 0, 10.0f);
      AllSamples(ch, sb, 5.0f);
      for (float& r : state->reconstruction[ch][sb]) r = -7.0f;
    }
  }
  Run();
  // ABITS 10: eight 7-bit codes a subsubframe, for 30 subbands of three channels.
  EXPECT_EQ(End(2), 3 * 30 * 8 * 7);
  EXPECT_EQ(End(4), End(2));
  for (int ch = 0; ch < 5; ++ch) {
    for (int sb = 0; sb < 32; ++sb) {
      const bool coded = ch < 3 && sb < 30;
      // A coded 5.0 becomes a positive index and a positive reconstruction, never -7.
      EXPECT_EQ(state->reconstruction[ch][sb][19] == -7.0f, !coded) << ch << " " << sb;
      EXPECT_EQ(state->reconstruction[ch][sb][3] == -7.0f, !coded) << ch << " " << sb;
      if (coded) {
        EXPECT_GT(Word(ch, 1, sb, 7), 0) << ch << " " << sb;
      }
    }
  }
}

}  // namespace

// ---------------------------------------------------------------------------------------
// Step sizes

// The loop forms a step as (kStepSizeTable[a] * 2^-22) * s; for every ABITS and every
// scale value it can meet, that is the product T * s * 2^-22 taken left to right.
TEST(QuantizerStepTest, ScaledStepsGiveTheStepsOfEveryScaleFactor) {
  for (int a = 1; a <= 26; ++a) {
    SCOPED_TRACE(a);
    const float stepSize = static_cast<float>(kStepSizeTable[a]);
    ASSERT_EQ(static_cast<int32_t>(stepSize), kStepSizeTable[a]);
    for (int k = 0; k < 126; ++k) {
      const float s = static_cast<float>(kScaleFactorTable[k]);
      ASSERT_EQ(kScaledSteps.step[a] * s, stepSize * s * (1.0f / kTwoPow22)) << k;
      ASSERT_EQ(kScaledSteps.step[a] * s, s * stepSize * (1.0f / kTwoPow22)) << k;
    }
  }
}
