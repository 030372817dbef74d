#include "encoder_object/encoder_object.h"

#include <cstring>
#include <new>

HRESULT HResultFromEngine(EngineResult result) {
  switch (result) {
    case EngineOk: return S_OK;
    case EngineFailed: return E_FAIL;
    case EngineOutOfMemory: return E_OUTOFMEMORY;
    case EngineInvalidArgument: return E_INVALIDARG;
    case EngineUnsupported: return CO_E_NOT_SUPPORTED;
    default: return E_UNEXPECTED;
  }
}

CZRDTSIEnc::CZRDTSIEnc(IUnknown* outer) : CZRUnknown(outer) {}

CZRDTSIEnc::~CZRDTSIEnc() { ReleaseEngine(); }

HRESULT CZRDTSIEnc::Create(IUnknown* outer, CZRUnknown** object) {
  if (!object) return E_POINTER;
  CZRDTSIEnc* created = new (std::nothrow) CZRDTSIEnc(outer);
  *object = created;
  return created ? S_OK : E_OUTOFMEMORY;
}

HRESULT ZR_COMCALL CZRDTSIEnc::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  if (IsEqualGUID(riid, IID_IZRDTSIEnc)) {
    IZRDTSIEnc* iface = this;
    *ppv = iface;
    iface->AddRef();
    return S_OK;
  }
  return CZRUnknown::NonDelegatingQueryInterface(riid, ppv);
}

void ZR_COMCALL CZRDTSIEnc::Reserved() {}

HRESULT ZR_COMCALL CZRDTSIEnc::InitializeEx(void* /*context*/, uint32_t* burstBytes) {
  return Open(burstBytes);
}

HRESULT ZR_COMCALL CZRDTSIEnc::Initialize(void* /*reserved*/, uint32_t* burstBytes) {
  return Open(burstBytes);
}

HRESULT CZRDTSIEnc::Open(uint32_t* burstBytes) {
  if (!burstBytes) return E_POINTER;
  ReleaseEngine();  // a second Initialize starts over, and a failed one leaves nothing
  EncoderHandle* fresh = new (std::nothrow) EncoderHandle();
  if (!fresh) return E_OUTOFMEMORY;
  const EngineResult opened = fresh->Open();
  if (opened != EngineOk) {
    delete fresh;
    return HResultFromEngine(opened);
  }
  uint8_t* store = new (std::nothrow) uint8_t[kFrameStoreBytes];
  if (!store) {
    delete fresh;
    return E_OUTOFMEMORY;
  }
  handle = fresh;
  frameStore = store;
  frameFill = 0;
  *burstBytes = kBurstBytes;
  return S_OK;
}

HRESULT ZR_COMCALL CZRDTSIEnc::Reset() {
  if (!handle) return E_ACCESSDENIED;
  return HResultFromEngine(handle->Reset());
}

HRESULT ZR_COMCALL CZRDTSIEnc::Uninitialize() {
  if (!handle) return E_ACCESSDENIED;
  ReleaseEngine();
  return S_OK;
}

void CZRDTSIEnc::ReleaseEngine() {
  delete handle;
  delete[] frameStore;
  handle = nullptr;
  frameStore = nullptr;
  frameFill = 0;
}

HRESULT CZRDTSIEnc::EncodeFrame(const void* frame, uint32_t format, uint8_t* burst) {
  return HResultFromEngine(handle->EncodeBurst(frame, format, burst));
}

HRESULT ZR_COMCALL CZRDTSIEnc::Encode(const uint8_t* input, uint32_t byteCount,
                                      int32_t endOfStream, uint32_t format, uint8_t* burst,
                                      uint32_t* burstBytes, uint32_t* remaining) {
  if (!handle) return E_ACCESSDENIED;
  const uint32_t frameBytes = FrameBytesForFormat(format);
  if (frameBytes == 0) return E_INVALIDARG;
  if (!burstBytes || !remaining) return E_POINTER;
  // Gathered bytes of another format would give a frame of mixed samples and a frame
  // length the store was not filled for.
  if (frameFill != 0 && format != frameFormat) return E_INVALIDARG;
  // Refused before anything is taken, so that the caller can retry with the same buffer.
  if ((byteCount != 0 && !input) || !burst) return E_INVALIDARG;

  const bool flush = (static_cast<uint32_t>(endOfStream) & 0xFFu) != 0;
  const uint32_t gathered = frameFill;

  if (gathered == 0 && byteCount >= frameBytes) {
    // A whole frame in the caller's buffer is encoded where it is.
    *burstBytes = kBurstBytes;
    *remaining = byteCount - frameBytes;
    return EncodeFrame(input, format, burst);
  }

  const uint32_t missing = frameBytes - gathered;
  if (byteCount >= missing) {
    std::memcpy(frameStore + gathered, input, missing);
    frameFill = 0;
    *burstBytes = kBurstBytes;
    *remaining = byteCount - missing;
    return EncodeFrame(frameStore, format, burst);
  }

  if (byteCount != 0) std::memcpy(frameStore + gathered, input, byteCount);
  if (!flush) {
    frameFill = gathered + byteCount;
    frameFormat = format;
    *burstBytes = 0;
    *remaining = 0;
    return S_OK;
  }
  std::memset(frameStore + gathered + byteCount, 0, missing - byteCount);
  frameFill = 0;
  *burstBytes = kBurstBytes;
  *remaining = 0;
  return EncodeFrame(frameStore, format, burst);
}
