/*
 * Formats a class identifier with swprintf into a fixed buffer and hands it out only when its
 * length is exactly right.
 */
#include "platform/class_id_text.h"

#include <cwchar>

HRESULT ClassIdToText(REFCLSID clsid, std::wstring* text) {
  // 32 digits, 4 hyphens, 2 braces and the terminator.
  wchar_t buffer[39];
  int written = std::swprintf(buffer, 39, L"{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}",
                              static_cast<unsigned>(clsid.Data1), static_cast<unsigned>(clsid.Data2),
                              static_cast<unsigned>(clsid.Data3), clsid.Data4[0], clsid.Data4[1],
                              clsid.Data4[2], clsid.Data4[3], clsid.Data4[4], clsid.Data4[5],
                              clsid.Data4[6], clsid.Data4[7]);
  // Also catches the negative result of a failed swprintf.
  if (written != 38) {
    text->clear();
    return E_OUTOFMEMORY;
  }
  text->assign(buffer, 38);
  return S_OK;
}
