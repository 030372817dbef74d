// The coded stream's fixed description: frame-header field values and the coding
// dimensions shared by the analysis, the coder and the packer.
#pragma once
#include <cstdint>

#include "format/bit_writer.h"

namespace zrdts {

// Filled once per (re)initialisation by SetStreamParams; read-only afterwards.
struct StreamParams {
  int32_t aspf;          // ASPF 1: DSYNC after every subsubframe
  int32_t sums;          // SUMS 0
  int32_t sumf;          // SUMF 0
  int32_t vqsub;         // 30: first subband without bit allocation (header carries 29)
  int32_t subs;          // 32 active subbands (header carries 30)
  int32_t lff;           // LFF: 2 = LFE with 64x interpolation, 0 = no LFE
  int32_t amode;         // AMODE 0, 2, 5, 8 or 9
  int32_t cpf;           // CPF 0: no CRC words
  int32_t dynf;          // DYNF 0
  int32_t mix;           // the flag after RATE, 0
  int32_t timef;         // TIMEF 0
  int32_t auxf;          // AUXF 0
  int32_t hdcd;          // HDCD 0
  int32_t hflag;         // HFLAG 1: predictor history carried from the previous frame
  int32_t vernum;        // VERNUM 7
  int32_t chist;         // CHIST 1
  int32_t sfreq;         // SFREQ 13: 48 kHz
  int32_t rate;          // RATE 24
  int32_t frameBytes;    // 2031 (header carries FSIZE 2030)
  int32_t pcmr;          // PCMR 0, 2 or 6
  int32_t channelCount;  // primary (full-band) channels, 1..5
  int32_t subsubframes;  // 2
};

// channelSelector 1..5 picks AMODE 0, 2, 5, 8, 9 (other values leave amode as it was);
// pcmBits 16, 20, 24 give PCMR 0, 2, 6 (other values leave pcmr); lfeEnabled 1 gives LFF 2.
// channelCount follows AMODE through the bitstream's channel count of each AMODE.
void SetStreamParams(StreamParams& params, int32_t channelSelector, int32_t lfeEnabled,
                     int32_t pcmBits);

// Writes the frame header and the primary audio coding header from word 0 (whatever the
// cursor held on entry), leaves the cursor right after the last header bit and returns the
// number of bits written. The engine's configuration takes 336 bits: words 0 to 9 and the
// upper half of word 10.
int32_t WriteFrameHeader(uint32_t* frameBuffer, BitCursor& cursor, const StreamParams& params);

}  // namespace zrdts
