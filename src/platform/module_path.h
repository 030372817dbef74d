// Where the running module lives on disk.
#pragma once
#include <string>

#include "platform/com_types.h"

// The full path of the file that `module` was loaded from (GetModuleFileNameW on Windows;
// elsewhere the handle is an address inside the module and dladdr names its file, whose
// bytes are read as UTF-8, or as Latin-1 where they are not). The path is not cut at 260
// characters. False, with *path empty, for a null or unknown handle.
bool GetModulePath(ModuleHandle module, std::wstring* path);

// PathFindFileNameW: the part of `path` behind its last directory separator ('\', '/' or,
// on Windows, ':'); a separator at the very end does not count. Never null for a non-null
// `path`; `path` itself when it has no separator.
const wchar_t* FindFileName(const wchar_t* path);
