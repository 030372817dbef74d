// The AVX2 versions of the intake kernels (intake_kernels.h): the same steps as the plain
// versions, eight int16 frames, eight floats or four doubles, eight words per step, giving
// the same values.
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

// Dwords d, d + 3, ..., d + 21 of 24 (a: 0..7, b: 8..15, c: 16..23) in that order: each
// comes from lanes no other source fills, so two blends gather them and one permute orders.
template <int kFromB, int kFromC>
inline __m256i EveryThird(__m256i a, __m256i b, __m256i c, __m256i order) {
  return _mm256_permutevar8x32_epi32(_mm256_blend_epi32(_mm256_blend_epi32(a, b, kFromB), c, kFromC), order);
}

}  // namespace

void DeinterleaveInt16Avx2(int32_t planes[6][512], const uint8_t* bytes) {
  // A frame is three dwords (slots 0|1, 2|3, 4|5, the first slot in the low half); eight
  // frames are 24 dwords in three registers.
  const __m256i order0 = _mm256_setr_epi32(0, 3, 6, 1, 4, 7, 2, 5);
  const __m256i order1 = _mm256_setr_epi32(1, 4, 7, 2, 5, 0, 3, 6);
  const __m256i order2 = _mm256_setr_epi32(2, 5, 0, 3, 6, 1, 4, 7);
  for (int n = 0; n < kPlaneSamples; n += 8) {
    const uint8_t* in = bytes + static_cast<size_t>(n) * kInputChannels * sizeof(int16_t);
    const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in));
    const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + 32));
    const __m256i c = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + 64));
    const __m256i pair[3] = {EveryThird<0x92, 0x24>(a, b, c, order0), EveryThird<0x24, 0x49>(a, b, c, order1),
                             EveryThird<0x49, 0x92>(a, b, c, order2)};
    for (int k = 0; k < 3; ++k) {
      // Each half sign-extended and times 256: low half up by 16, down by 8; high half
      // cleared below, down by 8.
      const __m256i first = _mm256_srai_epi32(_mm256_slli_epi32(pair[k], 16), 8);
      const __m256i second = _mm256_srai_epi32(_mm256_and_si256(pair[k], _mm256_set1_epi32(-65536)), 8);
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(planes[kPlaneOfSlot[2 * k]] + n), first);
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(planes[kPlaneOfSlot[2 * k + 1]] + n), second);
    }
  }
}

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

void SerializeWordsAvx2(const uint32_t words[512], uint8_t out[2048]) {
  for (int i = 0; i < 512; i += 8) {
    __m256i w = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(words + i));
    w = _mm256_or_si256(_mm256_slli_epi32(w, 16), _mm256_srli_epi32(w, 16));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 4 * i), w);
  }
}

}  // namespace zrdts

#endif  // ZR_HAVE_AVX2
