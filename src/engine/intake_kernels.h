// The kernels of the sample intake and of the burst serialisation, each in a plain version
// (intake_kernels.cpp, always compiled), an SSE2 version (intake_kernels_sse2.cpp, where
// platform/simd.h offers it) and an AVX2 version (intake_kernels_avx2.cpp, run only where
// the processor has AVX2), all giving the same values bit for bit. The engine calls the version of the path ActiveSimdPath() names
// (frame_pipeline.cpp); the tests compare them.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "platform/simd.h"

namespace zrdts {

constexpr int kInputChannels = 6;
// Plane of each interleaved input slot: L, R, C, LFE, Ls, Rs go to planes 1, 2, 0, 5, 3, 4.
constexpr int kPlaneOfSlot[kInputChannels] = {1, 2, 0, 5, 3, 4};
constexpr double kFullScale = 8388607.0;

// Truncates toward zero. NaN gives 0 and the value is held to -1.0..+1.0 first, so a
// sample outside the contract cannot leave the 24-bit range (or the int32 range).
inline int32_t FloatSampleToInt24(double value) {
  if (!(value == value)) return 0;
  if (value > 1.0) value = 1.0;
  if (value < -1.0) value = -1.0;
  return static_cast<int32_t>(value * kFullScale);
}

// The vector kernels convert floats with the same results without any double: for a float
// x, let h = min(|x|, 1) (NaN stays NaN; infinities give 1). A = h * 2^23 is formed by
// adding 23 to the exponent field (kTimes2To23 to the bits): exact for a normal h, and for
// h = 0 or a denormal h it gives a normal A with 0 < A < 2^-103, which does the same below.
// I = trunc(A) lies in 0..2^23 and converts back exactly, and F = A - I in [0, 1) is exact
// (A itself when I is 0, else A/2 <= I <= A). The contract's value is trunc(h * 8388607) =
// floor(h * 2^23 - h) = I + floor(F - h) with F - h in (-1, 1): so it is I - 1 where F < h,
// else I (an exact float comparison; where I is 0, F = A >= h and nothing is taken off,
// also for the small A of a zero or denormal h), and the sign of x is applied to it. A NaN
// h has bits above 0x7F800000, so A is a negative float of magnitude below 2^-103: I is 0,
// and a comparison with a NaN is false, so the result is 0. Every step is exact, so the
// rounding mode does not matter, and with denormals taken as zero the comparison sees h as
// 0 and the result is 0 as well. (Tests: every exponent of both signs, NaN payloads and
// both zeros included; checked once over all 2^32 floats.)
constexpr int32_t kTimes2To23 = 23 << 23;

// Sample `index` of type Sample read from `bytes` at any alignment, in native byte order.
template <typename Sample>
inline Sample LoadSample(const uint8_t* bytes, size_t index) {
  Sample value;
  std::memcpy(&value, bytes + index * sizeof(Sample), sizeof(Sample));
  return value;
}

// One interleaved input frame (512 sample frames of six samples L, R, C, LFE, Ls, Rs, at any
// alignment) into the six planes C, L, R, Ls, Rs, LFE on the 24-bit scale: int16 times 256;
// float and double through FloatSampleToInt24.
void DeinterleaveInt16Scalar(int32_t planes[6][512], const uint8_t* bytes);
void DeinterleaveFloat32Scalar(int32_t planes[6][512], const uint8_t* bytes);
void DeinterleaveFloat64Scalar(int32_t planes[6][512], const uint8_t* bytes);

// The first `count` words (0..512) of the frame's bit buffer as 4 * count bytes: per word its
// high 16 bits, then its low 16 bits, each low byte first (bytes 2, 3, 0, 1 of the word's
// little-endian form). Writes nothing beyond them; out needs no alignment.
void SerializeWordsScalar(const uint32_t* words, int count, uint8_t* out);

#if ZR_HAVE_SSE2
void DeinterleaveInt16Sse2(int32_t planes[6][512], const uint8_t* bytes);
void DeinterleaveFloat32Sse2(int32_t planes[6][512], const uint8_t* bytes);
void DeinterleaveFloat64Sse2(int32_t planes[6][512], const uint8_t* bytes);
void SerializeWordsSse2(const uint32_t* words, int count, uint8_t* out);
#endif
#if ZR_HAVE_AVX2
// The input is read with unaligned loads; bytes need no alignment.
void DeinterleaveInt16Avx2(int32_t planes[6][512], const uint8_t* bytes);
void DeinterleaveFloat32Avx2(int32_t planes[6][512], const uint8_t* bytes);
void DeinterleaveFloat64Avx2(int32_t planes[6][512], const uint8_t* bytes);
void SerializeWordsAvx2(const uint32_t* words, int count, uint8_t* out);
#endif

}  // namespace zrdts
