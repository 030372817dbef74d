// The SSE2 versions of the intake kernels (intake_kernels.h): the same steps as the plain
// versions, four samples at a time, giving the same values.
#include "engine/intake_kernels.h"

#if ZR_HAVE_SSE2
#include <emmintrin.h>

#include "engine/intake_store_sse2.h"

namespace zrdts {

namespace {

constexpr int kPlaneSamples = 512;

// FloatSampleToInt24 on two doubles at once, without branches; the same steps give the same
// results: NaN masked to 0, max, min, the product, truncation. Low two lanes of the result.
inline __m128i FloatPairToInt24(__m128d x) {
  x = _mm_and_pd(x, _mm_cmpord_pd(x, x));
  x = _mm_max_pd(x, _mm_set1_pd(-1.0));
  x = _mm_min_pd(x, _mm_set1_pd(1.0));
  return _mm_cvttpd_epi32(_mm_mul_pd(x, _mm_set1_pd(kFullScale)));
}

// FloatSampleToInt24 of four floats. NaN masking and the clamp to -1.0..+1.0 give the same
// values in single precision, since widening is exact and keeps the order; the product and
// the truncation are in double.
inline __m128i FloatQuadToInt24(__m128 x) {
  x = _mm_and_ps(x, _mm_cmpord_ps(x, x));
  x = _mm_max_ps(x, _mm_set1_ps(-1.0f));
  x = _mm_min_ps(x, _mm_set1_ps(1.0f));
  const __m128d scale = _mm_set1_pd(kFullScale);
  const __m128i lo = _mm_cvttpd_epi32(_mm_mul_pd(_mm_cvtps_pd(x), scale));
  const __m128i hi = _mm_cvttpd_epi32(_mm_mul_pd(_mm_cvtps_pd(_mm_movehl_ps(x, x)), scale));
  return _mm_unpacklo_epi64(lo, hi);
}

}  // namespace

void DeinterleaveInt16Sse2(int32_t planes[6][512], const uint8_t* bytes) {
  const __m128i zero = _mm_setzero_si128();
  for (int n = 0; n < kPlaneSamples; n += 4) {
    const uint8_t* in = bytes + static_cast<size_t>(n) * kInputChannels * sizeof(int16_t);
    __m128i v[6];
    for (int k = 0; k < 3; ++k) {
      const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 16 * k));
      // The sample in the high half of a 32-bit lane, shifted back by 8 with its sign: * 256.
      v[2 * k] = _mm_srai_epi32(_mm_unpacklo_epi16(zero, x), 8);
      v[2 * k + 1] = _mm_srai_epi32(_mm_unpackhi_epi16(zero, x), 8);
    }
    StoreFourFrames(planes, n, v);
  }
}

void DeinterleaveFloat32Sse2(int32_t planes[6][512], const uint8_t* bytes) {
  for (int n = 0; n < kPlaneSamples; n += 4) {
    const uint8_t* in = bytes + static_cast<size_t>(n) * kInputChannels * sizeof(float);
    __m128i v[6];
    for (int k = 0; k < 6; ++k) {
      v[k] = FloatQuadToInt24(_mm_loadu_ps(reinterpret_cast<const float*>(in + 16 * k)));
    }
    StoreFourFrames(planes, n, v);
  }
}

// Plane by plane, so that each plane is written sequentially; two doubles per conversion.
void DeinterleaveFloat64Sse2(int32_t planes[6][512], const uint8_t* bytes) {
  for (int slot = 0; slot < kInputChannels; ++slot) {
    int32_t* plane = planes[kPlaneOfSlot[slot]];
    const uint8_t* in = bytes + static_cast<size_t>(slot) * sizeof(double);
    for (int n = 0; n < kPlaneSamples; n += 4) {
      const __m128d lo = _mm_setr_pd(LoadSample<double>(in, (n + 0) * kInputChannels),
                                     LoadSample<double>(in, (n + 1) * kInputChannels));
      const __m128d hi = _mm_setr_pd(LoadSample<double>(in, (n + 2) * kInputChannels),
                                     LoadSample<double>(in, (n + 3) * kInputChannels));
      const __m128i four = _mm_unpacklo_epi64(FloatPairToInt24(lo), FloatPairToInt24(hi));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(plane + n), four);
    }
  }
}

void SerializeWordsSse2(const uint32_t words[512], uint8_t out[2048]) {
  for (int i = 0; i < 512; i += 4) {
    __m128i w = _mm_loadu_si128(reinterpret_cast<const __m128i*>(words + i));
    w = _mm_or_si128(_mm_slli_epi32(w, 16), _mm_srli_epi32(w, 16));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 4 * i), w);
  }
}

}  // namespace zrdts

#endif  // ZR_HAVE_SSE2
