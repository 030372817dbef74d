/*
 * Gives the module its C-linkage entry points, which pass their arguments unchanged to the class
 * factory and registration code and return the results as they come.
 */
#include "com/module_exports.h"

#include "com/class_factory.h"
#include "com/registration.h"

#if defined(_WIN32)
#define ZR_EXPORT  // the names and their spelling come from ZRDTSIEn.def
#else
// Keeps these symbols exported even when the build hides symbols by default.
#define ZR_EXPORT __attribute__((visibility("default")))
#endif

extern "C" {

ZR_EXPORT HRESULT ZR_COMCALL DllGetClassObject(REFCLSID rclsid, REFIID riid, void** ppv) {
  return GetClassObject(rclsid, riid, ppv);
}

ZR_EXPORT HRESULT ZR_COMCALL DllCanUnloadNow() { return CanUnloadNow(); }

ZR_EXPORT HRESULT ZR_COMCALL DllRegisterServer() { return RegisterServer(); }

ZR_EXPORT HRESULT ZR_COMCALL DllUnregisterServer() { return UnregisterServer(); }

}  // extern "C"

ZR_EXPORT CZRGlobalMemObj& CZRGlobalMemObj::operator=(const CZRGlobalMemObj& other) {
  value = other.value;
  return *this;
}
