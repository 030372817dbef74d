// How a subband's audio codes of one subsubframe lie in eight slots, one code word each,
// and how wide each is: both follow from ABITS alone, as a decoder reads them. The
// quantiser forms its codes in this layout and hands the packer only the joined codes
// (below); CodeFieldsOf (coding/code_strings.h) turns one subband's slots into the fields
// of the join.
//   ABITS 0       no codes; the slots are not written.
//   ABITS 1..7    two block codes (samples 0..3 and 4..7 of the subsubframe) in slots 0 and
//                 1, kBlockCodeBits[a] bits each, every code below kQuantizerLevels[a]^4,
//                 which is below 2^kBlockCodeBits[a]; slots 2..7 hold unspecified values.
//   ABITS 8..26   eight signed indices in slots 0..7, -2^(a-4) .. 2^(a-4) - 1, written as
//                 their low LinearCodeBits(a) = a - 3 bits (two's complement).
// Predicted subbands follow the same layout (their residual codes).
// The quantiser joins the codes into CodeStrings, one run of bits per subsubframe in the
// order the frame carries them (channel by channel, subband by subband, slot by slot, each
// code in its width), so that the packer copies whole runs.
#pragma once
#include <cstdint>

namespace zrdts {

// Indexed by ABITS 1..7 (entry 0 unused): levels of the block quantiser, the largest index
// magnitude, and the width of one block code of four samples.
inline constexpr int32_t kQuantizerLevels[8] = {0, 3, 5, 7, 9, 13, 17, 25};
inline constexpr int32_t kHalfRange[8] = {0, 1, 2, 3, 4, 6, 8, 12};
inline constexpr int32_t kBlockCodeBits[8] = {0, 7, 10, 12, 13, 15, 17, 19};

// The highest ABITS that codes in blocks; above it every sample has its own linear code.
inline constexpr int32_t kMaxBlockAbits = 7;

// Width of one linear code at ABITS a, 8..26: 5..23 bits.
inline constexpr int32_t LinearCodeBits(int32_t a) { return a - 3; }

// How a subband's codes of one subsubframe at ABITS a (1..26) go to a code string: as
// kCodeFields.count[a] fields of kCodeFields.bits[a] (at most 32) bits each, in slot order,
// field k joining the codes of slots k * kCodeFields.stride[a] onwards: the two block codes
// as they are; linear codes of up to 8 bits four to a field, of 9..16 bits two to a field,
// wider ones one to a field. subbandBits[a] = count[a] * bits[a], the subband's bits in
// each subsubframe. Entry 0: no fields.
struct CodeFieldTable {
  int32_t count[27];
  int32_t bits[27];
  int32_t stride[27];
  int32_t subbandBits[27];
};
constexpr CodeFieldTable MakeCodeFieldTable() {
  CodeFieldTable t{};
  for (int32_t a = 1; a <= 26; ++a) {
    const int32_t n = a <= kMaxBlockAbits ? kBlockCodeBits[a] : LinearCodeBits(a);
    const int32_t perField = a <= kMaxBlockAbits || n > 16 ? 1 : n <= 8 ? 4 : 2;
    t.count[a] = a <= kMaxBlockAbits ? 2 : 8 / perField;
    t.bits[a] = n * perField;
    t.stride[a] = perField;
    t.subbandBits[a] = t.count[a] * t.bits[a];
  }
  return t;
}
inline constexpr CodeFieldTable kCodeFields = MakeCodeFieldTable();

// Words for the codes of one subsubframe of five channels of 32 subbands at the widest
// (eight 23-bit codes each).
inline constexpr int32_t kCodeStringWords = 5 * 32 * 8 * 23 / 32;

// The joined codes: words[h] holds subsubframe h's codes of channels 0 .. ch from bit 31 of
// words[h][0] on, channelEnd[ch] bits long (the same for both subsubframes, since the widths
// follow from ABITS alone). Channels the quantiser did not code end where the last coded
// one ends.
struct CodeStrings {
  uint32_t words[2][kCodeStringWords];
  int32_t channelEnd[5];
};

}  // namespace zrdts
