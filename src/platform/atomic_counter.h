// Counters shared between threads without a lock: object reference counts and the module's
// object and lock counts. Like InterlockedIncrement and InterlockedDecrement, each change is
// one atomic read-modify-write that returns the value it produced, so a caller can act on
// that value (zero test of a release) without reading the counter a second time.
#pragma once
#include <atomic>
#include <cstdint>

using AtomicCounter = std::atomic<int32_t>;

// Adds 1 and returns the new value (sequentially consistent).
inline int32_t AtomicIncrement(AtomicCounter& counter) { return counter.fetch_add(1) + 1; }

// Subtracts 1 and returns the new value (sequentially consistent).
inline int32_t AtomicDecrement(AtomicCounter& counter) { return counter.fetch_sub(1) - 1; }

// Subtracts 1 unless the value is 0 or less, in one atomic step; returns the value it left.
inline int32_t AtomicDecrementAboveZero(AtomicCounter& counter) {
  int32_t value = counter.load();
  while (value > 0 && !counter.compare_exchange_weak(value, value - 1)) {
  }
  return value > 0 ? value - 1 : value;
}

// The current value; only a snapshot when other threads change the counter.
inline int32_t AtomicRead(const AtomicCounter& counter) { return counter.load(); }

// Replaces the value. Only for an object no other thread can reach any more (teardown).
inline void AtomicWrite(AtomicCounter& counter, int32_t value) { counter.store(value); }
