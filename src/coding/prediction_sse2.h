// The SSE2 kernels of the prediction analysis, and the bound that lets the vector codebook
// searches use 16-bit differences; call the kernels only where ActiveSimdPath() is not
// Scalar. The plain steps (prediction_steps.h) are their reference, bit for bit.
#pragma once
#include <cstdint>

#include "platform/simd.h"

namespace zrdts {

// Coefficients up to this size take the packed 16-bit distance (the largest codebook value
// is 21806, and 10961 + 21806 = 32767).
inline constexpr int32_t kPackedCoefficientLimit = 10961;

// True when every |c[j]| <= kPackedCoefficientLimit.
inline bool FitsPackedSearch(const int32_t c[4]) {
  bool small = true;
  for (int j = 0; j < 4; ++j) {
    small = small && c[j] >= -kPackedCoefficientLimit && c[j] <= kPackedCoefficientLimit;
  }
  return small;
}

#if ZR_HAVE_SSE2
// Index 0..63 of the first of the 64 rows in blocks (AdpcmCodebookPairs layout: 16 blocks of
// four rows, 16-byte aligned) with the smallest exact squared distance to c; c must pass
// FitsPackedSearch.
int32_t NearestOf64RowsSse2(const int32_t c[4], const int16_t blocks[16][2][8]);

// WindowAutocorrelation's and PredictionResidualPower's contracts.
void WindowAutocorrelationSse2(const float x[20], float r[5]);
float PredictionResidualPowerSse2(const float x[20], const int32_t row[4]);

// Four analysed subbands side by side, lane l being the window history[l][0..3],
// first[l][0..7], second[l][0..7]: the order-4 fit, the codebook search
// (SearchAdpcmCodebook) and the open-loop residual power of the chosen row, each lane bit
// for bit what the plain steps give for that window.
void FitAndSearchSse2(const float* const history[4], const float* const first[4],
                      const float* const second[4], int32_t pvq[4], float residual[4]);
#endif

}  // namespace zrdts
