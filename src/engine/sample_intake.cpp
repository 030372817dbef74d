#include "engine/sample_intake.h"

#include <cstring>

// Floating-point input is converted four samples at a time where SSE2 is available (the
// engine requires it on x86); the scalar loop gives the same integers elsewhere.
#include "platform/simd.h"
#if ZR_HAVE_SSE2
#include <emmintrin.h>
#endif

#include "analysis/filter_bank.h"
#include "coding/coding_state.h"
#include "coding/frame_coder.h"
#include "packing/sync_emulation.h"
#include "engine/encoder_handle.h"
#include "engine/encoder_state.h"
#include "format/stream_params.h"

namespace zrdts {

namespace {

constexpr int kInputChannels = 6;
// Plane of each interleaved input slot: L, R, C, LFE, Ls, Rs go to planes 1, 2, 0, 5, 3, 4.
constexpr int kPlaneOfSlot[kInputChannels] = {1, 2, 0, 5, 3, 4};
constexpr double kFullScale = 8388607.0;

// Truncates toward zero. NaN gives 0 and the value is held to -1.0..+1.0 first, so a
// sample outside the contract cannot leave the 24-bit range (or the int32 range).
inline int32_t FloatSampleToInt24(double value) {
  if (!(value == value)) return 0;
  if (value > 1.0) value = 1.0;
  if (value < -1.0) value = -1.0;
  return static_cast<int32_t>(value * kFullScale);
}

template <typename Sample>
inline Sample LoadSample(const uint8_t* bytes, size_t index) {
  Sample value;
  std::memcpy(&value, bytes + index * sizeof(Sample), sizeof(Sample));
  return value;
}

#if ZR_HAVE_SSE2
// FloatSampleToInt24 on two doubles at once, without branches; the same steps give the same
// results: NaN masked to 0, max, min, the product, truncation. Low two lanes of the result.
inline __m128i FloatPairToInt24(__m128d x) {
  x = _mm_and_pd(x, _mm_cmpord_pd(x, x));
  x = _mm_max_pd(x, _mm_set1_pd(-1.0));
  x = _mm_min_pd(x, _mm_set1_pd(1.0));
  return _mm_cvttpd_epi32(_mm_mul_pd(x, _mm_set1_pd(kFullScale)));
}

// Four consecutive double samples n..n+3 of one slot.
inline void LoadFour(const uint8_t* in, int n, const double*, __m128d& lo, __m128d& hi) {
  lo = _mm_setr_pd(LoadSample<double>(in, (n + 0) * kInputChannels),
                   LoadSample<double>(in, (n + 1) * kInputChannels));
  hi = _mm_setr_pd(LoadSample<double>(in, (n + 2) * kInputChannels),
                   LoadSample<double>(in, (n + 3) * kInputChannels));
}
#endif

#if ZR_HAVE_SSE2
// Six vectors holding four interleaved input frames (24 consecutive samples) go to the six
// planes, four samples each at plane offset n.
inline void StoreFourFrames(EncoderState* state, int n, const __m128i v[6]) {
  // Frame f's slots s, s + 1 pair up by 64-bit halves; frames 0/1 and 2/3 pair the same way.
  const __m128i a01 = _mm_unpacklo_epi32(v[0], _mm_srli_si128(v[1], 8));
  const __m128i b01 = _mm_unpacklo_epi32(v[3], _mm_srli_si128(v[4], 8));
  const __m128i a23 = _mm_unpacklo_epi32(_mm_srli_si128(v[0], 8), v[2]);
  const __m128i b23 = _mm_unpacklo_epi32(_mm_srli_si128(v[3], 8), v[5]);
  const __m128i a45 = _mm_unpacklo_epi32(v[1], _mm_srli_si128(v[2], 8));
  const __m128i b45 = _mm_unpacklo_epi32(v[4], _mm_srli_si128(v[5], 8));
  const __m128i slot[6] = {_mm_unpacklo_epi64(a01, b01), _mm_unpackhi_epi64(a01, b01),
                           _mm_unpacklo_epi64(a23, b23), _mm_unpackhi_epi64(a23, b23),
                           _mm_unpacklo_epi64(a45, b45), _mm_unpackhi_epi64(a45, b45)};
  for (int s = 0; s < kInputChannels; ++s) {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(state->planes[kPlaneOfSlot[s]] + n), slot[s]);
  }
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

void DeinterleaveFloat32(EncoderState* state, const uint8_t* bytes) {
  for (int n = 0; n < kPlaneSamples; n += 4) {
    const uint8_t* in = bytes + static_cast<size_t>(n) * kInputChannels * sizeof(float);
    __m128i v[6];
    for (int k = 0; k < 6; ++k) {
      v[k] = FloatQuadToInt24(_mm_loadu_ps(reinterpret_cast<const float*>(in + 16 * k)));
    }
    StoreFourFrames(state, n, v);
  }
}

void DeinterleaveInt16(EncoderState* state, const uint8_t* bytes) {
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
    StoreFourFrames(state, n, v);
  }
}
#endif

// One interleaved input frame of floating-point samples into the six planes, plane by plane
// so that each plane is written sequentially. Samples are copied out byte-wise, so the
// input needs no alignment.
template <typename Sample>
inline void DeinterleaveFloat(EncoderState* state, const uint8_t* bytes) {
  for (int slot = 0; slot < kInputChannels; ++slot) {
    int32_t* plane = state->planes[kPlaneOfSlot[slot]];
    const uint8_t* in = bytes + static_cast<size_t>(slot) * sizeof(Sample);
#if ZR_HAVE_SSE2
    for (int n = 0; n < kPlaneSamples; n += 4) {
      __m128d lo, hi;
      LoadFour(in, n, static_cast<const Sample*>(nullptr), lo, hi);
      const __m128i four = _mm_unpacklo_epi64(FloatPairToInt24(lo), FloatPairToInt24(hi));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(plane + n), four);
    }
#else
    for (int n = 0; n < kPlaneSamples; ++n) {
      plane[n] = FloatSampleToInt24(static_cast<double>(LoadSample<Sample>(in, n * kInputChannels)));
    }
#endif
  }
}

