// Audio files through libsndfile: FLAC, AIFF, CAF, WAV encodings other than plain PCM and
// float, and the rest that libsndfile reads. libsndfile reads through the ByteSource, so a
// pipe works for every format whose reader goes forward (FLAC, AIFF and CAF do; one that needs to seek
// far back into a pipe fails with a message that says which formats stdin takes).
#pragma once

#include <memory>
#include <string>

#include "cli/byte_source.h"
#include "cli/input_reader.h"

namespace zrcli {

// Opens the audio in `source` (positioned at its start). `name` is used in messages.
// Returns null with a one-line reason in *error when the data is not audio libsndfile
// reads or when a file is shorter than its header announces. Info().frames is -1 when the
// length is not known (a pipe). Read converts to any of the three kinds (libsndfile scales
// integers to +-1.0 for the float kinds); at the end of a seekable input fewer frames than
// announced is reported as truncation.
std::unique_ptr<InputReader> OpenSndfileInput(std::unique_ptr<ByteSource> source, const std::string& name,
                                              std::string* error);

}  // namespace zrcli
