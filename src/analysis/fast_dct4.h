// The 32-point cosine transform at the heart of the analysis filter bank: a type-IV DCT
// scaled by 1/4,
//   S[k] = 1/4 * sum over m = 0..31 of y[m] * cos(pi (2m + 1)(2k + 1) / 128), k = 0..31,
// computed in single precision by a fixed factorisation of nine unrolled stages with 63
// precomputed multipliers (112 multiplications instead of the 1024 of the direct sum). It
// matches the direct sum to single-precision rounding: below 4e-7 for inputs up to 1.
#pragma once

#include "platform/simd.h"
#if ZR_HAVE_SSE2
#include <xmmintrin.h>
#endif

namespace zrdts {

// The multipliers of the butterfly stages: K_N[k] = 1 / (2 cos((2k + 1) pi / (2N))) for
// k = 0 .. N/2 - 1; the last set is stored as K_64[k] / 4, which carries the overall 1/4.
template <typename T>
struct FastDct4MultiplierSet {
  T k2[1];
  T k4[2];
  T k8[4];
  T k16[8];
  T k32[16];
  T k64Quarter[32];
};

// The 63 single-precision multipliers, each the exact value rounded once.
extern const FastDct4MultiplierSet<float> kFastDct4Multipliers;

// y: the 32 inputs; read, then used as working storage (holds nothing useful afterwards).
// out: receives S[0..31], lowest frequency first; must not overlap y. Allocates nothing
// and calls no trigonometric function.
void FastDct4(float* y, float* out);

#if ZR_HAVE_SSE2
// Four transforms side by side: lane q of y[m] is input m of transform q, lane q of out[k]
// receives its S[k]. Every lane takes exactly the float operations of FastDct4, so each
// result is bit-identical to a FastDct4 call on that lane's inputs. y is overwritten.
void FastDct4Lanes(__m128* y, __m128* out);
#endif

}  // namespace zrdts
