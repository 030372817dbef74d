// The AVX2 versions of the quantisation kernels (quantization_kernels.h), lane by lane the
// single-precision operations of the plain versions: one register per subsubframe of eight
// samples for unpredicted subbands, eight predicted subbands to a register for the ADPCM.
#include "coding/quantization_kernels.h"

#if ZR_HAVE_AVX2
#include <immintrin.h>

#include "coding/coding_state.h"
#include "format/stream_params.h"
#include "platform/avx2_transpose.h"

namespace zrdts {

namespace {

// floor(v) clamped to the integer bounds low .. high, as an exact float, 0 for NaN. The
// value clamped to the bounds before the floor gives the floor clamped afterwards, since
// floor is monotonic; a value beyond int32 thus lands on the bound of its sign, and NaN
// (which max and min pass through as their second operand) is zeroed before the floor.
// Every caller's v is a sum x + 0.5f, never -0.0, so the floor's result is never -0.0
// either, and equals the float of the plain version's integer exactly.
// The clamped value is NaN exactly where v is, so the mask comes from v, beside the clamp
// rather than after it on the ADPCM loop's serial chain.
inline __m256 FloorClampedFloat8(__m256 v, __m256 low, __m256 high) {
  const __m256 ordered = _mm256_cmp_ps(v, v, _CMP_ORD_Q);
  const __m256 c = _mm256_min_ps(high, _mm256_max_ps(low, v));
  return _mm256_floor_ps(_mm256_and_ps(c, ordered));
}

// Eight lanes of Quantize: FloorToInt32(x * inverseStep + 0.5f) clamped to low .. high,
// as the exact float of that integer (so the reconstruction multiplies it as it is).
inline __m256 QuantizeFloat8(__m256 x, __m256 inverseStep, __m256 low, __m256 high) {
  const __m256 v = _mm256_add_ps(_mm256_mul_ps(x, inverseStep), _mm256_set1_ps(0.5f));
  return FloorClampedFloat8(v, low, high);
}

// A LinearFieldControl in registers, loaded once for both subsubframes.
struct LinearFieldRegisters {
  __m256i mask, placed, paired, quadrupled, lanes;
};
inline __m256i LoadLanes(const int32_t* lanes) {
  return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(lanes));
}
inline LinearFieldRegisters LoadLinearFieldControl(int32_t a) {
  const LinearFieldControl& c = kQuantizerTables.linear.row[a];
  return {LoadLanes(c.mask), LoadLanes(c.placed), LoadLanes(c.paired), LoadLanes(c.quadrupled), LoadLanes(c.lanes)};
}

// The fields (code_layout.h) of eight linear indices q at ABITS 8..26 (codes of n = 5..23
// bits), in order from fields[0] on, without a branch on n: each code shifted to its place
// within its field, then joined with its neighbours where a field holds two (the odd lane
// into the even one) and four (lane 2 into lane 0, 6 into 4), the control's masks keeping
// out what a field does not join; one permutation gathers lanes 0, stride, 2 * stride, ...
// Fields 0..7 in lanes 0..7, of which the first kCodeFields.count count. (Codes of distinct
// fields never overlap: a field's codes fill at most 32 bits.)
inline __m256i LinearFields(__m256i q, const LinearFieldRegisters& c) {
  const __m256i placed = _mm256_sllv_epi32(_mm256_and_si256(q, c.mask), c.placed);
  const __m256i pairs = _mm256_or_si256(placed, _mm256_and_si256(_mm256_srli_epi64(placed, 32), c.paired));
  const __m256i fours = _mm256_or_si256(pairs, _mm256_and_si256(_mm256_bsrli_epi128(pairs, 8), c.quadrupled));
  return _mm256_permutevar8x32_epi32(fours, c.lanes);
}

// The block codes of the indices q0 (subsubframe 0) and q1 (subsubframe 1) at ABITS a,
// 1..7: codes 0 and 1 of h 0, then of h 1. Digits 0..24 and weights up to 25^3 fit 16
// bits, so pmaddwd forms the exact integer sums of BlockCode. Per 128-bit half the packed
// digits are: low half samples 0..3 of both subsubframes, high half samples 4..7.
inline __m128i BlockCodes(__m256i q0, __m256i q1, int32_t a) {
  const __m256i weights = _mm256_set1_epi64x(kQuantizerTables.digitWeights[a]);
  const __m256i digits =
      _mm256_add_epi16(_mm256_packs_epi32(q0, q1), _mm256_set1_epi16(static_cast<int16_t>(kQuantizerTables.halfRange[a])));
  const __m256i pairs = _mm256_madd_epi16(digits, weights);
  // Per half: code of subsubframe 0, of subsubframe 1, twice.
  const __m256i codes = _mm256_hadd_epi32(pairs, pairs);
  const __m128i firstCodes = _mm256_castsi256_si128(codes);        // code 0 of h 0, of h 1
  const __m128i secondCodes = _mm256_extracti128_si256(codes, 1);  // code 1 of h 0, of h 1
  return _mm_unpacklo_epi32(firstCodes, secondCodes);
}

void QuantizeBlocksAvx2(CodingState& state, int ch, int sb, int32_t a, const QuantizerSteps& steps, uint32_t* first,
                        uint32_t* second) {
  const __m256 bound = _mm256_set1_ps(kQuantizerTables.bounds.high[a]);
  const __m256 negativeBound = _mm256_set1_ps(kQuantizerTables.bounds.low[a]);
  const __m256 f0 = QuantizeFloat8(_mm256_loadu_ps(state.subbandSamples[ch][0][sb]), _mm256_set1_ps(steps.inverse0),
                                   negativeBound, bound);
  const __m256 f1 = QuantizeFloat8(_mm256_loadu_ps(state.subbandSamples[ch][1][sb]), _mm256_set1_ps(steps.inverse1),
                                   negativeBound, bound);
  // The floors are integers within the bounds, so truncation converts them exactly.
  // The block codes are their own fields.
  const __m128i codes = BlockCodes(_mm256_cvttps_epi32(f0), _mm256_cvttps_epi32(f1), a);
  _mm_storel_epi64(reinterpret_cast<__m128i*>(first), codes);
  _mm_storeh_pi(reinterpret_cast<__m64*>(second), _mm_castsi128_ps(codes));
  // Only samples 12..15 are read again, as the history of the next frame.
  const __m256 reconstructed = _mm256_mul_ps(f1, _mm256_set1_ps(steps.step1));
  _mm_storeu_ps(state.reconstruction[ch][sb], _mm256_extractf128_ps(reconstructed, 1));
}

void QuantizeLinearAvx2(CodingState& state, int ch, int sb, int32_t a, const QuantizerSteps& steps, uint32_t* first,
                        uint32_t* second) {
  const __m256 lo = _mm256_set1_ps(kQuantizerTables.bounds.low[a]);
  const __m256 hi = _mm256_set1_ps(kQuantizerTables.bounds.high[a]);
  const LinearFieldRegisters control = LoadLinearFieldControl(a);
  uint32_t* fields[2] = {first, second};
  float* r = state.reconstruction[ch][sb];
  for (int h = 0; h < kSubsubframes; ++h) {
    const __m256 f = QuantizeFloat8(_mm256_loadu_ps(state.subbandSamples[ch][h][sb]),
                                    _mm256_set1_ps(h == 0 ? steps.inverse0 : steps.inverse1), lo, hi);
    const __m256 rec = _mm256_mul_ps(f, _mm256_set1_ps(h == 0 ? steps.step0 : steps.step1));
    _mm256_storeu_ps(r + 4 + 8 * h, rec);
    if (h == 1) _mm_storeu_ps(r, _mm256_extractf128_ps(rec, 1));
    // The floors are integers within the bounds, so truncation converts them exactly.
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(fields[h]), LinearFields(_mm256_cvttps_epi32(f), control));
  }
}

