// The class entries the registration tests register, and the keys they land under.
#pragma once
#include <string>

#include "com/class_table.h"
#include "platform/com_types.h"

inline const std::wstring kBase = L"SOFTWARE\\Velmora Tech\\Component Installed\\";
inline const std::wstring kMaker = L"SOFTWARE\\Velmora Tech";

// {0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0}
inline constexpr CLSID kTestClass = {0x0F1E2D3C, 0x4B5A, 0x6978,
                                     {0x87, 0x96, 0xA5, 0xB4, 0xC3, 0xD2, 0xE1, 0xF0}};
inline const std::wstring kTestClassText = L"{0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0}";

inline const ClassEntry kPlain = {&kTestClass, nullptr, L"Test component", nullptr};
inline const ClassEntry kWithCategory = {&kTestClass, nullptr, L"Test component", L"Encoders"};

// Any address inside this program stands for its module handle.
inline ModuleHandle ThisModule() { return reinterpret_cast<ModuleHandle>(&ThisModule); }
