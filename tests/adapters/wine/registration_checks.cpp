// Registration of ZRDTSIEn.dll in the real Windows registry (natively or under wine). The
// module is used only through its exports; the registry is read back with advapi32 directly.
// Every mode sees the registry view of this program's own bitness, as the module does: a
// 64-bit build the 64-bit view, a 32-bit build on 64-bit Windows the WOW64 view.
//
//   registration_checks scenario <module>   the whole sequence below; leaves nothing behind
//   registration_checks expect <count>      the class is registered with "RefCount" = count
//   registration_checks absent              the class and its empty parents are gone
//   registration_checks create              a host of this bitness finds the registered
//                                           module by its "File" value, creates the encoder
//                                           and encodes one frame
//   registration_checks repeat <module> register|unregister <times>   (used by scenario)
//
// Prints each failure and a final "N passed, N failed" line; exit status 0 when all passed.
#include <windows.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <string>
#include <vector>

#include "encoder_object/izrdtsienc.h"
#include "support/loaded_module.h"

namespace {

using ExportFunction = HRESULT(STDAPICALLTYPE*)();
using GetClassObjectFunction = HRESULT(STDAPICALLTYPE*)(REFCLSID, REFIID, void**);

const wchar_t kMaker[] = L"SOFTWARE\\Velmora Tech";
const wchar_t kBase[] = L"SOFTWARE\\Velmora Tech\\Component Installed";
const wchar_t kClassKey[] = L"SOFTWARE\\Velmora Tech\\Component Installed\\{C2D84E61-7A35-4F09-B6E2-903F1D5A27BC}";
const wchar_t kCategory[] = L"SOFTWARE\\Velmora Tech\\Component Installed\\Category";

const wchar_t kStartGate[] = L"ZRDTSIEn.RegistrationChecks.Start";

int g_passed = 0;
int g_failed = 0;

void Check(bool ok, const char* what) {
  if (ok) {
    ++g_passed;
  } else {
    ++g_failed;
    std::printf("FAILED: %s\n", what);
  }
}

bool KeyExists(const wchar_t* path) {
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, path, 0, KEY_READ, &key) != ERROR_SUCCESS) return false;
  RegCloseKey(key);
  return true;
}

// Type and bytes of a value; false when it cannot be read.
bool Query(const wchar_t* path, const wchar_t* name, DWORD* type, std::vector<uint8_t>* data) {
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, path, 0, KEY_READ, &key) != ERROR_SUCCESS) return false;
  DWORD size = 0;
  LONG status = RegQueryValueExW(key, name, nullptr, type, nullptr, &size);
  if (status == ERROR_SUCCESS) {
    data->assign(size, 0);
    status = RegQueryValueExW(key, name, nullptr, type, data->data(), &size);
  }
  RegCloseKey(key);
  return status == ERROR_SUCCESS;
}

bool StringIs(const wchar_t* path, const wchar_t* name, const wchar_t* expected) {
  DWORD type = 0;
  std::vector<uint8_t> data;
  if (!Query(path, name, &type, &data) || type != REG_SZ) return false;
  const size_t chars = std::wcslen(expected);
  // Stored with the terminating zero: 2 x characters + 2 bytes.
  return data.size() == (chars + 1) * sizeof(wchar_t) &&
         std::memcmp(data.data(), expected, (chars + 1) * sizeof(wchar_t)) == 0;
}

bool DwordIs(const wchar_t* path, const wchar_t* name, DWORD expected) {
  DWORD type = 0;
  std::vector<uint8_t> data;
  if (!Query(path, name, &type, &data) || type != REG_DWORD || data.size() != 4) return false;
  DWORD value = 0;
  std::memcpy(&value, data.data(), 4);
  return value == expected;
}

bool SetDword(const wchar_t* path, const wchar_t* name, DWORD value) {
  HKEY key = nullptr;
  if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, path, 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_WRITE, nullptr, &key,
                      nullptr) != ERROR_SUCCESS) {
    return false;
  }
  LONG status = RegSetValueExW(key, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof value);
  RegCloseKey(key);
  return status == ERROR_SUCCESS;
}

void CheckRegistered(DWORD count) {
  Check(StringIs(kClassKey, nullptr, L"DTSI Encoder plugin"), "default value is the description (REG_SZ, zero included)");
  Check(StringIs(kClassKey, L"File", L"ZRDTSIEn.dll"), "\"File\" is the module's file name");
  char what[64];
  std::snprintf(what, sizeof what, "\"RefCount\" is REG_DWORD %lu", static_cast<unsigned long>(count));
  Check(DwordIs(kClassKey, L"RefCount", count), what);
  Check(!KeyExists(kCategory), "no \"Category\" key for a class without a category");
}

void CheckAbsent() {
  Check(!KeyExists(kClassKey), "class key removed");
  Check(!KeyExists(kBase), "empty \"Component Installed\" removed");
  Check(!KeyExists(kMaker), "empty \"Velmora Tech\" removed");
  Check(KeyExists(L"SOFTWARE"), "SOFTWARE itself stays");
}

