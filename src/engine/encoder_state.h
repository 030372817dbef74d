// The engine's per-instance state and the free functions that create, initialise and
// release it. All memory an engine uses is allocated here, zero-filled, when it is opened;
// encoding a frame allocates nothing.
#pragma once
#include <cstddef>
#include <cstdint>

#include "format/bit_writer.h"

namespace zrdts {

struct StreamParams;
struct CodingState;

constexpr int kFrameWords = 512;
constexpr int kOutputBytes = 2048;
constexpr int kChannelPlanes = 6;   // C, L, R, Ls, Rs, LFE
constexpr int kPlaneSamples = 512;

struct EncoderState {
  uint32_t frameBuffer[512];    // header in words 0..9 and the top half of word 10, then body
  StreamParams* params;         // owned, separate zero-filled block
  CodingState* codingState;     // owned, separate zero-filled block
  int32_t planes[6][512];       // 24-bit samples: 0 C, 1 L, 2 R, 3 Ls, 4 Rs, 5 LFE
  int32_t channelSelector;      // full-band channels, always 5
  int32_t lfeEnabled;           // always 1
  int32_t pcmBits;              // always 24
  int32_t headerBits;           // 336
  BitCursor bodyStart;          // word 10 with 16 free bits
  uint32_t headerMask;          // header bits of word bodyStart.wordIndex: FFFF0000
  uint8_t* output;              // owned 2048-byte frame serialised by EncodeFrame
  int32_t outputLength;         // 0 until EncodeFrame first ran, then 2048
  int32_t initialized;          // set by the first initialisation
};


// Allocates the state, its StreamParams, its CodingState and its 2048-byte output, each
// zero-filled. If any allocation fails, what was allocated is released and null returned.
EncoderState* AllocateState();

// Releases output, params and codingState (those not null), then the state. Null is ignored.
void FreeState(EncoderState* state);

// One-time initialisation: with force false an initialised state is left alone. Otherwise
// stores the arguments, clears the frame buffer, the analysis histories, the
// reconstruction and the LFE filter state, fills StreamParams,
// writes the header once, recording headerBits, bodyStart and headerMask, and builds the
// coder's once-per-process tables (PrepareFrameCoder). Null does nothing.
void InitEngine(EncoderState* state, int32_t channelSelector, int32_t lfeEnabled,
                int32_t pcmBits, bool force);

}  // namespace zrdts
