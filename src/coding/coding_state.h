// The per-engine record that the analysis, the coder and the packer share: filter
// histories, the frame's subband and LFE samples, every coding decision per channel and
// subband, the code words for the packer, and the coder's copy of the decoder-side
// reconstruction that drives ADPCM prediction. Sized for 5 primary channels of 32
// subbands plus the LFE, whatever the configured channel count.
//
// Indices: ch = primary channel 0..4 in plane order (C, L, R, Ls, Rs), sb = subband 0..31,
// h = subsubframe 0..1 (frame samples 0..7 and 8..15), s = sample 0..7, slot = 0..7.
#pragma once
#include <cstdint>

constexpr int kMaxPrimaryChannels = 5;
constexpr int kSubbands = 32;
constexpr int kSubsubframes = 2;
constexpr int kSamplesPerSubsubframe = 8;
constexpr int kCodeSlots = 8;
constexpr int kFrameSamples = 512;
constexpr int kLfeSamplesPerFrame = 8;
constexpr int kAnalysisHistory = 512;
constexpr int kReconstructionLength = 20;  // 4 history + 16 frame samples

struct CodingState {
  int8_t abits[5][32];                 // ABITS 0..26
  uint8_t scaleIndex[5][32][2];        // 7-bit scale-factor index, [1] only where TMODE 1
  int32_t codeBits[5][2][32][8];       // code word lengths, 0 = empty slot
  int32_t codeWords[5][2][32][8];      // block codes (ABITS 1..7, slots 0..1) or indices
  float analysisHistory[5][512];       // filter-bank delay line, [511] newest
  float lfeSamples[8];                 // decimated LFE; after CodeLfe scaled to -128..127
  double lfeFilterState[6];            // per section: w[n-2], w[n-1]
  uint8_t lfeScaleIndex;               // 0..124
  uint8_t tmode[5][32];                // 1: second scale factor from sample 8 on
  uint8_t pmode[5][32];                // 1: ADPCM-coded
  float reconstruction[5][32][20];     // [0..3] previous frame's last four, [4..19] this frame
  float subbandSamples[5][2][32][8];   // [ch][h][sb][s], frame sample 8h + s
  int32_t predictionCoeffs[5][32][4];  // chosen codebook row, units of 2^-13
  int32_t pvqIndex[5][32];             // PVQ 0..4095
};
