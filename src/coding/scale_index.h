// Scale-factor indices, the nearest kScaleFactorTable entry of each RMS value, in a plain
// version (scale_index.cpp, always compiled) and an SSE2 version (scale_index_sse2.cpp,
// where platform/simd.h offers it) giving the same indices; QuantizeScaleFactors calls the
// one ActiveSimdPath() names, the tests compare them.
#pragma once
#include <cmath>
#include <cstdint>

#include "format/bitstream_tables.h"
#include "platform/simd.h"

namespace zrdts {

inline constexpr int32_t kLastScaleIndex = 124;

// The scale-factor index of v is the smallest l in 0..123 whose midpoint
// m[l] = (T[l] + T[l + 1]) / 2 is at least v (in double), else 124: the nearest entry, a
// value exactly halfway going to the lower index. As v is a float, "v <= m[l]" holds exactly
// when v <= F[l], the largest float not above m[l]; the midpoints never decrease and
// neither do the F[l], so the index is the number of F[l] below v. A NaN v qualifies
// nowhere and takes 124.
struct MidpointFloors {
  alignas(16) float floor[128];
  MidpointFloors() {
    for (int l = 0; l < kLastScaleIndex; ++l) {
      const double m = static_cast<double>(kScaleFactorTable[l] + kScaleFactorTable[l + 1]) * 0.5;
      float f = static_cast<float>(m);
      if (static_cast<double>(f) > m) f = std::nextafter(f, 0.0f);  // rounded up: one step down
      floor[l] = f;
    }
    for (int l = kLastScaleIndex; l < 128; ++l) floor[l] = HUGE_VALF;  // never below v
  }
};

// The floors, computed once per process.
inline const MidpointFloors& ScaleMidpointFloors() {
  static const MidpointFloors floors;
  return floors;
}

// Channels 0 .. channels - 1 (at most 5), subbands 0 .. subbands - 1 (at most 32), each
// with one value, or two where tmode is 1: writes each value's index (0..124, NaN to 124)
// and replaces the value by its table entry.
void QuantizeScaleFactorsPlain(int channels, int subbands, const uint8_t tmode[][32], float scale[][32][2],
                               uint8_t index[][32][2]);
#if ZR_HAVE_SSE2
void QuantizeScaleFactorsSse2(int channels, int subbands, const uint8_t tmode[][32], float scale[][32][2],
                              uint8_t index[][32][2]);
#endif

// The loop both versions share; IndexOf(midpoints, v) is the index of one value.
template <int32_t (*IndexOf)(const MidpointFloors&, float)>
inline void QuantizeScaleFactorsWith(int channels, int subbands, const uint8_t tmode[][32],
                                     float scale[][32][2], uint8_t index[][32][2]) {
  // A local copy: the stores below cannot alias it, so its entries stay in registers.
  const MidpointFloors midpoints = ScaleMidpointFloors();
  for (int ch = 0; ch < channels; ++ch) {
    for (int sb = 0; sb < subbands; ++sb) {
      const int elements = tmode[ch][sb] == 1 ? 2 : 1;
      for (int h = 0; h < elements; ++h) {
        const int32_t k = IndexOf(midpoints, scale[ch][sb][h]);
        index[ch][sb][h] = static_cast<uint8_t>(k);
        scale[ch][sb][h] = static_cast<float>(kScaleFactorTable[k]);
      }
    }
  }
}

}  // namespace zrdts
