// The half-frame mean squares of the subbands and what follows from them: TMODE, the RMS
// values and the allocation priorities. A plain version (subband_measure.cpp, always
// compiled), an SSE2 version (4 subbands per register) and an AVX2 version (8 per register,
// run only where the processor has AVX2) give the same values bit for bit: each lane sums
// its subband's eight squares in time order, as the plain version does. MeasureSubbands
// (transients_scale_factors.h) calls the one ActiveSimdPath() names; the tests compare them.
#pragma once
#include <cstdint>

#include "coding/coding_tables.h"
#include "platform/simd.h"

namespace zrdts {

// What one call measures: channels 0 .. channels - 1 (at most 5), subbands 0 .. subbands - 1
// (at most 32) of samples[ch][half][sb][s]. Subbands below vqsub may be transients.
struct SubbandMeasure {
  int channels;
  int subbands;
  int32_t vqsub;
  const float (*samples)[2][32][8];
  uint8_t (*tmode)[32];
  uint8_t (*pmode)[32];
  float (*scale)[32][2];
  float (*priority)[32];
};

// Per channel and subband: e0, e1 the mean squares of the two halves (eight squares summed
// in time order, times 1/8); a transient (TMODE 1) where !(threshold[sb] * e0 > e1) and sb <
// vqsub, which then takes scale sqrt(e0), sqrt(e1) and priority e1; otherwise TMODE 0, scale
// sqrt((e1 + e0) / 2), 0 and that mean as priority. PMODE is cleared. Returns the number of
// transients.
int32_t MeasureSubbandsPlain(const SubbandMeasure& m);
#if ZR_HAVE_SSE2
int32_t MeasureSubbandsSse2(const SubbandMeasure& m);
#endif
#if ZR_HAVE_AVX2
int32_t MeasureSubbandsAvx2(const SubbandMeasure& m);
#endif

// One subband as described above: the plain version's step, and the vector versions' for
// the last subbands when a group is not full (compiled without AVX2, so a vector file's
// copy of an inline function cannot stand in for it). Returns 1 for a transient.
int32_t MeasureOneSubband(const SubbandMeasure& m, int ch, int sb);

}  // namespace zrdts
