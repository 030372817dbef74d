// Key and value names of the portable registry store as whoever controls them would pick
// them: any code point (surrogates, values beyond Unicode, '/', '.', "..", '%', '\' anywhere)
// and any length. The target checks what registry.h says of each call: a path is accepted
// exactly when every name on it is valid; a key created is enumerated under the name it was
// given (ASCII letters folded) and that name opens the same key; a value reads back as
// written; directories planted by hand never show as names that do not open; deleting the
// tree removes everything; and nothing is ever written outside the store's root.
#include <dirent.h>
#include <fuzzer/FuzzedDataProvider.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cwchar>
#include <string>
#include <vector>

#include "com/registration.h"
#include "platform/registry.h"
#include "fuzz/require.h"

namespace {

const wchar_t kTop[] = L"FuzzTop";

// A store of its own for each input, so that nothing is left behind however the fuzzer
// ends: a folder holding the store's root and an untouched neighbour.
struct Place {
  std::string base;  // holds root/ and outside/, nothing else
  std::string root;
  std::string outside;

  Place() {
    // In memory when it can be (values are written with fsync).
    std::string pattern = (access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp") + std::string("/zrdts-fuzz.XXXXXX");
    REQUIRE(mkdtemp(pattern.data()) != nullptr);
    base = pattern;
    root = base + "/root";
    outside = base + "/outside";
    REQUIRE(mkdir(outside.c_str(), 0755) == 0);
    setenv("ZRDTSIEN_REGISTRY_ROOT", root.c_str(), 1);
  }
  // Only empty folders go: what the checks found empty.
  ~Place() {
    rmdir(root.c_str());
    rmdir(outside.c_str());
    rmdir(base.c_str());
  }
};

std::vector<std::string> Entries(const std::string& dir) {
  std::vector<std::string> names;
  if (DIR* stream = opendir(dir.c_str())) {
    while (dirent* entry = readdir(stream)) {
      std::string name = entry->d_name;
      if (name != "." && name != "..") names.push_back(name);
    }
    closedir(stream);
  }
  return names;
}

uint32_t Utf8Length(uint32_t c) { return c < 0x80 ? 1 : c < 0x800 ? 2 : c < 0x10000 ? 3 : 4; }

bool IsPlain(uint32_t c) {
  if (c >= 'A' && c <= 'Z') c += 'a' - 'A';
  return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == ' ' || c == '_' || c == '.' ||
         c == '-' || c == '{' || c == '}';
}

// What the store must answer for one key or value name of the header's rules.
RegistryStatus NameStatus(const std::wstring& name, size_t maxChars) {
  if (name.size() > maxChars) return kRegistryInvalidParameter;
  size_t escaped = 2;  // "k." or "v."
  for (wchar_t w : name) {
    uint32_t c = static_cast<uint32_t>(w);
    if (c > 0x10FFFF) return kRegistryInvalidParameter;
    escaped += IsPlain(c) ? 1 : 3 * Utf8Length(c);
  }
  return escaped > 242 ? kRegistryInvalidParameter : kRegistryOk;
}

// The status of creating `path` and its names, split at '\' as the header describes.
RegistryStatus PathStatus(const std::wstring& path, std::vector<std::wstring>* names) {
  names->clear();
  size_t start = 0;
  while (start < path.size()) {
    size_t end = path.find(L'\\', start);
    if (end == std::wstring::npos) end = path.size();
    if (end == start) return kRegistryBadPathname;
    if (end - start > 255) return kRegistryInvalidParameter;
    names->push_back(path.substr(start, end - start));
    start = end + 1;
  }
  for (const std::wstring& name : *names) {
    if (NameStatus(name, 255) != kRegistryOk) return kRegistryInvalidParameter;
  }
  return kRegistryOk;
}

bool SameIgnoringAsciiCase(const std::wstring& a, const std::wstring& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    auto fold = [](wchar_t c) { return (c >= L'A' && c <= L'Z') ? static_cast<wchar_t>(c + 32) : c; };
    if (fold(a[i]) != fold(b[i])) return false;
  }
  return true;
}

wchar_t PickChar(FuzzedDataProvider* data) {
  static const wchar_t kSpecial[] = L"\\/.%% AZaz{}-_:*?\"<>|~";
  switch (data->ConsumeIntegralInRange(0, 7)) {
    case 0:
      return kSpecial[data->ConsumeIntegralInRange<size_t>(0, sizeof kSpecial / sizeof(wchar_t) - 2)];
    case 1:
      return static_cast<wchar_t>(data->ConsumeIntegralInRange(0xD800, 0xDFFF));  // surrogates
    case 2:
      return static_cast<wchar_t>(data->ConsumeIntegralInRange(0x80, 0xFFFF));
    case 3:
      return static_cast<wchar_t>(data->ConsumeIntegralInRange(0x10000, 0x10FFFF));
    case 4: {
      wchar_t c = static_cast<wchar_t>(data->ConsumeIntegral<int32_t>());  // beyond Unicode
      return c == 0 ? L'x' : c;
    }
    default:
      return static_cast<wchar_t>(data->ConsumeIntegralInRange(1, 0x7F));
  }
}

std::wstring PickName(FuzzedDataProvider* data) {
  size_t length = data->ConsumeBool() ? data->ConsumeIntegralInRange(0, 12) : data->ConsumeIntegralInRange(0, 300);
  if (data->ConsumeIntegralInRange(0, 7) == 0) {
    static const wchar_t* kNames[] = {L".", L"..", L"n", L"v.", L"k.", L"t.deleted.1.1", L"%2e%2e", L"l.x"};
    return kNames[data->ConsumeIntegralInRange(0, 7)];
  }
  std::wstring name;
  wchar_t repeated = PickChar(data);
  bool repeat = data->ConsumeIntegralInRange(0, 3) == 0;
  for (size_t i = 0; i < length; ++i) name.push_back(repeat ? repeated : PickChar(data));
  return name;
}

// Sets a value through `writer` and reads it through `reader` (the same key opened twice).
void CheckValue(FuzzedDataProvider* data, RegistryKey writer, RegistryKey reader) {
  const bool defaultValue = data->ConsumeIntegralInRange(0, 3) == 0;
  std::wstring name = defaultValue ? std::wstring() : PickName(data);
  const uint32_t type = data->ConsumeIntegral<uint32_t>();
  std::vector<uint8_t> bytes = data->ConsumeBytes<uint8_t>(data->ConsumeIntegralInRange(0, 64));
  const wchar_t* valueName = defaultValue && data->ConsumeBool() ? nullptr : name.c_str();
  RegistryStatus status = RegistrySetValue(writer, valueName, type, bytes.empty() ? nullptr : bytes.data(),
                                           static_cast<uint32_t>(bytes.size()));
  REQUIRE(status == NameStatus(name, 16383));
  if (status != kRegistryOk) return;
  uint32_t readType = 0;
  uint8_t readBack[64];
  uint32_t size = sizeof readBack;
  REQUIRE(RegistryQueryValue(reader, valueName, &readType, readBack, &size) == kRegistryOk);
  REQUIRE(readType == type && size == bytes.size());
  REQUIRE(std::equal(bytes.begin(), bytes.end(), readBack));
}

// Creates one path below the top key and checks it from every side.
void CheckPath(FuzzedDataProvider* data) {
  std::wstring path = kTop;
  const int count = data->ConsumeIntegralInRange(1, 4);
  for (int i = 0; i < count; ++i) path += L"\\" + PickName(data);
  if (data->ConsumeIntegralInRange(0, 7) == 0) path += L"\\";
  std::vector<std::wstring> names;
  RegistryStatus expected = PathStatus(path, &names);

  RegistryKey key = nullptr;
  RegistryStatus status = RegistryCreateKey(RegistryLocalMachine(), path.c_str(), RegistryAccess::All, &key);
  REQUIRE(status == expected);
  if (status != kRegistryOk) {
    REQUIRE(key == nullptr);
    return;
  }
  // The last name is enumerated under its parent, and what is enumerated opens the same key.
  std::wstring parentPath;
  for (size_t i = 0; i + 1 < names.size(); ++i) parentPath += (i ? L"\\" : L"") + names[i];
  RegistryKey parent = nullptr;
  REQUIRE(RegistryOpenKey(RegistryLocalMachine(), parentPath.c_str(), RegistryAccess::Read, &parent) == kRegistryOk);
  bool found = false;
  for (uint32_t index = 0; !found; ++index) {
    wchar_t name[256];
    uint32_t chars = 256;
    status = RegistryEnumSubkey(parent, index, name, &chars);
    if (status == kRegistryNoMoreItems) break;
    REQUIRE(status == kRegistryOk && chars <= 255 && name[chars] == 0);
    std::wstring enumerated(name, chars);
    if (!SameIgnoringAsciiCase(enumerated, names.back())) continue;
    found = true;
    RegistryKey again = nullptr;
    REQUIRE(RegistryOpenKey(parent, enumerated.c_str(), RegistryAccess::All, &again) == kRegistryOk);
    CheckValue(data, key, again);
    RegistryCloseKey(again);
  }
  REQUIRE(found);
  RegistryCloseKey(parent);
  if (data->ConsumeBool()) {
    // A key with subkeys is not deleted by itself; a leaf is.
    RegistryStatus deleted = RegistryDeleteKey(RegistryLocalMachine(), path.c_str());
    REQUIRE(deleted == kRegistryOk || deleted == kRegistryAccessDenied);
    if (deleted == kRegistryOk) {
      RegistryKey gone = nullptr;
      REQUIRE(RegistryOpenKey(RegistryLocalMachine(), path.c_str(), RegistryAccess::Read, &gone) ==
              kRegistryFileNotFound);
      uint32_t size = 0;
      REQUIRE(RegistryQueryValue(key, nullptr, nullptr, nullptr, &size) == kRegistryKeyDeleted);
    }
  }
  RegistryCloseKey(key);
}

// Plants what someone with write access to the root could put in the top key's folder by
// hand: a directory of any name, maybe with a name file of any content. Then every name
// enumerated under the top key must open a key, and (at the end) deleting the tree must
// still remove everything.
void PlantAndEnumerate(FuzzedDataProvider* data, const Place& store) {
  RegistryKey top = nullptr;
  REQUIRE(RegistryCreateKey(RegistryLocalMachine(), kTop, RegistryAccess::All, &top) == kRegistryOk);
  std::string name = data->ConsumeBool() ? "k." : "";
  for (char c : data->ConsumeBytesAsString(data->ConsumeIntegralInRange(1, 40))) {
    if (c != '/' && c != 0) name.push_back(c);
  }
  const std::string dir = store.root + "/k.fuzztop/" + name;
  if (name != "." && name != ".." && !name.empty() && mkdir(dir.c_str(), 0755) == 0 && data->ConsumeBool()) {
    std::string spelling = data->ConsumeBytesAsString(data->ConsumeIntegralInRange(0, 64));
    if (FILE* file = std::fopen((dir + "/n").c_str(), "wb")) {
      std::fwrite(spelling.data(), 1, spelling.size(), file);
      std::fclose(file);
    }
  }
  for (uint32_t index = 0;; ++index) {
    wchar_t enumerated[256];
    uint32_t chars = 256;
    RegistryStatus status = RegistryEnumSubkey(top, index, enumerated, &chars);
    if (status == kRegistryNoMoreItems) break;
    REQUIRE(status == kRegistryOk && chars == std::wcslen(enumerated));
    RegistryKey key = nullptr;
    REQUIRE(RegistryOpenKey(top, enumerated, RegistryAccess::Read, &key) == kRegistryOk);
    RegistryCloseKey(key);
  }
  RegistryCloseKey(top);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
  const Place store;
  FuzzedDataProvider data(bytes, size);
  for (int step = 0; step < 8 && data.remaining_bytes() > 0; ++step) {
    if (data.ConsumeIntegralInRange(0, 3) == 0) {
      PlantAndEnumerate(&data, store);
    } else {
      CheckPath(&data);
    }
  }
  RegistryStatus status = DeleteKeyTree(RegistryLocalMachine(), kTop);
  REQUIRE(status == kRegistryOk || status == kRegistryFileNotFound);
  // Nothing is left, inside the root or beside it.
  REQUIRE(Entries(store.root).empty());
  REQUIRE(Entries(store.outside).empty());
  REQUIRE(Entries(store.base).size() == 2 || Entries(store.base) == std::vector<std::string>{"outside"});
  return 0;
}
