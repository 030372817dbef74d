// The SSE2 version of the sync scan (sync_scan.h).
#include "packing/sync_scan.h"

#if ZR_HAVE_SSE2
#include <emmintrin.h>

namespace zrdts {

bool ContainsSyncPatternSse2(const uint32_t* frameBuffer, int32_t frameBits) {
  const uint32_t words = static_cast<uint32_t>(frameBits) / 32u;
  uint32_t k = 1;
  // Four words at a time, each with the word after it; reads no further than the plain loop.
  // A word's low half followed by the next word's high half is the 32-bit value
  // (word << 16) | (next >> 16), so both tests are comparisons with the sync word. The
  // matches are gathered over the whole body and tested once: a frame seldom holds one, and
  // a test and branch every step cost more than the scan past a match.
  const __m128i sync = _mm_set1_epi32(static_cast<int32_t>(kSyncWord));
  __m128i found = _mm_setzero_si128();
  for (; k + 4 <= words; k += 4) {
    const __m128i word = _mm_loadu_si128(reinterpret_cast<const __m128i*>(frameBuffer + k));
    const __m128i next = _mm_loadu_si128(reinterpret_cast<const __m128i*>(frameBuffer + k + 1));
    const __m128i split = _mm_or_si128(_mm_slli_epi32(word, 16), _mm_srli_epi32(next, 16));
    found = _mm_or_si128(found, _mm_or_si128(_mm_cmpeq_epi32(word, sync), _mm_cmpeq_epi32(split, sync)));
  }
  if (_mm_movemask_epi8(found) != 0) return true;
  return SyncInWords(frameBuffer, k, words);
}

}  // namespace zrdts

#endif  // ZR_HAVE_SSE2
