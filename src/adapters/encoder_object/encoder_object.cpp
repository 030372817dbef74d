/*
 * Puts a COM face on the stream framer: each interface call checks its state and arguments, passes
 * the work to the engine, and turns the engine's result into an HRESULT. The framer member is the
 * only state, and whether it is open decides if Reset, Encode and Uninitialize may run. Either
 * Initialize call opens it; Uninitialize or the destructor closes it.
 */
#include "encoder_object/encoder_object.h"

#include <new>

// The framing the object adapts.
using zrdts::CloseFramer;
using zrdts::EncodeFramed;
using zrdts::FramerIsOpen;
using zrdts::OpenFramer;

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

// Also runs after Uninitialize, so CloseFramer has to accept a framer that is already closed.
CZRDTSIEnc::~CZRDTSIEnc() { CloseFramer(framer); }

HRESULT CZRDTSIEnc::Create(IUnknown* outer, CZRUnknown** object) {
  if (!object) return E_POINTER;
  CZRDTSIEnc* created = new (std::nothrow) CZRDTSIEnc(outer);
  *object = created;
  return created ? S_OK : E_OUTOFMEMORY;
}

HRESULT ZR_COMCALL CZRDTSIEnc::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  if (IsEqualGUID(riid, IID_IZRDTSIEnc)) {
    // Converting to the interface type first gives the address of that base; storing `this`
    // straight into a void pointer could hand out the wrong one.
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
  const EngineResult opened = OpenFramer(framer);
  if (opened != EngineOk) return HResultFromEngine(opened);
  *burstBytes = kBurstBytes;
  return S_OK;
}

HRESULT ZR_COMCALL CZRDTSIEnc::Reset() {
  if (!FramerIsOpen(framer)) return E_ACCESSDENIED;
  // The engine's own Reset, which keeps the stream going; gathered input stays too.
  return HResultFromEngine(framer.handle->Reset());
}

HRESULT ZR_COMCALL CZRDTSIEnc::Uninitialize() {
  if (!FramerIsOpen(framer)) return E_ACCESSDENIED;
  CloseFramer(framer);
  return S_OK;
}

HRESULT ZR_COMCALL CZRDTSIEnc::Encode(const uint8_t* input, uint32_t byteCount,
                                      int32_t endOfStream, uint32_t format, uint8_t* burst,
                                      uint32_t* burstBytes, uint32_t* remaining) {
  // The object's own checks come first, in this order; the framer checks the rest.
  if (!FramerIsOpen(framer)) return E_ACCESSDENIED;
  // A frame size of 0 marks an unknown format. This comes before the pointer test, so a call with
  // both mistakes gets E_INVALIDARG.
  if (FrameBytesForFormat(format) == 0) return E_INVALIDARG;
  if (!burstBytes || !remaining) return E_POINTER;
  // Just the low byte counts: 0x100 does not flush, 0x101 does.
  const bool flush = (static_cast<uint32_t>(endOfStream) & 0xFFu) != 0;
  return HResultFromEngine(
      EncodeFramed(framer, input, byteCount, flush, format, burst, burstBytes, remaining));
}
