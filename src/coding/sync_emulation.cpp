#include "coding/sync_emulation.h"

#include "coding/coding_state.h"
#include "engine/stream_params.h"
#include "packing/frame_packer.h"

namespace {
constexpr uint32_t kSyncWord = 0x7FFE8001u;
constexpr uint32_t kSyncHigh = 0x7FFEu;
constexpr uint32_t kSyncLow = 0x8001u;
}  // namespace

bool ContainsSyncPattern(const uint32_t* frameBuffer, int32_t frameBits) {
  const uint32_t words = static_cast<uint32_t>(frameBits) / 32u;
  for (uint32_t k = 1; k < words; ++k) {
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
