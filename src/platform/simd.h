// The one place that decides which vector instruction sets the build compiles kernels for.
// Every kernel with a vector version keeps its plain C++ version too, always compiled: it
// is what a scalar-only build runs and what the tests compare the vector version against,
// bit for bit. A file kernel_sse2.cpp holds a kernel's SSE2 version.
//
// ZR_HAVE_SSE2 is 1 when the target offers SSE2 (every x86-64 build, and every 32-bit x86
// build, which is compiled with -msse2) and the build was not configured scalar-only
// (-DZR_SIMD=OFF defines ZR_SIMD_DISABLED); otherwise 0. SSE2 is a baseline, checked once
// when an encoder opens, so choosing it at compile time is safe. Instruction sets beyond it
// are to be chosen at run time from platform/cpu_features.h, each in its own *_avx2.cpp
// (or similar) file compiled with the matching flags.
#pragma once

#if !defined(ZR_SIMD_DISABLED) && \
    (defined(__SSE2__) || defined(_M_X64) || (defined(_M_IX86_FP) && _M_IX86_FP >= 2))
#define ZR_HAVE_SSE2 1
#else
#define ZR_HAVE_SSE2 0
#endif
