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

// Slots 0 .. kCount - 1, every one with bits.
template <int kCount>
inline void PutSlots(RegisterBitWriter& out, const int32_t* bits, const int32_t* words) {
  for (int slot = 0; slot < kCount; ++slot) {
    const int32_t n = bits[slot];
    out.Put(static_cast<uint32_t>(words[slot]) & ((1u << n) - 1u), n);
  }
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
  for (int32_t ch = 0; ch < channelCount; ++ch) {
    for (int32_t sb = 0; sb < subs; ++sb) {
      out.Put(state.pmode[ch][sb], 1);
    }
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
    for (int32_t sb = 0; sb < count; ++sb) out.Put(SignExtended(state.abits[ch][sb]), 5);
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
              PutSlots<8>(out, bits, words);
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
