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

// The current value; only a snapshot when other threads change the counter.
inline int32_t AtomicRead(const AtomicCounter& counter) { return counter.load(); }

// Replaces the value. Only for an object no other thread can reach any more (teardown).
inline void AtomicWrite(AtomicCounter& counter, int32_t value) { counter.store(value); }
