#include "cli/pcm_decode.h"

#include <cstring>
#include <type_traits>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace zrcli {
namespace {

// On a little-endian host the stream's bytes are already the values' layout.
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
constexpr bool kLittleEndianHost = true;
#else
constexpr bool kLittleEndianHost = false;
#endif

// The sample as a signed integer left-aligned in 32 bits, or a float/double value.
inline int32_t IntAt(const uint8_t* p, PcmEncoding e) {
  switch (e) {
    case PcmEncoding::U8: return static_cast<int32_t>(static_cast<uint32_t>(p[0] ^ 0x80) << 24);
    case PcmEncoding::S16: return static_cast<int32_t>((static_cast<uint32_t>(p[0]) << 16) | (static_cast<uint32_t>(p[1]) << 24));
    case PcmEncoding::S24:
      return static_cast<int32_t>((static_cast<uint32_t>(p[0]) << 8) | (static_cast<uint32_t>(p[1]) << 16) |
                                  (static_cast<uint32_t>(p[2]) << 24));
    default:
      if constexpr (kLittleEndianHost) {
        int32_t v;
        std::memcpy(&v, p, 4);
        return v;
      }
      return static_cast<int32_t>(static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
                                  (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24));
  }
}

inline float FloatAt(const uint8_t* p) {
  uint32_t u;
  if constexpr (kLittleEndianHost) {
    std::memcpy(&u, p, 4);
  } else {
    u = static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
        (static_cast<uint32_t>(p[3]) << 24);
  }
  float f;
  std::memcpy(&f, &u, 4);
  return f;
}

inline double DoubleAt(const uint8_t* p) {
  uint64_t u = 0;
  if constexpr (kLittleEndianHost) {
    std::memcpy(&u, p, 8);
  } else {
    for (int i = 7; i >= 0; --i) u = (u << 8) | p[i];
  }
  double d;
  std::memcpy(&d, &u, 8);
  return d;
}

// One loop per encoding, each with no decision per sample, so that the compiler can
// vectorise it. Integers left-aligned in 32 bits times 2^-31 give +-1.0 exactly.
template <typename T, PcmEncoding kEncoding>
void DecodeLoop(const uint8_t* in, size_t count, T* out) {
  constexpr size_t kStep = kEncoding == PcmEncoding::U8    ? 1
                           : kEncoding == PcmEncoding::S16 ? 2
                           : kEncoding == PcmEncoding::S24 ? 3
                           : kEncoding == PcmEncoding::F64 ? 8
                                                           : 4;
  constexpr double kScale = 1.0 / 2147483648.0;
  for (size_t i = 0; i < count; ++i) {
    const uint8_t* p = in + kStep * i;
    if constexpr (kEncoding == PcmEncoding::F32) {
      out[i] = static_cast<T>(FloatAt(p));
    } else if constexpr (kEncoding == PcmEncoding::F64) {
      out[i] = static_cast<T>(DoubleAt(p));
    } else {
      out[i] = static_cast<T>(static_cast<double>(IntAt(p, kEncoding)) * kScale);
    }
  }
}

// 24-bit samples to floats, four at a time where SSE2 is there: a sample left-aligned in 32
// bits has at most 24 significant bits, so it is exact as a float and stays exact times
// 2^-31: the value DecodeLoop gives through double. Each of four lanes takes its three
// bytes from the 16 loaded, shifted into place (lane j by j + 1 bytes), the low byte zero.
void DecodeS24ToFloat(const uint8_t* in, size_t count, float* out) {
  size_t i = 0;
#if defined(__SSE2__)
  if constexpr (kLittleEndianHost) {
    const __m128i lane[4] = {_mm_setr_epi32(-256, 0, 0, 0), _mm_setr_epi32(0, -256, 0, 0),
                             _mm_setr_epi32(0, 0, -256, 0), _mm_setr_epi32(0, 0, 0, -256)};
    const __m128 scale = _mm_set1_ps(1.0f / 2147483648.0f);
    // The 16-byte load reads 4 bytes past the four samples: two more samples must follow.
    for (; i + 6 <= count; i += 4) {
      const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 3 * i));
      __m128i v = _mm_and_si128(_mm_slli_si128(x, 1), lane[0]);
      v = _mm_or_si128(v, _mm_and_si128(_mm_slli_si128(x, 2), lane[1]));
      v = _mm_or_si128(v, _mm_and_si128(_mm_slli_si128(x, 3), lane[2]));
      v = _mm_or_si128(v, _mm_and_si128(_mm_slli_si128(x, 4), lane[3]));
      _mm_storeu_ps(out + i, _mm_mul_ps(_mm_cvtepi32_ps(v), scale));
    }
  }
