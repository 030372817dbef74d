// Joining audio codes into the code strings (coding/code_layout.h): a frame's codes as a
// flat list of fields in frame order (the quantiser fills it, subband by subband in any
// order, each at the place its ABITS gives it), and the join of that list.
#pragma once
#include <cstddef>
#include <cstdint>

#include "coding/code_layout.h"

namespace zrdts {

// At most eight fields a subband, 32 subbands, five channels.
inline constexpr int32_t kMaxCodePieces = 5 * 32 * 8;

// The fields (code_layout.h, kCodeFields) of a frame's audio codes in frame order: entry k
// holds field k of subsubframe 0 in fields[k], of subsubframe 1 in fields[kSecond + k],
// both width[k] (1..32) bits wide (one array, so that a kernel reaches both subsubframes'
// entries from one pointer). A subband's fields are consecutive, from the entry the sum of
// kCodeFields.count over the subbands before it names. Seven entries of slack past the
// last let a vector kernel store a whole register of fields; a later store overwrites what
// lands beyond its own.
struct CodePieces {
  static constexpr int32_t kSecond = kMaxCodePieces + 8;
  uint32_t fields[2 * kSecond];
  uint8_t width[kSecond];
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
  // TwinBitWriter's steps with one pointer to the current word of both strings (the
  // second string lies a fixed distance after the first) and the fill's carry taken after
  // the store, which spares the index arithmetic on every field: each field stores both
  // current words, complete or not (a word not complete yet is stored again later), and
  // the pending bits sit in the low `filled` bits of each accumulator.
  uint32_t* word = reinterpret_cast<uint32_t*>(strings.words);
  constexpr size_t kSecond = kCodeStringWords;  // strings.words[1] - strings.words[0]
  uint64_t acc0 = 0;
  uint64_t acc1 = 0;
  uint32_t filled = 0;  // 0..31 between fields
  for (int32_t k = 0; k < count; ++k) {
    const uint32_t width = pieces.width[k];
    acc0 = (acc0 << width) | pieces.fields[k];
    acc1 = (acc1 << width) | pieces.fields[CodePieces::kSecond + k];
    filled += width;  // below 64
    const uint32_t pending = filled & 31u;
    word[0] = static_cast<uint32_t>(acc0 >> pending);
    word[kSecond] = static_cast<uint32_t>(acc1 >> pending);
    word += filled >> 5;
    filled = pending;
  }
  if (filled > 0) {
    word[0] = static_cast<uint32_t>(acc0 << (32 - filled));
    word[kSecond] = static_cast<uint32_t>(acc1 << (32 - filled));
  }
}

}  // namespace zrdts
