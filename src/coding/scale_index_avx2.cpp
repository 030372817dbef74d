// The AVX2 version of the scale-factor index search (scale_index.h): the lookup from the
// values' bits for eight values per register, a group of four subbands' two elements each.
#include "coding/scale_index.h"

#if ZR_HAVE_AVX2
#include <immintrin.h>

#include <cstring>

namespace zrdts {

namespace {

constexpr int kGroup = 8;  // subbands per step: 16 values, two registers

// ScaleIndexFromBuckets of eight values.
inline __m256i IndexOfEight(const int32_t* entry, __m256 v) {
  const __m256i low = _mm256_set1_epi32(ScaleIndexBuckets::kLowBits);
  const __m256i high = _mm256_set1_epi32(ScaleIndexBuckets::kHighBits);
  const __m256i nan = _mm256_castps_si256(_mm256_cmp_ps(v, v, _CMP_UNORD_Q));
  __m256i key = _mm256_blendv_epi8(_mm256_castps_si256(v), high, nan);
  key = _mm256_min_epi32(_mm256_max_epi32(key, low), high);
  const __m256i e =
      _mm256_i32gather_epi32(entry, _mm256_srli_epi32(_mm256_sub_epi32(key, low), ScaleIndexBuckets::kShift), 4);
  const __m256i threshold = _mm256_and_si256(e, _mm256_set1_epi32(2 * ScaleIndexBuckets::kNone - 1));
  const __m256i below =
      _mm256_cmpgt_epi32(_mm256_and_si256(key, _mm256_set1_epi32(ScaleIndexBuckets::kLowMask)), threshold);
  const __m256i sharing = _mm256_and_si256(_mm256_srli_epi32(e, ScaleIndexBuckets::kSharingShift), _mm256_set1_epi32(7));
  return _mm256_add_epi32(_mm256_srli_epi32(e, 24), _mm256_and_si256(below, sharing));
}

// Eight subbands: scale[sb][h] (16 values), their tmode, their index bytes. Element 0 of the
// eight goes through one lookup; element 1 only where a subband of the eight has TMODE 1
// (rarely: most groups need one lookup of each table instead of two).
inline void QuantizeGroup(const ScaleIndexBuckets& buckets, const uint8_t* tmode, float* scale, uint8_t* index) {
  const int32_t* entry = buckets.entry;
  const __m256 r0 = _mm256_loadu_ps(scale), r1 = _mm256_loadu_ps(scale + 8);
  // Per 128-bit half, elements 0 and 1 of subbands 0, 1, 4, 5 | 2, 3, 6, 7: the unpacks
  // below put them back in place without crossing halves.
  const __m256 first = _mm256_shuffle_ps(r0, r1, _MM_SHUFFLE(2, 0, 2, 0));
  __m256 second = _mm256_shuffle_ps(r0, r1, _MM_SHUFFLE(3, 1, 3, 1));
  const __m256i k0 = IndexOfEight(entry, first);
  const __m256 value0 = _mm256_i32gather_ps(buckets.value, k0, 4);
  __m256i k1 = _mm256_setzero_si256();
  // Bytes in value order: element 0 always written, element 1 where TMODE is 1.
  const __m128i one = _mm_set1_epi8(1);
  const __m128i t = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(tmode));
  const __m128i written = _mm_cmpeq_epi8(_mm_unpacklo_epi8(one, t), one);
  const __m128i transient = _mm_cmpeq_epi8(t, one);
  if (_mm_movemask_epi8(transient) & 0xFF) {
    k1 = IndexOfEight(entry, second);
    const __m256 value1 = _mm256_i32gather_ps(buckets.value, k1, 4);
    // TMODE bytes of subbands 0, 1, 4, 5, 2, 3, 6, 7 widened to the lanes of `second`.
    const __m128i order = _mm_setr_epi8(0, 1, 4, 5, 2, 3, 6, 7, -1, -1, -1, -1, -1, -1, -1, -1);
    const __m128i bytes = _mm_shuffle_epi8(transient, order);
    second = _mm256_blendv_ps(second, value1, _mm256_castsi256_ps(_mm256_cvtepi8_epi32(bytes)));
  }
  _mm256_storeu_ps(scale, _mm256_unpacklo_ps(value0, second));
  _mm256_storeu_ps(scale + 8, _mm256_unpackhi_ps(value0, second));
  // Index bytes: k0, k1 interleaved per subband, the halves' quarters put in subband order.
  const __m256i words = _mm256_permute4x64_epi64(
      _mm256_packs_epi32(_mm256_unpacklo_epi32(k0, k1), _mm256_unpackhi_epi32(k0, k1)), _MM_SHUFFLE(3, 1, 2, 0));
  const __m128i k = _mm_packus_epi16(_mm256_castsi256_si128(words), _mm256_extracti128_si256(words, 1));
  const __m128i old = _mm_loadu_si128(reinterpret_cast<const __m128i*>(index));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(index), _mm_blendv_epi8(old, k, written));
}

}  // namespace

void QuantizeScaleFactorsAvx2(int channels, int subbands, const uint8_t tmode[][32], float scale[][32][2],
                              uint8_t index[][32][2]) {
  const ScaleIndexBuckets& buckets = ScaleIndexBucketTable();
  if (!buckets.exact) return QuantizeScaleFactorsPlain(channels, subbands, tmode, scale, index);
  const int whole = subbands - subbands % kGroup;
  const size_t rest = static_cast<size_t>(subbands - whole);
  for (int ch = 0; ch < channels; ++ch) {
    for (int sb = 0; sb < whole; sb += kGroup) QuantizeGroup(buckets, tmode[ch] + sb, scale[ch][sb], index[ch][sb]);
    if (rest == 0) continue;
    // The last subbands through a full group in a local copy; the lanes beyond them have
    // TMODE 0 and element 0 of value 0, and are not copied back.
    uint8_t t[kGroup] = {};
    float s[2 * kGroup] = {};
    uint8_t x[2 * kGroup] = {};
    std::memcpy(t, tmode[ch] + whole, rest);
    std::memcpy(s, scale[ch][whole], sizeof(float) * 2 * rest);
    std::memcpy(x, index[ch][whole], 2 * rest);
    QuantizeGroup(buckets, t, s, x);
    std::memcpy(scale[ch][whole], s, sizeof(float) * 2 * rest);
    std::memcpy(index[ch][whole], x, 2 * rest);
  }
}

}  // namespace zrdts

#endif  // ZR_HAVE_AVX2
