/*
 * Builds a throwaway registry store for a test and inspects it from two sides: as paths on disk
 * and as keys and values read through the registry functions. A TempStore points the process
 * environment at its root, so the query and create helpers reach that store only while it is
 * alive. Each helper opens the key by path and closes it again, so no handle outlives the call.
 * The environment is shared by the whole process, so nested stores must be destroyed in reverse
 * order for the earlier setting to come back.
 */
#include "registry/temp_store.h"

#include <dirent.h>
#include <ftw.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <stdexcept>

namespace {

void CollectPaths(const std::string& dir, const std::string& relative, std::set<std::string>* out,
                  const std::string& skip) {
  DIR* stream = opendir(dir.c_str());
  // A directory that cannot be opened adds nothing, so a root that was never written gives an
  // empty set.
  if (!stream) return;
  while (dirent* entry = readdir(stream)) {
    std::string name = entry->d_name;
    if (name == "." || name == "..") continue;
    std::string full = dir + "/" + name;
    std::string rel = relative.empty() ? name : relative + "/" + name;
    // Tested before the insertion, so the skipped directory is left out itself along with
    // everything below it.
    if (full == skip) continue;
    out->insert(rel);
    struct stat info {};
    // lstat does not follow links: a link to a directory is listed as an entry but not entered,
    // which keeps the walk inside the tree.
    if (lstat(full.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) CollectPaths(full, rel, out, skip);
  }
  closedir(stream);
}

// Called by nftw for each entry. A non-zero result from remove stops the walk.
int RemoveEntry(const char* path, const struct stat*, int, struct FTW*) {
  chmod(path, 0700);
  return remove(path);
}
}  // namespace

void RemoveTree(const std::string& path) {
  chmod(path.c_str(), 0700);
  // FTW_DEPTH visits contents before their directory, which remove can only delete once empty.
  // FTW_PHYS keeps the walk from following links out of the tree. At most 16 directories are held
  // open at once.
  nftw(path.c_str(), RemoveEntry, 16, FTW_DEPTH | FTW_PHYS);
}

TempStore::TempStore() {
  // Must be a writable array, because mkdtemp replaces the X characters in place.
  char pattern[] = "/tmp/zrdts-registry.XXXXXX";
  if (!mkdtemp(pattern)) throw std::runtime_error("mkdtemp failed");
  base_ = pattern;
  chmod(base_.c_str(), 0755);  // reachable by the unprivileged child of the denial tests
  // Only named here; creating it is left to the store or the test.
  root_ = base_ + "/root";
  outside_ = base_ + "/outside";
  mkdir(outside_.c_str(), 0755);
  // Copied into a string before setenv, which may invalidate the pointer from getenv. An unset
  // variable leaves the optional empty, so the destructor can tell unset from set but empty.
  if (const char* previous = std::getenv("ZRDTSIEN_REGISTRY_ROOT")) previousRoot_ = previous;
  setenv("ZRDTSIEN_REGISTRY_ROOT", root_.c_str(), 1);
}

TempStore::~TempStore() {
  if (previousRoot_) {
    setenv("ZRDTSIEN_REGISTRY_ROOT", previousRoot_->c_str(), 1);
  } else {
    unsetenv("ZRDTSIEN_REGISTRY_ROOT");
  }
  RemoveTree(base_);
}

std::set<std::string> TempStore::PathsOutsideRoot() const {
  std::set<std::string> paths;
  CollectPaths(base_, "", &paths, root_);
  return paths;
}

std::set<std::string> TempStore::PathsInsideRoot() const {
  std::set<std::string> paths;
  CollectPaths(root_, "", &paths, "");
  return paths;
}

bool KeyExists(const std::wstring& path) {
  RegistryKey key = nullptr;
  // Any failure counts as absent, not just kRegistryFileNotFound.
  if (RegistryOpenKey(RegistryLocalMachine(), path.c_str(), RegistryAccess::Read, &key) != kRegistryOk) {
    return false;
  }
  RegistryCloseKey(key);
  return true;
}

bool QueryRaw(const std::wstring& path, const wchar_t* name, uint32_t* type, std::vector<uint8_t>* data) {
  RegistryKey key = nullptr;
  if (RegistryOpenKey(RegistryLocalMachine(), path.c_str(), RegistryAccess::Read, &key) != kRegistryOk) {
    return false;
  }
  uint32_t size = 0;
  // The first query asks only for the size, so the buffer can be allocated to fit before the
  // second one fetches the bytes.
  RegistryStatus status = RegistryQueryValue(key, name, type, nullptr, &size);
  if (status == kRegistryOk) {
    data->assign(size, 0);
    status = RegistryQueryValue(key, name, type, data->data(), &size);
  }
  RegistryCloseKey(key);
  return status == kRegistryOk;
}

std::optional<std::wstring> QueryString(const std::wstring& path, const wchar_t* name) {
  uint32_t type = 0;
  std::vector<uint8_t> data;
  if (!QueryRaw(path, name, &type, &data) || type != kRegistryTypeString) return std::nullopt;
  if (data.size() < 2 || data.size() % 2 != 0 || data[data.size() - 1] != 0 || data[data.size() - 2] != 0) {
    return std::nullopt;  // not a zero-terminated UTF-16 string
  }
  std::wstring text;
  // Stops before the two-byte terminator: for "abc", 8 bytes, i takes the values 0, 2 and 4.
  for (size_t i = 0; i + 2 < data.size(); i += 2) {
    uint32_t unit = data[i] | (data[i + 1] << 8);
    // The second bound makes sure another unit lies before the terminator. For 0xD83D and 0xDE00
    // the sum is 0x10000 + 0xF400 + 0x200 = 0x1F600.
    if (unit >= 0xD800 && unit < 0xDC00 && i + 4 < data.size()) {
      uint32_t low = data[i + 2] | (data[i + 3] << 8);
      unit = 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00);
      i += 2;
    }
    text.push_back(static_cast<wchar_t>(unit));
  }
  return text;
}

