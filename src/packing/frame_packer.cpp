#include "packing/frame_packer.h"

#include "coding/coding_state.h"
#include "format/float_to_int.h"
#include "format/stream_params.h"
#include "packing/hfreq_random.h"

#include "platform/simd.h"
#if ZR_HAVE_SSE2
#include <emmintrin.h>
#endif

namespace zrdts {

namespace {

constexpr uint32_t kDsync = 0xFFFF;
constexpr uint32_t kSideInfoCrc = 0xFFFF;

inline int32_t BitPosition(int32_t freeBits, int32_t wordIndex) {
  return (wordIndex + 1) * 32 - freeBits;
}

// floor(s + 0.5) with the sum in single precision, as the 8-bit two's complement code.
// The samples arrive clamped to -128..127; the saturating conversion keeps even a stray
// value defined.
inline uint32_t LfeCode(float sample) {
  const float sum = sample + 0.5f;
  return static_cast<uint32_t>(FloorToInt32(sum)) & 0xFFu;
}

// A small field's byte as WriteBitArray writes it; callers keep it in 0..2^width - 1.
inline uint32_t SignExtended(int8_t value) {
  return static_cast<uint32_t>(static_cast<int32_t>(value));
}

// Bit s set where slot s has bits to write.
inline int UsedSlots(const int32_t* bits) {
#if ZR_HAVE_SSE2
  static_assert(kCodeSlots == 8, "two vectors of slots");
  const __m128i zero = _mm_setzero_si128();
  const __m128i lo = _mm_cmpgt_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(bits)), zero);
  const __m128i hi = _mm_cmpgt_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(bits + 4)), zero);
  return _mm_movemask_ps(_mm_castsi128_ps(lo)) | (_mm_movemask_ps(_mm_castsi128_ps(hi)) << 4);
#else
  int used = 0;
  for (int slot = 0; slot < kCodeSlots; ++slot) used |= (bits[slot] > 0 ? 1 : 0) << slot;
  return used;
#endif
}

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

// All eight slots of a linear subband. Where the eight widths are equal (as the quantiser
// writes them) and small, the codes are joined in registers: pairs up to 16 bits each, four
// at a time up to 8 bits each; otherwise as PutSlots<8>.
inline void PutEightSlots(RegisterBitWriter& out, const int32_t* bits, const int32_t* words) {
#if ZR_HAVE_SSE2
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
#endif
  PutSlots<8>(out, bits, words);
}

}  // namespace

int32_t PackFrame(uint32_t* frameBuffer, BitCursor& cursor, const StreamParams& params,
                  const CodingState& state, int32_t channelCount) {
  const int32_t startBits = BitPosition(cursor.freeBits, cursor.wordIndex);
  // Same bits as WriteBits call by call, with the current word kept in a register.
  RegisterBitWriter out(frameBuffer, cursor);

  const int32_t subs = params.subs;
  const int32_t vqsub = params.vqsub;
  const int32_t subsubframes = params.subsubframes;

  // SSC and PSC.
  out.Put(static_cast<uint32_t>(subsubframes - 1), 2);
  out.Put(0, 3);

  // PMODE over all active subbands, then PVQ of the predicted ones below VQSUB.
  // A channel's PMODE bits (at most 32) go as one write.
  for (int32_t ch = 0; ch < channelCount; ++ch) {
    uint32_t flags = 0;
    for (int32_t sb = 0; sb < subs; ++sb) flags = (flags << 1) | state.pmode[ch][sb];
    if (subs > 0) out.Put(flags, subs);
  }
  for (int32_t ch = 0; ch < channelCount; ++ch) {
    for (int32_t sb = 0; sb < vqsub; ++sb) {
      if (state.pmode[ch][sb] == 1) {
        out.Put(static_cast<uint32_t>(state.pvqIndex[ch][sb]), 12);
      }
    }
  }

  // ABITS as plain 5-bit values, one run per channel.
  for (int32_t ch = 0; ch < channelCount; ++ch) {
    const int32_t count = static_cast<int8_t>(vqsub);
    // Six 5-bit fields per write.
    int32_t sb = 0;
    for (; sb + 6 <= count; sb += 6) {
      uint32_t six = 0;
      for (int32_t i = 0; i < 6; ++i) six = (six << 5) | SignExtended(state.abits[ch][sb + i]);
      out.Put(six, 30);
    }
    for (; sb < count; ++sb) out.Put(SignExtended(state.abits[ch][sb]), 5);
  }

  // TMODE as plain 2-bit values, only where a subband is allocated.
  if (subsubframes > 1) {
    for (int32_t ch = 0; ch < channelCount; ++ch) {
      for (int32_t sb = 0; sb < vqsub; ++sb) {
        if (state.abits[ch][sb] != 0) {
          out.Put(state.tmode[ch][sb] != 0 ? 1u : 0u, 2);
        }
      }
    }
  }

  // Scale factors as plain 7-bit indexes: allocated subbands below VQSUB (two where the
  // subband has a transient), then every VQ-coded subband with exactly one.
  for (int32_t ch = 0; ch < channelCount; ++ch) {
    for (int32_t sb = 0; sb < vqsub; ++sb) {
      if (state.abits[ch][sb] == 0) continue;
      const int8_t* index = reinterpret_cast<const int8_t*>(state.scaleIndex[ch][sb]);
      out.Put(SignExtended(index[0]), 7);
      if (state.tmode[ch][sb] != 0) out.Put(SignExtended(index[1]), 7);
    }
    for (int32_t sb = vqsub; sb < subs; ++sb) {
      const int8_t* index = reinterpret_cast<const int8_t*>(state.scaleIndex[ch][sb]);
      out.Put(SignExtended(index[0]), 7);
    }
  }

  if (params.cpf != 0) {
    out.Put(kSideInfoCrc, 16);
  }

  // HFREQ: random VQ vectors for the subbands above the allocation range, in stream order.
  for (int32_t ch = 0; ch < channelCount; ++ch) {
    for (int32_t sb = vqsub; sb < subs; ++sb) {
      out.Put(NextHfreqIndex(), 10);
    }
  }

  if (params.lff == 2) {
    for (int32_t i = 0; i < kLfeSamplesPerFrame; ++i) {
      out.Put(LfeCode(state.lfeSamples[i]), 8);
    }
    // The 8-bit LFE scale field holds the 7-bit index, so its top bit is always 0.
    out.Put(state.lfeScaleIndex, 8);
  }

  // Audio data, subsubframe by subsubframe, each closed by DSYNC when ASPF asks for it;
  // the last one always is.
  for (int32_t h = 0; h < subsubframes; ++h) {
    if (h < kSubsubframes) {
      for (int32_t ch = 0; ch < channelCount; ++ch) {
        for (int32_t sb = 0; sb < vqsub; ++sb) {
          const int32_t* bits = state.codeBits[ch][h][sb];
          const int32_t* words = state.codeWords[ch][h][sb];
          // Slots without bits write nothing. A subband uses all eight slots (linear codes),
          // the first two (block codes) or none, so those three cases run without a branch
          // per slot.
          switch (UsedSlots(bits)) {
            case 0x00:
              break;
            case 0x03:
              PutSlots<2>(out, bits, words);
              break;
            case 0xFF:
              PutEightSlots(out, bits, words);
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
    }
    if (params.aspf == 1 || h == subsubframes - 1) {
      out.Put(kDsync, 16);
    }
  }

  cursor = out.Finish();
  return BitPosition(cursor.freeBits, cursor.wordIndex) - startBits;
}

}  // namespace zrdts
