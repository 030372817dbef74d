#include "alsa_plugin/burst_encoder.h"

#include <cerrno>
#include <thread>
#include <vector>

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

int BurstEncoder::Start(uint32_t format) {
  if (format > 2) return -EINVAL;
  if (encoder_ == nullptr) {
    IClassFactory* factory = nullptr;
    HRESULT hr = DllGetClassObject(CLSID_ZRDTSIEnc, IID_IClassFactory, reinterpret_cast<void**>(&factory));
    if (ZR_FAILED(hr) || factory == nullptr) return -EIO;
    hr = factory->CreateInstance(nullptr, IID_IZRDTSIEnc, reinterpret_cast<void**>(&encoder_));
    factory->Release();
    if (ZR_FAILED(hr) || encoder_ == nullptr) {
      encoder_ = nullptr;
      return hr == E_OUTOFMEMORY ? -ENOMEM : -EIO;
    }
  }
  // A second Initialize starts over with a new engine and an empty frame store.
  initialized_ = false;
  gathered_ = 0;
  uint32_t burstBytes = 0;
  HRESULT hr = encoder_->Initialize(nullptr, &burstBytes);
  if (ZR_FAILED(hr)) return hr == CO_E_NOT_SUPPORTED ? -ENOTSUP : hr == E_OUTOFMEMORY ? -ENOMEM : -EIO;
  if (burstBytes != kBurstBytes) {
    encoder_->Uninitialize();
    return -EIO;
  }
  initialized_ = true;
  format_ = format;
  frameBytes_ = kChannels * (format == 0 ? 2u : format == 1 ? 4u : 8u);
  return 0;
}

uint32_t BurstEncoder::FramesToBurst() const { return kFrameSamples - gathered_; }

int BurstEncoder::Add(const uint8_t* input, uint32_t frames, uint8_t* burst, bool* burstReady) {
  *burstReady = false;
  if (!Started() || frames > FramesToBurst()) return -EIO;
  if (frames == 0) return 0;
  uint32_t burstBytes = 0, remaining = 0;
  HRESULT hr = encoder_->Encode(input, frames * frameBytes_, 0, format_, burst, &burstBytes, &remaining);
  if (ZR_FAILED(hr) || remaining != 0) return -EIO;
  if (burstBytes == kBurstBytes) {
    gathered_ = 0;
    *burstReady = true;
  } else {
    gathered_ += frames;
  }
  return 0;
}

int BurstEncoder::Drain(uint8_t* bursts, unsigned* count) {
  *count = 0;
  if (!Started()) return -EIO;
  // Silence up to the end of the frame, and a whole frame more when the codec delay
  // reaches past it.
  const uint32_t gathered = gathered_;
  std::vector<uint8_t> silence(static_cast<size_t>(kFrameSamples) * frameBytes_, 0);
  bool ready = false;
  int err = Add(silence.data(), FramesToBurst(), bursts, &ready);
  if (err < 0 || !ready) return -EIO;
  *count = 1;
  if (gathered + 480 > kFrameSamples) {
    err = Add(silence.data(), kFrameSamples, bursts + kBurstBytes, &ready);
    if (err < 0 || !ready) return -EIO;
    *count = 2;
  }
  return Start(format_);
}

int BurstEncoder::SilenceBurst(uint8_t* burst) {
  // On a thread of its own, so that the stream encoders' generators are not touched.
  int result = -EIO;
  std::thread t([&] {
    BurstEncoder e;
    std::vector<uint8_t> silence(static_cast<size_t>(kFrameSamples) * kChannels * 2, 0);
    bool ready = false;
    if (e.Start(0) == 0 && e.Add(silence.data(), kFrameSamples, burst, &ready) == 0 && ready) result = 0;
  });
  t.join();
  return result;
}

}  // namespace zralsa
