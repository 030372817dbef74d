// Audio files through libsndfile: WAV (also WAVE_FORMAT_EXTENSIBLE and the unknown sizes
// that a WAV written to a pipe carries), W64, RF64, FLAC, AIFF, CAF and the rest that
// libsndfile reads.
#pragma once

#include <memory>
#include <string>

#include "cli/input_reader.h"

namespace zrcli {

// Opens the audio on `fd` (taken over; closed by the reader). `name` is used in messages.
// Returns null with a one-line reason in *error when the data is not audio libsndfile
// reads or when a file is shorter than its header announces. Info().frames is -1 when the
// length is not known: a pipe whose header carries the placeholder sizes of a stream. Read converts to
// any of the three kinds (libsndfile scales integers to +-1.0 for the float kinds); at the
// end of a seekable input fewer frames than announced is reported as truncation.
std::unique_ptr<InputReader> OpenSndfileInput(int fd, const std::string& name, std::string* error);

}  // namespace zrcli
