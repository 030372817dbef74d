// The bitstream's constant tables: what a decoder holds too, so the coder must use exactly
// these values. Shared read-only by every engine.
#pragma once
#include <cstdint>

namespace zrdts {

// The ADPCM prediction-coefficient codebook the PVQ index names: row r is PVQ r;
// coefficient j applies to the reconstructed sample j + 1 places back. Unit 2^-13
// (8192 = 1.0).
extern const int32_t kAdpcmCodebook[4096][4];

// The 7-bit scale-factor table: entries 0..124 (1 .. 8317638), then a terminating 0 that is
// never used as a scale factor.
extern const int32_t kScaleFactorTable[126];

// The lossy quantisation step sizes for ABITS 0..26, times 2^22, rounded; entry 0 is 0
// (ABITS 0 has no quantiser), entry 2 is exactly 2^22.
extern const int32_t kStepSizeTable[27];

}  // namespace zrdts