// "File" of the registration, as UTF-8; empty when it cannot be read.
std::string RegisteredFile() {
  DWORD type = 0;
  std::vector<uint8_t> data;
  if (!Query(kClassKey, L"File", &type, &data) || type != REG_SZ || data.size() < sizeof(wchar_t)) return {};
  std::wstring wide(reinterpret_cast<const wchar_t*>(data.data()), data.size() / sizeof(wchar_t));
  wide.resize(std::wcslen(wide.c_str()));
  char utf8[MAX_PATH * 3];
  if (WideCharToMultiByte(CP_UTF8, 0, wide.c_str(), -1, utf8, sizeof utf8, nullptr, nullptr) <= 0) return {};
  return utf8;
}

// What a host does with the registration: the module named by "File" is loaded by that bare
// name (the system's search finds it beside the host), and one frame of silence becomes one
// burst.
void CreateRegistered() {
  const std::string file = RegisteredFile();
  Check(!file.empty(), "the registration names the module");
  if (file.empty()) return;
  LoadedModule module(file.c_str());
  auto getClassObject = module.Find<GetClassObjectFunction>("DllGetClassObject");
  Check(getClassObject != nullptr, "the registered module loads into this process");
  if (!getClassObject) return;
  IClassFactory* factory = nullptr;
  IZRDTSIEnc* encoder = nullptr;
  Check(getClassObject(CLSID_ZRDTSIEnc, IID_IClassFactory, reinterpret_cast<void**>(&factory)) == S_OK &&
            factory->CreateInstance(nullptr, IID_IZRDTSIEnc, reinterpret_cast<void**>(&encoder)) == S_OK,
        "the class factory creates the encoder");
  if (factory) factory->Release();
  if (!encoder) return;
  uint32_t burstBytes = 0;
  Check(encoder->Initialize(nullptr, &burstBytes) == S_OK && burstBytes == 2048, "Initialize: 2048-byte bursts");
  std::vector<uint8_t> silence(512 * 6 * 2, 0);
  std::vector<uint8_t> burst(2048, 0);
  uint32_t produced = 0;
  uint32_t remaining = 1;
  Check(encoder->Encode(silence.data(), static_cast<uint32_t>(silence.size()), 0, 0, burst.data(), &produced,
                        &remaining) == S_OK &&
            produced == 2048 && remaining == 0,
        "one frame gives one burst");
  // IEC 61937 Pa = F872, Pb = 4E1F, low byte first
  Check(burst[0] == 0x72 && burst[1] == 0xF8 && burst[2] == 0x1F && burst[3] == 0x4E, "the burst starts with its preamble");
  Check(encoder->Uninitialize() == S_OK, "Uninitialize");
  encoder->Release();
  wchar_t loaded[MAX_PATH] = L"?";
  GetModuleFileNameW(GetModuleHandleA(file.c_str()), loaded, MAX_PATH);
  std::printf("%d-bit host created the encoder from %ls\n", static_cast<int>(sizeof(void*) * 8), loaded);
}

// Runs this program `processes` times at once, each repeating one export `times` times.
bool RunConcurrently(const char* module, const char* action, int processes, int times) {
  wchar_t self[MAX_PATH];
  if (GetModuleFileNameW(nullptr, self, MAX_PATH) == 0) return false;
  // The children start together at this gate, so that their registrations overlap.
  HANDLE gate = CreateEventW(nullptr, TRUE, FALSE, kStartGate);
  if (!gate) return false;
  std::vector<PROCESS_INFORMATION> children;
  bool ok = true;
  for (int p = 0; p < processes; ++p) {
    wchar_t command[1024];
    _snwprintf(command, 1023, L"\"%ls\" repeat \"%hs\" %hs %d", self, module, action, times);
    command[1023] = 0;
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION info{};
    if (!CreateProcessW(nullptr, command, nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &info)) {
      ok = false;
      continue;
    }
    children.push_back(info);
  }
  SetEvent(gate);
  for (PROCESS_INFORMATION& info : children) {
    DWORD code = 1;
    if (WaitForSingleObject(info.hProcess, 120000) != WAIT_OBJECT_0 || !GetExitCodeProcess(info.hProcess, &code) ||
        code != 0) {
      ok = false;
    }
    CloseHandle(info.hThread);
    CloseHandle(info.hProcess);
  }
  CloseHandle(gate);
  return ok;
}

