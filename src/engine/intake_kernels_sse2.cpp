// The SSE2 versions of the intake kernels (intake_kernels.h), four samples at a time, giving
// the plain versions' values: the same steps for int16 and doubles, and for floats the exact
// single-precision steps intake_kernels.h describes.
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

// FloatSampleToInt24 of four floats, in single precision and integers (the steps and why
// they are exact: intake_kernels.h). SSE2 has no vpsignd: the sign comes back as
// (r ^ s) - s with s all ones for a set sign bit.
inline __m128i FloatQuadToInt24(__m128 x) {
  const __m128 magnitude = _mm_and_ps(x, _mm_castsi128_ps(_mm_set1_epi32(0x7FFFFFFF)));
  const __m128 held = _mm_min_ps(_mm_set1_ps(1.0f), magnitude);  // NaN stays NaN
  const __m128 scaled = _mm_castsi128_ps(_mm_add_epi32(_mm_castps_si128(held), _mm_set1_epi32(kTimes2To23)));
  const __m128i whole = _mm_cvttps_epi32(scaled);
  const __m128 fraction = _mm_sub_ps(scaled, _mm_cvtepi32_ps(whole));
  const __m128i result = _mm_add_epi32(whole, _mm_castps_si128(_mm_cmplt_ps(fraction, held)));
  const __m128i sign = _mm_srai_epi32(_mm_castps_si128(x), 31);
  return _mm_sub_epi32(_mm_xor_si128(result, sign), sign);
}

}  // namespace

void DeinterleaveInt16Sse2(int32_t planes[6][512], const uint8_t* bytes) {
  // A frame is three dwords (slots 0|1, 2|3, 4|5, the first slot in the low half); four
  // frames are 12 dwords in three registers a, b, c, regrouped by shuffles (which move bits
  // and never read them as floats) into dwords 0, 3, 6, 9 / 1, 4, 7, 10 / 2, 5, 8, 11.
  for (int n = 0; n < kPlaneSamples; n += 4) {
    const uint8_t* in = bytes + static_cast<size_t>(n) * kInputChannels * sizeof(int16_t);
    const __m128 a = _mm_castsi128_ps(_mm_loadu_si128(reinterpret_cast<const __m128i*>(in)));
    const __m128 b = _mm_castsi128_ps(_mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 16)));
    const __m128 c = _mm_castsi128_ps(_mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 32)));
    const __m128 b2b3c0c1 = _mm_shuffle_ps(b, c, _MM_SHUFFLE(1, 0, 3, 2));
    const __m128 a1a1b0b0 = _mm_shuffle_ps(a, b, _MM_SHUFFLE(0, 0, 1, 1));
    const __m128 b3b3c2c2 = _mm_shuffle_ps(b, c, _MM_SHUFFLE(2, 2, 3, 3));
    const __m128 a2a2b1b1 = _mm_shuffle_ps(a, b, _MM_SHUFFLE(1, 1, 2, 2));
    const __m128i pair[3] = {_mm_castps_si128(_mm_shuffle_ps(a, b2b3c0c1, _MM_SHUFFLE(3, 0, 3, 0))),
                             _mm_castps_si128(_mm_shuffle_ps(a1a1b0b0, b3b3c2c2, _MM_SHUFFLE(2, 0, 2, 0))),
                             _mm_castps_si128(_mm_shuffle_ps(a2a2b1b1, c, _MM_SHUFFLE(3, 0, 2, 0)))};
    for (int k = 0; k < 3; ++k) {
      // Each half times 256, sign-extended: pmaddwd's sum of the two 16-bit products, the
      // other half's weight 0 (exact: the sum stays within +-2^23).
      const __m128i first = _mm_madd_epi16(pair[k], _mm_set1_epi32(256));
      const __m128i second = _mm_madd_epi16(pair[k], _mm_set1_epi32(256 << 16));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(planes[kPlaneOfSlot[2 * k]] + n), first);
      _mm_storeu_si128(reinterpret_cast<__m128i*>(planes[kPlaneOfSlot[2 * k + 1]] + n), second);
    }
  }
}

void DeinterleaveFloat32Sse2(int32_t planes[6][512], const uint8_t* bytes) {
  // Four frames (24 samples) per step, regrouped by slot before the conversion.
  for (int n = 0; n < kPlaneSamples; n += 4) {
    const float* in = reinterpret_cast<const float*>(bytes + static_cast<size_t>(n) * kInputChannels * sizeof(float));
    const __m128 v[6] = {_mm_loadu_ps(in),      _mm_loadu_ps(in + 4),  _mm_loadu_ps(in + 8),
                         _mm_loadu_ps(in + 12), _mm_loadu_ps(in + 16), _mm_loadu_ps(in + 20)};
    __m128 slot[6];
    FourFramesBySlot(v, slot);
    for (int s = 0; s < kInputChannels; ++s) {
      _mm_storeu_si128(reinterpret_cast<__m128i*>(planes[kPlaneOfSlot[s]] + n), FloatQuadToInt24(slot[s]));
    }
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

void SerializeWordsSse2(const uint32_t* words, int count, uint8_t* out) {
  int i = 0;
  for (; i + 4 <= count; i += 4) {
    __m128i w = _mm_loadu_si128(reinterpret_cast<const __m128i*>(words + i));
    // Each word's two 16-bit halves swapped.
    w = _mm_shufflehi_epi16(_mm_shufflelo_epi16(w, _MM_SHUFFLE(2, 3, 0, 1)), _MM_SHUFFLE(2, 3, 0, 1));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 4 * i), w);
  }
  SerializeWordsScalar(words + i, count - i, out + 4 * i);
}

}  // namespace zrdts

#endif  // ZR_HAVE_SSE2
