// The encoder COM object: an adapter over the engine's stream framer, open between
// Initialize and Uninitialize, which gathers caller buffers of any size into whole input
// frames of 512 six-channel sample frames. Its frames draw HFREQ indexes from the calling
// thread's generator.
#pragma once
#include <cstdint>

#include "com/object_base.h"
#include "encoder_object/izrdtsienc.h"
#include "engine/encoder_handle.h"
#include "engine/engine_result.h"
#include "engine/stream_framer.h"

// The engine names the encoder object and its hosts use.
using zrdts::EncoderHandle;
using zrdts::EngineResult;
using zrdts::EngineOk;
using zrdts::EngineFailed;
using zrdts::EngineOutOfMemory;
using zrdts::EngineInvalidArgument;
using zrdts::EngineNotReady;
using zrdts::EngineUnsupported;
using zrdts::SampleFormat;
using zrdts::SampleFormatInt16;
using zrdts::SampleFormatFloat32;
using zrdts::SampleFormatFloat64;
using zrdts::kBurstBytes;
using zrdts::FrameBytesForFormat;
using zrdts::StreamFramer;

// Engine result to HRESULT: 0 S_OK, 1 E_FAIL, 2 E_OUTOFMEMORY, 3 E_INVALIDARG,
// 5 CO_E_NOT_SUPPORTED, anything else (4) E_UNEXPECTED.
HRESULT HResultFromEngine(EngineResult result);

class CZRDTSIEnc final : public CZRUnknown,
                         public CZRForwardingInterface<CZRDTSIEnc, IZRDTSIEnc> {
 public:
  // The class entry's creation function: a new, not initialised object with one reference
  // in *object (aggregated when `outer` is not null), S_OK; null and E_OUTOFMEMORY when it
  // cannot be allocated; E_POINTER for a null `object`.
  static HRESULT Create(IUnknown* outer, CZRUnknown** object);

  // IZRDTSIEnc (one more reference through the controlling unknown), then the base's
  // IUnknown, else null and E_NOINTERFACE. Null ppv: E_POINTER.
  HRESULT ZR_COMCALL NonDelegatingQueryInterface(REFIID riid, void** ppv) override;

  void ZR_COMCALL Reserved() override;
  // Both: null burstBytes gives E_POINTER and nothing changes. Otherwise any engine and
  // gathered input are discarded, a new engine is opened and a frame store allocated;
  // S_OK with *burstBytes = 2048, or the mapped engine result (CO_E_NOT_SUPPORTED without
  // SSE2) / E_OUTOFMEMORY with the object left not initialised and *burstBytes unwritten.
  HRESULT ZR_COMCALL InitializeEx(void* context, uint32_t* burstBytes) override;
  HRESULT ZR_COMCALL Initialize(void* reserved, uint32_t* burstBytes) override;
  // E_ACCESSDENIED when not initialised, else the mapped engine Reset; gathered input stays.
  HRESULT ZR_COMCALL Reset() override;
  // Checks, in this order and before any effect: not initialised E_ACCESSDENIED; format not
  // 0, 1, 2 E_INVALIDARG; null burstBytes or remaining E_POINTER; a format other than the
  // one of bytes already gathered E_INVALIDARG; null input with byteCount != 0, or null
  // burst, E_INVALIDARG. Then at most one frame is completed (from `input` directly when
  // nothing is gathered, else in the frame store) and encoded into `burst`:
  // *burstBytes = 2048 or 0, *remaining = bytes at the end of `input` not consumed. With
  // endOfStream (low 8 bits) a frame that the input does not complete is zero-padded and
  // encoded; with nothing gathered and no input that is a frame of silence.
  HRESULT ZR_COMCALL Encode(const uint8_t* input, uint32_t byteCount, int32_t endOfStream,
                            uint32_t format, uint8_t* burst, uint32_t* burstBytes,
                            uint32_t* remaining) override;
  // E_ACCESSDENIED when not initialised; otherwise releases the engine and the frame store
  // and drops gathered input; S_OK.
  HRESULT ZR_COMCALL Uninitialize() override;

  // Releases an engine and frame store still present (a client that skipped Uninitialize).
  ~CZRDTSIEnc() override;

 private:
  explicit CZRDTSIEnc(IUnknown* outer);
  HRESULT Open(uint32_t* burstBytes);

  StreamFramer framer;  // closed while not initialised
};
