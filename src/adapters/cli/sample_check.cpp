#include "cli/sample_check.h"

#include <cmath>
#include <limits>
#include <type_traits>

namespace zrcli {

namespace {

// The counts below are summed in chunks in a counter as wide as the sample (32 bits for a
// float, 64 for a double), so that the vectorised loops keep one counter per lane and never
// widen the comparison masks; a chunk is short enough for a 32-bit counter.
constexpr size_t kChunk = size_t{1} << 20;
template <typename T>
using LaneCount = std::conditional_t<sizeof(T) == 4, uint32_t, uint64_t>;

// The samples for which test(sample) holds, counted without a branch per sample, so that
// the loops vectorise.
template <typename T, typename Test>
size_t CountIn(const T* samples, size_t count, Test test) {
  size_t n = 0;
  for (size_t start = 0; start < count; start += kChunk) {
    const size_t end = count - start < kChunk ? count : start + kChunk;
    LaneCount<T> chunk = 0;
    for (size_t i = start; i < end; ++i) chunk += test(samples[i]);
    n += chunk;
  }
  return n;
}

// NaN or infinite: |x| is not below infinity (NaN compares false).
template <typename T>
size_t NonFiniteIn(const T* samples, size_t count) {
  return CountIn(samples, count, [](T x) -> LaneCount<T> {
    return !(std::fabs(x) < std::numeric_limits<T>::infinity());
  });
}

// Beyond +-1.0 but finite: infinities are counted as what they are, not as clipping, and
// NaN compares false.
template <typename T>
size_t ClippedIn(const T* samples, size_t count) {
  return CountIn(samples, count, [](T x) -> LaneCount<T> {
    const T a = std::fabs(x);
    return (a > T(1)) & (a < std::numeric_limits<T>::infinity());
  });
}

// Both counts in one pass: the finite samples, and of them those beyond +-1.0.
template <typename T>
void FiniteAndClippedIn(const T* samples, size_t count, size_t* finite, size_t* clipped) {
  for (size_t start = 0; start < count; start += kChunk) {
    const size_t end = count - start < kChunk ? count : start + kChunk;
    LaneCount<T> inside = 0, beyond = 0;
    for (size_t i = start; i < end; ++i) {
      const T a = std::fabs(samples[i]);
      const LaneCount<T> isFinite = a < std::numeric_limits<T>::infinity();
      inside += isFinite;
      beyond += (a > T(1)) & isFinite;
    }
    *finite += inside;
    *clipped += beyond;
  }
}

}  // namespace

template <typename T>
void SampleCheck::CountBoth(const T* samples, size_t count) {
  // As CountNonFinite and CountClipped: the samples before the end of the first second
  // also count towards its share.
  const uint64_t left = inputSeen_ < firstSecond_ ? firstSecond_ - inputSeen_ : 0;
  const size_t early = left < count ? static_cast<size_t>(left) : count;
  size_t finiteEarly = 0, finiteLate = 0, clipped = 0;
  FiniteAndClippedIn(samples, early, &finiteEarly, &clipped);
  FiniteAndClippedIn(samples + early, count - early, &finiteLate, &clipped);
  nonFiniteFirstSecond_ += early - finiteEarly;
  nonFinite_ += count - finiteEarly - finiteLate;
  clipped_ += clipped;
  inputSeen_ += count;
}

template <typename T>
void SampleCheck::CountNonFinite(const T* samples, size_t count) {
  // Samples before the end of the first second also count towards its share.
  const uint64_t left = inputSeen_ < firstSecond_ ? firstSecond_ - inputSeen_ : 0;
  const size_t early = left < count ? static_cast<size_t>(left) : count;
  const size_t first = NonFiniteIn(samples, early);
  nonFiniteFirstSecond_ += first;
  nonFinite_ += first + NonFiniteIn(samples + early, count - early);
  inputSeen_ += count;
}

template <typename T>
void SampleCheck::CountClipped(const T* samples, size_t count) {
  clipped_ += ClippedIn(samples, count);
}

template void SampleCheck::CountNonFinite(const float*, size_t);
template void SampleCheck::CountNonFinite(const double*, size_t);
template void SampleCheck::CountClipped(const float*, size_t);
template void SampleCheck::CountClipped(const double*, size_t);
template void SampleCheck::CountBoth(const float*, size_t);
template void SampleCheck::CountBoth(const double*, size_t);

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
