// The filter bank's block kernel in a plain version (filter_bank.cpp, always compiled) and an
// SSE2 version (filter_bank_sse2.cpp, where platform/simd.h offers it) that gives the same
// subband samples bit for bit. AnalyzeFrame calls the version the build selects; the tests
// compare the two.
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

}  // namespace zrdts
