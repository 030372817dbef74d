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
  const __m256i sharing = _mm256_and_si256(_mm256_srli_epi32(e, 19), _mm256_set1_epi32(7));
  return _mm256_add_epi32(_mm256_srli_epi32(e, 24), _mm256_and_si256(below, sharing));
}

// Eight subbands: scale[sb][h] (16 values), their tmode, their index bytes.
inline void QuantizeGroup(const int32_t* entry, const uint8_t* tmode, float* scale, uint8_t* index) {
  // Bytes in value order: element 0 always written, element 1 where TMODE is 1.
  const __m128i one = _mm_set1_epi8(1);
  const __m128i t = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(tmode));
  const __m128i written = _mm_cmpeq_epi8(_mm_unpacklo_epi8(one, t), one);
  __m256i k[2];
  for (int r = 0; r < 2; ++r) {
    const __m256 v = _mm256_loadu_ps(scale + 8 * r);
    k[r] = IndexOfEight(entry, v);
    const __m256 value = _mm256_cvtepi32_ps(_mm256_i32gather_epi32(kScaleFactorTable, k[r], 4));
    const __m128i bytes = r == 0 ? written : _mm_srli_si128(written, 8);
    _mm256_storeu_ps(scale + 8 * r, _mm256_blendv_ps(v, value, _mm256_castsi256_ps(_mm256_cvtepi8_epi32(bytes))));
  }
  const __m128i w0 = _mm_packs_epi32(_mm256_castsi256_si128(k[0]), _mm256_extracti128_si256(k[0], 1));
  const __m128i w1 = _mm_packs_epi32(_mm256_castsi256_si128(k[1]), _mm256_extracti128_si256(k[1], 1));
  const __m128i old = _mm_loadu_si128(reinterpret_cast<const __m128i*>(index));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(index), _mm_blendv_epi8(old, _mm_packus_epi16(w0, w1), written));
}

}  // namespace

void QuantizeScaleFactorsAvx2(int channels, int subbands, const uint8_t tmode[][32], float scale[][32][2],
                              uint8_t index[][32][2]) {
  const ScaleIndexBuckets& buckets = ScaleIndexBucketTable();
  if (!buckets.exact) return QuantizeScaleFactorsPlain(channels, subbands, tmode, scale, index);
  const int whole = subbands - subbands % kGroup;
  const size_t rest = static_cast<size_t>(subbands - whole);
  for (int ch = 0; ch < channels; ++ch) {
    for (int sb = 0; sb < whole; sb += kGroup) QuantizeGroup(buckets.entry, tmode[ch] + sb, scale[ch][sb], index[ch][sb]);
    if (rest == 0) continue;
    // The last subbands through a full group in a local copy; the lanes beyond them have
    // TMODE 0 and element 0 of value 0, and are not copied back.
    uint8_t t[kGroup] = {};
    float s[2 * kGroup] = {};
    uint8_t x[2 * kGroup] = {};
    std::memcpy(t, tmode[ch] + whole, rest);
    std::memcpy(s, scale[ch][whole], sizeof(float) * 2 * rest);
    std::memcpy(x, index[ch][whole], 2 * rest);
    QuantizeGroup(buckets.entry, t, s, x);
    std::memcpy(scale[ch][whole], s, sizeof(float) * 2 * rest);
    std::memcpy(index[ch][whole], x, 2 * rest);
  }
}

}  // namespace zrdts

#endif  // ZR_HAVE_AVX2
