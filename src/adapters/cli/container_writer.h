// The three ways the bursts are stored: back to back (.spdif), as the sample data of a
// 48 kHz 16-bit stereo WAV (.wav), or as bare core frames in the bitstream's own big-endian
// byte order (.dts).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "cli/options.h"
#include "cli/output_file.h"

namespace zrcli {

class ContainerWriter {
 public:
  virtual ~ContainerWriter() = default;
  virtual bool Begin(std::string* error) = 0;
  // `burst` is 2048 bytes.
  virtual bool WriteBurst(const uint8_t* burst, std::string* error) = 0;
  // Completes headers; the caller commits the file afterwards.
  virtual bool Finish(std::string* error) = 0;
};

// `container` is Spdif, Wav or Dts; `out` outlives the writer.
std::unique_ptr<ContainerWriter> CreateContainerWriter(Container container, OutputFile* out);

// Extracts the core frame of a burst: checks the preamble (Pa 0xF872, Pb 0x4E1F, a DTS
// data type in Pc), takes the length from Pd (in bits), and writes the frame's bytes in
// stream order to `frame` (room for 2040). The burst holds the frame as 16-bit words
// stored low byte first, so byte pairs are swapped; an odd frame length takes the high
// byte of its last word. Returns the frame length, 0 with a reason for a malformed burst.
size_t FrameFromBurst(const uint8_t* burst, uint8_t* frame, std::string* error);

// The WAV header for `dataBytes` bytes of 48 kHz 16-bit stereo samples: 80 bytes, with a
// 28-byte JUNK chunk that becomes the ds64 chunk of an RF64 file when the data passes
// 4 GiB. dataBytes of UINT64_MAX writes the unknown sizes (0xFFFFFFFF) of a stream.
std::vector<uint8_t> WavHeader(uint64_t dataBytes);

}  // namespace zrcli
