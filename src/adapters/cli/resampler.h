// Sample-rate conversion to 48 kHz through libsoxr at high quality, streaming, for
// interleaved float or double samples.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "cli/input_reader.h"

namespace zrcli {

// The input rates the tool takes: below, a header's rate is a mistake and the conversion's
// buffers would grow without bound; above, no real source exists.
constexpr int kMinInputRate = 1000;
constexpr int kMaxInputRate = 1000000;

class Resampler {
 public:
  // Output frames per input frame (48000 / input rate), for sizing the blocks fed in.
  double Ratio() const { return ratio_; }
  // `kind` Float32 or Float64; `channels` 1 or more; `inputRate` within
  // kMinInputRate..kMaxInputRate (the caller refuses others).
  static std::unique_ptr<Resampler> Create(double inputRate, int channels, SampleKind kind,
                                           std::string* error);
  ~Resampler();

  // Converts `frames` input frames (null and 0 at the end of the stream, to drain what the
  // filter holds). The converted frames are in Output() until the next call; their count is
  // returned, -1 on an error with the reason in *error. Memory stays bounded by the largest
  // `frames` passed.
  long Process(const void* in, long frames, std::string* error);
  const void* Output() const { return output_.data(); }

  // "libsoxr high quality" for the summary.
  static const char* Description();

 private:
  Resampler() = default;
  void* soxr_ = nullptr;
  double ratio_ = 1.0;
  int channels_ = 0;
  size_t sampleBytes_ = 4;
  std::vector<unsigned char> output_;
};

}  // namespace zrcli
