// The plugin's hold on one encoder object, created the way a COM host creates it
// (DllGetClassObject, IClassFactory::CreateInstance, Initialize). It gathers sample frames
// in slot order and yields one 2048-byte burst per 512 of them.
#pragma once
#include <cstdint>

#include "encoder_object/izrdtsienc.h"

namespace zralsa {

class BurstEncoder {
 public:
  BurstEncoder() = default;
  ~BurstEncoder();
  BurstEncoder(const BurstEncoder&) = delete;
  BurstEncoder& operator=(const BurstEncoder&) = delete;

  // Creates and initialises the object, or starts it over with a fresh engine and nothing
  // gathered. `format` is the encoder's format code (0 int16, 1 float32, 2 float64). Returns
  // S_OK or the failing HRESULT (CO_E_NOT_SUPPORTED without SSE2).
  HRESULT Start(uint32_t format);

  // Gathers `frames` sample frames (kChannels samples each, slot order, the started
  // format) from `input`. Precondition: Started(), frames <= FramesToBurst(). When they
  // complete a frame, the burst is written to `burst` (2048 bytes) and *burstReady set.
  HRESULT Add(const uint8_t* input, uint32_t frames, uint8_t* burst, bool* burstReady);
  // Encodes what is gathered, padded with silence to a whole frame, into `burst`.
  // Precondition: Gathered() > 0.
  HRESULT Flush(uint8_t* burst);

  bool Started() const { return encoder_ != nullptr && initialized_; }
  uint32_t Gathered() const { return gathered_; }
  uint32_t FramesToBurst() const;

 private:
  void Release();

  IZRDTSIEnc* encoder_ = nullptr;
  bool initialized_ = false;
  uint32_t format_ = 0;
  uint32_t frameBytes_ = 0;  // bytes of one sample frame
  uint32_t gathered_ = 0;
};

}  // namespace zralsa
