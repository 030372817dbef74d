// The steps of SelectPrediction (prediction.h), declared for their tests and benchmarks;
// the coder itself calls only SelectPrediction. Single precision throughout.
#pragma once
#include <cstdint>

namespace zrdts {

// r[m] = sum over i = 0..19-m of x[i] x[i+m], m = 0..4, each summed in increasing i.
void WindowAutocorrelation(const float x[20], float r[5]);

// Order-4 Levinson-Durbin recursion on the autocorrelation r[0..4]: a[0..3] such that
// x[n] ~ a[0] x[n-1] + ... + a[3] x[n-4]. Stops before an order whose error energy is not
// positive and finite (a pathologically predictable or silent window), leaving the
// remaining coefficients 0. Returns the number of orders completed, 0..4.
int32_t LevinsonDurbin(const float r[5], float a[4]);

// Index of the first of `count` rows with the smallest exact squared distance to c (any
// int32 values, saturated ones included). count >= 1; every row value within -21806..21806,
// as in both codebooks.
int32_t NearestCodebookRow(const int32_t c[4], const int32_t rows[][4], int32_t count);

// PVQ 0..4095 for the fixed-point coefficients c: the nearest kAdpcmCoarseCodebook row picks
// the group of 64 kAdpcmCodebook rows, the nearest row within that group is the result.
int32_t SearchAdpcmCodebook(const int32_t c[4]);

// Open-loop residual power of row (units of 2^-13) over x[4..19], x[0..3] being the
// history: predictions rounded half up and clamped to the 24-bit range; mean over 16.
float PredictionResidualPower(const float x[20], const int32_t row[4]);

// Scaled prediction terms: where every sample of the window is finite, the vector kernels
// take each term (c x) 2^-13 as (c 2^-13) x (c 2^-13 is exact), one product instead of two,
// and the floors of the predictions are the same integers. Scaling by 2^-13 maps the float
// grid onto itself wherever the result is normal, so a term is the same float both ways
// unless |c x| < 2^-113, where both forms are at most 2^-126 in size (flushed or not).
// Added to a partial sum of 2^-100 or more, such a term is below a quarter of its ulp and
// changes nothing; otherwise two sums that differ grow by at most 2^27 a step from 2^-126,
// and after the three steps of a prediction both lie within 2^-44 of zero, where p + 0.5
// rounds to 0.5 either way. Samples below 2^64 (a finite energy) keep every product finite;
// with a sample infinite or NaN the kernels keep the two products.

}  // namespace zrdts
