// Joining audio codes into the code strings (coding/code_layout.h): the fields of one
// subband the plain way, the join of every subband's fields in frame order (each
// quantiser version runs it after its kernels), and the whole join from codeWords, the
// reference that every quantiser version's strings must equal.
#pragma once
#include <cstdint>

#include "coding/code_layout.h"
#include "coding/coding_state.h"
#include "format/bit_writer.h"

namespace zrdts {

// The fields (code_layout.h, kCodeFields) of one subband's codes of one subsubframe at
// ABITS a (1..26) from its eight slots laid out as code_layout.h says: the two block codes
// of slots 0 and 1 (each below 2^kBlockCodeBits[a]), or the low a - 3 bits of each of the
// eight linear indices. Writes fields[k * kCodeFields.stride[a]] for each field k.
void CodeFieldsOf(const int32_t* words, int32_t a, uint32_t fields[8]);

// Per channel and subband, both subsubframes' fields (CodeFieldsOf).
using CodeFields = uint32_t[5][32][2][8];

// Forms state.codeStrings from the fields of channels 0 .. channelCount - 1 (0..5) and
// subbands 0 .. vqsub - 1 (0..32), each by its ABITS (0..26; none for 0).
void JoinCodeFields(CodingState& state, const CodeFields fields, int32_t channelCount, int32_t vqsub);

// The loop of JoinCodeFields, instantiated once per vector path with a tag type local to
// that path's file, so that each path's copy is compiled with the path's instructions and
// none links into another (hence never inlined into a caller of another path).
template <class PathTag>
#if defined(__GNUC__)
__attribute__((noinline))
#endif
void JoinCodeFieldsWith(CodingState& state, const CodeFields fields, int32_t channelCount, int32_t vqsub) {
  TwinBitWriter out(state.codeStrings.words[0], state.codeStrings.words[1]);
  int32_t ch = 0;
  for (; ch < channelCount; ++ch) {
    const int8_t* abits = state.abits[ch];
    const uint32_t(*f)[2][8] = fields[ch];
    for (int32_t sb = 0; sb < vqsub; ++sb, ++f) {
      const int32_t a = abits[sb];
      if (a == 0) continue;
      const int32_t width = kCodeFields.bits[a];
      const int32_t stride = kCodeFields.stride[a];
      // Every subband has at least two fields; a few have four or eight.
      out.Put((*f)[0][0], (*f)[1][0], width);
      out.Put((*f)[0][stride], (*f)[1][stride], width);
      if (stride < 4 && a > kMaxBlockAbits) {
        out.Put((*f)[0][2 * stride], (*f)[1][2 * stride], width);
        out.Put((*f)[0][3 * stride], (*f)[1][3 * stride], width);
        if (stride == 1) {
          for (int k = 4; k < 8; ++k) out.Put((*f)[0][k], (*f)[1][k], width);
        }
      }
    }
    state.codeStrings.channelEnd[ch] = out.Bits();
  }
  for (; ch < 5; ++ch) state.codeStrings.channelEnd[ch] = out.Bits();
  out.Finish();
}

// Forms state.codeStrings from state.codeWords for channels 0 .. channelCount - 1 (0..5)
// and subbands 0 .. vqsub - 1 (0..32), each by its ABITS (0..26).
void JoinCodeWords(CodingState& state, int32_t channelCount, int32_t vqsub);

}  // namespace zrdts
