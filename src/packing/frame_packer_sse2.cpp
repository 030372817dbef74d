// The SSE2 version of the packer's audio codes (code_slots.h).
#include "packing/code_slots.h"

#if ZR_HAVE_SSE2
#include <emmintrin.h>

namespace zrdts {

namespace {

inline __m128i Load(const int32_t* lanes) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(lanes)); }

struct Sse2Slots {
  // Codes of 5..16 bits joined in registers: pairs, and four at a time up to 8 bits each.
  static void PutLinearCodes(RegisterBitWriter& out, const int32_t* words, int32_t n) {
    const LinearJoin& j = kLinearJoin.width[n];
    const __m128i maskv = Load(j.mask);
    const __m128i count = Load(j.n);
    const __m128i v0 = _mm_and_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(words)), maskv);
    const __m128i v1 = _mm_and_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(words + 4)), maskv);
    // Lanes 0 and 2: slot 2k shifted up by n, slot 2k + 1 below it.
    const __m128i p0 = _mm_or_si128(_mm_sll_epi32(v0, count), _mm_srli_epi64(v0, 32));
    const __m128i p1 = _mm_or_si128(_mm_sll_epi32(v1, count), _mm_srli_epi64(v1, 32));
    if (n <= 8) {
      // Lane 0: the first pair shifted up by 2n, the second pair below it.
      const __m128i count2 = Load(j.twice);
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
  }
};

}  // namespace

void PutCodeSlotsSse2(RegisterBitWriter& out, const CodingState& state, int32_t channelCount, int32_t vqsub,
                      int32_t h) {
  PutCodeSlots<Sse2Slots>(out, state, channelCount, vqsub, h);
}

}  // namespace zrdts

#endif  // ZR_HAVE_SSE2
