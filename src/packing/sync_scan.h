// The scan behind ContainsSyncPattern (sync_emulation.h) in a plain version (sync_scan.cpp,
// always compiled), an SSE2 version (sync_scan_sse2.cpp, where platform/simd.h offers it)
// and an AVX2 version (sync_scan_avx2.cpp); all give ContainsSyncPattern's answer for every
// buffer, and read the same words.
#pragma once
#include <cstdint>

#include "platform/simd.h"

namespace zrdts {

constexpr uint32_t kSyncWord = 0x7FFE8001u;
constexpr uint32_t kSyncHigh = 0x7FFEu;
constexpr uint32_t kSyncLow = 0x8001u;

// True when some word k, first <= k < words, is the sync word or holds its high half in its
// low 16 bits with the low half in the high 16 bits of word k + 1.
inline bool SyncInWords(const uint32_t* frameBuffer, uint32_t first, uint32_t words) {
  for (uint32_t k = first; k < words; ++k) {
    const uint32_t word = frameBuffer[k];
    if (word == kSyncWord) return true;
    if ((word & 0xFFFFu) == kSyncHigh && (frameBuffer[k + 1] >> 16) == kSyncLow) return true;
  }
  return false;
}

// SyncInWords as an out-of-line function, for the AVX2 version's last words (so that no
// inline code is compiled into that file and shared with the others).
bool SyncInWordsFrom(const uint32_t* frameBuffer, uint32_t first, uint32_t words);

// ContainsSyncPattern's contract.
bool ContainsSyncPatternScalar(const uint32_t* frameBuffer, int32_t frameBits);
#if ZR_HAVE_SSE2
bool ContainsSyncPatternSse2(const uint32_t* frameBuffer, int32_t frameBits);
#endif
#if ZR_HAVE_AVX2
// Call only where ActiveSimdPath() is Avx2.
bool ContainsSyncPatternAvx2(const uint32_t* frameBuffer, int32_t frameBits);
#endif

}  // namespace zrdts
