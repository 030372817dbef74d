/*
 * Asks dladdr which file holds an address and decodes that name into wide characters; separately,
 * finds a path's last component in one forward scan.
 */
#include "platform/module_path.h"

#include <dlfcn.h>

#include <cstdint>
#include <cstring>

namespace {
// UTF-8 to wide characters; a byte that does not start a well-formed sequence stands for
// itself, so every file name maps to some text.
std::wstring DecodeFileName(const char* bytes) {
  std::wstring text;
  const uint8_t* p = reinterpret_cast<const uint8_t*>(bytes);
  while (*p) {
    uint32_t lead = *p;
    // C0 and C1 could only start overlong forms, and F5 upwards would exceed 10FFFF, so none of
    // them counts as a lead byte.
    int extra = (lead >= 0xC2 && lead < 0xE0) ? 1 : (lead >= 0xE0 && lead < 0xF0) ? 2
                : (lead >= 0xF0 && lead < 0xF5) ? 3 : 0;
    uint32_t c = extra == 1 ? (lead & 0x1F) : extra == 2 ? (lead & 0x0F) : (lead & 0x07);
    bool ok = extra > 0;
    for (int k = 1; ok && k <= extra; ++k) {
      // The terminating zero is not a continuation byte, so a sequence cut short ends the loop
      // before it reads past the string.
      if ((p[k] & 0xC0) != 0x80) ok = false;
      else c = (c << 6) | (p[k] & 0x3F);
    }
    if (ok && ((extra == 2 && c < 0x800) || (extra == 3 && (c < 0x10000 || c > 0x10FFFF)) ||
               (c >= 0xD800 && c < 0xE000))) {
      ok = false;
    }
    if (ok) {
      text.push_back(static_cast<wchar_t>(c));
      p += extra + 1;
    } else {
      text.push_back(static_cast<wchar_t>(lead));
      ++p;
    }
  }
  return text;
}
}  // namespace

bool GetModulePath(ModuleHandle module, std::wstring* path) {
  path->clear();
  if (!module) return false;
  Dl_info info{};
  if (dladdr(module, &info) == 0 || !info.dli_fname || !*info.dli_fname) return false;
  *path = DecodeFileName(info.dli_fname);
  return true;
}

const wchar_t* FindFileName(const wchar_t* path) {
  const wchar_t* name = path;
  for (const wchar_t* p = path; *p; ++p) {
    // A separator counts only with a name character behind it: "a//b" gives "b", and "a/b/" gives
    // "b/".
    if ((*p == L'/' || *p == L'\\') && p[1] && p[1] != L'/' && p[1] != L'\\') name = p + 1;
  }
  return name;
}