#if !ZR_HAVE_SSE2
void DeinterleaveInt16(EncoderState* state, const uint8_t* bytes) {
  for (int slot = 0; slot < kInputChannels; ++slot) {
    int32_t* plane = state->planes[kPlaneOfSlot[slot]];
    const uint8_t* in = bytes + static_cast<size_t>(slot) * sizeof(int16_t);
    for (int n = 0; n < kPlaneSamples; ++n) {
      plane[n] = static_cast<int32_t>(LoadSample<int16_t>(in, n * kInputChannels)) * 256;
    }
  }
}

void DeinterleaveFloat32(EncoderState* state, const uint8_t* bytes) {
  DeinterleaveFloat<float>(state, bytes);
}
#endif

}  // namespace

void ConvertInput(EncoderState* state, const void* input, uint32_t format) {
  if (state == nullptr || input == nullptr) return;
  const uint8_t* bytes = static_cast<const uint8_t*>(input);
  switch (format) {
    case SampleFormatInt16:
      DeinterleaveInt16(state, bytes);
      break;
    case SampleFormatFloat32:
      DeinterleaveFloat32(state, bytes);
      break;
    case SampleFormatFloat64:
      DeinterleaveFloat<double>(state, bytes);
      break;
    default:
      break;
  }
}

int32_t EncodeFrame(EncoderState* state) {
  if (state == nullptr) return 0;

  // The previous body's bits in the word shared with the header go; the header's stay.
  state->frameBuffer[state->bodyStart.wordIndex] &= state->headerMask;

  AnalyzeFrame(state->params->channelCount, state->planes, *state->codingState);

  // A copy, so every frame starts its body at the same place.
  BitCursor cursor = state->bodyStart;
  CodeFrame(state->headerBits, state->planes, *state->params, *state->codingState);
  const int32_t frameBits = PackFrameBody(state->headerBits, *state->params,
                                          *state->codingState, state->frameBuffer, cursor);

  // The bitstream cut into 16-bit words, each stored low byte first.
  uint8_t* out = state->output;
  // Per word that is bytes 2, 3, 0, 1: the halves swapped, then stored little-endian.
#if ZR_HAVE_SSE2
  static_assert(kFrameWords % 4 == 0, "whole vectors of words");
  for (int i = 0; i < kFrameWords; i += 4) {
    __m128i w = _mm_loadu_si128(reinterpret_cast<const __m128i*>(state->frameBuffer + i));
    w = _mm_or_si128(_mm_slli_epi32(w, 16), _mm_srli_epi32(w, 16));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 4 * i), w);
  }
#else
  for (int i = 0; i < kFrameWords; ++i) {
    const uint32_t w = state->frameBuffer[i];
    out[4 * i + 0] = static_cast<uint8_t>((w >> 16) & 0xFFu);
    out[4 * i + 1] = static_cast<uint8_t>((w >> 24) & 0xFFu);
    out[4 * i + 2] = static_cast<uint8_t>(w & 0xFFu);
    out[4 * i + 3] = static_cast<uint8_t>((w >> 8) & 0xFFu);
  }
#endif
  state->outputLength = kOutputBytes;
  return frameBits;
}

uint32_t FrameBytesForFormat(uint32_t format) {
  switch (format) {
    case SampleFormatInt16:
      return 6144;
    case SampleFormatFloat32:
      return 12288;
    case SampleFormatFloat64:
      return 24576;
    default:
      return 0;
  }
}

EngineResult EncoderCore::EncodeBurst(const void* input, uint32_t format, uint8_t* burst) {
  if (input == nullptr || burst == nullptr) return EngineInvalidArgument;
  if (format > SampleFormatFloat64) return EngineInvalidArgument;
  // The handle only calls with a state; without one there is nothing to encode with.
  if (state == nullptr) return EngineNotReady;

  ConvertInput(state, input, format);
  EncodeFrame(state);

  std::memcpy(burst, kBurstPreamble, sizeof(kBurstPreamble));
  // The burst carries the first 2040 bytes of the serialised buffer: the 2031-byte frame
  // and the nine bytes of the buffer that follow it.
  uint32_t copy = static_cast<uint32_t>(state->outputLength);
  if (copy > kBurstPayloadBytes) copy = kBurstPayloadBytes;
  std::memcpy(burst + sizeof(kBurstPreamble), state->output, copy);
  return EngineOk;
}

}  // namespace zrdts
