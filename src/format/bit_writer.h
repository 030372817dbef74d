// The frame's bit writer. A frame is an array of 32-bit words filled from the most
// significant bit of word 0 onwards; the bitstream is bit 31 down to bit 0 of each word,
// word after word. Turning words into output bytes is the burst writer's business.
#pragma once
#include <cstdint>
#include <cstring>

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
      uint32_t* out = word_;
      out[0] = static_cast<uint32_t>(((acc_ << 32) | words[0]) >> filled_);
      for (int32_t i = 1; i < whole; ++i) {
        out[i] = static_cast<uint32_t>(((uint64_t{words[i - 1]} << 32) | words[i]) >> filled_);
      }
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

// Joins fields of up to 64 bits into a run of 32-bit words from bit 31 of words[0] on, in
// the frame's bit order, so that a frame writer can append the run with PutWords. The run
// is complete after Finish, its unwritten bits in the last pair of words zero; words
// beyond that pair are not written, so the buffer needs room for Bits() rounded up to 64.
// A Put costs the same at any width, which lets callers join neighbouring codes into one
// field of up to 64 bits.
class CodeStringWriter {
 public:
  explicit CodeStringWriter(uint32_t* words) : start_(words), word_(words) {}

  // value < 2^width, width 1..64.
  inline void Put(uint64_t value, int32_t width) {
    const uint64_t left = value << (64 - width);
    const uint64_t joined = acc_ | (left >> filled_);
    // left << (64 - filled_), 0 when nothing is pending, without a shift by 64.
    const uint64_t spill = (left << 1) << (63 - filled_);
    filled_ += width;
    StorePair(word_, joined);
    const int32_t full = filled_ >> 6;  // 0 or 1: filled_ stays below 128
    word_ += 2 * full;
    acc_ = full != 0 ? spill : joined;
    filled_ &= 63;
  }

  // Bits joined so far.
  int32_t Bits() const { return static_cast<int32_t>(word_ - start_) * 32 + filled_; }

  // Stores the pair of words the last Put started, if any.
  void Finish() {
    if (filled_ > 0) StorePair(word_, acc_);
  }

 private:
  // words[0] = high half, words[1] = low half, as one store.
  static inline void StorePair(uint32_t* words, uint64_t pair) {
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
    std::memcpy(words, &pair, sizeof pair);
#else
    const uint64_t swapped = (pair << 32) | (pair >> 32);
    std::memcpy(words, &swapped, sizeof swapped);
#endif
  }

  uint32_t* start_;
  uint32_t* word_;
  uint64_t acc_ = 0;  // the pending bits, from bit 63 down
  int32_t filled_ = 0;
};

}  // namespace zrdts
