// Joining audio codes into the code strings (coding/code_layout.h) the plain way: for the
// predicted subbands, whose codes the grouped kernels leave in codeWords, and as the
// reference that every quantiser version's strings must equal.
#pragma once
#include <cstdint>

#include "format/bit_writer.h"

namespace zrdts {

struct CodingState;

// Appends one subband's codes of one subsubframe at ABITS a (1..26) from its eight slots
// laid out as code_layout.h says: the two block codes of slots 0 and 1 (each below
// 2^kBlockCodeBits[a]), or the low a - 3 bits of each of the eight linear indices.
void PutSubbandCodes(CodeStringWriter& out, const int32_t* words, int32_t a);

// Forms state.codeStrings from state.codeWords for channels 0 .. channelCount - 1 (0..5)
// and subbands 0 .. vqsub - 1 (0..32), each by its ABITS (0..26).
void JoinCodeWords(CodingState& state, int32_t channelCount, int32_t vqsub);

}  // namespace zrdts
