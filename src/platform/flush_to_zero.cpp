/*
 * Saves the thread's whole MXCSR, sets one bit and later writes the saved value back, which also
 * undoes other MXCSR changes made inside the scope.
 */
#include "platform/flush_to_zero.h"

#include "platform/simd.h"
#if ZR_HAVE_MXCSR
#include <xmmintrin.h>
#endif

namespace {
constexpr uint32_t kFlushToZeroBit = 0x8000;
}

FlushToZeroScope::FlushToZeroScope() : saved_(0) {
#if ZR_HAVE_MXCSR
  saved_ = _mm_getcsr();
  _mm_setcsr(saved_ | kFlushToZeroBit);
#endif
}

FlushToZeroScope::~FlushToZeroScope() {
#if ZR_HAVE_MXCSR
  _mm_setcsr(saved_);
#endif
}
