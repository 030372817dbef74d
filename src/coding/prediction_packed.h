// The packed 16-bit form of the codebook search shared by the vector paths: the bound on the
// fitted coefficients under which it is exact, where each row sits in the int16 blocks
// (kAdpcmCodebookPacked, kAdpcmCoarseCodebookPacked), and the two-stage search of several
// subbands at once around a 64-row kernel; and the two-stage wide search in double precision
// that takes the coefficients beyond that bound.
#pragma once
#include <cstdint>

#include "coding/coding_tables.h"
#include "format/bitstream_tables.h"

namespace zrdts {

// Coefficients up to a size B take the packed 16-bit search. It compares, for each row v,
// with N the row's offset norm |v|^2 + 4 B^2 + 1 - 2^31 (a table),
//   G = sum_j (2 c_j) v_j - N  =  |c|^2 - |c - v|^2 - 4 B^2 - 1 + 2^31,
// the distance negated plus a constant of the coefficients: the largest G is at the smallest
// distance, with the same ties. 2 c_j and v_j fit int16 (B <= 16383), each pmaddwd pair sum
// 2 c_j v_j + 2 c_k v_k int32 (below 2 * 16383 * 2 * 21806 < 2^31); and
//   2^31 - 1 - G = sum_j (v_j^2 - 2 c_j v_j + B^2) lies within 0 .. sum_j (|v_j| + B)^2
// (c_j^2 <= B^2 gives the lower end), so where that upper end is at most 2^32 - 1, G, computed
// modulo 2^32, is exact as int32.
//
// For any rows within -21806..21806 the upper end is at most 4 * (21806 + B)^2, at most
// 2^32 - 1 for B = 10961 (10961 + 21806 = 32767): the bound of a search over rows it is given.
inline constexpr int32_t kPackedCoefficientLimit = 10961;

// For the rows of kAdpcmCodebook and kAdpcmCoarseCodebook the upper end is
// |v|^2 + 2 B |v|_1 + 4 B^2, at most 1030692989 + 2 B 53911 + 4 B^2 over their rows, below
// 2^32 - 1 even at the int16 limit B = 16383 (tools/generate_tables.py checks it): the bound
// of the codebook search, whose norm tables are made with it.
inline constexpr int32_t kPackedCodebookCoefficientLimit = 16383;

// True when every |c[j]| <= limit.
inline bool FitsPackedSearch(const int32_t c[4], int32_t limit) {
  bool small = true;
  for (int j = 0; j < 4; ++j) small = small && c[j] >= -limit && c[j] <= limit;
  return small;
}

// The exact search of the vector paths for coefficients of any int32 size (saturated ones
// included), in double precision. The plain distance |row|^2 - 2 c.row equals
// sum_j v_j (v_j - 2 c_j), and with |c_j| <= 2^31 and |v_j| <= 21806 every step of that is an
// integer computed exactly: 2 c_j (|.| <= 2^32), v_j - 2 c_j (< 2^33), each product (< 2^47)
// and every partial sum of four products, in any order (< 2^49), all below 2^53 where
// doubles hold every integer. So the distances, their order and their ties are the plain
// search's. nearest(c, rows) is such a kernel over the 64 int32 rows at rows (index of the
// first nearest); returns SearchAdpcmCodebook(c).
template <typename Nearest>
inline int32_t SearchWideCodebook(const int32_t c[4], Nearest nearest) {
  const int32_t group = nearest(c, kAdpcmCoarseCodebook);
  return 64 * group + nearest(c, kAdpcmCodebook + 64 * group);
}

// Row r = 32s + 16h + 4j + i (0..63) of a group of 64 sits in block 4s + j of the group's
// eight, coefficient t at blocks[4s + j][t / 2][PackedPositionOf(r) + t % 2], so that the
// compare masks of four blocks, packed to bytes 128 bits at a time, come out in row order.
inline constexpr int PackedBlockOf(int row) { return 4 * (row / 32) + row % 16 / 4; }
inline constexpr int PackedPositionOf(int row) { return 8 * (row / 16 % 2) + 2 * (row % 4); }

// Twice coefficients j and j + 1 of c as one 32-bit pair of int16 (j in the low half), the
// form the kernels broadcast; c passes FitsPackedSearch with a limit up to 16383, so 2 c[j]
// fits int16.
inline uint32_t PackedPair(const int32_t c[4], int j) {
  return (static_cast<uint32_t>(c[j + 1]) << 17) | ((static_cast<uint32_t>(c[j]) << 1) & 0xFFFFu);
}

// |v|^2 + 4 limit^2 + 1 - 2^31 of a row v (the offset norm N of the packed search above for
// B = limit; fits int32 for values within -21806..21806 and limit 10961, and for the
// codebooks' rows and limit 16383).
inline int32_t PackedNormOf(const int32_t v[4], int32_t limit) {
  int64_t norm = 4 * int64_t{limit} * limit + 1 - (int64_t{1} << 31);
  for (int j = 0; j < 4; ++j) norm += int64_t{v[j]} * v[j];
  return static_cast<int32_t>(norm);
}

// Index 0..63 of the first set bit of the 64-bit mask low | high << 32 (not 0), without a
// branch on which half holds it.
inline int32_t FirstSetOf64(uint32_t low, uint32_t high) {
#if defined(__x86_64__) || defined(_M_X64)
  return __builtin_ctzll((static_cast<uint64_t>(high) << 32) | low);
#else
  const uint32_t inHigh = low == 0 ? 1u : 0u;
  return static_cast<int32_t>(32 * inHigh) + __builtin_ctz(low | (high & (0u - inHigh)));
#endif
}

// PVQ of lanes 0..used-1 of kLanes subbands (SearchAdpcmCodebook's result) from their
// coefficients as pairs (PackedPair): every coarse search first, then every fine one, so
// that the searches of different subbands are independent work in flight; lanes used.. take
// lane 0's PVQ. nearest(pair01, pair23, blocks, norms) is a 64-row kernel (index of the
// first nearest row of the group at blocks, whose offset norms are at norms). Lane l with
// bit l of `outside` set (coefficients beyond kPackedCodebookCoefficientLimit, whose pairs are then
// meaningless) takes fallback(l) instead.
template <int kLanes, typename Nearest, typename Fallback>
inline void SearchPackedLanes(const uint32_t pair01[kLanes], const uint32_t pair23[kLanes], uint32_t outside,
                              int used, int32_t pvq[kLanes], Nearest nearest, Fallback fallback) {
  int32_t group[kLanes];
  for (int l = 0; l < used; ++l) {
    group[l] = nearest(pair01[l], pair23[l], kAdpcmCoarseCodebookPacked, kAdpcmCoarseCodebookPackedNorms);
  }
  for (int l = 0; l < used; ++l) {
    pvq[l] = 64 * group[l] + nearest(pair01[l], pair23[l], kAdpcmCodebookPacked + 8 * group[l],
                                     kAdpcmCodebookPackedNorms + 8 * group[l]);
  }
  for (outside &= (1u << used) - 1; outside != 0; outside &= outside - 1) {
    const int l = __builtin_ctz(outside);
    pvq[l] = fallback(l);
  }
  for (int l = used; l < kLanes; ++l) pvq[l] = pvq[0];
}

}  // namespace zrdts
