#include "cli/encoder_session.h"

#include <cstdio>
#include <vector>

#include "com/module_exports.h"
#include "encoder_object/izrdtsienc.h"

namespace zrcli {
namespace {

std::string Hex(HRESULT hr) {
  char text[16];
  std::snprintf(text, sizeof(text), "0x%08X", static_cast<unsigned>(hr));
  return text;
}

}  // namespace

EncoderSession::~EncoderSession() {
  if (encoder_ != nullptr) {
    if (initialized_) encoder_->Uninitialize();
    encoder_->Release();
  }
}

bool EncoderSession::Open(uint32_t format, std::string* error) {
  if (format > 2) {
    *error = "encoder: no input format " + std::to_string(format);
    return false;
  }
  IClassFactory* factory = nullptr;
  HRESULT hr = DllGetClassObject(CLSID_ZRDTSIEnc, IID_IClassFactory, reinterpret_cast<void**>(&factory));
  if (ZR_FAILED(hr) || factory == nullptr) {
    *error = "encoder: the class factory is not available (" + Hex(hr) + ")";
    return false;
  }
  hr = factory->CreateInstance(nullptr, IID_IZRDTSIEnc, reinterpret_cast<void**>(&encoder_));
  factory->Release();
  if (ZR_FAILED(hr) || encoder_ == nullptr) {
    encoder_ = nullptr;
    *error = "encoder: cannot create the encoder object (" + Hex(hr) + ")";
    return false;
  }
  uint32_t burstBytes = 0;
  hr = encoder_->Initialize(nullptr, &burstBytes);
  if (ZR_FAILED(hr)) {
    *error = hr == CO_E_NOT_SUPPORTED ? "encoder: this processor lacks SSE2"
                                      : "encoder: initialisation failed (" + Hex(hr) + ")";
    return false;
  }
  initialized_ = true;
  if (burstBytes != kBurstBytes) {
    *error = "encoder: unexpected burst size " + std::to_string(burstBytes);
    return false;
  }
  format_ = format;
  frameBytes_ = kFrameSamples * 6 * (format == 0 ? 2 : format == 1 ? 4 : 8);
  gathered_ = 0;
  return true;
}

bool EncoderSession::Call(const uint8_t* data, uint32_t bytes, bool endOfStream,
                          const BurstSink& sink, uint32_t* remaining, std::string* error) {
  uint32_t burstBytes = 0;
  *remaining = 0;
  HRESULT hr = encoder_->Encode(data, bytes, endOfStream ? 1 : 0, format_, burst_, &burstBytes, remaining);
  if (ZR_FAILED(hr)) {
    *error = "encoder: frame " + std::to_string(bursts_ + 1) + " failed (" + Hex(hr) + ")";
    return false;
  }
  if (*remaining > bytes || (burstBytes != 0 && burstBytes != kBurstBytes)) {
    *error = "encoder: inconsistent result";
    return false;
  }
  if (burstBytes == kBurstBytes) {
    ++bursts_;
    if (!sink(burst_)) {
      error->clear();
      return false;
    }
  }
  return true;
}

bool EncoderSession::Feed(const uint8_t* data, size_t bytes, const BurstSink& sink, std::string* error) {
  if (!initialized_) {
    *error = "encoder: not open";
    return false;
  }
  while (bytes > 0) {
    // Whole frames per call keep each call within 32 bits.
    const size_t chunkLimit = frameBytes_ * 1024;
    uint32_t chunk = static_cast<uint32_t>(bytes < chunkLimit ? bytes : chunkLimit);
    uint32_t remaining = 0;
    uint64_t before = bursts_;
    if (!Call(data, chunk, false, sink, &remaining, error)) return false;
    size_t consumed = chunk - remaining;
    if (consumed == 0 && bursts_ == before) {
      *error = "encoder: took no input";
      return false;
    }
    gathered_ = (gathered_ + consumed) % frameBytes_;
    data += consumed;
    bytes -= consumed;
  }
  return true;
}

bool EncoderSession::Finish(const BurstSink& sink, bool drain, std::string* error) {
  if (!initialized_) {
    *error = "encoder: not open";
    return false;
  }
  if (drain) {
    const std::vector<uint8_t> silence(kCodecDelay * (frameBytes_ / kFrameSamples), 0);
    if (!Feed(silence.data(), silence.size(), sink, error)) return false;
  }
  if (gathered_ == 0) return true;
  const uint8_t none = 0;  // a valid pointer for the empty buffer
  uint32_t remaining = 0;
  uint64_t before = bursts_;
  if (!Call(&none, 0, true, sink, &remaining, error)) return false;
  if (bursts_ == before) {
    *error = "encoder: the last partial frame was not flushed";
    return false;
  }
  gathered_ = 0;
  return true;
}

}  // namespace zrcli
