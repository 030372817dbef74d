// Headerless interleaved six-channel 48 kHz PCM in slot order (L, R, C, LFE, Ls, Rs),
// little-endian, from a file descriptor.
#pragma once

#include <memory>
#include <string>

#include "cli/input_reader.h"

namespace zrcli {

// Takes ownership of `fd` (closed on destruction unless it is 0). `name` is used in
// messages. `frames` is the file's length in sample frames when it is a regular file, or -1.
// Read returns whatever whole sample frames one read(2) brings (so that a live pipe is
// passed on as it arrives) and only in `kind`. At the end a leftover of less than one
// sample frame is an error.
std::unique_ptr<InputReader> OpenRawInput(int fd, const std::string& name, SampleKind kind,
                                          int64_t frames);

}  // namespace zrcli
