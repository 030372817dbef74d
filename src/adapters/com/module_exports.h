// The module's exports. A program that links the COM layer statically (the command-line
// tool, the ALSA plugin) creates the encoder the way a COM host does:
//   IClassFactory* factory = nullptr;
//   DllGetClassObject(CLSID_ZRDTSIEnc, IID_IClassFactory, reinterpret_cast<void**>(&factory));
//   IZRDTSIEnc* encoder = nullptr;
//   factory->CreateInstance(nullptr, IID_IZRDTSIEnc, reinterpret_cast<void**>(&encoder));
//   factory->Release();
//   ... encoder->Initialize(nullptr, &burstBytes), Encode ..., Uninitialize(), Release().
#pragma once
#include <cstdint>

#include "platform/com_types.h"

extern "C" {
// Null ppv: E_POINTER. riid other than IID_IUnknown and IID_IClassFactory: E_NOINTERFACE; a
// class this module does not serve: CLASS_E_CLASSNOTAVAILABLE (*ppv not written in either
// case). Otherwise a new class factory holding one reference in *ppv and S_OK, or null and
// E_OUTOFMEMORY.
HRESULT ZR_COMCALL DllGetClassObject(REFCLSID rclsid, REFIID riid, void** ppv);
// S_FALSE while objects of the module live or LockServer(TRUE) calls are outstanding; S_OK
// otherwise. Class factories alone do not keep the module loaded.
HRESULT ZR_COMCALL DllCanUnloadNow();
// Registration in the tree of installed components: S_OK, E_INVALIDARG, E_ACCESSDENIED or
// E_FAIL.
HRESULT ZR_COMCALL DllRegisterServer();
HRESULT ZR_COMCALL DllUnregisterServer();
}

// Exported for hosts that expect it; the module itself never uses it.
class CZRGlobalMemObj {
 public:
  // Copies the one 32-bit member and returns *this.
  CZRGlobalMemObj& operator=(const CZRGlobalMemObj& other);

 private:
  uint32_t value;
};
