// The SSE2 version of the subband measurement (subband_measure.h): four subbands per
// register, their samples transposed so that lane k sums subband k's squares in time order.
#include "coding/subband_measure.h"

#if ZR_HAVE_SSE2
#include <emmintrin.h>

#include <cstring>

namespace zrdts {

namespace {

constexpr int kLanes = 4;

// Rows 0..3, samples 4 * part .. 4 * part + 3, transposed: one register per sample.
inline void Transpose(const float (*rows)[8], int part, __m128& c0, __m128& c1, __m128& c2, __m128& c3) {
  const __m128 r0 = _mm_loadu_ps(rows[0] + 4 * part), r1 = _mm_loadu_ps(rows[1] + 4 * part);
  const __m128 r2 = _mm_loadu_ps(rows[2] + 4 * part), r3 = _mm_loadu_ps(rows[3] + 4 * part);
  const __m128 t0 = _mm_unpacklo_ps(r0, r1), t1 = _mm_unpackhi_ps(r0, r1);
  const __m128 t2 = _mm_unpacklo_ps(r2, r3), t3 = _mm_unpackhi_ps(r2, r3);
  c0 = _mm_movelh_ps(t0, t2);
  c1 = _mm_movehl_ps(t2, t0);
  c2 = _mm_movelh_ps(t1, t3);
  c3 = _mm_movehl_ps(t3, t1);
}

// The mean square of subbands sb .. sb + 3 of one half (rows of eight samples): squares
// summed in time order.
inline __m128 MeanSquares(const float (*rows)[8]) {
  __m128 c[8];
  Transpose(rows, 0, c[0], c[1], c[2], c[3]);
  Transpose(rows, 1, c[4], c[5], c[6], c[7]);
  __m128 sum = _mm_setzero_ps();
  for (int s = 0; s < 8; ++s) sum = _mm_add_ps(sum, _mm_mul_ps(c[s], c[s]));
  return _mm_mul_ps(sum, _mm_set1_ps(0.125f));
}

inline __m128 Select(__m128 mask, __m128 ifSet, __m128 otherwise) {
  return _mm_or_ps(_mm_and_ps(mask, ifSet), _mm_andnot_ps(mask, otherwise));
}

}  // namespace

int32_t MeasureSubbandsSse2(const SubbandMeasure& m) {
  const int whole = m.subbands - m.subbands % kLanes;
  const __m128i vqsub = _mm_set1_epi32(m.vqsub);
  __m128i count = _mm_setzero_si128();  // minus the number of transients per lane
  int32_t transients = 0;
  for (int ch = 0; ch < m.channels; ++ch) {
    // Two passes: first every group's mean squares, then the decisions and square roots.
    // In one pass each group was a single long chain (the sums in time order, then the
    // square root), and the next groups' work waited behind it.
    __m128 square[2][32 / kLanes];
    for (int sb = 0; sb < whole; sb += kLanes) {
      square[0][sb / kLanes] = MeanSquares(m.samples[ch][0] + sb);
      square[1][sb / kLanes] = MeanSquares(m.samples[ch][1] + sb);
    }
    for (int sb = 0; sb < whole; sb += kLanes) {
      const __m128 e0 = square[0][sb / kLanes];
      const __m128 e1 = square[1][sb / kLanes];
      const __m128i band = _mm_add_epi32(_mm_set1_epi32(sb), _mm_setr_epi32(0, 1, 2, 3));
      const __m128 below = _mm_castsi128_ps(_mm_cmplt_epi32(band, vqsub));
      const __m128 louder = _mm_cmpgt_ps(_mm_mul_ps(_mm_loadu_ps(kTransientThreshold + sb), e0), e1);
      const __m128 transient = _mm_andnot_ps(louder, below);
      const __m128 mean = _mm_mul_ps(_mm_add_ps(e1, e0), _mm_set1_ps(0.5f));
      const __m128 first = _mm_sqrt_ps(Select(transient, e0, mean));
      const __m128 second = _mm_and_ps(transient, _mm_sqrt_ps(e1));
      _mm_storeu_ps(m.scale[ch][sb + 0], _mm_unpacklo_ps(first, second));
      _mm_storeu_ps(m.scale[ch][sb + 2], _mm_unpackhi_ps(first, second));
      _mm_storeu_ps(m.priority[ch] + sb, Select(transient, e1, mean));
      const __m128i flag = _mm_castps_si128(transient);
      count = _mm_add_epi32(count, flag);
      const __m128i words = _mm_packs_epi32(_mm_srli_epi32(flag, 31), _mm_setzero_si128());
      const int32_t bytes = _mm_cvtsi128_si32(_mm_packus_epi16(words, words));
      std::memcpy(m.tmode[ch] + sb, &bytes, kLanes);
      std::memset(m.pmode[ch] + sb, 0, kLanes);
    }
    for (int sb = whole; sb < m.subbands; ++sb) transients += MeasureOneSubband(m, ch, sb);
  }
  count = _mm_add_epi32(count, _mm_shuffle_epi32(count, _MM_SHUFFLE(1, 0, 3, 2)));
  count = _mm_add_epi32(count, _mm_shuffle_epi32(count, _MM_SHUFFLE(2, 3, 0, 1)));
  return transients - _mm_cvtsi128_si32(count);
}

}  // namespace zrdts

#endif  // ZR_HAVE_SSE2
