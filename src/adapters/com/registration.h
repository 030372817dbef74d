// Self-registration of the module's classes in the registry tree of installed components,
// under HKEY_LOCAL_MACHINE:
//
//   SOFTWARE\Velmora Tech\Component Installed\{clsid}          (default) REG_SZ description
//                                                               "File"    REG_SZ module file name
//                                                               "RefCount" REG_DWORD installs
//   SOFTWARE\Velmora Tech\Component Installed\Category\<category>\{clsid}
//                                                               (default) REG_SZ description
//
// The category key exists only for a class entry with a category. "RefCount" counts the
// registrations not yet undone, so that several installers can share the component; the
// keys go when it drops from 1 to 0. Each class's read-change-write runs under an
// installers' lock (RegistryLockUpdates), so registrations from several processes at once
// all count; when the lock cannot be taken the class is neither registered nor
// unregistered. There is no rollback: a failure leaves the steps before it done.
//
// On 64-bit Windows the tree is in the registry view of the module's bitness (see
// platform/registry.h): the 64-bit and the 32-bit DLL installed side by side each have their
// own entries and their own "RefCount", and either is removed without touching the other.
#pragma once
#include <cstdint>

#include "com/class_table.h"
#include "platform/com_types.h"
#include "platform/registry.h"

// windows.h names RegisterClassW/UnregisterClassW (window classes) with these macros;
// nothing in this module uses them.
#ifdef RegisterClass
#undef RegisterClass
#endif
#ifdef UnregisterClass
#undef UnregisterClass
#endif

// Result of one class's registration step.
enum RegistrationResult : int32_t {
  RegistrationOk = 0,
  RegistrationBadClassId = 6,        // the class identifier has no text form
  RegistrationInvalidArgument = 12,  // no (or an unknown) module handle, or an empty category
  RegistrationRegistryFailed = 13,   // a registry operation failed
  RegistrationAccessDenied = 14,     // a registry operation failed with ERROR_ACCESS_DENIED
  RegistrationLockFailed = 15,       // the installers' lock could not be taken
};

// "SOFTWARE\Velmora Tech\Component Installed\"
extern const wchar_t kInstalledComponentsKey[];

// 0 -> S_OK, 6 and 12 -> E_INVALIDARG, 14 -> E_ACCESSDENIED, anything else (13, 15) -> E_FAIL.
HRESULT RegistrationResultToHresult(RegistrationResult result);

// Both steps first take the installers' lock: RegistrationAccessDenied when the caller may
// not create or open it, RegistrationLockFailed when it cannot be taken otherwise (for
// instance a link planted where its file belongs); nothing is written then. Unregistering
// a class whose key does not exist is success even then, as there is nothing to change.
//
// Writes the class's keys (description, "File" = the module's file name without its
// directory, the category key if any) and raises "RefCount" by one, starting from 0 when
// it is missing or unreadable.
RegistrationResult RegisterClass(ModuleHandle module, const ClassEntry& entry);

// Lowers "RefCount" by one. When there is no readable count or it reaches 0, removes the
// class's keys and then every parent key left empty (the category key, "Category",
// "Component Installed", "Velmora Tech"). A class that is not registered is success.
// A stored count of 0 becomes FFFFFFFF and the keys stay.
RegistrationResult UnregisterClass(const ClassEntry& entry);

// Deletes `path` under `root` with all its subkeys, depth first without recursion and with
// at most 33 keys open at a time, however deep the tree: a Win32 error code, ERROR_BADKEY
// for a null or empty path, the first failure otherwise (the tree is then partly deleted).
RegistryStatus DeleteKeyTree(RegistryKey root, const wchar_t* path);

// DllRegisterServer: registers every class-table entry in order, with the module handle the
// entry point stored; stops at the first failure and returns its HRESULT, else S_OK.
HRESULT RegisterServer();
// DllUnregisterServer: unregisters every class-table entry in order in the same way.
HRESULT UnregisterServer();
