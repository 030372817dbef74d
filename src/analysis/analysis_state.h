// The analysis layer's per-engine record: the filter bank's delay lines and the LFE filter's
// sections (carried from frame to frame), and the frame's subband and decimated LFE samples
// that the coder reads. Sized for 5 primary channels of 32 subbands plus the LFE, whatever
// the configured channel count. Indices as in format/frame_dimensions.h.
#pragma once

#include "format/frame_dimensions.h"

namespace zrdts {

struct AnalysisState {
  float analysisHistory[5][512];      // filter-bank delay line, [511] newest
  float lfeSamples[8];                // decimated LFE; after ScaleLfe scaled to -128..127
  double lfeFilterState[6];           // per section: w[n-2], w[n-1]
  float subbandSamples[5][2][32][8];  // [ch][h][sb][s], frame sample 8h + s
};

}  // namespace zrdts
