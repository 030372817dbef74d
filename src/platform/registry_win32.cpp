#include "platform/registry.h"

#include <windows.h>
#include <shlwapi.h>

#include <cwchar>
#include <new>

// No KEY_WOW64_32KEY or KEY_WOW64_64KEY: a process's default view is the one of its bitness,
// which is the view this module must use (a 64-bit module the 64-bit view, a 32-bit module on
// 64-bit Windows the WOW64 view). The calls that take no view (RegDeleteKeyW,
// SHDeleteEmptyKeyW) use the same default, so every call stays in one view.
namespace {
REGSAM AccessMask(RegistryAccess access) {
  switch (access) {
    case RegistryAccess::Read:
      return KEY_READ;
    case RegistryAccess::Write:
      return KEY_WRITE;
    case RegistryAccess::All:
      break;
  }
  return KEY_ALL_ACCESS;
}

const wchar_t* OrEmpty(const wchar_t* text) { return text ? text : L""; }
}  // namespace

RegistryKey RegistryLocalMachine() { return HKEY_LOCAL_MACHINE; }

RegistryStatus RegistryCreateKey(RegistryKey parent, const wchar_t* path, RegistryAccess access,
                                 RegistryKey* key) {
  if (!key) return kRegistryInvalidParameter;
  *key = nullptr;
  HKEY result = nullptr;
  LONG status = RegCreateKeyExW(parent, OrEmpty(path), 0, nullptr, REG_OPTION_NON_VOLATILE,
                                AccessMask(access), nullptr, &result, nullptr);
  if (status == ERROR_SUCCESS) *key = result;
  return static_cast<RegistryStatus>(status);
}

RegistryStatus RegistryOpenKey(RegistryKey parent, const wchar_t* path, RegistryAccess access,
                               RegistryKey* key) {
  if (!key) return kRegistryInvalidParameter;
  *key = nullptr;
  HKEY result = nullptr;
  LONG status = RegOpenKeyExW(parent, OrEmpty(path), 0, AccessMask(access), &result);
  if (status == ERROR_SUCCESS) *key = result;
  return static_cast<RegistryStatus>(status);
}

RegistryStatus RegistryCloseKey(RegistryKey key) {
  if (!key || key == HKEY_LOCAL_MACHINE) return kRegistryOk;
  return static_cast<RegistryStatus>(RegCloseKey(key));
}

RegistryStatus RegistrySetValue(RegistryKey key, const wchar_t* name, uint32_t type,
                                const void* data, uint32_t size) {
  return static_cast<RegistryStatus>(
      RegSetValueExW(key, name, 0, type, static_cast<const BYTE*>(data), size));
}

RegistryStatus RegistrySetString(RegistryKey key, const wchar_t* name, const wchar_t* text) {
  if (!text) return kRegistryInvalidParameter;
  size_t chars = std::wcslen(text);
  if (chars > 0x7FFFFFFEu / sizeof(wchar_t)) return kRegistryInvalidParameter;
  DWORD bytes = static_cast<DWORD>((chars + 1) * sizeof(wchar_t));
  return static_cast<RegistryStatus>(
      RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(text), bytes));
}

RegistryStatus RegistrySetDword(RegistryKey key, const wchar_t* name, uint32_t value) {
  DWORD data = value;
  return static_cast<RegistryStatus>(
      RegSetValueExW(key, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&data), sizeof data));
}

RegistryStatus RegistryQueryValue(RegistryKey key, const wchar_t* name, uint32_t* type,
                                  void* data, uint32_t* size) {
  DWORD valueType = 0;
  DWORD bytes = size ? *size : 0;
  LONG status = RegQueryValueExW(key, name, nullptr, &valueType, static_cast<BYTE*>(data),
                                 size ? &bytes : nullptr);
  if (type && (status == ERROR_SUCCESS || status == ERROR_MORE_DATA)) *type = valueType;
  if (size) *size = bytes;
  return static_cast<RegistryStatus>(status);
}

RegistryStatus RegistryEnumSubkey(RegistryKey key, uint32_t index, wchar_t* name,
                                  uint32_t* nameChars) {
  if (!nameChars) return kRegistryInvalidParameter;
  DWORD chars = *nameChars;
  LONG status = RegEnumKeyExW(key, index, name, &chars, nullptr, nullptr, nullptr, nullptr);
  if (status == ERROR_SUCCESS) *nameChars = chars;
  return static_cast<RegistryStatus>(status);
}

RegistryStatus RegistryDeleteKey(RegistryKey parent, const wchar_t* path) {
  if (!path || !*path) return kRegistryBadKey;
  return static_cast<RegistryStatus>(RegDeleteKeyW(parent, path));
}

RegistryStatus RegistryDeleteEmptyKey(RegistryKey parent, const wchar_t* path) {
  return static_cast<RegistryStatus>(SHDeleteEmptyKeyW(parent, path));
}

struct RegistryUpdateLock {
  HANDLE mutex;
};

RegistryStatus RegistryLockUpdates(const wchar_t* name, RegistryUpdateLock** lock) {
  if (!lock) return kRegistryInvalidParameter;
  *lock = nullptr;
  // Installers of one machine meet in the global namespace; creating a global object needs
  // a right that administrators have, so a session-local name is the fallback.
  wchar_t global[128];
  wchar_t local[128];
  _snwprintf(global, 127, L"Global\\ZRDTSIEn.Registry.%ls", OrEmpty(name));
  _snwprintf(local, 127, L"ZRDTSIEn.Registry.%ls", OrEmpty(name));
  global[127] = local[127] = 0;
  HANDLE mutex = CreateMutexW(nullptr, FALSE, global);
  if (!mutex) mutex = CreateMutexW(nullptr, FALSE, local);
  if (!mutex) {
    return GetLastError() == ERROR_ACCESS_DENIED ? kRegistryAccessDenied : kRegistryLockFailed;
  }
  // WAIT_ABANDONED also hands over ownership: the previous holder ended while holding it,
  // and every value it wrote was written whole.
  DWORD wait = WaitForSingleObject(mutex, INFINITE);
  if (wait != WAIT_OBJECT_0 && wait != WAIT_ABANDONED) {
    CloseHandle(mutex);
    return kRegistryLockFailed;
  }
  *lock = new (std::nothrow) RegistryUpdateLock{mutex};
  if (!*lock) {
    ReleaseMutex(mutex);
    CloseHandle(mutex);
    return kRegistryOutOfMemory;
  }
  return kRegistryOk;
}

void RegistryUnlockUpdates(RegistryUpdateLock* lock) {
  if (!lock) return;
  ReleaseMutex(lock->mutex);
  CloseHandle(lock->mutex);
  delete lock;
}
