// The nine stages of the 32-point type-IV cosine transform behind FastDct4, written once
// for any arithmetic type so that a double-precision run of exactly the same factorisation
// can be compared with the direct sum. The engine instantiates it only for float.
//
// Every output position has its own fixed formula: no loops over data, branches or index
// tables. Stages 1..4 only add neighbours; stages 5..9 are butterflies whose multipliers
// are all 1 / (2 cos theta). A product that feeds both outputs of a butterfly is formed
// once, so the transform takes 112 multiplications (18, 18, 20, 24, 32 in stages 5..9).
//
// Stage s works within segments of 32, 16, 8, 4 (stages 1..4) and 2, 4, 8, 16, 32 (stages
// 5..9), each segment only on its own positions. So the work goes depth first, and each
// value is formed just before it is used: half 0 (positions 0..15) takes its stage-1 sums
// and turns them into stage-2 values in one pass, then each of its quarters runs through
// stage 7, each four positions of a quarter through stages 4 to 6; stage 8 of half 0 runs
// beside the butterflies of quarter 1's stage 7. In half 1 the quarters share no sums, so
// each four positions of quarter 2 take their inputs straight from y; the last step runs
// quarter 3's stage 7, half 1's stage 8 and stage 9 together, four columns that each end in
// eight results. Every value is the same expression as stage by stage; only far fewer are
// alive at once (16 after half 0, about 32 at the start of the last step instead of 32
// through most of half 1), so a vector run spills fewer of them to the stack, which counts
// most on 32-bit x86 with its eight vector registers.
#pragma once
#include "analysis/fast_dct4.h"

