#include "packing/frame_packer.h"

#include <cstring>

#include "coding/coding_state.h"
#include "format/float_to_int.h"
#include "format/stream_params.h"
#include "format/frame_dimensions.h"
#include "packing/hfreq_random.h"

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

// A channel's 32 per-subband bytes (abits, tmode, pmode) read eight to a word: the words
// of bytes[0..31] and, for the first `count` (0..32) of them, masks that keep those bytes
// and clear the others, in memory order on any byte order.
inline uint64_t EightBytes(const uint8_t* bytes) {
  uint64_t word;
  std::memcpy(&word, bytes, sizeof word);
  return word;
}
constexpr uint8_t kKeepPattern[64] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
                                      0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
                                      0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
inline uint64_t KeepMask(int32_t count, int32_t group) { return EightBytes(kKeepPattern + 32 - count + 8 * group); }

// Whether any of bytes[0 .. count - 1] is zero.
inline bool AnyByteZero(const uint8_t* bytes, int32_t count) {
  constexpr uint64_t kLow = 0x0101010101010101u;
  constexpr uint64_t kHigh = 0x8080808080808080u;
  uint64_t found = 0;
  for (int32_t g = 0; g < 4; ++g) {
    // The bytes past count become 0xFF, never zero.
    const uint64_t word = EightBytes(bytes + 8 * g) | ~KeepMask(count, g);
    // Non-zero exactly when some byte of the word is zero.
    found |= (word - kLow) & ~word & kHigh;
  }
  return found != 0;
}

// Whether any of bytes[0 .. count - 1] is not zero.
inline bool AnyByteSet(const uint8_t* bytes, int32_t count) {
  uint64_t found = 0;
  for (int32_t g = 0; g < 4; ++g) found |= EightBytes(bytes + 8 * g) & KeepMask(count, g);
  return found != 0;
}

// The PMODE flags (each 0 or 1) of subbands 0 .. subs - 1 (1..32) as a subs-bit field,
// subband 0 the most significant bit.
inline uint32_t PmodeFlags(const uint8_t* pmode, int32_t subs) {
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
  // The product gathers bit 0 of the eight bytes into its top byte, the first byte highest;
  // no two of them meet, so nothing carries.
  constexpr uint64_t kGather = 0x8040201008040201u;
  uint32_t flags = 0;
  for (int32_t g = 0; g < 4; ++g) {
    const uint64_t word = EightBytes(pmode + 8 * g) & KeepMask(subs, g);
    flags = (flags << 8) | static_cast<uint32_t>((word * kGather) >> 56);
  }
  return flags >> (32 - subs);
#else
  uint32_t flags = 0;
  for (int32_t sb = 0; sb < subs; ++sb) flags = (flags << 1) | pmode[sb];
  return flags;
#endif
}

// A small field's byte as WriteBitArray writes it; callers keep it in 0..2^width - 1.
inline uint32_t SignExtended(int8_t value) {
  return static_cast<uint32_t>(static_cast<int32_t>(value));
}

