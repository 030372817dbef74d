// The plain version of the scale-factor index search (scale_index.h).
#include "coding/scale_index.h"

#include <cstring>

namespace zrdts {

namespace {

// Two levels of independent comparisons instead of a chain of unpredictable branches: the
// last entry of each block of 16 tells how many whole blocks lie below v, then the 16
// entries of the next block are counted.
inline int32_t ScaleIndexOf(const MidpointFloors& m, float v) {
  if (v != v) return kLastScaleIndex;
  int32_t blocks = 0;
  for (int k = 0; k < 8; ++k) blocks += m.floor[16 * k + 15] < v;
  int32_t fine = 0;
  for (int l = 16 * blocks; l < 16 * blocks + 16; ++l) fine += m.floor[l] < v;
  return 16 * blocks + fine;
}

}  // namespace

ScaleIndexBuckets::ScaleIndexBuckets(const MidpointFloors& m) {
  for (int k = 0; k < 128; ++k) value[k] = static_cast<float>(kScaleFactorTable[k <= kLastScaleIndex ? k : kLastScaleIndex]);
  int32_t bits[kLastScaleIndex];
  for (int l = 0; l < kLastScaleIndex; ++l) {
    std::memcpy(&bits[l], &m.floor[l], sizeof bits[l]);
    if (!(m.floor[l] >= 1.0f) || bits[l] >= kHighBits || (l > 0 && bits[l] < bits[l - 1])) exact = false;
  }
  if (bits[0] != kLowBits) exact = false;  // values at or below 1.0 must count nothing
  // One pass: the floors never decrease, so l walks through the buckets once.
  int l = 0;
  for (int q = 0; q < kBuckets; ++q) {
    const int32_t start = kLowBits + (q << kShift);
    while (l < kLastScaleIndex && bits[l] < start) ++l;
    const int32_t below = l;
    int32_t sharing = 0, inside = kNone;
    for (int i = l; i < kLastScaleIndex && bits[i] - start < (1 << kShift); ++i) {
      if (sharing > 0 && bits[i] - start != inside) exact = false;
      inside = bits[i] - start;
      ++sharing;
    }
    if (sharing > 7) exact = false;
    entry[q] = (below << 24) | (sharing << kSharingShift) | inside;
  }
}

const ScaleIndexBuckets& ScaleIndexBucketTable() {
  static const ScaleIndexBuckets buckets(ScaleMidpointFloors());
  return buckets;
}

void QuantizeScaleFactorsPlain(int channels, int subbands, const uint8_t tmode[][32], float scale[][32][2],
                               uint8_t index[][32][2]) {
  // A local copy: the stores below cannot alias it, so its entries stay in registers.
  const MidpointFloors midpoints = ScaleMidpointFloors();
  for (int ch = 0; ch < channels; ++ch) {
    for (int sb = 0; sb < subbands; ++sb) {
      const int elements = tmode[ch][sb] == 1 ? 2 : 1;
      for (int h = 0; h < elements; ++h) {
        const int32_t k = ScaleIndexOf(midpoints, scale[ch][sb][h]);
        index[ch][sb][h] = static_cast<uint8_t>(k);
        scale[ch][sb][h] = static_cast<float>(kScaleFactorTable[k]);
      }
    }
  }
}

}  // namespace zrdts
