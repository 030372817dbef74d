// Choosing the reader for an input: WAV, RF64 and W64 with plain PCM or float samples are
// read here, to the real end of the input when the header's size is a streaming writer's
// placeholder; every other format goes to libsndfile. Raw PCM has no header at all.
#pragma once

#include <memory>
#include <string>

#include "cli/byte_source.h"
#include "cli/input_reader.h"
#include "cli/pcm_decode.h"

namespace zrcli {

// Opens the audio in `source` (at its start). Null with a one-line reason in *error for
// input that is not audio, a WAV header that is cut short or inconsistent, or a file
// shorter than its header announces.
std::unique_ptr<InputReader> OpenAudioInput(std::unique_ptr<ByteSource> source, const std::string& name,
                                            std::string* error);

// Headerless interleaved little-endian PCM of `channels` channels (1..1024) at 48 kHz, to
// the end of the input; a trailing part of a sample frame is dropped with a note.

std::unique_ptr<InputReader> OpenRawInput(std::unique_ptr<ByteSource> source, const std::string& name,
                                          PcmEncoding encoding, int channels);

// "16-bit PCM", "24-bit PCM", "32-bit float", ... for the summary.
std::string PcmDescription(PcmEncoding encoding);

}  // namespace zrcli
