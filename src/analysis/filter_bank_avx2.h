// The AVX2 kernel of the analysis filter bank; call it only where ActiveSimdPath() is Avx2.
#pragma once

// Eight consecutive blocks of one channel: block q sees the 512 values run[32q .. 32q + 511],
// oldest first. Writes subband k of block q to out[k][q], bit for bit what AnalyzeBlockView
// gives for that block (each lane takes exactly its float operations in their order).
void AnalyzeEightBlocksAvx2(const float* run, const float* window, float out[32][8]);
