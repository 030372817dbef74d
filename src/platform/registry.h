// A small registry interface: the part of the Windows registry that self-registration uses.
// On Windows each call is the advapi32/shlwapi function named beside it, in the registry view
// of the module's own bitness: a 64-bit module reads and writes the 64-bit view, a 32-bit
// module on 64-bit Windows the WOW64 view that every 32-bit program sees (HKEY_LOCAL_MACHINE
// \SOFTWARE is redirected for it to SOFTWARE\WOW6432Node). The two builds of a module thus
// keep separate entries. On other systems
// HKEY_LOCAL_MACHINE is a persistent tree on disk (see "Portable store" below) that behaves
// the same way for these calls: same error codes, same string and value layout.
//
// Paths are relative to a parent key and use '\' between key names. Key and value names
// compare case-insensitively and keep the spelling they were created with. A null or empty
// value name means the key's default value. All results are Win32 error codes
// (RegistryStatus); 0 is success.
//
// Portable store. The tree lives under the directory named by the environment variable
// ZRDTSIEN_REGISTRY_ROOT, read on every call, or /var/lib/zrdtsien/registry when it is unset
// or empty. Like HKEY_LOCAL_MACHINE the default root is writable only by an administrator:
// a caller without write permission gets ERROR_ACCESS_DENIED. Every key is a directory and
// every value a file; key and value names are escaped into single file names, so no name
// (with '/', "..", an absolute path, or anything else) reaches a path outside the root, and
// symbolic links inside the tree are never followed. Names are case-folded for ASCII
// letters only. A name whose escaped form does not fit one file name (about 240 bytes;
// 240 plain ASCII characters, fewer for punctuation and non-ASCII) is refused with
// ERROR_INVALID_PARAMETER, where Windows would accept up to 255 characters.
#pragma once
#include <cstdint>

#include "platform/com_types.h"

#if defined(_WIN32)
using RegistryKey = HKEY;
#else
struct RegistryKeyObject;
using RegistryKey = RegistryKeyObject*;
#endif

using RegistryStatus = int32_t;

// Win32 error codes the calls return (same values on every system).
constexpr RegistryStatus kRegistryOk = 0;                   // ERROR_SUCCESS
constexpr RegistryStatus kRegistryFileNotFound = 2;         // ERROR_FILE_NOT_FOUND
constexpr RegistryStatus kRegistryAccessDenied = 5;         // ERROR_ACCESS_DENIED
constexpr RegistryStatus kRegistryInvalidHandle = 6;        // ERROR_INVALID_HANDLE
constexpr RegistryStatus kRegistryOutOfMemory = 14;         // ERROR_OUTOFMEMORY
constexpr RegistryStatus kRegistryInvalidParameter = 87;    // ERROR_INVALID_PARAMETER
constexpr RegistryStatus kRegistryDiskFull = 112;           // ERROR_DISK_FULL
constexpr RegistryStatus kRegistryBadPathname = 161;        // ERROR_BAD_PATHNAME
constexpr RegistryStatus kRegistryLockFailed = 167;         // ERROR_LOCK_FAILED
constexpr RegistryStatus kRegistryMoreData = 234;           // ERROR_MORE_DATA
constexpr RegistryStatus kRegistryNoMoreItems = 259;        // ERROR_NO_MORE_ITEMS
constexpr RegistryStatus kRegistryBadKey = 1010;            // ERROR_BADKEY
constexpr RegistryStatus kRegistryIoFailed = 1016;          // ERROR_REGISTRY_IO_FAILED
constexpr RegistryStatus kRegistryKeyDeleted = 1018;        // ERROR_KEY_DELETED
constexpr RegistryStatus kRegistryKeyHasChildren = 1020;    // ERROR_KEY_HAS_CHILDREN

// Value types.
constexpr uint32_t kRegistryTypeString = 1;  // REG_SZ: UTF-16LE text with its terminating zero
constexpr uint32_t kRegistryTypeBinary = 3;  // REG_BINARY
constexpr uint32_t kRegistryTypeDword = 4;   // REG_DWORD: 4 bytes, low byte first

// Access requested for a key handle (KEY_READ, KEY_WRITE, KEY_ALL_ACCESS). Querying and
// enumerating need read access, setting values needs write access; a handle without the
// right gets ERROR_ACCESS_DENIED, as on Windows.
enum class RegistryAccess : uint32_t { Read, Write, All };

