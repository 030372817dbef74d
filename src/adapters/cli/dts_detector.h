// Spotting input that is already DTS: an encoded stream played or saved as PCM (a .wav of
// bursts given again as input) would be encoded as full-scale noise, a hazard to speakers.
// The first 64 KiB of sample data are searched, as 16-bit words in file order, for IEC 61937
// burst preambles and DTS core sync words (16-bit and 14-bit forms, either byte order).
#pragma once

#include <cstddef>
#include <cstdint>

namespace zrcli {

class DtsDetector {
 public:
  static constexpr size_t kSearchWords = 32768;  // 64 KiB of 16-bit samples

  // Feeds the next `count` samples of the input (all channels interleaved, as read). Only
  // the first kSearchWords words are looked at; later calls return at once.
  void Feed(const int16_t* words, size_t count);
  // The same for float samples of a 16-bit source (exact multiples of 2^-15).
  void Feed(const float* samples, size_t count);
  void Feed(const double* samples, size_t count);

  // True once a preamble or sync word was seen; What() names it.
  bool Found() const { return found_ != nullptr; }
  const char* What() const { return found_; }

 private:
  // The next words, in blocks: a block that no pattern can end in is passed over at once.
  void Words(const uint16_t* words, size_t count);
  template <typename T>
  void FeedScaled(const T* samples, size_t count);
  void Word(uint16_t w);

  size_t seen_ = 0;
  uint16_t previous_[2] = {0, 0};  // the two words before the current one, newest first
  const char* found_ = nullptr;
};

}  // namespace zrcli
