// Interleaved little-endian PCM read in order from a ByteSource: the sample data of a WAV,
// RF64 or W64 file after its header, or headerless raw input. A known length is read to its
// end (a shorter input is truncated); an unknown one, to the end of the input, however long.
#pragma once

#include <memory>
#include <string>

#include "cli/byte_source.h"
#include "cli/input_reader.h"
#include "cli/pcm_decode.h"

namespace zrcli {

struct PcmStream {
  PcmEncoding encoding = PcmEncoding::S16;
  int channels = 6;
  int64_t dataBytes = -1;  // -1: to the end of the input
};

// `info` describes the stream (channels, rate, positions, description); its frames and
// nativeKind are filled in here. Read returns whatever whole sample frames the source has
// at hand (at least one unless at the end, so that a live pipe is passed on as it arrives),
// in any kind that carries the encoding (Int16 only for 8- and 16-bit data). A leftover of
// less than one sample frame at the end is dropped and reported by EndNote.
std::unique_ptr<InputReader> OpenPcmInput(std::unique_ptr<ByteSource> source, const std::string& name,
                                          const PcmStream& stream, InputInfo info);

}  // namespace zrcli
