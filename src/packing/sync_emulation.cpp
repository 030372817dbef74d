#include "packing/sync_emulation.h"

#include "coding/coding_state.h"
#include "format/stream_params.h"
#include "packing/frame_packer.h"
#include "packing/sync_scan.h"
#include "platform/cpu_features.h"

namespace zrdts {

bool ContainsSyncPattern(const uint32_t* frameBuffer, int32_t frameBits) {
  const SimdPath path = ActiveSimdPath();
#if ZR_HAVE_AVX2
  if (path == SimdPath::Avx2) return ContainsSyncPatternAvx2(frameBuffer, frameBits);
#endif
#if ZR_HAVE_SSE2
  if (path != SimdPath::Scalar) return ContainsSyncPatternSse2(frameBuffer, frameBits);
#endif
  (void)path;
  return ContainsSyncPatternScalar(frameBuffer, frameBits);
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
