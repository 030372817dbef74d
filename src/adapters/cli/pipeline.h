// The encoding loop: read a block of sample frames, convert the rate if needed, place the
// channels on the six slots, encode, store each burst. Memory is fixed by the block size.
#pragma once

#include <cstdint>
#include <string>

#include "cli/channel_map.h"
#include "cli/container_writer.h"
#include "cli/encoder_session.h"
#include "cli/input_reader.h"
#include "cli/progress.h"
#include "cli/resampler.h"

namespace zrcli {

struct Pipeline {
  InputReader* input = nullptr;
  const ChannelMapping* mapping = nullptr;
  SampleKind kind = SampleKind::Float32;  // read, converted and encoded in this kind
  Resampler* resampler = nullptr;         // null at 48 kHz
  // With more input channels than slots the channels are placed first and only the six
  // slots resampled (the resampler made for six channels), which bounds its memory.
  bool mapBeforeResampling = false;
  EncoderSession* encoder = nullptr;      // opened for `kind`
  ContainerWriter* writer = nullptr;      // after Begin
  Progress* progress = nullptr;
  bool drain = true;                      // false for --no-flush
  bool checkForDts = false;               // a 16-bit source: look for DTS given as PCM
};

struct PipelineResult {
  int exitCode = 0;        // an ExitCode
  std::string error;       // one line when exitCode is not 0
  int64_t inputFrames = 0;
  uint64_t bursts = 0;
  std::string samplesReport;  // SampleCheck::Report(): clipped and NaN counts, or empty
};

// Runs to the end of the input, flushing the resampler and the last partial frame (and
// draining the codec delay unless `drain` is false), and finishes the container (the caller
// commits the output). Reads in blocks of at most 8192 frames (512 where the rate is
// converted) and 1 MiB, whatever the channel count. Fails with ExitInput when the input
// turns out to be DTS already or to be mostly NaN in its first second.
PipelineResult RunPipeline(const Pipeline& pipeline);

}  // namespace zrcli
