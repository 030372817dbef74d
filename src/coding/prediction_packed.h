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

// Coefficients up to this size take the packed 16-bit distance (the largest codebook value
// is 21806, and 10961 + 21806 = 32767): every difference fits int16, each pair of squares
// int32 and the full distance uint32.
inline constexpr int32_t kPackedCoefficientLimit = 10961;

// True when every |c[j]| <= kPackedCoefficientLimit.
inline bool FitsPackedSearch(const int32_t c[4]) {
  bool small = true;
  for (int j = 0; j < 4; ++j) {
    small = small && c[j] >= -kPackedCoefficientLimit && c[j] <= kPackedCoefficientLimit;
  }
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

// Coefficients j and j + 1 of c as one 32-bit pair of int16 (j in the low half), the form the
// kernels broadcast; c[j], c[j + 1] within int16.
inline uint32_t PackedPair(const int32_t c[4], int j) {
  return (static_cast<uint32_t>(c[j + 1]) << 16) | (static_cast<uint32_t>(c[j]) & 0xFFFFu);
}

// PVQ of lanes 0..used-1 of kLanes subbands (SearchAdpcmCodebook's result) from their
// coefficients as pairs (PackedPair): every coarse search first, then every fine one, so
// that the searches of different subbands are independent work in flight; lanes used.. take
// lane 0's PVQ. nearest(pair01, pair23, blocks) is a 64-row kernel (index of the first
// nearest row of the group at blocks). Lane l with bit l of `outside` set (coefficients
// beyond the packed bound, whose pairs are then meaningless) takes fallback(l) instead.
template <int kLanes, typename Nearest, typename Fallback>
inline void SearchPackedLanes(const uint32_t pair01[kLanes], const uint32_t pair23[kLanes], uint32_t outside,
                              int used, int32_t pvq[kLanes], Nearest nearest, Fallback fallback) {
  int32_t group[kLanes];
  for (int l = 0; l < used; ++l) group[l] = nearest(pair01[l], pair23[l], kAdpcmCoarseCodebookPacked);
  for (int l = 0; l < used; ++l) {
    pvq[l] = 64 * group[l] + nearest(pair01[l], pair23[l], kAdpcmCodebookPacked + 8 * group[l]);
  }
  for (outside &= (1u << used) - 1; outside != 0; outside &= outside - 1) {
    const int l = __builtin_ctz(outside);
    pvq[l] = fallback(l);
  }
  for (int l = used; l < kLanes; ++l) pvq[l] = pvq[0];
}

}  // namespace zrdts
