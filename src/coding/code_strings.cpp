#include "coding/code_strings.h"

#include "coding/code_layout.h"
#include "coding/coding_state.h"

namespace zrdts {

void CodeFieldsOf(const int32_t* words, int32_t a, uint32_t* fields) {
  if (a <= kMaxBlockAbits) {
    fields[0] = static_cast<uint32_t>(words[0]);
    fields[1] = static_cast<uint32_t>(words[1]);
    return;
  }
  const int32_t n = LinearCodeBits(a);
  const uint32_t mask = (1u << n) - 1u;
  const int32_t stride = kCodeFields.stride[a];
  for (int k = 0; k < kCodeFields.count[a]; ++k) {
    uint32_t field = 0;
    for (int i = 0; i < stride; ++i) field = (field << n) | (static_cast<uint32_t>(words[k * stride + i]) & mask);
    fields[k] = field;
  }
}

namespace {
struct PlainJoin {};
}  // namespace

void JoinCodeWords(CodingState& state, int32_t channelCount, int32_t vqsub) {
  CodePieces pieces;
  int32_t count = 0;
  int32_t bits = 0;
  int32_t ch = 0;
  for (; ch < channelCount; ++ch) {
    for (int32_t sb = 0; sb < vqsub; ++sb) {
      const int32_t a = state.abits[ch][sb];
      if (a == 0) continue;
      CodeFieldsOf(state.codeWords[ch][0][sb], a, pieces.fields + count);
      CodeFieldsOf(state.codeWords[ch][1][sb], a, pieces.fields + CodePieces::kSecond + count);
      for (int32_t k = 0; k < kCodeFields.count[a]; ++k) pieces.width[count + k] = static_cast<uint8_t>(kCodeFields.bits[a]);
      count += kCodeFields.count[a];
      bits += kCodeFields.subbandBits[a];
    }
    state.codeStrings.channelEnd[ch] = bits;
  }
  for (; ch < 5; ++ch) state.codeStrings.channelEnd[ch] = bits;
  JoinCodePiecesWith<PlainJoin>(state.codeStrings, pieces, count);
}

}  // namespace zrdts
