// The plain version of the scale-factor index search (scale_index.h).
#include "coding/scale_index.h"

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

void QuantizeScaleFactorsPlain(int channels, int subbands, const uint8_t tmode[][32], float scale[][32][2],
                               uint8_t index[][32][2]) {
  QuantizeScaleFactorsWith<ScaleIndexOf>(channels, subbands, tmode, scale, index);
}

}  // namespace zrdts
