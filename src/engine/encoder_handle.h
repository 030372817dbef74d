// The engine instance an encoder object owns: handle -> core -> state.
#pragma once
#include <cstdint>

#include "engine/encoder_state.h"
#include "engine/engine_result.h"

namespace zrdts {

// Sample formats of an input frame (512 sample frames of six interleaved channels).
enum SampleFormat : uint32_t {
  SampleFormatInt16 = 0,    // 6144 bytes per frame
  SampleFormatFloat32 = 1,  // 12288 bytes per frame
  SampleFormatFloat64 = 2,  // 24576 bytes per frame
};
constexpr uint32_t kBurstBytes = 2048;

// Bytes of one input frame in `format`, or 0 for an unknown format.
uint32_t FrameBytesForFormat(uint32_t format);

struct EncoderCore {
  EncoderState* state = nullptr;  // owned

  EncoderCore() = default;
  EncoderCore(const EncoderCore&) = delete;
  EncoderCore& operator=(const EncoderCore&) = delete;
  ~EncoderCore();

  // Releases an existing state, then allocates a fresh one: 0, or 2 when allocation failed.
  EngineResult CreateState();
  // 4 without a state; otherwise initialises it for 5 channels, LFE, 24 bits and returns 0.
  EngineResult InitState();
  // One input frame in `format` to one 2048-byte burst: 0, or 3 for a null pointer or a
  // format other than 0, 1, 2 (nothing converted, state unchanged). The burst's payload is
  // serialised from the bit buffer straight into it (state->output is EncodeFrame's only).
  EngineResult EncodeBurst(const void* input, uint32_t format, uint8_t* burst);
};

struct EncoderHandle {
  EncoderCore* core = nullptr;  // owned; null until the first successful Open
  bool ready = false;           // true only after the state was initialised here

  EncoderHandle() = default;
  EncoderHandle(const EncoderHandle&) = delete;
  EncoderHandle& operator=(const EncoderHandle&) = delete;
  ~EncoderHandle();

  // SSE2 check (5 and nothing allocated when missing), core creation, a fresh state and its
  // initialisation. A second Open restarts the stream with cleared histories.
  EngineResult Open();
  // Re-arms `ready` through the core's InitState, which leaves an initialised state as it
  // is; 4 without a core.
  EngineResult Reset();
  // 4 unless ready; otherwise the core's EncodeBurst with denormals flushed to zero for the
  // duration of the frame and the caller's MXCSR restored.
  EngineResult EncodeBurst(const void* input, uint32_t format, uint8_t* burst);
};

}  // namespace zrdts
