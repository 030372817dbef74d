// The coder's per-engine record: every coding decision per channel and subband, the code
// words for the packer, and the coder's copy of the decoder-side reconstruction that drives
// ADPCM prediction. It extends the analysis record it codes from (the analysis layer writes
// that part, the coder reads it and scales the LFE samples in place). Indices as in
// format/frame_dimensions.h.
#pragma once
#include <cstdint>

#include "analysis/analysis_state.h"
#include "coding/code_layout.h"

namespace zrdts {

struct CodingState : AnalysisState {
  int8_t abits[5][32];                 // ABITS 0..26
  uint8_t scaleIndex[5][32][2];        // 7-bit scale-factor index, [1] only where TMODE 1
  int32_t codeWords[5][2][32][8];      // codes as code_layout.h lays them out, for JoinCodeWords
                                       // (the quantiser joins its own codes directly)
  CodeStrings codeStrings;             // the audio codes joined in frame order, for the packer
  uint8_t lfeScaleIndex;               // 0..124
  uint8_t tmode[5][32];                // 1: second scale factor from sample 8 on
  uint8_t pmode[5][32];                // 1: ADPCM-coded
  float reconstruction[5][32][20];     // [0..3] last four of the frame coded last, [4..19] this frame
  int32_t predictionCoeffs[5][32][4];  // chosen codebook row, units of 2^-13
  int32_t pvqIndex[5][32];             // PVQ 0..4095
};

}  // namespace zrdts
