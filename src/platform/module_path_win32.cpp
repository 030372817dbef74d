#include "platform/module_path.h"

#include <windows.h>
#include <shlwapi.h>

#include <vector>

bool GetModulePath(ModuleHandle module, std::wstring* path) {
  path->clear();
  if (!module) return false;
  // A buffer that is too small comes back cut (and on older systems without its zero), so
  // grow until the answer is shorter than the room given.
  for (DWORD capacity = MAX_PATH; capacity <= 32768; capacity *= 2) {
    std::vector<wchar_t> buffer(capacity + 1, L'\0');
    DWORD length = GetModuleFileNameW(module, buffer.data(), capacity);
    if (length == 0) return false;
    if (length < capacity) {
      path->assign(buffer.data(), length);
      return true;
    }
  }
  return false;
}

const wchar_t* FindFileName(const wchar_t* path) { return PathFindFileNameW(path); }
