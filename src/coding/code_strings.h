// Joining audio codes into the code strings (coding/code_layout.h): a frame's codes as a
// flat list of fields in frame order (the quantiser fills it, subband by subband in any
// order, each at the place its ABITS gives it), the join of that list, and the whole join
// from code words, the reference that every quantiser version's strings must equal.
#pragma once
#include <cstdint>

#include "coding/code_layout.h"
#include "coding/coding_state.h"
#include "format/bit_writer.h"

namespace zrdts {

// At most eight fields a subband, 32 subbands, five channels.
inline constexpr int32_t kMaxCodePieces = 5 * 32 * 8;

// The fields (code_layout.h, kCodeFields) of a frame's audio codes in frame order: entry k
// holds field k of subsubframe 0 in first[k], of subsubframe 1 in second[k], both
// width[k] (1..32) bits wide. A subband's fields are consecutive, from the entry the sum of
// kCodeFields.count over the subbands before it names. Seven entries of slack past the
// last let a vector kernel store a whole register of fields; a later store overwrites what
// lands beyond its own.
struct CodePieces {
  uint32_t first[kMaxCodePieces + 8];
  uint32_t second[kMaxCodePieces + 8];
  uint8_t width[kMaxCodePieces + 8];
};

// The fields of one subsubframe's codes of one subband at ABITS a (1..26) from its eight
// slots laid out as code_layout.h says: the two block codes of slots 0 and 1 (each below
// 2^kBlockCodeBits[a]), or the low a - 3 bits of each of the eight linear indices, joined
// kCodeFields.stride[a] to a field. Writes fields[0 .. kCodeFields.count[a] - 1].
void CodeFieldsOf(const int32_t* words, int32_t a, uint32_t* fields);

// Joins entries 0 .. count - 1 (0..kMaxCodePieces) of the pieces into strings.words (the
// caller sets channelEnd). Instantiated once per vector path with a tag type local to that
// path's file, so that each path's copy is compiled with the path's instructions and none
// links into another (hence never inlined into a caller of another path).
template <class PathTag>
#if defined(__GNUC__)
__attribute__((noinline))
#endif
void JoinCodePiecesWith(CodeStrings& strings, const CodePieces& pieces, int32_t count) {
  TwinBitWriter out(strings.words[0], strings.words[1]);
  for (int32_t k = 0; k < count; ++k) out.Put(pieces.first[k], pieces.second[k], pieces.width[k]);
  out.Finish();
}

// Forms state.codeStrings from state.codeWords for channels 0 .. channelCount - 1 (0..5)
// and subbands 0 .. vqsub - 1 (0..32), each by its ABITS (0..26; none for 0).
void JoinCodeWords(CodingState& state, int32_t channelCount, int32_t vqsub);

}  // namespace zrdts
