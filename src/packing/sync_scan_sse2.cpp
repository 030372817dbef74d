// The SSE2 version of the sync scan (sync_scan.h).
#include "packing/sync_scan.h"

#if ZR_HAVE_SSE2
#include <emmintrin.h>

namespace zrdts {

bool ContainsSyncPatternSse2(const uint32_t* frameBuffer, int32_t frameBits) {
  const uint32_t words = static_cast<uint32_t>(frameBits) / 32u;
  uint32_t k = 1;
  // Four words at a time, each with the word after it; reads no further than the plain loop.
  const __m128i sync = _mm_set1_epi32(static_cast<int32_t>(kSyncWord));
  const __m128i high = _mm_set1_epi32(static_cast<int32_t>(kSyncHigh));
  const __m128i low = _mm_set1_epi32(static_cast<int32_t>(kSyncLow));
  const __m128i lowHalf = _mm_set1_epi32(0xFFFF);
  for (; k + 4 <= words; k += 4) {
    const __m128i word = _mm_loadu_si128(reinterpret_cast<const __m128i*>(frameBuffer + k));
    const __m128i next = _mm_loadu_si128(reinterpret_cast<const __m128i*>(frameBuffer + k + 1));
    const __m128i whole = _mm_cmpeq_epi32(word, sync);
    const __m128i split = _mm_and_si128(_mm_cmpeq_epi32(_mm_and_si128(word, lowHalf), high),
                                        _mm_cmpeq_epi32(_mm_srli_epi32(next, 16), low));
    if (_mm_movemask_epi8(_mm_or_si128(whole, split)) != 0) return true;
  }
  return SyncInWords(frameBuffer, k, words);
}

}  // namespace zrdts

#endif  // ZR_HAVE_SSE2
