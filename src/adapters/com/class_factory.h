// The class factory of the module's classes and the counters that decide whether the module
// may be unloaded.
#pragma once
#include <cstdint>

#include "com/class_table.h"
#include "platform/atomic_counter.h"
#include "platform/com_types.h"

// Live objects built on CZRUnknown (factories are not counted).
extern AtomicCounter objectCount;
// Balance of IClassFactory::LockServer calls; never below zero.
extern AtomicCounter lockCount;

// Makes objects of one class-table entry. Created with one reference; lives as long as its
// own count and does not keep the module loaded.
class CZRFactory final : public IClassFactory {
 public:
  explicit CZRFactory(const ClassEntry* classEntry);
  CZRFactory(const CZRFactory&) = delete;
  CZRFactory& operator=(const CZRFactory&) = delete;

  // IID_IUnknown or IID_IClassFactory: *ppv = this, one more reference, S_OK. Otherwise
  // *ppv = null and E_NOINTERFACE. Null ppv: E_POINTER.
  HRESULT ZR_COMCALL QueryInterface(REFIID riid, void** ppv) override;
  // Return the new count; the release reaching 0 deletes the factory.
  ULONG ZR_COMCALL AddRef() override;
  ULONG ZR_COMCALL Release() override;
  // Null ppv: E_POINTER. A non-null `outer` with an interface other than IID_IUnknown:
  // CLASS_E_NOAGGREGATION, *ppv not written. Otherwise the entry's creation result when it
  // failed (E_OUTOFMEMORY), else the new object's FinishConstruction result when that
  // failed, else its NonDelegatingQueryInterface result (*ppv = null and the object
  // destroyed for an interface it lacks).
  HRESULT ZR_COMCALL CreateInstance(IUnknown* outer, REFIID riid, void** ppv) override;
  // Non-zero `lock` raises lockCount, zero lowers it unless it is 0 already; S_OK.
  HRESULT ZR_COMCALL LockServer(BOOL lock) override;

 private:
  ~CZRFactory() = default;  // only through Release

  AtomicCounter refCount;
  const ClassEntry* entry;
};

// The class-table entry whose identifier equals `clsid`, or null.
const ClassEntry* FindClassEntry(REFCLSID clsid);

// DllGetClassObject: null ppv gives E_POINTER; an interface other than IID_IUnknown and
// IID_IClassFactory gives E_NOINTERFACE and a class not in the table
// CLASS_E_CLASSNOTAVAILABLE, in both cases without writing *ppv. Otherwise *ppv = a new
// factory with one reference and S_OK, or null and E_OUTOFMEMORY.
HRESULT GetClassObject(REFCLSID clsid, REFIID riid, void** ppv);

// DllCanUnloadNow: S_FALSE while objects live or lockCount is above 0, else S_OK.
HRESULT CanUnloadNow();
