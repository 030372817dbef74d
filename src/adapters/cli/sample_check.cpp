#include "cli/sample_check.h"

#include <cmath>

namespace zrcli {

template <typename T>
void SampleCheck::CountNonFinite(const T* samples, size_t count) {
  for (size_t i = 0; i < count; ++i) {
    if (std::isfinite(samples[i])) continue;
    ++nonFinite_;
    if (inputSeen_ + i < firstSecond_) ++nonFiniteFirstSecond_;
  }
  inputSeen_ += count;
}

template <typename T>
void SampleCheck::CountClipped(const T* samples, size_t count) {
  for (size_t i = 0; i < count; ++i) {
    // Infinities are counted as what they are, not as clipping.
    if ((samples[i] > T(1) || samples[i] < T(-1)) && std::isfinite(samples[i])) ++clipped_;
  }
}

template void SampleCheck::CountNonFinite(const float*, size_t);
template void SampleCheck::CountNonFinite(const double*, size_t);
template void SampleCheck::CountClipped(const float*, size_t);
template void SampleCheck::CountClipped(const double*, size_t);

bool SampleCheck::TooManyNonFinite(bool atEnd) const {
  if (!atEnd && inputSeen_ < firstSecond_) return false;
  const uint64_t total = inputSeen_ < firstSecond_ ? inputSeen_ : firstSecond_;
  return total > 0 && static_cast<double>(nonFiniteFirstSecond_) > kMaxNonFiniteShare * static_cast<double>(total);
}

std::string SampleCheck::Report() const {
  std::string out;
  if (clipped_ > 0) out = std::to_string(clipped_) + " samples clipped beyond full scale";
  if (nonFinite_ > 0) {
    out += out.empty() ? "" : ", ";
    out += std::to_string(nonFinite_) + " NaN or infinite taken as 0";
  }
  return out;
}

std::string SampleCheck::FormatHint() const {
  const uint64_t total = inputSeen_ < firstSecond_ ? inputSeen_ : firstSecond_;
  return std::to_string(nonFiniteFirstSecond_) + " of the first " + std::to_string(total) +
         " samples are NaN or infinite: this is not float audio; is the format right (for "
         "16-bit integers pass --raw s16le, not f32le)?";
}

}  // namespace zrcli
