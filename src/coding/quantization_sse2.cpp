// The SSE2 versions of the quantisation kernels (quantization_kernels.h): lane by lane the
// single-precision operations of the plain versions.
#include "coding/quantization_kernels.h"

#if ZR_HAVE_SSE2
#include <emmintrin.h>

#include "coding/coding_state.h"
#include "format/stream_params.h"

namespace zrdts {

namespace {

// Four lanes of Quantize: the same single-precision operations lane by lane. Clamping the
// value to the (integer) bounds before the floor gives the floor clamped afterwards, since
// floor is monotonic; a value beyond int32 thus lands on the bound of its sign, and NaN,
// which converts to 0, is zeroed explicitly.
inline __m128 ClampKeepingNaN(__m128 v, __m128 low, __m128 high) {
  // max(low, v) and min(high, v) return v when it is NaN.
  return _mm_min_ps(high, _mm_max_ps(low, v));
}

// The clamped value is NaN exactly where v is, so the mask comes from v, beside the clamp
// rather than after it on the ADPCM loop's serial chain.
inline __m128i FloorClamped(__m128 v, __m128 low, __m128 high) {
  const __m128 ordered = _mm_cmpord_ps(v, v);
  const __m128 c = _mm_and_ps(ClampKeepingNaN(v, low, high), ordered);
  const __m128i t = _mm_cvttps_epi32(c);
  // Truncation rounds negative non-integers up; step those down by one.
  const __m128 above = _mm_cmpgt_ps(_mm_cvtepi32_ps(t), c);
  return _mm_add_epi32(t, _mm_castps_si128(above));
}

// The same floor as a float: an integer value within the bounds (or 0 for NaN), exact.
inline __m128 FloorClampedFloat(__m128 v, __m128 low, __m128 high) {
  const __m128 ordered = _mm_cmpord_ps(v, v);
  const __m128 c = _mm_and_ps(ClampKeepingNaN(v, low, high), ordered);
  const __m128 t = _mm_cvtepi32_ps(_mm_cvttps_epi32(c));
  return _mm_sub_ps(t, _mm_and_ps(_mm_cmpgt_ps(t, c), _mm_set1_ps(1.0f)));
}

inline __m128i Quantize4(__m128 x, __m128 inverseStep, __m128 low, __m128 high) {
  return FloorClamped(_mm_add_ps(_mm_mul_ps(x, inverseStep), _mm_set1_ps(0.5f)), low, high);
}

// A LinearFieldControl's first four lanes in registers, loaded once for both subsubframes.
struct LinearFieldRegisters {
  __m128i mask, paired, quadrupled, shift, shiftTwice;
};
inline __m128i LoadLanes(const int32_t* lanes) {
  return _mm_loadu_si128(reinterpret_cast<const __m128i*>(lanes));
}
inline LinearFieldRegisters LoadLinearFieldControl(const LinearFieldControl& c) {
  return {LoadLanes(c.mask), LoadLanes(c.paired), LoadLanes(c.quadrupled),
          _mm_loadl_epi64(reinterpret_cast<const __m128i*>(&c.shift)),
          _mm_loadl_epi64(reinterpret_cast<const __m128i*>(&c.shiftTwice))};
}

// The fields (code_layout.h) of eight linear indices q0, q1 at ABITS 8..26 (codes of
// n = 5..23 bits), in order from fields[0] on, without a branch on n: single codes in every
// lane, pairs formed in lanes 0 and 2 of each register and gathered into one, fours formed
// in lane 0 and gathered; the control's masks choose. Fields 0..3 in fields[0], 4..7 in
// fields[1], of which the first kCodeFields.count count.
inline void LinearFields(__m128i q0, __m128i q1, const LinearFieldRegisters& c, __m128i fields[2]) {
  const __m128i f0 = _mm_and_si128(q0, c.mask);
  const __m128i f1 = _mm_and_si128(q1, c.mask);
  const __m128i count = c.shift;
  const __m128i pairs0 = _mm_or_si128(_mm_sll_epi32(f0, count), _mm_srli_epi64(f0, 32));
  const __m128i pairs1 = _mm_or_si128(_mm_sll_epi32(f1, count), _mm_srli_epi64(f1, 32));
  const __m128i twice = c.shiftTwice;
  const __m128i fours0 = _mm_or_si128(_mm_sll_epi32(pairs0, twice), _mm_srli_si128(pairs0, 8));
  const __m128i fours1 = _mm_or_si128(_mm_sll_epi32(pairs1, twice), _mm_srli_si128(pairs1, 8));
  const __m128i pairs = _mm_castps_si128(
      _mm_shuffle_ps(_mm_castsi128_ps(pairs0), _mm_castsi128_ps(pairs1), _MM_SHUFFLE(2, 0, 2, 0)));
  const __m128i fours = _mm_unpacklo_epi32(fours0, fours1);
  const __m128i paired = c.paired;
  const __m128i quadrupled = c.quadrupled;
  __m128i low = _mm_or_si128(_mm_and_si128(paired, pairs), _mm_andnot_si128(paired, f0));
  low = _mm_or_si128(_mm_and_si128(quadrupled, fours), _mm_andnot_si128(quadrupled, low));
  fields[0] = low;
  fields[1] = f1;
}

// The block codes of indices q[0..3] (samples 0..3 and 4..7 of subsubframe 0, then of
// subsubframe 1) at ABITS a, 1..7: codes 0 and 1 of h 0, then of h 1. Digits 0..24 and
// weights up to 25^3 fit in 16 bits, so pmaddwd forms the exact integer sums of BlockCode.
inline __m128i BlockCodes(const __m128i q[4], int32_t a) {
  const __m128i weights = _mm_set1_epi64x(kQuantizerTables.digitWeights[a]);
  const __m128i offset = _mm_set1_epi16(static_cast<int16_t>(kQuantizerTables.halfRange[a]));
  // Per subsubframe: the two halves of code 0, of code 1.
  const __m128 pairs0 = _mm_castsi128_ps(_mm_madd_epi16(_mm_add_epi16(_mm_packs_epi32(q[0], q[1]), offset), weights));
  const __m128 pairs1 = _mm_castsi128_ps(_mm_madd_epi16(_mm_add_epi16(_mm_packs_epi32(q[2], q[3]), offset), weights));
  const __m128i firstHalves = _mm_castps_si128(_mm_shuffle_ps(pairs0, pairs1, _MM_SHUFFLE(2, 0, 2, 0)));
  const __m128i secondHalves = _mm_castps_si128(_mm_shuffle_ps(pairs0, pairs1, _MM_SHUFFLE(3, 1, 3, 1)));
  return _mm_add_epi32(firstHalves, secondHalves);
}

void QuantizeBlocksSse2(CodingState& state, int ch, int sb, int32_t a, const QuantizerSteps& steps, uint32_t* first,
                        uint32_t* second) {
  const __m128 bound = _mm_set1_ps(kQuantizerTables.bounds.high[a]);
  const __m128 negativeBound = _mm_set1_ps(kQuantizerTables.bounds.low[a]);
  __m128i q[4];
  for (int h = 0; h < kSubsubframes; ++h) {
    const float* x = state.subbandSamples[ch][h][sb];
    const __m128 inv = _mm_set1_ps(h == 0 ? steps.inverse0 : steps.inverse1);
    q[2 * h] = Quantize4(_mm_loadu_ps(x), inv, negativeBound, bound);
    q[2 * h + 1] = Quantize4(_mm_loadu_ps(x + 4), inv, negativeBound, bound);
  }
  // The block codes are their own fields.
  const __m128i codes = BlockCodes(q, a);
  _mm_storel_epi64(reinterpret_cast<__m128i*>(first), codes);
  _mm_storeh_pi(reinterpret_cast<__m64*>(second), _mm_castsi128_ps(codes));
  // Only samples 12..15 are read again, as the history of the next frame.
  _mm_storeu_ps(state.reconstruction[ch][sb], _mm_mul_ps(_mm_cvtepi32_ps(q[3]), _mm_set1_ps(steps.step1)));
}

void QuantizeLinearSse2(CodingState& state, int ch, int sb, int32_t a, const QuantizerSteps& steps, uint32_t* first,
                        uint32_t* second) {
  const __m128 lo = _mm_set1_ps(kQuantizerTables.bounds.low[a]);
  const __m128 hi = _mm_set1_ps(kQuantizerTables.bounds.high[a]);
  const LinearFieldRegisters control = LoadLinearFieldControl(kQuantizerTables.linear.row[a]);
  uint32_t* fields[2] = {first, second};
  float* r = state.reconstruction[ch][sb];
  for (int h = 0; h < kSubsubframes; ++h) {
    const float* x = state.subbandSamples[ch][h][sb];
    const __m128 inv = _mm_set1_ps(h == 0 ? steps.inverse0 : steps.inverse1);
    const __m128 stepv = _mm_set1_ps(h == 0 ? steps.step0 : steps.step1);
    const __m128i q0 = Quantize4(_mm_loadu_ps(x), inv, lo, hi);
    const __m128i q1 = Quantize4(_mm_loadu_ps(x + 4), inv, lo, hi);
    _mm_storeu_ps(r + 4 + 8 * h, _mm_mul_ps(_mm_cvtepi32_ps(q0), stepv));
    const __m128 last = _mm_mul_ps(_mm_cvtepi32_ps(q1), stepv);
    _mm_storeu_ps(r + 8 + 8 * h, last);
    if (h == 1) _mm_storeu_ps(r, last);
    __m128i f[2];
    LinearFields(q0, q1, control, f);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(fields[h]), f[0]);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(fields[h] + 4), f[1]);
  }
}

