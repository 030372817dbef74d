// Writes one frame body (side information, HFREQ indexes, LFE data, two subsubframes of
// audio data with their DSYNC words) behind the header.
#pragma once
#include <cstdint>

#include "format/bit_writer.h"

namespace zrdts {

struct StreamParams;
struct CodingState;

// Writes the body of channels 0 .. channelCount - 1 (at most the channels the quantiser
// coded, whose audio codes it takes from state.codeStrings) from `cursor` on and returns
// the number of bits written; the cursor ends right after the body. Precondition: the free bits of the
// word at the cursor are zero or hold exactly what this call writes there.
int32_t PackFrame(uint32_t* frameBuffer, BitCursor& cursor, const StreamParams& params,
                  const CodingState& state, int32_t channelCount);

}  // namespace zrdts
