// The AVX2 version of the sync scan (sync_scan.h): eight words at a time.
#include "packing/sync_scan.h"

#if ZR_HAVE_AVX2
#include <immintrin.h>

namespace zrdts {

bool ContainsSyncPatternAvx2(const uint32_t* frameBuffer, int32_t frameBits) {
  const uint32_t words = static_cast<uint32_t>(frameBits) / 32u;
  uint32_t k = 1;
  // Eight words at a time, each with the word after it; reads no further than the plain loop.
  // As in the SSE2 version: the split test compares (word << 16) | (next >> 16) with the
  // sync word, and the matches are tested once after the whole body.
  const __m256i sync = _mm256_set1_epi32(static_cast<int32_t>(kSyncWord));
  __m256i found = _mm256_setzero_si256();
  for (; k + 8 <= words; k += 8) {
    const __m256i word = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(frameBuffer + k));
    const __m256i next = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(frameBuffer + k + 1));
    const __m256i split = _mm256_or_si256(_mm256_slli_epi32(word, 16), _mm256_srli_epi32(next, 16));
    found = _mm256_or_si256(found, _mm256_or_si256(_mm256_cmpeq_epi32(word, sync), _mm256_cmpeq_epi32(split, sync)));
  }
  if (!_mm256_testz_si256(found, found)) return true;
  return SyncInWordsFrom(frameBuffer, k, words);
}

}  // namespace zrdts

#endif  // ZR_HAVE_AVX2
