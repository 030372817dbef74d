// The SSE2 path's scale-factor index search (scale_index.h): the lookup from the values'
// bits one value at a time. (Four per register measured slower: SSE2 has no gather, and
// reading the bucket entries and table values lane by lane costs more than it saves.)
#include "coding/scale_index.h"

#if ZR_HAVE_SSE2
#include <cstring>

namespace zrdts {

namespace {

// The index of one value from the buckets (0..124, NaN to 124).
inline int32_t IndexOf(const int32_t* entry, float v) {
  int32_t key;
  std::memcpy(&key, &v, sizeof key);
  if (v != v) key = ScaleIndexBuckets::kHighBits;
  if (key < ScaleIndexBuckets::kLowBits) key = ScaleIndexBuckets::kLowBits;
  if (key > ScaleIndexBuckets::kHighBits) key = ScaleIndexBuckets::kHighBits;
  const int32_t e = entry[(key - ScaleIndexBuckets::kLowBits) >> ScaleIndexBuckets::kShift];
  const bool below = (e & (2 * ScaleIndexBuckets::kNone - 1)) < (key & ScaleIndexBuckets::kLowMask);
  return (e >> 24) + (below ? (e >> 19) & 7 : 0);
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
        scale[ch][sb][h] = static_cast<float>(kScaleFactorTable[k]);
      }
    }
  }
}

}  // namespace zrdts

#endif  // ZR_HAVE_SSE2
