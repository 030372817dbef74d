/*
 * Wraps the inline word-by-word scan in two ordinary functions, one given its start word, the
 * other starting at word 1.
 */
#include "packing/sync_scan.h"

namespace zrdts {

bool SyncInWordsFrom(const uint32_t* frameBuffer, uint32_t first, uint32_t words) {
  return SyncInWords(frameBuffer, first, words);
}

bool ContainsSyncPatternScalar(const uint32_t* frameBuffer, int32_t frameBits) {
  return SyncInWords(frameBuffer, 1, static_cast<uint32_t>(frameBits) / 32u);
}

}  // namespace zrdts
