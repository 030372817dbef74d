// The pseudo-random source of the high-frequency VQ indexes (HFREQ) of the subbands above
// the bit-allocation range. The decoder fills those subbands from the VQ vector an index
// names, scaled by the subband's scale factor, so the content is random but the level is
// the measured one.
#pragma once
#include <cstdint>

namespace zrdts {

// The next 15-bit value (0..32767) of the calling thread's generator: the 32-bit state
// becomes state * 214013 + 2531011 (mod 2^32) and the value is bits 16..30 of the new
// state. Each thread has its own state, starting at 1 on the thread's first draw and never
// reseeded, so engines that encode on one thread share one sequence.
uint32_t NextHfreqRandom();

// One HFREQ index, 0..1023: the next value of NextHfreqRandom() mod 1024.
uint32_t NextHfreqIndex();

}  // namespace zrdts
