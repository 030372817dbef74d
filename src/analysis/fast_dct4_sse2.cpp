// FastDct4Lanes (fast_dct4.h): the transform's stages on four lanes of SSE registers.
#include "analysis/fast_dct4.h"

#if ZR_HAVE_SSE2
#include "analysis/fast_dct4_stages.h"

namespace zrdts {

namespace {

struct Lanes {
  __m128 v;
};
inline Lanes operator+(Lanes a, Lanes b) { return {_mm_add_ps(a.v, b.v)}; }
inline Lanes operator-(Lanes a, Lanes b) { return {_mm_sub_ps(a.v, b.v)}; }
inline Lanes operator*(Lanes a, float k) { return {_mm_mul_ps(a.v, _mm_set1_ps(k))}; }

}  // namespace

void FastDct4Lanes(__m128* y, __m128* out) {
  Lanes in[32], result[32];
  for (int m = 0; m < 32; ++m) in[m].v = y[m];
  FastDct4Stages(kFastDct4Multipliers, in, result);
  for (int k = 0; k < 32; ++k) out[k] = result[k].v;
}

}  // namespace zrdts

#endif  // ZR_HAVE_SSE2