std::optional<uint32_t> QueryDword(const std::wstring& path, const wchar_t* name) {
  uint32_t type = 0;
  std::vector<uint8_t> data;
  if (!QueryRaw(path, name, &type, &data) || type != kRegistryTypeDword || data.size() != 4) {
    return std::nullopt;
  }
  // Bytes 4, 3, 2, 1 give 0x01020304. The top byte is cast first because shifting a promoted int
  // by 24 could reach the sign bit.
  return data[0] | (data[1] << 8) | (data[2] << 16) | (static_cast<uint32_t>(data[3]) << 24);
}

std::vector<std::wstring> Subkeys(const std::wstring& path) {
  std::vector<std::wstring> names;
  RegistryKey key = nullptr;
  if (RegistryOpenKey(RegistryLocalMachine(), path.c_str(), RegistryAccess::Read, &key) != kRegistryOk) {
    return names;
  }
  for (uint32_t index = 0;; ++index) {
    wchar_t name[256];
    uint32_t chars = 256;
    // Any error ends the list, so a missing key and a key without subkeys both give an empty
    // result.
    if (RegistryEnumSubkey(key, index, name, &chars) != kRegistryOk) break;
    names.emplace_back(name, chars);
  }
  RegistryCloseKey(key);
  return names;
}

RegistryStatus CreateWithRaw(const std::wstring& path, const wchar_t* name, uint32_t type,
                             const std::vector<uint8_t>& data) {
  RegistryKey key = nullptr;
  RegistryStatus status = RegistryCreateKey(RegistryLocalMachine(), path.c_str(), RegistryAccess::Write, &key);
  if (status != kRegistryOk) return status;
  // The bytes go in unchecked against the type, so a test can store values that the typed setters
  // would not produce.
  status = RegistrySetValue(key, name, type, data.data(), static_cast<uint32_t>(data.size()));
  RegistryCloseKey(key);
  return status;
}

RegistryStatus CreateWithDword(const std::wstring& path, const wchar_t* name, uint32_t value) {
  RegistryKey key = nullptr;
  RegistryStatus status = RegistryCreateKey(RegistryLocalMachine(), path.c_str(), RegistryAccess::Write, &key);
  if (status != kRegistryOk) return status;
  status = RegistrySetDword(key, name, value);
  RegistryCloseKey(key);
  return status;
}
