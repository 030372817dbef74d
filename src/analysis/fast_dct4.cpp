#include "analysis/fast_dct4.h"

#include "analysis/fast_dct4_broadcast.h"
#include "analysis/fast_dct4_stages.h"

namespace zrdts {

// constexpr: laid out at compile time, nothing runs at start-up.
constexpr FastDct4MultiplierSet<FloatBroadcast<8>> kFastDct4Multipliers8 =
    BroadcastMultipliers<8>(kFastDct4Multipliers);

void FastDct4(const float* y, float* out) { FastDct4Stages(kFastDct4Multipliers, y, out); }

}  // namespace zrdts
