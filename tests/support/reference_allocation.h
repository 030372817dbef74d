#pragma once
#include <cstdint>

#include "coding/bit_allocation.h"
#include "coding/coding_state.h"
#include "format/stream_params.h"
#include "coding/coding_tables.h"

namespace zrdts {

namespace zrtest {

// The greedy bit allocation as a plain scan of every priority per step, exactly as the
// loop is defined; returns the number of steps that raised a subband. The reference for
// the fast winner search, in its tests and its benchmark.
inline int ReferenceAllocateBits(int32_t headerBits, const StreamParams& params, CodingState& state,
                           int32_t transientCount, int32_t predictionCount, float priority[5][32]) {
  const int channels = params.channelCount;
  int32_t b = headerBits + 37 + 7 * transientCount +
              3 * ((6 * params.subs - params.vqsub) * channels + 4 * predictionCount);
  if (params.lff == 2) b += 72;
  b += InitAllocation(state, channels, params.amode);
  int n = params.amode == 0 ? 1000 : 0;
  int steps = 0;
  while (b < 16233 && n < 1000) {
    const int s = b < 10000 ? 4 : b < 12000 ? 3 : b < 14000 ? 2 : 1;
    float best = -1.0f;
    int winCh = -1, winSb = -1;
    for (int sb = 0; sb < params.vqsub; ++sb) {
      for (int ch = 0; ch < channels; ++ch) {
        if (priority[ch][sb] > best) {
          best = priority[ch][sb];
          winCh = ch;
          winSb = sb;
        }
      }
    }
    if (winCh >= 0) {
      const int old = state.abits[winCh][winSb];
      int raised = old + s;
      bool excluded = false;
      if (raised >= 26) {
        raised = 26;
        excluded = true;
      }
      const int d = raised - old;
      int bits = 0;
      float factor = 1.0f;
      if (old < 8) {
        for (int k = old; k < old + d; ++k) {
          bits += kAbitsStepCost[k];
          factor *= kAbitsStepGain[k];
        }
      } else {
        bits = 16 * d;
        for (int k = 0; k < d; ++k) factor *= 0.25f;
      }
      state.abits[winCh][winSb] = static_cast<int8_t>(raised);
      b += bits;
      if (excluded) {
        priority[winCh][winSb] = -1.0f;
      } else {
        priority[winCh][winSb] *= factor;
      }
      ++steps;
    }
    ++n;
  }
  return steps;
}

}  // namespace zrtest

}  // namespace zrdts
