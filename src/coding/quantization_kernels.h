// The kernels of QuantizeSubbands (quantization.h): each in a plain version
// (quantization.cpp, always compiled) and an SSE2 version (quantization_sse2.cpp, where
// platform/simd.h offers it) that gives the same code words, code widths and
// reconstruction bit for bit. QuantizeSubbands calls the one ActiveSimdPath() names; the
// tests compare them.
#pragma once
#include <cstdint>

#include "platform/simd.h"

namespace zrdts {

struct CodingState;

// Indexed by ABITS 1..7 (entry 0 unused): levels of the block quantiser, the largest index
// magnitude, and the width of one block code of four samples.
inline constexpr int32_t kQuantizerLevels[8] = {0, 3, 5, 7, 9, 13, 17, 25};
inline constexpr int32_t kHalfRange[8] = {0, 1, 2, 3, 4, 6, 8, 12};
inline constexpr int32_t kBlockCodeBits[8] = {0, 7, 10, 12, 13, 15, 17, 19};

inline constexpr float kCodebookUnit = 1.0f / 8192.0f;  // 2^-13: the value of one codebook unit
inline constexpr int32_t kSampleMin = -8388608;         // 24-bit range of predictions and residuals
inline constexpr int32_t kSampleMax = 8388607;

// An unpredicted subband (ch, sb) with ABITS a in 1..7: two block codes per subsubframe in
// slots 0 and 1 (slots 2..7 zeroed), indices round half up on inverse[h] and clamp to
// +-kHalfRange[a]; reconstruction[16..19] receives the last four indices times step1.
void QuantizeBlocksPlain(CodingState& state, int ch, int sb, int32_t a, const float inverse[2], float step1);

// An unpredicted subband with ABITS a in 8..26: eight signed indices of a - 3 bits per
// subsubframe, clamped to -2^(a-4) .. 2^(a-4) - 1; reconstruction[4..19] their values.
void QuantizeLinearPlain(CodingState& state, int ch, int sb, int32_t a, const float step[2],
                         const float inverse[2]);

// A predicted subband, closed loop on its reconstruction (elements 0..3 the previous
// frame's history): codes as the unpredicted cases of the same ABITS, reconstruction[4..19]
// prediction plus dequantised residual.
void QuantizePredictedPlain(CodingState& state, int ch, int sb, int32_t a, float step, float inverse);

// One predicted subband for the grouped kernels.
struct PredictedSubband {
  int ch;
  int sb;
  int32_t a;
  float step;
  float inverse;
};

// Turns the indices left in slots 0..7 of a predicted subband with ABITS 1..7 into its two
// block codes per subsubframe (shared by both versions).
void PackPredictedBlocks(CodingState& state, int ch, int sb, int32_t a);

#if ZR_HAVE_SSE2
void QuantizeBlocksSse2(CodingState& state, int ch, int sb, int32_t a, const float inverse[2], float step1);
void QuantizeLinearSse2(CodingState& state, int ch, int sb, int32_t a, const float step[2],
                        const float inverse[2]);
// group[0 .. count - 1], count 1..16, distinct subbands: each as QuantizePredictedPlain.
void QuantizePredictedSse2(CodingState& state, const PredictedSubband* group, int count);
#endif

}  // namespace zrdts
