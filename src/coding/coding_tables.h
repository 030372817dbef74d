// The coder's own constant tables, shared read-only by every engine. None of them is part of
// the bitstream: they steer the coder's decisions.
#pragma once
#include <cstdint>

namespace zrdts {

// One representative per group of 64 rows of kAdpcmCodebook (rows 64g..64g+63), same unit;
// steers the first stage of the prediction search. Not a codebook row and not the group's
// mean.
extern const int32_t kAdpcmCoarseCodebook[64][4];

// kAdpcmCodebook and kAdpcmCoarseCodebook as int16 in blocks of eight rows, eight blocks per
// group of 64 rows (coding/prediction_packed.h says where each row sits): [b][0] holds
// coefficients 0 and 1 of the block's rows interleaved, [b][1] coefficients 2 and 3.
// Generated from the same data; 32-byte aligned; equal value for value to the int32 rows.
extern const int16_t kAdpcmCodebookPacked[512][2][16];
extern const int16_t kAdpcmCoarseCodebookPacked[8][2][16];

// For each row of those blocks, in the block's 32-bit lane order (lane i holds the row of
// pair i): |row|^2 + 4 * 16383^2 + 1 - 2^31, the part of what the packed search compares
// that does not depend on the coefficients (coding/prediction_packed.h). Generated; 32-byte
// aligned.
extern const int32_t kAdpcmCodebookPackedNorms[512][8];
extern const int32_t kAdpcmCoarseCodebookPackedNorms[8][8];

// Energy ratio (second subsubframe over first) at which a subband becomes a transient.
extern const float kTransientThreshold[32];

// Indexed by the ABITS a before one greedy step a -> a + 1: the bits the step adds to the
// subband's 16 samples, and the factor applied to its allocation priority.
extern const int32_t kAbitsStepCost[26];
extern const float kAbitsStepGain[26];

}  // namespace zrdts
