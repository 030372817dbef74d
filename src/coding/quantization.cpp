#include "coding/quantization.h"

#include "platform/simd.h"
#if ZR_HAVE_SSE2
#include <emmintrin.h>
#endif

#include "coding/coding_state.h"
#include "format/float_to_int.h"
#include "format/stream_params.h"
#include "format/bitstream_tables.h"

namespace zrdts {

namespace {

constexpr float kStepScale = 1.0f / 4194304.0f;        // 2^-22: kStepSizeTable's unit
constexpr float kCodebookUnit = 1.0f / 8192.0f;        // 2^-13: the value of one codebook unit
constexpr int32_t kSampleMin = -8388608;               // 24-bit range of predictions and residuals
constexpr int32_t kSampleMax = 8388607;

// Indexed by ABITS 1..7 (entry 0 unused).
constexpr int32_t kQuantizerLevels[8] = {0, 3, 5, 7, 9, 13, 17, 25};
constexpr int32_t kHalfRange[8] = {0, 1, 2, 3, 4, 6, 8, 12};
constexpr int32_t kBlockCodeBits[8] = {0, 7, 10, 12, 13, 15, 17, 19};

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

#if ZR_HAVE_SSE2

// Four lanes of Quantize: the same single-precision operations lane by lane. Clamping the
// value to the (integer) bounds before the floor gives the floor clamped afterwards, since
// floor is monotonic; a value beyond int32 thus lands on the bound of its sign, and NaN,
// which converts to 0, is zeroed explicitly.
inline __m128 ClampKeepingNaN(__m128 v, __m128 low, __m128 high) {
  // max(low, v) and min(high, v) return v when it is NaN.
  return _mm_min_ps(high, _mm_max_ps(low, v));
}

inline __m128i FloorClamped(__m128 v, __m128 low, __m128 high) {
  __m128 c = ClampKeepingNaN(v, low, high);
  c = _mm_and_ps(c, _mm_cmpord_ps(c, c));
  const __m128i t = _mm_cvttps_epi32(c);
  // Truncation rounds negative non-integers up; step those down by one.
  const __m128 above = _mm_cmpgt_ps(_mm_cvtepi32_ps(t), c);
  return _mm_add_epi32(t, _mm_castps_si128(above));
}

// The same floor as a float: an integer value within the bounds (or 0 for NaN), exact.
inline __m128 FloorClampedFloat(__m128 v, __m128 low, __m128 high) {
  __m128 c = ClampKeepingNaN(v, low, high);
  c = _mm_and_ps(c, _mm_cmpord_ps(c, c));
  const __m128 t = _mm_cvtepi32_ps(_mm_cvttps_epi32(c));
  return _mm_sub_ps(t, _mm_and_ps(_mm_cmpgt_ps(t, c), _mm_set1_ps(1.0f)));
}

inline __m128i Quantize4(__m128 x, __m128 inverseStep, __m128 low, __m128 high) {
  return FloorClamped(_mm_add_ps(_mm_mul_ps(x, inverseStep), _mm_set1_ps(0.5f)), low, high);
}
#endif

inline void ClearSlots(CodingState& state, int ch, int sb) {
  for (int h = 0; h < kSubsubframes; ++h) {
    for (int slot = 0; slot < kCodeSlots; ++slot) {
      state.codeWords[ch][h][sb][slot] = 0;
      state.codeBits[ch][h][sb][slot] = 0;
    }
  }
}

inline void ClearTail(float* reconstruction) {
  for (int i = 12; i < kReconstructionLength; ++i) reconstruction[i] = 0.0f;
}

void QuantizeBlocks(CodingState& state, int ch, int sb, int32_t a, const float inverse[2],
                    float step1) {
  const int32_t levels = kQuantizerLevels[a];
  const int32_t half = kHalfRange[a];
#if ZR_HAVE_SSE2
  // Both block codes of a subsubframe at once: digits 0..24 and weights up to 25^3 fit in
  // 16 bits, so pmaddwd forms the exact integer sums of BlockCode.
  const __m128 bound = _mm_set1_ps(static_cast<float>(half));
  const __m128 negativeBound = _mm_sub_ps(_mm_setzero_ps(), bound);
  const int16_t l1 = static_cast<int16_t>(levels);
  const int16_t l2 = static_cast<int16_t>(levels * levels);
  const int16_t l3 = static_cast<int16_t>(levels * levels * levels);
  const __m128i weights = _mm_setr_epi16(1, l1, l2, l3, 1, l1, l2, l3);
  const __m128i offset = _mm_set1_epi16(static_cast<int16_t>(half));
  __m128i last = _mm_setzero_si128();
  for (int h = 0; h < kSubsubframes; ++h) {
    const float* x = state.subbandSamples[ch][h][sb];
    int32_t* words = state.codeWords[ch][h][sb];
    int32_t* bits = state.codeBits[ch][h][sb];
    const __m128 inv = _mm_set1_ps(inverse[h]);
    const __m128i q0 = Quantize4(_mm_loadu_ps(x), inv, negativeBound, bound);
    last = Quantize4(_mm_loadu_ps(x + 4), inv, negativeBound, bound);
    const __m128i digits = _mm_add_epi16(_mm_packs_epi32(q0, last), offset);
    const __m128i pairs = _mm_madd_epi16(digits, weights);
    const __m128i sums = _mm_add_epi32(pairs, _mm_shuffle_epi32(pairs, _MM_SHUFFLE(2, 3, 0, 1)));
    words[0] = _mm_cvtsi128_si32(sums);
    words[1] = _mm_cvtsi128_si32(_mm_srli_si128(sums, 8));
    bits[0] = kBlockCodeBits[a];
    bits[1] = kBlockCodeBits[a];
    for (int slot = 2; slot < kCodeSlots; ++slot) {
      words[slot] = 0;
      bits[slot] = 0;
    }
  }
  // Only samples 12..15 are read again, as the history of the next frame.
  _mm_storeu_ps(state.reconstruction[ch][sb] + 16,
                _mm_mul_ps(_mm_cvtepi32_ps(last), _mm_set1_ps(step1)));
#else
  int32_t q[4] = {0, 0, 0, 0};
  for (int h = 0; h < kSubsubframes; ++h) {
    const float* x = state.subbandSamples[ch][h][sb];
    int32_t* words = state.codeWords[ch][h][sb];
    int32_t* bits = state.codeBits[ch][h][sb];
    for (int g = 0; g < 2; ++g) {
      for (int i = 0; i < 4; ++i) q[i] = Quantize(x[4 * g + i], inverse[h], -half, half);
      words[g] = BlockCode(q, levels, half);
      bits[g] = kBlockCodeBits[a];
    }
    for (int slot = 2; slot < kCodeSlots; ++slot) {
      words[slot] = 0;
      bits[slot] = 0;
    }
  }
  // Only samples 12..15 are read again, as the history of the next frame.
  float* r = state.reconstruction[ch][sb];
  for (int i = 0; i < 4; ++i) r[16 + i] = static_cast<float>(q[i]) * step1;
#endif
}

void QuantizeLinear(CodingState& state, int ch, int sb, int32_t a, const float step[2],
                    const float inverse[2]) {
  const int32_t high = (int32_t{1} << (a - 4)) - 1;
  const int32_t low = -(int32_t{1} << (a - 4));
  float* r = state.reconstruction[ch][sb];
  for (int h = 0; h < kSubsubframes; ++h) {
    const float* x = state.subbandSamples[ch][h][sb];
    int32_t* words = state.codeWords[ch][h][sb];
    int32_t* bits = state.codeBits[ch][h][sb];
#if ZR_HAVE_SSE2
    const __m128 inv = _mm_set1_ps(inverse[h]);
    const __m128 lo = _mm_set1_ps(static_cast<float>(low));
    const __m128 hi = _mm_set1_ps(static_cast<float>(high));
    const __m128 stepv = _mm_set1_ps(step[h]);
    const __m128i length = _mm_set1_epi32(a - 3);
    for (int s = 0; s < kSamplesPerSubsubframe; s += 4) {
      const __m128i q = Quantize4(_mm_loadu_ps(x + s), inv, lo, hi);
      _mm_storeu_si128(reinterpret_cast<__m128i*>(words + s), q);
      _mm_storeu_si128(reinterpret_cast<__m128i*>(bits + s), length);
      _mm_storeu_ps(r + 4 + 8 * h + s, _mm_mul_ps(_mm_cvtepi32_ps(q), stepv));
    }
#else
    for (int s = 0; s < kSamplesPerSubsubframe; ++s) {
      const int32_t q = Quantize(x[s], inverse[h], low, high);
      words[s] = q;
      bits[s] = a - 3;
      r[4 + 8 * h + s] = static_cast<float>(q) * step[h];
    }
#endif
  }
}

// Turns the indices left in slots 0..7 of a predicted subband with ABITS 1..7 into its two
// block codes per subsubframe.
void PackPredictedBlocks(CodingState& state, int ch, int sb, int32_t a) {
  const int32_t levels = kQuantizerLevels[a];
  const int32_t half = kHalfRange[a];
  for (int h = 0; h < kSubsubframes; ++h) {
    int32_t* words = state.codeWords[ch][h][sb];
    int32_t* bits = state.codeBits[ch][h][sb];
    const int32_t first = BlockCode(words, levels, half);
    const int32_t second = BlockCode(words + 4, levels, half);
    words[0] = first;
    words[1] = second;
    for (int slot = 2; slot < kCodeSlots; ++slot) {
      words[slot] = 0;
      bits[slot] = 0;
    }
  }
}

// Closed loop: the predictor runs on the reconstructed samples, the first four of which are
// the previous frame's history, so the decoder predicts from exactly the same values.
[[maybe_unused]] void QuantizePredicted(CodingState& state, int ch, int sb, int32_t a, float step,
                                        float inverse) {
  int32_t low, high, length;
  if (a <= 7) {
    low = -kHalfRange[a];
    high = kHalfRange[a];
    length = kBlockCodeBits[a];
  } else {
    high = (int32_t{1} << (a - 4)) - 1;
    low = -(int32_t{1} << (a - 4));
    length = a - 3;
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
    state.codeBits[ch][n >> 3][sb][n & 7] = length;
    r[4 + n] = static_cast<float>(q) * step + prediction;
  }
  if (a <= 7) PackPredictedBlocks(state, ch, sb, a);
}

struct PredictedSubband {
  int ch;
  int sb;
  int32_t a;
  float step;
  float inverse;
};

#if ZR_HAVE_SSE2
// Up to 4 x kVectors predicted subbands side by side, one per lane: each lane runs exactly
// the single-precision steps of QuantizePredicted, so the serial chain of one subband's
// sixteen samples is shared by several subbands, and kVectors independent chains overlap.
// Unused lanes repeat the first subband and are discarded.
template <int kVectors>
void QuantizePredictedGroup(CodingState& state, const PredictedSubband* group, int count) {
  constexpr int kLanes = 4 * kVectors;
  const PredictedSubband* lanes[kLanes];
  for (int lane = 0; lane < kLanes; ++lane) lanes[lane] = &group[lane < count ? lane : 0];

  const __m128 sampleMin = _mm_set1_ps(static_cast<float>(kSampleMin));
  const __m128 sampleMax = _mm_set1_ps(static_cast<float>(kSampleMax));
  const __m128 unit = _mm_set1_ps(kCodebookUnit);
  const __m128 half = _mm_set1_ps(0.5f);

  // Per vector of four lanes: the subbands' constants, samples and history, transposed so
  // that one register holds the same quantity of four subbands.
  __m128 stepv[kVectors], inv[kVectors], lo[kVectors], hi[kVectors];
  __m128 c0[kVectors], c1[kVectors], c2[kVectors], c3[kVectors];
  __m128 h1[kVectors], h2[kVectors], h3[kVectors], h4[kVectors];  // h1 is r[4 + n - 1]
  __m128 x[16][kVectors];
  for (int v = 0; v < kVectors; ++v) {
    const PredictedSubband* const* g = lanes + 4 * v;
    float lowBound[4], highBound[4];
    for (int i = 0; i < 4; ++i) {
      const int32_t a = g[i]->a;
      highBound[i] = static_cast<float>(a <= 7 ? kHalfRange[a] : (int32_t{1} << (a - 4)) - 1);
      lowBound[i] = static_cast<float>(a <= 7 ? -kHalfRange[a] : -(int32_t{1} << (a - 4)));
    }
    stepv[v] = _mm_setr_ps(g[0]->step, g[1]->step, g[2]->step, g[3]->step);
    inv[v] = _mm_setr_ps(g[0]->inverse, g[1]->inverse, g[2]->inverse, g[3]->inverse);
    lo[v] = _mm_loadu_ps(lowBound);
    hi[v] = _mm_loadu_ps(highBound);

    __m128 row[4];
    for (int i = 0; i < 4; ++i) {
      row[i] = _mm_cvtepi32_ps(
          _mm_loadu_si128(reinterpret_cast<const __m128i*>(state.predictionCoeffs[g[i]->ch][g[i]->sb])));
    }
    _MM_TRANSPOSE4_PS(row[0], row[1], row[2], row[3]);
    c0[v] = row[0];
    c1[v] = row[1];
    c2[v] = row[2];
    c3[v] = row[3];

    for (int i = 0; i < 4; ++i) row[i] = _mm_loadu_ps(state.reconstruction[g[i]->ch][g[i]->sb]);
    _MM_TRANSPOSE4_PS(row[0], row[1], row[2], row[3]);
    h4[v] = row[0];
    h3[v] = row[1];
    h2[v] = row[2];
    h1[v] = row[3];

    for (int k = 0; k < 4; ++k) {
      for (int i = 0; i < 4; ++i)
        row[i] = _mm_loadu_ps(&state.subbandSamples[g[i]->ch][k >> 1][g[i]->sb][(k & 1) * 4]);
      _MM_TRANSPOSE4_PS(row[0], row[1], row[2], row[3]);
      for (int j = 0; j < 4; ++j) x[4 * k + j][v] = row[j];
    }
  }

  __m128 rec[16][kVectors];
  __m128 qf[16][kVectors];
  for (int n = 0; n < 16; ++n) {
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC unroll 4
#endif
    for (int v = 0; v < kVectors; ++v) {
      // The sum starts from 0 in the scalar form; 0 + t equals t but for the sign of a zero,
      // which cannot reach floor(p + 0.5), so the first term starts the sum.
      __m128 sum = _mm_mul_ps(_mm_mul_ps(c0[v], h1[v]), unit);
      sum = _mm_add_ps(sum, _mm_mul_ps(_mm_mul_ps(c1[v], h2[v]), unit));
      sum = _mm_add_ps(sum, _mm_mul_ps(_mm_mul_ps(c2[v], h3[v]), unit));
      sum = _mm_add_ps(sum, _mm_mul_ps(_mm_mul_ps(c3[v], h4[v]), unit));
      const __m128 p = FloorClampedFloat(_mm_add_ps(sum, half), sampleMin, sampleMax);
      const __m128 e = ClampKeepingNaN(_mm_sub_ps(x[n][v], p), sampleMin, sampleMax);
      qf[n][v] = FloorClampedFloat(_mm_add_ps(_mm_mul_ps(e, inv[v]), half), lo[v], hi[v]);
      rec[n][v] = _mm_add_ps(_mm_mul_ps(qf[n][v], stepv[v]), p);
      h4[v] = h3[v];
      h3[v] = h2[v];
      h2[v] = h1[v];
      h1[v] = rec[n][v];
    }
  }

  for (int v = 0; v < kVectors; ++v) {
    const int used = count - 4 * v;
    if (used <= 0) break;
    const PredictedSubband* const* g = lanes + 4 * v;
    for (int k = 0; k < 4; ++k) {
      __m128 r0 = rec[4 * k][v], r1 = rec[4 * k + 1][v], r2 = rec[4 * k + 2][v], r3 = rec[4 * k + 3][v];
      _MM_TRANSPOSE4_PS(r0, r1, r2, r3);
      __m128 q0 = qf[4 * k][v], q1 = qf[4 * k + 1][v], q2 = qf[4 * k + 2][v], q3 = qf[4 * k + 3][v];
      _MM_TRANSPOSE4_PS(q0, q1, q2, q3);
      const __m128 rLane[4] = {r0, r1, r2, r3};
      const __m128 qLane[4] = {q0, q1, q2, q3};
      for (int i = 0; i < 4 && i < used; ++i) {
        const int ch = g[i]->ch, sb = g[i]->sb;
        _mm_storeu_ps(&state.reconstruction[ch][sb][4 + 4 * k], rLane[i]);
        // The floors are integers within the bounds, so truncation converts them exactly.
        _mm_storeu_si128(reinterpret_cast<__m128i*>(&state.codeWords[ch][k >> 1][sb][(k & 1) * 4]),
                         _mm_cvttps_epi32(qLane[i]));
      }
    }
    for (int i = 0; i < 4 && i < used; ++i) {
      const int32_t a = g[i]->a;
      const __m128i length = _mm_set1_epi32(a <= 7 ? kBlockCodeBits[a] : a - 3);
      for (int h = 0; h < kSubsubframes; ++h) {
        int32_t* bits = state.codeBits[g[i]->ch][h][g[i]->sb];
        _mm_storeu_si128(reinterpret_cast<__m128i*>(bits), length);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(bits + 4), length);
      }
      if (a <= 7) PackPredictedBlocks(state, g[i]->ch, g[i]->sb, a);
    }
  }
}

void QuantizePredictedPending(CodingState& state, const PredictedSubband* group, int count) {
  if (count > 8) {
    QuantizePredictedGroup<4>(state, group, count);
  } else if (count > 4) {
    QuantizePredictedGroup<2>(state, group, count);
  } else {
    QuantizePredictedGroup<1>(state, group, count);
  }
}
#endif

}  // namespace

