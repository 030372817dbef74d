// The AVX2 version of the subband measurement (subband_measure.h): eight subbands per
// register, their samples transposed so that lane k sums subband k's squares in time order.
#include "coding/subband_measure.h"

#if ZR_HAVE_AVX2
#include <immintrin.h>

#include <cstring>

namespace zrdts {

namespace {

constexpr int kLanes = 8;

// Rows k and k + 1 interleaved: samples 0, 1 | 4, 5 (low) and 2, 3 | 6, 7 (high).
inline void Pair(const float (*rows)[8], int k, __m256& low, __m256& high) {
  const __m256 a = _mm256_loadu_ps(rows[k]), b = _mm256_loadu_ps(rows[k + 1]);
  low = _mm256_unpacklo_ps(a, b);
  high = _mm256_unpackhi_ps(a, b);
}

// The mean square of subbands sb .. sb + 7 of one half (rows of eight samples): the rows
// transposed into columns, one per sample, squared and summed in time order. (Named values,
// not arrays, keep everything in registers.)
inline __m256 MeanSquares(const float (*rows)[8]) {
  __m256 t0, t1, t2, t3, t4, t5, t6, t7;
  Pair(rows, 0, t0, t1);
  Pair(rows, 2, t2, t3);
  Pair(rows, 4, t4, t5);
  Pair(rows, 6, t6, t7);
  const __m256 u0 = _mm256_shuffle_ps(t0, t2, 0x44), u1 = _mm256_shuffle_ps(t0, t2, 0xEE);  // 0|4, 1|5
  const __m256 u2 = _mm256_shuffle_ps(t1, t3, 0x44), u3 = _mm256_shuffle_ps(t1, t3, 0xEE);  // 2|6, 3|7
  const __m256 u4 = _mm256_shuffle_ps(t4, t6, 0x44), u5 = _mm256_shuffle_ps(t4, t6, 0xEE);
  const __m256 u6 = _mm256_shuffle_ps(t5, t7, 0x44), u7 = _mm256_shuffle_ps(t5, t7, 0xEE);
  const __m256 column[8] = {_mm256_permute2f128_ps(u0, u4, 0x20), _mm256_permute2f128_ps(u1, u5, 0x20),
                            _mm256_permute2f128_ps(u2, u6, 0x20), _mm256_permute2f128_ps(u3, u7, 0x20),
                            _mm256_permute2f128_ps(u0, u4, 0x31), _mm256_permute2f128_ps(u1, u5, 0x31),
                            _mm256_permute2f128_ps(u2, u6, 0x31), _mm256_permute2f128_ps(u3, u7, 0x31)};
  __m256 sum = _mm256_setzero_ps();
  for (int s = 0; s < 8; ++s) sum = _mm256_add_ps(sum, _mm256_mul_ps(column[s], column[s]));
  return _mm256_mul_ps(sum, _mm256_set1_ps(0.125f));
}

}  // namespace

int32_t MeasureSubbandsAvx2(const SubbandMeasure& m) {
  const int whole = m.subbands - m.subbands % kLanes;
  const __m256i vqsub = _mm256_set1_epi32(m.vqsub);
  __m256i count = _mm256_setzero_si256();  // minus the number of transients per lane
  int32_t transients = 0;
  for (int ch = 0; ch < m.channels; ++ch) {
    // Two passes, as in the SSE2 version: first every group's mean squares, then the
    // decisions and square roots, so that no group's chain holds up the next.
    __m256 square[2][32 / kLanes];
    for (int sb = 0; sb < whole; sb += kLanes) {
      square[0][sb / kLanes] = MeanSquares(m.samples[ch][0] + sb);
      square[1][sb / kLanes] = MeanSquares(m.samples[ch][1] + sb);
    }
    for (int sb = 0; sb < whole; sb += kLanes) {
      const __m256 e0 = square[0][sb / kLanes];
      const __m256 e1 = square[1][sb / kLanes];
      const __m256i band = _mm256_add_epi32(_mm256_set1_epi32(sb), _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7));
      const __m256 below = _mm256_castsi256_ps(_mm256_cmpgt_epi32(vqsub, band));
      const __m256 louder =
          _mm256_cmp_ps(_mm256_mul_ps(_mm256_loadu_ps(kTransientThreshold + sb), e0), e1, _CMP_GT_OQ);
      const __m256 transient = _mm256_andnot_ps(louder, below);
      const __m256 mean = _mm256_mul_ps(_mm256_add_ps(e1, e0), _mm256_set1_ps(0.5f));
      const __m256 first = _mm256_sqrt_ps(_mm256_blendv_ps(mean, e0, transient));
      const __m256 second = _mm256_and_ps(transient, _mm256_sqrt_ps(e1));
      const __m256 lo = _mm256_unpacklo_ps(first, second);  // subbands 0, 1 | 4, 5
      const __m256 hi = _mm256_unpackhi_ps(first, second);  // 2, 3 | 6, 7
      _mm256_storeu_ps(m.scale[ch][sb + 0], _mm256_permute2f128_ps(lo, hi, 0x20));
      _mm256_storeu_ps(m.scale[ch][sb + 4], _mm256_permute2f128_ps(lo, hi, 0x31));
      _mm256_storeu_ps(m.priority[ch] + sb, _mm256_blendv_ps(mean, e1, transient));
      const __m256i flag = _mm256_castps_si256(transient);
      count = _mm256_add_epi32(count, flag);
      const __m256i one = _mm256_srli_epi32(flag, 31);
      const __m128i words = _mm_packs_epi32(_mm256_castsi256_si128(one), _mm256_extracti128_si256(one, 1));
      _mm_storel_epi64(reinterpret_cast<__m128i*>(m.tmode[ch] + sb), _mm_packus_epi16(words, words));
      std::memset(m.pmode[ch] + sb, 0, kLanes);
    }
    for (int sb = whole; sb < m.subbands; ++sb) transients += MeasureOneSubband(m, ch, sb);
  }
  __m128i sum = _mm_add_epi32(_mm256_castsi256_si128(count), _mm256_extracti128_si256(count, 1));
  sum = _mm_add_epi32(sum, _mm_shuffle_epi32(sum, _MM_SHUFFLE(1, 0, 3, 2)));
  sum = _mm_add_epi32(sum, _mm_shuffle_epi32(sum, _MM_SHUFFLE(2, 3, 0, 1)));
  return transients - _mm_cvtsi128_si32(sum);
}

}  // namespace zrdts

#endif  // ZR_HAVE_AVX2
