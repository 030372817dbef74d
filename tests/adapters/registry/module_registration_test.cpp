// The shared module's own DllRegisterServer and DllUnregisterServer, reached through dlopen:
// the module handle comes from the module's entry point, and "File" names the module.
#include <dlfcn.h>

#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "platform/com_types.h"
#include "registry/temp_store.h"

namespace {

using ExportFunction = HRESULT (*)();

const std::wstring kClassKey =
    L"SOFTWARE\\Velmora Tech\\Component Installed\\{C2D84E61-7A35-4F09-B6E2-903F1D5A27BC}";

// dlsym returns a void pointer, and C++ does not guarantee a cast from that to a function pointer,
// so the bits are copied instead. A name the module does not export gives null, which the caller's
// ASSERT_NE catches before any call.
ExportFunction Find(void* module, const char* name) {
  void* address = dlsym(module, name);
  ExportFunction function = nullptr;
  std::memcpy(&function, &address, sizeof function);
  return function;
}

TEST(ModuleRegistrationTest, TheSharedModuleRegistersItselfByFileName) {
  TempStore store;
  void* module = dlopen(ZR_COM_MODULE_PATH, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(module, nullptr) << dlerror();
  ExportFunction registerServer = Find(module, "DllRegisterServer");
  ExportFunction unregisterServer = Find(module, "DllUnregisterServer");
  ASSERT_NE(registerServer, nullptr);
  ASSERT_NE(unregisterServer, nullptr);

  EXPECT_EQ(registerServer(), S_OK);
  EXPECT_EQ(registerServer(), S_OK);
  std::string path = ZR_COM_MODULE_PATH;
  // rfind finds the last slash and + 1 steps over it. Without any slash, npos + 1 wraps to 0 and
  // the whole path is the name.
  std::string file = path.substr(path.rfind('/') + 1);
  EXPECT_EQ(QueryString(kClassKey, L"File"), std::wstring(file.begin(), file.end()));
  EXPECT_EQ(QueryString(kClassKey, nullptr), std::wstring(L"DTSI Encoder plugin"));
  // Two registrations count 2, so the first removal leaves 1 and the second takes the keys away.
  // The third finds nothing and still returns S_OK.
  EXPECT_EQ(QueryDword(kClassKey, L"RefCount"), 2u);
  EXPECT_EQ(unregisterServer(), S_OK);
  EXPECT_EQ(unregisterServer(), S_OK);
  EXPECT_FALSE(KeyExists(L"SOFTWARE\\Velmora Tech"));
  EXPECT_EQ(unregisterServer(), S_OK);
  dlclose(module);
}

}  // namespace
