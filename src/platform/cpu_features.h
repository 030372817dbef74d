// Processor features the encoder depends on.
#pragma once

// True when the processor executes SSE2 (IsProcessorFeaturePresent on Windows, cpuid on
// other x86 systems, false on any other architecture).
bool ProcessorHasSse2();

// Replaces the answer of ProcessorHasSse2, for tests of the refusal path; null restores the
// real query. Returns the previous override.
using Sse2Query = bool (*)();
Sse2Query SetSse2QueryForTesting(Sse2Query query);
