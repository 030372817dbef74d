// Library entry point: remembers the instance handle on every notification, for
// registration to find the module's file name, and does nothing else.
#include "com/class_table.h"

extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD /*reason*/, LPVOID /*reserved*/) {
  moduleHandle = instance;
  return TRUE;
}
