// Test support: counts the heap calls a program makes while `zrtest::countingHeap` is set.
// It replaces the global operator new and (with glibc) malloc, calloc and realloc, so it is
// included by exactly one file of a test program. ZR_COUNT_MALLOC tells whether malloc is
// counted (AddressSanitizer owns those entry points itself, so its builds count operator
// new only).
#pragma once
#include <atomic>
#include <cstdlib>
#include <new>

namespace zrtest {
inline std::atomic<bool> countingHeap{false};
inline std::atomic<long> heapCalls{0};

inline void NoteHeapCall() {
  if (countingHeap.load(std::memory_order_relaxed)) heapCalls.fetch_add(1, std::memory_order_relaxed);
}
}  // namespace zrtest

void* operator new(std::size_t bytes) {
  zrtest::NoteHeapCall();
  if (void* p = std::malloc(bytes ? bytes : 1)) return p;
  throw std::bad_alloc();
}
void* operator new[](std::size_t bytes) {
  zrtest::NoteHeapCall();
  if (void* p = std::malloc(bytes ? bytes : 1)) return p;
  throw std::bad_alloc();
}
void* operator new(std::size_t bytes, const std::nothrow_t&) noexcept {
  zrtest::NoteHeapCall();
  return std::malloc(bytes ? bytes : 1);
}
void* operator new[](std::size_t bytes, const std::nothrow_t&) noexcept {
  zrtest::NoteHeapCall();
  return std::malloc(bytes ? bytes : 1);
}
// Kept out of line: inlined at a `delete`, the call to free would meet the operator new that
// the compiler knows as the allocation function and set off -Wmismatched-new-delete,
// although both sides are this file's malloc and free.
#if defined(__GNUC__)
#define ZR_OUT_OF_LINE __attribute__((noinline))
#else
#define ZR_OUT_OF_LINE
#endif
ZR_OUT_OF_LINE void operator delete(void* p) noexcept { std::free(p); }
ZR_OUT_OF_LINE void operator delete[](void* p) noexcept { std::free(p); }
ZR_OUT_OF_LINE void operator delete(void* p, std::size_t) noexcept { std::free(p); }
ZR_OUT_OF_LINE void operator delete[](void* p, std::size_t) noexcept { std::free(p); }

#if defined(__GLIBC__) && !defined(__SANITIZE_ADDRESS__)
#define ZR_COUNT_MALLOC 1
#endif

#if ZR_COUNT_MALLOC
// glibc lets a program interpose its allocator entry points; the originals stay reachable
// under their __libc_ names. (AddressSanitizer owns these entry points itself, so its builds
// count operator new and engine blocks only.)
extern "C" {
void* __libc_malloc(size_t);
void* __libc_calloc(size_t, size_t);
void* __libc_realloc(void*, size_t);
void __libc_free(void*);

void* malloc(size_t bytes) {
  zrtest::NoteHeapCall();
  return __libc_malloc(bytes);
}
void* calloc(size_t count, size_t bytes) {
  zrtest::NoteHeapCall();
  return __libc_calloc(count, bytes);
}
void* realloc(void* p, size_t bytes) {
  zrtest::NoteHeapCall();
  return __libc_realloc(p, bytes);
}
void free(void* p) { __libc_free(p); }
}
#endif
