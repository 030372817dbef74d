#include "coding/prediction_avx2.h"

#include <immintrin.h>

namespace {

// Rows 8k..8k+7 of the 64: blocks 2k and 2k+1 side by side, one row per 32-bit lane in row
// order. With |c| <= 10961 and |row| <= 21806 each difference fits int16 and the distance
// uint32, so pmaddwd gives it exactly.
inline __m256i DistancesOf(const int16_t blocks[16][2][8], int k, __m256i target01, __m256i target23) {
  const __m128i* first = reinterpret_cast<const __m128i*>(blocks[2 * k]);
  const __m128i* second = reinterpret_cast<const __m128i*>(blocks[2 * k + 1]);
  const __m256i rows01 =
      _mm256_inserti128_si256(_mm256_castsi128_si256(_mm_loadu_si128(first)), _mm_loadu_si128(second), 1);
  const __m256i rows23 = _mm256_inserti128_si256(_mm256_castsi128_si256(_mm_loadu_si128(first + 1)),
                                                 _mm_loadu_si128(second + 1), 1);
  const __m256i d01 = _mm256_sub_epi16(target01, rows01);
  const __m256i d23 = _mm256_sub_epi16(target23, rows23);
  return _mm256_add_epi32(_mm256_madd_epi16(d01, d01), _mm256_madd_epi16(d23, d23));
}

}  // namespace

int32_t NearestOf64RowsAvx2(const int32_t c[4], const int16_t blocks[16][2][8]) {
  const __m256i target01 =
      _mm256_set1_epi32(static_cast<int32_t>((static_cast<uint32_t>(c[1]) << 16) | (static_cast<uint32_t>(c[0]) & 0xFFFFu)));
  const __m256i target23 =
      _mm256_set1_epi32(static_cast<int32_t>((static_cast<uint32_t>(c[3]) << 16) | (static_cast<uint32_t>(c[2]) & 0xFFFFu)));
  __m256i d[8];
#pragma GCC unroll 8
  for (int k = 0; k < 8; ++k) d[k] = DistancesOf(blocks, k, target01, target23);
  // The smallest distance of all 64, in every lane; then the first row that has it, which is
  // the row a scan keeping its first strict minimum ends on.
  __m256i m = _mm256_min_epu32(_mm256_min_epu32(_mm256_min_epu32(d[0], d[1]), _mm256_min_epu32(d[2], d[3])),
                               _mm256_min_epu32(_mm256_min_epu32(d[4], d[5]), _mm256_min_epu32(d[6], d[7])));
  m = _mm256_min_epu32(m, _mm256_permute2x128_si256(m, m, 1));
  m = _mm256_min_epu32(m, _mm256_shuffle_epi32(m, _MM_SHUFFLE(1, 0, 3, 2)));
  m = _mm256_min_epu32(m, _mm256_shuffle_epi32(m, _MM_SHUFFLE(2, 3, 0, 1)));
  uint32_t low = 0, high = 0;
#pragma GCC unroll 4
  for (int k = 0; k < 4; ++k) {
    low |= static_cast<uint32_t>(_mm256_movemask_ps(_mm256_castsi256_ps(_mm256_cmpeq_epi32(d[k], m)))) << (8 * k);
    high |= static_cast<uint32_t>(_mm256_movemask_ps(_mm256_castsi256_ps(_mm256_cmpeq_epi32(d[k + 4], m))))
            << (8 * k);
  }
  return low != 0 ? __builtin_ctz(low) : 32 + __builtin_ctz(high);
}
