// The encoder object of a module loaded by path, created the way a host creates it: the
// module's DllGetClassObject for CLSID_ZRDTSIEnc, then the class factory's CreateInstance.
#pragma once
#include <cstdio>

#include "encoder_object/izrdtsienc.h"
#include "platform/com_types.h"
#include "support/loaded_module.h"

// A new reference to the encoder, or null with the reason on stderr when the module is not
// loaded, lacks the export or does not create the object. `path` names the module in the
// message. The caller releases the encoder before the module is unloaded.
inline IZRDTSIEnc* CreateModuleEncoder(const LoadedModule& module, const char* path) {
  using GetClassObjectFunction = HRESULT(ZR_COMCALL*)(REFCLSID, REFIID, void**);
  auto getClassObject = module.Find<GetClassObjectFunction>("DllGetClassObject");
  if (!getClassObject) {
    std::fprintf(stderr, "cannot load %s or find DllGetClassObject\n", path);
    return nullptr;
  }
  IClassFactory* factory = nullptr;
  IZRDTSIEnc* encoder = nullptr;
  if (getClassObject(CLSID_ZRDTSIEnc, IID_IClassFactory, reinterpret_cast<void**>(&factory)) != S_OK ||
      factory->CreateInstance(nullptr, IID_IZRDTSIEnc, reinterpret_cast<void**>(&encoder)) != S_OK) {
    std::fprintf(stderr, "cannot create the encoder\n");
    encoder = nullptr;
  }
  if (factory) factory->Release();
  return encoder;
}
