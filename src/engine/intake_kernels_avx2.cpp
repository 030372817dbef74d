// The AVX2 versions of the intake kernels (intake_kernels.h), giving the plain versions'
// values: the same steps on eight int16 frames, four doubles or eight words per step, and
// floats by the exact single-precision steps intake_kernels.h describes.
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

// FloatSampleToInt24 of eight floats, in single precision and integers (the steps and why
// they are exact: intake_kernels.h, above kTimes2To23); the sign comes back by vpsignd,
// which also keeps a zero result zero.
inline __m256i FloatOctToInt24(__m256 x) {
  const __m256 magnitude = _mm256_and_ps(x, _mm256_castsi256_ps(_mm256_set1_epi32(0x7FFFFFFF)));
  const __m256 held = _mm256_min_ps(_mm256_set1_ps(1.0f), magnitude);  // NaN stays NaN
  const __m256 scaled =
      _mm256_castsi256_ps(_mm256_add_epi32(_mm256_castps_si256(held), _mm256_set1_epi32(kTimes2To23)));
  const __m256i whole = _mm256_cvttps_epi32(scaled);
  const __m256 fraction = _mm256_sub_ps(scaled, _mm256_cvtepi32_ps(whole));
  const __m256i below = _mm256_castps_si256(_mm256_cmp_ps(fraction, held, _CMP_LT_OQ));
  return _mm256_sign_epi32(_mm256_add_epi32(whole, below), _mm256_castps_si256(x));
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
      // Each half times 256, sign-extended: vpmaddwd's sum of the two 16-bit products, the
      // other half's weight 0 (exact: the sum stays within +-2^23).
      const __m256i first = _mm256_madd_epi16(pair[k], _mm256_set1_epi32(256));
      const __m256i second = _mm256_madd_epi16(pair[k], _mm256_set1_epi32(256 << 16));
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(planes[kPlaneOfSlot[2 * k]] + n), first);
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(planes[kPlaneOfSlot[2 * k + 1]] + n), second);
    }
  }
}

void DeinterleaveFloat32Avx2(int32_t planes[6][512], const uint8_t* bytes) {
  // Eight frames (48 samples) per step: register k holds 16-byte piece k of frames 0..3 in
  // its low half and of frames 4..7 in its high half, so each half regroups its four frames
  // as FourFramesBySlot (intake_store_sse2.h) does, here with blends where that joins halves
  // by a shuffle; the conversion then runs on whole slots.
  for (int n = 0; n < kPlaneSamples; n += 8) {
    const float* in = reinterpret_cast<const float*>(bytes + static_cast<size_t>(n) * kInputChannels * sizeof(float));
    __m256 v[6];
    for (int k = 0; k < 6; ++k) {
      v[k] = _mm256_insertf128_ps(_mm256_castps128_ps256(_mm_loadu_ps(in + 4 * k)), _mm_loadu_ps(in + 24 + 4 * k), 1);
    }
    const __m256 a01 = _mm256_blend_ps(v[0], v[1], 0xCC), b01 = _mm256_blend_ps(v[3], v[4], 0xCC);
    const __m256 a23 = _mm256_blend_ps(v[2], v[0], 0xCC), b23 = _mm256_blend_ps(v[5], v[3], 0xCC);
    const __m256 a45 = _mm256_blend_ps(v[1], v[2], 0xCC), b45 = _mm256_blend_ps(v[4], v[5], 0xCC);
    const __m256 slot[6] = {_mm256_shuffle_ps(a01, b01, _MM_SHUFFLE(2, 0, 2, 0)),
                            _mm256_shuffle_ps(a01, b01, _MM_SHUFFLE(3, 1, 3, 1)),
                            _mm256_shuffle_ps(a23, b23, _MM_SHUFFLE(0, 2, 0, 2)),
                            _mm256_shuffle_ps(a23, b23, _MM_SHUFFLE(1, 3, 1, 3)),
                            _mm256_shuffle_ps(a45, b45, _MM_SHUFFLE(2, 0, 2, 0)),
                            _mm256_shuffle_ps(a45, b45, _MM_SHUFFLE(3, 1, 3, 1))};
    for (int s = 0; s < kInputChannels; ++s) {
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(planes[kPlaneOfSlot[s]] + n), FloatOctToInt24(slot[s]));
    }
  }
}

void DeinterleaveFloat64Avx2(int32_t planes[6][512], const uint8_t* bytes) {
  // Four frames (24 samples) per step, converted in place, then regrouped by slot.
  for (int n = 0; n < kPlaneSamples; n += 4) {
    const double* in = reinterpret_cast<const double*>(bytes + static_cast<size_t>(n) * kInputChannels * sizeof(double));
    __m128 v[6], slot[6];
    for (int k = 0; k < 6; ++k) v[k] = _mm_castsi128_ps(DoubleQuadToInt24(_mm256_loadu_pd(in + 4 * k)));
    FourFramesBySlot(v, slot);
    for (int s = 0; s < kInputChannels; ++s) {
      _mm_storeu_si128(reinterpret_cast<__m128i*>(planes[kPlaneOfSlot[s]] + n), _mm_castps_si128(slot[s]));
    }
  }
}

void SerializeWordsAvx2(const uint32_t* words, int count, uint8_t* out) {
  const __m256i halves = _mm256_setr_epi8(2, 3, 0, 1, 6, 7, 4, 5, 10, 11, 8, 9, 14, 15, 12, 13,
                                          2, 3, 0, 1, 6, 7, 4, 5, 10, 11, 8, 9, 14, 15, 12, 13);
  int i = 0;
  for (; i + 8 <= count; i += 8) {
    __m256i w = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(words + i));
    w = _mm256_shuffle_epi8(w, halves);  // each word's two 16-bit halves swapped
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 4 * i), w);
  }
  if (i + 4 <= count) {  // the burst's 510 words end with six: four of them here
    const __m128i w = _mm_loadu_si128(reinterpret_cast<const __m128i*>(words + i));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 4 * i), _mm_shuffle_epi8(w, _mm256_castsi256_si128(halves)));
    i += 4;
  }
  SerializeWordsScalar(words + i, count - i, out + 4 * i);
}

}  // namespace zrdts

#endif  // ZR_HAVE_AVX2
