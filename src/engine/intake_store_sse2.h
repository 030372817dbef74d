// The last step of the intake kernels that take four interleaved frames at a time: from six
// registers of four consecutive samples to four samples in each of the six planes. Shared by
// the SSE2 and the AVX2 kernels (intake_kernels_sse2.cpp, intake_kernels_avx2.cpp).
#pragma once
#include <emmintrin.h>

#include <cstdint>

#include "engine/intake_kernels.h"

namespace zrdts {
// Internal to each file that includes it: the AVX2 file's copy, compiled with AVX2, must not
// be the one the linker keeps for the SSE2 file.
namespace {

// Six vectors holding four interleaved input frames (24 consecutive samples) go to the six
// planes, four samples each at plane offset n.
inline void StoreFourFrames(int32_t planes[6][512], int n, const __m128i v[6]) {
  // Frame f's slots s, s + 1 pair up by 64-bit halves; frames 0/1 and 2/3 pair the same way.
  const __m128i a01 = _mm_unpacklo_epi32(v[0], _mm_srli_si128(v[1], 8));
  const __m128i b01 = _mm_unpacklo_epi32(v[3], _mm_srli_si128(v[4], 8));
  const __m128i a23 = _mm_unpacklo_epi32(_mm_srli_si128(v[0], 8), v[2]);
  const __m128i b23 = _mm_unpacklo_epi32(_mm_srli_si128(v[3], 8), v[5]);
  const __m128i a45 = _mm_unpacklo_epi32(v[1], _mm_srli_si128(v[2], 8));
  const __m128i b45 = _mm_unpacklo_epi32(v[4], _mm_srli_si128(v[5], 8));
  const __m128i slot[6] = {_mm_unpacklo_epi64(a01, b01), _mm_unpackhi_epi64(a01, b01),
                           _mm_unpacklo_epi64(a23, b23), _mm_unpackhi_epi64(a23, b23),
                           _mm_unpacklo_epi64(a45, b45), _mm_unpackhi_epi64(a45, b45)};
  for (int s = 0; s < kInputChannels; ++s) {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(planes[kPlaneOfSlot[s]] + n), slot[s]);
  }
}

}  // namespace
}  // namespace zrdts
