// com_host_checks [module ...]: runs the host checks against each module named on the
// command line, or without arguments against the modules this build produced.
#include <cstdio>

#include "com/host_checks.h"

int main(int argc, char** argv) {
  int failed = 0;
  if (argc > 1) {
    for (int i = 1; i < argc; ++i) failed += RunHostChecks(argv[i]);
  } else {
#if defined(ZR_COM_MODULE_PATH)
    failed += RunHostChecks(ZR_COM_MODULE_PATH);
#endif
#if defined(ZR_COM_HOOKS_MODULE_PATH)
    failed += RunHostChecks(ZR_COM_HOOKS_MODULE_PATH);
#endif
  }
  return failed == 0 ? 0 : 1;
}
