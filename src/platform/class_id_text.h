// Class identifiers as registry text.
#pragma once
#include <string>

#include "platform/com_types.h"

// StringFromCLSID: "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}" with upper-case hexadecimal
// digits, braces included (38 characters). S_OK, or E_OUTOFMEMORY with *text empty.
HRESULT ClassIdToText(REFCLSID clsid, std::wstring* text);
