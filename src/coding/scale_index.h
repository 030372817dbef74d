// Scale-factor indices, the nearest kScaleFactorTable entry of each RMS value, in a plain
// version (scale_index.cpp, always compiled, a search over the midpoints), an SSE2 version
// (scale_index_sse2.cpp, where platform/simd.h offers it: a lookup from the value's bits,
// one value at a time) and an AVX2 version (scale_index_avx2.cpp, run only where the
// processor has AVX2: the same lookup for eight values per register), all giving the same
// indices; QuantizeScaleFactors calls the one ActiveSimdPath() names, the tests compare them.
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

// The same index from v's bits, for the vector versions. Positive floats order as their bit
// patterns do, and every F[l] lies in [1.0, 2^23) with F[0] = 1.0: so v's bits held to
// [bits of 1.0, bits of 2^23] (a NaN taken as 2^23, anything at or below 1.0 as 1.0, negative
// values and -0.0 included) give the same count, and fall in one of 185 buckets of 2^20 bit
// patterns (1/8 octave each). No bucket holds two distinct F values (the closest, 7 and 7.5,
// lie 0.1 octave apart in neighbouring buckets; the construction checks it), though several
// l may share one: the index is the number of F[l] below the bucket, plus how many share the
// value inside it if that value is below v (its low 20 bits below v's). A NaN gives 124, as
// in the plain search. (Buckets of 1/8 octave rather than finer ones: the table's 740 bytes
// stay in few cache lines, which the other steps of a frame evict less.)
struct ScaleIndexBuckets {
  static constexpr int32_t kLowBits = 0x3F800000;   // 1.0f
  static constexpr int32_t kHighBits = 0x4B000000;  // 2^23
  static constexpr int kShift = 20;
  static constexpr int32_t kLowMask = (1 << kShift) - 1;
  static constexpr int32_t kNone = 1 << kShift;  // above every low part: never below v
  static constexpr int kSharingShift = kShift + 1;
  static constexpr int kBuckets = ((kHighBits - kLowBits) >> kShift) + 1;
  // Per bucket: bits 24..30 the number of floors below it, bits 21..23 how many floors share
  // the value inside it, bits 0..20 that value's low 20 bits, or kNone where none is.
  alignas(32) int32_t entry[kBuckets];
  // kScaleFactorTable[k] as a float for k = 0..124 (exact: all below 2^24), so that the
  // versions load the entry without converting it.
  alignas(32) float value[128];
  // False if the floors broke the layout above (a floor outside [1.0, 2^23), two distinct
  // values in one bucket, more than 7 sharing one): the versions then use the plain search.
  bool exact = true;
  explicit ScaleIndexBuckets(const MidpointFloors& m);
};

// The buckets of ScaleMidpointFloors(), built once per process.
const ScaleIndexBuckets& ScaleIndexBucketTable();

// Channels 0 .. channels - 1 (at most 5), subbands 0 .. subbands - 1 (at most 32), each
// with one value, or two where tmode is 1: writes each value's index (0..124, NaN to 124)
// and replaces the value by its table entry.
void QuantizeScaleFactorsPlain(int channels, int subbands, const uint8_t tmode[][32], float scale[][32][2],
                               uint8_t index[][32][2]);
#if ZR_HAVE_SSE2
void QuantizeScaleFactorsSse2(int channels, int subbands, const uint8_t tmode[][32], float scale[][32][2],
                              uint8_t index[][32][2]);
#endif
#if ZR_HAVE_AVX2
void QuantizeScaleFactorsAvx2(int channels, int subbands, const uint8_t tmode[][32], float scale[][32][2],
                              uint8_t index[][32][2]);
#endif

}  // namespace zrdts
