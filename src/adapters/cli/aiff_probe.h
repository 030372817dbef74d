// A look at an AIFF file's chunk order before libsndfile reads it. libsndfile sizes its
// channel map by the channel count known when it meets the CHAN chunk; when CHAN comes
// before COMM (as ffmpeg writes it) the count is still 0, the map it keeps is empty and
// asking for it reads past its end. Such a map is taken as absent.
#pragma once

#include "cli/byte_source.h"

namespace zrcli {

// True when `source` (at its start) is an AIFF or AIFF-C file whose CHAN chunk precedes its
// COMM chunk. Reads at most the first 64 KiB and returns to the start (false when it
// cannot).
bool AiffMapPrecedesFormat(ByteSource* source);

}  // namespace zrcli
