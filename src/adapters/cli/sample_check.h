// Counting the samples the encoder cannot take as they are: NaN and infinite values (taken
// as 0) and values beyond full scale (clipped). Many NaN in the first second mean the
// format is wrong (16-bit integers read as floats), not that the audio is.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace zrcli {

class SampleCheck {
 public:
  // More than this share of the first second's samples NaN or infinite stops the run.
  static constexpr double kMaxNonFiniteShare = 0.001;

  // `inputRate` sample frames of `channels` channels make the first second.
  SampleCheck(int inputRate, int channels) : firstSecond_(static_cast<uint64_t>(inputRate) * channels) {}

  // Input samples as read (interleaved, any channel count): counts NaN and infinities.
  void CountInput(const float* samples, size_t count) { CountNonFinite(samples, count); }
  void CountInput(const double* samples, size_t count) { CountNonFinite(samples, count); }
  // Samples as the encoder gets them (after the mix): counts those beyond +-1.0.
  void CountEncoded(const float* samples, size_t count) { CountClipped(samples, count); }
  void CountEncoded(const double* samples, size_t count) { CountClipped(samples, count); }
  // Both for samples the encoder gets as read (six channels in slot order, no rate
  // conversion): the same counts as CountInput and CountEncoded, in one pass.
  void CountInputAndEncoded(const float* samples, size_t count) { CountBoth(samples, count); }
  void CountInputAndEncoded(const double* samples, size_t count) { CountBoth(samples, count); }

  // True once the first second (or all of a shorter input, at the end) has more than the
  // allowed share of NaN or infinite samples.
  bool TooManyNonFinite(bool atEnd) const;
  uint64_t NonFinite() const { return nonFinite_; }
  uint64_t Clipped() const { return clipped_; }
  // "12 samples clipped beyond full scale, 3 NaN or infinite taken as 0", or empty.
  std::string Report() const;
  // The message for TooManyNonFinite.
  std::string FormatHint() const;

 private:
  template <typename T>
  void CountNonFinite(const T* samples, size_t count);
  template <typename T>
  void CountClipped(const T* samples, size_t count);
  template <typename T>
  void CountBoth(const T* samples, size_t count);

  uint64_t firstSecond_;
  uint64_t inputSeen_ = 0;
  uint64_t nonFinite_ = 0, nonFiniteFirstSecond_ = 0;
  uint64_t clipped_ = 0;
};

}  // namespace zrcli
