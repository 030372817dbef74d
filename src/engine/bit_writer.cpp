#include "engine/bit_writer.h"

int32_t WriteBits(uint32_t* buffer, uint32_t value, int32_t width, int32_t freeBits,
                  int32_t& wordIndex) {
  const int32_t n = width & 0xFF;
  const int32_t d = freeBits - n;
  if (freeBits == 32) {
    // Starting a word: assign, so that bits an earlier frame left below the value vanish.
    buffer[wordIndex] = value << d;
    return d;
  }
  if (d > 0) {
    buffer[wordIndex] |= value << d;
    return d;
  }
  if (d == 0) {
    buffer[wordIndex] |= value;
    ++wordIndex;
    return 32;
  }
  const int32_t k = n - freeBits;  // bits that spill into the next word
  buffer[wordIndex] |= value >> k;
  ++wordIndex;
  buffer[wordIndex] = (value & ((1u << k) - 1u)) << (32 - k);
  return 32 - k;
}

int32_t WriteBitArray(uint32_t* buffer, const int8_t* values, int8_t width, int8_t count,
                      int32_t freeBits, int32_t& wordIndex) {
  for (int32_t i = 0; i < count; ++i) {
    // Sign extension, then the value's bit pattern; callers pass values 0..2^width - 1.
    const uint32_t value = static_cast<uint32_t>(static_cast<int32_t>(values[i]));
    freeBits = WriteBits(buffer, value, width, freeBits, wordIndex);
  }
  return freeBits;
}
