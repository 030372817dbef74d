// The SSE2 version of the scale-factor index search (scale_index.h).
#include "coding/scale_index.h"

#if ZR_HAVE_SSE2
#include <emmintrin.h>

namespace zrdts {

namespace {

// Two levels of independent comparisons instead of a chain of unpredictable branches: the
// last entry of each block of 16 tells how many whole blocks lie below v, then the 16
// entries of the next block are counted.
inline int32_t ScaleIndexOf(const MidpointFloors& m, float v) {
  if (v != v) return kLastScaleIndex;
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
}

}  // namespace

void QuantizeScaleFactorsSse2(int channels, int subbands, const uint8_t tmode[][32], float scale[][32][2],
                              uint8_t index[][32][2]) {
  QuantizeScaleFactorsWith<ScaleIndexOf>(channels, subbands, tmode, scale, index);
}

}  // namespace zrdts

#endif  // ZR_HAVE_SSE2
