// The transform's value type for four lanes of an SSE register (FastDct4Stages' T), with
// its multipliers spread over the lanes. Included only by the *_sse2.cpp files.
#pragma once

#include <xmmintrin.h>

#include "analysis/fast_dct4_broadcast.h"

namespace zrdts {

// Four float lanes; each operator is one single-precision operation per lane.
struct Lanes4 {
  __m128 v;
};
inline Lanes4 operator+(Lanes4 a, Lanes4 b) { return {_mm_add_ps(a.v, b.v)}; }
inline Lanes4 operator-(Lanes4 a, Lanes4 b) { return {_mm_sub_ps(a.v, b.v)}; }
// The aligned load lets the multiplication take its constant straight from memory.
inline Lanes4 operator*(Lanes4 a, const FloatBroadcast<4>& k) {
  return {_mm_mul_ps(a.v, _mm_load_ps(k.lane))};
}

inline constexpr FastDct4MultiplierSet<FloatBroadcast<4>> kFastDct4Multipliers4 =
    BroadcastMultipliers<4>(kFastDct4Multipliers);

}  // namespace zrdts
