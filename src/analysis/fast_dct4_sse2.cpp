// FastDct4Lanes (fast_dct4.h): the transform's stages on four lanes of SSE registers.
#include "analysis/fast_dct4.h"

#if ZR_HAVE_SSE2
#include "analysis/fast_dct4_lanes_sse2.h"
#include "analysis/fast_dct4_stages.h"

namespace zrdts {

void FastDct4Lanes(const __m128* y, __m128* out) {
  Lanes4 in[32], result[32];
  for (int m = 0; m < 32; ++m) in[m].v = y[m];
  FastDct4Stages(kFastDct4Multipliers4, in, result);
  for (int k = 0; k < 32; ++k) out[k] = result[k].v;
}

}  // namespace zrdts

#endif  // ZR_HAVE_SSE2