int Scenario(const char* modulePath) {
  LoadedModule module(modulePath);
  auto registerServer = module.Find<ExportFunction>("DllRegisterServer");
  auto unregisterServer = module.Find<ExportFunction>("DllUnregisterServer");
  Check(registerServer && unregisterServer, "module loads and exports DllRegisterServer/DllUnregisterServer");
  if (!registerServer || !unregisterServer) return 1;
  Check(!KeyExists(kClassKey), "not registered at the start");

  Check(registerServer() == S_OK, "first registration: S_OK");
  CheckRegistered(1);
  Check(registerServer() == S_OK, "second registration: S_OK");
  CheckRegistered(2);
  Check(unregisterServer() == S_OK, "unregistration with RefCount 2: S_OK");
  CheckRegistered(1);
  Check(unregisterServer() == S_OK, "last unregistration: S_OK");
  CheckAbsent();
  Check(unregisterServer() == S_OK, "unregistration of a missing class: S_OK");
  CheckAbsent();

  // An empty "Category" key is the one thing removed when the class is missing.
  HKEY key = nullptr;
  Check(RegCreateKeyExW(HKEY_LOCAL_MACHINE, kCategory, 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_WRITE, nullptr, &key,
                        nullptr) == ERROR_SUCCESS,
        "create an empty Category key");
  if (key) RegCloseKey(key);
  Check(unregisterServer() == S_OK, "unregistration of a missing class beside an empty Category: S_OK");
  Check(!KeyExists(kCategory), "the empty Category key is removed");
  Check(KeyExists(kBase), "the rest stays as it was");
  RegDeleteKeyW(HKEY_LOCAL_MACHINE, kBase);
  RegDeleteKeyW(HKEY_LOCAL_MACHINE, kMaker);

  // A stored count of 0 is decremented to FFFFFFFF and the keys stay.
  Check(registerServer() == S_OK, "registration before the zero count");
  Check(SetDword(kClassKey, L"RefCount", 0), "store RefCount 0");
  Check(unregisterServer() == S_OK, "unregistration with RefCount 0: S_OK");
  Check(DwordIs(kClassKey, L"RefCount", 0xFFFFFFFFu), "RefCount 0 becomes FFFFFFFF");
  Check(StringIs(kClassKey, nullptr, L"DTSI Encoder plugin"), "keys stay after the wrap");
  Check(SetDword(kClassKey, L"RefCount", 1), "store RefCount 1");
  Check(unregisterServer() == S_OK, "unregistration after the wrap");
  CheckAbsent();

  // Parents that hold other entries stay.
  Check(SetDword(L"SOFTWARE\\Velmora Tech\\Other Product", L"Keep", 1), "create a sibling product");
  Check(registerServer() == S_OK && unregisterServer() == S_OK, "register and unregister beside it");
  Check(!KeyExists(kClassKey) && !KeyExists(kBase), "class key and empty Component Installed removed");
  Check(DwordIs(L"SOFTWARE\\Velmora Tech\\Other Product", L"Keep", 1), "the sibling product stays");
  RegDeleteKeyW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Velmora Tech\\Other Product");
  RegDeleteKeyW(HKEY_LOCAL_MACHINE, kMaker);

  // Installers in several processes at once: every registration counts.
  constexpr int kProcesses = 4;
  constexpr int kTimes = 100;
  Check(RunConcurrently(modulePath, "register", kProcesses, kTimes), "concurrent registrations succeed");
  CheckRegistered(kProcesses * kTimes);
  Check(RunConcurrently(modulePath, "unregister", kProcesses, kTimes), "concurrent unregistrations succeed");
  CheckAbsent();
  return 0;
}

int Repeat(const char* modulePath, const char* action, int times) {
  LoadedModule module(modulePath);
  auto function = module.Find<ExportFunction>(std::strcmp(action, "register") == 0 ? "DllRegisterServer"
                                                                                  : "DllUnregisterServer");
  if (!function) return 1;
  HANDLE gate = OpenEventW(SYNCHRONIZE, FALSE, kStartGate);
  if (gate) {
    WaitForSingleObject(gate, 60000);
    CloseHandle(gate);
  }
  for (int i = 0; i < times; ++i) {
    if (function() != S_OK) return 1;
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const char* mode = argc > 1 ? argv[1] : "";
  if (std::strcmp(mode, "repeat") == 0 && argc == 5) return Repeat(argv[2], argv[3], std::atoi(argv[4]));
  if (std::strcmp(mode, "scenario") == 0 && argc == 3) {
    Scenario(argv[2]);
  } else if (std::strcmp(mode, "expect") == 0 && argc == 3) {
    CheckRegistered(static_cast<DWORD>(std::strtoul(argv[2], nullptr, 10)));
  } else if (std::strcmp(mode, "absent") == 0 && argc == 2) {
    CheckAbsent();
  } else if (std::strcmp(mode, "create") == 0 && argc == 2) {
    CreateRegistered();
  } else {
    std::fprintf(stderr,
                 "usage: registration_checks scenario <module> | expect <count> | absent | create |"
                 " repeat <module> register|unregister <times>\n");
    return 2;
  }
  std::printf("registration checks: %d passed, %d failed\n", g_passed, g_failed);
  return g_failed == 0 ? 0 : 1;
}
