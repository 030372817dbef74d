// Library entry point outside Windows: the loader runs this constructor when the module (or
// a program linking the COM layer) is loaded, and the module's load address stands in for
// the instance handle, as an HMODULE does on Windows; dladdr turns it back into a file name.
#include <dlfcn.h>

#include "com/class_table.h"

namespace {

__attribute__((constructor)) void RememberModuleHandle() {
  Dl_info info{};
  if (dladdr(reinterpret_cast<void*>(&RememberModuleHandle), &info) != 0) {
    moduleHandle = info.dli_fbase;
  }
}

}  // namespace
