// The audio codes of one subsubframe as the packer writes them, in a plain version
// (frame_packer.cpp), an SSE2 version (frame_packer_sse2.cpp) and an AVX2 version
// (frame_packer_avx2.cpp) that differ only in how they join the eight linear codes of a
// subband: the same bits in the same order. PackFrame
// calls the one ActiveSimdPath() names; the tests compare them. Each subband's codes and
// widths follow from its ABITS alone (coding/code_layout.h), as a decoder reads them.
#pragma once
#include <cstdint>

#include "coding/code_layout.h"
#include "coding/coding_state.h"
#include "format/bit_writer.h"
#include "platform/simd.h"

namespace zrdts {

// Writes the codes of subsubframe h (0..1) of channels 0 .. channelCount - 1 (at most 5),
// subbands 0 .. vqsub - 1 (at most 32), each subband as its ABITS (0..26) lays them out:
// nothing for 0, two block codes for 1..7, eight linear codes for 8..26.
void PutCodeSlotsPlain(RegisterBitWriter& out, const CodingState& state, int32_t channelCount, int32_t vqsub,
                       int32_t h);
#if ZR_HAVE_SSE2
void PutCodeSlotsSse2(RegisterBitWriter& out, const CodingState& state, int32_t channelCount, int32_t vqsub,
                      int32_t h);
#endif
#if ZR_HAVE_AVX2
// Call only where ActiveSimdPath() is Avx2.
void PutCodeSlotsAvx2(RegisterBitWriter& out, const CodingState& state, int32_t channelCount, int32_t vqsub,
                      int32_t h);
#endif

// Per linear code width n (1..16; the kernels use 5..16): the mask of n bits in every
// 32-bit lane and the shift counts n and 2n in the low 64 bits (the count operand of the
// vector shifts), so that the vector kernels do not form them per subband.
struct LinearJoin {
  int32_t mask[4];
  int32_t n[4];
  int32_t twice[4];
};
struct LinearJoinTable {
  LinearJoin width[17];
};
constexpr LinearJoinTable MakeLinearJoinTable() {
  LinearJoinTable t{};
  for (int32_t n = 1; n <= 16; ++n) {
    LinearJoin& j = t.width[n];
    for (int lane = 0; lane < 4; ++lane) j.mask[lane] = static_cast<int32_t>((1u << n) - 1u);
    j.n[0] = n;
    j.twice[0] = 2 * n;
  }
  return t;
}
inline constexpr LinearJoinTable kLinearJoin = MakeLinearJoinTable();

// The two block codes of slots 0 and 1, n bits each (n = kBlockCodeBits[a]); the layout
// keeps each below 2^n. Both go as one write where they fit 32 bits (ABITS 1..5).
inline void PutBlockCodes(RegisterBitWriter& out, const int32_t* words, int32_t n) {
  const uint32_t v0 = static_cast<uint32_t>(words[0]);
  const uint32_t v1 = static_cast<uint32_t>(words[1]);
  if (2 * n <= 32) {
    out.Put((v0 << n) | v1, 2 * n);
  } else {
    out.Put(v0, n);
    out.Put(v1, n);
  }
}

// The loop every version shares. Kernels::PutLinearCodes(out, words, n) writes the low n
// bits (5..16) of each of the eight signed indices in slots 0..7, in slot order; wider
// codes (17..23 bits, no two of which fit one write) go one by one here.
template <class Kernels>
inline void PutCodeSlots(RegisterBitWriter& writer, const CodingState& state, int32_t channelCount,
                         int32_t vqsub, int32_t h) {
  // A local copy keeps the writer's state in registers across the loop.
  RegisterBitWriter out = writer;
  for (int32_t ch = 0; ch < channelCount; ++ch) {
    const int8_t* abits = state.abits[ch];
    for (int32_t sb = 0; sb < vqsub; ++sb) {
      const int32_t a = abits[sb];
      const int32_t* words = state.codeWords[ch][h][sb];
      if (a > kMaxBlockAbits) {
        const int32_t n = LinearCodeBits(a);
        if (n <= 16) {
          Kernels::PutLinearCodes(out, words, n);
        } else {
          const uint32_t mask = (1u << n) - 1u;
          for (int slot = 0; slot < kCodeSlots; ++slot) out.Put(static_cast<uint32_t>(words[slot]) & mask, n);
        }
      } else if (a > 0) {
        PutBlockCodes(out, words, kBlockCodeBits[a]);
      }
    }
  }
  writer = out;
}

}  // namespace zrdts
