// The nine stages of the 32-point type-IV cosine transform behind FastDct4, written once
// for any arithmetic type so that a double-precision run of exactly the same factorisation
// can be compared with the direct sum. The engine instantiates it only for float.
//
// Every output position has its own fixed formula: no loops, branches or index tables.
// Stages 1..4 only add neighbours; stages 5..9 are butterflies whose multipliers are all
// 1 / (2 cos theta). A product that feeds both outputs of a butterfly is formed once, so
// the transform takes 112 multiplications (18, 18, 20, 24, 32 in stages 5..9). After stage
// 1 the data go back and forth between two local buffers; the inputs are only read.
//
// Stage s works within segments of 32, 16, 8, 4 (stages 1..4) and 2, 4, 8, 16, 32 (stages
// 5..9), each segment only on its own positions. So the statements go depth first: for
// each half, the stage-1 outputs it takes, then the half through stage 2, each quarter of
// it through stage 3, each four positions through stages 4 to 6, the quarter through stage
// 7, the half through stage 8; last stage 9. Every value is the same as stage by stage;
// only far fewer are alive at once, which keeps a vector run within the processor's
// registers.
#pragma once
#include "analysis/fast_dct4.h"

namespace zrdts {

// y: the 32 inputs, only read. out: the 32 results S[0..31] in natural order, each
// assigned once as `out[k] = value` (a T*, or a kernel's own store that puts result k where
// it belongs); must not overlap y.
// T is the value type (float, double, or a vector of float lanes that each take exactly the
// float operations); M is the multipliers' type, with T * M defined.
template <typename T, typename M, typename Out>
inline void FastDct4Stages(const FastDct4MultiplierSet<M>& m, const T* y, Out out) {
  T t[32], u[32];
  T p;
  // Stages 1..4 turn the type-IV transform into sums of neighbouring inputs. In the first
  // segment of each stage the front half takes pairs from position 0 and the back half the
  // pairs shifted by one (behind a plain copy of the first value); every later segment
  // keeps its even values in front and adds odd neighbours behind its second value.
  // Stages 5..9 are butterflies. Every segment but the first adds and subtracts its scaled
  // back half (K_L); the first scales sum and difference by the next larger set (K_2L),
  // except in stage 5, whose first pair needs K_2 and K_4 in turn.
  // Stage 1, the half of its outputs that half 0 takes.
  t[0] = y[0] + y[1];
  t[1] = y[2] + y[3];
  t[2] = y[4] + y[5];
  t[3] = y[6] + y[7];
  t[4] = y[8] + y[9];
  t[5] = y[10] + y[11];
  t[6] = y[12] + y[13];
  t[7] = y[14] + y[15];
  t[8] = y[16] + y[17];
  t[9] = y[18] + y[19];
  t[10] = y[20] + y[21];
  t[11] = y[22] + y[23];
  t[12] = y[24] + y[25];
  t[13] = y[26] + y[27];
  t[14] = y[28] + y[29];
  t[15] = y[30] + y[31];
  // Half 0 (positions 0..15), stage 2.
  u[0] = t[0] + t[1];
  u[1] = t[2] + t[3];
  u[2] = t[4] + t[5];
  u[3] = t[6] + t[7];
  u[4] = t[8] + t[9];
  u[5] = t[10] + t[11];
  u[6] = t[12] + t[13];
  u[7] = t[14] + t[15];
  u[8] = t[0];
  u[9] = t[1] + t[2];
  u[10] = t[3] + t[4];
  u[11] = t[5] + t[6];
  u[12] = t[7] + t[8];
  u[13] = t[9] + t[10];
  u[14] = t[11] + t[12];
  u[15] = t[13] + t[14];
  // Quarter 0 (positions 0..7), stage 3.
  t[0] = u[0] + u[1];
  t[1] = u[2] + u[3];
  t[2] = u[4] + u[5];
  t[3] = u[6] + u[7];
  t[4] = u[0];
  t[5] = u[1] + u[2];
  t[6] = u[3] + u[4];
  t[7] = u[5] + u[6];
  // Positions 0..3: stages 4, 5 and 6.
  u[0] = t[0] + t[1];
  u[1] = t[2] + t[3];
  u[2] = t[0];
  u[3] = t[1] + t[2];
  p = (u[0] + u[1]) * m.k2[0];
  t[0] = (u[0] + p) * m.k4[0];
  t[1] = (u[0] - p) * m.k4[1];
  p = u[3] * m.k2[0]; t[2] = u[2] + p; t[3] = u[2] - p;
  u[0] = (t[0] + t[2]) * m.k8[0];
  u[3] = (t[2] - t[0]) * m.k8[3];
  u[1] = (t[1] + t[3]) * m.k8[1];
  u[2] = (t[3] - t[1]) * m.k8[2];
  // Positions 4..7: stages 4, 5 and 6.
  u[4] = t[4];
  u[5] = t[6];
  u[6] = t[5];
  u[7] = t[5] + t[7];
  p = u[5] * m.k2[0]; t[4] = u[4] + p; t[5] = u[4] - p;
  p = u[7] * m.k2[0]; t[6] = u[6] + p; t[7] = u[6] - p;
  p = t[6] * m.k4[0]; u[4] = t[4] + p; u[7] = t[4] - p;
  p = t[7] * m.k4[1]; u[5] = t[5] + p; u[6] = t[5] - p;
  // Quarter 0, stage 7.
  t[0] = (u[0] + u[4]) * m.k16[0];
  t[7] = (u[4] - u[0]) * m.k16[7];
  t[1] = (u[1] + u[5]) * m.k16[1];
  t[6] = (u[5] - u[1]) * m.k16[6];
  t[2] = (u[2] + u[6]) * m.k16[2];
  t[5] = (u[6] - u[2]) * m.k16[5];
  t[3] = (u[3] + u[7]) * m.k16[3];
  t[4] = (u[7] - u[3]) * m.k16[4];
  // Quarter 1 (positions 8..15), stage 3.
  t[8] = u[8];
  t[9] = u[10];
  t[10] = u[12];
  t[11] = u[14];
  t[12] = u[9];
  t[13] = u[9] + u[11];
  t[14] = u[11] + u[13];
  t[15] = u[13] + u[15];
  // Positions 8..11: stages 4, 5 and 6.
  u[8] = t[8];
  u[9] = t[10];
  u[10] = t[9];
  u[11] = t[9] + t[11];
  p = u[9] * m.k2[0]; t[8] = u[8] + p; t[9] = u[8] - p;
  p = u[11] * m.k2[0]; t[10] = u[10] + p; t[11] = u[10] - p;
  p = t[10] * m.k4[0]; u[8] = t[8] + p; u[11] = t[8] - p;
  p = t[11] * m.k4[1]; u[9] = t[9] + p; u[10] = t[9] - p;
  // Positions 12..15: stages 4, 5 and 6.
  u[12] = t[12];
  u[13] = t[14];
  u[14] = t[13];
  u[15] = t[13] + t[15];
  p = u[13] * m.k2[0]; t[12] = u[12] + p; t[13] = u[12] - p;
  p = u[15] * m.k2[0]; t[14] = u[14] + p; t[15] = u[14] - p;
  p = t[14] * m.k4[0]; u[12] = t[12] + p; u[15] = t[12] - p;
  p = t[15] * m.k4[1]; u[13] = t[13] + p; u[14] = t[13] - p;
  // Quarter 1, stage 7.
  p = u[12] * m.k8[0]; t[8] = u[8] + p; t[15] = u[8] - p;
  p = u[13] * m.k8[1]; t[9] = u[9] + p; t[14] = u[9] - p;
  p = u[14] * m.k8[2]; t[10] = u[10] + p; t[13] = u[10] - p;
  p = u[15] * m.k8[3]; t[11] = u[11] + p; t[12] = u[11] - p;
  // Half 0, stage 8.
  u[0] = (t[0] + t[8]) * m.k32[0];
  u[15] = (t[8] - t[0]) * m.k32[15];
  u[1] = (t[1] + t[9]) * m.k32[1];
  u[14] = (t[9] - t[1]) * m.k32[14];
  u[2] = (t[2] + t[10]) * m.k32[2];
  u[13] = (t[10] - t[2]) * m.k32[13];
  u[3] = (t[3] + t[11]) * m.k32[3];
  u[12] = (t[11] - t[3]) * m.k32[12];
  u[4] = (t[4] + t[12]) * m.k32[4];
  u[11] = (t[12] - t[4]) * m.k32[11];
  u[5] = (t[5] + t[13]) * m.k32[5];
  u[10] = (t[13] - t[5]) * m.k32[10];
  u[6] = (t[6] + t[14]) * m.k32[6];
  u[9] = (t[14] - t[6]) * m.k32[9];
  u[7] = (t[7] + t[15]) * m.k32[7];
  u[8] = (t[15] - t[7]) * m.k32[8];
  // Stage 1, the other half (its inputs stay in y, untouched by half 0).
  t[16] = y[0];
  t[17] = y[1] + y[2];
  t[18] = y[3] + y[4];
  t[19] = y[5] + y[6];
  t[20] = y[7] + y[8];
  t[21] = y[9] + y[10];
  t[22] = y[11] + y[12];
  t[23] = y[13] + y[14];
  t[24] = y[15] + y[16];
  t[25] = y[17] + y[18];
  t[26] = y[19] + y[20];
  t[27] = y[21] + y[22];
  t[28] = y[23] + y[24];
  t[29] = y[25] + y[26];
  t[30] = y[27] + y[28];
  t[31] = y[29] + y[30];
  // Half 1 (positions 16..31), stage 2.
  u[16] = t[16];
  u[17] = t[18];
  u[18] = t[20];
  u[19] = t[22];
  u[20] = t[24];
  u[21] = t[26];
  u[22] = t[28];
  u[23] = t[30];
  u[24] = t[17];
  u[25] = t[17] + t[19];
  u[26] = t[19] + t[21];
  u[27] = t[21] + t[23];
  u[28] = t[23] + t[25];
  u[29] = t[25] + t[27];
  u[30] = t[27] + t[29];
  u[31] = t[29] + t[31];
  // Quarter 2 (positions 16..23), stage 3.
  t[16] = u[16];
  t[17] = u[18];
  t[18] = u[20];
  t[19] = u[22];
  t[20] = u[17];
  t[21] = u[17] + u[19];
  t[22] = u[19] + u[21];
  t[23] = u[21] + u[23];
  // Positions 16..19: stages 4, 5 and 6.
  u[16] = t[16];
  u[17] = t[18];
  u[18] = t[17];
  u[19] = t[17] + t[19];
  p = u[17] * m.k2[0]; t[16] = u[16] + p; t[17] = u[16] - p;
  p = u[19] * m.k2[0]; t[18] = u[18] + p; t[19] = u[18] - p;
  p = t[18] * m.k4[0]; u[16] = t[16] + p; u[19] = t[16] - p;
  p = t[19] * m.k4[1]; u[17] = t[17] + p; u[18] = t[17] - p;
  // Positions 20..23: stages 4, 5 and 6.
  u[20] = t[20];
  u[21] = t[22];
  u[22] = t[21];
  u[23] = t[21] + t[23];
  p = u[21] * m.k2[0]; t[20] = u[20] + p; t[21] = u[20] - p;
  p = u[23] * m.k2[0]; t[22] = u[22] + p; t[23] = u[22] - p;
  p = t[22] * m.k4[0]; u[20] = t[20] + p; u[23] = t[20] - p;
  p = t[23] * m.k4[1]; u[21] = t[21] + p; u[22] = t[21] - p;
  // Quarter 2, stage 7.
  p = u[20] * m.k8[0]; t[16] = u[16] + p; t[23] = u[16] - p;
  p = u[21] * m.k8[1]; t[17] = u[17] + p; t[22] = u[17] - p;
  p = u[22] * m.k8[2]; t[18] = u[18] + p; t[21] = u[18] - p;
  p = u[23] * m.k8[3]; t[19] = u[19] + p; t[20] = u[19] - p;
  // Quarter 3 (positions 24..31), stage 3.
  t[24] = u[24];
  t[25] = u[26];
  t[26] = u[28];
  t[27] = u[30];
  t[28] = u[25];
  t[29] = u[25] + u[27];
  t[30] = u[27] + u[29];
  t[31] = u[29] + u[31];
  // Positions 24..27: stages 4, 5 and 6.
  u[24] = t[24];
  u[25] = t[26];
  u[26] = t[25];
  u[27] = t[25] + t[27];
  p = u[25] * m.k2[0]; t[24] = u[24] + p; t[25] = u[24] - p;
  p = u[27] * m.k2[0]; t[26] = u[26] + p; t[27] = u[26] - p;
  p = t[26] * m.k4[0]; u[24] = t[24] + p; u[27] = t[24] - p;
  p = t[27] * m.k4[1]; u[25] = t[25] + p; u[26] = t[25] - p;
  // Positions 28..31: stages 4, 5 and 6.
  u[28] = t[28];
  u[29] = t[30];
  u[30] = t[29];
  u[31] = t[29] + t[31];
  p = u[29] * m.k2[0]; t[28] = u[28] + p; t[29] = u[28] - p;
  p = u[31] * m.k2[0]; t[30] = u[30] + p; t[31] = u[30] - p;
  p = t[30] * m.k4[0]; u[28] = t[28] + p; u[31] = t[28] - p;
  p = t[31] * m.k4[1]; u[29] = t[29] + p; u[30] = t[29] - p;
  // Quarter 3, stage 7.
  p = u[28] * m.k8[0]; t[24] = u[24] + p; t[31] = u[24] - p;
  p = u[29] * m.k8[1]; t[25] = u[25] + p; t[30] = u[25] - p;
  p = u[30] * m.k8[2]; t[26] = u[26] + p; t[29] = u[26] - p;
  p = u[31] * m.k8[3]; t[27] = u[27] + p; t[28] = u[27] - p;
  // Half 1, stage 8.
  p = t[24] * m.k16[0]; u[16] = t[16] + p; u[31] = t[16] - p;
  p = t[25] * m.k16[1]; u[17] = t[17] + p; u[30] = t[17] - p;
  p = t[26] * m.k16[2]; u[18] = t[18] + p; u[29] = t[18] - p;
  p = t[27] * m.k16[3]; u[19] = t[19] + p; u[28] = t[19] - p;
  p = t[28] * m.k16[4]; u[20] = t[20] + p; u[27] = t[20] - p;
  p = t[29] * m.k16[5]; u[21] = t[21] + p; u[26] = t[21] - p;
  p = t[30] * m.k16[6]; u[22] = t[22] + p; u[25] = t[22] - p;
  p = t[31] * m.k16[7]; u[23] = t[23] + p; u[24] = t[23] - p;
  // Stage 9: one segment of 32; K_64 / 4 also applies the transform's factor 1/4.
  out[0] = (u[0] + u[16]) * m.k64Quarter[0];
  out[31] = (u[16] - u[0]) * m.k64Quarter[31];
  out[1] = (u[1] + u[17]) * m.k64Quarter[1];
  out[30] = (u[17] - u[1]) * m.k64Quarter[30];
  out[2] = (u[2] + u[18]) * m.k64Quarter[2];
  out[29] = (u[18] - u[2]) * m.k64Quarter[29];
  out[3] = (u[3] + u[19]) * m.k64Quarter[3];
  out[28] = (u[19] - u[3]) * m.k64Quarter[28];
  out[4] = (u[4] + u[20]) * m.k64Quarter[4];
  out[27] = (u[20] - u[4]) * m.k64Quarter[27];
  out[5] = (u[5] + u[21]) * m.k64Quarter[5];
  out[26] = (u[21] - u[5]) * m.k64Quarter[26];
  out[6] = (u[6] + u[22]) * m.k64Quarter[6];
  out[25] = (u[22] - u[6]) * m.k64Quarter[25];
  out[7] = (u[7] + u[23]) * m.k64Quarter[7];
  out[24] = (u[23] - u[7]) * m.k64Quarter[24];
  out[8] = (u[8] + u[24]) * m.k64Quarter[8];
  out[23] = (u[24] - u[8]) * m.k64Quarter[23];
  out[9] = (u[9] + u[25]) * m.k64Quarter[9];
  out[22] = (u[25] - u[9]) * m.k64Quarter[22];
  out[10] = (u[10] + u[26]) * m.k64Quarter[10];
  out[21] = (u[26] - u[10]) * m.k64Quarter[21];
  out[11] = (u[11] + u[27]) * m.k64Quarter[11];
  out[20] = (u[27] - u[11]) * m.k64Quarter[20];
  out[12] = (u[12] + u[28]) * m.k64Quarter[12];
  out[19] = (u[28] - u[12]) * m.k64Quarter[19];
  out[13] = (u[13] + u[29]) * m.k64Quarter[13];
  out[18] = (u[29] - u[13]) * m.k64Quarter[18];
  out[14] = (u[14] + u[30]) * m.k64Quarter[14];
  out[17] = (u[30] - u[14]) * m.k64Quarter[17];
  out[15] = (u[15] + u[31]) * m.k64Quarter[15];
  out[16] = (u[31] - u[15]) * m.k64Quarter[16];

}

}  // namespace zrdts
