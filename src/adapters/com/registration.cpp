#include "com/registration.h"

#include <new>
#include <string>
#include <vector>

#include "platform/class_id_text.h"
#include "platform/module_path.h"

const wchar_t kInstalledComponentsKey[] = L"SOFTWARE\\Velmora Tech\\Component Installed\\";

namespace {

constexpr wchar_t kMakerKey[] = L"SOFTWARE\\Velmora Tech\\";
constexpr wchar_t kCategoryKey[] = L"Category\\";
constexpr wchar_t kFileValue[] = L"File";
constexpr wchar_t kRefCountValue[] = L"RefCount";
constexpr wchar_t kLockName[] = L"ComponentInstalled";
constexpr uint32_t kMaxKeyNameChars = 255;

RegistrationResult FromStatus(RegistryStatus status) {
  if (status == kRegistryOk) return RegistrationOk;
  return status == kRegistryAccessDenied ? RegistrationAccessDenied : RegistrationRegistryFailed;
}

class KeyHandle {
 public:
  KeyHandle() = default;
  KeyHandle(const KeyHandle&) = delete;
  KeyHandle& operator=(const KeyHandle&) = delete;
  ~KeyHandle() { RegistryCloseKey(key_); }
  RegistryKey* out() { return &key_; }
  RegistryKey get() const { return key_; }

 private:
  RegistryKey key_ = nullptr;
};

// The installers' lock for the read-change-write of "RefCount". Registration never goes on
// without it: two installers could otherwise both read a count and write it back each
// raised by one.
class InstallerLock {
 public:
  InstallerLock() : status_(RegistryLockUpdates(kLockName, &lock_)) {}
  InstallerLock(const InstallerLock&) = delete;
  InstallerLock& operator=(const InstallerLock&) = delete;
  ~InstallerLock() { RegistryUnlockUpdates(lock_); }
  // RegistrationOk while held, else why it could not be taken.
  RegistrationResult result() const {
    if (status_ == kRegistryOk) return RegistrationOk;
    return status_ == kRegistryAccessDenied ? RegistrationAccessDenied : RegistrationLockFailed;
  }

