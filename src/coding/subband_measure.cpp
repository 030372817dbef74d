// The plain version of the subband measurement (subband_measure.h).
#include "coding/subband_measure.h"

#include <cmath>

namespace zrdts {

namespace {

// Mean square of one subsubframe's eight samples, summed in time order.
inline float MeanSquare(const float* x) {
  float sum = 0.0f;
  for (int s = 0; s < 8; ++s) sum = sum + x[s] * x[s];
  return sum * 0.125f;
}

}  // namespace

int32_t MeasureOneSubband(const SubbandMeasure& m, int ch, int sb) {
  const float e0 = MeanSquare(m.samples[ch][0][sb]);
  const float e1 = MeanSquare(m.samples[ch][1][sb]);
  // Written as the negation so that two silent halves (0 > 0 is false) count as a
  // transient: both then get scale-factor index 0 at no extra allocation cost.
  const bool transient = !(kTransientThreshold[sb] * e0 > e1) && sb < m.vqsub;
  m.pmode[ch][sb] = 0;
  if (transient) {
    m.tmode[ch][sb] = 1;
    m.scale[ch][sb][0] = std::sqrt(e0);
    m.scale[ch][sb][1] = std::sqrt(e1);
    m.priority[ch][sb] = e1;
    return 1;
  }
  const float mean = (e1 + e0) * 0.5f;
  m.tmode[ch][sb] = 0;
  m.scale[ch][sb][0] = std::sqrt(mean);
  m.scale[ch][sb][1] = 0.0f;
  m.priority[ch][sb] = mean;
  return 0;
}

int32_t MeasureSubbandsPlain(const SubbandMeasure& m) {
  int32_t transients = 0;
  for (int ch = 0; ch < m.channels; ++ch) {
    for (int sb = 0; sb < m.subbands; ++sb) transients += MeasureOneSubband(m, ch, sb);
  }
  return transients;
}

}  // namespace zrdts
