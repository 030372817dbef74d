#include "coding/code_strings.h"

#include "coding/code_layout.h"
#include "coding/coding_state.h"
#include "format/frame_dimensions.h"

namespace zrdts {

void PutSubbandCodes(CodeStringWriter& out, const int32_t* words, int32_t a) {
  if (a <= kMaxBlockAbits) {
    const int32_t n = kBlockCodeBits[a];
    out.Put((uint64_t{static_cast<uint32_t>(words[0])} << n) | static_cast<uint32_t>(words[1]), 2 * n);
    return;
  }
  const int32_t n = LinearCodeBits(a);
  const uint64_t mask = (uint64_t{1} << n) - 1u;
  auto code = [&](int slot) { return uint64_t{static_cast<uint32_t>(words[slot])} & mask; };
  if (n <= 16) {
    // Four codes to a field of at most 64 bits.
    for (int slot = 0; slot < kCodeSlots; slot += 4) {
      out.Put((code(slot) << (3 * n)) | (code(slot + 1) << (2 * n)) | (code(slot + 2) << n) | code(slot + 3),
              4 * n);
    }
    return;
  }
  for (int slot = 0; slot < kCodeSlots; slot += 2) out.Put((code(slot) << n) | code(slot + 1), 2 * n);
}

void JoinCodeWords(CodingState& state, int32_t channelCount, int32_t vqsub) {
  CodeStringWriter out[2] = {CodeStringWriter(state.codeStrings.words[0]),
                             CodeStringWriter(state.codeStrings.words[1])};
  int32_t ch = 0;
  for (; ch < channelCount; ++ch) {
    for (int32_t sb = 0; sb < vqsub; ++sb) {
      const int32_t a = state.abits[ch][sb];
      if (a == 0) continue;
      for (int h = 0; h < 2; ++h) PutSubbandCodes(out[h], state.codeWords[ch][h][sb], a);
    }
    state.codeStrings.channelEnd[ch] = out[0].Bits();
  }
  for (; ch < 5; ++ch) state.codeStrings.channelEnd[ch] = out[0].Bits();
  out[0].Finish();
  out[1].Finish();
}

}  // namespace zrdts