// The fields of a predicted subband's sixteen indices q (four samples a register) at
// ABITS a, exactly kCodeFields.count[a] to first and to second.
inline void StorePredictedFields(const __m128i q[4], int32_t a, uint32_t* first, uint32_t* second) {
  if (a <= kMaxBlockAbits) {
    const __m128i codes = BlockCodes(q, a);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(first), codes);
    _mm_storeh_pi(reinterpret_cast<__m64*>(second), _mm_castsi128_ps(codes));
    return;
  }
  uint32_t* out[2] = {first, second};
  const LinearFieldRegisters control = LoadLinearFieldControl(kQuantizerTables.linear.row[a]);
  for (int h = 0; h < kSubsubframes; ++h) {
    __m128i f[2];
    LinearFields(q[2 * h], q[2 * h + 1], control, f);
    if (kCodeFields.count[a] == 2) {
      _mm_storel_epi64(reinterpret_cast<__m128i*>(out[h]), f[0]);
    } else {
      _mm_storeu_si128(reinterpret_cast<__m128i*>(out[h]), f[0]);
      if (kCodeFields.count[a] == 8) _mm_storeu_si128(reinterpret_cast<__m128i*>(out[h] + 4), f[1]);
    }
  }
}

// Up to 4 x kVectors predicted subbands side by side, one per lane: each lane runs exactly
// the single-precision steps of QuantizePredictedPlain, so the serial chain of one subband's
// sixteen samples is shared by several subbands, and kVectors independent chains overlap.
// Unused lanes repeat the first subband and are discarded.
template <int kVectors>
void QuantizePredictedGroup(CodingState& state, const PredictedSubband* group, int count, CodePieces& pieces) {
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
    stepv[v] = _mm_setr_ps(g[0]->step, g[1]->step, g[2]->step, g[3]->step);
    inv[v] = _mm_setr_ps(g[0]->inverse, g[1]->inverse, g[2]->inverse, g[3]->inverse);
    lo[v] = _mm_setr_ps(kQuantizerTables.bounds.low[g[0]->a], kQuantizerTables.bounds.low[g[1]->a], kQuantizerTables.bounds.low[g[2]->a],
                        kQuantizerTables.bounds.low[g[3]->a]);
    hi[v] = _mm_setr_ps(kQuantizerTables.bounds.high[g[0]->a], kQuantizerTables.bounds.high[g[1]->a], kQuantizerTables.bounds.high[g[2]->a],
                        kQuantizerTables.bounds.high[g[3]->a]);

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
    __m128i q[4][4];  // per lane: its sixteen indices
    for (int k = 0; k < 4; ++k) {
      __m128 r0 = rec[4 * k][v], r1 = rec[4 * k + 1][v], r2 = rec[4 * k + 2][v], r3 = rec[4 * k + 3][v];
      _MM_TRANSPOSE4_PS(r0, r1, r2, r3);
      __m128 q0 = qf[4 * k][v], q1 = qf[4 * k + 1][v], q2 = qf[4 * k + 2][v], q3 = qf[4 * k + 3][v];
      _MM_TRANSPOSE4_PS(q0, q1, q2, q3);
      const __m128 rLane[4] = {r0, r1, r2, r3};
      const __m128 qLane[4] = {q0, q1, q2, q3};
      for (int i = 0; i < 4 && i < used; ++i) {
        float* const out = state.reconstruction[g[i]->ch][g[i]->sb];
        _mm_storeu_ps(out + 4 + 4 * k, rLane[i]);
        if (k == 3) _mm_storeu_ps(out, rLane[i]);
        // The floors are integers within the bounds, so truncation converts them exactly.
        q[i][k] = _mm_cvttps_epi32(qLane[i]);
      }
    }
    for (int i = 0; i < 4 && i < used; ++i)
      StorePredictedFields(q[i], g[i]->a, pieces.fields + g[i]->piece,
                           pieces.fields + CodePieces::kSecond + g[i]->piece);
  }
}

