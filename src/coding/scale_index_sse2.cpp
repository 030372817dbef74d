// The SSE2 path's scale-factor index search (scale_index.h): the lookup from the value's
// bits, one value at a time.
#include "coding/scale_index.h"

#if ZR_HAVE_SSE2

namespace zrdts {

void QuantizeScaleFactorsSse2(int channels, int subbands, const uint8_t tmode[][32], float scale[][32][2],
                              uint8_t index[][32][2]) {
  const ScaleIndexBuckets& buckets = ScaleIndexBucketTable();
  if (!buckets.exact) return QuantizeScaleFactorsPlain(channels, subbands, tmode, scale, index);
  QuantizeScaleFactorsWith<ScaleIndexBuckets, ScaleIndexFromBuckets>(buckets, channels, 0, subbands, tmode, scale,
                                                                     index);
}

}  // namespace zrdts

#endif  // ZR_HAVE_SSE2