 private:
  RegistryUpdateLock* lock_ = nullptr;
  RegistryStatus status_;
};

// DeleteKeyTree keeps the keys of at most this many levels open besides the tree's top:
// enough that going back up seldom reopens a key, few enough for a process with a low
// limit of open files.
constexpr size_t kOpenLevelsAtMost = 32;

// One level of the way down a tree being deleted.
struct TreeLevel {
  std::wstring name;           // below the level above (for the top: the path below the root)
  RegistryKey key = nullptr;   // open for the top and the deepest levels, else null
};

// Reopens the keys of the levels from `first` (at least 1) to the deepest: the first from the
// top by its path, each further one from the one above.
RegistryStatus ReopenLevels(std::vector<TreeLevel>* levels, size_t first) {
  std::wstring path;
  for (size_t i = 1; i <= first; ++i) path += (i > 1 ? L"\\" : L"") + (*levels)[i].name;
  RegistryStatus status =
      RegistryOpenKey((*levels)[0].key, path.c_str(), RegistryAccess::All, &(*levels)[first].key);
  for (size_t i = first + 1; status == kRegistryOk && i < levels->size(); ++i) {
    status = RegistryOpenKey((*levels)[i - 1].key, (*levels)[i].name.c_str(), RegistryAccess::All,
                             &(*levels)[i].key);
  }
  return status;
}

bool HasEmptyCategory(const ClassEntry& entry) { return entry.category && !*entry.category; }

std::wstring CategoryParentPath(const ClassEntry& entry) {
  return std::wstring(kInstalledComponentsKey) + kCategoryKey + entry.category;
}

// "RefCount" read as a 4-byte value; false when the key or the value cannot be read.
bool ReadRefCount(const std::wstring& componentKey, uint32_t* count) {
  KeyHandle key;
  if (RegistryOpenKey(RegistryLocalMachine(), componentKey.c_str(), RegistryAccess::Read, key.out()) !=
      kRegistryOk) {
    return false;
  }
  uint8_t data[4] = {0, 0, 0, 0};
  uint32_t size = sizeof data;
  if (RegistryQueryValue(key.get(), kRefCountValue, nullptr, data, &size) != kRegistryOk) return false;
  *count = static_cast<uint32_t>(data[0]) | (static_cast<uint32_t>(data[1]) << 8) |
           (static_cast<uint32_t>(data[2]) << 16) | (static_cast<uint32_t>(data[3]) << 24);
  return true;
}

RegistryStatus SetDefaultValue(const std::wstring& path, const wchar_t* text, KeyHandle* key) {
  RegistryStatus status =
      RegistryCreateKey(RegistryLocalMachine(), path.c_str(), RegistryAccess::Write, key->out());
  if (status != kRegistryOk) return status;
  return RegistrySetString(key->get(), nullptr, text);
}

RegistrationResult RegisterLocked(ModuleHandle module, const ClassEntry& entry) {
  std::wstring modulePath;
  if (!GetModulePath(module, &modulePath)) return RegistrationInvalidArgument;
  std::wstring fileName = FindFileName(modulePath.c_str());

  std::wstring clsidText;
  if (!entry.clsid || ZR_FAILED(ClassIdToText(*entry.clsid, &clsidText))) return RegistrationBadClassId;
  const std::wstring componentKey = kInstalledComponentsKey + clsidText;

  KeyHandle key;
  RegistryStatus status = SetDefaultValue(componentKey, entry.description, &key);
  if (status != kRegistryOk) return FromStatus(status);
  status = RegistrySetString(key.get(), kFileValue, fileName.c_str());
  if (status != kRegistryOk) return FromStatus(status);

  if (entry.category) {
    KeyHandle categoryKey;
    status = SetDefaultValue(CategoryParentPath(entry) + L"\\" + clsidText, entry.description,
                             &categoryKey);
    if (status != kRegistryOk) return FromStatus(status);
  }

  uint32_t count = 0;
  if (!ReadRefCount(componentKey, &count)) count = 0;
  return FromStatus(RegistrySetDword(key.get(), kRefCountValue, count + 1));
}

// Whether the class's key exists; read without the installers' lock, which only writers need.
bool IsRegistered(const ClassEntry& entry) {
  std::wstring clsidText;
  if (!entry.clsid || ZR_FAILED(ClassIdToText(*entry.clsid, &clsidText))) return true;  // unknown
  KeyHandle key;
  return RegistryOpenKey(RegistryLocalMachine(), (kInstalledComponentsKey + clsidText).c_str(),
                         RegistryAccess::Read, key.out()) != kRegistryFileNotFound;
}

RegistrationResult UnregisterLocked(const ClassEntry& entry) {
  std::wstring clsidText;
  if (!entry.clsid || ZR_FAILED(ClassIdToText(*entry.clsid, &clsidText))) return RegistrationBadClassId;
  const std::wstring componentKey = kInstalledComponentsKey + clsidText;
  RegistryKey root = RegistryLocalMachine();

  uint32_t count = 0;
  if (ReadRefCount(componentKey, &count) && count - 1 != 0) {
    KeyHandle key;
    RegistryStatus status = RegistryCreateKey(root, componentKey.c_str(), RegistryAccess::Write, key.out());
    if (status == kRegistryOk) status = RegistrySetDword(key.get(), kRefCountValue, count - 1);
    return FromStatus(status);
  }

  if (entry.category) {
    const std::wstring categoryParent = CategoryParentPath(entry);
    RegistryStatus status = DeleteKeyTree(root, (categoryParent + L"\\" + clsidText).c_str());
    // A category key that is already gone is nothing left to remove, as for the class key.
    if (status != kRegistryOk && status != kRegistryFileNotFound) return FromStatus(status);
    RegistryDeleteEmptyKey(root, categoryParent.c_str());
  }
  RegistryDeleteEmptyKey(root, (std::wstring(kInstalledComponentsKey) + kCategoryKey).c_str());

  RegistryStatus status = DeleteKeyTree(root, componentKey.c_str());
  if (status == kRegistryFileNotFound) return RegistrationOk;  // not registered: nothing to do
  if (status != kRegistryOk) return FromStatus(status);

  RegistryDeleteEmptyKey(root, kInstalledComponentsKey);
  RegistryDeleteEmptyKey(root, kMakerKey);
  return RegistrationOk;
}

}  // namespace

