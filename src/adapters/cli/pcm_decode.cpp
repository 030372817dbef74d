#include "cli/pcm_decode.h"

#include <cstring>

namespace zrcli {
namespace {

// The sample as a signed integer left-aligned in 32 bits, or a float/double value.
inline int32_t IntAt(const uint8_t* p, PcmEncoding e) {
  switch (e) {
    case PcmEncoding::U8: return static_cast<int32_t>(static_cast<uint32_t>(p[0] ^ 0x80) << 24);
    case PcmEncoding::S16: return static_cast<int32_t>((static_cast<uint32_t>(p[0]) << 16) | (static_cast<uint32_t>(p[1]) << 24));
    case PcmEncoding::S24:
      return static_cast<int32_t>((static_cast<uint32_t>(p[0]) << 8) | (static_cast<uint32_t>(p[1]) << 16) |
                                  (static_cast<uint32_t>(p[2]) << 24));
    default:
      return static_cast<int32_t>(static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
                                  (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24));
  }
}

inline float FloatAt(const uint8_t* p) {
  uint32_t u = static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
               (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
  float f;
  std::memcpy(&f, &u, 4);
  return f;
}

inline double DoubleAt(const uint8_t* p) {
  uint64_t u = 0;
  for (int i = 7; i >= 0; --i) u = (u << 8) | p[i];
  double d;
  std::memcpy(&d, &u, 8);
  return d;
}

template <typename T>
void DecodeTo(const uint8_t* in, size_t count, PcmEncoding e, T* out) {
  const size_t step = PcmBytes(e);
  // 2^-31: an integer left-aligned in 32 bits, scaled to +-1.0 exactly.
  constexpr double kScale = 1.0 / 2147483648.0;
  for (size_t i = 0; i < count; ++i, in += step) {
    if (e == PcmEncoding::F32) {
      out[i] = static_cast<T>(FloatAt(in));
    } else if (e == PcmEncoding::F64) {
      out[i] = static_cast<T>(DoubleAt(in));
    } else {
      out[i] = static_cast<T>(static_cast<double>(IntAt(in, e)) * kScale);
    }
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

bool DecodePcm(const uint8_t* in, size_t count, PcmEncoding e, SampleKind kind, void* out) {
  switch (kind) {
    case SampleKind::Int16: {
      if (e != PcmEncoding::U8 && e != PcmEncoding::S16) return false;
      int16_t* o = static_cast<int16_t*>(out);
      const size_t step = PcmBytes(e);
      for (size_t i = 0; i < count; ++i, in += step) o[i] = static_cast<int16_t>(IntAt(in, e) >> 16);
      return true;
    }
    case SampleKind::Float32: DecodeTo(in, count, e, static_cast<float*>(out)); return true;
    case SampleKind::Float64: DecodeTo(in, count, e, static_cast<double*>(out)); return true;
  }
  return false;
}

}  // namespace zrcli
