// Test support: a frame's audio codes one word per slot, and their plain join into the
// code strings. The quantiser joins its codes itself and the packer reads only the
// strings; tests that hand-make codes, or that compute them by a reference quantiser, keep
// them in this record and join them here, the reference every path's strings must equal.
#pragma once
#include <cstdint>

#include "coding/code_layout.h"
#include "coding/code_strings.h"
#include "coding/coding_state.h"

namespace zrdts {

namespace zrtest {

// Codes of channel ch, subsubframe h, subband sb in words[ch][h][sb][0..7], laid out as
// coding/code_layout.h says for the subband's ABITS.
struct CodeWords {
  int32_t words[5][2][32][8];
};

// Tag of the reference join's own copy of JoinCodePiecesWith (one per caller, as each
// vector path keeps its own).
struct PlainCodeJoin {};

// Forms state.codeStrings from codes for channels 0 .. channelCount - 1 (0..5) and
// subbands 0 .. vqsub - 1 (0..32), each by its ABITS in state.abits (0..26; none for 0).
// Channels past channelCount end where the last joined one ends.
inline void JoinCodeWords(const CodeWords& codes, CodingState& state, int32_t channelCount, int32_t vqsub) {
  CodePieces pieces;
  int32_t count = 0;
  int32_t bits = 0;
  int32_t ch = 0;
  for (; ch < channelCount; ++ch) {
    for (int32_t sb = 0; sb < vqsub; ++sb) {
      const int32_t a = state.abits[ch][sb];
      if (a == 0) continue;
      CodeFieldsOf(codes.words[ch][0][sb], a, pieces.fields + count);
      CodeFieldsOf(codes.words[ch][1][sb], a, pieces.fields + CodePieces::kSecond + count);
      for (int32_t k = 0; k < kCodeFields.count[a]; ++k) pieces.width[count + k] = static_cast<uint8_t>(kCodeFields.bits[a]);
      count += kCodeFields.count[a];
      bits += kCodeFields.subbandBits[a];
    }
    state.codeStrings.channelEnd[ch] = bits;
  }
  for (; ch < 5; ++ch) state.codeStrings.channelEnd[ch] = bits;
  JoinCodePiecesWith<PlainCodeJoin>(state.codeStrings, pieces, count);
}

}  // namespace zrtest

}  // namespace zrdts
