#include "platform/flush_to_zero.h"

#if defined(__SSE__) || defined(_M_X64) || defined(_M_IX86)
#include <xmmintrin.h>
#define ZR_HAVE_MXCSR 1
#endif

namespace {
constexpr uint32_t kFlushToZeroBit = 0x8000;
}

FlushToZeroScope::FlushToZeroScope() : saved_(0) {
#ifdef ZR_HAVE_MXCSR
  saved_ = _mm_getcsr();
  _mm_setcsr(saved_ | kFlushToZeroBit);
#endif
}

FlushToZeroScope::~FlushToZeroScope() {
#ifdef ZR_HAVE_MXCSR
  _mm_setcsr(saved_);
#endif
}