void QuantizePredictedSse2(CodingState& state, const PredictedSubband* group, int count, CodePieces& pieces) {
  if (count > 8) {
    QuantizePredictedGroup<4>(state, group, count, pieces);
  } else if (count > 4) {
    QuantizePredictedGroup<2>(state, group, count, pieces);
  } else {
    QuantizePredictedGroup<1>(state, group, count, pieces);
  }
}

struct Sse2Kernels {
  static void Blocks(CodingState& state, int ch, int sb, int32_t a, const QuantizerSteps& steps, uint32_t* first,
                     uint32_t* second) {
    QuantizeBlocksSse2(state, ch, sb, a, steps, first, second);
  }
  static void Linear(CodingState& state, int ch, int sb, int32_t a, const QuantizerSteps& steps, uint32_t* first,
                     uint32_t* second) {
    QuantizeLinearSse2(state, ch, sb, a, steps, first, second);
  }
  static void Predicted(CodingState& state, const PredictedSubband* group, int count, CodePieces& pieces) {
    QuantizePredictedSse2(state, group, count, pieces);
  }
};

}  // namespace

void QuantizeSubbandsSse2(const StreamParams& params, CodingState& state, const ScaleValues scaleValue) {
  QuantizeSubbandsWith<Sse2Kernels>(params, state, scaleValue);
}

}  // namespace zrdts

#endif  // ZR_HAVE_SSE2
