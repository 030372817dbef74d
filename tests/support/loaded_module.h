// A module loaded by path and its exports looked up by name (LoadLibraryW/GetProcAddress on
// Windows, dlopen/dlsym elsewhere), for the programs that use the encoder module the way a
// host does.
#pragma once
#include <cstring>
#include <vector>

#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#endif

class LoadedModule {
 public:
  // `path` is UTF-8.
  explicit LoadedModule(const char* path) {
#if defined(_WIN32)
    std::vector<wchar_t> wide(std::strlen(path) + 1);
    if (MultiByteToWideChar(CP_UTF8, 0, path, -1, wide.data(), static_cast<int>(wide.size())) > 0) {
      handle_ = LoadLibraryW(wide.data());
    }
#else
    handle_ = dlopen(path, RTLD_NOW | RTLD_LOCAL);
    if (!handle_) error_ = dlerror();
#endif
  }
  ~LoadedModule() {
#if defined(_WIN32)
    if (handle_) FreeLibrary(handle_);
#else
    if (handle_) dlclose(handle_);
#endif
  }
  LoadedModule(const LoadedModule&) = delete;
  LoadedModule& operator=(const LoadedModule&) = delete;

  bool loaded() const { return handle_ != nullptr; }
  const char* error() const { return error_ ? error_ : "cannot load"; }

  // Null when the module is not loaded or lacks the export.
  template <class Function>
  Function Find(const char* name) const {
    if (!handle_) return nullptr;
#if defined(_WIN32)
    FARPROC address = GetProcAddress(handle_, name);
#else
    void* address = dlsym(handle_, name);
#endif
    Function function = nullptr;
    static_assert(sizeof(function) == sizeof(address), "function and data pointers differ");
    std::memcpy(&function, &address, sizeof(function));
    return function;
  }

 private:
#if defined(_WIN32)
  HMODULE handle_ = nullptr;
#else
  void* handle_ = nullptr;
#endif
  const char* error_ = nullptr;
};
