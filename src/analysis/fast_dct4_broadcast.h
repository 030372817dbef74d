// The transform's multipliers as vector-wide constants: each float repeated in every lane
// of an aligned record, so that a vector kernel multiplies by it straight from memory
// instead of loading the float and spreading it across the register on every call.
#pragma once

#include "analysis/fast_dct4.h"

namespace zrdts {

// One multiplier in all N lanes; aligned to its size (N = 4: 16 bytes, N = 8: 32 bytes).
template <int N>
struct alignas(4 * N) FloatBroadcast {
  float lane[N];
};

namespace fast_dct4_detail {
template <int N, int Count>
constexpr void Spread(const float (&from)[Count], FloatBroadcast<N> (&to)[Count]) {
  for (int i = 0; i < Count; ++i)
    for (int q = 0; q < N; ++q) to[i].lane[q] = from[i];
}
}  // namespace fast_dct4_detail

// The set `m` with every value spread over N lanes; evaluated at compile time.
template <int N>
constexpr FastDct4MultiplierSet<FloatBroadcast<N>> BroadcastMultipliers(
    const FastDct4MultiplierSet<float>& m) {
  FastDct4MultiplierSet<FloatBroadcast<N>> wide{};
  fast_dct4_detail::Spread(m.k2, wide.k2);
  fast_dct4_detail::Spread(m.k4, wide.k4);
  fast_dct4_detail::Spread(m.k8, wide.k8);
  fast_dct4_detail::Spread(m.k16, wide.k16);
  fast_dct4_detail::Spread(m.k32, wide.k32);
  fast_dct4_detail::Spread(m.k64Quarter, wide.k64Quarter);
  return wide;
}

// The set for eight lanes (fast_dct4.cpp). Defined out of line on purpose: where the
// compiler sees the values it turns each load back into a broadcast of one float, which
// a multiplication cannot take as its memory operand. (The four-lane set,
// fast_dct4_lanes_sse2.h, is better visible: there the compiler reads it from memory as it
// is, and out of line it would load the constants into registers first.)
extern const FastDct4MultiplierSet<FloatBroadcast<8>> kFastDct4Multipliers8;

}  // namespace zrdts
