/*
 * Checks on x86 that FlushToZeroScope turns denormal results into zero while it lives and restores
 * the caller's control register afterwards.
 */
#include "platform/flush_to_zero.h"

#include <gtest/gtest.h>

#include <cfloat>

#if defined(__SSE__) || defined(__x86_64__)
#include <xmmintrin.h>

namespace {

// The volatile parameter forces the multiplication to happen at run time, under the current flush
// setting.
float Halve(volatile float x) { return x * 0.5f; }

TEST(FlushToZero, ScopeFlushesDenormalsAndRestoresTheCallersSetting) {
  const unsigned original = _mm_getcsr();
  _mm_setcsr(original & ~0x8000u);
  EXPECT_NE(Halve(FLT_MIN), 0.0f) << "without the scope the result is a denormal";
  const unsigned caller = _mm_getcsr();  // status flags included: the scope keeps them too
  {
    FlushToZeroScope scope;
    EXPECT_EQ(_mm_getcsr() & 0x8000u, 0x8000u);
    EXPECT_EQ(Halve(FLT_MIN), 0.0f);
  }
  EXPECT_EQ(_mm_getcsr(), caller);
  _mm_setcsr(original);
}

}  // namespace
#endif
