// The AVX2 kernels of the prediction search; call them only where ActiveSimdPath() is Avx2.
#pragma once
#include <cstdint>

// Index 0..63 of the first of the 64 rows in blocks (AdpcmCodebookPairs layout: 16 blocks of
// four rows) with the smallest exact squared distance to c. Every |c[j]| <= 10961, so that
// the 16-bit differences and the distance's partial sums stay exact.
int32_t NearestOf64RowsAvx2(const int32_t c[4], const int16_t blocks[16][2][8]);
