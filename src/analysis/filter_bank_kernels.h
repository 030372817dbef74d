// The filter bank's block kernel in a plain version (filter_bank.cpp, always compiled), an
// SSE2 version (filter_bank_sse2.cpp, where platform/simd.h offers it) and an AVX2 version
// (filter_bank_avx2.cpp, called only where the processor has AVX2), all giving the same
// subband samples bit for bit; its intake in a plain and an AVX2 version likewise.
// AnalyzeFrame calls the frame version ActiveSimdPath() names; the tests compare them.
#pragma once

#include <cstdint>

#include "format/frame_dimensions.h"
#include "platform/simd.h"

namespace zrdts {

struct AnalysisState;

constexpr int kBlockSamples = 32;
constexpr int kBlocksPerFrame = kFrameSamples / kBlockSamples;  // 16

// sqrt(32) rounded to single precision (bit pattern 0x40B504F3). Together with the 1/4 of
// the transform and the window's scale it gives the bank unity gain in 24-bit units.
constexpr float kInputScale = 0x1.6a09e6p+2f;

// One channel's intake: out[n] = (float) plane[n] * kInputScale for n = 0..511, the
// conversion rounded in the current mode (exact for 24-bit samples), then the product.
// A plain version and an AVX2 one (eight at a time), the same bit for bit.
void ScaleIntakeScalar(const int32_t* plane, float* out);
#if ZR_HAVE_AVX2
void ScaleIntakeAvx2(const int32_t* plane, float* out);
#endif

// The 16 blocks of one channel's frame: run holds the 480 newest history values followed by
// the frame's 512 scaled samples, block b sees run[32b .. 32b + 511] (as AnalyzeBlockView's
// view, with kAnalysisWindow). Subband k of block b goes to subbandSamples[b / 8][k][b % 8].
// The SSE2 version needs run 16-byte aligned (it reads it with aligned loads).
void AnalyzeBlocksScalar(const float* run, float subbandSamples[2][32][8]);
#if ZR_HAVE_SSE2
void AnalyzeBlocksSse2(const float* run, float subbandSamples[2][32][8]);
#endif
#if ZR_HAVE_AVX2
void AnalyzeBlocksAvx2(const float* run, float subbandSamples[2][32][8]);
#endif

// AnalyzeFrame on one path, channelCount already clamped to 0..5: the channels, and the LFE
// filter and decimation of `lfePlane` (as DecimateLfe with kLfeFilterCoefficients) unless
// it is null. The AVX2 version, and the SSE2 one on x86-64, run the LFE filter's steps
// between the filter bank's work; every path gives the same samples and state.
void AnalyzeFrameScalar(int32_t channelCount, const int32_t planes[][512], const int32_t* lfePlane,
                        AnalysisState& analysisState);
#if ZR_HAVE_SSE2
void AnalyzeFrameSse2(int32_t channelCount, const int32_t planes[][512], const int32_t* lfePlane,
                      AnalysisState& analysisState);
#endif
#if ZR_HAVE_AVX2
void AnalyzeFrameAvx2(int32_t channelCount, const int32_t planes[][512], const int32_t* lfePlane,
                      AnalysisState& analysisState);
#endif

}  // namespace zrdts
