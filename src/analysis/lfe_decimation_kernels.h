// The LFE filter in a plain version (lfe_decimation.cpp, always compiled), an SSE2 version
// (lfe_decimation_sse2.cpp, where platform/simd.h offers it) and an AVX2 version
// (lfe_decimation_avx2.cpp, called only where the processor has AVX2), all giving the
// same samples and state bit for bit. DecimateLfe calls the one ActiveSimdPath() names; the
// tests compare them. Arguments and results as DecimateLfe's (lfe_decimation.h).
#pragma once
#include <cstdint>

#include "analysis/lfe_decimation.h"
#include "platform/simd.h"

namespace zrdts {

void DecimateLfeScalar(const LfeFilterCoefficients& coefficients, const int32_t* lfePlane,
                       AnalysisState& analysisState);
#if ZR_HAVE_SSE2
void DecimateLfeSse2(const LfeFilterCoefficients& coefficients, const int32_t* lfePlane,
                     AnalysisState& analysisState);
#endif
#if ZR_HAVE_AVX2
void DecimateLfeAvx2(const LfeFilterCoefficients& coefficients, const int32_t* lfePlane,
                     AnalysisState& analysisState);
#endif

}  // namespace zrdts
