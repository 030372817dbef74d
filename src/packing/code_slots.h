// The audio codes of one subsubframe as the packer writes them, in a plain version
// (frame_packer.cpp) and an SSE2 version (frame_packer_sse2.cpp) that differ only in how
// they find the used slots and join equal-width codes: the same bits in the same order.
// PackFrame calls the one ActiveSimdPath() names; the tests compare them.
#pragma once
#include <cstdint>

#include "coding/coding_state.h"
#include "format/bit_writer.h"
#include "platform/simd.h"

namespace zrdts {

// Writes the codes of subsubframe h (0..1) of channels 0 .. channelCount - 1 (at most 5),
// subbands 0 .. vqsub - 1 (at most 32): each slot with a positive width in slot order.
void PutCodeSlotsPlain(RegisterBitWriter& out, const CodingState& state, int32_t channelCount, int32_t vqsub,
                       int32_t h);
#if ZR_HAVE_SSE2
void PutCodeSlotsSse2(RegisterBitWriter& out, const CodingState& state, int32_t channelCount, int32_t vqsub,
                      int32_t h);
#endif

// Slots 0 .. kCount - 1 (an even count), every one with bits. Neighbouring codes that fit
// one 32-bit write together go as one: the same bits in the same order.
template <int kCount>
inline void PutSlots(RegisterBitWriter& out, const int32_t* bits, const int32_t* words) {
  for (int slot = 0; slot < kCount; slot += 2) {
    const int32_t n0 = bits[slot];
    const int32_t n1 = bits[slot + 1];
    const uint32_t v0 = static_cast<uint32_t>(words[slot]) & ((1u << n0) - 1u);
    const uint32_t v1 = static_cast<uint32_t>(words[slot + 1]) & ((1u << n1) - 1u);
    if (n0 + n1 <= 32) {
      out.Put(static_cast<uint32_t>((uint64_t{v0} << n1) | v1), n0 + n1);
    } else {
      out.Put(v0, n0);
      out.Put(v1, n1);
    }
  }
}

// The loop both versions share. Kernels::UsedSlots(bits) sets bit s where slot s has bits;
// Kernels::PutEightSlots writes all eight slots of a linear subband.
template <class Kernels>
inline void PutCodeSlots(RegisterBitWriter& writer, const CodingState& state, int32_t channelCount,
                         int32_t vqsub, int32_t h) {
  // A local copy keeps the writer's state in registers across the loop.
  RegisterBitWriter out = writer;
  for (int32_t ch = 0; ch < channelCount; ++ch) {
    for (int32_t sb = 0; sb < vqsub; ++sb) {
      const int32_t* bits = state.codeBits[ch][h][sb];
      const int32_t* words = state.codeWords[ch][h][sb];
      // Slots without bits write nothing. A subband uses all eight slots (linear codes),
      // the first two (block codes) or none, so those three cases run without a branch
      // per slot.
      switch (Kernels::UsedSlots(bits)) {
        case 0x00:
          break;
        case 0x03:
          PutSlots<2>(out, bits, words);
          break;
        case 0xFF:
          Kernels::PutEightSlots(out, bits, words);
          break;
        default:
          for (int32_t slot = 0; slot < kCodeSlots; ++slot) {
            const int32_t n = bits[slot];
            if (n <= 0) continue;
            out.Put(static_cast<uint32_t>(words[slot]) & ((1u << n) - 1u), n);
          }
          break;
      }
    }
  }
  writer = out;
}

}  // namespace zrdts
