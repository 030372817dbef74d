// The SSE2 version of the scale-factor index search (scale_index.h): the lookup from the
// values' bits for four values per register, a group of two subbands' two elements each;
// the bucket entries and table values are read one lane at a time (SSE2 has no gather).
#include "coding/scale_index.h"

#if ZR_HAVE_SSE2
#include <emmintrin.h>

namespace zrdts {

namespace {

constexpr int kGroup = 4;  // subbands per step: 8 values, two registers

inline __m128i Select(__m128i mask, __m128i ifSet, __m128i otherwise) {
  return _mm_or_si128(_mm_and_si128(mask, ifSet), _mm_andnot_si128(mask, otherwise));
}

// table[i] for the four lanes of i.
inline __m128i Lookup(const int32_t* table, __m128i i) {
  alignas(16) int32_t lane[4];
  _mm_store_si128(reinterpret_cast<__m128i*>(lane), i);
  return _mm_setr_epi32(table[lane[0]], table[lane[1]], table[lane[2]], table[lane[3]]);
}

// ScaleIndexFromBuckets of four values.
inline __m128i IndexOfFour(const int32_t* entry, __m128 v) {
  const __m128i low = _mm_set1_epi32(ScaleIndexBuckets::kLowBits);
  const __m128i high = _mm_set1_epi32(ScaleIndexBuckets::kHighBits);
  __m128i key = Select(_mm_castps_si128(_mm_cmpunord_ps(v, v)), high, _mm_castps_si128(v));
  key = Select(_mm_cmpgt_epi32(key, low), key, low);
  key = Select(_mm_cmpgt_epi32(key, high), high, key);
  const __m128i e = Lookup(entry, _mm_srli_epi32(_mm_sub_epi32(key, low), ScaleIndexBuckets::kShift));
  const __m128i threshold = _mm_and_si128(e, _mm_set1_epi32(2 * ScaleIndexBuckets::kNone - 1));
  const __m128i below = _mm_cmpgt_epi32(_mm_and_si128(key, _mm_set1_epi32(ScaleIndexBuckets::kLowMask)), threshold);
  const __m128i sharing = _mm_and_si128(_mm_srli_epi32(e, 19), _mm_set1_epi32(7));
  return _mm_add_epi32(_mm_srli_epi32(e, 24), _mm_and_si128(below, sharing));
}

// Four subbands: scale[sb][h] (8 values), their tmode, their index bytes.
inline void QuantizeGroup(const int32_t* entry, const uint8_t* tmode, float* scale, uint8_t* index) {
  // Bytes in value order: element 0 always written, element 1 where TMODE is 1.
  const __m128i one = _mm_set1_epi8(1);
  int32_t t4;
  std::memcpy(&t4, tmode, sizeof t4);
  const __m128i written = _mm_cmpeq_epi8(_mm_unpacklo_epi8(one, _mm_cvtsi32_si128(t4)), one);
  const __m128i words = _mm_unpacklo_epi8(written, written);
  const __m128i mask[2] = {_mm_unpacklo_epi16(words, words), _mm_unpackhi_epi16(words, words)};
  __m128i k[2];
  for (int r = 0; r < 2; ++r) {
    const __m128 v = _mm_loadu_ps(scale + 4 * r);
    k[r] = IndexOfFour(entry, v);
    const __m128i value = _mm_castps_si128(_mm_cvtepi32_ps(Lookup(kScaleFactorTable, k[r])));
    _mm_storeu_ps(scale + 4 * r, _mm_castsi128_ps(Select(mask[r], value, _mm_castps_si128(v))));
  }
  const __m128i w = _mm_packs_epi32(k[0], k[1]);
  const __m128i bytes = _mm_packus_epi16(w, w);
  const __m128i old = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(index));
  _mm_storel_epi64(reinterpret_cast<__m128i*>(index), Select(written, bytes, old));
}

}  // namespace

void QuantizeScaleFactorsSse2(int channels, int subbands, const uint8_t tmode[][32], float scale[][32][2],
                              uint8_t index[][32][2]) {
  const ScaleIndexBuckets& buckets = ScaleIndexBucketTable();
  if (!buckets.exact) return QuantizeScaleFactorsPlain(channels, subbands, tmode, scale, index);
  QuantizeScaleFactorsInGroups<kGroup, QuantizeGroup>(buckets, channels, subbands, tmode, scale, index);
}

}  // namespace zrdts

#endif  // ZR_HAVE_SSE2
