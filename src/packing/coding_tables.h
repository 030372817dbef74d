// Constant coding tables, shared read-only by every engine.
#pragma once
#include <cstdint>

// The standard's ADPCM prediction-coefficient codebook: row r is PVQ r; coefficient j
// applies to the reconstructed sample j + 1 places back. Unit 2^-13 (8192 = 1.0).
extern const int32_t AdpcmCodebook[4096][4];

// One representative per group of 64 codebook rows (rows 64g..64g+63), same unit; steers
// the first stage of the prediction search. Not a codebook row and not the group's mean.
extern const int32_t AdpcmCoarseCodebook[64][4];

// The same two codebooks as int16 in blocks of four rows (block b: rows 4b..4b+3): [b][0]
// holds coefficients 0 and 1 of the four rows in row order, [b][1] coefficients 2 and 3.
// Generated beside AdpcmCodebook; 16-byte aligned; equal value for value to the int32 rows.
extern const int16_t AdpcmCodebookPairs[1024][2][8];
extern const int16_t AdpcmCoarseCodebookPairs[16][2][8];

// The standard's 7-bit scale-factor table: entries 0..124 (1 .. 8317638), then a
// terminating 0 that is never used as a scale factor.
extern const int32_t ScaleFactorTable[126];

// The standard's lossy quantisation step sizes for ABITS 0..26, times 2^22, rounded;
// entry 0 is 0 (ABITS 0 has no quantiser), entry 2 is exactly 2^22.
extern const int32_t StepSizeTable[27];

// Energy ratio (second subsubframe over first) at which a subband becomes a transient.
extern const float TransientThreshold[32];

// Indexed by the ABITS a before one greedy step a -> a + 1: the bits the step adds to the
// subband's 16 samples, and the factor applied to its allocation priority.
extern const int32_t AbitsStepCost[26];
extern const float AbitsStepGain[26];
