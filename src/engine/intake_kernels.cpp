/*
 * Converts interleaved samples to 24-bit planes, and bit-buffer words to output bytes, one value
 * at a time. Float and double share one template; int16 has its own loop, as it needs scaling but
 * no NaN check or clamping. SerializeWordsAvx2 also calls the plain serialiser for the words left
 * after its vector steps.
 */
#include "engine/intake_kernels.h"

namespace zrdts {

namespace {

constexpr int kPlaneSamples = 512;

// Plane by plane, so that each plane is written sequentially.
template <typename Sample>
void DeinterleaveFloat(int32_t planes[6][512], const uint8_t* bytes) {
  for (int slot = 0; slot < kInputChannels; ++slot) {
    int32_t* plane = planes[kPlaneOfSlot[slot]];
    // Points at the slot's first sample; the inner loop then steps six samples. For float, slot 3
    // starts at byte 12, and n = 2 reads byte 60 into planes[5][2].
    const uint8_t* in = bytes + static_cast<size_t>(slot) * sizeof(Sample);
    for (int n = 0; n < kPlaneSamples; ++n) {
      plane[n] = FloatSampleToInt24(static_cast<double>(LoadSample<Sample>(in, n * kInputChannels)));
    }
  }
}

}  // namespace

void DeinterleaveInt16Scalar(int32_t planes[6][512], const uint8_t* bytes) {
  for (int slot = 0; slot < kInputChannels; ++slot) {
    int32_t* plane = planes[kPlaneOfSlot[slot]];
    const uint8_t* in = bytes + static_cast<size_t>(slot) * sizeof(int16_t);
    for (int n = 0; n < kPlaneSamples; ++n) {
      // -32768 becomes -8388608, one below the lowest float result.
      plane[n] = static_cast<int32_t>(LoadSample<int16_t>(in, n * kInputChannels)) * 256;
    }
  }
}

void DeinterleaveFloat32Scalar(int32_t planes[6][512], const uint8_t* bytes) {
  DeinterleaveFloat<float>(planes, bytes);
}

void DeinterleaveFloat64Scalar(int32_t planes[6][512], const uint8_t* bytes) {
  DeinterleaveFloat<double>(planes, bytes);
}

void SerializeWordsScalar(const uint32_t* words, int count, uint8_t* out) {
  for (int i = 0; i < count; ++i) {
    const uint32_t w = words[i];
    // For example, 0x11223344 comes out as bytes 22 11 44 33.
    out[4 * i + 0] = static_cast<uint8_t>((w >> 16) & 0xFFu);
    out[4 * i + 1] = static_cast<uint8_t>((w >> 24) & 0xFFu);
    out[4 * i + 2] = static_cast<uint8_t>(w & 0xFFu);
    out[4 * i + 3] = static_cast<uint8_t>((w >> 8) & 0xFFu);
  }
}

}  // namespace zrdts
