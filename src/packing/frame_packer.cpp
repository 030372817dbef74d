#include "packing/frame_packer.h"

#include "coding/coding_state.h"
#include "coding/float_to_int.h"
#include "engine/stream_params.h"
#include "packing/hfreq_random.h"

namespace {

constexpr uint32_t kDsync = 0xFFFF;
constexpr uint32_t kSideInfoCrc = 0xFFFF;

inline int32_t BitPosition(int32_t freeBits, int32_t wordIndex) {
  return (wordIndex + 1) * 32 - freeBits;
}

// floor(s + 0.5) with the sum in single precision, as the 8-bit two's complement code.
// The samples arrive clamped to -128..127; the saturating conversion keeps even a stray
// value defined.
inline uint32_t LfeCode(float sample) {
  const float sum = sample + 0.5f;
  return static_cast<uint32_t>(FloorToInt32(sum)) & 0xFFu;
}

}  // namespace

int32_t PackFrame(uint32_t* frameBuffer, BitCursor& cursor, const StreamParams& params,
                  const CodingState& state, int32_t channelCount) {
  int32_t freeBits = cursor.freeBits;
  int32_t wordIndex = cursor.wordIndex;
  const int32_t startBits = BitPosition(freeBits, wordIndex);

  const int32_t subs = params.subs;
  const int32_t vqsub = params.vqsub;
  const int32_t subsubframes = params.subsubframes;

  // SSC and PSC.
  freeBits = WriteBits(frameBuffer, static_cast<uint32_t>(subsubframes - 1), 2, freeBits, wordIndex);
  freeBits = WriteBits(frameBuffer, 0, 3, freeBits, wordIndex);

  // PMODE over all active subbands, then PVQ of the predicted ones below VQSUB.
  for (int32_t ch = 0; ch < channelCount; ++ch) {
    for (int32_t sb = 0; sb < subs; ++sb) {
      freeBits = WriteBits(frameBuffer, state.pmode[ch][sb], 1, freeBits, wordIndex);
    }
  }
  for (int32_t ch = 0; ch < channelCount; ++ch) {
    for (int32_t sb = 0; sb < vqsub; ++sb) {
      if (state.pmode[ch][sb] == 1) {
        freeBits = WriteBits(frameBuffer, static_cast<uint32_t>(state.pvqIndex[ch][sb]), 12,
                             freeBits, wordIndex);
      }
    }
  }

  // ABITS as plain 5-bit values, one run per channel.
  for (int32_t ch = 0; ch < channelCount; ++ch) {
    freeBits = WriteBitArray(frameBuffer, state.abits[ch], 5, static_cast<int8_t>(vqsub),
                             freeBits, wordIndex);
  }

  // TMODE as plain 2-bit values, only where a subband is allocated.
  if (subsubframes > 1) {
    for (int32_t ch = 0; ch < channelCount; ++ch) {
      for (int32_t sb = 0; sb < vqsub; ++sb) {
        if (state.abits[ch][sb] != 0) {
          freeBits = WriteBits(frameBuffer, state.tmode[ch][sb] != 0 ? 1u : 0u, 2, freeBits,
                               wordIndex);
        }
      }
    }
  }

  // Scale factors as plain 7-bit indexes: allocated subbands below VQSUB (two where the
  // subband has a transient), then every VQ-coded subband with exactly one.
  for (int32_t ch = 0; ch < channelCount; ++ch) {
    for (int32_t sb = 0; sb < vqsub; ++sb) {
      if (state.abits[ch][sb] == 0) continue;
      const int8_t* index = reinterpret_cast<const int8_t*>(state.scaleIndex[ch][sb]);
      freeBits = WriteBitArray(frameBuffer, index, 7, 1, freeBits, wordIndex);
      if (state.tmode[ch][sb] != 0) {
        freeBits = WriteBitArray(frameBuffer, index + 1, 7, 1, freeBits, wordIndex);
      }
    }
    for (int32_t sb = vqsub; sb < subs; ++sb) {
      const int8_t* index = reinterpret_cast<const int8_t*>(state.scaleIndex[ch][sb]);
      freeBits = WriteBitArray(frameBuffer, index, 7, 1, freeBits, wordIndex);
    }
  }

  if (params.cpf != 0) {
    freeBits = WriteBits(frameBuffer, kSideInfoCrc, 16, freeBits, wordIndex);
  }

  // HFREQ: random VQ vectors for the subbands above the allocation range, in stream order.
  for (int32_t ch = 0; ch < channelCount; ++ch) {
    for (int32_t sb = vqsub; sb < subs; ++sb) {
      freeBits = WriteBits(frameBuffer, NextHfreqIndex(), 10, freeBits, wordIndex);
    }
  }

  if (params.lff == 2) {
    for (int32_t i = 0; i < kLfeSamplesPerFrame; ++i) {
      freeBits = WriteBits(frameBuffer, LfeCode(state.lfeSamples[i]), 8, freeBits, wordIndex);
    }
    // The 8-bit LFE scale field holds the 7-bit index, so its top bit is always 0.
    freeBits = WriteBits(frameBuffer, state.lfeScaleIndex, 8, freeBits, wordIndex);
  }

  // Audio data, subsubframe by subsubframe, each closed by DSYNC when ASPF asks for it;
  // the last one always is.
  for (int32_t h = 0; h < subsubframes; ++h) {
    if (h < kSubsubframes) {
      for (int32_t ch = 0; ch < channelCount; ++ch) {
        for (int32_t sb = 0; sb < vqsub; ++sb) {
          const int32_t* bits = state.codeBits[ch][h][sb];
          const int32_t* words = state.codeWords[ch][h][sb];
          for (int32_t slot = 0; slot < kCodeSlots; ++slot) {
            const int32_t n = bits[slot];
            if (n <= 0) continue;
            const uint32_t mask = (1u << n) - 1u;
            freeBits = WriteBits(frameBuffer, static_cast<uint32_t>(words[slot]) & mask, n,
                                 freeBits, wordIndex);
          }
        }
      }
    }
    if (params.aspf == 1 || h == subsubframes - 1) {
      freeBits = WriteBits(frameBuffer, kDsync, 16, freeBits, wordIndex);
    }
  }

  cursor.freeBits = freeBits;
  cursor.wordIndex = wordIndex;
  return BitPosition(freeBits, wordIndex) - startBits;
}
