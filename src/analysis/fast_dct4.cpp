#include "analysis/fast_dct4.h"

#include "analysis/fast_dct4_stages.h"

namespace zrdts {

void FastDct4(float* y, float* out) { FastDct4Stages(kFastDct4Multipliers, y, out); }

}  // namespace zrdts
