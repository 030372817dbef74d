#include "engine/frame_pipeline.h"

#include <cstring>

#include "analysis/filter_bank.h"
#include "coding/coding_state.h"
#include "coding/frame_coder.h"
#include "packing/sync_emulation.h"
#include "engine/encoder_handle.h"
#include "engine/encoder_state.h"
#include "engine/intake_kernels.h"
#include "format/stream_params.h"
#include "platform/cpu_features.h"

namespace zrdts {

namespace {

// The kernels of the path the encoder takes (platform/cpu_features.h).
using Deinterleave = void (*)(int32_t planes[6][512], const uint8_t* bytes);
struct IntakeKernels {
  Deinterleave int16;
  Deinterleave float32;
  Deinterleave float64;
  void (*serializeWords)(const uint32_t* words, int count, uint8_t* out);
};

IntakeKernels KernelsOf(SimdPath path) {
  IntakeKernels k = {DeinterleaveInt16Scalar, DeinterleaveFloat32Scalar, DeinterleaveFloat64Scalar,
                     SerializeWordsScalar};
#if ZR_HAVE_SSE2
  if (path != SimdPath::Scalar) {
    k = {DeinterleaveInt16Sse2, DeinterleaveFloat32Sse2, DeinterleaveFloat64Sse2, SerializeWordsSse2};
  }
#endif
#if ZR_HAVE_AVX2
  if (path == SimdPath::Avx2) {
    k.int16 = DeinterleaveInt16Avx2;
    k.float32 = DeinterleaveFloat32Avx2;
    k.float64 = DeinterleaveFloat64Avx2;
    k.serializeWords = SerializeWordsAvx2;
  }
#endif
  (void)path;
  return k;
}

void DeinterleaveInt16(int32_t planes[6][512], const uint8_t* bytes) {
  KernelsOf(ActiveSimdPath()).int16(planes, bytes);
}
void DeinterleaveFloat32(int32_t planes[6][512], const uint8_t* bytes) {
  KernelsOf(ActiveSimdPath()).float32(planes, bytes);
}
void DeinterleaveFloat64(int32_t planes[6][512], const uint8_t* bytes) {
  KernelsOf(ActiveSimdPath()).float64(planes, bytes);
}
void SerializeWords(const uint32_t* words, int count, uint8_t* out) {
  KernelsOf(ActiveSimdPath()).serializeWords(words, count, out);
}

// EncodeFrame up to the packed bit buffer, without the serialisation.
int32_t CodeAndPackFrame(EncoderState* state) {
  // The previous body's bits in the word shared with the header go; the header's stay.
  state->frameBuffer[state->bodyStart.wordIndex] &= state->headerMask;

  // The full-band channels and, with LFF 2, the LFE plane (the one after them) in one pass.
  const StreamParams& params = *state->params;
  int32_t lfeIndex = params.channelCount < kMaxPrimaryChannels ? params.channelCount
                                                                : kMaxPrimaryChannels;
  if (lfeIndex < 0) lfeIndex = 0;
  const int32_t* lfePlane = params.lff == 2 ? state->planes[lfeIndex] : nullptr;
  AnalyzeFrame(params.channelCount, state->planes, lfePlane, *state->codingState);

  // A copy, so every frame starts its body at the same place.
  BitCursor cursor = state->bodyStart;
  CodeFrame(state->headerBits, params, *state->codingState);
  return PackFrameBody(state->headerBits, *state->params, *state->codingState, state->frameBuffer, cursor);
}

}  // namespace

void ConvertInput(EncoderState* state, const void* input, uint32_t format) {
  if (state == nullptr || input == nullptr) return;
  const uint8_t* bytes = static_cast<const uint8_t*>(input);
  switch (format) {
    case SampleFormatInt16:
      DeinterleaveInt16(state->planes, bytes);
      break;
    case SampleFormatFloat32:
      DeinterleaveFloat32(state->planes, bytes);
      break;
    case SampleFormatFloat64:
      DeinterleaveFloat64(state->planes, bytes);
      break;
    default:
      break;
  }
}

int32_t EncodeFrame(EncoderState* state) {
  if (state == nullptr) return 0;
  const int32_t frameBits = CodeAndPackFrame(state);
  // The bitstream cut into 16-bit words, each stored low byte first.
  SerializeWords(state->frameBuffer, kFrameWords, state->output);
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
  CodeAndPackFrame(state);

  std::memcpy(burst, kBurstPreamble, sizeof(kBurstPreamble));
  // The burst carries the first 510 words of the buffer serialised (2040 bytes: the
  // 2031-byte frame and the nine bytes that follow it), written straight into the burst
  // rather than into state->output and copied.
  SerializeWords(state->frameBuffer, kBurstPayloadBytes / 4, burst + sizeof(kBurstPreamble));
  return EngineOk;
}

}  // namespace zrdts
