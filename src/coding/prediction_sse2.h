// The SSE2 kernels of the prediction analysis; call them only where ActiveSimdPath() is not
// Scalar. The plain steps (prediction_steps.h) are their reference, bit for bit.
#pragma once
#include <cstdint>

#include "coding/prediction_packed.h"
#include "platform/simd.h"

namespace zrdts {

#if ZR_HAVE_SSE2
// Index 0..63 of the first of the 64 rows of a group in blocks (the packed layout of
// prediction_packed.h; norms[b][i] the offset norm PackedNormOf(row, B) of the row at pair i of
// block b; both 16-byte aligned) with the smallest exact squared distance to c; c must pass
// FitsPackedSearch with limit B, either kPackedCoefficientLimit (rows within -21806..21806)
// or, for the codebooks' rows, kPackedCodebookCoefficientLimit.
int32_t NearestOf64RowsSse2(const int32_t c[4], const int16_t blocks[8][2][16], const int32_t norms[8][8]);

// Index 0..63 of the first of the 64 int32 rows at rows (values within -21806..21806) with
// the smallest exact squared distance to c, for any int32 c (the search beyond the packed
// bound, in double precision; prediction_packed.h says why it is exact).
int32_t NearestOf64RowsWideSse2(const int32_t c[4], const int32_t rows[64][4]);

// WindowAutocorrelation's and PredictionResidualPower's contracts.
void WindowAutocorrelationSse2(const float x[20], float r[5]);
float PredictionResidualPowerSse2(const float x[20], const int32_t row[4]);

// FloorToInt32 of each of the four values, as the fit's floor to fixed point computes it.
void FloorToInt32LanesSse2(const float v[4], int32_t q[4]);

// Eight analysed subbands side by side, lane l being the window history[l][0..3],
// first[l][0..7], second[l][0..7]: the order-4 fit, the codebook search
// (SearchAdpcmCodebook) and the open-loop residual power of the chosen row, each lane bit
// for bit what the plain steps give for that window. Only lanes 0..used-1 (used 1..8) are
// searched, the others take lane 0's row and their results mean nothing. Two registers of
// four lanes each, their float chains in flight together; with used <= 4 only the first is
// fitted.
void FitAndSearchSse2(const float* const history[8], const float* const first[8],
                      const float* const second[8], int used, int32_t pvq[8], float residual[8]);
#endif

}  // namespace zrdts