// The fields of a predicted subband's indices q[h] (subsubframe h) at ABITS a, exactly
// kCodeFields.count[a] to first and to second.
inline void StorePredictedFields(const __m256i q[2], int32_t a, uint32_t* first, uint32_t* second) {
  if (a <= kMaxBlockAbits) {
    const __m128i codes = BlockCodes(q[0], q[1], a);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(first), codes);
    _mm_storeh_pi(reinterpret_cast<__m64*>(second), _mm_castsi128_ps(codes));
    return;
  }
  uint32_t* out[2] = {first, second};
  const LinearFieldRegisters control = LoadLinearFieldControl(a);
  for (int h = 0; h < kSubsubframes; ++h) {
    const __m256i fields = LinearFields(q[h], control);
    if (kCodeFields.count[a] == 8) {
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(out[h]), fields);
    } else if (kCodeFields.count[a] == 4) {
      _mm_storeu_si128(reinterpret_cast<__m128i*>(out[h]), _mm256_castsi256_si128(fields));
    } else {
      _mm_storel_epi64(reinterpret_cast<__m128i*>(out[h]), _mm256_castsi256_si128(fields));
    }
  }
}

// Up to 8 x kVectors predicted subbands side by side, one per lane, as QuantizePredictedGroup
// of the SSE2 file with eight lanes to a register: each lane runs exactly the
// single-precision steps of QuantizePredictedPlain. Unused lanes repeat the first subband
// and are discarded.
template <int kVectors>
void QuantizePredictedGroupAvx2(CodingState& state, const PredictedSubband* group, int count, CodePieces& pieces) {
  constexpr int kLanes = 8 * kVectors;
  const PredictedSubband* lanes[kLanes];
  for (int lane = 0; lane < kLanes; ++lane) lanes[lane] = &group[lane < count ? lane : 0];

  const __m256 sampleMin = _mm256_set1_ps(static_cast<float>(kSampleMin));
  const __m256 sampleMax = _mm256_set1_ps(static_cast<float>(kSampleMax));
  const __m256 unit = _mm256_set1_ps(kCodebookUnit);
  const __m256 half = _mm256_set1_ps(0.5f);

  // Per register of eight lanes: the subbands' constants, history and samples, transposed
  // so that one register holds the same quantity of eight subbands.
  __m256 stepv[kVectors], inv[kVectors], lo[kVectors], hi[kVectors];
  __m256 c0[kVectors], c1[kVectors], c2[kVectors], c3[kVectors];
  __m256 h1[kVectors], h2[kVectors], h3[kVectors], h4[kVectors];  // h1 is r[4 + n - 1]
  __m256 x[16][kVectors];
  for (int v = 0; v < kVectors; ++v) {
    const PredictedSubband* const* g = lanes + 8 * v;
    float stepOf[8], inverseOf[8], lowBound[8], highBound[8];
    for (int i = 0; i < 8; ++i) {
      stepOf[i] = g[i]->step;
      inverseOf[i] = g[i]->inverse;
      lowBound[i] = kQuantizerTables.bounds.low[g[i]->a];
      highBound[i] = kQuantizerTables.bounds.high[g[i]->a];
    }
    stepv[v] = _mm256_loadu_ps(stepOf);
    inv[v] = _mm256_loadu_ps(inverseOf);
    lo[v] = _mm256_loadu_ps(lowBound);
    hi[v] = _mm256_loadu_ps(highBound);

    // Row i: subband i's four coefficients, then its four history samples, oldest first.
    __m256 row[8];
    for (int i = 0; i < 8; ++i) {
      const __m128 coeffs = _mm_cvtepi32_ps(
          _mm_loadu_si128(reinterpret_cast<const __m128i*>(state.predictionCoeffs[g[i]->ch][g[i]->sb])));
      row[i] = _mm256_insertf128_ps(_mm256_castps128_ps256(coeffs),
                                    _mm_loadu_ps(state.reconstruction[g[i]->ch][g[i]->sb]), 1);
    }
    Transpose8(row);
    c0[v] = row[0];
    c1[v] = row[1];
    c2[v] = row[2];
    c3[v] = row[3];
    h4[v] = row[4];
    h3[v] = row[5];
    h2[v] = row[6];
    h1[v] = row[7];

    for (int h = 0; h < kSubsubframes; ++h) {
      for (int i = 0; i < 8; ++i) row[i] = _mm256_loadu_ps(state.subbandSamples[g[i]->ch][h][g[i]->sb]);
      Transpose8(row);
      for (int s = 0; s < 8; ++s) x[8 * h + s][v] = row[s];
    }
  }

  __m256 rec[16][kVectors];
  __m256 qf[16][kVectors];
  for (int n = 0; n < 16; ++n) {
    for (int v = 0; v < kVectors; ++v) {
      // As in the SSE2 group: 0 + t equals t but for the sign of a zero, which cannot reach
      // floor(p + 0.5), so the first term starts the sum.
      __m256 sum = _mm256_mul_ps(_mm256_mul_ps(c0[v], h1[v]), unit);
      sum = _mm256_add_ps(sum, _mm256_mul_ps(_mm256_mul_ps(c1[v], h2[v]), unit));
      sum = _mm256_add_ps(sum, _mm256_mul_ps(_mm256_mul_ps(c2[v], h3[v]), unit));
      sum = _mm256_add_ps(sum, _mm256_mul_ps(_mm256_mul_ps(c3[v], h4[v]), unit));
      const __m256 p = FloorClampedFloat8(_mm256_add_ps(sum, half), sampleMin, sampleMax);
      const __m256 e = _mm256_min_ps(sampleMax, _mm256_max_ps(sampleMin, _mm256_sub_ps(x[n][v], p)));
      qf[n][v] = FloorClampedFloat8(_mm256_add_ps(_mm256_mul_ps(e, inv[v]), half), lo[v], hi[v]);
      rec[n][v] = _mm256_add_ps(_mm256_mul_ps(qf[n][v], stepv[v]), p);
      h4[v] = h3[v];
      h3[v] = h2[v];
      h2[v] = h1[v];
      h1[v] = rec[n][v];
    }
  }

  for (int v = 0; v < kVectors; ++v) {
    const int used = count - 8 * v;
    if (used <= 0) break;
    const PredictedSubband* const* g = lanes + 8 * v;
    __m256i indices[8][2];  // per lane: its indices of each subsubframe
    for (int h = 0; h < kSubsubframes; ++h) {
      __m256 r[8], q[8];
      for (int s = 0; s < 8; ++s) {
        r[s] = rec[8 * h + s][v];
        q[s] = qf[8 * h + s][v];
      }
      Transpose8(r);
      Transpose8(q);
      for (int i = 0; i < 8 && i < used; ++i) {
        float* const out = state.reconstruction[g[i]->ch][g[i]->sb];
        _mm256_storeu_ps(out + 4 + 8 * h, r[i]);
        if (h == 1) _mm_storeu_ps(out, _mm256_extractf128_ps(r[i], 1));
        // The floors are integers within the bounds, so truncation converts them exactly.
        indices[i][h] = _mm256_cvttps_epi32(q[i]);
      }
    }
    for (int i = 0; i < 8 && i < used; ++i)
      StorePredictedFields(indices[i], g[i]->a, pieces.fields + g[i]->piece,
                           pieces.fields + CodePieces::kSecond + g[i]->piece);
  }
}

struct Avx2Kernels {
  static void Blocks(CodingState& state, int ch, int sb, int32_t a, const QuantizerSteps& steps, uint32_t* first,
                     uint32_t* second) {
    QuantizeBlocksAvx2(state, ch, sb, a, steps, first, second);
  }
  static void Linear(CodingState& state, int ch, int sb, int32_t a, const QuantizerSteps& steps, uint32_t* first,
                     uint32_t* second) {
    QuantizeLinearAvx2(state, ch, sb, a, steps, first, second);
  }
  static void Predicted(CodingState& state, const PredictedSubband* group, int count, CodePieces& pieces) {
    if (count > 8) {
      QuantizePredictedGroupAvx2<2>(state, group, count, pieces);
    } else {
      QuantizePredictedGroupAvx2<1>(state, group, count, pieces);
    }
  }
};

}  // namespace

void QuantizeSubbandsAvx2(const StreamParams& params, CodingState& state, const ScaleValues scaleValue) {
  QuantizeSubbandsWith<Avx2Kernels>(params, state, scaleValue);
}

}  // namespace zrdts

#endif  // ZR_HAVE_AVX2
