#include "engine/sample_intake.h"

#include <cstring>

// Floating-point input is converted four samples at a time where SSE2 is available (the
// engine requires it on x86); the scalar loop gives the same integers elsewhere.
#if defined(__SSE2__) || defined(_M_X64) || (defined(_M_IX86_FP) && _M_IX86_FP >= 2)
#define ZR_CONVERT_SSE2 1
#include <emmintrin.h>
#endif

#include "analysis/filter_bank.h"
#include "coding/coding_state.h"
#include "coding/frame_coder.h"
#include "engine/encoder_handle.h"
#include "engine/encoder_state.h"
#include "engine/stream_params.h"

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

#if ZR_CONVERT_SSE2
// FloatSampleToInt24 on two doubles at once, without branches; the same steps give the same
// results: NaN masked to 0, max, min, the product, truncation. Low two lanes of the result.
inline __m128i FloatPairToInt24(__m128d x) {
  x = _mm_and_pd(x, _mm_cmpord_pd(x, x));
  x = _mm_max_pd(x, _mm_set1_pd(-1.0));
  x = _mm_min_pd(x, _mm_set1_pd(1.0));
  return _mm_cvttpd_epi32(_mm_mul_pd(x, _mm_set1_pd(kFullScale)));
}

// Four consecutive samples n..n+3 of one slot, widened to double.
inline void LoadFour(const uint8_t* in, int n, const float*, __m128d& lo, __m128d& hi) {
  const __m128 v = _mm_setr_ps(LoadSample<float>(in, (n + 0) * kInputChannels),
                               LoadSample<float>(in, (n + 1) * kInputChannels),
                               LoadSample<float>(in, (n + 2) * kInputChannels),
                               LoadSample<float>(in, (n + 3) * kInputChannels));
  lo = _mm_cvtps_pd(v);
  hi = _mm_cvtps_pd(_mm_movehl_ps(v, v));
}
inline void LoadFour(const uint8_t* in, int n, const double*, __m128d& lo, __m128d& hi) {
  lo = _mm_setr_pd(LoadSample<double>(in, (n + 0) * kInputChannels),
                   LoadSample<double>(in, (n + 1) * kInputChannels));
  hi = _mm_setr_pd(LoadSample<double>(in, (n + 2) * kInputChannels),
                   LoadSample<double>(in, (n + 3) * kInputChannels));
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
#if ZR_CONVERT_SSE2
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

void DeinterleaveInt16(EncoderState* state, const uint8_t* bytes) {
  for (int slot = 0; slot < kInputChannels; ++slot) {
    int32_t* plane = state->planes[kPlaneOfSlot[slot]];
    const uint8_t* in = bytes + static_cast<size_t>(slot) * sizeof(int16_t);
    for (int n = 0; n < kPlaneSamples; ++n) {
      plane[n] = static_cast<int32_t>(LoadSample<int16_t>(in, n * kInputChannels)) * 256;
    }
  }
}

}  // namespace

void ConvertInput(EncoderState* state, const void* input, uint32_t format) {
  if (state == nullptr || input == nullptr) return;
  const uint8_t* bytes = static_cast<const uint8_t*>(input);
  switch (format) {
    case SampleFormatInt16:
      DeinterleaveInt16(state, bytes);
      break;
    case SampleFormatFloat32:
      DeinterleaveFloat<float>(state, bytes);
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
  const int32_t frameBits = CodeFrame(state->headerBits, state->planes, *state->params,
                                      *state->codingState, state->frameBuffer, cursor);

  // The bitstream cut into 16-bit words, each stored low byte first.
  uint8_t* out = state->output;
  for (int i = 0; i < kFrameWords; ++i) {
    const uint32_t w = state->frameBuffer[i];
    out[4 * i + 0] = static_cast<uint8_t>((w >> 16) & 0xFFu);
    out[4 * i + 1] = static_cast<uint8_t>((w >> 24) & 0xFFu);
    out[4 * i + 2] = static_cast<uint8_t>(w & 0xFFu);
    out[4 * i + 3] = static_cast<uint8_t>((w >> 8) & 0xFFu);
  }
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
