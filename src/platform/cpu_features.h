// Processor features the encoder depends on, and the vector path its kernels take.
#pragma once

// True when the processor executes SSE2 (IsProcessorFeaturePresent on Windows, cpuid on
// other x86 systems, false on any other architecture).
bool ProcessorHasSse2();

// Replaces the answer of ProcessorHasSse2, for tests of the refusal path; null restores the
// real query. Returns the previous override.
using Sse2Query = bool (*)();
Sse2Query SetSse2QueryForTesting(Sse2Query query);

// True when the processor executes AVX2 and BMI2 and the operating system saves the
// 256-bit registers: cpuid leaf 1 (OSXSAVE, AVX), XGETBV's XCR0 (SSE and AVX state enabled)
// and leaf 7 (AVX2, BMI2: every processor with AVX2 has it, and the AVX2 files use its
// shifts). False on other architectures.
bool ProcessorHasAvx2();

// The kernels' instruction sets, in increasing order. Every path gives the same output bit
// for bit; they differ only in speed.
enum class SimdPath : int { Scalar = 0, Sse2 = 1, Avx2 = 2 };

// The widest path that both this build and this processor offer (Sse2 is the floor of
// every x86 build; Scalar in a scalar-only build and elsewhere). In a build with vector
// kernels, Scalar runs the plain version of every kernel.
SimdPath BestSimdPath();

// The path the kernels take: chosen once, on the first call, as BestSimdPath lowered to
// the environment variable ZRDTSENC_SIMD when it names a path (scalar, sse2 or avx2); a
// name above what the processor offers, or an unknown one, leaves the best path. Cheap to
// call for every frame.
SimdPath ActiveSimdPath();

// Forces the path the kernels take, for tests that compare the paths; a path above
// BestSimdPath is lowered to it. Returns the path actually set. Not for use while another
// thread encodes.
SimdPath SetSimdPathForTesting(SimdPath path);

// Parses a ZRDTSENC_SIMD value: true and the path for "scalar", "sse2" or "avx2".
bool ParseSimdPath(const char* text, SimdPath* path);
