// Keeping the frame's sync word out of the frame body. A decoder that has lost the stream
// searches for 7FFE8001 at 16-bit boundaries, so the body must not contain it there.
#pragma once
#include <cstdint>

#include "format/bit_writer.h"

namespace zrdts {

struct StreamParams;
struct CodingState;

// The longest first packing whose re-pack (7 bits longer: one more scale factor) still fits
// the 16248 bits that FSIZE announces.
constexpr int32_t kMaxFrameBitsForRepack = 16241;

// True when, for some word index k from 1 to N - 1 with N = frameBits / 32 (unsigned), word
// k is 7FFE8001, or the low half of word k is 7FFE and the high half of word k + 1 is 8001.
// Word 0 holds the frame's own sync. The second test reads word N, which may lie after the
// frame; frameBuffer must have at least N + 1 words (a frame never exceeds 507 of 512).
bool ContainsSyncPattern(const uint32_t* frameBuffer, int32_t frameBits);

// Called once the check found the pattern in a frame of `frameBits` bits. Picks the first
// subband, channel-major over channels 0 .. channelCount - 1 and subbands below VQSUB, with
// TMODE 0 and PMODE 0, gives it TMODE 1 with its second scale-factor index equal to the
// first, and packs the body again from `bodyStart` (the cursor before the first packing);
// `cursor` ends after the new body. Returns headerBits plus the new body's length, which
// is not checked again. Returns frameBits with state, buffer and cursor untouched when no
// subband qualifies, or when frameBits exceeds kMaxFrameBitsForRepack.
int32_t AvoidSyncEmulation(int32_t headerBits, int32_t frameBits, const StreamParams& params,
                           CodingState& state, uint32_t* frameBuffer, BitCursor bodyStart,
                           BitCursor& cursor);

// Packs the coded frame's body behind the header from `cursor` (the position right after
// the header's `headerBits` bits) and keeps the sync word out of the body with at most one
// re-pack (AvoidSyncEmulation). Returns the whole frame's length in bits (headerBits +
// body); the cursor ends after the body.
int32_t PackFrameBody(int32_t headerBits, const StreamParams& params, CodingState& state,
                      uint32_t* frameBuffer, BitCursor& cursor);

}  // namespace zrdts
