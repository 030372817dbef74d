// Sets the flush-to-zero bit (bit 15) of the calling thread's MXCSR for the lifetime of the
// scope and restores the value it found. Denormal results of SSE arithmetic inside the scope
// become zero. On processors without an MXCSR it does nothing.
#pragma once
#include <cstdint>

class FlushToZeroScope {
 public:
  FlushToZeroScope();
  ~FlushToZeroScope();
  FlushToZeroScope(const FlushToZeroScope&) = delete;
  FlushToZeroScope& operator=(const FlushToZeroScope&) = delete;

 private:
  uint32_t saved_;
};
