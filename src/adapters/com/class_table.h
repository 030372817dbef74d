// The classes this module serves, and the module-wide state the exports share.
#pragma once
#include <cstdint>

#include "platform/com_types.h"

class CZRUnknown;

// Creates an object (aggregated when `outer` is not null) holding one reference, stored in
// *object; E_OUTOFMEMORY with *object null when it cannot be allocated.
using CreateInstanceFunction = HRESULT (*)(IUnknown* outer, CZRUnknown** object);

struct ClassEntry {
  const CLSID* clsid;
  CreateInstanceFunction create;
  const wchar_t* description;  // written to the registry
  const wchar_t* category;     // optional category name for registration; null when none
};

extern const ClassEntry ClassTable[];
extern const int ClassTableCount;

// Stored by the library entry point; registration reads the module's file name through it.
extern ModuleHandle moduleHandle;
