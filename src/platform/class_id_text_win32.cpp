/*
 * Lets the system format the identifier, copies the text into the caller's string and frees the
 * system's buffer.
 */
#include "platform/class_id_text.h"

#include <objbase.h>

HRESULT ClassIdToText(REFCLSID clsid, std::wstring* text) {
  text->clear();
  LPOLESTR converted = nullptr;
  HRESULT result = StringFromCLSID(clsid, &converted);
  if (FAILED(result) || !converted) return FAILED(result) ? result : E_OUTOFMEMORY;
  text->assign(converted);
  CoTaskMemFree(converted);
  return S_OK;
}