void QuantizeSubbands(const StreamParams& params, CodingState& state, const ScaleValues scaleValue) {
  int32_t channelCount = params.channelCount;
  if (channelCount > kMaxPrimaryChannels) channelCount = kMaxPrimaryChannels;
  int32_t allocated = params.vqsub;
  if (allocated > kSubbands) allocated = kSubbands;

#if ZR_HAVE_SSE2
  // Predicted subbands are independent of each other and of the rest, so they are
  // collected and coded up to sixteen at a time.
  PredictedSubband pending[16];
  int pendingCount = 0;
#endif
  for (int ch = 0; ch < channelCount; ++ch) {
    for (int sb = 0; sb < allocated; ++sb) {
      const int32_t a = state.abits[ch][sb];
      if (a == 0) {
        ClearSlots(state, ch, sb);
        ClearTail(state.reconstruction[ch][sb]);
        continue;
      }
      const float stepSize = static_cast<float>(kStepSizeTable[a]);
      float step[2];
      float inverse[2];
      if (state.tmode[ch][sb] == 0) {
        step[0] = stepSize * scaleValue[ch][sb][0] * kStepScale;
        step[1] = step[0];
        inverse[0] = 1.0f / step[0];
        inverse[1] = inverse[0];
      } else {
        step[0] = scaleValue[ch][sb][0] * stepSize * kStepScale;
        step[1] = scaleValue[ch][sb][1] * stepSize * kStepScale;
        inverse[0] = 1.0f / step[0];
        inverse[1] = 1.0f / step[1];
      }

      if (state.pmode[ch][sb] != 0) {
#if ZR_HAVE_SSE2
        pending[pendingCount++] = PredictedSubband{ch, sb, a, step[0], inverse[0]};
        if (pendingCount == 16) {
          QuantizePredictedPending(state, pending, pendingCount);
          pendingCount = 0;
        }
#else
        QuantizePredicted(state, ch, sb, a, step[0], inverse[0]);
#endif
      } else if (a <= 7) {
        QuantizeBlocks(state, ch, sb, a, inverse, step[1]);
      } else {
        QuantizeLinear(state, ch, sb, a, step, inverse);
      }
    }
  }
#if ZR_HAVE_SSE2
  if (pendingCount > 0) QuantizePredictedPending(state, pending, pendingCount);
#endif
}

}  // namespace zrdts
