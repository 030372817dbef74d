#include "packing/sync_emulation.h"

#include "platform/simd.h"
#if ZR_HAVE_SSE2
#include <emmintrin.h>
#endif

#include "coding/coding_state.h"
#include "format/stream_params.h"
#include "packing/frame_packer.h"

namespace zrdts {

namespace {
constexpr uint32_t kSyncWord = 0x7FFE8001u;
constexpr uint32_t kSyncHigh = 0x7FFEu;
constexpr uint32_t kSyncLow = 0x8001u;
}  // namespace

bool ContainsSyncPattern(const uint32_t* frameBuffer, int32_t frameBits) {
  const uint32_t words = static_cast<uint32_t>(frameBits) / 32u;
  uint32_t k = 1;
#if ZR_HAVE_SSE2
  // Four words at a time, each with the word after it; reads no further than the scalar loop.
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
#endif
  for (; k < words; ++k) {
    const uint32_t word = frameBuffer[k];
    if (word == kSyncWord) return true;
    if ((word & 0xFFFFu) == kSyncHigh && (frameBuffer[k + 1] >> 16) == kSyncLow) return true;
  }
  return false;
}

int32_t AvoidSyncEmulation(int32_t headerBits, int32_t frameBits, const StreamParams& params,
                           CodingState& state, uint32_t* frameBuffer, BitCursor bodyStart,
                           BitCursor& cursor) {
  // A re-pack would run past FSIZE; such a frame keeps the emulated sync.
  if (frameBits > kMaxFrameBitsForRepack) return frameBits;

  const int32_t channelCount = params.channelCount;
  for (int32_t ch = 0; ch < channelCount; ++ch) {
    for (int32_t sb = 0; sb < params.vqsub; ++sb) {
      if (state.tmode[ch][sb] != 0 || state.pmode[ch][sb] != 0) continue;
      // A second, equal scale factor changes the bits behind it without changing how the
      // subband decodes: its code words were quantised with the first one.
      state.tmode[ch][sb] = 1;
      state.scaleIndex[ch][sb][1] = state.scaleIndex[ch][sb][0];
      cursor = bodyStart;
      return headerBits + PackFrame(frameBuffer, cursor, params, state, channelCount);
    }
  }
  return frameBits;
}

int32_t PackFrameBody(int32_t headerBits, const StreamParams& params, CodingState& state,
                      uint32_t* frameBuffer, BitCursor& cursor) {
  const BitCursor bodyStart = cursor;
  int32_t frameBits =
      headerBits + PackFrame(frameBuffer, cursor, params, state, params.channelCount);
  if (ContainsSyncPattern(frameBuffer, frameBits)) {
    frameBits = AvoidSyncEmulation(headerBits, frameBits, params, state, frameBuffer, bodyStart,
                                   cursor);
  }
  return frameBits;
}

}  // namespace zrdts