namespace zrdts {

namespace fast_dct4_detail {

// Stages 4, 5 and 6 of four positions in any segment but the first of stage 4: from the
// four stage-3 values a, b, c, d (in position order) to the four stage-6 values r[0..3].
template <typename T, typename M>
inline void LaterFour(const FastDct4MultiplierSet<M>& m, T a, T b, T c, T d, T* r) {
  T p = c * m.k2[0];
  const T a0 = a + p;
  const T a1 = a - p;
  p = (b + d) * m.k2[0];
  const T b0 = b + p;
  const T b1 = b - p;
  p = b0 * m.k4[0];
  r[0] = a0 + p;
  r[3] = a0 - p;
  p = b1 * m.k4[1];
  r[1] = a1 + p;
  r[2] = a1 - p;
}

// The same stages for positions 0..3, the first segment of each: stage 4 adds neighbours
// in front (a + b, c + d) and keeps a copy behind; stage 5's first pair takes K_2 and K_4,
// stage 6 scales sum and difference by K_8.
template <typename T, typename M>
inline void FirstFour(const FastDct4MultiplierSet<M>& m, T a, T b, T c, T d, T* r) {
  const T s0 = a + b;
  const T s1 = c + d;
  T p = (s0 + s1) * m.k2[0];
  const T t0 = (s0 + p) * m.k4[0];
  const T t1 = (s0 - p) * m.k4[1];
  p = (b + c) * m.k2[0];
  const T t2 = a + p;
  const T t3 = a - p;
  r[0] = (t0 + t2) * m.k8[0];
  r[3] = (t2 - t0) * m.k8[3];
  r[1] = (t1 + t3) * m.k8[1];
  r[2] = (t3 - t1) * m.k8[2];
}

// Stage 3 and stages 4..6 of a quarter other than quarter 0, from its eight stage-2 values
// v[0..7]: its front four take the even values, its back four v1 and the odd neighbours'
// sums. r[0..7]: the quarter's stage-6 values.
template <typename T, typename M>
inline void LaterQuarterToStage6(const FastDct4MultiplierSet<M>& m, const T* v, T* r) {
  LaterFour(m, v[0], v[2], v[4], v[6], r);
  LaterFour(m, v[1], v[1] + v[3], v[3] + v[5], v[5] + v[7], r + 4);
}

// Quarter 3's stage 7, half 1's stage 8 and stage 9 for column j (0..3): from quarter 3's
// stage-6 values r_j, r_(j+4), quarter 2's stage-7 values q2_j, q2_(7-j) and half 0's
// results h_j, h_(15-j), h_(7-j), h_(8+j) to results j, 31-j, 15-j, 16+j, 7-j, 24+j, 8+j,
// 23-j.
template <int j, typename T, typename M, typename Out>
inline void LastColumn(const FastDct4MultiplierSet<M>& m, const T* r, const T* q2, const T* h,
                       Out& out) {
  T p = r[4 + j] * m.k8[j];
  const T front = r[j] + p;  // quarter 3's stage-7 value j
  const T back = r[j] - p;   // and value 7 - j
  p = front * m.k16[j];
  const T c = q2[j] + p;  // half 1's stage-8 value 16 + j
  const T d = q2[j] - p;  // and value 31 - j
  out[j] = (h[j] + c) * m.k64Quarter[j];
  out[31 - j] = (c - h[j]) * m.k64Quarter[31 - j];
  out[15 - j] = (h[15 - j] + d) * m.k64Quarter[15 - j];
  out[16 + j] = (d - h[15 - j]) * m.k64Quarter[16 + j];
  p = back * m.k16[7 - j];
  const T e = q2[7 - j] + p;  // value 23 - j
  const T f = q2[7 - j] - p;  // value 24 + j
  out[7 - j] = (h[7 - j] + e) * m.k64Quarter[7 - j];
  out[24 + j] = (e - h[7 - j]) * m.k64Quarter[24 + j];
  out[8 + j] = (h[8 + j] + f) * m.k64Quarter[8 + j];
  out[23 - j] = (f - h[8 + j]) * m.k64Quarter[23 - j];
}

// Stage 7 of quarter 1 and half 0's stage 8 for column j (0..3): from quarter 1's stage-6
// values r_j, r_(j+4) and quarter 0's stage-7 values q0_j, q0_(7-j) to half 0's results
// h_j, h_(15-j), h_(7-j), h_(8+j).
template <int j, typename T, typename M>
inline void HalfZeroColumn(const FastDct4MultiplierSet<M>& m, const T* r, const T* q0, T* h) {
  const T p = r[4 + j] * m.k8[j];
  const T front = r[j] + p;  // quarter 1's stage-7 value j
  const T back = r[j] - p;   // and value 7 - j
  h[j] = (q0[j] + front) * m.k32[j];
  h[15 - j] = (front - q0[j]) * m.k32[15 - j];
  h[7 - j] = (q0[7 - j] + back) * m.k32[7 - j];
  h[8 + j] = (back - q0[7 - j]) * m.k32[8 + j];
}

// Marks the values as held in memory from here on: the compiler stores them and reads each
// again where it is used. Half 0's 16 results wait through all of half 1 to be read once
// each in the last step; left to itself the compiler keeps some of them in registers and then
// spills far more of half 1's own values (the AVX2 kernel's transform went from 127 to 81
// stack moves a call, its five-channel pass about 5 % faster).
template <typename T>
inline void KeepInMemory(T (&values)[16]) {
  asm("" : "+m"(values));
}

}  // namespace fast_dct4_detail

// y: the 32 inputs, only read. out: the 32 results S[0..31] in natural order, each
// assigned once as `out[k] = value` (a T*, or a kernel's own store that puts result k where
// it belongs); must not overlap y.
// T is the value type (float, double, or a vector of float lanes that each take exactly the
// float operations); M is the multipliers' type, with T * M defined.
template <typename T, typename M, typename Out>
inline void FastDct4Stages(const FastDct4MultiplierSet<M>& m, const T* y, Out out) {
  using namespace fast_dct4_detail;
  // Stages 1..4 turn the type-IV transform into sums of neighbouring inputs. In the first
  // segment of each stage the front half takes pairs from position 0 and the back half the
  // pairs shifted by one (behind a plain copy of the first value); every later segment
  // keeps its even values in front and adds odd neighbours behind its second value.
  // Stages 5..9 are butterflies. Every segment but the first adds and subtracts its scaled
  // back half (K_L); the first scales sum and difference by the next larger set (K_2L),
  // except in stage 5, whose first pair needs K_2 and K_4 in turn.
  T v[16], r[8], q[8], h[16];
  T a, b;
  // Half 0, stages 1 and 2 in one pass: each stage-1 sum y[2i] + y[2i + 1] goes into the
  // sum of its pair (v[0..7]) and into the shifted pair's (v[8..15], behind v[8] = the
  // first sum) as soon as it is formed.
  a = y[0] + y[1];
  v[8] = a;
  b = y[2] + y[3];
  v[0] = a + b;
  a = y[4] + y[5];
  v[9] = b + a;
  b = y[6] + y[7];
  v[1] = a + b;
  a = y[8] + y[9];
  v[10] = b + a;
  b = y[10] + y[11];
  v[2] = a + b;
  a = y[12] + y[13];
  v[11] = b + a;
  b = y[14] + y[15];
  v[3] = a + b;
  a = y[16] + y[17];
  v[12] = b + a;
  b = y[18] + y[19];
  v[4] = a + b;
  a = y[20] + y[21];
  v[13] = b + a;
  b = y[22] + y[23];
  v[5] = a + b;
  a = y[24] + y[25];
  v[14] = b + a;
  b = y[26] + y[27];
  v[6] = a + b;
  a = y[28] + y[29];
  v[15] = b + a;
  b = y[30] + y[31];
  v[7] = a + b;
  // Quarter 0 (positions 0..7): stage 3 (pairs in front, shifted pairs behind v[0]), the
  // two fours through stages 4..6, stage 7 (sum and difference scaled by K_16).
  FirstFour(m, v[0] + v[1], v[2] + v[3], v[4] + v[5], v[6] + v[7], r);
  LaterFour(m, v[0], v[1] + v[2], v[3] + v[4], v[5] + v[6], r + 4);
  q[0] = (r[0] + r[4]) * m.k16[0];
  q[7] = (r[4] - r[0]) * m.k16[7];
  q[1] = (r[1] + r[5]) * m.k16[1];
  q[6] = (r[5] - r[1]) * m.k16[6];
  q[2] = (r[2] + r[6]) * m.k16[2];
  q[5] = (r[6] - r[2]) * m.k16[5];
  q[3] = (r[3] + r[7]) * m.k16[3];
  q[4] = (r[7] - r[3]) * m.k16[4];
  // Quarter 1 (positions 8..15): stage 3 (even values in front, v[9] and the odd ones'
  // neighbour sums behind), stages 4..6, then its stage 7 with half 0's stage 8 (sum and
  // difference scaled by K_32), column by column.
  LaterQuarterToStage6(m, v + 8, r);
  HalfZeroColumn<0>(m, r, q, h);
  HalfZeroColumn<1>(m, r, q, h);
  HalfZeroColumn<2>(m, r, q, h);
  HalfZeroColumn<3>(m, r, q, h);
  KeepInMemory(h);
  // Half 1 (positions 16..31): stage-1 sums y[0] and y[2i - 1] + y[2i]; stage 2 puts the
  // even ones in front (quarter 2) and the first odd one and the odd ones' neighbour sums
  // behind (quarter 3), so the quarters share no sum. Quarter 2's front four take the
  // sums of positions 0, 4, 8, 12, its back four the sum of position 2 and the neighbour
  // sums of 2, 6, 10, 14; each four straight from y.
  LaterFour(m, y[0], y[7] + y[8], y[15] + y[16], y[23] + y[24], r);
  v[0] = y[3] + y[4];
  a = y[11] + y[12];
  v[1] = v[0] + a;
  b = y[19] + y[20];
  v[2] = a + b;
  a = y[27] + y[28];
  v[3] = b + a;
  LaterFour(m, v[0], v[1], v[2], v[3], r + 4);
  // Quarter 2, stage 7.
  a = r[4] * m.k8[0];
  q[0] = r[0] + a;
  q[7] = r[0] - a;
  a = r[5] * m.k8[1];
  q[1] = r[1] + a;
  q[6] = r[1] - a;
  a = r[6] * m.k8[2];
  q[2] = r[2] + a;
  q[5] = r[2] - a;
  a = r[7] * m.k8[3];
  q[3] = r[3] + a;
  q[4] = r[3] - a;
  // Quarter 3: its stage-2 values v[0..7] (the first odd sum, then neighbour sums of the
  // odd ones) in one pass, stage 3 and stages 4..6 as quarter 1's.
  a = y[1] + y[2];
  v[0] = a;
  b = y[5] + y[6];
  v[1] = a + b;
  a = y[9] + y[10];
  v[2] = b + a;
  b = y[13] + y[14];
  v[3] = a + b;
  a = y[17] + y[18];
  v[4] = b + a;
  b = y[21] + y[22];
  v[5] = a + b;
  a = y[25] + y[26];
  v[6] = b + a;
  b = y[29] + y[30];
  v[7] = a + b;
  LaterQuarterToStage6(m, v, r);
  // Quarter 3's stage 7, half 1's stage 8 (K_16) and stage 9 (one segment of 32; K_64 / 4
  // also applies the transform's factor 1/4), column by column.
  LastColumn<0>(m, r, q, h, out);
  LastColumn<1>(m, r, q, h, out);
  LastColumn<2>(m, r, q, h, out);
  LastColumn<3>(m, r, q, h, out);
}

}  // namespace zrdts
