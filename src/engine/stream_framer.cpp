#include "engine/stream_framer.h"

#include <cstring>
#include <new>

#include "engine/encoder_handle.h"
#include "engine/encoder_state.h"
#include "packing/hfreq_random.h"

namespace zrdts {

namespace {

constexpr uint32_t kSamplesPerFrame = 512;

// Sample frames of input behind `bytes` bytes of one frame; a part of a sample frame counts.
uint32_t SamplesIn(uint32_t bytes, uint32_t frameBytes) {
  const uint32_t sampleBytes = frameBytes / kSamplesPerFrame;
  return (bytes + sampleBytes - 1) / sampleBytes;
}

EngineResult EncodeFrame(StreamFramer& framer, const void* frame, uint32_t format,
                         uint32_t inputSamples, uint8_t* burst) {
  framer.lastFrameSamples = inputSamples;
  HfreqGeneratorScope generator(framer.hfreq);
  return framer.handle->EncodeBurst(frame, format, burst);
}

// Pads the gathered bytes with silence to a whole frame and encodes it; nothing is left
// gathered.
EngineResult EncodePadded(StreamFramer& framer, uint32_t format, uint8_t* burst) {
  const uint32_t frameBytes = FrameBytesForFormat(format);
  const uint32_t gathered = framer.frameFill;
  std::memset(framer.frameStore + gathered, 0, frameBytes - gathered);
  framer.frameFill = 0;
  return EncodeFrame(framer, framer.frameStore, format, SamplesIn(gathered, frameBytes), burst);
}

}  // namespace

bool FramerIsOpen(const StreamFramer& framer) { return framer.handle != nullptr; }

EngineResult OpenFramer(StreamFramer& framer) {
  CloseFramer(framer);  // a second open starts over, and a failed one leaves nothing
  EncoderHandle* handle = new (std::nothrow) EncoderHandle();
  if (!handle) return EngineOutOfMemory;
  const EngineResult opened = handle->Open();
  if (opened != EngineOk) {
    delete handle;
    return opened;
  }
  uint8_t* store = new (std::nothrow) uint8_t[kFrameStoreBytes];
  if (!store) {
    delete handle;
    return EngineOutOfMemory;
  }
  framer.handle = handle;
  framer.frameStore = store;
  framer.frameFill = 0;
  framer.lastFrameSamples = 0;
  return EngineOk;
}

void CloseFramer(StreamFramer& framer) {
  delete framer.handle;
  delete[] framer.frameStore;
  framer.handle = nullptr;
  framer.frameStore = nullptr;
  framer.frameFill = 0;
  framer.lastFrameSamples = 0;
}

EngineResult EncodeFramed(StreamFramer& framer, const uint8_t* input, uint32_t byteCount,
                          bool endOfStream, uint32_t format, uint8_t* burst,
                          uint32_t* burstBytes, uint32_t* remaining) {
  if (!framer.handle) return EngineNotReady;
  const uint32_t frameBytes = FrameBytesForFormat(format);
  if (frameBytes == 0) return EngineInvalidArgument;
  // Gathered bytes of another format would give a frame of mixed samples and a frame
  // length the store was not filled for.
  if (framer.frameFill != 0 && format != framer.frameFormat) return EngineInvalidArgument;
  // Refused before anything is taken, so that the caller can retry with the same buffer.
  if ((byteCount != 0 && !input) || !burst || !burstBytes || !remaining) {
    return EngineInvalidArgument;
  }

  const uint32_t gathered = framer.frameFill;
  if (gathered == 0 && byteCount >= frameBytes) {
    // A whole frame in the caller's buffer is encoded where it is.
    *burstBytes = kBurstBytes;
    *remaining = byteCount - frameBytes;
    return EncodeFrame(framer, input, format, kSamplesPerFrame, burst);
  }

  const uint32_t missing = frameBytes - gathered;
  if (byteCount >= missing) {
    std::memcpy(framer.frameStore + gathered, input, missing);
    framer.frameFill = 0;
    *burstBytes = kBurstBytes;
    *remaining = byteCount - missing;
    return EncodeFrame(framer, framer.frameStore, format, kSamplesPerFrame, burst);
  }

  if (byteCount != 0) std::memcpy(framer.frameStore + gathered, input, byteCount);
  framer.frameFill = gathered + byteCount;
  framer.frameFormat = format;
  *remaining = 0;
  if (!endOfStream) {
    *burstBytes = 0;
    return EngineOk;
  }
  *burstBytes = kBurstBytes;
  return EncodePadded(framer, format, burst);
}

EngineResult DrainFramed(StreamFramer& framer, uint8_t* burst, uint32_t* burstBytes) {
  if (!framer.handle) return EngineNotReady;
  if (!burst || !burstBytes) return EngineInvalidArgument;
  if (framer.frameFill != 0) {
    *burstBytes = kBurstBytes;
    return EncodePadded(framer, framer.frameFormat, burst);
  }
  if (framer.lastFrameSamples > kSamplesPerFrame - kCodecDelaySamples) {
    std::memset(framer.frameStore, 0, FrameBytesForFormat(SampleFormatInt16));
    *burstBytes = kBurstBytes;
    return EncodeFrame(framer, framer.frameStore, SampleFormatInt16, 0, burst);
  }
  *burstBytes = 0;
  return EngineOk;
}

EngineResult RestartFramedStream(StreamFramer& framer) {
  EncoderHandle* handle = framer.handle;
  if (!handle || !handle->ready || !handle->core || !handle->core->state) {
    return EngineNotReady;
  }
  framer.frameFill = 0;
  framer.lastFrameSamples = 0;
  if (framer.hfreq) *framer.hfreq = HfreqGenerator{};
  // Forced, with the configuration the state was opened with: the histories, the code
  // lengths and the header are as a fresh Open leaves them.
  EncoderState* state = handle->core->state;
  InitEngine(state, state->channelSelector, state->lfeEnabled, state->pcmBits, true);
  return EngineOk;
}

uint32_t FramedPendingSamples(const StreamFramer& framer) {
  if (framer.frameFill == 0) return 0;
  return framer.frameFill / (FrameBytesForFormat(framer.frameFormat) / kSamplesPerFrame);
}

}  // namespace zrdts