#endif
  DecodeLoop<float, PcmEncoding::S24>(in + 3 * i, count - i, out + i);
}

template <typename T>
void DecodeTo(const uint8_t* in, size_t count, PcmEncoding e, T* out) {
  if constexpr (std::is_same_v<T, float>) {
    if (e == PcmEncoding::S24) return DecodeS24ToFloat(in, count, out);
  }
  switch (e) {
    case PcmEncoding::U8: return DecodeLoop<T, PcmEncoding::U8>(in, count, out);
    case PcmEncoding::S16: return DecodeLoop<T, PcmEncoding::S16>(in, count, out);
    case PcmEncoding::S24: return DecodeLoop<T, PcmEncoding::S24>(in, count, out);
    case PcmEncoding::S32: return DecodeLoop<T, PcmEncoding::S32>(in, count, out);
    case PcmEncoding::F32: return DecodeLoop<T, PcmEncoding::F32>(in, count, out);
    case PcmEncoding::F64: return DecodeLoop<T, PcmEncoding::F64>(in, count, out);
  }
}

}  // namespace

size_t PcmBytes(PcmEncoding e) {
  switch (e) {
    case PcmEncoding::U8: return 1;
    case PcmEncoding::S16: return 2;
    case PcmEncoding::S24: return 3;
    case PcmEncoding::S32:
    case PcmEncoding::F32: return 4;
    default: return 8;
  }
}

SampleKind PcmNativeKind(PcmEncoding e) {
  switch (e) {
    case PcmEncoding::U8:
    case PcmEncoding::S16: return SampleKind::Int16;
    case PcmEncoding::S32:
    case PcmEncoding::F64: return SampleKind::Float64;
    default: return SampleKind::Float32;
  }
}

bool DecodeIsCopy(PcmEncoding e, SampleKind kind) {
  if constexpr (!kLittleEndianHost) return false;
  return (e == PcmEncoding::S16 && kind == SampleKind::Int16) || (e == PcmEncoding::F32 && kind == SampleKind::Float32) ||
         (e == PcmEncoding::F64 && kind == SampleKind::Float64);
}

bool DecodePcm(const uint8_t* in, size_t count, PcmEncoding e, SampleKind kind, void* out) {
  if (DecodeIsCopy(e, kind)) {
    std::memcpy(out, in, PcmBytes(e) * count);  // the host's own layout
    return true;
  }
  switch (kind) {
    case SampleKind::Int16: {
      if (e != PcmEncoding::U8 && e != PcmEncoding::S16) return false;
      int16_t* o = static_cast<int16_t*>(out);
      if (e == PcmEncoding::S16) {
        for (size_t i = 0; i < count; ++i) {
          o[i] = static_cast<int16_t>(static_cast<uint16_t>(in[2 * i] | (in[2 * i + 1] << 8)));
        }
      } else {
        for (size_t i = 0; i < count; ++i) o[i] = static_cast<int16_t>(static_cast<uint16_t>((in[i] ^ 0x80) << 8));
      }
      return true;
    }
    case SampleKind::Float32: DecodeTo(in, count, e, static_cast<float*>(out)); return true;
    case SampleKind::Float64: DecodeTo(in, count, e, static_cast<double*>(out)); return true;
  }
  return false;
}

}  // namespace zrcli
