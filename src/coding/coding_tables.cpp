// The coder's own tables typed by hand: the transient thresholds and the greedy
// allocation's step costs and gains. The coarse prediction codebook is generated into
// prediction_codebooks.cpp from tools/tables/.
#include "coding/coding_tables.h"

namespace zrdts {

// Subbands 0..9 rise from 6.0 by 0.315, 10..19 on to 12.0 (the 9 -> 10 step is 0.33);
// from subband 20 on only a very sharp onset counts.
const float kTransientThreshold[32] = {
    6.0f,   6.315f,  6.63f,  6.945f, 7.26f,   7.575f,  7.89f,   8.205f,
    8.52f,  8.835f,  9.165f, 9.48f,  9.795f,  10.11f,  10.425f, 10.74f,
    11.055f, 11.37f, 11.685f, 12.0f, 1498.5f, 1498.5f, 1498.5f, 1498.5f,
    1498.5f, 1498.5f, 1498.5f, 1498.5f, 1498.5f, 1498.5f, 1498.5f, 1498.5f,
};

// Differences of the cost of one subband's 16 samples: 0, 28, 40, 48, 52, 60, 68, 76 bits
// for ABITS 0..7 (four block codes), 16 * (ABITS - 3) from 8 on (sixteen linear codes).
const int32_t kAbitsStepCost[26] = {
    28, 12, 8, 4, 8, 8, 8, 4, 16, 16, 16, 16, 16,
    16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16,
};

// 2^-3.5, 2^-1.5, 0.5, 2^-0.5, 0.5, 0.5, 0.5, 2^-0.5, then 0.25.
const float kAbitsStepGain[26] = {
    0.0883883476f, 0.353553391f, 0.5f, 0.707106781f, 0.5f, 0.5f, 0.5f, 0.707106781f,
    0.25f, 0.25f, 0.25f, 0.25f, 0.25f, 0.25f, 0.25f, 0.25f, 0.25f,
    0.25f, 0.25f, 0.25f, 0.25f, 0.25f, 0.25f, 0.25f, 0.25f, 0.25f,
};

}  // namespace zrdts
