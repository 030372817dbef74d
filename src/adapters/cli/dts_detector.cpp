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

}  // namespace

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
  for (size_t i = 0; i < count && seen_ < kSearchWords && !found_; ++i, ++seen_) {
    Word(static_cast<uint16_t>(words[i]));
  }
}

void DtsDetector::Feed(const float* samples, size_t count) {
  for (size_t i = 0; i < count && seen_ < kSearchWords && !found_; ++i, ++seen_) Word(FromScaled(samples[i]));
}

void DtsDetector::Feed(const double* samples, size_t count) {
  for (size_t i = 0; i < count && seen_ < kSearchWords && !found_; ++i, ++seen_) Word(FromScaled(samples[i]));
}

}  // namespace zrcli
