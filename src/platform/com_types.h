// The COM conventions the module speaks: result and identifier types, IUnknown and
// IClassFactory in slot order, the method calling convention. On Windows these are the
// system's own definitions; elsewhere they are this small layer, laid out the same way
// (interfaces are classes of pure virtual methods without a virtual destructor, so that the
// vtable holds exactly the interface's slots).
#pragma once
#include <cstdint>
#include <cstring>

#if defined(_WIN32)
#include <windows.h>
#include <objbase.h>
// __stdcall on 32-bit Windows; x64 has one calling convention, which this then names
#define ZR_COMCALL STDMETHODCALLTYPE
using ModuleHandle = HMODULE;
#else
#define ZR_COMCALL

using HRESULT = int32_t;  // long is 64 bits on LP64 systems; COM results are 32
using ULONG = uint32_t;
using DWORD = uint32_t;
using BOOL = int32_t;
using ModuleHandle = void*;

struct GUID {
  uint32_t Data1;
  uint16_t Data2;
  uint16_t Data3;
  uint8_t Data4[8];
};
using IID = GUID;
using CLSID = GUID;
using REFIID = const IID&;
using REFCLSID = const CLSID&;

inline bool IsEqualGUID(const GUID& a, const GUID& b) { return std::memcmp(&a, &b, sizeof(GUID)) == 0; }

constexpr HRESULT S_OK = 0;
constexpr HRESULT S_FALSE = 1;
constexpr HRESULT E_NOINTERFACE = static_cast<HRESULT>(0x80004002u);
constexpr HRESULT E_POINTER = static_cast<HRESULT>(0x80004003u);
constexpr HRESULT E_FAIL = static_cast<HRESULT>(0x80004005u);
constexpr HRESULT E_UNEXPECTED = static_cast<HRESULT>(0x8000FFFFu);
constexpr HRESULT E_ACCESSDENIED = static_cast<HRESULT>(0x80070005u);
constexpr HRESULT E_OUTOFMEMORY = static_cast<HRESULT>(0x8007000Eu);
constexpr HRESULT E_INVALIDARG = static_cast<HRESULT>(0x80070057u);
constexpr HRESULT CLASS_E_NOAGGREGATION = static_cast<HRESULT>(0x80040110u);
constexpr HRESULT CLASS_E_CLASSNOTAVAILABLE = static_cast<HRESULT>(0x80040111u);
constexpr HRESULT CO_E_NOT_SUPPORTED = static_cast<HRESULT>(0x80004021u);

inline constexpr IID IID_IUnknown = {0x00000000, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
inline constexpr IID IID_IClassFactory = {0x00000001, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};

struct IUnknown {
  virtual HRESULT ZR_COMCALL QueryInterface(REFIID riid, void** ppv) = 0;
  virtual ULONG ZR_COMCALL AddRef() = 0;
  virtual ULONG ZR_COMCALL Release() = 0;
};

struct IClassFactory : IUnknown {
  virtual HRESULT ZR_COMCALL CreateInstance(IUnknown* outer, REFIID riid, void** ppv) = 0;
  virtual HRESULT ZR_COMCALL LockServer(BOOL lock) = 0;
};
#endif

#define ZR_SUCCEEDED(hr) (static_cast<HRESULT>(hr) >= 0)
#define ZR_FAILED(hr) (static_cast<HRESULT>(hr) < 0)
