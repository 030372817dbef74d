// The SSE2 version of the packer's audio codes (code_slots.h).
#include "packing/code_slots.h"

#if ZR_HAVE_SSE2
#include <emmintrin.h>

namespace zrdts {

namespace {

struct Sse2Slots {
  static int UsedSlots(const int32_t* bits) {
    static_assert(kCodeSlots == 8, "two vectors of slots");
    const __m128i zero = _mm_setzero_si128();
    const __m128i lo = _mm_cmpgt_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(bits)), zero);
    const __m128i hi = _mm_cmpgt_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(bits + 4)), zero);
    return _mm_movemask_ps(_mm_castsi128_ps(lo)) | (_mm_movemask_ps(_mm_castsi128_ps(hi)) << 4);
  }

  // Where the eight widths are equal (as the quantiser writes them) and small, the codes are
  // joined in registers: pairs up to 16 bits each, four at a time up to 8 bits each;
  // otherwise as PutSlots<8>.
  static void PutEightSlots(RegisterBitWriter& out, const int32_t* bits, const int32_t* words) {
    const int32_t n = bits[0];
    const __m128i width = _mm_set1_epi32(n);
    const __m128i b0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bits));
    const __m128i b1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bits + 4));
    const bool uniform =
        _mm_movemask_epi8(_mm_and_si128(_mm_cmpeq_epi32(b0, width), _mm_cmpeq_epi32(b1, width))) == 0xFFFF;
    if (uniform && n <= 16) {
      const __m128i mask = _mm_set1_epi32(static_cast<int32_t>((1u << n) - 1u));
      const __m128i count = _mm_cvtsi32_si128(n);
      const __m128i v0 = _mm_and_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(words)), mask);
      const __m128i v1 = _mm_and_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(words + 4)), mask);
      // Lanes 0 and 2: slot 2k shifted up by n, slot 2k + 1 below it.
      const __m128i p0 = _mm_or_si128(_mm_sll_epi32(v0, count), _mm_srli_epi64(v0, 32));
      const __m128i p1 = _mm_or_si128(_mm_sll_epi32(v1, count), _mm_srli_epi64(v1, 32));
      if (n <= 8) {
        // Lane 0: the first pair shifted up by 2n, the second pair below it.
        const __m128i count2 = _mm_cvtsi32_si128(2 * n);
        const __m128i q0 = _mm_or_si128(_mm_sll_epi32(p0, count2), _mm_srli_si128(p0, 8));
        const __m128i q1 = _mm_or_si128(_mm_sll_epi32(p1, count2), _mm_srli_si128(p1, 8));
        out.Put(static_cast<uint32_t>(_mm_cvtsi128_si32(q0)), 4 * n);
        out.Put(static_cast<uint32_t>(_mm_cvtsi128_si32(q1)), 4 * n);
      } else {
        out.Put(static_cast<uint32_t>(_mm_cvtsi128_si32(p0)), 2 * n);
        out.Put(static_cast<uint32_t>(_mm_cvtsi128_si32(_mm_srli_si128(p0, 8))), 2 * n);
        out.Put(static_cast<uint32_t>(_mm_cvtsi128_si32(p1)), 2 * n);
        out.Put(static_cast<uint32_t>(_mm_cvtsi128_si32(_mm_srli_si128(p1, 8))), 2 * n);
      }
      return;
    }
    PutSlots<8>(out, bits, words);
  }
};

}  // namespace

void PutCodeSlotsSse2(RegisterBitWriter& out, const CodingState& state, int32_t channelCount, int32_t vqsub,
                      int32_t h) {
  PutCodeSlots<Sse2Slots>(out, state, channelCount, vqsub, h);
}

}  // namespace zrdts

#endif  // ZR_HAVE_SSE2
