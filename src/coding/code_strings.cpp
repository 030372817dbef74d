/*
 * Turns one subband's eight code slots into fields that JoinCodePiecesWith ORs in unmasked, so no
 * bit may exceed a field's width.
 */
#include "coding/code_strings.h"

#include "coding/code_layout.h"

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
    // The mask drops a negative index's sign bits, which would overwrite earlier codes; at n = 5,
    // -1 then 2 gives 11111 00010.
    for (int i = 0; i < stride; ++i) field = (field << n) | (static_cast<uint32_t>(words[k * stride + i]) & mask);
    fields[k] = field;
  }
}

}  // namespace zrdts
