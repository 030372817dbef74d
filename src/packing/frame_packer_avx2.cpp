// The AVX2 version of the packer's audio codes (code_slots.h): a subband's eight linear
// codes joined in one register.
#include "packing/code_slots.h"

#if ZR_HAVE_AVX2
#include <immintrin.h>

namespace zrdts {

namespace {

struct Avx2Slots {
  // Codes of 5..16 bits joined in registers: pairs, and four at a time up to 8 bits each.
  static void PutLinearCodes(RegisterBitWriter& out, const int32_t* words, int32_t n) {
    const LinearJoin& j = kLinearJoin.width[n];
    const __m256i mask = _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(j.mask)));
    const __m128i count = _mm_loadu_si128(reinterpret_cast<const __m128i*>(j.n));
    const __m256i v = _mm256_and_si256(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(words)), mask);
    // The low 32 bits of each 64-bit lane k: slot 2k shifted up by n, slot 2k + 1 below it.
    const __m256i pairs = _mm256_or_si256(_mm256_sll_epi32(v, count), _mm256_srli_epi64(v, 32));
    if (n <= 8) {
      // The low 32 bits of each 128-bit half: its first pair shifted up by 2n, its second below.
      const __m128i count2 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(j.twice));
      const __m256i fours = _mm256_or_si256(_mm256_sll_epi32(pairs, count2), _mm256_bsrli_epi128(pairs, 8));
      out.Put(static_cast<uint32_t>(_mm256_cvtsi256_si32(fours)), 4 * n);
      out.Put(static_cast<uint32_t>(_mm_cvtsi128_si32(_mm256_extracti128_si256(fours, 1))), 4 * n);
    } else {
      const __m128i low = _mm256_castsi256_si128(pairs);
      const __m128i high = _mm256_extracti128_si256(pairs, 1);
      out.Put(static_cast<uint32_t>(_mm_cvtsi128_si32(low)), 2 * n);
      out.Put(static_cast<uint32_t>(_mm_extract_epi32(low, 2)), 2 * n);
      out.Put(static_cast<uint32_t>(_mm_cvtsi128_si32(high)), 2 * n);
      out.Put(static_cast<uint32_t>(_mm_extract_epi32(high, 2)), 2 * n);
    }
  }
};

}  // namespace

void PutCodeSlotsAvx2(RegisterBitWriter& out, const CodingState& state, int32_t channelCount, int32_t vqsub,
                      int32_t h) {
  PutCodeSlots<Avx2Slots>(out, state, channelCount, vqsub, h);
}

}  // namespace zrdts

#endif  // ZR_HAVE_AVX2
