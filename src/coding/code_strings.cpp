#include "coding/code_strings.h"

#include "coding/code_layout.h"
#include "coding/coding_state.h"

namespace zrdts {

void CodeFieldsOf(const int32_t* words, int32_t a, uint32_t fields[8]) {
  if (a <= kMaxBlockAbits) {
    fields[0] = static_cast<uint32_t>(words[0]);
    fields[1] = static_cast<uint32_t>(words[1]);
    return;
  }
  const int32_t n = LinearCodeBits(a);
  const uint32_t mask = (1u << n) - 1u;
  const int32_t stride = kCodeFields.stride[a];
  for (int slot = 0; slot < 8; slot += stride) {
    uint32_t field = 0;
    for (int i = 0; i < stride; ++i) field = (field << n) | (static_cast<uint32_t>(words[slot + i]) & mask);
    fields[slot] = field;
  }
}

namespace {
struct PlainJoin {};
}  // namespace

void JoinCodeFields(CodingState& state, const CodeFields fields, int32_t channelCount, int32_t vqsub) {
  JoinCodeFieldsWith<PlainJoin>(state, fields, channelCount, vqsub);
}

void JoinCodeWords(CodingState& state, int32_t channelCount, int32_t vqsub) {
  CodeFields fields;
  for (int32_t ch = 0; ch < channelCount; ++ch) {
    for (int32_t sb = 0; sb < vqsub; ++sb) {
      const int32_t a = state.abits[ch][sb];
      if (a == 0) continue;
      for (int h = 0; h < 2; ++h) CodeFieldsOf(state.codeWords[ch][h][sb], a, fields[ch][sb][h]);
    }
  }
  JoinCodeFields(state, fields, channelCount, vqsub);
}

}  // namespace zrdts
