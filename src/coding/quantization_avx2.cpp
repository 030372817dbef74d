// The AVX2 versions of the unpredicted quantisation kernels (quantization_kernels.h): one
// register per subsubframe of eight samples, lane by lane the single-precision operations
// of the plain versions. Predicted subbands take the SSE2 group kernel.
#include "coding/quantization_kernels.h"

#if ZR_HAVE_AVX2
#include <immintrin.h>

#include "coding/coding_state.h"
#include "format/stream_params.h"

namespace zrdts {

namespace {

// Eight lanes of Quantize, as Quantize4 of the SSE2 file: the value clamped to the (integer)
// bounds before the floor gives the floor clamped afterwards, since floor is monotonic; a
// value beyond int32 thus lands on the bound of its sign, and NaN (which max and min pass
// through as their second operand) is zeroed explicitly before the conversion.
inline __m256i Quantize8(__m256 x, __m256 inverseStep, __m256 low, __m256 high) {
  const __m256 v = _mm256_add_ps(_mm256_mul_ps(x, inverseStep), _mm256_set1_ps(0.5f));
  __m256 c = _mm256_min_ps(high, _mm256_max_ps(low, v));
  c = _mm256_and_ps(c, _mm256_cmp_ps(c, c, _CMP_ORD_Q));
  const __m256i t = _mm256_cvttps_epi32(c);
  // Truncation rounds negative non-integers up; step those down by one.
  const __m256 above = _mm256_cmp_ps(_mm256_cvtepi32_ps(t), c, _CMP_GT_OQ);
  return _mm256_add_epi32(t, _mm256_castps_si256(above));
}

void QuantizeBlocksAvx2(CodingState& state, int ch, int sb, int32_t a, const float inverse[2], float step1) {
  const int32_t levels = kQuantizerLevels[a];
  const int32_t half = kHalfRange[a];
  const __m256 bound = _mm256_set1_ps(static_cast<float>(half));
  const __m256 negativeBound = _mm256_set1_ps(static_cast<float>(-half));
  const __m256i q0 = Quantize8(_mm256_loadu_ps(state.subbandSamples[ch][0][sb]), _mm256_set1_ps(inverse[0]),
                               negativeBound, bound);
  const __m256i q1 = Quantize8(_mm256_loadu_ps(state.subbandSamples[ch][1][sb]), _mm256_set1_ps(inverse[1]),
                               negativeBound, bound);
  // Digits 0..24 and weights up to 25^3 fit 16 bits, so pmaddwd forms the exact integer
  // sums of BlockCode. Per 128-bit half the packed digits are: low half samples 0..3 of
  // both subsubframes, high half samples 4..7.
  const int16_t l1 = static_cast<int16_t>(levels);
  const int16_t l2 = static_cast<int16_t>(levels * levels);
  const int16_t l3 = static_cast<int16_t>(levels * levels * levels);
  const __m256i weights = _mm256_setr_epi16(1, l1, l2, l3, 1, l1, l2, l3, 1, l1, l2, l3, 1, l1, l2, l3);
  const __m256i digits = _mm256_add_epi16(_mm256_packs_epi32(q0, q1), _mm256_set1_epi16(static_cast<int16_t>(half)));
  const __m256i pairs = _mm256_madd_epi16(digits, weights);
  // Per half: code of subsubframe 0, of subsubframe 1, twice.
  const __m256i codes = _mm256_hadd_epi32(pairs, pairs);
  const __m128i first = _mm256_castsi256_si128(codes);       // slot 0 of h 0, of h 1
  const __m128i second = _mm256_extracti128_si256(codes, 1);  // slot 1 of h 0, of h 1
  const __m128i words = _mm_unpacklo_epi32(first, second);    // h 0 slots 0, 1; h 1 slots 0, 1
  _mm_storel_epi64(reinterpret_cast<__m128i*>(state.codeWords[ch][0][sb]), words);
  _mm_storel_epi64(reinterpret_cast<__m128i*>(state.codeWords[ch][1][sb]), _mm_unpackhi_epi64(words, words));
  // Only samples 12..15 are read again, as the history of the next frame.
  const __m128 last = _mm_cvtepi32_ps(_mm256_extracti128_si256(q1, 1));
  _mm_storeu_ps(state.reconstruction[ch][sb] + 16, _mm_mul_ps(last, _mm_set1_ps(step1)));
}

void QuantizeLinearAvx2(CodingState& state, int ch, int sb, int32_t a, const float step[2],
                        const float inverse[2]) {
  const __m256 lo = _mm256_set1_ps(static_cast<float>(-(int32_t{1} << (a - 4))));
  const __m256 hi = _mm256_set1_ps(static_cast<float>((int32_t{1} << (a - 4)) - 1));
  float* r = state.reconstruction[ch][sb];
  for (int h = 0; h < kSubsubframes; ++h) {
    const __m256i q = Quantize8(_mm256_loadu_ps(state.subbandSamples[ch][h][sb]), _mm256_set1_ps(inverse[h]), lo, hi);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(state.codeWords[ch][h][sb]), q);
    _mm256_storeu_ps(r + 4 + 8 * h, _mm256_mul_ps(_mm256_cvtepi32_ps(q), _mm256_set1_ps(step[h])));
  }
}

struct Avx2Kernels {
  static void Blocks(CodingState& state, int ch, int sb, int32_t a, const float inverse[2], float step1) {
    QuantizeBlocksAvx2(state, ch, sb, a, inverse, step1);
  }
  static void Linear(CodingState& state, int ch, int sb, int32_t a, const float step[2],
                     const float inverse[2]) {
    QuantizeLinearAvx2(state, ch, sb, a, step, inverse);
  }
  static void Predicted(CodingState& state, const PredictedSubband* group, int count) {
    QuantizePredictedSse2(state, group, count);
  }
};

}  // namespace

void QuantizeSubbandsAvx2(const StreamParams& params, CodingState& state, const ScaleValues scaleValue) {
  QuantizeSubbandsWith<Avx2Kernels>(params, state, scaleValue);
}

}  // namespace zrdts

#endif  // ZR_HAVE_AVX2
