// The sources the tool encodes from: audio files, raw PCM and the built-in test signals all
// deliver interleaved sample frames in one of three sample kinds.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "cli/channel_map.h"

namespace zrcli {

// The sample types of the encoder's three input formats (the values are the formats).
enum class SampleKind : uint32_t { Int16 = 0, Float32 = 1, Float64 = 2 };

inline size_t SampleBytes(SampleKind kind) {
  return kind == SampleKind::Int16 ? 2 : kind == SampleKind::Float32 ? 4 : 8;
}

struct InputInfo {
  std::string description;  // e.g. "WAV 24-bit PCM"; for the summary
  int channels = 0;         // 1 or more
  int sampleRate = 0;       // Hz
  int64_t frames = -1;      // sample frames announced; -1 when not known (pipes)
  // The kind that carries the source without loss: Int16 for sources of 16 bits or fewer,
  // Float64 for 32-bit integers and doubles, Float32 otherwise.
  SampleKind nativeKind = SampleKind::Float32;
  // Where the source says where its channels go (channel mask, layout chunk); empty when
  // it does not. One entry per channel.
  std::vector<ChannelPosition> positions;
};

class InputReader {
 public:
  virtual ~InputReader() = default;
  virtual const InputInfo& Info() const = 0;
  // Reads up to maxFrames whole sample frames of Info().channels interleaved samples in
  // `kind` into `out` (room for maxFrames frames). Returns the count read, which may be
  // less than maxFrames before the end (a pipe delivers what has arrived), 0 at the end,
  // -1 on an error with the reason in *error. Readers that cannot convert accept only
  // their nativeKind.
  virtual long Read(void* out, long maxFrames, SampleKind kind, std::string* error) = 0;
  // After the end: a warning about what the input held but could not be encoded (a partial
  // sample frame), or empty.
  virtual std::string EndNote() const { return std::string(); }
};

}  // namespace zrcli
