// The filter bank's block kernel in a plain version (filter_bank.cpp, always compiled), an
// SSE2 version (filter_bank_sse2.cpp, where platform/simd.h offers it) and an AVX2 version
// (filter_bank_avx2.cpp, called only where the processor has AVX2), all giving the same
// subband samples bit for bit. AnalyzeFrame calls the one ActiveSimdPath() names; the tests
// compare them.
#pragma once

#include "format/frame_dimensions.h"
#include "platform/simd.h"

namespace zrdts {

constexpr int kBlockSamples = 32;
constexpr int kBlocksPerFrame = kFrameSamples / kBlockSamples;  // 16

// The 16 blocks of one channel's frame: run holds the 480 newest history values followed by
// the frame's 512 scaled samples, block b sees run[32b .. 32b + 511] (as AnalyzeBlockView's
// view, with kAnalysisWindow). Subband k of block b goes to subbandSamples[b / 8][k][b % 8].
void AnalyzeBlocksScalar(const float* run, float subbandSamples[2][32][8]);
#if ZR_HAVE_SSE2
void AnalyzeBlocksSse2(const float* run, float subbandSamples[2][32][8]);
#endif
#if ZR_HAVE_AVX2
void AnalyzeBlocksAvx2(const float* run, float subbandSamples[2][32][8]);
#endif

}  // namespace zrdts