HRESULT RegistrationResultToHresult(RegistrationResult result) {
  switch (result) {
    case RegistrationOk:
      return S_OK;
    case RegistrationBadClassId:
    case RegistrationInvalidArgument:
      return E_INVALIDARG;
    case RegistrationAccessDenied:
      return E_ACCESSDENIED;
    default:
      return E_FAIL;
  }
}

RegistrationResult RegisterClass(ModuleHandle module, const ClassEntry& entry) {
  if (!module || HasEmptyCategory(entry)) return RegistrationInvalidArgument;
  try {
    InstallerLock lock;
    if (lock.result() != RegistrationOk) return lock.result();
    return RegisterLocked(module, entry);
  } catch (...) {  // out of memory for a path: nothing may leave the export
    return RegistrationRegistryFailed;
  }
}

RegistrationResult UnregisterClass(const ClassEntry& entry) {
  if (HasEmptyCategory(entry)) return RegistrationInvalidArgument;
  try {
    InstallerLock lock;
    // Without the lock nothing may change; a class that is not registered needs no change
    // (for instance where the store does not exist and the caller may not create it).
    if (lock.result() != RegistrationOk) return IsRegistered(entry) ? lock.result() : RegistrationOk;
    return UnregisterLocked(entry);
  } catch (...) {
    return RegistrationRegistryFailed;
  }
}

RegistryStatus DeleteKeyTree(RegistryKey root, const wchar_t* path) {
  if (!path || !*path) return kRegistryBadKey;
  // Depth first without recursion: the way down is a list of names, and only the top and the
  // deepest kOpenLevelsAtMost levels hold an open key, whatever the depth of the tree.
  std::vector<TreeLevel> levels(1);
  levels[0].name = path;
  RegistryStatus status = RegistryOpenKey(root, path, RegistryAccess::All, &levels[0].key);
  size_t firstOpen = 1;  // levels [1, firstOpen) have no open key
  while (status == kRegistryOk) {
    wchar_t name[kMaxKeyNameChars + 1];
    uint32_t chars = kMaxKeyNameChars + 1;
    status = RegistryEnumSubkey(levels.back().key, 0, name, &chars);
    // An empty name would open the same key again and the walk would never end.
    if (status == kRegistryOk && chars == 0) status = kRegistryBadKey;
    if (status == kRegistryOk) {
      TreeLevel child{std::wstring(name, chars), nullptr};
      status = RegistryOpenKey(levels.back().key, name, RegistryAccess::All, &child.key);
      if (status != kRegistryOk) break;
      levels.push_back(std::move(child));
      if (levels.size() - firstOpen > kOpenLevelsAtMost) {
        RegistryCloseKey(levels[firstOpen].key);
        levels[firstOpen++].key = nullptr;
      }
      continue;
    }
    if (status != kRegistryNoMoreItems || levels.size() == 1) break;
    // The deepest level has no subkeys left: delete it from the level above.
    RegistryCloseKey(levels.back().key);
    std::wstring leaf = std::move(levels.back().name);
    levels.pop_back();
    if (levels.size() > 1 && levels.size() - 1 < firstOpen) {
      firstOpen = levels.size() > kOpenLevelsAtMost ? levels.size() - kOpenLevelsAtMost : 1;
      status = ReopenLevels(&levels, firstOpen);
      if (status != kRegistryOk) break;
    }
    status = RegistryDeleteKey(levels.back().key, leaf.c_str());
  }
  for (size_t i = 0; i < levels.size(); ++i) {
    if (i == 0 || i >= firstOpen) RegistryCloseKey(levels[i].key);
  }
  if (status != kRegistryNoMoreItems) return status;
  return RegistryDeleteKey(root, path);
}

HRESULT RegisterServer() {
  for (int i = 0; i < ClassTableCount; ++i) {
    RegistrationResult result = RegisterClass(moduleHandle, ClassTable[i]);
    if (result != RegistrationOk) return RegistrationResultToHresult(result);
  }
  return S_OK;
}

HRESULT UnregisterServer() {
  for (int i = 0; i < ClassTableCount; ++i) {
    RegistrationResult result = UnregisterClass(ClassTable[i]);
    if (result != RegistrationOk) return RegistrationResultToHresult(result);
  }
  return S_OK;
}
