#include "platform/cpu_features.h"

#include <atomic>

#if defined(_WIN32)
#include <windows.h>
#elif defined(__i386__) || defined(__x86_64__)
#include <cpuid.h>
#endif

namespace {
std::atomic<Sse2Query> g_override{nullptr};

bool QueryProcessor() {
#if defined(_WIN32)
  return IsProcessorFeaturePresent(PF_XMMI64_INSTRUCTIONS_AVAILABLE) != 0;  // feature 10
#elif defined(__i386__) || defined(__x86_64__)
  unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
  if (!__get_cpuid(1, &eax, &ebx, &ecx, &edx)) return false;
  return (edx & bit_SSE2) != 0;
#else
  return false;
#endif
}
}  // namespace

bool ProcessorHasSse2() {
  Sse2Query query = g_override.load();
  return query ? query() : QueryProcessor();
}

Sse2Query SetSse2QueryForTesting(Sse2Query query) { return g_override.exchange(query); }
