// The one place that decides which vector instruction sets the build compiles kernels for.
// A kernel with a vector version keeps its plain C++ version too, always compiled: it is
// what a scalar-only build runs, what the Scalar path of ActiveSimdPath runs in any build,
// and what the tests compare the vector version against, bit for bit. A file
// kernel_sse2.cpp holds a kernel's SSE2 version (the intake, the filter bank, the
// transform's lanes, the LFE filter, the prediction analysis, the quantiser, the
// scale-factor indices, the packer's audio codes, the sync scan); the caller picks it at run time, once per frame or
// per call, where ActiveSimdPath() is not Scalar. Code outside those files does not use
// vector instructions itself; it only tests ZR_HAVE_SSE2 to leave out calls of kernels
// the build lacks.
//
// ZR_HAVE_SSE2 is 1 when the target offers SSE2 (every x86-64 build, and every 32-bit x86
// build, which is compiled with -msse2) and the build was not configured scalar-only
// (-DZR_SIMD=OFF defines ZR_SIMD_DISABLED); otherwise 0. SSE2 is a baseline, checked once
// when an encoder opens, so compiling its kernels into every x86 build is safe. Instruction sets beyond it
// are chosen at run time from platform/cpu_features.h (ActiveSimdPath), each in its own
// *_avx2.cpp file compiled with AVX2 but never FMA.
#pragma once

// ZR_HAVE_MXCSR is 1 on x86, where every float operation runs in SSE registers under the
// MXCSR control word (flush_to_zero.h sets it), whether or not vector kernels are built.
#if defined(__SSE__) || defined(_M_X64) || defined(_M_IX86)
#define ZR_HAVE_MXCSR 1
#else
#define ZR_HAVE_MXCSR 0
#endif

#if !defined(ZR_SIMD_DISABLED) && \
    (defined(__SSE2__) || defined(_M_X64) || (defined(_M_IX86_FP) && _M_IX86_FP >= 2))
#define ZR_HAVE_SSE2 1
#else
#define ZR_HAVE_SSE2 0
#endif

// ZR_HAVE_AVX2 is 1 where the build also compiles the AVX2 kernels (the *_avx2.cpp files:
// x86 builds that are not scalar-only). They run only where ActiveSimdPath() is Avx2.
#if ZR_HAVE_SSE2 && (defined(__i386__) || defined(__x86_64__) || defined(_M_IX86) || defined(_M_X64))
#define ZR_HAVE_AVX2 1
#else
#define ZR_HAVE_AVX2 0
#endif
