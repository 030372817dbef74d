#include "com/class_factory.h"

#include <new>

#include "com/object_base.h"

AtomicCounter objectCount{0};
AtomicCounter lockCount{0};

CZRFactory::CZRFactory(const ClassEntry* classEntry) : refCount(1), entry(classEntry) {}

HRESULT ZR_COMCALL CZRFactory::QueryInterface(REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  if (IsEqualGUID(riid, IID_IUnknown) || IsEqualGUID(riid, IID_IClassFactory)) {
    *ppv = static_cast<IClassFactory*>(this);
    AddRef();
    return S_OK;
  }
  *ppv = nullptr;
  return E_NOINTERFACE;
}

ULONG ZR_COMCALL CZRFactory::AddRef() { return static_cast<ULONG>(AtomicIncrement(refCount)); }

ULONG ZR_COMCALL CZRFactory::Release() {
  const int32_t count = AtomicDecrement(refCount);
  if (count != 0) return static_cast<ULONG>(count);
  delete this;
  return 0;
}

HRESULT ZR_COMCALL CZRFactory::CreateInstance(IUnknown* outer, REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  // An aggregator must hold the inner object by its non-delegating unknown.
  if (outer && !IsEqualGUID(riid, IID_IUnknown)) return CLASS_E_NOAGGREGATION;
  CZRUnknown* object = nullptr;
  HRESULT result = entry->create(outer, &object);
  if (ZR_FAILED(result)) return result;
  if (!object) return E_OUTOFMEMORY;
  result = object->FinishConstruction();
  if (ZR_SUCCEEDED(result)) result = object->NonDelegatingQueryInterface(riid, ppv);
  // Drops the creation reference: the object survives only through what was handed out.
  object->NonDelegatingRelease();
  return result;
}

HRESULT ZR_COMCALL CZRFactory::LockServer(BOOL lock) {
  if (lock) {
    AtomicIncrement(lockCount);
  } else {
    // The count never goes below zero: an unlock without a lock before it is ignored, so a
    // client that unlocks too often cannot bank unlocks that would make a later lock
    // count for nothing and let the module unload under its objects.
    AtomicDecrementAboveZero(lockCount);
  }
  return S_OK;
}

const ClassEntry* FindClassEntry(REFCLSID clsid) {
  for (int i = 0; i < ClassTableCount; ++i) {
    if (IsEqualGUID(*ClassTable[i].clsid, clsid)) return &ClassTable[i];
  }
  return nullptr;
}

HRESULT GetClassObject(REFCLSID clsid, REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  if (!IsEqualGUID(riid, IID_IUnknown) && !IsEqualGUID(riid, IID_IClassFactory)) {
    return E_NOINTERFACE;
  }
  const ClassEntry* entry = FindClassEntry(clsid);
  if (!entry) return CLASS_E_CLASSNOTAVAILABLE;
  CZRFactory* factory = new (std::nothrow) CZRFactory(entry);
  *ppv = factory ? static_cast<IClassFactory*>(factory) : nullptr;
  return factory ? S_OK : E_OUTOFMEMORY;
}

HRESULT CanUnloadNow() {
  return (AtomicRead(objectCount) != 0 || AtomicRead(lockCount) > 0) ? S_FALSE : S_OK;
}
