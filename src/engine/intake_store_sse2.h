// The regrouping step of the intake kernels that take four interleaved frames at a time:
// from six registers of four consecutive samples (24 samples, frame f's slot s at position
// 6f + s) to one register per slot holding its four samples in frame order. Shared by the
// SSE2 and the AVX2 kernels (intake_kernels_sse2.cpp, intake_kernels_avx2.cpp).
#pragma once
#include <emmintrin.h>

#include "engine/intake_kernels.h"

namespace zrdts {
// Internal to each file that includes it: the AVX2 file's copy, compiled with AVX2, must not
// be the one the linker keeps for the SSE2 file.
namespace {

// Slot s of frames 0..3 lies at positions s, s + 6, s + 12, s + 18: in registers
// (0, 1, 3, 4) for slots 0 and 1, (0, 2, 3, 5) for 2 and 3, (1, 2, 4, 5) for 4 and 5, two
// of each four at lanes 0, 1 and two at lanes 2, 3. So one shuffle joins the low half of
// one register with the high half of another, and a second picks the slot's four samples.
// Shuffles move bits and never read them as floats, so any bit pattern passes unchanged.
inline void FourFramesBySlot(const __m128 v[6], __m128 slot[6]) {
  const __m128 a01 = _mm_shuffle_ps(v[0], v[1], _MM_SHUFFLE(3, 2, 1, 0));
  const __m128 b01 = _mm_shuffle_ps(v[3], v[4], _MM_SHUFFLE(3, 2, 1, 0));
  const __m128 a23 = _mm_shuffle_ps(v[2], v[0], _MM_SHUFFLE(3, 2, 1, 0));
  const __m128 b23 = _mm_shuffle_ps(v[5], v[3], _MM_SHUFFLE(3, 2, 1, 0));
  const __m128 a45 = _mm_shuffle_ps(v[1], v[2], _MM_SHUFFLE(3, 2, 1, 0));
  const __m128 b45 = _mm_shuffle_ps(v[4], v[5], _MM_SHUFFLE(3, 2, 1, 0));
  slot[0] = _mm_shuffle_ps(a01, b01, _MM_SHUFFLE(2, 0, 2, 0));
  slot[1] = _mm_shuffle_ps(a01, b01, _MM_SHUFFLE(3, 1, 3, 1));
  slot[2] = _mm_shuffle_ps(a23, b23, _MM_SHUFFLE(0, 2, 0, 2));
  slot[3] = _mm_shuffle_ps(a23, b23, _MM_SHUFFLE(1, 3, 1, 3));
  slot[4] = _mm_shuffle_ps(a45, b45, _MM_SHUFFLE(2, 0, 2, 0));
  slot[5] = _mm_shuffle_ps(a45, b45, _MM_SHUFFLE(3, 1, 3, 1));
}

}  // namespace
}  // namespace zrdts
