// Sample-rate conversion to 48 kHz through libsoxr at high quality, streaming, for
// interleaved float or double samples.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "cli/input_reader.h"

namespace zrcli {

class Resampler {
 public:
  // `kind` Float32 or Float64; `channels` 1 or more; `inputRate` > 0.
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
