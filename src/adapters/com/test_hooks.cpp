// Test-only export of the module variant built with ZR_TEST_HOOKS (the ZRDTSIEn_hooks
// target); the shipped module is built without it and this file is then empty. Tests may
// only reach the module through its exports, so the processor-feature override needed to
// see Initialize refuse a processor without SSE2 is exported here.
#if defined(ZR_TEST_HOOKS)
#include <cstdint>

#include "platform/cpu_features.h"

#if defined(_WIN32)
#define ZR_TEST_EXPORT __declspec(dllexport)
#else
#define ZR_TEST_EXPORT __attribute__((visibility("default")))
#endif

namespace {
bool ReportSse2Missing() { return false; }
}  // namespace

// Non-zero: every later processor query of the module answers "no SSE2"; zero: the real
// query again. C calling convention, so that the name is undecorated on every platform.
extern "C" ZR_TEST_EXPORT void ZRTestSetSse2Missing(int32_t missing) {
  SetSse2QueryForTesting(missing ? &ReportSse2Missing : nullptr);
}
#endif