// `count` 7-bit fields (each below 128) in order, fields[0], fields[stride], ..., four to
// a write.
inline void PutSevenBitFields(RegisterBitWriter& out, const uint8_t* fields, int32_t stride, int32_t count) {
  int32_t i = 0;
  for (; i + 4 <= count; i += 4) {
    const uint8_t* f = fields + i * stride;
    const uint32_t four = (uint32_t{f[0]} << 21) | (uint32_t{f[stride]} << 14) |
                          (uint32_t{f[2 * stride]} << 7) | f[3 * stride];
    out.Put(four, 28);
  }
  if (i < count) {
    uint32_t rest = 0;
    for (int32_t k = i; k < count; ++k) rest = (rest << 7) | fields[k * stride];
    out.Put(rest, 7 * (count - i));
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

  // PMODE over all active subbands, then PVQ of the predicted ones below VQSUB. A channel's
  // PMODE bits (at most 32) go as one write; a channel without any has no PVQ fields.
  uint32_t predicted[kMaxPrimaryChannels];
  for (int32_t ch = 0; ch < channelCount; ++ch) {
    uint32_t flags = 0;
    if (subs > 0) {
      flags = PmodeFlags(state.pmode[ch], subs);
      out.Put(flags, subs);
    }
    predicted[ch] = flags;
  }
  for (int32_t ch = 0; ch < channelCount; ++ch) {
    if (predicted[ch] == 0) continue;
    if (vqsub > 0 && vqsub <= subs) {
      // The flags of subbands 0 .. vqsub - 1 (subband 0 the highest bit), set bits in turn.
      uint32_t below = predicted[ch] >> (subs - vqsub);
      while (below != 0) {
        const int32_t top = 31 - __builtin_clz(below);
        out.Put(static_cast<uint32_t>(state.pvqIndex[ch][vqsub - 1 - top]), 12);
        below ^= 1u << top;
      }
      continue;
    }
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

  // The common channel has every subband below VQSUB allocated and none with a transient:
  // its TMODE fields are all 0 and its scale factors the first index of every subband.
  bool steady[kMaxPrimaryChannels];
  for (int32_t ch = 0; ch < channelCount; ++ch) {
    const bool unallocated = AnyByteZero(reinterpret_cast<const uint8_t*>(state.abits[ch]), vqsub);
    steady[ch] = !unallocated && !AnyByteSet(state.tmode[ch], vqsub);
  }

  // TMODE as plain 2-bit values, only where a subband is allocated: the fields of sixteen
  // subbands at a time joined into one write of up to 32 bits, without a branch per field.
  if (subsubframes > 1) {
    for (int32_t ch = 0; ch < channelCount; ++ch) {
      if (steady[ch]) {
        for (int32_t width = 2 * vqsub; width > 0; width -= 32) out.Put(0, width < 32 ? width : 32);
        continue;
      }
      for (int32_t first = 0; first < vqsub; first += 16) {
        const int32_t last = first + 16 < vqsub ? first + 16 : vqsub;
        uint32_t fields = 0;
        int32_t width = 0;
        for (int32_t sb = first; sb < last; ++sb) {
          const uint32_t allocated = state.abits[ch][sb] != 0 ? 1u : 0u;
          const int32_t shift = static_cast<int32_t>(2 * allocated);
          fields = (fields << shift) | (allocated & (state.tmode[ch][sb] != 0 ? 1u : 0u));
          width += shift;
        }
        if (width > 0) out.Put(fields, width);
      }
    }
  }

  // Scale factors as plain 7-bit indexes: allocated subbands below VQSUB (two where the
  // subband has a transient), then every VQ-coded subband with exactly one. A channel's
  // indexes are gathered in stream order without a branch per subband, then written four
  // to a write.
  for (int32_t ch = 0; ch < channelCount; ++ch) {
    if (steady[ch]) {
      PutSevenBitFields(out, &state.scaleIndex[ch][0][0], 2, subs);
      continue;
    }
    uint8_t fields[2 * kSubbands + 1];
    int32_t count = 0;
    for (int32_t sb = 0; sb < vqsub; ++sb) {
      const int32_t allocated = state.abits[ch][sb] != 0 ? 1 : 0;
      fields[count] = state.scaleIndex[ch][sb][0];
      count += allocated;
      fields[count] = state.scaleIndex[ch][sb][1];
      count += allocated & (state.tmode[ch][sb] != 0 ? 1 : 0);
    }
    for (int32_t sb = vqsub; sb < subs; ++sb) fields[count++] = state.scaleIndex[ch][sb][0];
    PutSevenBitFields(out, fields, 1, count);
  }

  if (params.cpf != 0) {
    out.Put(kSideInfoCrc, 16);
  }

  // HFREQ: random VQ vectors for the subbands above the allocation range, in stream order,
  // three 10-bit indices to a write.
  if (vqsub < subs) {
    const int32_t count = channelCount * (subs - vqsub);
    int32_t i = 0;
    for (; i + 3 <= count; i += 3) {
      const uint32_t first = NextHfreqIndex();
      const uint32_t second = NextHfreqIndex();
      out.Put((first << 20) | (second << 10) | NextHfreqIndex(), 30);
    }
    for (; i < count; ++i) out.Put(NextHfreqIndex(), 10);
  }

  if (params.lff == 2) {
    // Four 8-bit codes to a write.
    static_assert(kLfeSamplesPerFrame % 4 == 0, "whole writes of four LFE codes");
    for (int32_t i = 0; i < kLfeSamplesPerFrame; i += 4) {
      const float* x = state.lfeSamples + i;
      out.Put((LfeCode(x[0]) << 24) | (LfeCode(x[1]) << 16) | (LfeCode(x[2]) << 8) | LfeCode(x[3]), 32);
    }
    // The 8-bit LFE scale field holds the 7-bit index, so its top bit is always 0.
    out.Put(state.lfeScaleIndex, 8);
  }

  // Audio data, subsubframe by subsubframe, each closed by DSYNC when ASPF asks for it;
  // the last one always is. The quantiser joined each subsubframe's codes in this order.
  int32_t codeBits = 0;
  if (channelCount > 0) {
    codeBits = state.codeStrings.channelEnd[channelCount < kMaxPrimaryChannels ? channelCount - 1
                                                                               : kMaxPrimaryChannels - 1];
  }
  for (int32_t h = 0; h < subsubframes; ++h) {
    if (h < kSubsubframes) out.PutWords(state.codeStrings.words[h], codeBits);
    if (params.aspf == 1 || h == subsubframes - 1) {
      out.Put(kDsync, 16);
    }
  }

  cursor = out.Finish();
  return BitPosition(cursor.freeBits, cursor.wordIndex) - startBits;
}

}  // namespace zrdts
