// The 512-tap non-perfect-reconstruction 32-band interpolation filter the decoder's
// synthesis assumes, in tools/tables/analysis_window.txt's order and signs, each value
// rounded once to single precision.
// W[511 - n] = -W[n]; P[n] = (-1)^(n div 64) W[n] is the smooth low-pass prototype.
#pragma once

namespace zrdts {

// Aligned to 32 bytes, so that the SSE2 filter bank's multiplications can take its values
// straight from memory (an SSE memory operand must be aligned).
alignas(32) extern const float kAnalysisWindow[512];

}  // namespace zrdts
