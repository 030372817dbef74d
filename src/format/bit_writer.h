// The frame's bit writer. A frame is an array of 32-bit words filled from the most
// significant bit of word 0 onwards; the bitstream is bit 31 down to bit 0 of each word,
// word after word. Turning words into output bytes is the burst writer's business.
#pragma once
#include <cstdint>

#include "platform/simd.h"
#if ZR_HAVE_SSE2
#include <emmintrin.h>
#endif

namespace zrdts {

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
inline int32_t WriteBits(uint32_t* buffer, uint32_t value, int32_t width, int32_t freeBits,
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

// Writes `count` signed bytes, each sign-extended and written with `width` bits in array
// order, exactly as WriteBits would. count <= 0 writes nothing and returns freeBits.
// Every value must lie in 0..2^width - 1.
inline int32_t WriteBitArray(uint32_t* buffer, const int8_t* values, int8_t width, int8_t count,
                             int32_t freeBits, int32_t& wordIndex) {
  for (int32_t i = 0; i < count; ++i) {
    // Sign extension, then the value's bit pattern; callers pass values 0..2^width - 1.
    const uint32_t value = static_cast<uint32_t>(static_cast<int32_t>(values[i]));
    freeBits = WriteBits(buffer, value, width, freeBits, wordIndex);
  }
  return freeBits;
}

// The same writes with the current word held in a register: a sequence of Put calls
// followed by Finish leaves the buffer and the cursor exactly as the same sequence of
// WriteBits calls from that cursor would (the started word at the cursor keeps every bit it
// had, words started here are assigned, nothing behind the last started word is touched).
// Put takes width 1..32 (not masked) and value < 2^width, so that callers may join
// neighbouring fields into one write. The buffer is complete only after Finish.
class RegisterBitWriter {
 public:
  RegisterBitWriter(uint32_t* buffer, BitCursor cursor)
      : buffer_(buffer), word_(buffer + cursor.wordIndex), first_(buffer + cursor.wordIndex),
        filled_(32 - cursor.freeBits) {
    if (filled_ > 0) {
      const uint32_t old = *word_;
      acc_ = old >> cursor.freeBits;
      firstLow_ = old & ((1u << cursor.freeBits) - 1u);
    }
  }

  // Every call stores the current word, complete or not: the branch-free form. A word not
  // complete yet is stored again by a later Put or by Finish, since width is never 0.
  inline void Put(uint32_t value, int32_t width) {
    acc_ = (acc_ << width) | value;
    filled_ += width;
    const int32_t full = filled_ >> 5;  // 0 or 1: filled_ stays below 64
    filled_ &= 31;
    *word_ = static_cast<uint32_t>(acc_ >> filled_);
    word_ += full;
  }

  // Appends the first `bits` (0 or more) bits of a run of words in the frame's bit order
  // (bit 31 of words[0] first), as Put(words[i], 32) word by word and then the leading
  // bits % 32 bits of the next word would; reads words[0 .. ceil(bits / 32) - 1] only.
  // Whole words go through a funnel shift by the writer's fill, which is the same for each.
  inline void PutWords(const uint32_t* words, int32_t bits) {
    const int32_t whole = bits >> 5;
    const int32_t rest = bits & 31;
    if (whole > 0) {
      // Output word i takes the low filled_ bits before source word i, then its high bits.
      // Two shifts (the first by one) keep each count below 32 also when filled_ is 0.
      uint32_t* out = word_;
      const int32_t down = filled_;
      const int32_t up = 31 - filled_;
      out[0] = static_cast<uint32_t>(((acc_ << 32) | words[0]) >> down);
      int32_t i = 1;
#if ZR_HAVE_SSE2
      // Four words at a time; a shift by 32 (filled_ 0) clears a lane, as needed.
      const __m128i downCount = _mm_cvtsi32_si128(down);
      const __m128i upCount = _mm_cvtsi32_si128(32 - down);
      for (; i + 4 <= whole; i += 4) {
        const __m128i current = _mm_loadu_si128(reinterpret_cast<const __m128i*>(words + i));
        const __m128i previous = _mm_loadu_si128(reinterpret_cast<const __m128i*>(words + i - 1));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i),
                         _mm_or_si128(_mm_sll_epi32(previous, upCount), _mm_srl_epi32(current, downCount)));
      }
#endif
      for (; i < whole; ++i) out[i] = ((words[i - 1] << 1) << up) | (words[i] >> down);
      word_ += whole;
      acc_ = words[whole - 1];
    }
    if (rest > 0) Put(words[whole] >> (32 - rest), rest);
  }

  // Stores the started word (its unwritten low bits zero) and returns the cursor.
  BitCursor Finish() {
    if (filled_ > 0) *word_ = static_cast<uint32_t>(acc_ << (32 - filled_));
    // The bits below the cursor of the word first written are kept, as an OR keeps them.
    *first_ |= firstLow_;
    BitCursor cursor;
    cursor.freeBits = 32 - filled_;
    cursor.wordIndex = static_cast<int32_t>(word_ - buffer_);
    return cursor;
  }

 private:
  uint32_t* buffer_;
  uint32_t* word_;
  uint32_t* first_;
  uint64_t acc_ = 0;
  uint32_t firstLow_ = 0;
  int32_t filled_;
};

// Joins fields into two runs of 32-bit words at once, each from bit 31 of its words[0] on
// in the frame's bit order, so that a frame writer can append a run with PutWords. Both
// runs take fields of the same widths in step (the two halves of a frame's audio codes
// have one layout), so they share one position and one branch-free step per field, as
// RegisterBitWriter::Put. The runs are complete after Finish, the unwritten bits of their
// last word zero; nothing beyond that word is written.
class TwinBitWriter {
 public:
  TwinBitWriter(uint32_t* first, uint32_t* second) : first_(first), second_(second) {}

  // first and second below 2^width, width 1..32: one field for each run.
  inline void Put(uint32_t first, uint32_t second, int32_t width) {
    acc0_ = (acc0_ << width) | first;
    acc1_ = (acc1_ << width) | second;
    filled_ += width;
    const int32_t full = filled_ >> 5;  // 0 or 1: filled_ stays below 64
    filled_ &= 31;
    // The current words, complete or not; a word not complete yet is stored again later.
    first_[index_] = static_cast<uint32_t>(acc0_ >> filled_);
    second_[index_] = static_cast<uint32_t>(acc1_ >> filled_);
    index_ += full;
  }

  // Bits in each run so far.
  int32_t Bits() const { return index_ * 32 + filled_; }

  // Stores the started words, if any, their unwritten low bits zero.
  void Finish() {
    if (filled_ > 0) {
      first_[index_] = static_cast<uint32_t>(acc0_ << (32 - filled_));
      second_[index_] = static_cast<uint32_t>(acc1_ << (32 - filled_));
    }
  }

 private:
  uint32_t* first_;
  uint32_t* second_;
  uint64_t acc0_ = 0;  // the pending bits of each run in the low filled_ bits
  uint64_t acc1_ = 0;
  int32_t index_ = 0;  // the current word of both runs
  int32_t filled_ = 0;
};

}  // namespace zrdts
