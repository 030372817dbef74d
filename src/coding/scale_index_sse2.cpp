// The SSE2 path's scale-factor index search (scale_index.h): the lookup from the values'
// bits one value at a time. (Four per register measured slower: SSE2 has no gather, and
// reading the bucket entries and table values lane by lane costs more than it saves.)
#include "coding/scale_index.h"

#if ZR_HAVE_SSE2
#include <emmintrin.h>

#include <cstring>

namespace zrdts {

namespace {

// The index of one value from the buckets (0..124, NaN to 124), without branches: where
// values fall cannot be predicted. The clamp runs on the float: min(v, 2^23) takes a NaN to
// 2^23 (minss returns its second operand then), and max(., 1.0) takes everything at or
// below 1.0 (negative values and -0.0 included) to 1.0; positive floats order as their bits.
inline int32_t IndexOf(const int32_t* entry, float v) {
  const __m128 held = _mm_max_ss(_mm_min_ss(_mm_set_ss(v), _mm_set_ss(8388608.0f)), _mm_set_ss(1.0f));
  const int32_t key = _mm_cvtsi128_si32(_mm_castps_si128(held));
  const int32_t e = entry[(key - ScaleIndexBuckets::kLowBits) >> ScaleIndexBuckets::kShift];
  // All ones where the shared floor lies below v: both parts are below 2^21 + 1.
  const int32_t below = ((e & (2 * ScaleIndexBuckets::kNone - 1)) - (key & ScaleIndexBuckets::kLowMask)) >> 31;
  return (e >> 24) + (((e >> ScaleIndexBuckets::kSharingShift) & 7) & below);
}

}  // namespace

void QuantizeScaleFactorsSse2(int channels, int subbands, const uint8_t tmode[][32], float scale[][32][2],
                              uint8_t index[][32][2]) {
  const ScaleIndexBuckets& buckets = ScaleIndexBucketTable();
  if (!buckets.exact) return QuantizeScaleFactorsPlain(channels, subbands, tmode, scale, index);
  for (int ch = 0; ch < channels; ++ch) {
    for (int sb = 0; sb < subbands; ++sb) {
      const int elements = tmode[ch][sb] == 1 ? 2 : 1;
      for (int h = 0; h < elements; ++h) {
        const int32_t k = IndexOf(buckets.entry, scale[ch][sb][h]);
        index[ch][sb][h] = static_cast<uint8_t>(k);
        scale[ch][sb][h] = buckets.value[k];
      }
    }
  }
}

}  // namespace zrdts

#endif  // ZR_HAVE_SSE2
