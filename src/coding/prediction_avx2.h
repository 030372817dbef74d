// The AVX2 kernels of the prediction search; call them only where ActiveSimdPath() is Avx2.
#pragma once
#include <cstdint>

#include "platform/simd.h"

#if ZR_HAVE_AVX2
namespace zrdts {

// Index 0..63 of the first of the 64 rows of a group in blocks (the packed layout of
// prediction_packed.h; norms[b][i] the offset norm PackedNormOf(row, B) of the row at pair i of
// block b) with the smallest exact squared distance to c; c must pass FitsPackedSearch with
// limit B, either kPackedCoefficientLimit (rows within -21806..21806) or, for the codebooks'
// rows, kPackedCodebookCoefficientLimit, so that the 16-bit search stays exact.
int32_t NearestOf64RowsAvx2(const int32_t c[4], const int16_t blocks[8][2][16], const int32_t norms[8][8]);

// Index 0..63 of the first of the 64 int32 rows at rows (values within -21806..21806) with
// the smallest exact squared distance to c, for any int32 c (the search beyond the packed
// bound, in double precision; prediction_packed.h says why it is exact).
int32_t NearestOf64RowsWideAvx2(const int32_t c[4], const int32_t rows[64][4]);

// FloorToInt32 of each of the eight values, as the fit's floor to fixed point computes it.
void FloorToInt32LanesAvx2(const float v[8], int32_t q[8]);

// Sixteen analysed subbands side by side, lane l being the window history[l][0..3],
// first[l][0..7], second[l][0..7] (20 samples, oldest first): the order-4 fit, the codebook
// search and the open-loop residual power of the chosen row, each lane bit for bit what
// WindowAutocorrelation, LevinsonDurbin, the floor to fixed point, SearchAdpcmCodebook and
// PredictionResidualPower give for that window. Writes the PVQ index and the residual
// power of each lane; only lanes 0..used-1 (used 1..16) are searched, the others take lane
// 0's row and their results mean nothing. Two registers of eight lanes each, their float
// chains in flight together; with used <= 8 only the first is fitted.
void FitAndSearchAvx2(const float* const history[16], const float* const first[16],
                      const float* const second[16], int used, int32_t pvq[16], float residual[16]);

}  // namespace zrdts
#endif  // ZR_HAVE_AVX2
