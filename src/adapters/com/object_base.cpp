#include "com/object_base.h"

#include "com/class_factory.h"

CZRUnknown::CZRUnknown(IUnknown* outerUnknown)
    : refCount(1), outer(outerUnknown ? outerUnknown : NondelegatingUnknown()) {
  AtomicIncrement(objectCount);
}

CZRUnknown::~CZRUnknown() { AtomicDecrement(objectCount); }

HRESULT ZR_COMCALL CZRUnknown::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  if (IsEqualGUID(riid, IID_IUnknown)) {
    *ppv = NondelegatingUnknown();
    NonDelegatingAddRef();
    return S_OK;
  }
  *ppv = nullptr;
  return E_NOINTERFACE;
}

ULONG ZR_COMCALL CZRUnknown::NonDelegatingAddRef() {
  return static_cast<ULONG>(AtomicIncrement(refCount));
}

ULONG ZR_COMCALL CZRUnknown::NonDelegatingRelease() {
  // The result of the decrement itself decides: once another thread may have dropped the
  // last reference, the object must not be read again.
  const int32_t count = AtomicDecrement(refCount);
  if (count != 0) return static_cast<ULONG>(count);
  PrepareForDestruction();
  delete this;
  return 0;
}

HRESULT CZRUnknown::FinishConstruction() { return S_OK; }

void CZRUnknown::PrepareForDestruction() { AtomicWrite(refCount, 1); }