// The predefined root key HKEY_LOCAL_MACHINE. It needs no closing.
RegistryKey RegistryLocalMachine();

// RegCreateKeyExW with REG_OPTION_NON_VOLATILE: opens `path` under `parent`, creating every
// missing key on the way. *key receives a handle to close with RegistryCloseKey, or null on
// failure. `path` null or empty opens `parent` itself; a leading '\' or an empty name
// between two '\' gives ERROR_BAD_PATHNAME; one trailing '\' is ignored.
RegistryStatus RegistryCreateKey(RegistryKey parent, const wchar_t* path, RegistryAccess access,
                                 RegistryKey* key);

// RegOpenKeyExW: as RegistryCreateKey but creates nothing; ERROR_FILE_NOT_FOUND when a key
// on the path is missing.
RegistryStatus RegistryOpenKey(RegistryKey parent, const wchar_t* path, RegistryAccess access,
                               RegistryKey* key);

// RegCloseKey. Closing null or the predefined root is accepted and does nothing.
RegistryStatus RegistryCloseKey(RegistryKey key);

// RegSetValueExW: stores `size` bytes of `data` (may be null when size is 0) with `type`.
RegistryStatus RegistrySetValue(RegistryKey key, const wchar_t* name, uint32_t type,
                                const void* data, uint32_t size);

// REG_SZ with its terminating zero: 2 x UTF-16 code units + 2 bytes. On systems whose
// wchar_t holds UTF-32, characters above U+FFFF become surrogate pairs; a value that is no
// Unicode code point gives ERROR_INVALID_PARAMETER.
RegistryStatus RegistrySetString(RegistryKey key, const wchar_t* name, const wchar_t* text);

// REG_DWORD.
RegistryStatus RegistrySetDword(RegistryKey key, const wchar_t* name, uint32_t value);

// RegQueryValueExW. `type` and `data` may be null. *size holds the capacity of `data` in
// bytes on entry and the value's size on return. ERROR_MORE_DATA (with *size set) when the
// value does not fit, ERROR_FILE_NOT_FOUND when there is no such value.
RegistryStatus RegistryQueryValue(RegistryKey key, const wchar_t* name, uint32_t* type,
                                  void* data, uint32_t* size);

// RegEnumKeyExW: the name of subkey number `index` (0-based, in a fixed order while the key
// is unchanged). *nameChars holds the capacity of `name` in characters, terminating zero
// included, on entry, and the name's length without it on success. ERROR_MORE_DATA when
// the name does not fit, ERROR_NO_MORE_ITEMS when `index` is past the last subkey.
RegistryStatus RegistryEnumSubkey(RegistryKey key, uint32_t index, wchar_t* name,
                                  uint32_t* nameChars);

// RegDeleteKeyW: deletes the key `path` under `parent` with its values. The key must have
// no subkeys (ERROR_ACCESS_DENIED otherwise, as on Windows). An empty or null path gives
// ERROR_BADKEY, so a key cannot delete itself through this call.
RegistryStatus RegistryDeleteKey(RegistryKey parent, const wchar_t* path);

// SHDeleteEmptyKeyW: deletes `path` under `parent` only when it has neither subkeys nor
// values; ERROR_KEY_HAS_CHILDREN when it has some, ERROR_FILE_NOT_FOUND when it is missing.
RegistryStatus RegistryDeleteEmptyKey(RegistryKey parent, const wchar_t* path);

// Serialises installers across processes: a named mutex on Windows, an exclusive file lock
// (flock) on a file inside the store's root elsewhere. RegistryLockUpdates blocks until the
// lock is held, stores a token for RegistryUnlockUpdates in *lock and returns 0. When the
// lock cannot be taken, *lock is null and the result says why: ERROR_ACCESS_DENIED for a
// caller that may not create or open it (a store root it may not write), ERROR_LOCK_FAILED
// for anything else, such as a symbolic link or a directory planted where the lock file
// belongs. A caller must not go on unguarded then. `name` (ASCII letters, digits, '-', '{',
// '}') tells apart independent locks.
struct RegistryUpdateLock;
RegistryStatus RegistryLockUpdates(const wchar_t* name, RegistryUpdateLock** lock);
// Releases a lock from RegistryLockUpdates; null does nothing.
void RegistryUnlockUpdates(RegistryUpdateLock* lock);
