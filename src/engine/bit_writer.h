// The frame's bit writer. A frame is an array of 32-bit words filled from the most
// significant bit of word 0 onwards; the bitstream is bit 31 down to bit 0 of each word,
// word after word. Turning words into output bytes is the burst writer's business.
#pragma once
#include <cstdint>

// Position of the writer. freeBits is 1..32 (32: the current word is not started yet);
// a write that fills a word exactly moves on to the next word with 32 free bits.
// Bit position from the start of the buffer: 32 * wordIndex + (32 - freeBits).
struct BitCursor {
  int32_t freeBits;
  int32_t wordIndex;
};

// Writes the low `width` bits of `value` (value < 2^width, width 1..31; only the low
// 8 bits of width count) at the cursor and returns the new freeBits; wordIndex advances
// in place. A write that starts a word assigns the whole word (clearing the bits below
// the value); a write into a started word only ORs. No bounds or width checks: callers
// keep every value inside its width and the frame inside its buffer.
int32_t WriteBits(uint32_t* buffer, uint32_t value, int32_t width, int32_t freeBits,
                  int32_t& wordIndex);

// Writes `count` signed bytes, each sign-extended and written with `width` bits in array
// order, exactly as WriteBits would. count <= 0 writes nothing and returns freeBits.
// Every value must lie in 0..2^width - 1.
int32_t WriteBitArray(uint32_t* buffer, const int8_t* values, int8_t width, int8_t count,
                      int32_t freeBits, int32_t& wordIndex);
