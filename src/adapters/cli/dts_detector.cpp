#include "cli/dts_detector.h"

#include <cmath>

namespace zrcli {
namespace {

template <typename T>
uint16_t FromScaled(T v) {
  const double s = std::nearbyint(static_cast<double>(v) * 32768.0);
  if (!(s >= -32768.0)) return 0x8000;
  if (s > 32767.0) return 0x7FFF;
  return static_cast<uint16_t>(static_cast<int16_t>(s));
}

// True if w can be the word before the last of a pattern (Word's b): only then can the next
// word complete one. Without a branch, so that the scan over a block vectorises.
inline bool Leads(uint16_t w) {
  return (w == 0xF872) | (w == 0x72F8) | (w == 0x7FFE) | (w == 0xFE7F) | (w == 0xE800) | (w == 0x00E8);
}

// Words are looked at in blocks of this many: a block in which no word (nor the one before
// it) leads a pattern is passed over in one scan.
constexpr size_t kBlockWords = 256;

}  // namespace

void DtsDetector::Words(const uint16_t* words, size_t count) {
  for (size_t start = 0; start < count && seen_ < kSearchWords && !found_; start += kBlockWords) {
    size_t n = count - start < kBlockWords ? count - start : kBlockWords;
    if (n > kSearchWords - seen_) n = kSearchWords - seen_;
    const uint16_t* block = words + start;
    // A pattern ends at block[i] only if block[i - 1] (previous_[0] for i = 0) leads one.
    bool any = Leads(previous_[0]);
    for (size_t i = 0; i + 1 < n; ++i) any |= Leads(block[i]);
    if (!any) {
      previous_[1] = n >= 2 ? block[n - 2] : previous_[0];
      previous_[0] = block[n - 1];
      seen_ += n;
      continue;
    }
    for (size_t i = 0; i < n && !found_; ++i, ++seen_) Word(block[i]);
  }
}

void DtsDetector::Word(uint16_t w) {
  const uint16_t a = previous_[1], b = previous_[0];  // a, b, w: three consecutive words
  if ((b == 0xF872 && w == 0x4E1F) || (b == 0x72F8 && w == 0x1F4E)) {
    found_ = "IEC 61937 burst preambles";
  } else if ((b == 0x7FFE && w == 0x8001) || (b == 0xFE7F && w == 0x0180)) {
    found_ = "DTS sync words (16-bit form)";
  } else if ((a == 0x1FFF && b == 0xE800 && (w & 0xFFF0) == 0x07F0) ||
             (a == 0xFF1F && b == 0x00E8 && (w & 0xF0FF) == 0xF007)) {
    found_ = "DTS sync words (14-bit form)";
  }
  previous_[1] = b;
  previous_[0] = w;
}

void DtsDetector::Feed(const int16_t* words, size_t count) {
  // Only the bits matter: the same words as unsigned (a type that may alias them).
  Words(reinterpret_cast<const uint16_t*>(words), count);
}

template <typename T>
void DtsDetector::FeedScaled(const T* samples, size_t count) {
  uint16_t block[kBlockWords];
  for (size_t start = 0; start < count && seen_ < kSearchWords && !found_; start += kBlockWords) {
    size_t n = count - start < kBlockWords ? count - start : kBlockWords;
    if (n > kSearchWords - seen_) n = kSearchWords - seen_;
    for (size_t i = 0; i < n; ++i) block[i] = FromScaled(samples[start + i]);
    Words(block, n);
  }
}

void DtsDetector::Feed(const float* samples, size_t count) { FeedScaled(samples, count); }

void DtsDetector::Feed(const double* samples, size_t count) { FeedScaled(samples, count); }

}  // namespace zrcli
