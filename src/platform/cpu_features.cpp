/*
 * Detects the processor's vector features and settles which path the kernels take. BestSimdPath
 * combines the processor queries with what the build offers; ActiveSimdPath lowers that by the
 * environment on its first call and keeps the result in g_path, which the testing setter
 * overwrites. The override in g_override reaches only ProcessorHasSse2, so the choice of path
 * still follows the real processor.
 */
#include "platform/cpu_features.h"

#include "platform/simd.h"

#include <atomic>
#include <cstdlib>
#include <cstring>

#if defined(_WIN32)
#include <windows.h>
#endif
#if defined(__i386__) || defined(__x86_64__)
#include <cpuid.h>
#define ZR_X86 1
#else
#define ZR_X86 0
#endif

namespace {
std::atomic<Sse2Query> g_override{nullptr};

bool QueryProcessor() {
#if defined(_WIN32)
  return IsProcessorFeaturePresent(PF_XMMI64_INSTRUCTIONS_AVAILABLE) != 0;  // feature 10
#elif ZR_X86
  unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
  if (!__get_cpuid(1, &eax, &ebx, &ecx, &edx)) return false;
  return (edx & bit_SSE2) != 0;
#else
  return false;
#endif
}

#if ZR_X86
// XCR0 through the instruction's bytes, so that no compiler flag for XSAVE is needed.
unsigned long long ReadXcr0() {
  unsigned eax = 0, edx = 0;
  __asm__ volatile(".byte 0x0f, 0x01, 0xd0" : "=a"(eax), "=d"(edx) : "c"(0));
  return (static_cast<unsigned long long>(edx) << 32) | eax;
}
#endif

// Outside SimdPath's values 0 to 2, so it cannot be taken for a chosen path.
constexpr int kUnchosen = -1;
std::atomic<int> g_path{kUnchosen};

SimdPath ChoosePath() {
  SimdPath path = BestSimdPath();
  SimdPath wanted;
  // wanted is set only when the parse succeeds, so the comparison has to come second. With Sse2 as
  // the best path, "scalar" lowers it and "avx2" changes nothing.
  if (ParseSimdPath(std::getenv("ZRDTSENC_SIMD"), &wanted) && wanted < path) path = wanted;
  return path;
}
}  // namespace

bool ProcessorHasSse2() {
  Sse2Query query = g_override.load();
  return query ? query() : QueryProcessor();
}

Sse2Query SetSse2QueryForTesting(Sse2Query query) { return g_override.exchange(query); }

bool ProcessorHasAvx2() {
#if ZR_X86
  unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
  if (!__get_cpuid(1, &eax, &ebx, &ecx, &edx)) return false;
  const unsigned osxsave = 1u << 27, avx = 1u << 28;
  // Must come before ReadXcr0: without OSXSAVE, XGETBV raises an invalid-opcode fault.
  if ((ecx & (osxsave | avx)) != (osxsave | avx)) return false;
  if ((ReadXcr0() & 0x6) != 0x6) return false;  // XMM and YMM state saved by the system
  // A leaf above the processor's maximum can return unrelated data, so leaf 7 is read only once it
  // is known to exist.
  if (__get_cpuid_max(0, nullptr) < 7) return false;
  __cpuid_count(7, 0, eax, ebx, ecx, edx);
  const unsigned avx2 = 1u << 5, bmi2 = 1u << 8;
  return (ebx & (avx2 | bmi2)) == (avx2 | bmi2);
#else
  return false;
#endif
}

SimdPath BestSimdPath() {
#if ZR_HAVE_SSE2
  if (!QueryProcessor()) return SimdPath::Scalar;
#if ZR_HAVE_AVX2
  if (ProcessorHasAvx2()) return SimdPath::Avx2;
#endif
  return SimdPath::Sse2;
#else
  return SimdPath::Scalar;  // a scalar-only build, or no x86
#endif
}

SimdPath ActiveSimdPath() {
  int path = g_path.load(std::memory_order_relaxed);
  if (path == kUnchosen) {
    // Racing first calls choose the same path.
    path = static_cast<int>(ChoosePath());
    // Relaxed order is enough because the integer is all that is shared; no other data is
    // published through it.
    g_path.store(path, std::memory_order_relaxed);
  }
  return static_cast<SimdPath>(path);
}

SimdPath SetSimdPathForTesting(SimdPath path) {
  const SimdPath best = BestSimdPath();
  if (path > best) path = best;
  g_path.store(static_cast<int>(path), std::memory_order_relaxed);
  return path;
}

bool ParseSimdPath(const char* text, SimdPath* path) {
  if (!text) return false;
  if (std::strcmp(text, "scalar") == 0) {
    *path = SimdPath::Scalar;
  } else if (std::strcmp(text, "sse2") == 0) {
    *path = SimdPath::Sse2;
  } else if (std::strcmp(text, "avx2") == 0) {
    *path = SimdPath::Avx2;
  } else {
    return false;
  }
  return true;
}
