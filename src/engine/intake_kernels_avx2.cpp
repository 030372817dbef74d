// The AVX2 versions of the floating-point intake kernels (intake_kernels.h): the same steps
// as the plain versions, eight floats or four doubles per conversion, giving the same values.
#include "engine/intake_kernels.h"

#if ZR_HAVE_AVX2
#include <immintrin.h>

#include "engine/intake_store_sse2.h"

namespace zrdts {

namespace {

constexpr int kPlaneSamples = 512;

// FloatSampleToInt24 of four doubles: NaN masked to 0, max, min, the product, truncation.
inline __m128i DoubleQuadToInt24(__m256d x) {
  x = _mm256_and_pd(x, _mm256_cmp_pd(x, x, _CMP_ORD_Q));
  x = _mm256_max_pd(x, _mm256_set1_pd(-1.0));
  x = _mm256_min_pd(x, _mm256_set1_pd(1.0));
  return _mm256_cvttpd_epi32(_mm256_mul_pd(x, _mm256_set1_pd(kFullScale)));
}

// FloatSampleToInt24 of eight floats as two registers of four: NaN masking and the clamp to
// -1.0..+1.0 give the same values in single precision, since widening is exact and keeps
// the order; the product and the truncation are in double.
inline void FloatOctToInt24(__m256 x, __m128i& lo, __m128i& hi) {
  x = _mm256_and_ps(x, _mm256_cmp_ps(x, x, _CMP_ORD_Q));
  x = _mm256_max_ps(x, _mm256_set1_ps(-1.0f));
  x = _mm256_min_ps(x, _mm256_set1_ps(1.0f));
  const __m256d scale = _mm256_set1_pd(kFullScale);
  lo = _mm256_cvttpd_epi32(_mm256_mul_pd(_mm256_cvtps_pd(_mm256_castps256_ps128(x)), scale));
  hi = _mm256_cvttpd_epi32(_mm256_mul_pd(_mm256_cvtps_pd(_mm256_extractf128_ps(x, 1)), scale));
}

}  // namespace

void DeinterleaveFloat32Avx2(int32_t planes[6][512], const uint8_t* bytes) {
  // Eight frames (48 samples) per step, as two groups of four frames.
  for (int n = 0; n < kPlaneSamples; n += 8) {
    const float* in = reinterpret_cast<const float*>(bytes + static_cast<size_t>(n) * kInputChannels * sizeof(float));
    __m128i v[12];
    for (int k = 0; k < 6; ++k) FloatOctToInt24(_mm256_loadu_ps(in + 8 * k), v[2 * k], v[2 * k + 1]);
    StoreFourFrames(planes, n, v);
    StoreFourFrames(planes, n + 4, v + 6);
  }
}

void DeinterleaveFloat64Avx2(int32_t planes[6][512], const uint8_t* bytes) {
  // Four frames (24 samples) per step.
  for (int n = 0; n < kPlaneSamples; n += 4) {
    const double* in = reinterpret_cast<const double*>(bytes + static_cast<size_t>(n) * kInputChannels * sizeof(double));
    __m128i v[6];
    for (int k = 0; k < 6; ++k) v[k] = DoubleQuadToInt24(_mm256_loadu_pd(in + 4 * k));
    StoreFourFrames(planes, n, v);
  }
}

}  // namespace zrdts

#endif  // ZR_HAVE_AVX2
