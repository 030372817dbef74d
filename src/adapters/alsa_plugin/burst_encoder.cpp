#include "alsa_plugin/burst_encoder.h"

#include "alsa_plugin/frame_intake.h"
#include "com/module_exports.h"

namespace zralsa {

BurstEncoder::~BurstEncoder() { Release(); }

void BurstEncoder::Release() {
  if (encoder_ != nullptr) {
    if (initialized_) encoder_->Uninitialize();
    encoder_->Release();
  }
  encoder_ = nullptr;
  initialized_ = false;
  gathered_ = 0;
}

HRESULT BurstEncoder::Start(uint32_t format) {
  if (format > 2) return E_INVALIDARG;
  if (encoder_ == nullptr) {
    IClassFactory* factory = nullptr;
    HRESULT hr = DllGetClassObject(CLSID_ZRDTSIEnc, IID_IClassFactory, reinterpret_cast<void**>(&factory));
    if (ZR_FAILED(hr)) return hr;
    if (factory == nullptr) return E_FAIL;
    hr = factory->CreateInstance(nullptr, IID_IZRDTSIEnc, reinterpret_cast<void**>(&encoder_));
    factory->Release();
    if (ZR_FAILED(hr) || encoder_ == nullptr) {
      encoder_ = nullptr;
      return ZR_FAILED(hr) ? hr : E_FAIL;
    }
  }
  // A second Initialize starts over with a new engine and an empty frame store, which is
  // what a prepare after a stop or an underrun needs: nothing of the old stream carries on.
  initialized_ = false;
  gathered_ = 0;
  uint32_t burstBytes = 0;
  HRESULT hr = encoder_->Initialize(nullptr, &burstBytes);
  if (ZR_FAILED(hr)) return hr;
  if (burstBytes != kBurstBytes) {
    encoder_->Uninitialize();
    return E_UNEXPECTED;
  }
  initialized_ = true;
  format_ = format;
  frameBytes_ = kChannels * (format == 0 ? 2u : format == 1 ? 4u : 8u);
  return S_OK;
}

uint32_t BurstEncoder::FramesToBurst() const { return kFrameSamples - gathered_; }

HRESULT BurstEncoder::Add(const uint8_t* input, uint32_t frames, uint8_t* burst, bool* burstReady) {
  *burstReady = false;
  if (!Started() || frames > FramesToBurst()) return E_UNEXPECTED;
  if (frames == 0) return S_OK;
  uint32_t burstBytes = 0, remaining = 0;
  HRESULT hr = encoder_->Encode(input, frames * frameBytes_, 0, format_, burst, &burstBytes, &remaining);
  if (ZR_FAILED(hr)) return hr;
  // Never more than completes a frame, so nothing can be left over.
  if (remaining != 0) return E_UNEXPECTED;
  if (burstBytes == kBurstBytes) {
    gathered_ = 0;
    *burstReady = true;
  } else {
    gathered_ += frames;
  }
  return S_OK;
}

HRESULT BurstEncoder::Flush(uint8_t* burst) {
  if (!Started() || gathered_ == 0) return E_UNEXPECTED;
  static const uint8_t nothing[8] = {0};
  uint32_t burstBytes = 0, remaining = 0;
  HRESULT hr = encoder_->Encode(nothing, 0, 1, format_, burst, &burstBytes, &remaining);
  gathered_ = 0;
  if (ZR_FAILED(hr)) return hr;
  return burstBytes == kBurstBytes ? S_OK : E_UNEXPECTED;
}

}  // namespace zralsa
