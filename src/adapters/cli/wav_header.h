// The header of a WAV, RF64 or W64 file read from its bytes in order, also from a pipe:
// where the sample data starts, how it is encoded, and how long it is. Streaming writers
// cannot come back to fill in the sizes and leave a placeholder (0, all ones, or a value
// just under half the field's range); such a size means "to the end of the input".
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "cli/byte_source.h"
#include "cli/channel_map.h"
#include "cli/pcm_decode.h"

namespace zrcli {

struct WavLayout {
  const char* container = "WAV";  // "WAV", "RF64" or "W64"
  int channels = 0;               // 1..1024
  int64_t sampleRate = 0;         // as the header says; checked by the caller
  PcmEncoding encoding = PcmEncoding::S16;
  uint32_t channelMask = 0;       // WAVE_FORMAT_EXTENSIBLE's mask; 0 when there is none
  std::vector<ChannelPosition> positions;  // from the mask; empty without one
  uint64_t dataOffset = 0;        // the first sample's byte offset
  int64_t dataBytes = -1;         // the data's length; -1 for a placeholder: read to the end
};

enum class WavParse {
  Ok,
  NotWav,       // neither RIFF, RF64 nor W64: another reader may know it
  Unsupported,  // a WAV family file whose encoding is not plain PCM or float (ADPCM, ...)
  Malformed,    // a WAV family header that is cut short or inconsistent; reason in *error
};

// Reads the header from the source's current position (the start of the file) up to the
// first sample. `sizeFieldMax` is the largest value of a 32-bit size field (0xFFFFFFFF);
// tests pass a small one to reach the placeholder rules without gigabytes of data.
WavParse ParseWavHeader(ByteSource* source, WavLayout* layout, std::string* error,
                        uint64_t sizeFieldMax = 0xFFFFFFFFu);

// True when a 32-bit size field holds a streaming writer's placeholder: 0, the field's
// maximum, or within 1/32768 below half of it (sox writes a little under 2 GiB).
bool IsPlaceholderSize(uint64_t size, uint64_t sizeFieldMax);

// The positions of a WAVE_FORMAT_EXTENSIBLE channel mask's bits, lowest first, for at most
// `channels` channels; channels beyond the mask's bits are Unknown.
std::vector<ChannelPosition> PositionsFromMask(uint32_t mask, int channels);

}  // namespace zrcli
